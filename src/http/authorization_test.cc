#include "http/authorization.h"

#include <gtest/gtest.h>

namespace lintrace::http {
namespace {

TEST(AuthorizationTest, BearerReplacesBasicAndStaysWithTheFirstOrigin) {
  const struct {
    std::string_view first, hop, bearer;
    std::optional<std::string> want;
  } cases[] = {
      // User information: the hop's own, or the first URL's on the same origin.
      {"http://h:5000/a", "http://h:5000/b", "", std::nullopt},
      {"http://al%40ce:s3%3Acret@h/a", "http://H:80/b", "", "Basic YWxAY2U6czM6Y3JldA=="},
      {"http://u:p@h/a", "http://h:81/b", "", std::nullopt},
      {"http://u:p@h/a", "https://h/b", "", std::nullopt},
      {"http://u:p@h/a", "http://other/b", "", std::nullopt},
      {"http://h/a", "http://v:q@other/b", "", "Basic djpx"},
      {"http://u@h/a", "http://h/a", "", "Basic dTo="},
      // An API key goes to the first origin only, and no Basic goes anywhere.
      {"http://h:5000/a", "http://h:5000/b", "k3y", "Bearer k3y"},
      {"http://u:p@h/a", "http://u:p@h/a", "k3y", "Bearer k3y"},
      {"https://h/a", "https://H:443/b", "k3y", "Bearer k3y"},
      {"http://h/a", "http://h:8080/b", "k3y", std::nullopt},
      {"http://h/a", "https://h/b", "k3y", std::nullopt},
      {"http://u:p@h/a", "http://v:q@other/b", "k3y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto first = ParseURL(c.first);
    auto hop = ParseURL(c.hop);
    ASSERT_TRUE(first && hop) << c.first << " " << c.hop;
    EXPECT_EQ(AuthorizationFor(*hop, *first, c.bearer), c.want)
        << c.first << " -> " << c.hop << " key " << c.bearer;
  }
}

}  // namespace
}  // namespace lintrace::http
