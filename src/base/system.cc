#include "base/system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace lintrace {

std::chrono::system_clock::time_point SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

Status SystemRandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  // A few attempts are plenty; a source that keeps failing must not leave
  // the caller with bytes it did not fill.
  for (int attempt = 0; attempt < 8 && filled < bytes.size(); ++attempt) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return std::unexpected(Error(std::strerror(errno)));
    }
  }
  if (filled < bytes.size()) return std::unexpected(Error("short read"));
  return {};
}

}  // namespace lintrace
