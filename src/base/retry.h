// How often to try again, and how long to wait in between, when a request
// fails for a cause that may pass by itself. The waits grow as powers of two
// with a random part (so that many clients that failed together do not all
// come back at the same moment), and a peer that names its own wait is
// believed up to a cap. Time and sleeping come from outside, so that tests
// run the policy without waiting.
#ifndef LINTRACE_BASE_RETRY_H_
#define LINTRACE_BASE_RETRY_H_

#include <chrono>
#include <functional>
#include <optional>

#include "base/error.h"
#include "base/system.h"

namespace lintrace {

using Sleeper = std::function<void(std::chrono::milliseconds)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// nanosleep(2), resumed after a signal until the whole time has passed.
void SystemSleep(std::chrono::milliseconds duration);
std::chrono::steady_clock::time_point SteadyNow();

class RetryPolicy {
 public:
  static constexpr int kMaxRetries = 10;
  static constexpr std::chrono::milliseconds kBase{500};
  static constexpr std::chrono::milliseconds kCap{30000};

  // No retries: every request is tried once.
  RetryPolicy() = default;
  // `retries` further tries after the first (0 to kMaxRetries). `base` is
  // the bound of the wait before the first retry; each later one doubles it.
  RetryPolicy(int retries, RandomSource random, Sleeper sleep, SteadyClock steady,
              std::chrono::milliseconds base = kBase)
      : retries_(retries),
        base_(base),
        random_(std::move(random)),
        sleep_(std::move(sleep)),
        steady_(std::move(steady)) {}

  int retries() const { return retries_; }

  // The most the random wait before retry number `retry` (1 for the second
  // try) may be: min(kCap, base x 2^(retry-1)).
  std::chrono::milliseconds Bound(int retry) const;

  // Before retry number `retry`: false, without waiting, when no retry is
  // left. Otherwise waits, a random time between 0 and Bound(retry), or
  // `hint` (capped at kCap) when the peer named one, and returns true;
  // when `deadline` is set and the wait would end past it, it returns false
  // without waiting: the caller gives up there.
  bool WaitBefore(int retry, std::optional<std::chrono::milliseconds> hint,
                  std::optional<std::chrono::steady_clock::time_point> deadline = {}) const;

 private:
  int retries_ = 0;
  std::chrono::milliseconds base_ = kBase;
  RandomSource random_;
  Sleeper sleep_;
  SteadyClock steady_;
};

// The error of the last of `attempts` tries: with " (after K attempts)" at
// the end of its text when there were more than one. The transient mark
// stays.
Error AfterAttempts(Error error, int attempts);

}  // namespace lintrace

#endif  // LINTRACE_BASE_RETRY_H_
