// The options that put facets on the events a command sends, and the parent
// run a command takes from its environment.
#ifndef LINTRACE_MAIN_FACET_OPTIONS_H_
#define LINTRACE_MAIN_FACET_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "main/context.h"
#include "main/options.h"
#include "openlineage/facets.h"

namespace lintrace {

// Which facets a command's event can carry.
enum class FacetScope {
  kRunEvent,         // run and exec: run facets and job facets
  kJobRegister,      // job facets
  kDatasetRegister,  // facets of the registered dataset
};

// The parent forms of the environment, read when no parent option is given.
inline constexpr char kParentIDVariable[] = "OPENLINEAGE_PARENT_ID";
inline constexpr char kContextVariable[] = "OPENLINEAGE_CONTEXT";

// Reads the text of a JSON option: the value itself, or a file for @PATH,
// or standard input for @- (read once, however many options name it).
// Errors: "open <path>: <reason>", "read <path>: <reason>", "standard input
// is not available", "reading standard input failed".
class JSONSource {
 public:
  explicit JSONSource(std::istream* in) : in_(in) {}
  [[nodiscard]] Result<std::string> read(const std::string& value);

 private:
  std::istream* in_;
  std::optional<std::string> stdin_;
};

class FacetOptions {
 public:
  // Defines the scope's options in `set`. `job_type` is the default of
  // -job-type.
  FacetOptions(OptionSet& set, FacetScope scope, std::string job_type = "");

  // After parsing: fills the facet maps below from the options and, for a
  // run event without a parent option, from OPENLINEAGE_CONTEXT or else
  // OPENLINEAGE_PARENT_ID. nullopt to go on; otherwise the exit status, its
  // message written: kExitUsage for a bad option value (message and
  // summary, as the parser writes them), kExitFailure for a bad variable
  // (a line naming it).
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer);

  // A parent variable that cannot be read: false, it ends the command
  // (kExitFailure); true (exec), its line starts with "lintrace: " and the
  // events go without a parent.
  bool keep_going = false;

  Facets run, job, dataset;
  // The parent run and the root of its chain, where known.
  std::optional<RunRef> parent, root;
  // -error-message; empty when not given.
  const std::string& error_message() const { return *error_message_; }

 private:
  FacetScope scope_;
  std::string *parent_ = nullptr, *parent_ns_ = nullptr, *parent_job_ = nullptr,
              *parent_run_ = nullptr;
  std::string *root_ = nullptr, *root_ns_ = nullptr, *root_job_ = nullptr, *root_run_ = nullptr;
  std::string* error_message_ = nullptr;
  std::string *nominal_start_ = nullptr, *nominal_end_ = nullptr;
  std::string* run_facets_ = nullptr;
  std::string *job_type_ = nullptr, *sql_ = nullptr, *source_url_ = nullptr;
  std::string* description_ = nullptr;
  std::string* schema_ = nullptr;
  std::string *job_facets_ = nullptr, *dataset_facets_ = nullptr;
};

// NAMESPACE/JOB/RUNID: the run ID after the last "/", the job between the
// last two, the namespace before; none of them empty, the run ID a UUID.
[[nodiscard]] Result<RunRef> parseRunRef(std::string_view text);

// What OPENLINEAGE_CONTEXT holds: {"parent":{"run":{"runId":…},"job":
// {"namespace":…,"name":…}},"root":{…}}, "root" optional.
struct RunContext {
  RunRef parent;
  std::optional<RunRef> root;
};
[[nodiscard]] Result<RunContext> parseRunContext(std::string_view text);
// The same form, compact, with the members in that order.
std::string formatRunContext(const RunRef& parent, const RunRef& root);

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction, then
// "Z" or an offset ±HH:MM ("t" and "z" in lower case too); the date must
// exist, the second may be 60.
bool isDateTime(std::string_view text);

// Eight, four, four, four and twelve hexadecimal digits of either case,
// joined by "-".
bool isUUID(std::string_view text);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_FACET_OPTIONS_H_
