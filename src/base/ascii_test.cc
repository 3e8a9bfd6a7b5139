#include "base/ascii.h"

#include <gtest/gtest.h>

namespace lintrace::ascii {
namespace {

TEST(AsciiTest, CaseTouchesOnlyASCIILetters) {
  EXPECT_EQ(ToLower("AZaz@[`{09\xC3\x89"), "azaz@[`{09\xC3\x89");
  EXPECT_TRUE(EqualFold("Content-LENGTH", "content-length"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(EqualFold("ab", "abc"));
}

TEST(AsciiTest, HexDigits) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('f'), 15);
  EXPECT_EQ(HexValue('F'), 15);
  EXPECT_EQ(HexValue('g'), -1);
  std::string out;
  AppendHex(out, 0xAB, 2, HexCase::kLower);
  AppendHex(out, 0xAB, 4, HexCase::kUpper);
  AppendHex(out, 0x1F600, 8, HexCase::kLower);
  EXPECT_EQ(out, "ab00AB0001f600");
}

TEST(AsciiTest, PercentEncodeKeepsWhatTheCallerKeeps) {
  auto letters = [](unsigned char c) { return IsAlpha(static_cast<char>(c)); };
  EXPECT_EQ(PercentEncode("a b/\xC3\xA9%", letters), "a%20b%2F%C3%A9%25");
}

}  // namespace
}  // namespace lintrace::ascii
