// The help text, printed by `help` and after an unknown or missing command.
#include <ostream>
#include <string_view>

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

}  // namespace lintrace
