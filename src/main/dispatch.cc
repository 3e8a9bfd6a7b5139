#include <ostream>

#include "main/commands.h"

namespace lintrace {
namespace {

// Lines 38 and 41 name an example dataset, line 50 the built-in server URL.
constexpr std::string_view kHelp =
    "lintrace - OpenLineage/Marquez CLI tool\n"
    "\n"
    "USAGE:\n"
    "  lintrace <command> [subcommand] [options]\n"
    "\n"
    "COMMANDS:\n"
    "  run         Manage job runs\n"
    "    start     Start a new run\n"
    "    complete  Mark run as complete\n"
    "    fail      Mark run as failed\n"
    "    running   Mark run as running\n"
    "\n"
    "  dataset     Manage datasets\n"
    "    register  Register a new dataset\n"
    "    get       List datasets in namespace\n"
    "\n"
    "  job         Manage jobs\n"
    "    register  Register a new job\n"
    "    get       List jobs in namespace\n"
    "    runs      Get runs for a specific job\n"
    "\n"
    "  lineage     Get lineage information for a dataset\n"
    "  list        List resources (namespaces|jobs|datasets)\n"
    "  version     Show version\n"
    "  help        Show this help\n"
    "\n"
    "EXAMPLES:\n"
    "  # Start a run\n"
    "  lintrace run start -job my_pipeline -inputs \"api://source\" -outputs \"postgres://table\"\n"
    "\n"
    "  # Complete a run\n"
    "  lintrace run complete -job my_pipeline -run-id <uuid> -outputs \"postgres://table\"\n"
    "\n"
    "  # Fail a run\n"
    "  lintrace run fail -job my_pipeline -run-id <uuid>\n"
    "\n"
    "  # Register a dataset\n"
    "  lintrace dataset register -name \"postgres://localhost:5434/postgres/public/events\"\n"
    "\n"
    "  # Get lineage\n"
    "  lintrace lineage -name \"postgres://localhost:5434/postgres/public/events\"\n"
    "\n"
    "  # List all jobs\n"
    "  lintrace list jobs\n"
    "\n"
    "  # Get job runs\n"
    "  lintrace job runs -name my_pipeline\n"
    "\n"
    "ENVIRONMENT VARIABLES:\n"
    "  MARQUEZ_URL        Marquez API URL (default: http://localhost:5000)\n"
    "  MARQUEZ_NAMESPACE  Default namespace (default: ferrowick)\n"
    "\n"
    "For more information, visit: https://openlineage.io/\n";

}  // namespace

void printUsage(std::ostream& out) { out << kHelp; }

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

std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback) {
  const std::string_view value = env.Get(name);
  return std::string(value.empty() ? fallback : value);
}

namespace {

// The URL with the password of its user information replaced by "***", for
// the option summary; the request itself uses the real value.
std::string redactPassword(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto authority = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority);
  const auto at = url.rfind('@', authority_end == std::string::npos ? url.npos : authority_end);
  if (at == std::string::npos || at < authority) return url;
  const auto colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace

CommonOptions addCommonOptions(OptionSet& set, const Environment& env, std::string namespace_help) {
  std::string url = getEnv(env, "MARQUEZ_URL", kDefaultURL);
  std::string shown = redactPassword(url);
  std::string& marquez = set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
  std::string& ns = set.addText("namespace", getEnv(env, "MARQUEZ_NAMESPACE", kDefaultNamespace),
                                std::move(namespace_help));
  return {marquez, ns};
}

std::span<const std::string> argsFrom(const Context& ctx, std::size_t start) {
  return start < ctx.args.size() ? ctx.args.subspan(start) : std::span<const std::string>();
}

MarquezClient makeClient(const Context& ctx, const std::string& base_url) {
  return NewMarquezClient(base_url, ctx.make_transport(ctx.env));
}

bool missingRequired(Context& ctx, const std::string& value, std::string_view option) {
  if (!value.empty()) return false;
  ctx.err << "Error: -" << option << " is required\n";
  return true;
}

bool fillRunID(Context& ctx, std::string& run_id) {
  if (!run_id.empty()) return true;
  auto id = generateUUID();
  if (!id) {
    ctx.err << "Error generating run ID: " << id.error().text() << '\n';
    return false;
  }
  run_id = std::move(*id);
  return true;
}

}  // namespace lintrace
