// The steps every handler takes: common options, the client and the
// transport settings, the required option, the run ID.
#include "main/handler_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "delivery/chain.h"
#include "http/trace.h"

namespace lintrace {

// A variable set to the empty string counts as unset and takes the fallback. The result is a copy,
// so it doesn't depend on the environment's storage.
std::string getEnv(const Environment& env, std::string_view name, std::string_view fallback) {
  const std::string_view value = env.Get(name);
  return std::string(value.empty() ? fallback : value);
}

std::string configuredURL(Context& ctx) {
  // When the configuration is refused, the command says so once it would
  // use it (after its options are read).
  if (!ctx.config) ctx.config = config::Resolve(ctx.env, ctx.read_config);
  // ctx.config has two layers: the outer one says whether the configuration was resolved, the
  // inner one whether that succeeded. A refused configuration still yields a URL here, so the
  // option can be registered.
  return *ctx.config ? (*ctx.config)->http.url
                     : getEnv(ctx.env, "MARQUEZ_URL", config::kDefaultURL);
}

std::string& addMarquezOption(OptionSet& set, Context& ctx) {
  // The summary shows the default without its password; the request uses
  // the real value.
  std::string url = configuredURL(ctx);
  // Has to be made before url is moved into the option on the next line.
  std::string shown = http::RedactPassword(url);
  return set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
}

CommonOptions addCommonOptions(OptionSet& set, Context& ctx, std::string namespace_help) {
  // Must come first: it resolves ctx.config, which the next line dereferences without a check.
  std::string& marquez = addMarquezOption(set, ctx);
  std::string ns = *ctx.config ? (*ctx.config)->ns
                               : getEnv(ctx.env, "MARQUEZ_NAMESPACE", config::kDefaultNamespace);
  std::string& ns_value = set.addText("namespace", std::move(ns), std::move(namespace_help));
  // Both are references to values in the set, so they show what the user typed once the set has
  // parsed, and must not outlive it.
  return {marquez, ns_value};
}

std::span<const std::string> argsFrom(const Context& ctx, std::size_t start) {
  // subspan past the end is undefined, hence the check: with 3 arguments, a start of 2 gives the
  // last one, and 3 or more gives an empty span.
  return start < ctx.args.size() ? ctx.args.subspan(start) : std::span<const std::string>();
}

// Returns nullptr once the error is written, so a caller only has to stop. Otherwise the pointer
// leads into ctx.config and lasts as long as that value.
const config::Configuration* configuration(Context& ctx) {
  if (!ctx.config) ctx.config = config::Resolve(ctx.env, ctx.read_config);
  if (!*ctx.config) {
    ctx.err << "Error: " << ctx.config->error().text() << '\n';
    return nullptr;
  }
  return &**ctx.config;
}

// nullopt means that the message is already written. The URL comes from the caller, not from the
// configuration, so that an option can override it.
std::optional<MarquezClient> makeClient(Context& ctx, const std::string& base_url) {
  const config::Configuration* c = configuration(ctx);
  if (c == nullptr) return std::nullopt;
  const http::TransportOptions options = delivery::HttpTransportOptions(*c);
  std::unique_ptr<http::Transport> transport = ctx.make_transport(ctx.env, options);
  // The tracer wraps the real transport and writes to the error stream, which keeps the command's
  // output free of it.
  if (c->trace) transport = http::NewTracingTransport(std::move(transport), ctx.err);
  MarquezClient client = NewMarquezClient(base_url, std::move(transport), ctx.now);
  client.Retry =
      RetryPolicy(c->delivery.retries, ctx.random, ctx.sleep, ctx.steady, c->delivery.retry_base);
  client.HasAPIKey = !options.bearer.empty();
  return client;
}

// Fills only what is empty, so a schema or time that the event already carries stays.
void fillEventDefaults(Context& ctx, OpenLineageEvent& event) {
  if (event.SchemaURL.empty()) event.SchemaURL = kSchemaURL;
  if (event.EventTime.empty()) event.EventTime = formatTimestamp(ctx.now());
}

std::optional<int> requireOption(Context& ctx, const std::string& value, std::string_view option) {
  // An option given as the empty string is refused like one left out.
  if (!value.empty()) return std::nullopt;
  ctx.err << "Error: -" << option << " is required\n";
  return kExitFailure;
}

std::optional<int> fillRunID(Context& ctx, std::string& run_id) {
  // An ID already given is kept as it is, with no check of its form here.
  if (!run_id.empty()) return std::nullopt;
  auto id = generateUUID(ctx.random);
  if (!id) {
    ctx.err << "Error generating run ID: " << id.error().text() << '\n';
    return kExitFailure;
  }
  run_id = std::move(*id);
  return std::nullopt;
}

// The server files a job that ran under a parent as "<parent>.<name>", so a
// 404 for the name alone likely means one of those.
void hintChildJobs(Context& ctx, MarquezClient& client, std::string_view ns,
                   std::string_view name) {
  // This is the status of the caller's failed request, so it is read before the search sends its
  // own.
  if (client.last_status() != 404) return;
  Items results({"type", "namespace", "name"});
  const SearchQuery search{name, "JOB", ns, 100};
  // A failed search stays silent, because the hint is only an extra to the caller's own error.
  if (!client.Search(search, results)) return;
  std::vector<std::string_view> children;
  // The dot is part of the suffix: for "load", "dag.load" matches and "preload" doesn't. The size
  // check below also drops a bare ".load", which has no parent name.
  const std::string suffix = "." + std::string(name);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string_view job = results.Text(i, "name");
    if (results.Text(i, "type") == "JOB" && results.Text(i, "namespace") == ns &&
        job.size() > suffix.size() && job.ends_with(suffix)) {
      // Holds a view and not a copy, so results must outlive children.
      children.push_back(job);
    }
  }
  if (children.empty()) return;
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  std::string hint = "hint: the server files a job run under a parent as <parent>.<job>: try";
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Two matches read "try -name a.load or -name b.load".
    hint += i == 0 ? " -name " : " or -name ";
    // The names come from the server, so control characters are escaped before they reach the
    // terminal.
    AppendEscapedControls(hint, children[i]);
  }
  ctx.err << hint << '\n';
}

}  // namespace lintrace
