/*
 * Converts between UTF-8 bytes and code points. Decode reads forward from a position and accepts
 * only well-formed sequences; DecodeLast finds the start of the final sequence and lets Decode
 * judge it, so both directions agree on what is valid. Append goes the other way and does not
 * check its code point.
 */
#include "base/utf8.h"

namespace lintrace::utf8 {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// `pos` must be below s.size(), since the first byte is read unchecked.
Rune Decode(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t code;
  char32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() - pos <= need) return {};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (!IsContinuation(b)) return {};
    code = (code << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: 0xE0 0x80 0x80 decodes to 0, below 0x800. The last test refuses
  // surrogates, such as 0xED 0xA0 0x80 for U+D800.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, need + 1, true};
}

Rune DecodeLast(std::string_view s, std::size_t end) {
  // A sequence is at most four bytes long: try each possible start and keep
  // the one whose valid decoding ends exactly at `end`.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto b = static_cast<unsigned char>(s[start]);
    if (len < 4 && IsContinuation(b)) continue;
    Rune r = Decode(s, start);
    // The length must match as well: in 0xC3 0xA9 0x80 the lead byte decodes validly but covers
    // two of the three bytes, so the stray last byte is invalid.
    if (r.valid && r.length == len) return r;
    break;
  }
  return {};
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace lintrace::utf8
