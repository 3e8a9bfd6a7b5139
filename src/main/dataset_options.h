// The options that describe an event's datasets one by one (their fields,
// counts, column lineage, any facet), its test results, and tags and
// owners. Each per-dataset option names a dataset of the event by the name
// given in -inputs or -outputs.
#ifndef LINTRACE_MAIN_DATASET_OPTIONS_H_
#define LINTRACE_MAIN_DATASET_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/context.h"
#include "main/facet_options.h"
#include "main/options.h"
#include "main/send_steps.h"
#include "openlineage/event.h"
#include "openlineage/facets.h"

namespace lintrace {

// Fields as name:TYPE,name:TYPE: pieces trimmed, empty ones dropped, the
// type optional. Fails with "a field without a name".
[[nodiscard]] Result<std::vector<SchemaField>> parseSchemaFields(std::string_view text);

// -schema, -rows, -bytes, -column-lineage, -dataset-facets, -assert,
// -junit and -junit-dataset, for run and exec.
class DatasetOptions {
 public:
  explicit DatasetOptions(OptionSet& set);

  // After parsing, once the event's datasets are made: puts each option's
  // facets on the datasets it names (every dataset of that name, input or
  // output). An input named by -column-lineage that the event does not
  // have is in `inputs_ns`. A JSON value of @- is the text `source` gives
  // every option that names it. nullopt to go on; else kExitUsage, after the
  // message and the summary, for an option problem.
  [[nodiscard]] std::optional<int> apply(JSONSource& source, OptionSet& set,
                                         std::string_view producer, std::vector<Dataset>& inputs,
                                         std::vector<Dataset>& outputs,
                                         const std::string& inputs_ns);

  // Whether -junit names a report.
  bool has_report() const { return !junit_->empty(); }

  // Reads the -junit report: a "test" facet into `run`, and with
  // -junit-dataset that input's assertions, one per case that ran, before
  // those of -assert. Fails with the reader's error.
  [[nodiscard]] Status applyReport(std::string_view producer, Facets& run,
                                   std::vector<Dataset>& inputs) const;

 private:
  std::vector<std::string>*schema_, *rows_, *bytes_, *lineage_, *facets_, *asserts_;
  std::string *junit_, *junit_dataset_;
  // The -assert assertions, by input name, kept for the report's.
  std::vector<std::pair<std::string, Assertion>> assertions_;
};

// -tag KEY=VALUE[:SOURCE] and -owner NAME[:TYPE]: a "tags" and an
// "ownership" facet. A SOURCE or TYPE is a word in capitals after the last
// ":" (USER, DBT CORE, MAINTAINER); anything else there is part of the value
// or the name, so "-owner user:jdoe" names the owner "user:jdoe".
class LabelOptions {
 public:
  // `what` is "job" or "dataset", for the help.
  LabelOptions(OptionSet& set, std::string_view what);

  // After parsing: the facets into `into` for `target` (kJob or kDataset),
  // the tags after `configured` ones (a key given again replaces them).
  // nullopt to go on; else kExitUsage after the message and the summary.
  [[nodiscard]] std::optional<int> apply(OptionSet& set, std::string_view producer,
                                         FacetTarget target,
                                         const std::vector<config::TagSetting>& configured,
                                         Facets& into) const;

 private:
  std::vector<std::string>*tags_, *owners_;
};

// The configuration (config/config.h), without a word on standard error
// when it is refused: the handler that sends reports that itself. nullptr
// then.
const config::Configuration* quietConfiguration(Context& ctx);

// Everything run and exec take beyond their run event's own options: the
// datasets' options and the job's tags and owners.
struct DescriptionOptions {
  explicit DescriptionOptions(OptionSet& set) : datasets(set), labels(set, "job") {}
  DatasetOptions datasets;
  LabelOptions labels;
};

// What run and exec add to their event from those options and the
// configuration's tags: the job's tags and owners, the run's tags, the
// datasets' facets (DatasetOptions::apply, an input that the event does not
// have taken in the namespace of -input-namespace or else the job's; the
// report is read apart; standard input, if named, from `source`, as the
// run's and job's facets read it). nullopt to go on; else kExitUsage after
// the message and the summary.
[[nodiscard]] std::optional<int> describeRunEvent(Context& ctx, JSONSource& source, OptionSet& set,
                                                  DescriptionOptions& options,
                                                  const RunEventOptions& event_options,
                                                  OpenLineageEvent& event);

// With -junit, reads the report into `event` (DatasetOptions::applyReport),
// unless OPENLINEAGE_DISABLED is set. False, after "<prefix>cannot read the
// test report: <why>" on the error stream, when it cannot be read.
[[nodiscard]] bool addTestReport(Context& ctx, const DescriptionOptions& options,
                                 OpenLineageEvent& event, std::string_view prefix);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_DATASET_OPTIONS_H_
