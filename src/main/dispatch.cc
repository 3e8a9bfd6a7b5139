#include <ostream>

#include "main/commands.h"

namespace lintrace {

int runMain(Context& ctx) {
  if (ctx.args.size() < 2) {
    printUsage(ctx.out);
    return kExitFailure;
  }
  const std::string& command = ctx.args[1];
  if (command == "run") return handleRunCommand(ctx);
  if (command == "dataset") return handleDatasetCommand(ctx);
  if (command == "job") return handleJobCommand(ctx);
  if (command == "lineage") return handleLineageCommand(ctx);
  if (command == "list") return handleListCommand(ctx);
  if (command == "event") return handleEventCommand(ctx);
  if (command == "outbox") return handleOutboxCommand(ctx);
  if (command == "version") {
    ctx.out << "lintrace version " << kVersion << '\n';
    return kExitOk;
  }
  if (command == "help" || command == "-h" || command == "--help") {
    printUsage(ctx.out);
    return kExitOk;
  }
  ctx.err << "Unknown command: " << command << "\n\n";
  printUsage(ctx.out);
  return kExitFailure;
}

int handleDatasetCommand(Context& ctx) {
  if (ctx.args.size() < 3) {
    ctx.out << "Usage: lintrace dataset [register|get] [options]\n";
    return kExitFailure;
  }
  const std::string& action = ctx.args[2];
  if (action == "register") return registerDataset(ctx);
  if (action == "get") return getDataset(ctx);
  ctx.err << "Unknown dataset action: " << action << '\n';
  return kExitFailure;
}

int handleJobCommand(Context& ctx) {
  if (ctx.args.size() < 3) {
    ctx.out << "Usage: lintrace job [register|get|runs] [options]\n";
    return kExitFailure;
  }
  const std::string& action = ctx.args[2];
  if (action == "register") return registerJob(ctx);
  if (action == "get") return getJobs(ctx);
  if (action == "runs") return getJobRuns(ctx);
  ctx.err << "Unknown job action: " << action << '\n';
  return kExitFailure;
}

}  // namespace lintrace
