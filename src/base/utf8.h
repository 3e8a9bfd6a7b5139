// UTF-8 decoding by the rules the tool follows everywhere: a byte at which no
// valid sequence starts (a stray continuation byte, a truncated or overlong
// sequence, an encoded surrogate, a value above U+10FFFF) is one invalid
// unit of length 1, and decoding resumes at the next byte.
#ifndef LINTRACE_BASE_UTF8_H_
#define LINTRACE_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace lintrace::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t code = kReplacement;  // kReplacement for an invalid byte
  std::size_t length = 1;        // bytes consumed, at least 1
  bool valid = false;            // false: the byte at the start is invalid
};

// Decodes the sequence that starts at s[pos]; pos must be < s.size().
Rune Decode(std::string_view s, std::size_t pos);

// Decodes the sequence that ends right before s[end]; end must be > 0.
// An invalid byte decodes as one invalid unit of length 1.
Rune DecodeLast(std::string_view s, std::size_t end);

// Appends the UTF-8 encoding of a code point (<= U+10FFFF, not a surrogate).
void Append(std::string& out, char32_t code);

}  // namespace lintrace::utf8

#endif  // LINTRACE_BASE_UTF8_H_
