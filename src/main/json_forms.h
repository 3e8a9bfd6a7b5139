// The machine-readable forms of the reads: the -format option, and whole
// items written one after another as they are decoded, as one JSON array
// or as one compact JSON object a line.
#ifndef LINTRACE_MAIN_JSON_FORMS_H_
#define LINTRACE_MAIN_JSON_FORMS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/output.h"
#include "json/json.h"
#include "main/options.h"
#include "openlineage/listing.h"

namespace lintrace {

// What -format chooses between, and how strictly.
enum class FormatOf {
  kReport,   // a sending command's report: "text" or "json"
  kOutput,   // a read's output: "text" or "json"
  kLineage,  // the lineage report: "json", and anything else is the text
};

// Defines -format ("text" by default) with its help and rule: outside
// kLineage any value but "text" and "json" is an option problem.
std::string& addFormatOption(OptionSet& set, FormatOf of = FormatOf::kOutput);

// Items as one JSON array in the indented form of `lineage -format json`
// (members in key order, two spaces a level), each written when it comes
// and then dropped, so the memory held is that of one item. Finish closes
// the array ("[]" when no item came) and ends the line; a listing that fails
// part way leaves the array open, so that no reader takes what was written
// for the whole listing.
class JsonArrayOutput : public ItemSink {
 public:
  explicit JsonArrayOutput(std::ostream& out) : out_(out) {}
  void Item(const json::FlatValue& item) override;
  void Finish();

 private:
  ChunkedOutput out_;
  std::size_t count_ = 0;
};

// Items as one compact JSON object a line (members in key order), held in
// a temporary file until the listing is whole and then written out at
// once, so that a listing that fails part way writes nothing, whatever its
// length, in the memory of one item. Items not written out yet can be taken
// back.
class SpooledLines : public ItemSink {
 public:
  // The file is made in `folder` and gone from it at once (nothing is left
  // behind whatever ends the process); the error says why it could not be.
  static Result<std::unique_ptr<SpooledLines>> Make(const std::string& folder);
  ~SpooledLines() override;
  SpooledLines(const SpooledLines&) = delete;
  SpooledLines& operator=(const SpooledLines&) = delete;

  void Item(const json::FlatValue& item) override;
  bool TakeBack(std::size_t count) override;
  void Settle() override;
  // Writes every line to `out`; or the first error of the file.
  [[nodiscard]] Status WriteTo(std::ostream& out);

 private:
  explicit SpooledLines(int fd) : fd_(fd) {}
  // Moves the buffer to the file.
  void Spill();

  int fd_;
  std::string buffer_;         // the lines after the file's end
  std::uint64_t in_file_ = 0;  // bytes in the file
  // Where each line not settled yet ends, the file and the buffer back to
  // back, after where the settled ones end.
  std::uint64_t settled_ = 0;
  std::vector<std::uint64_t> ends_;
  int error_ = 0;  // the errno of the first failure
};

// The names of a facet map, comma-separated and shown safely, or "-" when
// there is none: how the text forms list an object's facets.
void writeFacetNames(ChunkedOutput& lines, const json::Value* facets);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_JSON_FORMS_H_
