// "exec": one command that is one run. START before the command, COMPLETE or
// FAIL after it, the command's own exit status. Neither the server's trouble
// nor a lineage setting that cannot be used stops the command unless
// -strict says so; standard output belongs to the command, so the tool's
// own lines, and the event lines of the console transport and of -dry-run,
// go to standard error.
#include <algorithm>
#include <ostream>

#include "base/text.h"
#include "main/child_process.h"
#include "main/commands.h"
#include "main/dataset_options.h"
#include "main/delivery_steps.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/send_steps.h"

namespace lintrace {
namespace {

constexpr std::int64_t kMaxTail = 65536;

// Parses exec's own options, those before "--", and checks there is a
// command: the shape of OptionSet::parse.
std::optional<int> parseExecOptions(OptionSet& set, std::span<const std::string> option_args,
                                    bool has_dashes, std::span<const std::string> command) {
  if (auto status = set.parseAll(option_args, "the command goes after --")) return status;
  if (command.empty()) return set.fail(option_problem::NoCommand(has_dashes));
  return std::nullopt;
}

// The command's environment: the tool's, and this run as the parent of
// whatever the command reports itself, in each of the forms the tool reads.
std::vector<std::string> childEnvironment(const Environment& env, const RunRef& self,
                                          const RunRef& root) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env.vars()) {
    if (name == kParentIDVariable || name == kRootParentIDVariable || name == kContextVariable) {
      continue;
    }
    entries.push_back(name + "=" + value);
  }
  entries.push_back(std::string(kParentIDVariable) + "=" + formatRunRef(self));
  entries.push_back(std::string(kRootParentIDVariable) + "=" + formatRunRef(root));
  entries.push_back(std::string(kContextVariable) + "=" + formatRunContext(self, root));
  return entries;
}

// The command as it runs: its words, the environment that names this run
// and the root of its chain (the root given to the tool, else its parent,
// else this run), and how much of its standard error is kept.
ChildCommand childCommand(const Environment& env, std::span<const std::string> command,
                          const RunRef& self, const RunFacetOptions& facets, std::int64_t tail) {
  const RunRef& root = facets.root ? *facets.root : facets.parent ? *facets.parent : self;
  return {std::vector<std::string>(command.begin(), command.end()),
          childEnvironment(env, self, root), static_cast<std::size_t>(tail)};
}

// exec's options beside those of every run event.
struct ExecOptions {
  std::int64_t& tail;
  bool& strict;
  bool& quiet;
};
ExecOptions addExecOptions(OptionSet& set) {
  return {set.addInt("stderr-tail", 0,
                     "Copy the command's standard error through and send its last N bytes (1 to "
                     "65536) on FAIL",
                     {0, kMaxTail, "want 1 to 65536 bytes"}),
          set.addBool("strict", "Fail when an event cannot be sent"),
          set.addBool("quiet", "Leave out the tool's lines on success")};
}

// The two events of one run and the tool's lines about them. Each event is
// stamped as it goes out, so the run lasts as the command.
struct ExecRun {
  Context& ctx;
  delivery::Chain* chain;  // nullptr: no event can be sent (the cause told)
  bool quiet, dry_run;

  // The outcome; nullopt when the event could not be sent, its error line
  // written.
  std::optional<delivery::Outcome> send(OpenLineageEvent& event) const {
    if (chain == nullptr) return std::nullopt;
    fillEventDefaults(ctx, event);
    const std::string bytes = encodeEvent(event);
    // The bytes stand for the event from here on: a test report's facet,
    // about as large as the report, is not held twice.
    event.run.facets.erase("test");
    return sendBytes(ctx, *chain, bytes, "lintrace: Error sending " + event.EventType + " event: ");
  }
  // Only the tool's own report lines; the outcome of the command is told
  // always.
  bool reports(const std::optional<delivery::Outcome>& sent) const {
    return sent && !quiet && !dry_run && sent->kind != delivery::Outcome::Kind::kSkipped;
  }
  void started(const delivery::Outcome& sent, const OpenLineageEvent& event) const {
    ctx.err << "lintrace: " << (sent.kept() ? "kept START for later delivery, " : "started ")
            << "run " << Visible{event.run.RunID} << " of " << Visible{event.job.Namespace} << '/'
            << Visible{event.job.Name} << '\n';
  }
  void ended(const delivery::Outcome& sent, const OpenLineageEvent& event,
             const std::string& failure) const {
    ctx.err << "lintrace: " << (sent.kept() ? "kept " : "sent ") << event.EventType << " for run "
            << Visible{event.run.RunID} << (sent.kept() ? " for later delivery" : "");
    if (!failure.empty()) ctx.err << ": " << failure;
    ctx.err << '\n';
  }
};

// Runs the command, its standard output after whatever the tool printed;
// a command that could not be started is told.
CommandOutcome runChild(Context& ctx, const ChildCommand& child) {
  ctx.out.flush();
  const CommandOutcome outcome = ctx.run_command(child);
  if (!outcome.Ran()) {
    ctx.err << "lintrace: " << DescribeOutcome(outcome, child.argv.front()) << '\n';
  }
  return outcome;
}

// The closing event's type and, for a failure, its error message facet.
void closeEvent(OpenLineageEvent& end, const CommandOutcome& outcome, const std::string& what,
                const RunFacetOptions& facets, std::int64_t tail) {
  const bool succeeded = outcome.kind == CommandOutcome::Kind::kExited && outcome.code == 0;
  end.EventType = succeeded ? "COMPLETE" : "FAIL";
  if (succeeded) return;
  std::optional<std::string> trace;
  if (tail > 0) trace = outcome.stderr_tail;
  const std::string& message = facets.error_message().empty() ? what : facets.error_message();
  end.run.facets.insert_or_assign("errorMessage",
                                  ErrorMessageFacet(end.Producer, message, "shell", trace));
}

}  // namespace

int handleExecCommand(Context& ctx, Invocation& call) {
  // Everything after the first "--" is the command, whatever it looks like.
  const auto dashes = std::find(call.args.begin(), call.args.end(), "--");
  const std::span<const std::string> command =
      dashes == call.args.end() ? std::span<const std::string>()
                                : std::span<const std::string>(dashes + 1, call.args.end());

  OptionSet& set = call.options;
  RunEventOptions options = addRunEventOptions(set, ctx);
  auto& [common, job, run_id, producer, inputs, outputs, input_ns, output_ns] = options;
  auto [tail, strict, quiet] = addExecOptions(set);
  SendOptions send = addSendOptions(set);
  RunEventFacets facets(set, "BATCH/LINTRACE/COMMAND");
  DescriptionOptions description(set);
  if (auto exit =
          parseExecOptions(set, {call.args.begin(), dashes}, dashes != call.args.end(), command)) {
    return *exit;
  }
  if (auto exit = requireOption(ctx, job, "job")) return *exit;
  // A lineage setting of the environment or of a file never keeps the
  // command from running, unless -strict says so: its line is told, and
  // what can still be sent is.
  const std::string_view prefix = strict ? "" : "lintrace: ";
  facets.run.keep_going = !strict;
  // Every JSON option that names standard input takes the one text read.
  JSONSource source(ctx.in);
  if (auto exit = facets.resolve(ctx, set, producer, source)) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent start = runEvent(options, facets, "START", "");
  if (auto exit = describeRunEvent(ctx, source, set, description, options, start)) return *exit;
  auto chain = openDelivery(ctx, {.url = common.marquez, .dry_run = send.dry_run}, ctx.err, prefix);
  if (!chain && strict) return kExitFailure;
  const ExecRun run{ctx, chain.get(), quiet, send.dry_run};

  OpenLineageEvent end = start;
  const auto started = run.send(start);
  if (!started && strict) return kExitFailure;
  if (run.reports(started)) run.started(*started, start);

  const ChildCommand child =
      childCommand(ctx.env, command, {common.ns, job, run_id}, facets.run, tail);
  // Held until the closing event is sent or kept: a signal that comes
  // after the command's end ends the tool only then.
  SignalScope signals;
  const CommandOutcome outcome = runChild(ctx, child);
  const std::string what = DescribeOutcome(outcome, command.front());

  // The command wrote its report; one that cannot be read never changes its status.
  if (chain) (void)addTestReport(ctx, description, end, "lintrace: ");
  closeEvent(end, outcome, what, facets.run, tail);
  const bool succeeded = end.EventType == "COMPLETE";
  const auto closed = run.send(end);
  if (run.reports(closed)) run.ended(*closed, end, succeeded ? "" : what);
  if (closed && reportsEvent(*closed) && send.format == "json") ctx.out << jsonReport(end);

  ctx.end_signal =
      outcome.kind == CommandOutcome::Kind::kKilled ? outcome.code : signals.EndingSignal();
  if (strict && !closed && succeeded) return kExitFailure;
  return ExitStatusOf(outcome);
}

}  // namespace lintrace
