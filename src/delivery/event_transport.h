// Delivering one event's bytes somewhere: the one interface every link of
// the delivery chain implements and wraps. The chain a sending command uses
// is Outbox(Retry(transport)), where the transport is HTTP, Kafka, a file or
// the console; -dry-run and OPENLINEAGE_DISABLED put a link that prints or
// skips in its place (see chain.h). The retries and the outbox see nothing
// but this interface, so they work the same over every transport.
#ifndef LINTRACE_DELIVERY_EVENT_TRANSPORT_H_
#define LINTRACE_DELIVERY_EVENT_TRANSPORT_H_

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lintrace::delivery {

// Why one event was not delivered.
struct Failure {
  // What the user reads after the command's prefix ("Error sending event: "),
  // such as "API error (status 503): busy" or "failed to send request: ...".
  Error error;
  // Whether the same bytes may get through later: no connection, a time
  // limit, a peer that says it is busy. A transient failure is retried and,
  // with an outbox, kept; any other is final: the event is refused as it
  // is.
  bool transient = false;
  // The peer's own word on how long to wait before the next try (an HTTP
  // Retry-After), when it gave one.
  std::optional<std::chrono::milliseconds> wait;
};

// What became of an event that did not fail.
struct Outcome {
  enum class Kind {
    kDelivered,  // the peer took it
    kKept,       // in the outbox, for later delivery
    kPrinted,    // its line written to the events' stream (console, -dry-run)
    kSkipped,    // not sent at all (OPENLINEAGE_DISABLED)
  };
  Kind kind = Kind::kDelivered;
  std::string file;   // kKept: the path of its file
  std::string cause;  // kKept: why it was not sent

  bool kept() const { return kind == Kind::kKept; }
};

// The outcome, or why the event was not delivered. A transport's `return
// {};` is a delivery.
using Delivered = std::expected<Outcome, Failure>;

class EventTransport {
 public:
  virtual ~EventTransport() = default;

  // Delivers one event: `event` is one JSON object, sent byte for byte as
  // given, without a line break. Success means the peer took it, or what
  // the link did in its place.
  [[nodiscard]] virtual Delivered Send(std::string_view event) = 0;

  // Where the events go, as the outbox records it beside an event it keeps:
  // the transport and its address ("http http://host:5000/api/v1/lineage"),
  // never a secret. Empty: this link does not know.
  virtual std::string Destination() const { return {}; }

  // No exchange runs past `deadline` (nullopt: only the transport's own
  // time limit). A transport that cannot cut an exchange short ignores it.
  virtual void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)deadline;
  }
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_EVENT_TRANSPORT_H_
