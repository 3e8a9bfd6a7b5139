// The help text, printed by `help` and after an unknown or missing command:
// the command list between its head and its tail is made from the command
// table.
#include <ostream>
#include <string>
#include <string_view>

#include "main/command_table.h"

namespace lintrace {
namespace {

// The rows of commandList() follow straight on from this text, so it has to end with the newline
// after COMMANDS: or the first row would run on from the heading. A command reaches the list
// through its row in the table, while the examples in kTail are plain text and have to be edited
// by hand when options change.
constexpr std::string_view kHead =
    "lintrace - OpenLineage/Marquez CLI tool\n"
    "\n"
    "USAGE:\n"
    "  lintrace <command> [subcommand] [options]\n"
    "\n"
    "COMMANDS:\n";

// Two lines name an example dataset, one the built-in server URL.
constexpr std::string_view kTail =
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
    "  # Run a command as one run: START, then COMPLETE or FAIL\n"
    "  lintrace exec -job my_pipeline -outputs \"postgres://table\" -- ./load.sh --full\n"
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
    "  # Read a run back as JSON\n"
    "  lintrace run get -run-id <uuid> -format json\n"
    "\n"
    "ENVIRONMENT VARIABLES:\n"
    "  MARQUEZ_URL        Marquez API URL (default: http://localhost:5000)\n"
    "  MARQUEZ_NAMESPACE  Default namespace (default: ferrowick)\n"
    "  MARQUEZ_API_KEY    API key, sent as \"Authorization: Bearer <key>\"\n"
    "  MARQUEZ_TIMEOUT    Time limit of each request in seconds (default: 10)\n"
    "  MARQUEZ_RETRIES    Retries of a failed exchange, 0 to 10 (default: 0)\n"
    "  LINTRACE_OUTBOX    Folder for events kept when the server cannot take them\n"
    "  OPENLINEAGE_PARENT_ID\n"
    "                     Parent run as NAMESPACE/JOB/RUNID (exec sets it for its command)\n"
    "  OPENLINEAGE_ROOT_PARENT_ID\n"
    "                     Root run of the parent's chain as NAMESPACE/JOB/RUNID (exec sets it "
    "too)\n"
    "  OPENLINEAGE_CONTEXT\n"
    "                     Parent and root runs as JSON, with their facets (exec sets it too)\n"
    "  OPENLINEAGE_CONFIG Configuration file (else ./openlineage.yml, "
    "~/.openlineage/openlineage.yml)\n"
    "  OPENLINEAGE_URL    Server URL when neither MARQUEZ_URL nor the file gives one\n"
    "  OPENLINEAGE_ENDPOINT  Event path when the file gives none (default: api/v1/lineage)\n"
    "  OPENLINEAGE_API_KEY   API key when neither MARQUEZ_API_KEY nor the file gives one\n"
    "  OPENLINEAGE_NAMESPACE Namespace when neither MARQUEZ_NAMESPACE nor the file gives one\n"
    "  OPENLINEAGE__TRANSPORT__TYPE  Where events go: http, kafka, file or console\n"
    "  OPENLINEAGE__...   Any key of the file, joined by __ (OPENLINEAGE__TRANSPORT__TIMEOUT=5)\n"
    "  OPENLINEAGE_DISABLED  true: sending commands send nothing\n"
    "  LINTRACE_TRACE     1: one line per exchange on standard error\n"
    "  HTTP_PROXY, HTTPS_PROXY, NO_PROXY (or in lower case)\n"
    "                     Proxies; never used for localhost or loopback addresses\n"
    "  SSL_CERT_FILE, SSL_CERT_DIR\n"
    "                     CA certificates for https, in place of the system store\n"
    "\n"
    "For more information, visit: https://openlineage.io/\n";

// A one-word row's summary starts at position 15 of its line, after two
// spaces and the word; a two-word row's too, after four spaces and its second
// word. A blank line follows the second words of a command.
std::string commandList() {
  // Width of indent, word and padding together. A second word `start` takes 4 + 5 characters and
  // gets 5 spaces; a lone `exec` takes 2 + 4 and gets 8.
  constexpr std::size_t kColumn = 14;
  std::string list;
  // Remembers whether the last printed row had a second word. The blank line is added before the
  // next one-word row, not after a group, so a list that ends in two-word rows adds none of its
  // own: the newline that opens kTail already separates it from the examples.
  bool after_second = false;
  for (const Command& row : commandTable()) {
    // A row without a summary stays out of the help. Skipping it before after_second is touched
    // keeps the spacing as if the row were not in the table.
    if (row.summary.empty()) continue;
    const std::size_t space = row.words.find(' ');
    const bool second = space != std::string_view::npos;
    if (!second && after_second) list += '\n';
    after_second = second;
    // The first word of a two-word row is dropped, so the row makes sense only beneath its
    // command. Rows are printed in table order, which means the table has to keep a command's rows
    // together.
    const std::string_view word = second ? row.words.substr(space + 1) : row.words;
    const std::size_t indent = second ? 4 : 2;
    list.append(indent, ' ');
    list += word;
    // The sizes are unsigned, so the subtraction is made only when it cannot wrap. A second word
    // of ten letters gives 4 + 10 = 14, which is not below 14: it gets one space, and its summary
    // starts one column late instead of touching the word.
    list.append(indent + word.size() < kColumn ? kColumn - indent - word.size() : 1, ' ');
    list += row.summary;
    list += '\n';
  }
  return list;
}

}  // namespace

// Each call builds the list again from the table.
void printUsage(std::ostream& out) { out << kHead << commandList() << kTail; }

}  // namespace lintrace
