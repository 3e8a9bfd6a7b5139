#include "http/retry_after.h"

#include <gtest/gtest.h>

namespace lintrace::http {
namespace {

TEST(ParseRetryAfter, SecondsAndTheThreeDateForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  struct Case {
    const char* value;
    std::optional<long> ms;
  } cases[] = {
      {"0", 0},
      {"7", 7000},
      {" 12 ", 12000},
      {"99999999", 86400000},
      {"Sun, 06 Nov 1994 08:49:40 GMT", 3000},
      {"Sunday, 06-Nov-94 08:49:42 GMT", 5000},
      {"Sun Nov  6 08:49:39 1994", 2000},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // in the past: no wait
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:40 GMT junk", std::nullopt},
  };
  for (const Case& c : cases) {
    auto wait = ParseRetryAfter(c.value, now);
    if (!c.ms) {
      EXPECT_FALSE(wait.has_value()) << c.value;
    } else {
      ASSERT_TRUE(wait.has_value()) << c.value;
      EXPECT_EQ(wait->count(), *c.ms) << c.value;
    }
  }
}

}  // namespace
}  // namespace lintrace::http
