// The rows of the command table, in the order of the help text's command
// list. A new command is a row here and its handler in the file of its
// family.
#include "main/command_table.h"

#include <iterator>

namespace lintrace {
namespace {

constexpr Command kCommands[] = {
    // words, help line, option set, handler
    {"run", "Manage job runs", "run", &handleRunCommand},
    {"run start", "Start a new run", "", nullptr},
    {"run complete", "Mark run as complete", "", nullptr},
    {"run fail", "Mark run as failed", "", nullptr},
    {"run running", "Mark run as running", "", nullptr},
    {"run get", "Show one run by its ID", "run get", &getRun},

    {"dataset", "Manage datasets", "", nullptr},
    {"dataset register", "Register a new dataset", "dataset register", &registerDataset},
    {"dataset get", "List datasets in namespace", "dataset get", &getDataset},
    {"dataset show", "Show one dataset", "dataset show", &showDataset},
    {"dataset versions", "List a dataset's versions", "dataset versions", &datasetVersions},
    {"dataset tag", "Tag a dataset or one of its fields", "dataset tag", &tagDataset},
    {"dataset untag", "Remove a tag from a dataset or a field", "dataset untag", &untagDataset},
    {"dataset delete", "Hide a dataset until an event names it again", "dataset delete",
     &deleteDataset},

    {"job", "Manage jobs", "", nullptr},
    {"job register", "Register a new job", "job register", &registerJob},
    {"job get", "List jobs in namespace", "job get", &getJobs},
    {"job runs", "Get runs for a specific job", "job runs", &getJobRuns},
    {"job show", "Show one job", "job show", &showJob},
    {"job versions", "List a job's versions", "job versions", &jobVersions},
    {"job tag", "Tag a job", "job tag", &tagJob},
    {"job untag", "Remove a tag from a job", "job untag", &untagJob},
    {"job delete", "Hide a job until an event of it comes", "job delete", &deleteJob},

    {"namespace", "Manage namespaces", "", nullptr},
    {"namespace show", "Show one namespace", "namespace show", &showNamespace},
    {"namespace delete", "Hide a namespace and all it holds", "namespace delete", &deleteNamespace},

    {"tag", "Manage tags", "", nullptr},
    {"tag list", "List the server's tags", "tag list", &listTags},
    {"tag create", "Create a tag, or change its description", "tag create", &createTag},

    {"event", "Send recorded events", "", nullptr},
    {"event send", "Send events from a file, one JSON object a line", "event send", &sendEvents},

    {"outbox", "Events kept for later delivery", "", nullptr},
    {"outbox list", "List the kept events, oldest first", "outbox list", &listOutbox},
    {"outbox flush", "Send the kept events now", "outbox flush", &flushOutbox},

    {"lineage", "Get lineage information for a dataset", "lineage", &handleLineageCommand},
    {"list", "List resources (namespaces|jobs|datasets)", "list", &handleListCommand},
    {"list namespaces", "", "", nullptr},
    {"list jobs", "", "", nullptr},
    {"list datasets", "", "", nullptr},
    {"search", "Find datasets and jobs by name", "search", &handleSearchCommand},
    {"events", "Show the events the server received", "events", &handleEventsCommand},
    {"exec", "Run a command as one run of a job (after --)", "exec", &handleExecCommand},

    {"version", "Show version", "", &printVersion},
    {"help", "Show this help", "", &printHelp},
    {"-h", "", "", &printHelp},
    {"--help", "", "", &printHelp},
    // The word list of the shell completions (main/words.cc).
    {"__words", "", "", &printWords},
};

}  // namespace

std::span<const Command> commandTable() { return {std::begin(kCommands), std::end(kCommands)}; }

}  // namespace lintrace
