/*
 * Checks decoding and encoding of single UTF-8 units against fixed tables. Forward cases decode at
 * offset 0 and backward cases at the end of the input, with code, length and validity compared
 * each time. The last test encodes code points and decodes them again, so it relies on the forward
 * decoder being right.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lintrace::utf8 {
namespace {

struct Case {
  std::string_view input;
  char32_t code;  // kReplacement where invalid
  std::size_t length;
  bool valid;
};

// Forward and backward decoding of one unit; the backward case reads the
// unit that ends the input.
TEST(Utf8Test, DecodeTable) {
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"é", 0xE9, 2, true},
      {"€", 0x20AC, 3, true},
      {"😀", 0x1F600, 4, true},
      {"\U0010FFFF", 0x10FFFF, 4, true},
      {"\x80", kReplacement, 1, false},
      {"\xC3", kReplacement, 1, false},
      {"\xC0\x80", kReplacement, 1, false},
      {"\xE0\x80\x80", kReplacement, 1, false},
      {"\xED\xA0\x80", kReplacement, 1, false},
      {"\xF4\x90\x80\x80", kReplacement, 1, false},
      {"\xF8\x88\x80\x80\x80", kReplacement, 1, false},
      {"\xFF", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    const Rune r = Decode(c.input, 0);
    // The casts make a failed comparison print plain integers.
    EXPECT_EQ(static_cast<std::uint32_t>(r.code), static_cast<std::uint32_t>(c.code)) << c.input;
    EXPECT_EQ(r.length, c.length) << c.input;
    EXPECT_EQ(r.valid, c.valid) << c.input;
  }
}

// Most valid inputs start with x, so a backward step that went too far would show in the length.
// In "é\xA9" the bytes are C3 A9 A9: the last one is surplus, so the result is one invalid byte
// and not é.
TEST(Utf8Test, DecodeLastTable) {
  const Case cases[] = {
      {"xa", U'a', 1, true},
      {"xé", 0xE9, 2, true},
      {"x€", 0x20AC, 3, true},
      {"x😀", 0x1F600, 4, true},
      // A stray or surplus continuation byte is invalid on its own.
      {"\xA9", kReplacement, 1, false},
      {"é\xA9", kReplacement, 1, false},
      {"\x80\x80\x80\x80", kReplacement, 1, false},
      {"😀\x80", kReplacement, 1, false},
      // A truncated sequence at the end.
      {"a\xE2\x82", kReplacement, 1, false},
      {"a\xC3", kReplacement, 1, false},
      {"\xED\xA0\x80", kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    const Rune r = DecodeLast(c.input, c.input.size());
    EXPECT_EQ(static_cast<std::uint32_t>(r.code), static_cast<std::uint32_t>(c.code)) << c.input;
    EXPECT_EQ(r.length, c.length) << c.input;
    EXPECT_EQ(r.valid, c.valid) << c.input;
  }
}

TEST(Utf8Test, AppendRoundTrips) {
  // The values sit at the edges of the encoded lengths: 0x7F is the last of one byte, 0x7FF of
  // two, and 0x10000 the first of four. 0xFFFD equals kReplacement, so only the valid flag tells
  // it from an error.
  for (char32_t c : {U'\0', U'\x7F', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                     char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    Append(s, c);
    const Rune r = Decode(s, 0);
    EXPECT_TRUE(r.valid) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(static_cast<std::uint32_t>(r.code), static_cast<std::uint32_t>(c));
    // Equal sizes show that Append wrote nothing beyond the one sequence.
    EXPECT_EQ(r.length, s.size());
  }
}

}  // namespace
}  // namespace lintrace::utf8
