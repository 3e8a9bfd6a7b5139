// The options that put facets on the events a command sends, one class for
// each thing a facet describes (the run, the job, a dataset), and the parent
// run a command takes from its environment.
#ifndef LINTRACE_MAIN_FACET_OPTIONS_H_
#define LINTRACE_MAIN_FACET_OPTIONS_H_

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "main/context.h"
#include "main/options.h"
#include "openlineage/facets.h"
#include "openlineage/run_ref.h"

namespace lintrace {

// The rules of the protocol's values, for options that carry them: a UUID
// ("not a UUID") and an RFC 3339 date-time with its offset ("not an RFC 3339
// date-time"). The empty value keeps both: the tool fills it in or leaves
// the facet out.
std::optional<std::string> uuidRule(std::string_view value);
std::optional<std::string> dateTimeRule(std::string_view value);

// Reads the text of a JSON option: the value itself, or a file for @PATH,
// or standard input for @- (read once, however many options name it).
// Errors: "open <path>: <reason>", "read <path>: <reason>", "standard input
// is closed", "cannot read standard input: <reason>".
class JSONSource {
 public:
  explicit JSONSource(std::istream* in) : in_(in) {}
  [[nodiscard]] Result<std::string> read(const std::string& value);

 private:
  std::istream* in_;
  std::optional<std::string> stdin_;
};

// The facets of a run, and its parent run. After parsing, resolve fills them
// from the options and, without a parent option, from the environment
// (parentFromEnvironment).
class RunFacetOptions {
 public:
  explicit RunFacetOptions(OptionSet& set);

  // nullopt to go on; otherwise the exit status, its message written:
  // kExitUsage for a bad option value (message and summary, as the parser
  // writes them), kExitFailure for a bad variable (a line naming it).
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer,
                                           JSONSource& source);

  // A parent variable that cannot be read: false, it ends the command
  // (kExitFailure); true (exec), its line starts with "lintrace: " and the
  // events go without a parent.
  bool keep_going = false;

  Facets facets;
  // The parent run and the root of its chain, where known.
  std::optional<RunRef> parent, root;
  // -error-message; empty when not given.
  const std::string& error_message() const { return error_message_; }

 private:
  std::string &parent_, &parent_ns_, &parent_job_, &parent_run_;
  std::string &root_, &root_ns_, &root_job_, &root_run_;
  std::string& error_message_;
  std::string &nominal_start_, &nominal_end_;
  std::string& run_facets_;
};

// The facets of a job. `job_type` is the default of -job-type.
class JobFacetOptions {
 public:
  explicit JobFacetOptions(OptionSet& set, std::string job_type = "");
  // nullopt to go on, or kExitUsage after the message and the summary.
  [[nodiscard]] std::optional<int> resolve(OptionSet& set, std::string_view producer,
                                           JSONSource& source);
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer);

  Facets facets;

 private:
  std::string &job_type_, &sql_, &source_url_, &description_, &job_facets_;
};

// The facets of the one dataset a command names, each -dataset-facets facet
// placed by its schema: its own, or those it has as an input or an output
// of an event.
class DatasetFacetOptions {
 public:
  explicit DatasetFacetOptions(OptionSet& set);
  // nullopt to go on, or kExitUsage after the message and the summary.
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer);

  // After resolve, for a dataset that is `role` of its event ("an output"),
  // or of no event (""): kExitUsage, after the message and the summary, when
  // a facet has no place there ("facet "<name>" belongs to an input, and
  // the registered dataset is an output"); else nullopt.
  [[nodiscard]] std::optional<int> place(OptionSet& set, std::string_view role) const;

  Facets facets;
  Facets input_facets, output_facets;

 private:
  std::string &description_, &schema_, &dataset_facets_;
};

// What a run event carries: run facets and job facets, read from one source.
struct RunEventFacets {
  explicit RunEventFacets(OptionSet& set, std::string job_type = "")
      : run(set), job(set, std::move(job_type)) {}
  // As RunFacetOptions::resolve, the run's options first. Pass the source
  // the command's other JSON options read, so standard input is read once.
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer);
  [[nodiscard]] std::optional<int> resolve(Context& ctx, OptionSet& set, std::string_view producer,
                                           JSONSource& source);

  RunFacetOptions run;
  JobFacetOptions job;
};

}  // namespace lintrace

#endif  // LINTRACE_MAIN_FACET_OPTIONS_H_
