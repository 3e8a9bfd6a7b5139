// The steps of the commands that send an event: the run event and its
// options, -dry-run and -format, the dataset lists, the -format json report.
#ifndef LINTRACE_MAIN_SEND_STEPS_H_
#define LINTRACE_MAIN_SEND_STEPS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/context.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/options.h"
#include "openlineage/event.h"

namespace lintrace {

// The options every run event is made from, shared by run and exec: the
// common ones, the job, the run ID, the producer and the dataset lists with
// their namespaces.
struct RunEventOptions {
  CommonOptions common;
  std::string& job;
  std::string& run_id;
  std::string& producer;
  std::string& inputs;
  std::string& outputs;
  std::string& input_ns;   // of every input; empty: the job's
  std::string& output_ns;  // of every output; empty: the job's
};
RunEventOptions addRunEventOptions(OptionSet& set, Context& ctx);

// The run event of those options, of `type` at `time` (empty: when it is
// sent), with the facets' run and job facets (taken from them) and the
// dataset lists.
OpenLineageEvent runEvent(const RunEventOptions& options, RunEventFacets& facets, std::string type,
                          std::string time);

struct SendOptions {
  bool& dry_run;
  std::string& format;
};
// -dry-run and -format (text or json).
SendOptions addSendOptions(OptionSet& set);

// -run-id: a UUID, or empty for a new one.
std::string& addRunIDOption(OptionSet& set);

// The report of -format json, one line:
// {"eventType":…,"job":{"namespace":…,"name":…},"runId":…}
std::string jsonReport(const OpenLineageEvent& event);

// A comma-separated list of dataset names: each piece trimmed, empty ones
// dropped, each in namespace `ns`. A name therefore cannot hold a comma.
std::vector<Dataset> datasetList(std::string_view value, const std::string& ns);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_SEND_STEPS_H_
