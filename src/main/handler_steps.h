// The steps the handlers share: the two options every handler defines, the
// client and its transport settings, a required option, the run ID.
#ifndef LINTRACE_MAIN_HANDLER_STEPS_H_
#define LINTRACE_MAIN_HANDLER_STEPS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "main/context.h"
#include "main/options.h"
#include "openlineage/marquez_client.h"

namespace lintrace {

// The variable's value, or `fallback` when it is unset or empty.
std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback);

// Defines -marquez, with configuredURL as its default.
std::string& addMarquezOption(OptionSet& set, Context& ctx);

// The values of the two options every handler defines.
struct CommonOptions {
  std::string& marquez;
  std::string& ns;
};
// The default of -marquez: the configuration's base URL (see
// config/config.h), or MARQUEZ_URL when the configuration is refused.
std::string configuredURL(Context& ctx);

// Their defaults are the resolved configuration's URL and namespace (see
// config/config.h), or MARQUEZ_URL and MARQUEZ_NAMESPACE when the
// configuration is refused.
CommonOptions addCommonOptions(OptionSet& set, Context& ctx, std::string namespace_help);

// The arguments from element `start` on (none when there are fewer).
std::span<const std::string> argsFrom(const Context& ctx, std::size_t start);

// The configuration of the invocation, resolved at the first call; nullptr,
// after its error line, when it is refused.
[[nodiscard]] const config::Configuration* configuration(Context& ctx);

// The client of the reads a handler makes, on the context's transport made
// with the configuration's HTTP settings, and clock, a failed page of a
// listing tried again as the configuration's retries say; nullopt, after
// the error line, when the configuration is refused. Nothing is sent
// before.
[[nodiscard]] std::optional<MarquezClient> makeClient(Context& ctx, const std::string& base_url);

// Fills an empty SchemaURL and an empty EventTime (from the context's
// clock) before the event's bytes are made: every try and a kept copy
// carry the same ones.
void fillEventDefaults(Context& ctx, OpenLineageEvent& event);

// After a job's read failed: when the server answered 404, the hint
// "hint: the server files a job run under a parent as <parent>.<job>: try
// -name ..." with the jobs of the namespace whose last part is `name`, when
// one search finds any; nothing otherwise.
void hintChildJobs(Context& ctx, MarquezClient& client, std::string_view ns, std::string_view name);

// The handler steps below have the shape of OptionSet::parse: nullopt to go
// on, or the exit status to end with, its message already written:
//   if (auto exit = requireOption(ctx, name, "name")) return *exit;

// kExitFailure, after "Error: -<option> is required" on the error stream,
// when the required option's value is empty.
[[nodiscard]] std::optional<int> requireOption(Context& ctx, const std::string& value,
                                               std::string_view option);

// Fills an empty run ID with one generated from the context's random source.
// kExitFailure, after the error line, when the source failed: no event goes
// out with a guessable ID.
[[nodiscard]] std::optional<int> fillRunID(Context& ctx, std::string& run_id);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_HANDLER_STEPS_H_
