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

inline constexpr char kDefaultURL[] = "http://localhost:5000";
inline constexpr char kDefaultNamespace[] = "ferrowick";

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

// The transport settings of the environment: MARQUEZ_API_KEY (refused when
// it holds a control byte) and MARQUEZ_TIMEOUT (a number of seconds,
// more than 0 and at most 86400). An empty variable counts as unset. On a
// refused value nullopt, after the error line.
[[nodiscard]] std::optional<http::TransportOptions> transportOptions(Context& ctx);

// The client of the one operation a handler makes, on the context's
// transport, made with transportOptions, and clock, a failed page of a
// listing tried again as MARQUEZ_RETRIES says (see retryPolicy); nullopt,
// after the error line, when those settings are refused. Nothing is sent
// before.
[[nodiscard]] std::optional<MarquezClient> makeClient(Context& ctx, const std::string& base_url);

// Fills an empty SchemaURL and an empty EventTime (from the context's
// clock) before the event's bytes are made: every try and a kept copy
// carry the same ones.
void fillEventDefaults(Context& ctx, OpenLineageEvent& event);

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
