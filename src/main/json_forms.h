// The machine-readable forms of the reads: the -format option, and whole
// items written one after another as they are decoded, as one JSON array
// or as one compact JSON object a line.
#ifndef LINTRACE_MAIN_JSON_FORMS_H_
#define LINTRACE_MAIN_JSON_FORMS_H_

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "base/output.h"
#include "json/json.h"
#include "main/options.h"
#include "openlineage/whole_items.h"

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

// Items as one compact JSON object a line (members in key order), each
// written when it comes.
class JsonLinesOutput : public ItemSink {
 public:
  explicit JsonLinesOutput(std::ostream& out) : out_(out) {}
  void Item(const json::FlatValue& item) override;

 private:
  ChunkedOutput out_;
};

}  // namespace lintrace

#endif  // LINTRACE_MAIN_JSON_FORMS_H_
