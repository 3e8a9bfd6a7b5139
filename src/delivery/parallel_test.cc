/*
 * Checks the key that orders an event, and that ParallelSender returns each submitted event once
 * and keeps the order within a key. Each Recording serves one worker thread, so its list needs no
 * lock; the tests read the lists only when the sender is gone or owes nothing.
 */
#include "delivery/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

namespace lintrace::delivery {
namespace {

TEST(OrderKeyTest, TheRunElseTheJobElseTheDataset) {
  struct Case {
    const char* event;
    const char* key;
  };
  // An empty run ID counts as no run, so the second case falls through to the job.
  const Case cases[] = {
      {R"({"run":{"runId":"r1"},"job":{"namespace":"n","name":"j"}})", "run r1"},
      {R"({"run":{"runId":""},"job":{"namespace":"n","name":"j"}})", "job n/j"},
      {R"({"job":{"namespace":"n","name":"j"}})", "job n/j"},
      {R"({"dataset":{"namespace":"n","name":"d"}})", "dataset n/d"},
      {R"({"eventType":"START"})", ""},
      {"not json", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OrderKey(c.event), c.key) << c.event;
}

// Records the order its events arrive in, each after a pause that makes the
// workers finish out of order.
class Recording final : public EventTransport {
 public:
  explicit Recording(std::chrono::milliseconds pause) : pause_(pause) {}
  Delivered Send(std::string_view event) override {
    std::this_thread::sleep_for(pause_);
    seen.emplace_back(event);
    if (event.ends_with("fail")) return std::unexpected(Failure{Error("no"), false, {}});
    return {};
  }
  std::vector<std::string> seen;

 private:
  std::chrono::milliseconds pause_;
};

TEST(ParallelSenderTest, EachKeyInOrderAndEveryEventComesBackOnce) {
  Recording slow(std::chrono::milliseconds(3)), fast(std::chrono::milliseconds(0));
  std::map<std::size_t, std::string> back;
  {
    // With a window of 3 for 40 events, Submit has to wait for the workers many times over. Room
    // comes from a finished send, not from Take.
    ParallelSender sender({{&slow}, {&fast}}, 3, true);
    for (std::size_t i = 0; i < 40; ++i) {
      sender.Submit(i, "key" + std::to_string(i % 5),
                    "k" + std::to_string(i % 5) + " " + std::to_string(i));
      for (auto& done : sender.Take(false)) back[done.tag] = done.event;
    }
    while (sender.owed() > 0) {
      for (auto& done : sender.Take(true)) {
        ASSERT_TRUE(done.result && *done.result);
        back[done.tag] = done.event;
      }
    }
  }
  EXPECT_EQ(back.size(), 40u);
  // One key goes to one worker, in the order given.
  for (const Recording* r : {&slow, &fast}) {
    std::map<std::string, int> last;
    for (const std::string& e : r->seen) {
      const std::string key = e.substr(0, 2);
      const int n = std::stoi(e.substr(3));
      // An event reads like "k2 17": two characters of key, a space, then its number. The -1 lets
      // a key's first event pass even when its number is 0.
      EXPECT_LT(last.count(key) ? last[key] : -1, n) << e;
      last[key] = n;
    }
  }
  EXPECT_EQ(slow.seen.size() + fast.seen.size(), 40u);
}

TEST(ParallelSenderTest, StoppedEventsComeBackNotTried) {
  Recording worker(std::chrono::milliseconds(2));
  ParallelSender sender({{&worker}}, 8, true);
  // The window holds all eight, so no Submit waits here, and Stop comes while most are likely
  // still queued.
  for (std::size_t i = 0; i < 8; ++i) sender.Submit(i, "k", "e" + std::to_string(i));
  sender.Stop();
  sender.Submit(8, "k", "late");
  std::size_t tried = 0, untried = 0;
  while (sender.owed() > 0) {
    for (auto& done : sender.Take(true)) (done.result ? tried : untried)++;
  }
  EXPECT_EQ(tried + untried, 9u);
  EXPECT_EQ(tried, worker.seen.size());
  // The late event is certain to be untried; how many of the first eight join it depends on
  // timing.
  EXPECT_GE(untried, 1u);
}

}  // namespace
}  // namespace lintrace::delivery
