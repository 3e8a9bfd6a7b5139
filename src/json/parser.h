// The JSON grammar as one pass over a body, for the decoders of json.h; not
// for use elsewhere.
//
// Open arrays and objects live on explicit stacks, not on the C stack, so a
// deep document cannot overflow it. Two kinds of trouble are told apart. A
// syntax error (or the end of the body inside the value) stops the parse at
// once. A misfit, a well-formed value that cannot be taken (a number too
// large for a double, an envelope item of the wrong kind), is remembered and
// the parse goes on without building anything, because the rest of the
// value must still be checked: a syntax error further on is the one
// reported.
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
#include <vector>

#include "base/error.h"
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

// The double of a well-formed number literal: the nearest one, zero for one
// too small; nothing for one too large in magnitude, with the misfit's text
// in `*misfit` ("number 1e400 out of range").
std::optional<double> NumberValue(std::string_view literal, std::string* misfit);

// Whether two keys are equal without regard to letter case, as the list
// envelope's key is matched (see DecodeEnvelope).
bool KeyMatches(std::string_view a, std::string_view b);

// The written form of a number (see write.cc).
void AppendNumber(std::string& out, double d);

// Appends, as AppendQuoted would write its decoded text, a string given as
// the bytes between the quotes of a well-formed JSON string: escapes are
// resolved and broken UTF-8 becomes U+FFFD on the way.
void AppendRequoted(std::string& out, std::string_view raw);

class Parser {
 public:
  // `body` must outlive the parser.
  explicit Parser(std::string_view body) : s_(body) {}

  // Skips white space; false at the end of the body. (At the start of a
  // body this tells "EOF" from a value; later on, see More.)
  bool SkipToValue() {
    SkipSpace();
    return pos_ < s_.size();
  }
  // Skips white space; at the end of the body records "unexpected EOF" and
  // returns false.
  bool More() { return SkipToValue() || UnexpectedEof(); }
  // The byte at the current position; only after SkipToValue or More said
  // there is one.
  char Peek() const { return s_[pos_]; }
  void Advance() { ++pos_; }
  // Skips white space and reads `c`, or fails: "invalid character 'x'
  // <context>".
  bool Consume(char c, std::string_view context);
  // Records the syntax error "invalid character 'x' <context>" for the
  // current byte ("unexpected EOF" at the end) and returns false.
  bool Fail(std::string_view context);

  // Reads one value that sits `depth` arrays and objects deep. When `build`
  // is set and no misfit has been seen, the value is stored in `*out`.
  bool ParseValue(std::size_t depth, bool build, Value* out);
  // At a string's opening quote. With `out`, the decoded text is stored
  // there (pointing into the body or into a buffer that the next string
  // reuses); without it the string is only checked.
  bool ParseString(std::string_view* out);
  // At the first byte of a number: checks its grammar and stores its text,
  // pointing into the body, in `*literal`; nothing is converted.
  bool ParseNumberText(std::string_view* literal);

  // Records a misfit ("expected <what>, found <kind>"); the first one stays.
  void MisfitKind(std::string_view what, Value::Kind found);
  bool has_misfit() const { return misfit_.has_value(); }

  // The syntax error that stopped the parse, else the first misfit.
  std::optional<Error> TakeError() {
    if (syntax_error_) return std::move(syntax_error_);
    return std::move(misfit_);
  }

 private:
  struct Frame {
    bool object;
    std::size_t start;  // its first element on values_ / members_
    Key key;            // objects: the key of the member being read
  };

  void SkipSpace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool UnexpectedEof();
  void Misfit(std::string text);

  bool ParseKey(Key* key);
  bool ParseNumber(Value* out);
  bool ParseLiteral(std::string_view word);
  Value Close();

  std::string_view s_;
  std::size_t pos_ = 0;
  bool build_ = false;
  std::optional<Error> syntax_error_;
  std::optional<Error> misfit_;

  // The finished elements of all open containers, back to back.
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::string text_;  // strings that had to be rebuilt
};

}  // namespace lintrace::json::detail

#endif  // LINTRACE_JSON_PARSER_H_
