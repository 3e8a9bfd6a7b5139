#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lintrace {
namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view input;
  std::string_view want;
};

TEST(QuoteTest, Table) {
  const Case cases[] = {
      {"", R"("")"},
      {"run 'x' ok", R"("run 'x' ok")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"},
      // Bytes that start no valid sequence, one escape per byte.
      {"\x80", R"("\x80")"},
      {"a\xC3", R"("a\xc3")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xFF"
       "b",
       R"("\xffb")"},
      // Printable non-ASCII stays as it is, astral and range entries too.
      {"é", R"("é")"},
      {"e\u0301", "\"e\u0301\""},
      {"\u4E00\u323AF", "\"\u4E00\u323AF\""},
      {"😀", R"("😀")"},
      {"\uFFFD", "\"\uFFFD\""},
      // Non-printable code points.
      {"\u0085", R"("\u0085")"},
      {"a\u00A0b", R"("a\u00a0b")"},
      {"\u2028\u3000", R"("\u2028\u3000")"},
      {"\u200B", R"("\u200b")"},
      {"\uE000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\U000323B0", R"("\U000323b0")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input), c.want) << c.input;
  }
}

TEST(EscapeControlsTest, Table) {
  const Case cases[] = {
      {"", ""},
      {"nightly_job", "nightly_job"},
      // A name that would forge a listing line.
      {"nightly\n  \u2022 forged_job", R"(nightly\x0a  )"
                                       "\u2022"
                                       R"( forged_job)"},
      {"\x00\t\r\x1f"sv, R"(\x00\x09\x0d\x1f)"},
      // A title sequence and a screen clear.
      {"\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\x07\x1b[2J)"},
      {"a\x7f"
       "b",
       R"(a\x7fb)"},
      // C1 controls as UTF-8; the first and last code points around them stay.
      {"~\u0080\u009b\u009f\u00a0",
       "~"
       R"(\u0080\u009b\u009f)"
       "\u00a0"},
      // Bytes that are not valid UTF-8 stay, a lone C1 byte too.
      {"\x9b\xc2\xff\xc2", "\x9b\xc2\xff\xc2"},
      {"\xe0\xc2\x9b",
       "\xe0"
       R"(\u009b)"},
      // Backslashes and printable non-ASCII stay.
      {R"(a\x0a)"
       "é😀",
       R"(a\x0a)"
       "é😀"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.input), c.want) << Quote(c.input);
  }
}

TEST(ToUpperTest, Table) {
  const Case cases[] = {
      {"", ""},
      {"start", "START"},
      {"Hello, World 09 @[`{~", "HELLO, WORLD 09 @[`{~"},
      {"é", "É"},
      {"ı", "I"},
      {"ß", "ß"},
      {"ǅ ǆ Ǆ", "Ǆ Ǆ Ǆ"},
      {"σς", "ΣΣ"},
      {"ÿ", "Ÿ"},
      {"āĀ", "ĀĀ"},
      {"ﬀ", "ﬀ"},
      {"ა", "Ა"},
      {"𐐨", "𐐀"},
      {"中", "中"},
      // Each invalid byte is one U+FFFD.
      {"\xFF", "\uFFFD"},
      {"a\xC3", "A\uFFFD"},
      {"\xE2\x82"
       "b",
       "\uFFFD\uFFFDB"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUpper(c.input), c.want) << c.input;
  }
}

TEST(TrimSpaceTest, Table) {
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {" a ", "a"},
      {"\t\n\v\f\r a b \r\n", "a b"},
      {"\u00A0x\u3000", "x"},
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\u2005", "x"},
      {" a \t\u00A0 b ", "a \t\u00A0 b"},
      {"   ", ""},
      {"\u3000 \u00A0", ""},
      // Not white space: U+200B, and code points next to the listed ones.
      {" \u200Bx\u200B ", "\u200Bx\u200B"},
      {"\u1FFFx\u200C", "\u1FFFx\u200C"},
      // An invalid byte stops the trim on its side.
      {"\xFF a ", "\xFF a"},
      {" a \xFF", "a \xFF"},
      {" \xC3 ", "\xC3"},
      {" \xA0", "\xA0"},
      {"x\xC2\xA0", "x"},
  };
  for (const Case& c : cases) {
    const std::string_view got = TrimSpace(c.input);
    EXPECT_EQ(got, c.want) << c.input;
    // A view into the input, not a copy.
    if (!got.empty()) {
      EXPECT_GE(got.data(), c.input.data()) << c.input;
      EXPECT_LE(got.data() + got.size(), c.input.data() + c.input.size()) << c.input;
    }
  }
}

}  // namespace
}  // namespace lintrace
