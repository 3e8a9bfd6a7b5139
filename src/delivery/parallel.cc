/*
 * Sends events over several links at once, one thread to a lane. Submit picks the lane by the
 * key's hash and queues the event; the lane's thread sends it with the mutex released and puts the
 * outcome in finished_, from which Take hands it back. The mutex guards the queues, counters and
 * flags. An event counts in waiting_ until it is sent or dropped, and in owed_ until it is taken.
 */
#include "delivery/parallel.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "json/json.h"

namespace lintrace::delivery {

std::string OrderKey(std::string_view event) {
  Result<json::Value> decoded = json::Decode(event);
  if (!decoded || !decoded->is_object()) return {};
  if (const json::Value* run = decoded->ObjectAt("run")) {
    if (std::string_view id = run->TextAt("runId"); !id.empty()) return "run " + std::string(id);
  }
  for (const char* part : {"job", "dataset"}) {
    if (const json::Value* named = decoded->ObjectAt(part)) {
      return std::string(part) + " " + std::string(named->TextAt("namespace")) + "/" +
             std::string(named->TextAt("name"));
    }
  }
  return {};
}

ParallelSender::ParallelSender(std::vector<Worker> workers, std::size_t window,
                               bool stop_at_refusal)
    : window_(std::max<std::size_t>(window, 1)), stop_at_refusal_(stop_at_refusal) {
  for (const Worker& worker : workers) lanes_.push_back(std::make_unique<Lane>(Lane{worker, {}}));
  // A thread holds a plain pointer to its lane, which stays valid because lanes_ owns each lane on
  // the heap.
  for (auto& lane : lanes_) threads_.emplace_back([this, l = lane.get()] { Run(*l); });
}

ParallelSender::~ParallelSender() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ParallelSender::Submit(std::size_t tag, std::string_view key, std::string event) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopped_ || waiting_ < window_; });
  // Counted even when stopped, because the untried event also comes back through Take, which
  // subtracts it.
  ++owed_;
  if (stopped_) {
    finished_.push_back({tag, std::move(event), std::nullopt, {}});
    done_.notify_all();
    return;
  }
  ++waiting_;
  Lane& lane = *lanes_[std::hash<std::string_view>{}(key) % lanes_.size()];
  lane.queue.push_back({tag, std::move(event)});
  // All lanes share work_, so waking a single thread could wake one whose queue is empty.
  work_.notify_all();
}

std::vector<ParallelSender::Done> ParallelSender::Take(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) done_.wait(lock, [&] { return !finished_.empty() || owed_ == 0; });
  std::vector<Done> taken;
  taken.swap(finished_);
  owed_ -= taken.size();
  return taken;
}

void ParallelSender::Stop() {
  std::lock_guard lock(mutex_);
  StopLocked();
}

void ParallelSender::StopLocked() {
  stopped_ = true;
  for (auto& lane : lanes_) {
    for (Job& job : lane->queue) {
      finished_.push_back({job.tag, std::move(job.event), std::nullopt, {}});
      // Only queued jobs are given up here; one in flight is counted down by its own worker.
      --waiting_;
    }
    lane->queue.clear();
  }
  done_.notify_all();
  room_.notify_all();
}

std::size_t ParallelSender::owed() const {
  std::lock_guard lock(mutex_);
  return owed_;
}

void ParallelSender::Run(Lane& lane) {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return closing_ || !lane.queue.empty(); });
    if (lane.queue.empty()) return;  // closing
    Job job = std::move(lane.queue.front());
    lane.queue.pop_front();
    lock.unlock();
    Done done;
    done.tag = job.tag;
    done.result = lane.worker.link->Send(job.event);
    done.event = std::move(job.event);
    if (lane.worker.trace != nullptr) {
      done.trace = lane.worker.trace->str();
      lane.worker.trace->str("");
    }
    const bool stops = !*done.result && (done.result->error().transient || stop_at_refusal_);
    lock.lock();
    // The mutex stays held from here until the wait above, so this worker finds its queue emptied
    // before it could begin a later event of the same key.
    if (stops) StopLocked();
    finished_.push_back(std::move(done));
    --waiting_;
    done_.notify_all();
    room_.notify_all();
  }
}

}  // namespace lintrace::delivery
