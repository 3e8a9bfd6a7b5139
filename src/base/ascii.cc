#include "base/ascii.h"

#include <algorithm>

namespace lintrace::ascii {

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ToLower(x) == ToLower(y); });
}

void AppendHex(std::string& out, unsigned long value, int digits, HexCase hex_case) {
  const char* const table = hex_case == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(table[(value >> shift) & 0xF]);
  }
}

std::string PercentEncode(std::string_view s, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      AppendHex(out, c, 2, HexCase::kUpper);
    }
  }
  return out;
}

}  // namespace lintrace::ascii
