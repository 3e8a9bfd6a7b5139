#include "delivery/flush.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "delivery/event_check.h"
#include "delivery/parallel.h"

namespace lintrace::delivery {
namespace {

// Removes delivered files on threads of their own, so that the next
// exchange does not wait for the file system: removing a file just written
// (the event and its destination record) costs about as much as an exchange
// over loopback where the disk discards online. Only a file whose 2xx has
// arrived is handed over, so a kill at any moment leaves each event
// delivered or kept, and one both delivered and kept is sent again by the
// next flush: at least once, as before.
class Remover {
 public:
  // Removals overlap one another in part (the freeing of a file's blocks
  // is not held under its folder's lock): a few threads go faster than one.
  static constexpr int kThreads = 4;

  explicit Remover(OutboxStore& store) : store_(store) {}
  ~Remover() { (void)Finish(); }

  void Add(std::string name) {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) {
      for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
    }
    queue_.push_back(std::move(name));
    wake_.notify_one();
  }
  // Whether a removal failed: nothing more should be sent.
  bool failed() {
    std::lock_guard lock(mutex_);
    return !error_.empty();
  }
  // Waits for every removal; the first that failed.
  Status Finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      wake_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (!error_.empty()) return std::unexpected(Error(error_));
    return {};
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string name = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Status removed = store_.Remove(name);
      lock.lock();
      if (!removed && error_.empty()) error_ = removed.error().text();
    }
  }

  OutboxStore& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::string error_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Result<FlushReport> Flush(OutboxStore& store, EventTransport& transport, const FlushHooks& hooks,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const SteadyClock& steady, bool any_destination,
                          const std::vector<ParallelSender::Worker>& workers) {
  // A temporary file an hour old has lost its writer; a file delivered by
  // a sender that was killed before it removed it goes now.
  store.RemoveStale(std::chrono::hours(1));
  if (Status removed = store.RemoveDelivered(); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  Result<std::vector<std::string>> names = store.List();
  if (!names) return std::unexpected(std::move(names.error()));
  const std::string here = transport.Destination();
  FlushReport report;
  auto refuse = [&](const std::string& name, const Error& why, bool damaged) -> Status {
    Result<std::string> moved = store.Refuse(name, why.text());
    if (!moved) return std::unexpected(std::move(moved.error()));
    ++report.refused;
    if (hooks.refused) hooks.refused(name, *moved, why, damaged);
    return {};
  };
  Remover remover(store);
  // The event of a file, nullopt after what became of a file that is not
  // one to send here; an error when the outbox failed.
  auto prepare = [&](const std::string& name) -> Result<std::optional<std::string>> {
    Result<KeptFile> kept = store.Read(name);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (kept->gone) return std::nullopt;  // delivered by a sender before the lock was ours
    if (!kept->rejected.empty()) {
      Status moved = refuse(name, Error("not an event file: " + kept->rejected), true);
      if (!moved) return std::unexpected(std::move(moved.error()));
      return std::nullopt;
    }
    if (Status checked = CheckEvent(kept->event); !checked) {
      Status moved = refuse(name, Error::Wrap("damaged", std::move(checked.error())), true);
      if (!moved) return std::unexpected(std::move(moved.error()));
      return std::nullopt;
    }
    if (!any_destination && !kept->destination.empty() && kept->destination != here) {
      ++report.kept;
      if (report.elsewhere++ == 0) report.elsewhere_to = kept->destination;
      return std::nullopt;
    }
    return std::optional<std::string>(std::move(kept->event));
  };
  auto delivered = [&](const std::string& name) {
    // Noted before anything else: a kill from here on does not send it
    // again. A note that fails leaves the removal to do it.
    (void)store.NoteDelivered(name);
    remover.Add(name);
    ++report.sent;
    if (hooks.sent) hooks.sent(name);
  };
  if (workers.size() > 1) {
    for (const auto& w : workers) w.link->SetDeadline(deadline);
    Status done = [&]() -> Status {
      ParallelSender sender(workers, workers.size() * 4, false);
      std::optional<Status> broke;
      auto take = [&](bool wait) {
        for (ParallelSender::Done& d : sender.Take(wait)) {
          if (!d.trace.empty() && hooks.trace) hooks.trace(d.trace);
          const std::string& name = (*names)[d.tag];
          if (!d.result) {
            ++report.kept;
          } else if (*d.result) {
            delivered(name);
          } else if (d.result->error().transient) {
            ++report.kept;
            if (!report.stopped) report.stopped = std::move(d.result->error());
            sender.Stop();
          } else if (Status moved = refuse(name, d.result->error().error, false); !moved) {
            if (!broke) broke = std::move(moved);
            sender.Stop();
          }
        }
      };
      std::size_t i = 0;
      for (; i < names->size() && !report.stopped && !broke && !remover.failed(); ++i) {
        if (deadline && steady() >= *deadline) {
          report.out_of_time = true;
          break;
        }
        auto event = prepare((*names)[i]);
        if (!event) {
          broke = Status(std::unexpected(std::move(event.error())));
          break;
        }
        if (*event) {
          const std::string key = OrderKey(**event);
          sender.Submit(i, key, std::move(**event));
        }
        take(false);
      }
      report.kept += names->size() - i;
      if (broke || remover.failed()) sender.Stop();
      while (sender.owed() > 0) take(true);
      return broke ? *broke : Status{};
    }();
    for (const auto& w : workers) w.link->SetDeadline(std::nullopt);
    if (Status finished = remover.Finish(); !finished) return std::unexpected(finished.error());
    if (Status emptied = store.RemoveDelivered(false); !emptied) {
      return std::unexpected(emptied.error());
    }
    if (!done) return std::unexpected(std::move(done.error()));
    return report;
  }
  transport.SetDeadline(deadline);
  Status done = [&]() -> Status {
    for (std::size_t i = 0; i < names->size(); ++i) {
      const std::string& name = (*names)[i];
      if (deadline && steady() >= *deadline) {
        report.out_of_time = true;
        report.kept += names->size() - i;
        return {};
      }
      if (remover.failed()) {
        report.kept += names->size() - i;
        return {};
      }
      Result<std::optional<std::string>> event = prepare(name);
      if (!event) return std::unexpected(std::move(event.error()));
      if (!*event) continue;
      Delivered sent = transport.Send(**event);
      if (sent) {
        delivered(name);
        continue;
      }
      if (sent.error().transient) {
        report.stopped = std::move(sent.error());
        report.kept += names->size() - i;
        return {};
      }
      if (Status moved = refuse(name, sent.error().error, false); !moved) return moved;
    }
    return {};
  }();
  transport.SetDeadline(std::nullopt);
  if (Status finished = remover.Finish(); !finished) return std::unexpected(finished.error());
  if (Status emptied = store.RemoveDelivered(false); !emptied)
    return std::unexpected(emptied.error());
  if (!done) return std::unexpected(std::move(done.error()));
  return report;
}

}  // namespace lintrace::delivery
