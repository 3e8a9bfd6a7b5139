// The Retry-After header: how long a server asks its client to wait.
#ifndef LINTRACE_HTTP_RETRY_AFTER_H_
#define LINTRACE_HTTP_RETRY_AFTER_H_

#include <chrono>
#include <optional>
#include <string_view>

namespace lintrace::http {

// The statuses that say the server cannot answer now but may soon: 408,
// 429, 500, 502, 503, 504.
bool IsTransientStatus(int status);

// The wait that `value` asks for: a whole number of seconds, or an HTTP date
// (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete RFC 850 and
// asctime forms too), less `now`, and no less than zero. Nothing for an
// empty or unreadable value.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_RETRY_AFTER_H_
