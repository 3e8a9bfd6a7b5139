// "exec": one command that is one run. START before the command, COMPLETE or
// FAIL after it, the command's own exit status. The server's trouble never
// stops the command unless -strict says so; standard output belongs to the
// command, so the tool's own lines go to standard error.
#include <algorithm>
#include <ostream>

#include "base/text.h"
#include "main/child_process.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/send_steps.h"

namespace lintrace {
namespace {

constexpr std::int64_t kMaxTail = 65536;

// The command's environment: the tool's, and this run as the parent of
// whatever the command reports itself.
std::vector<std::string> childEnvironment(const Environment& env, const RunRef& self,
                                          const RunRef& root) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env.vars()) {
    if (name == kParentIDVariable || name == kContextVariable) continue;
    entries.push_back(name + "=" + value);
  }
  entries.push_back(std::string(kParentIDVariable) + "=" + self.ns + "/" + self.job + "/" +
                    self.run_id);
  entries.push_back(std::string(kContextVariable) + "=" + formatRunContext(self, root));
  return entries;
}

}  // namespace

int handleExecCommand(Context& ctx, Invocation& call) {
  // Everything after the first "--" is the command, whatever it looks like.
  const auto dashes = std::find(call.args.begin(), call.args.end(), "--");
  const std::span<const std::string> option_args(call.args.begin(), dashes);
  const std::span<const std::string> command =
      dashes == call.args.end() ? std::span<const std::string>()
                                : std::span<const std::string>(dashes + 1, call.args.end());

  OptionSet& set = call.options;
  RunEventOptions options = addRunEventOptions(set, ctx);
  auto& [common, job, run_id, producer, inputs, outputs, input_ns, output_ns] = options;
  std::int64_t& tail = set.addInt(
      "stderr-tail", 0,
      "Copy the command's standard error through and send its last N bytes (1 to 65536) on FAIL");
  bool& strict = set.addBool("strict", "Fail when an event cannot be sent");
  bool& quiet = set.addBool("quiet", "Leave out the tool's lines on success");
  SendOptions send = addSendOptions(set);
  FacetOptions facets(set, FacetScope::kRunEvent, "BATCH/LINTRACE/COMMAND");
  if (auto status = set.parse(option_args)) return *status;
  if (!set.remaining().empty()) {
    return set.fail("unexpected argument " + Quote(set.remaining().front()) +
                    ": the command goes after --");
  }
  if (dashes == call.args.end()) return set.fail("missing -- before the command");
  if (command.empty()) return set.fail("no command after --");
  if (auto exit = checkFormat(set, send)) return *exit;
  if (tail < 0 || tail > kMaxTail) {
    return set.fail("invalid value " + std::to_string(tail) +
                    " for flag -stderr-tail: want 1 to 65536 bytes");
  }

  if (auto exit = requireOption(ctx, job, "job")) return *exit;
  if (auto exit = facets.resolve(ctx, set, producer)) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  // OPENLINEAGE_DISABLED: the command runs as it would, and no event is made
  // or sent; the one line says so before the command's own output.
  const bool disabled = config::IsDisabled(ctx.env);
  if (disabled) ctx.err << "Event not sent: OPENLINEAGE_DISABLED is set\n";
  // Only the tool's own report lines; the outcome of the command is told
  // always.
  const bool report = !quiet && !send.dry_run && !disabled;
  std::unique_ptr<DeliveryChain> chain;
  if (!send.dry_run && !disabled) {
    chain = makeDelivery(ctx, common.marquez);
    if (!chain) return kExitFailure;
  }

  OpenLineageEvent start{
      .EventType = "START",
      .EventTime = "",
      .Producer = producer,
      .SchemaURL = "",
      .job = {common.ns, job, std::move(facets.job)},
      .run = {run_id, facets.run},
      .Inputs = datasetList(inputs, input_ns.empty() ? common.ns : input_ns),
      .Outputs = datasetList(outputs, output_ns.empty() ? common.ns : output_ns),
  };
  OpenLineageEvent end = start;
  // Each event is stamped as it goes out, so the run lasts as the command.
  // nullopt when the event could not be delivered (its error line written),
  // else whether it was kept in the outbox for later.
  std::string printed;
  auto deliver = [&](OpenLineageEvent& event) -> std::optional<bool> {
    if (disabled) return false;
    if (send.dry_run) {
      printed += dryRunBytes(ctx, event);
      return false;
    }
    fillEventDefaults(ctx, event);
    return deliverEvent(ctx, *chain, encodeEvent(event),
                        "lintrace: Error sending " + event.EventType + " event: ");
  };

  const std::optional<bool> started = deliver(start);
  if (!started) {
    if (strict) return kExitFailure;
  } else if (report) {
    ctx.err << "lintrace: " << (*started ? "kept START for later delivery, " : "started ") << "run "
            << Visible{run_id} << " of " << Visible{common.ns} << '/' << Visible{job} << '\n';
  }

  const RunRef self{common.ns, job, run_id};
  const RunRef root = facets.root ? *facets.root : facets.parent ? *facets.parent : self;
  ChildCommand child{std::vector<std::string>(command.begin(), command.end()),
                     childEnvironment(ctx.env, self, root), static_cast<std::size_t>(tail)};
  ctx.out.flush();
  // Held until the closing event is sent or kept: a signal that comes
  // after the command's end ends the tool only then.
  SignalScope signals;
  const CommandOutcome outcome = ctx.run_command(child);
  const std::string what = DescribeOutcome(outcome, command.front());
  if (!outcome.Ran()) {
    ctx.err << "lintrace: " << what << '\n';
  }

  const bool succeeded = outcome.kind == CommandOutcome::Kind::kExited && outcome.code == 0;
  end.EventType = succeeded ? "COMPLETE" : "FAIL";
  if (!succeeded) {
    std::optional<std::string> trace;
    if (tail > 0) trace = outcome.stderr_tail;
    const std::string& message = facets.error_message().empty() ? what : facets.error_message();
    end.run.facets.insert_or_assign("errorMessage",
                                    ErrorMessageFacet(producer, message, "shell", trace));
  }
  const std::optional<bool> closed = deliver(end);
  const bool ended = closed.has_value();
  if (ended && report) {
    ctx.err << "lintrace: " << (*closed ? "kept " : "sent ") << end.EventType << " for run "
            << Visible{run_id} << (*closed ? " for later delivery" : "");
    if (!succeeded) ctx.err << ": " << what;
    ctx.err << '\n';
  }
  if (send.dry_run) {
    ctx.out << printed;
  } else if (ended && !disabled && send.format == "json" && !chain->events_on_stdout) {
    ctx.out << jsonReport(end);
  }

  if (outcome.kind == CommandOutcome::Kind::kKilled) {
    ctx.end_signal = outcome.code;
  } else {
    ctx.end_signal = signals.EndingSignal();
  }
  if (strict && !ended && succeeded) return kExitFailure;
  return ExitStatusOf(outcome);
}

}  // namespace lintrace
