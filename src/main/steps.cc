// The steps every handler takes: common options, the client, the required
// option, the run ID.
#include <ostream>

#include "main/commands.h"

namespace lintrace {

std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback) {
  // A variable that is set but empty counts as unset and gives the fallback.
  const std::string_view value = env.Get(name);
  return std::string(value.empty() ? fallback : value);
}

CommonOptions addCommonOptions(OptionSet& set, const Environment& env, std::string namespace_help) {
  // The summary shows the default without its password; the request uses
  // the real value.
  std::string url = getEnv(env, "MARQUEZ_URL", kDefaultURL);
  // The redacted copy has to be made before `url` is moved into the option below.
  std::string shown = http::RedactPassword(url);
  std::string& marquez = set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
  std::string& ns = set.addText("namespace", getEnv(env, "MARQUEZ_NAMESPACE", kDefaultNamespace),
                                std::move(namespace_help));
  return {marquez, ns};
}

std::span<const std::string> argsFrom(const Context& ctx, std::size_t start) {
  // Taking a subspan that starts beyond the end is undefined, so a short command line gives an
  // empty span instead.
  return start < ctx.args.size() ? ctx.args.subspan(start) : std::span<const std::string>();
}

MarquezClient makeClient(const Context& ctx, const std::string& base_url) {
  // Each call makes a new transport from the context's environment, and the client gets the
  // context's clock.
  return NewMarquezClient(base_url, ctx.make_transport(ctx.env), ctx.now);
}

std::optional<int> requireOption(Context& ctx, const std::string& value, std::string_view option) {
  // An option left out and one given as empty text are treated alike.
  if (!value.empty()) return std::nullopt;
  ctx.err << "Error: -" << option << " is required\n";
  return kExitFailure;
}

std::optional<int> fillRunID(Context& ctx, std::string& run_id) {
  // An ID given by the user is kept as typed, without a check that it is a UUID.
  if (!run_id.empty()) return std::nullopt;
  auto id = generateUUID(ctx.random);
  if (!id) {
    ctx.err << "Error generating run ID: " << id.error().text() << '\n';
    return kExitFailure;
  }
  // The string is changed only on success; after a failure it is still empty.
  run_id = std::move(*id);
  return std::nullopt;
}

}  // namespace lintrace
