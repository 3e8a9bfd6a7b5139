#include "main/delivery_steps.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "base/text.h"
#include "delivery/console_transport.h"
#include "delivery/file_transport.h"
#include "delivery/kafka_transport.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// Digits only, at most `max`.
std::optional<int> parseCount(std::string_view text, int max) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const int n = std::stoi(std::string(text));
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

std::optional<RetryPolicy> retryPolicy(Context& ctx) {
  int retries = 0;
  if (const std::string_view text = ctx.env.Get("MARQUEZ_RETRIES"); !text.empty()) {
    auto n = parseCount(text, RetryPolicy::kMaxRetries);
    if (!n) {
      ctx.err << "Error: invalid MARQUEZ_RETRIES " << Quote(text)
              << ": want a whole number from 0 to 10\n";
      return std::nullopt;
    }
    retries = *n;
  }
  std::chrono::milliseconds base = RetryPolicy::kBase;
  if (const std::string_view text = ctx.env.Get("LINTRACE_TEST_RETRY_BASE_MS"); !text.empty()) {
    auto n = parseCount(text, 500);
    if (!n) {
      ctx.err << "Error: invalid LINTRACE_TEST_RETRY_BASE_MS " << Quote(text)
              << ": want a whole number from 0 to 500\n";
      return std::nullopt;
    }
    base = std::chrono::milliseconds(*n);
  }
  return RetryPolicy(retries, ctx.random, ctx.sleep, ctx.steady, base);
}

DeliveryChain::DeliveryChain(MarquezClient client_,
                             std::unique_ptr<delivery::EventTransport> events, RetryPolicy policy,
                             std::optional<delivery::OutboxStore> store_, Context& ctx)
    : client(std::move(client_)),
      transport(events ? std::move(events)
                       : std::make_unique<delivery::HttpEventTransport>(client, ctx.now)),
      retry(*transport, std::move(policy)),
      store(std::move(store_)),
      sender(store ? &*store : nullptr, retry, &retry, ctx.sleep, ctx.steady) {}

std::optional<delivery::OutboxStore> openOutbox(Context& ctx) {
  const std::string_view dir = ctx.env.Get("LINTRACE_OUTBOX");
  if (dir.empty()) {
    ctx.err << "Error: LINTRACE_OUTBOX is not set: it names the outbox folder\n";
    return std::nullopt;
  }
  auto store = delivery::OutboxStore::Open(std::string(dir), ctx.now, ctx.random);
  if (!store) {
    ctx.err << "Error: " << store.error().text() << '\n';
    return std::nullopt;
  }
  return std::move(*store);
}

namespace {

// "Error: invalid setting in <source>: <key>: <problem>" for a setting the
// chosen transport cannot go without.
std::nullptr_t missing(Context& ctx, const config::Configuration& c, std::string_view key,
                       std::string_view problem) {
  ctx.err << "Error: invalid setting in " << c.type_source << ": " << key << ": " << problem
          << '\n';
  return nullptr;
}

// The transport the configuration chose, or nullptr for HTTP; `failed` is
// set, after the error line, when it cannot be made.
std::unique_ptr<delivery::EventTransport> chosenTransport(Context& ctx,
                                                          const config::Configuration& c,
                                                          bool& failed) {
  failed = true;
  switch (c.type) {
    case config::TransportType::kHttp:
      break;
    case config::TransportType::kConsole:
      failed = false;
      return std::make_unique<delivery::ConsoleTransport>(ctx.out);
    case config::TransportType::kFile: {
      if (c.file.path.empty()) {
        return missing(ctx, c, "transport.log_file_path", "the file transport needs one");
      }
      failed = false;
      return std::make_unique<delivery::FileTransport>(c.file.path, c.file.append, ctx.now);
    }
    case config::TransportType::kKafka: {
      if (c.kafka.topic.empty()) {
        return missing(ctx, c, "transport.topic", "the kafka transport needs one");
      }
      const bool has_servers =
          std::any_of(c.kafka.properties.begin(), c.kafka.properties.end(),
                      [](const auto& p) { return p.first == "bootstrap.servers"; });
      if (!has_servers) {
        return missing(ctx, c, "transport.config.bootstrap.servers",
                       "the kafka transport needs the brokers' addresses");
      }
      delivery::KafkaOptions options;
      options.topic = c.kafka.topic;
      options.properties = c.kafka.properties;
      options.message_key = c.kafka.message_key;
      options.limit = c.http.timeout;
      options.trace = c.trace ? &ctx.err : nullptr;
      // The library's own lines are for whoever traces: the error says what
      // failed.
      options.log = options.trace;
      auto kafka = delivery::NewKafkaTransport(std::move(options));
      if (!kafka) {
        ctx.err << "Error: " << kafka.error().text() << '\n';
        return nullptr;
      }
      failed = false;
      return std::move(*kafka);
    }
  }
  failed = false;
  return nullptr;
}

}  // namespace

std::unique_ptr<DeliveryChain> makeDelivery(Context& ctx, const std::string& base_url) {
  auto policy = retryPolicy(ctx);
  if (!policy) return nullptr;
  auto client = makeClient(ctx, base_url);
  if (!client) return nullptr;
  bool failed = false;
  auto events = chosenTransport(ctx, **ctx.config, failed);  // resolved by makeClient
  if (failed) return nullptr;
  std::optional<delivery::OutboxStore> store =
      ctx.env.Get("LINTRACE_OUTBOX").empty() ? std::nullopt : openOutbox(ctx);
  if (!store && !ctx.env.Get("LINTRACE_OUTBOX").empty()) return nullptr;
  auto chain = std::make_unique<DeliveryChain>(std::move(*client), std::move(events),
                                               std::move(*policy), std::move(store), ctx);
  chain->events_on_stdout = (*ctx.config)->type == config::TransportType::kConsole;
  return chain;
}

void warnKept(Context& ctx, const delivery::Outcome& kept) {
  ctx.err << "Warning: event not sent (" << kept.cause << "); kept in " << kept.file << '\n';
}

void warnRefused(Context& ctx, const std::string& moved_to, const Error& why, bool damaged) {
  if (damaged) {
    ctx.err << "Warning: kept event is " << why.text() << "; moved to " << moved_to << '\n';
  } else {
    ctx.err << "Warning: kept event refused (" << why.text() << "); moved to " << moved_to << '\n';
  }
}

std::optional<bool> deliverEvent(Context& ctx, DeliveryChain& chain, std::string_view event,
                                 std::string_view error_prefix) {
  auto outcome = chain.sender.Send(event);
  if (!outcome) {
    ctx.err << error_prefix << outcome.error().error.text() << '\n';
    return std::nullopt;
  }
  if (!outcome->kept) return false;
  auto drained = chain.sender.Drain(
      kInlineDrainLimit, [&ctx](const std::string& moved_to, const Error& why, bool damaged) {
        warnRefused(ctx, moved_to, why, damaged);
      });
  if (drained.sent == 1) return false;
  if (drained.refused == 1) {
    // Refused by the server: never kept, it fails as it would have at once.
    const std::string name = outcome->file.substr(outcome->file.rfind('/') + 1);
    const std::string refused = chain.store->dir() + "/refused/" + name;
    std::error_code ignored;
    std::filesystem::remove(refused, ignored);
    std::filesystem::remove(refused + ".answer", ignored);
    ctx.err << error_prefix << drained.refusal->text() << '\n';
    return std::nullopt;
  }
  if (!drained.kept_cause.empty()) outcome->cause = drained.kept_cause;
  warnKept(ctx, *outcome);
  return true;
}

}  // namespace lintrace
