// The steps of the commands that send an event: -dry-run and -format, the
// dataset lists, and the report of what was sent.
#ifndef LINTRACE_MAIN_SEND_STEPS_H_
#define LINTRACE_MAIN_SEND_STEPS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/context.h"
#include "main/options.h"
#include "openlineage/event.h"

namespace lintrace {

struct SendOptions {
  bool& dry_run;
  std::string& format;
};
// -dry-run and -format.
SendOptions addSendOptions(OptionSet& set);

// kExitUsage, after the message and the summary, when -format is neither
// "text" nor "json".
[[nodiscard]] std::optional<int> checkFormat(OptionSet& set, const SendOptions& send);

// The report of -format json, one line:
// {"eventType":…,"job":{"namespace":…,"name":…},"runId":…}
std::string jsonReport(const OpenLineageEvent& event);

// The bytes SendEvent would post: the schema URL and an event time from the
// context's clock filled in where they are empty, as SendEvent fills them.
std::string dryRunBytes(Context& ctx, OpenLineageEvent& event);

// A comma-separated list of dataset names: each piece trimmed, empty ones
// dropped, each in namespace `ns`. A name therefore cannot hold a comma.
std::vector<Dataset> datasetList(std::string_view value, const std::string& ns);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_SEND_STEPS_H_
