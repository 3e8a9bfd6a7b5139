// The command handlers. The dispatch calls each with the invocation's context
// and what its row of the command table gives it (command_table.h); each
// returns the exit status, and none of them ends the process itself.
#ifndef LINTRACE_MAIN_COMMANDS_H_
#define LINTRACE_MAIN_COMMANDS_H_

#include <span>
#include <string>

#include "main/context.h"
#include "main/options.h"

namespace lintrace {

// What the dispatch hands a handler: the option set its row names (empty, for
// a row that names none) and the arguments after the command's words, where
// its options begin. A handler that reads a second word itself finds it at
// element 2 of the context's arguments; the options begin after it.
struct Invocation {
  OptionSet& options;
  std::span<const std::string> args;
};

using Handler = int (*)(Context& ctx, Invocation& call);

// "version" and "help" (main/dispatch.cc).
[[nodiscard]] int printVersion(Context& ctx, Invocation& call);
[[nodiscard]] int printHelp(Context& ctx, Invocation& call);

// "__words", the shell completions' word list (main/words.cc).
[[nodiscard]] int printWords(Context& ctx, Invocation& call);

// "run" (main/run_command.cc).
[[nodiscard]] int handleRunCommand(Context& ctx, Invocation& call);

// "exec" (main/exec_command.cc).
[[nodiscard]] int handleExecCommand(Context& ctx, Invocation& call);

// "dataset register", "job register" (main/register_commands.cc).
[[nodiscard]] int registerDataset(Context& ctx, Invocation& call);
[[nodiscard]] int registerJob(Context& ctx, Invocation& call);

// "dataset get", "job get", "job runs", "list" (main/list_commands.cc).
[[nodiscard]] int getDataset(Context& ctx, Invocation& call);
[[nodiscard]] int getJobs(Context& ctx, Invocation& call);
[[nodiscard]] int getJobRuns(Context& ctx, Invocation& call);
[[nodiscard]] int handleListCommand(Context& ctx, Invocation& call);

// "lineage" (main/lineage_command.cc).
[[nodiscard]] int handleLineageCommand(Context& ctx, Invocation& call);

// "run get", "search", "events" (main/read_commands.cc).
[[nodiscard]] int getRun(Context& ctx, Invocation& call);
[[nodiscard]] int handleSearchCommand(Context& ctx, Invocation& call);
[[nodiscard]] int handleEventsCommand(Context& ctx, Invocation& call);

// One namespace, dataset or job, and the tags (main/object_commands.cc):
// "dataset show|tag|untag|delete|versions", "job show|tag|untag|delete|versions",
// "namespace show|delete", "tag list|create".
[[nodiscard]] int showDataset(Context& ctx, Invocation& call);
[[nodiscard]] int showJob(Context& ctx, Invocation& call);
[[nodiscard]] int showNamespace(Context& ctx, Invocation& call);
[[nodiscard]] int tagDataset(Context& ctx, Invocation& call);
[[nodiscard]] int untagDataset(Context& ctx, Invocation& call);
[[nodiscard]] int tagJob(Context& ctx, Invocation& call);
[[nodiscard]] int untagJob(Context& ctx, Invocation& call);
[[nodiscard]] int deleteDataset(Context& ctx, Invocation& call);
[[nodiscard]] int deleteJob(Context& ctx, Invocation& call);
[[nodiscard]] int deleteNamespace(Context& ctx, Invocation& call);
[[nodiscard]] int datasetVersions(Context& ctx, Invocation& call);
[[nodiscard]] int jobVersions(Context& ctx, Invocation& call);
[[nodiscard]] int listTags(Context& ctx, Invocation& call);
[[nodiscard]] int createTag(Context& ctx, Invocation& call);

// "event send" (main/event_commands.cc).
[[nodiscard]] int sendEvents(Context& ctx, Invocation& call);

// "outbox list", "outbox flush" (main/outbox_commands.cc).
[[nodiscard]] int listOutbox(Context& ctx, Invocation& call);
[[nodiscard]] int flushOutbox(Context& ctx, Invocation& call);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_COMMANDS_H_
