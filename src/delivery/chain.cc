/*
 * Builds the path an event takes from the configuration and sends events along it. Assemble
 * chooses between skipping, printing, a single lane and a composite with one lane per member, and
 * leaves top_ pointing at whichever receives Send. Within a lane a sender works through a retry
 * policy around the transport, with an outbox store when a path for one is set. These parts point
 * at one another, so lanes and workers live on the heap and stay at their addresses while the
 * chain takes ownership of them.
 */
#include "delivery/chain.h"

#include <algorithm>

#include "delivery/composite_transport.h"
#include "delivery/console_transport.h"
#include "delivery/file_transport.h"
#include "delivery/http_event_transport.h"
#include "delivery/kafka_transport.h"
#include "http/trace.h"

namespace lintrace::delivery {

// The settings of one transport: the configuration's own, or a member's.
struct TransportChoice {
  config::TransportType type;
  // The pointers borrow from the Configuration and own nothing; MakeTransport reads just the
  // settings that `type` calls for.
  const config::HttpSettings* http;
  const config::KafkaSettings* kafka;
  const config::FileSettings* file;
  std::string url;   // of the events over HTTP
  std::string keys;  // "transport", "transport.transports.<member>"
};

namespace {

// "invalid setting in <source>: <key>: <problem>" for a setting the chosen
// transport cannot go without.
Error Missing(const config::Configuration& c, std::string_view key, std::string_view problem) {
  return Error("invalid setting in " + c.type_source + ": " + std::string(key) + ": " +
               std::string(problem));
}

// The transport's trace, with LINTRACE_TRACE=1, goes to `trace`.
Result<std::unique_ptr<EventTransport>> MakeTransport(const config::Configuration& c,
                                                      const TransportChoice& t, Services& services,
                                                      std::ostream& trace) {
  // Console, file and Kafka return from inside the switch; what breaks out of it is built as HTTP
  // below.
  switch (t.type) {
    case config::TransportType::kHttp:
    case config::TransportType::kComposite:
      break;
    case config::TransportType::kConsole:
      return std::make_unique<ConsoleTransport>(*services.events);
    case config::TransportType::kFile:
      if (t.file->path.empty()) {
        return std::unexpected(
            Missing(c, t.keys + ".log_file_path", "the file transport needs one"));
      }
      return std::make_unique<FileTransport>(t.file->path, t.file->append, services.now);
    case config::TransportType::kKafka: {
      if (t.kafka->topic.empty()) {
        return std::unexpected(Missing(c, t.keys + ".topic", "the kafka transport needs one"));
      }
      // The name is compared exactly, case included, and the value is not looked at here.
      const bool has_servers =
          std::any_of(t.kafka->properties.begin(), t.kafka->properties.end(),
                      [](const auto& p) { return p.first == "bootstrap.servers"; });
      if (!has_servers) {
        return std::unexpected(Missing(c, t.keys + ".config.bootstrap.servers",
                                       "the kafka transport needs the brokers' addresses"));
      }
      KafkaOptions options;
      options.topic = t.kafka->topic;
      options.properties = t.kafka->properties;
      options.message_key = t.kafka->message_key;
      options.limit = c.http.timeout;
      // Goes to services.err and not to `trace`. The two are the same stream for a lane, and
      // workers, which pass a stream of their own, are made for HTTP alone.
      options.trace = c.trace ? services.err : nullptr;
      // The library's own lines are for whoever traces: the error says what
      // failed.
      options.log = options.trace;
      return NewKafkaTransport(std::move(options));
    }
  }
  http::TransportOptions options = HttpTransportOptions(*t.http);
  // The bearer is the configured API key; the event transport is told whether there is one, while
  // the key itself travels in the options.
  const bool has_api_key = !options.bearer.empty();
  std::unique_ptr<http::Transport> http = services.make_http(options);
  // The tracing layer sits beneath the retry policy that callers put around the result, so a
  // repeated attempt passes through it as well.
  if (c.trace) http = http::NewTracingTransport(std::move(http), trace);
  return std::make_unique<HttpEventTransport>(
      HttpEvents{t.url, t.http->event_path, t.http->gzip, has_api_key}, std::move(http),
      services.now);
}

}  // namespace

http::TransportOptions HttpTransportOptions(const config::Configuration& c) {
  return HttpTransportOptions(c.http);
}

http::TransportOptions HttpTransportOptions(const config::HttpSettings& settings) {
  http::TransportOptions options;
  options.bearer = settings.api_key;
  options.limit = settings.timeout;
  for (const auto& header : settings.headers) {
    options.headers.emplace_back(header.name, header.value);
  }
  return options;
}

// `why` has to fit two sentences: after "kept event is" when the file is damaged, so a predicate
// such as "not readable", and in brackets as the cause when the event was refused.
void WarnRefused(std::ostream& err, const std::string& moved_to, const Error& why, bool damaged) {
  if (damaged) {
    err << "Warning: kept event is " << why.text() << "; moved to " << moved_to << '\n';
  } else {
    err << "Warning: kept event refused (" << why.text() << "); moved to " << moved_to << '\n';
  }
}

// The chain has no lanes, so DrainOutbox finds nothing to do.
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

// Builds a lane from the inside out, since each part is handed the one before: transport, retry
// policy, store, sender. The transport comes before the outbox is opened, so a missing setting is
// reported without touching the outbox. An error on the way destroys the half-built lane.
Result<std::unique_ptr<Lane>> Chain::MakeLane(const config::Configuration& c,
                                              const TransportChoice& chosen, std::string name,
                                              std::string outbox, bool drain_each,
                                              Services& services) {
  auto transport = MakeTransport(c, chosen, services, *services.err);
  if (!transport) return std::unexpected(std::move(transport.error()));
  std::unique_ptr<Lane> lane(new Lane());
  lane->name_ = std::move(name);
  lane->drain_each_ = drain_each;
  lane->err_ = services.err;
  lane->transport_ = std::move(*transport);
  // Emplaced in the finished Lane, not built outside and moved in, because the sender below
  // receives the address of this very object.
  lane->retry_.emplace(*lane->transport_,
                       RetryPolicy(c.delivery.retries, services.random, services.sleep,
                                   services.steady, c.delivery.retry_base));
  // An empty path leaves store_ unset; otherwise it must be filled before outbox() is read for the
  // sender.
  if (!outbox.empty()) {
    auto store = OutboxStore::Open(std::move(outbox), services.now, services.random);
    if (!store) return std::unexpected(std::move(store.error()));
    lane->store_.emplace(std::move(*store));
  }
  lane->sender_.emplace(lane->outbox(), *lane->retry_, &*lane->retry_, services.sleep,
                        services.steady);
  return lane;
}

Result<std::unique_ptr<Chain>> Chain::Assemble(const config::Configuration& c, const Route& route,
                                               Services services) {
  // Being disabled wins over a dry run, and both return before MakeTransport checks a setting, so
  // a file transport without a path still allows either.
  if (c.disabled) return Skipping();
  if (route.dry_run) return Printing(*services.events);
  std::unique_ptr<Chain> chain(new Chain());
  if (c.type != config::TransportType::kComposite) {
    TransportChoice chosen{c.type, &c.http, &c.kafka, &c.file, route.url, "transport"};
    auto lane = MakeLane(c, chosen, "", c.delivery.outbox, route.drain_each, services);
    if (!lane) return std::unexpected(std::move(lane.error()));
    chain->prints_ = c.type == config::TransportType::kConsole;
    // Points at the Lane itself, which stays put when its unique_ptr moves into lanes_ on the next
    // line.
    chain->top_ = lane->get();
    chain->lanes_.push_back(std::move(*lane));
    // The outbox's own setting for its sending, unless the command asks
    // for more.
    const int wanted =
        c.delivery.outbox.empty() ? route.parallel : std::max(route.parallel, c.delivery.parallel);
    // With route.parallel 1 and delivery.parallel 4, `wanted` is 4 when an outbox is set and 1
    // when none is. Zero or a negative number becomes 1.
    const int n = std::clamp(wanted, 1, kMaxParallel);
    // One at a time needs no workers, as the lane's own transport serves; 4 over HTTP makes four,
    // besides that transport. Each has its own transport, retry policy and trace stream, so
    // parallel sends share none of these.
    for (int i = 0; n > 1 && c.type == config::TransportType::kHttp && i < n; ++i) {
      auto worker = std::make_unique<Worker>();
      auto transport = MakeTransport(c, chosen, services, worker->trace);
      if (!transport) return std::unexpected(std::move(transport.error()));
      worker->transport = std::move(*transport);
      worker->retry.emplace(*worker->transport,
                            RetryPolicy(c.delivery.retries, services.random, services.sleep,
                                        services.steady, c.delivery.retry_base));
      chain->workers_.push_back(std::move(worker));
    }
    chain->lanes_[0]->sender_->SetWorkers(chain->workers());
    return chain;
  }
  std::vector<CompositeTransport::Member> members;
  for (const config::MemberTransport& m : c.composite.members) {
    // A member's own URL wins, and the route's fills in when it has none. The key prefix makes a
    // problem read as "transport.transports.<member>.topic", for instance.
    TransportChoice chosen{m.type,
                           &m.http,
                           &m.kafka,
                           &m.file,
                           m.http.url.empty() ? route.url : m.http.url,
                           "transport.transports." + m.name};
    // An outbox "out" gives the member "audit" the path "out/audit", so what is kept for one
    // member stays apart from what is kept for the others.
    const std::string outbox = c.delivery.outbox.empty() ? "" : c.delivery.outbox + "/" + m.name;
    // Lanes of a composite drain on each Send whatever route.drain_each says, because DrainOutbox
    // passes composites over.
    auto lane = MakeLane(c, chosen, m.name, outbox, true, services);
    if (!lane) return std::unexpected(std::move(lane.error()));
    if (m.type == config::TransportType::kConsole) chain->prints_ = true;
    members.push_back({m.name, lane->get()});
    chain->lanes_.push_back(std::move(*lane));
  }
  chain->composite_ = true;
  chain->transport_ =
      std::make_unique<CompositeTransport>(std::move(members), c.composite.continue_on_failure,
                                           c.composite.continue_on_success, *services.err);
  chain->top_ = chain->transport_.get();
  return chain;
}

Delivered Chain::Send(std::string_view event) { return top_->Send(event); }

// Without drain_each_, a kept event is reported as kept and waits for DrainOutbox. With it, the
// outbox is drained at once and the result rewritten from what the drain met: sent, refused or
// still kept.
Delivered Lane::Send(std::string_view event) {
  Delivered sent = sender_->Send(event);
  if (!sent || !sent->kept() || !drain_each_) return sent;
  OutboxSender::Drained drained = Drain();
  if (drained.sent == 1) return Outcome{};
  if (drained.refused == 1) {
    // Refused by the server: never kept, it fails as it would have at once.
    store_->RemoveRefused(sent->file.substr(sent->file.rfind('/') + 1));
    return std::unexpected(Failure{std::move(*drained.refusal), false, {}});
  }
  // The drain's cause is the later one; when it reports none, the sender's first cause stands.
  if (!drained.kept_cause.empty()) sent->cause = std::move(drained.kept_cause);
  return sent;
}

OutboxSender::Drained Lane::Drain() {
  // The limit bounds the work done here, as Send may be waiting on it.
  return sender_->Drain(kInlineDrainLimit,
                        [this](const std::string& moved_to, const Error& why, bool damaged) {
                          WarnRefused(*err_, moved_to, why, damaged);
                        });
}

// Hands out pointers into workers_, so the list is good only as long as the chain keeps those
// workers.
std::vector<ParallelSender::Worker> Chain::workers() {
  std::vector<ParallelSender::Worker> workers;
  for (auto& w : workers_) workers.push_back({&*w->retry, &w->trace});
  return workers;
}

OutboxSender::Drained Chain::DrainOutbox() {
  // A composite's lanes have drained during Send, and a skipping or printing chain has no lane, so
  // only a chain with a single lane gets past this.
  if (composite_ || lanes_.empty()) return {};
  return lanes_[0]->Drain();
}

}  // namespace lintrace::delivery
