#include <ostream>

#include "base/text.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// Splits at every comma and trims each piece; empty pieces are dropped. A
// dataset name therefore cannot hold a comma.
std::vector<Dataset> datasetList(std::string_view value, const std::string& ns) {
  std::vector<Dataset> list;
  if (value.empty()) return list;
  std::size_t start = 0;
  while (true) {
    const auto comma = value.find(',', start);
    const auto piece = TrimSpace(value.substr(start, comma - start));
    if (!piece.empty()) list.push_back({ns, std::string(piece), {}});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

}  // namespace

int handleRunCommand(Context& ctx, Invocation& call) {
  const std::string event_type = ToUpper(ctx.args[2]);

  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Job namespace");
  std::string& job = set.addText("job", "", "Job name (required)");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  std::string& producer = set.addText("producer", "lintrace", "Producer URI");
  std::string& inputs = set.addText("inputs", "", "Comma-separated list of input datasets");
  std::string& outputs = set.addText("outputs", "", "Comma-separated list of output datasets");
  std::string& event_time = set.addText("event-time", "", "Event time (ISO 8601, defaults to now)");
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, job, "job")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  if (auto exit = skipWhenDisabled(ctx)) return *exit;

  auto chain = makeDelivery(ctx, common.marquez);
  if (!chain) return kExitFailure;
  OpenLineageEvent event{
      .EventType = event_type,
      .EventTime = event_time,
      .Producer = producer,
      .SchemaURL = "",
      .job = {common.ns, job, {}},
      .run = {run_id, {}},
      .Inputs = datasetList(inputs, common.ns),
      .Outputs = datasetList(outputs, common.ns),
  };
  fillEventDefaults(ctx, event);
  auto kept = deliverEvent(ctx, *chain, encodeEvent(event), "Error sending event: ");
  if (!kept) return kExitFailure;

  ctx.out << (*kept ? "✓ Run event kept for later delivery\n" : "✓ Run event sent successfully\n")
          << "  Event Type: " << Visible{event_type} << '\n'
          << "  Job: " << Visible{common.ns} << '/' << Visible{job} << '\n'
          << "  Run ID: " << Visible{run_id} << '\n';
  if (!event.Inputs.empty()) ctx.out << "  Inputs: " << event.Inputs.size() << " dataset(s)\n";
  if (!event.Outputs.empty()) ctx.out << "  Outputs: " << event.Outputs.size() << " dataset(s)\n";
  return kExitOk;
}

}  // namespace lintrace
