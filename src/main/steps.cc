// The steps every handler takes: common options, the client, the required
// option, the run ID.
#include <ostream>

#include "main/commands.h"

namespace lintrace {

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
