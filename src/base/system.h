// The two things a command takes from the world besides its arguments and
// environment: the time and random bytes. Handlers reach them through their
// context, so that tests can fix both.
#ifndef LINTRACE_BASE_SYSTEM_H_
#define LINTRACE_BASE_SYSTEM_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace lintrace {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Fills all of `bytes` from a cryptographically strong source, or fails with
// the reason.
using RandomSource = std::function<Status(std::span<std::uint8_t> bytes)>;

// The system's real-time clock, to the nanosecond.
std::chrono::system_clock::time_point SystemNow();

// getrandom(2), retried a few times when it returns short or is interrupted.
// The reason on failure is the system's text for the error, or "short read".
[[nodiscard]] Status SystemRandom(std::span<std::uint8_t> bytes);

}  // namespace lintrace

#endif  // LINTRACE_BASE_SYSTEM_H_
