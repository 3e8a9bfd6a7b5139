// ASCII byte services: letter case, hexadecimal digits and percent-encoding.
// Every function here looks at single bytes; bytes from 0x80 up are never
// letters or digits and pass through case mapping unchanged.
#ifndef LINTRACE_BASE_ASCII_H_
#define LINTRACE_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace lintrace::ascii {

constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ToLower(std::string_view s);

// Equal when ASCII letters are compared without case.
bool EqualFold(std::string_view a, std::string_view b);

// The value of a hexadecimal digit, or -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The letter case of the hexadecimal digits a-f a writer uses. Each format
// fixes its own: JSON escapes, message quoting and run IDs write lower case,
// URL percent-escapes upper case (the form RFC 3986 recommends).
enum class HexCase { kLower, kUpper };

// Appends the low `digits` hexadecimal digits of `value`, most significant
// first.
void AppendHex(std::string& out, unsigned long value, int digits, HexCase hex_case);

// `s` with every byte for which `keep` is false written as "%XX" (upper-case
// hex); kept bytes stand as they are.
std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char));

}  // namespace lintrace::ascii

#endif  // LINTRACE_BASE_ASCII_H_
