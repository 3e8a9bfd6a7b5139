#include <gtest/gtest.h>

#include "json/json.h"

namespace lintrace::json {
namespace {

TEST(FirstValueEndTest, WholeAndPieceByPiece) {
  struct Case {
    std::string_view body;
    std::size_t end;  // bytes up to the end of the first value; 0: not ended
  } cases[] = {
      {R"({"a":"}"})", 9},
      {R"( {"a":"\"}"} tail)", 12},
      {R"([1,[2],{"b":[]}]])", 16},
      {R"("x\\"")", 5},
      {R"("\u0022")", 8},
      {"\r\n\t{}", 5},
      {"[]]", 2},
      {R"({"a":1)", 0},
      {R"({"a":"}")", 0},
      {"123 ", 0},
      {"null", 0},
      {"", 0},
      {"   ", 0},
  };
  for (const auto& c : cases) {
    FirstValueEnd whole;
    EXPECT_EQ(whole.Feed(c.body), c.end != 0) << c.body;
    FirstValueEnd bytes;
    std::size_t ended_at = 0;
    for (std::size_t i = 0; i < c.body.size() && ended_at == 0; ++i) {
      if (bytes.Feed(c.body.substr(i, 1))) ended_at = i + 1;
    }
    EXPECT_EQ(ended_at, c.end) << c.body;
  }
}

}  // namespace
}  // namespace lintrace::json
