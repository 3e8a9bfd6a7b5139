// The steps every handler takes: common options, the client and the
// transport settings, the required option, the run ID.
#include "main/handler_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>

#include "base/text.h"
#include "main/delivery_steps.h"

namespace lintrace {

std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback) {
  const std::string_view value = env.Get(name);
  return std::string(value.empty() ? fallback : value);
}

CommonOptions addCommonOptions(OptionSet& set, const Environment& env, std::string namespace_help) {
  // The summary shows the default without its password; the request uses
  // the real value.
  std::string url = getEnv(env, "MARQUEZ_URL", kDefaultURL);
  std::string shown = http::RedactPassword(url);
  std::string& marquez = set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
  std::string& ns = set.addText("namespace", getEnv(env, "MARQUEZ_NAMESPACE", kDefaultNamespace),
                                std::move(namespace_help));
  return {marquez, ns};
}

std::span<const std::string> argsFrom(const Context& ctx, std::size_t start) {
  return start < ctx.args.size() ? ctx.args.subspan(start) : std::span<const std::string>();
}

namespace {

// MARQUEZ_TIMEOUT: decimal digits, optionally a point and more digits, for
// more than 0 and at most 86400 seconds; in milliseconds, a fraction of one
// rounded up. Nothing else is read as a number of seconds.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 5) return std::nullopt;
  std::int64_t ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  std::int64_t scale = 100;
  bool rest = false;  // a nonzero digit below a millisecond
  for (char c : fraction) {
    if (scale > 0) {
      ms += (c - '0') * scale;
      scale /= 10;
    } else if (c != '0') {
      rest = true;
    }
  }
  if (rest) ++ms;
  if (ms <= 0 || ms > std::int64_t{86400} * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::optional<http::TransportOptions> transportOptions(Context& ctx) {
  http::TransportOptions options;
  const std::string_view key = ctx.env.Get("MARQUEZ_API_KEY");
  // No header may carry a control byte; the key itself is never shown.
  if (std::any_of(key.begin(), key.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    ctx.err << "Error: invalid MARQUEZ_API_KEY: it holds a control character\n";
    return std::nullopt;
  }
  options.bearer = std::string(key);
  if (const std::string_view timeout = ctx.env.Get("MARQUEZ_TIMEOUT"); !timeout.empty()) {
    auto limit = parseSeconds(timeout);
    if (!limit) {
      ctx.err << "Error: invalid MARQUEZ_TIMEOUT " << Quote(timeout)
              << ": want a number of seconds greater than 0 and at most 86400\n";
      return std::nullopt;
    }
    options.limit = *limit;
  }
  return options;
}

std::optional<MarquezClient> makeClient(Context& ctx, const std::string& base_url) {
  auto options = transportOptions(ctx);
  if (!options) return std::nullopt;
  auto retry = retryPolicy(ctx);
  if (!retry) return std::nullopt;
  MarquezClient client = NewMarquezClient(base_url, ctx.make_transport(ctx.env, *options), ctx.now);
  client.Retry = std::move(*retry);
  return client;
}

void fillEventDefaults(Context& ctx, OpenLineageEvent& event) {
  if (event.SchemaURL.empty()) event.SchemaURL = kSchemaURL;
  if (event.EventTime.empty()) event.EventTime = formatTimestamp(ctx.now());
}

std::optional<int> requireOption(Context& ctx, const std::string& value, std::string_view option) {
  if (!value.empty()) return std::nullopt;
  ctx.err << "Error: -" << option << " is required\n";
  return kExitFailure;
}

std::optional<int> fillRunID(Context& ctx, std::string& run_id) {
  if (!run_id.empty()) return std::nullopt;
  auto id = generateUUID(ctx.random);
  if (!id) {
    ctx.err << "Error generating run ID: " << id.error().text() << '\n';
    return kExitFailure;
  }
  run_id = std::move(*id);
  return std::nullopt;
}

}  // namespace lintrace
