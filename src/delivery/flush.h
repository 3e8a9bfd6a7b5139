// Sending the outbox: every kept event in order, each file removed only
// once the transport took it.
#ifndef LINTRACE_DELIVERY_FLUSH_H_
#define LINTRACE_DELIVERY_FLUSH_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/retry.h"
#include "delivery/event_transport.h"
#include "delivery/outbox.h"
#include "delivery/parallel.h"

namespace lintrace::delivery {

struct FlushReport {
  std::size_t sent = 0;
  std::size_t kept = 0;  // left in the outbox, in order
  std::size_t refused = 0;
  // The transient failure that stopped the sending, when one did.
  std::optional<Failure> stopped;
  // The time given ran out before every event was tried.
  bool out_of_time = false;
  // Of the kept: those bound for another destination, left unsent, and the
  // first such destination.
  std::size_t elsewhere = 0;
  std::string elsewhere_to;
};

struct FlushHooks {
  // A kept event the transport took (its file is gone).
  std::function<void(const std::string& name)> sent;
  // A kept event moved to refused/: the transport refused it for good, or
  // (`damaged`) its file is not an event (not JSON, or not a file the
  // outbox reads at all: a link, a FIFO, another user's file).
  std::function<void(const std::string& name, const std::string& moved_to, const Error& why,
                     bool damaged)>
      refused;
  // What a worker's transport wrote to its trace while sending (with
  // several in flight).
  std::function<void(const std::string& text)> trace;
};

// Sends the kept events oldest first until one fails for a transient cause
// (it and the rest stay) or, with a deadline, the time runs out; refused
// and damaged files go to refused/ and the sending goes on. No exchange
// runs past the deadline. An event kept for another destination than the
// transport's stays, unless `any_destination`; one kept without a record
// of its destination goes anywhere. The caller holds the folder's lock. An
// error means the outbox itself failed (a file that cannot be read,
// removed or moved); what the report counted up to it stands. With more
// than one of `workers` (see parallel.h), as many events are in flight at
// once over them in place of `transport`, those of one run in order; the
// first transient failure ends the sending once the exchanges in flight
// are over, and every file not delivered stays. Files are removed once
// their 2xx has arrived, beside the sending.
[[nodiscard]] Result<FlushReport> Flush(
    OutboxStore& store, EventTransport& transport, const FlushHooks& hooks,
    std::optional<std::chrono::steady_clock::time_point> deadline = {},
    const SteadyClock& steady = SteadyNow, bool any_destination = false,
    const std::vector<ParallelSender::Worker>& workers = {});

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_FLUSH_H_
