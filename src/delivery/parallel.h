// Events sent with several in flight at once: one worker thread a
// connection, each with a link of its own (the retries over an HTTP
// transport, which keeps its connection alive between events). An event
// goes to the worker its key names, and a worker sends its events one after
// another in the order they were given, the next only after the answer to
// the one before: so the events that share a key reach the server in their
// order, while those of other keys pass them.
#ifndef LINTRACE_DELIVERY_PARALLEL_H_
#define LINTRACE_DELIVERY_PARALLEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "delivery/event_transport.h"

namespace lintrace::delivery {

// The most events in flight together.
inline constexpr int kMaxParallel = 64;

// The key that keeps events in order: the run's ID; for an event without a
// run, its job's namespace and name; else its dataset's; else none (all
// such events in one order).
std::string OrderKey(std::string_view event);

class ParallelSender {
 public:
  // One result, in the order the workers finish.
  struct Done {
    std::size_t tag = 0;
    std::string event;
    // nullopt: not tried (the sending was stopped before its turn).
    std::optional<Delivered> result;
    // What the worker's own diagnostics stream got while sending it.
    std::string trace;
  };

  // A worker's link, and the stream its transport writes its trace to
  // (nullptr: none), both used by that worker's thread alone.
  struct Worker {
    EventTransport* link;
    std::ostringstream* trace = nullptr;
  };

  // Starts one thread a worker. At most `window` events wait or are in
  // flight at once, so memory stays bounded whatever the input's length.
  // A failure for a passing cause stops the sending (see Stop) before its
  // worker begins another event, so no later event of its key passes it; so
  // does a final failure with `stop_at_refusal`.
  ParallelSender(std::vector<Worker> workers, std::size_t window, bool stop_at_refusal);
  // Stops and waits for the workers, each after its exchange in flight.
  ~ParallelSender();
  ParallelSender(const ParallelSender&) = delete;
  ParallelSender& operator=(const ParallelSender&) = delete;

  // Queues `event` behind the earlier ones of its key; waits while the
  // window is full. After Stop, the event comes back at once, not tried.
  void Submit(std::size_t tag, std::string_view key, std::string event);

  // The results so far; with `wait`, at least one while any is owed.
  std::vector<Done> Take(bool wait);

  // No event not yet begun is sent: each comes back, not tried. The
  // exchanges in flight end as they would.
  void Stop();

  // Events given and not yet taken back.
  std::size_t owed() const;

 private:
  struct Job {
    std::size_t tag;
    std::string event;
  };
  struct Lane {
    Worker worker;
    std::deque<Job> queue;
  };
  void Run(Lane& lane);
  void StopLocked();

  mutable std::mutex mutex_;
  std::condition_variable work_, done_, room_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::thread> threads_;
  std::vector<Done> finished_;
  std::size_t window_;
  std::size_t owed_ = 0;     // given, not yet taken back
  std::size_t waiting_ = 0;  // queued or in flight
  bool stop_at_refusal_;
  bool stopped_ = false;
  bool closing_ = false;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_PARALLEL_H_
