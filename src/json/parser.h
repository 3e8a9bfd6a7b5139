// The pieces of the JSON grammar that the reader (stream.cc) and the
// writers share; not for use elsewhere.
#ifndef LINTRACE_JSON_PARSER_H_
#define LINTRACE_JSON_PARSER_H_

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/json.h"

namespace lintrace::json::detail {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 10000;

// Bytes of a string: 0 copied as they are, 1 the quote, the backslash and
// control characters, 2 bytes from 0x80 up (UTF-8 to check).
inline constexpr std::array<unsigned char, 256> kStringClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// The first index from `i` on, below `n`, whose byte is a quote, a backslash
// or a control character, or (with `high`) 0x80 and up; `n` when there is
// none. Sixteen bytes at a time where the processor allows: long texts are
// most of a large answer.
inline std::size_t FindInString(const char* s, std::size_t i, std::size_t n, bool high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    int mask = _mm_movemask_epi8(hit);
    if (high) mask |= _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  if (high) {
    while (i < n && kStringClass[static_cast<unsigned char>(s[i])] == 0) ++i;
  } else {
    while (i < n && kStringClass[static_cast<unsigned char>(s[i])] != 1) ++i;
  }
  return i;
}

// The syntax errors of the grammar. Each text is made in one place,
// SyntaxText, so that every reader reports a fault in the same words.
enum class Syntax : unsigned char {
  kEof,            // a body without a value
  kUnexpectedEof,  // a body that ends inside its value
  kTooDeep,        // arrays and objects nested beyond kMaxDepth
  // The rest are an unexpected byte, "invalid character 'x' <text>".
  kBeginValue,
  kBeginKey,
  kAfterKey,
  kAfterMember,
  kAfterElement,
  kInString,
  kInEscape,
  kInUnicodeEscape,
  kInNumber,
  kAfterDecimalPoint,
  kInExponent,
  kInLiteral,  // followed by the word and the letter it expected
};

// The fixed text of a syntax error: the whole cause for the first three,
// else what follows "invalid character 'x' ".
std::string_view SyntaxText(Syntax code);

// The cause of the syntax error `code` (one of kBeginValue on) at the byte
// `found`; for kInLiteral, `word` is the literal being read and `expected`
// the letter that should have come.
std::string InvalidCharacter(Syntax code, unsigned char found, std::string_view word = {},
                             char expected = 0);

// The kind of value that begins with `c`, when a value can begin with it.
std::optional<Value::Kind> KindAt(char c);

// A byte as syntax errors quote it: 'x', or '\x01' when not printable.
std::string CharText(unsigned char c);

// The byte that a one-letter string escape stands for (\" \\ \/ \b \f \n \r
// \t); 0 for any other letter, 'u' included.
inline char EscapedByte(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// The code point of an escaped UTF-16 surrogate pair: `high` from 0xD800 to
// 0xDBFF, `low` from 0xDC00 to 0xDFFF.
inline char32_t SurrogatePair(int high, int low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
         (static_cast<char32_t>(low) - 0xDC00);
}

inline bool IsHighSurrogate(int code) { return code >= 0xD800 && code < 0xDC00; }

// The code point that the escape \u`code` stands for, `low` being the code
// of a \u escape right after it (-1 when none follows). A high surrogate
// counts only together with an escaped low one, and then `*paired` is set
// (both escapes are used); otherwise it stands alone and the next escape is
// read on its own. A surrogate standing alone is U+FFFD.
inline char32_t EscapedRune(int code, int low, bool* paired) {
  *paired = false;
  if (IsHighSurrogate(code) && low >= 0xDC00 && low < 0xE000) {
    *paired = true;
    return SurrogatePair(code, low);
  }
  if (code >= 0xD800 && code < 0xE000) return utf8::kReplacement;
  return static_cast<char32_t>(code);
}

// One escape of a string known to be well-formed: the code point it
// stands for and the bytes it takes.
struct Unescaped {
  char32_t rune;
  std::size_t length;
};

// The escape that begins at the backslash `raw[i]`, `raw` being the bytes
// between the quotes of a well-formed JSON string. A high surrogate takes an
// escaped low one right after it along (see EscapedRune).
Unescaped Unescape(std::string_view raw, std::size_t i);

// The double of a well-formed number literal: the nearest one, zero for one
// too small; nothing for one too large in magnitude, with the misfit's text
// in `*misfit` ("number 1e400 out of range").
std::optional<double> NumberValue(std::string_view literal, std::string* misfit);

// The written form of a number (see write.cc).
void AppendNumber(std::string& out, double d);

// Appends, as AppendQuoted would write its decoded text, a string given as
// the bytes between the quotes of a well-formed JSON string: escapes are
// resolved and broken UTF-8 becomes U+FFFD on the way.
void AppendRequoted(std::string& out, std::string_view raw);

}  // namespace lintrace::json::detail

#endif  // LINTRACE_JSON_PARSER_H_
