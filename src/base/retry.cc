/*
 * Decides whether and how long to wait before another try. WaitBefore takes the wait from the
 * peer's hint or from random bytes reduced to the range Bound gives, checks it against the
 * deadline, and only then sleeps. It keeps no count of its own: the caller passes the retry
 * number.
 */
#include "base/retry.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

namespace lintrace {

void SystemSleep(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  timespec left{static_cast<time_t>(duration.count() / 1000),
                static_cast<long>(duration.count() % 1000) * 1000000L};
  // nanosleep writes the unslept time back into `left`, so an interrupted sleep goes on instead of
  // starting over.
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

std::chrono::milliseconds RetryPolicy::Bound(int retry) const {
  std::chrono::milliseconds bound = base_;
  // Stopping at the cap keeps a large `retry` from overflowing: base 500 reaches 32000 at retry 7
  // and is cut to 30000.
  for (int i = 1; i < retry && bound < kCap; ++i) bound *= 2;
  return std::min(bound, kCap);
}

bool RetryPolicy::WaitBefore(int retry, std::optional<std::chrono::milliseconds> hint,
                             std::optional<std::chrono::steady_clock::time_point> deadline) const {
  if (retry < 1 || retry > retries_) return false;
  std::chrono::milliseconds wait;
  if (hint) {
    wait = std::clamp(*hint, std::chrono::milliseconds(0), kCap);
  } else {
    const std::int64_t bound = Bound(retry).count();
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t r = 0;
    if (random_ && random_(bytes)) {
      for (std::uint8_t b : bytes) r = r << 8 | b;
      // The + 1 makes the bound itself reachable: a bound of 500 gives 0 to 500.
      wait = std::chrono::milliseconds(static_cast<std::int64_t>(r % (bound + 1)));
    } else {
      // Without random bytes the whole bound is waited: never sooner than
      // the policy allows.
      wait = std::chrono::milliseconds(bound);
    }
  }
  if (deadline && steady_ && steady_() + wait > *deadline) return false;
  if (sleep_) sleep_(wait);
  return true;
}

// The longer error is built from text alone, so the transient mark has to be set again.
Error AfterAttempts(Error error, int attempts) {
  if (attempts <= 1) return error;
  Error longer(error.text() + " (after " + std::to_string(attempts) + " attempts)");
  return error.transient() ? std::move(longer).Transient() : longer;
}

}  // namespace lintrace
