#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "json/testing/reference.h"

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

// The contract that lets the transport stop reading: once the scanner says
// the first value has ended, every decoder gives the same answer for the
// bytes up to there as for those bytes followed by anything at all.
TEST(FirstValueEndTest, DecodersNeverLookPastTheEnd) {
  const std::string_view bodies[] = {
      R"({"namespaces":[{"name":"a"}]})",
      R"({"jobs":[{"name":"x","type":"BATCH"},null],"count":2})",
      R"({"graph":[{"id":"d","type":"DATASET","inEdges":[]}]})",
      R"({"runs":[1]})",
      R"({"a":1e400})",
      R"({"a":"\"}"})",
      R"([{"a":[]}])",
      R"("text")",
      R"({"a":})",
      R"({"a" 1})",
      R"(["\u00zz"])",
  };
  const std::string_view tails[] = {"", " ", "}", "]", "\"", "x", R"(,"namespaces":[{}]})", "{"};
  auto show = [](const auto& result) {
    if (!result) return "error: " + result.error().text();
    std::string out;
    if constexpr (requires { WriteCompact(out, *result); }) {
      WriteCompact(out, *result);
    } else {
      for (const Value& v : *result) WriteCompact(out, v);
    }
    return out;
  };
  auto decodings = [&](std::string_view body) {
    return std::vector<std::string>{show(Decode(body)), show(DecodeObject(body)),
                                    show(reference::DecodeEnvelope(body, "namespaces")),
                                    show(reference::DecodeEnvelope(body, "jobs"))};
  };
  for (std::string_view body : bodies) {
    FirstValueEnd scanner;
    std::size_t end = 0;
    for (std::size_t i = 0; i < body.size() && end == 0; ++i) {
      if (scanner.Feed(body.substr(i, 1))) end = i + 1;
    }
    ASSERT_NE(end, 0u) << body;
    const std::string first(body.substr(0, end));
    const auto want = decodings(first);
    for (std::string_view tail : tails) {
      EXPECT_EQ(decodings(first + std::string(tail)), want) << body << " + " << tail;
    }
  }
}

}  // namespace
}  // namespace lintrace::json
