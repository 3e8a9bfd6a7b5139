// The delivery chain of one sending command, assembled from the resolved
// configuration and the services it needs (the HTTP transport's maker, the
// clocks, the random source, sleeping, the two streams), so that no handler
// builds a link:
//
//   OPENLINEAGE_DISABLED   Skipping
//   -dry-run               Console(events stream)
//   otherwise              Outbox(Retry(transport)), the transport HTTP,
//                          Kafka, a file or the console
//   a composite transport  Composite(Outbox(Retry(member)), ...), each
//                          member's kept events in <outbox>/<member>
//
// A handler makes its event's bytes and hands them to Send; the outcome
// says what happened (delivered, kept, printed, skipped) and a failure why.
#ifndef LINTRACE_DELIVERY_CHAIN_H_
#define LINTRACE_DELIVERY_CHAIN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/retry.h"
#include "base/system.h"
#include "config/config.h"
#include "delivery/event_transport.h"
#include "delivery/outbox.h"
#include "delivery/outbox_sender.h"
#include "delivery/parallel.h"
#include "delivery/retry.h"
#include "http/transport.h"

namespace lintrace::delivery {

// The time the sending of older kept events may take inside a command.
inline constexpr std::chrono::seconds kInlineDrainLimit{10};

// What the chain is made with besides the configuration.
struct Services {
  // Makes the HTTP transport of the events; called only when they go over
  // HTTP.
  std::function<std::unique_ptr<http::Transport>(const http::TransportOptions&)> make_http;
  Clock now = SystemNow;
  RandomSource random = SystemRandom;
  Sleeper sleep = SystemSleep;
  SteadyClock steady = SteadyNow;
  // Where the console transport and -dry-run write the event lines
  // (standard output; standard error under exec, whose standard output is
  // its command's).
  std::ostream* events = nullptr;
  // The tool's own lines: the warnings of the outbox, the trace, the Kafka
  // library's log.
  std::ostream* err = nullptr;
};

// What the command asks of the chain.
struct Route {
  std::string url;  // the server's root, of events over HTTP (-marquez)
  bool dry_run = false;
  // An event kept behind older ones: send the outbox at once (for up to
  // kInlineDrainLimit), so that its outcome is the event's own. false: the
  // caller sends it once, with DrainOutbox, after its last event.
  bool drain_each = true;
  // Events in flight together (-parallel, 1 to kMaxParallel): more than one
  // gives the chain of a plain HTTP transport that many workers besides.
  int parallel = 1;
};

class Chain;
struct TransportChoice;  // chain.cc

// One transport with its retries and its outbox: the whole of a chain that
// sends, or one member of a composite transport.
class Lane final : public EventTransport {
 public:
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Sends or keeps the event; with drain-each, an event kept behind older
  // ones goes out with them at once (see Chain::Send).
  [[nodiscard]] Delivered Send(std::string_view event) override;
  // The outbox in order, this lane's kept events with it, for up to
  // kInlineDrainLimit.
  [[nodiscard]] OutboxSender::Drained Drain();

  // The member's name; empty for the lane of a plain transport.
  const std::string& name() const { return name_; }
  OutboxStore* outbox() { return store_ ? &*store_ : nullptr; }
  // The retries over the transport (an outbox flush sends through them).
  EventTransport& retrying() { return *retry_; }

 private:
  friend class Chain;
  Lane() = default;

  std::string name_;
  std::unique_ptr<EventTransport> transport_;
  std::optional<RetryingTransport> retry_;
  std::optional<OutboxStore> store_;
  std::optional<OutboxSender> sender_;
  bool drain_each_ = true;
  std::ostream* err_ = nullptr;
};

class Chain final : public EventTransport {
 public:
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Delivers, keeps, prints or skips the event. With an outbox and
  // Route::drain_each, an event kept behind older ones is delivered with
  // them, or fails as it would have at once when the server refuses it
  // (then nothing of it stays in refused/), or stays kept with the drain's
  // cause. Refused older events are told on the error stream:
  // "Warning: kept event refused (<cause>); moved to <path>".
  [[nodiscard]] Delivered Send(std::string_view event) override;

  // Without Route::drain_each, after the last event: the outbox in order,
  // this chain's kept events with it, for up to kInlineDrainLimit. The
  // members of a composite transport drain after each kept event whatever
  // the route says (an event counts once however many members kept it), so
  // for them this does nothing.
  [[nodiscard]] OutboxSender::Drained DrainOutbox();

  // The outbox of a plain transport, or nullptr without one (and for a
  // composite transport, whose members have one each).
  OutboxStore* outbox() { return composite_ || lanes_.empty() ? nullptr : lanes_[0]->outbox(); }
  // The lanes: one for a plain transport, one a member for a composite one;
  // none for a chain that skips or prints.
  const std::vector<std::unique_ptr<Lane>>& lanes() const { return lanes_; }
  // Whether the transport is a composite one.
  bool composite() const { return composite_; }
  // The workers that send events several at once (see parallel.h), each
  // the retries over an HTTP transport of its own; empty unless the route
  // asked for more than one and the events go over HTTP alone.
  std::vector<ParallelSender::Worker> workers();
  // Whether every event is skipped (OPENLINEAGE_DISABLED).
  bool skips() const { return skips_; }
  // Whether the events are written to the events' stream (the console
  // transport, -dry-run), which then holds them and nothing else.
  bool prints() const { return prints_; }

  // The chain that skips every event, and the one of -dry-run: neither needs
  // the configuration.
  static std::unique_ptr<Chain> Skipping();
  static std::unique_ptr<Chain> Printing(std::ostream& events);

  // The chain the configuration chooses (see the top of this file). The
  // errors, each before anything is sent: a transport without a setting it
  // needs ("invalid setting in <source>: transport.topic: the kafka
  // transport needs one"), a Kafka library that cannot be loaded, an outbox
  // folder that cannot be made.
  [[nodiscard]] static Result<std::unique_ptr<Chain>> Assemble(const config::Configuration& c,
                                                               const Route& route,
                                                               Services services);

 private:
  Chain() = default;
  [[nodiscard]] static Result<std::unique_ptr<Lane>> MakeLane(const config::Configuration& c,
                                                              const TransportChoice& chosen,
                                                              std::string name, std::string outbox,
                                                              bool drain_each, Services& services);

  std::unique_ptr<EventTransport> transport_;  // skipping, printing, or the composite
  std::vector<std::unique_ptr<Lane>> lanes_;
  struct Worker {
    std::ostringstream trace;
    std::unique_ptr<EventTransport> transport;
    std::optional<RetryingTransport> retry;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  EventTransport* top_ = nullptr;
  bool skips_ = false;
  bool prints_ = false;
  bool composite_ = false;
};

// The HTTP transport settings of a configuration: the API key, the time
// limit, the custom headers.
http::TransportOptions HttpTransportOptions(const config::Configuration& c);
http::TransportOptions HttpTransportOptions(const config::HttpSettings& settings);

// "Warning: kept event refused (<cause>); moved to <path>", or "Warning:
// kept event is damaged (...); moved to <path>", on `err`.
void WarnRefused(std::ostream& err, const std::string& moved_to, const Error& why, bool damaged);

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_CHAIN_H_
