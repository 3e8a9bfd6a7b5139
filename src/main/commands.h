// The entry's dispatch and the command handlers. Each handler takes the
// invocation's context and returns the exit status; none of them ends the
// process itself.
#ifndef LINTRACE_MAIN_COMMANDS_H_
#define LINTRACE_MAIN_COMMANDS_H_

#include <string>
#include <string_view>

#include "base/version.h"
#include "main/context.h"
#include "main/options.h"
#include "openlineage/marquez_client.h"

namespace lintrace {

inline constexpr char kDefaultURL[] = "http://localhost:5000";
inline constexpr char kDefaultNamespace[] = "ferrowick";

// First-level dispatch on the command word.
int runMain(Context& ctx);

void printUsage(std::ostream& out);
int handleDatasetCommand(Context& ctx);
int handleJobCommand(Context& ctx);

int handleRunCommand(Context& ctx);
int registerDataset(Context& ctx);
int registerJob(Context& ctx);
int getDataset(Context& ctx);
int getJobs(Context& ctx);
int getJobRuns(Context& ctx);
int handleListCommand(Context& ctx);
int handleLineageCommand(Context& ctx);

// Shared by the handlers.

// The variable's value, or `fallback` when it is unset or empty.
std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback);

// The values of the two options every handler defines.
struct CommonOptions {
  std::string& marquez;
  std::string& ns;
};
CommonOptions addCommonOptions(OptionSet& set, const Environment& env, std::string namespace_help);

// The arguments from element `start` on (none when there are fewer).
std::span<const std::string> argsFrom(const Context& ctx, std::size_t start);

MarquezClient makeClient(const Context& ctx, const std::string& base_url);

// True, after "Error: -<option> is required" on the error stream, when the
// required option's value is empty.
bool missingRequired(Context& ctx, const std::string& value, std::string_view option);

// Fills an empty run ID with a generated one. False, after the error line,
// when the random source failed: no event goes out with a guessable ID.
bool fillRunID(Context& ctx, std::string& run_id);

// The lineage text report.
void printLineageText(std::ostream& out, const json::Value* lineage, std::string_view ns,
                      std::string_view name);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_COMMANDS_H_
