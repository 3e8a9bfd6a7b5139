#include <ostream>

#include "base/text.h"
#include "main/command_table.h"
#include "main/commands.h"
#include "main/dataset_options.h"
#include "main/delivery_steps.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/send_steps.h"

namespace lintrace {
namespace {

// The report of a sent run event, in the form -format asks for.
void reportRunEvent(Context& ctx, const OpenLineageEvent& event, bool kept,
                    const std::string& format) {
  if (format == "json") {
    ctx.out << jsonReport(event);
    return;
  }
  ctx.out << (kept ? "✓ Run event kept for later delivery\n" : "✓ Run event sent successfully\n")
          << "  Event Type: " << Visible{event.EventType} << '\n'
          << "  Job: " << Visible{event.job.Namespace} << '/' << Visible{event.job.Name} << '\n'
          << "  Run ID: " << Visible{event.run.RunID} << '\n';
  if (!event.Inputs.empty()) ctx.out << "  Inputs: " << event.Inputs.size() << " dataset(s)\n";
  if (!event.Outputs.empty()) ctx.out << "  Outputs: " << event.Outputs.size() << " dataset(s)\n";
}

}  // namespace

int handleRunCommand(Context& ctx, Invocation& call) {
  // An action word that begins with "-" is an option put first by mistake,
  // not an event type: "run -h -job x" must not send an event "-H".
  const std::string& action = ctx.args[2];
  if (!action.empty() && action[0] == '-') {
    if (action == "-h" || action == "--help") {
      ctx.out << usageLine("run") << '\n';
      return kExitOk;
    }
    ctx.err << "Unknown run action: " << action << '\n' << usageLine("run") << '\n';
    return kExitUsage;
  }
  const std::string event_type = ToUpper(action);
  if (Status known = checkEventType(event_type); !known) {
    ctx.err << "Unknown run action: " << Visible{action} << " (" << known.error().text() << ")\n"
            << usageLine("run") << '\n';
    return kExitUsage;
  }

  OptionSet& set = call.options;
  RunEventOptions options = addRunEventOptions(set, ctx);
  auto& [common, job, run_id, producer, inputs, outputs, input_ns, output_ns] = options;
  std::string& event_time = set.addText(
      "event-time", "", "Event time (RFC 3339 with its offset, defaults to now)", dateTimeRule);
  SendOptions send = addSendOptions(set);
  RunEventFacets facets(set);
  DescriptionOptions description(set);
  if (auto status = set.parseAll(call.args)) return *status;
  // An empty ID captured from a failed start must not make up a new run.
  if (event_type != "START" && set.given("run-id") && run_id.empty()) {
    return set.fail(option_problem::Empty("run-id"));
  }

  if (auto exit = requireOption(ctx, job, "job")) return *exit;
  // Every JSON option that names standard input takes the one text read.
  JSONSource source(ctx.in);
  if (auto exit = facets.resolve(ctx, set, producer, source)) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;

  OpenLineageEvent event = runEvent(options, facets, event_type, event_time);
  if (auto exit = describeRunEvent(ctx, source, set, description, options, event)) return *exit;
  if (!addTestReport(ctx, description, event, "Error: ")) return kExitFailure;
  auto sent = sendEvent(ctx, {.url = common.marquez, .dry_run = send.dry_run}, event,
                        "Error sending event: ");
  if (!sent) return kExitFailure;
  if (reportsEvent(*sent)) reportRunEvent(ctx, event, sent->kept(), send.format);
  return kExitOk;
}

}  // namespace lintrace
