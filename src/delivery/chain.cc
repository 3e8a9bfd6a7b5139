#include "delivery/chain.h"

#include <algorithm>

#include "delivery/console_transport.h"
#include "delivery/file_transport.h"
#include "delivery/http_event_transport.h"
#include "delivery/kafka_transport.h"
#include "http/trace.h"

namespace lintrace::delivery {
namespace {

// "invalid setting in <source>: <key>: <problem>" for a setting the chosen
// transport cannot go without.
Error Missing(const config::Configuration& c, std::string_view key, std::string_view problem) {
  return Error("invalid setting in " + c.type_source + ": " + std::string(key) + ": " +
               std::string(problem));
}

Result<std::unique_ptr<EventTransport>> MakeTransport(const config::Configuration& c,
                                                      const Route& route, Services& services) {
  switch (c.type) {
    case config::TransportType::kHttp:
      break;
    case config::TransportType::kConsole:
      return std::make_unique<ConsoleTransport>(*services.events);
    case config::TransportType::kFile:
      if (c.file.path.empty()) {
        return std::unexpected(
            Missing(c, "transport.log_file_path", "the file transport needs one"));
      }
      return std::make_unique<FileTransport>(c.file.path, c.file.append, services.now);
    case config::TransportType::kKafka: {
      if (c.kafka.topic.empty()) {
        return std::unexpected(Missing(c, "transport.topic", "the kafka transport needs one"));
      }
      const bool has_servers =
          std::any_of(c.kafka.properties.begin(), c.kafka.properties.end(),
                      [](const auto& p) { return p.first == "bootstrap.servers"; });
      if (!has_servers) {
        return std::unexpected(Missing(c, "transport.config.bootstrap.servers",
                                       "the kafka transport needs the brokers' addresses"));
      }
      KafkaOptions options;
      options.topic = c.kafka.topic;
      options.properties = c.kafka.properties;
      options.message_key = c.kafka.message_key;
      options.limit = c.http.timeout;
      options.trace = c.trace ? services.err : nullptr;
      // The library's own lines are for whoever traces: the error says what
      // failed.
      options.log = options.trace;
      return NewKafkaTransport(std::move(options));
    }
  }
  http::TransportOptions options = HttpTransportOptions(c);
  const bool has_api_key = !options.bearer.empty();
  std::unique_ptr<http::Transport> http = services.make_http(options);
  if (c.trace) http = http::NewTracingTransport(std::move(http), *services.err);
  return std::make_unique<HttpEventTransport>(
      HttpEvents{route.url, c.http.event_path, c.http.gzip, has_api_key}, std::move(http),
      services.now);
}

}  // namespace

http::TransportOptions HttpTransportOptions(const config::Configuration& c) {
  http::TransportOptions options;
  options.bearer = c.http.api_key;
  options.limit = c.http.timeout;
  for (const auto& header : c.http.headers) options.headers.emplace_back(header.name, header.value);
  return options;
}

void WarnRefused(std::ostream& err, const std::string& moved_to, const Error& why, bool damaged) {
  if (damaged) {
    err << "Warning: kept event is " << why.text() << "; moved to " << moved_to << '\n';
  } else {
    err << "Warning: kept event refused (" << why.text() << "); moved to " << moved_to << '\n';
  }
}

std::unique_ptr<Chain> Chain::Skipping() {
  std::unique_ptr<Chain> chain(new Chain());
  chain->transport_ = std::make_unique<SkippingTransport>();
  chain->top_ = chain->transport_.get();
  chain->skips_ = true;
  return chain;
}

std::unique_ptr<Chain> Chain::Printing(std::ostream& events) {
  std::unique_ptr<Chain> chain(new Chain());
  chain->transport_ = std::make_unique<ConsoleTransport>(events, false);
  chain->top_ = chain->transport_.get();
  chain->prints_ = true;
  return chain;
}

Result<std::unique_ptr<Chain>> Chain::Assemble(const config::Configuration& c, const Route& route,
                                               Services services) {
  if (c.disabled) return Skipping();
  if (route.dry_run) return Printing(*services.events);
  auto transport = MakeTransport(c, route, services);
  if (!transport) return std::unexpected(std::move(transport.error()));
  std::unique_ptr<Chain> chain(new Chain());
  chain->prints_ = c.type == config::TransportType::kConsole;
  chain->drain_each_ = route.drain_each;
  chain->err_ = services.err;
  chain->transport_ = std::move(*transport);
  chain->retry_.emplace(*chain->transport_,
                        RetryPolicy(c.delivery.retries, services.random, services.sleep,
                                    services.steady, c.delivery.retry_base));
  if (!c.delivery.outbox.empty()) {
    auto store = OutboxStore::Open(c.delivery.outbox, services.now, services.random);
    if (!store) return std::unexpected(std::move(store.error()));
    chain->store_.emplace(std::move(*store));
  }
  chain->sender_.emplace(chain->outbox(), *chain->retry_, &*chain->retry_, services.sleep,
                         services.steady);
  chain->top_ = &*chain->sender_;
  return chain;
}

Delivered Chain::Send(std::string_view event) {
  Delivered sent = top_->Send(event);
  if (!sent || !sent->kept() || !drain_each_) return sent;
  OutboxSender::Drained drained = DrainOutbox();
  if (drained.sent == 1) return Outcome{};
  if (drained.refused == 1) {
    // Refused by the server: never kept, it fails as it would have at once.
    store_->RemoveRefused(sent->file.substr(sent->file.rfind('/') + 1));
    return std::unexpected(Failure{std::move(*drained.refusal), false, {}});
  }
  if (!drained.kept_cause.empty()) sent->cause = std::move(drained.kept_cause);
  return sent;
}

OutboxSender::Drained Chain::DrainOutbox() {
  if (!sender_) return {};
  return sender_->Drain(kInlineDrainLimit,
                        [this](const std::string& moved_to, const Error& why, bool damaged) {
                          WarnRefused(*err_, moved_to, why, damaged);
                        });
}

}  // namespace lintrace::delivery
