// The outbox link of the delivery chain. Without an outbox it passes each
// event on; with one, an event that cannot be delivered for a transient
// cause is kept instead of lost, and once the outbox holds events, new ones
// go behind them, so that the server sees a run's events in the order they
// were made.
#ifndef LINTRACE_DELIVERY_OUTBOX_SENDER_H_
#define LINTRACE_DELIVERY_OUTBOX_SENDER_H_

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/retry.h"
#include "delivery/event_transport.h"
#include "delivery/flush.h"
#include "delivery/outbox.h"
#include "delivery/parallel.h"
#include "delivery/retry.h"

namespace lintrace::delivery {

class OutboxSender final : public EventTransport {
 public:
  // `store` is the outbox, or nullptr for none. `next` is the link it sends
  // through; `retry`, when not null, is the retry link within it, whose
  // waits the drain's time limit bounds. All must outlive the sender.
  OutboxSender(OutboxStore* store, EventTransport& next, RetryingTransport* retry,
               Sleeper sleep = SystemSleep, SteadyClock steady = SteadyNow)
      : store_(store),
        next_(next),
        retry_(retry),
        sleep_(std::move(sleep)),
        steady_(std::move(steady)) {}

  // Sends the event or keeps it. A final failure is returned as it is (the
  // event is never kept); so is a transient one without an outbox. When
  // keeping fails too, the failure names both causes. Once the outbox held
  // events for this destination (or for none recorded) when this sender
  // first looked, or once an event was kept, every event is kept behind
  // them unsent.
  [[nodiscard]] Delivered Send(std::string_view event) override;

  // The next link's.
  std::string Destination() const override { return next_.Destination(); }
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    next_.SetDeadline(deadline);
  }

  // What Drain did with the events this sender kept behind older ones.
  struct Drained {
    std::size_t sent = 0;
    std::size_t refused = 0;
    std::optional<Error> refusal;  // the first refusal's cause
    std::string kept_cause;        // why the rest stay; empty when nothing was tried
  };
  using RefusedHook =
      std::function<void(const std::string& moved_to, const Error& why, bool damaged)>;

  // When the outbox held events ahead of this sender's: sends the outbox
  // in order for at most `limit` in all (taking its lock, waiting for it
  // within the same limit), stopping at the first transient failure. Events
  // of others that are refused go to refused/ and `others_refused` hears of
  // them; this sender's refused events are reported in the result. Nothing
  // happens otherwise.
  [[nodiscard]] Drained Drain(std::chrono::milliseconds limit, const RefusedHook& others_refused);

  // Drain sends over these, several events in flight at once, when there
  // are more than one (see parallel.h). They must outlive the sender.
  void SetWorkers(std::vector<ParallelSender::Worker> workers) { workers_ = std::move(workers); }

  // Whether Send keeps events behind older ones.
  bool behind() const { return behind_; }
  OutboxStore* store() const { return store_; }

 private:
  OutboxStore* store_;
  EventTransport& next_;
  RetryingTransport* retry_;
  Sleeper sleep_;
  SteadyClock steady_;
  std::vector<ParallelSender::Worker> workers_;
  bool looked_ = false;  // the outbox was listed once
  bool ahead_ = false;   // it held events then
  bool behind_ = false;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_OUTBOX_SENDER_H_
