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
std::optional<RetryPolicy> retryPolicy(Context& ctx) {
  const config::Configuration* c = configuration(ctx);
  if (c == nullptr) return std::nullopt;
  return RetryPolicy(c->delivery.retries, ctx.random, ctx.sleep, ctx.steady,
                     c->delivery.retry_base);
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
  const config::Configuration* c = configuration(ctx);
  if (c == nullptr) return std::nullopt;
  const std::string& dir = c->delivery.outbox;
  if (dir.empty()) {
    ctx.err << "Error: LINTRACE_OUTBOX is not set: it names the outbox folder\n";
    return std::nullopt;
  }
  auto store = delivery::OutboxStore::Open(dir, ctx.now, ctx.random);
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
      options.log = &ctx.err;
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
  const bool with_outbox = !(*ctx.config)->delivery.outbox.empty();
  std::optional<delivery::OutboxStore> store = with_outbox ? openOutbox(ctx) : std::nullopt;
  if (!store && with_outbox) return nullptr;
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
