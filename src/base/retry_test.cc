/*
 * Runs the retry policy in simulated time. Harness supplies the three outside functions: a random
 * source with a fixed byte or a failure, a sleeper that records each wait, and a clock that the
 * recorded waits move on. The tests then compare `slept` with exact waits or with Bound, and no
 * real time is spent sleeping.
 */
#include "base/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace lintrace {
namespace {

using std::chrono::milliseconds;

// A policy whose random source yields `fill` in every byte and whose
// sleeps are recorded, with a steady clock that the sleeps advance.
struct Harness {
  // The lambdas hold `this`, so a copied Harness would still record into the one it was copied
  // from.
  explicit Harness(int retries, std::uint8_t fill = 0xFF, bool random_fails = false)
      : policy(
            retries,
            [fill, random_fails](std::span<std::uint8_t> bytes) -> Status {
              if (random_fails) return std::unexpected(Error("no entropy"));
              for (auto& b : bytes) b = fill;
              return {};
            },
            [this](milliseconds d) {
              slept.push_back(d);
              now += d;
            },
            [this] { return now; }) {}
  std::vector<milliseconds> slept;
  std::chrono::steady_clock::time_point now{};
  RetryPolicy policy;
};

TEST(RetryPolicy, BoundsDoubleFromHalfASecondUpToThirtySeconds) {
  Harness h(10);
  // Retry 6 gives 500 x 2^5 = 16000; retry 7 would give 32000 and is capped.
  const std::vector<std::int64_t> expected = {500,   1000,  2000,  4000,  8000,
                                              16000, 30000, 30000, 30000, 30000};
  for (int retry = 1; retry <= 10; ++retry) {
    EXPECT_EQ(h.policy.Bound(retry).count(), expected[retry - 1]) << retry;
  }
}

TEST(RetryPolicy, WaitsStayWithinTheirBoundsAndStopWhenTheRetriesRunOut) {
  // Random bytes of all kinds: each wait within [0, bound].
  for (std::uint8_t fill : {0x00, 0x01, 0x7F, 0xA5, 0xFF}) {
    Harness h(4, fill);
    for (int retry = 1; retry <= 4; ++retry) ASSERT_TRUE(h.policy.WaitBefore(retry, {}));
    // A fifth retry out of four is refused before the sleeper is called, hence four recorded
    // waits.
    EXPECT_FALSE(h.policy.WaitBefore(5, {}));
    ASSERT_EQ(h.slept.size(), 4u);
    for (int retry = 1; retry <= 4; ++retry) {
      EXPECT_GE(h.slept[retry - 1].count(), 0);
      EXPECT_LE(h.slept[retry - 1], h.policy.Bound(retry)) << int(fill) << " " << retry;
    }
  }
  Harness none(0);
  EXPECT_FALSE(none.policy.WaitBefore(1, {}));
  EXPECT_TRUE(none.slept.empty());
}

TEST(RetryPolicy, RandomPartSpreadsTheWaits) {
  // Eight bytes of 0x37 taken modulo 501 leave 197 ms, while zero bytes leave 0.
  Harness low(1, 0x00), high(1, 0x37);
  ASSERT_TRUE(low.policy.WaitBefore(1, {}));
  ASSERT_TRUE(high.policy.WaitBefore(1, {}));
  EXPECT_EQ(low.slept[0].count(), 0);
  EXPECT_NE(high.slept[0], low.slept[0]);
}

TEST(RetryPolicy, PeerHintReplacesTheRandomWaitUpToTheCap) {
  Harness h(3);
  ASSERT_TRUE(h.policy.WaitBefore(1, milliseconds(7000)));
  ASSERT_TRUE(h.policy.WaitBefore(2, milliseconds(90000)));
  // A hint of zero still counts as a hint: no random wait takes its place.
  ASSERT_TRUE(h.policy.WaitBefore(3, milliseconds(0)));
  EXPECT_EQ(h.slept,
            (std::vector<milliseconds>{milliseconds(7000), milliseconds(30000), milliseconds(0)}));
}

TEST(RetryPolicy, FailingRandomSourceWaitsTheWholeBound) {
  Harness h(2, 0, /*random_fails=*/true);
  // Asking for retry 2 directly gives the bound 500 x 2 = 1000, which must be waited in full.
  ASSERT_TRUE(h.policy.WaitBefore(2, {}));
  EXPECT_EQ(h.slept, std::vector<milliseconds>{milliseconds(1000)});
}

TEST(RetryPolicy, GivesUpWithoutWaitingWhenTheWaitWouldPassTheDeadline) {
  Harness h(5);
  const auto deadline = h.now + milliseconds(1200);
  EXPECT_TRUE(h.policy.WaitBefore(1, milliseconds(1000), deadline));
  // The first sleep moved the clock to 1000, so this wait would end at 2000, past the deadline of
  // 1200.
  EXPECT_FALSE(h.policy.WaitBefore(2, milliseconds(1000), deadline));
  EXPECT_EQ(h.slept, std::vector<milliseconds>{milliseconds(1000)});
}

TEST(AfterAttempts, NamesTheCountOnlyAfterSeveralTriesAndKeepsTheMark) {
  EXPECT_EQ(AfterAttempts(Error("boom"), 1).text(), "boom");
  Error last = AfterAttempts(Error("API error (status 503): busy").Transient(), 3);
  EXPECT_EQ(last.text(), "API error (status 503): busy (after 3 attempts)");
  EXPECT_TRUE(last.transient());
  // The added text must not turn a final error into a transient one.
  EXPECT_FALSE(AfterAttempts(Error("final"), 2).transient());
}

}  // namespace
}  // namespace lintrace
