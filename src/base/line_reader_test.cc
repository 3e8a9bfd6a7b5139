#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace lintrace {
namespace {

// Every line up to the first that is not one, and how reading ended.
std::pair<std::vector<std::string>, LineReader::Got> readAll(std::istream& in, std::size_t max) {
  LineReader reader(in, max);
  std::vector<std::string> lines;
  std::string_view line;
  for (int i = 0; i < 1000; ++i) {
    const LineReader::Got got = reader.Next(line);
    if (got != LineReader::Got::kLine) return {lines, got};
    lines.emplace_back(line);
  }
  return {lines, LineReader::Got::kLine};
}

TEST(LineReaderTest, LinesUpToTheLimit) {
  using Got = LineReader::Got;
  const std::string long_line(200000, 'x');  // across several pieces of the stream
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> lines;
    Got end;
  } cases[] = {
      {"", 10, {}, Got::kEnd},
      {"a\nbc\n\nd", 10, {"a", "bc", "", "d"}, Got::kEnd},
      {"a\r\n", 10, {"a\r"}, Got::kEnd},
      {"1234\n12345\n", 5, {"1234", "12345"}, Got::kEnd},
      {"1234\n123456\nab\n", 5, {"1234"}, Got::kTooLong},
      {"ab\n123456", 5, {"ab"}, Got::kTooLong},  // the last line, without "\n"
      {long_line + "\nend\n", long_line.size(), {long_line, "end"}, Got::kEnd},
      {"ok\n" + long_line, long_line.size() - 1, {"ok"}, Got::kTooLong},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    const auto [lines, end] = readAll(in, c.max);
    EXPECT_EQ(lines, c.lines) << c.text.substr(0, 20);
    EXPECT_EQ(end, c.end) << c.text.substr(0, 20);
  }
}

TEST(LineReaderTest, AStreamThatCannotBeReadFailsWithTheReason) {
  // A directory opens as a file, and its first read fails.
  std::ifstream directory("/", std::ios::binary);
  ASSERT_TRUE(directory.is_open());
  LineReader reader(directory, 100);
  std::string_view line;
  EXPECT_EQ(reader.Next(line), LineReader::Got::kFailed);
  EXPECT_EQ(reader.error(), EISDIR);
  EXPECT_EQ(reader.Next(line), LineReader::Got::kFailed);
}

}  // namespace
}  // namespace lintrace
