// The pieces of the grammar that the reader and the writers share (see
// parser.h): the texts of syntax errors, escapes, numbers, the kinds of
// values and the matching of a list envelope's key.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "json/json.h"
#include "json/parser.h"

namespace lintrace::json {
namespace detail {
namespace {

// Error texts quote at most this much of a number literal.
constexpr std::size_t kMaxQuotedNumber = 40;

using ascii::HexValue;
using ascii::IsDigit;

}  // namespace

// Gives one byte in single quotes for an error text. Printable ASCII stands as it is, a single
// quote gets a backslash, and other bytes become two lower-case hex digits, so a line feed reads
// '\x0a'.
std::string CharText(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', static_cast<char>(c), '\''};
  std::string text = "'\\x";
  ascii::AppendHex(text, c, 2, ascii::HexCase::kLower);
  return text + "'";
}

// A literal can be as long as the body, so the text keeps its first 40 characters and marks the
// cut with dots; one of exactly 40 is shown whole.
std::string NumberMisfit(std::string_view lit) {
  std::string shown(lit.substr(0, kMaxQuotedNumber));
  if (lit.size() > kMaxQuotedNumber) shown += "...";
  return "number " + shown + " out of range";
}

// Whether a literal that from_chars found out of range is too large (as
// opposed to too small): its leading significant digit stands at 10^0 or
// above. The literal is well-formed and not all zeros.
bool TooLarge(std::string_view lit) {
  // The sum of two powers of ten decides: the place of the leading significant digit and the
  // written exponent. For 0.001e312 these are -3 and 312, so 309 means too large; for 1e-400 they
  // are 0 and -400, so too small.
  std::size_t i = lit[0] == '-' ? 1 : 0;
  std::int64_t power = 0;
  if (lit[i] != '0') {
    std::size_t digits = 0;
    for (; i < lit.size() && IsDigit(lit[i]); ++i) ++digits;
    power = static_cast<std::int64_t>(digits) - 1;
  } else {
    ++i;
    if (i < lit.size() && lit[i] == '.') {
      ++i;
      // The first digit after the point stands at 10^-1, and each zero passed moves one place
      // down: 0.001 ends at -3.
      std::int64_t place = -1;
      for (; i < lit.size() && lit[i] == '0'; ++i) --place;
      power = place;
    }
  }
  while (i < lit.size() && lit[i] != 'e' && lit[i] != 'E') ++i;
  std::int64_t exp = 0;
  if (i < lit.size()) {
    ++i;
    const bool neg = lit[i] == '-';
    if (lit[i] == '-' || lit[i] == '+') ++i;
    for (; i < lit.size(); ++i) {
      // Digits stop counting once the exponent reaches 2^40. It therefore stays below about 1.1e13
      // and cannot overflow, however many digits the literal has.
      if (exp < (std::int64_t{1} << 40)) exp = exp * 10 + (lit[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return power + exp >= 0;
}

std::string_view SyntaxText(Syntax code) {
  switch (code) {
    case Syntax::kEof:
      return "EOF";
    case Syntax::kUnexpectedEof:
      return "unexpected EOF";
    case Syntax::kTooDeep:
      return "exceeded max depth";
    case Syntax::kBeginValue:
      return "looking for beginning of value";
    case Syntax::kBeginKey:
      return "looking for beginning of object key string";
    case Syntax::kAfterKey:
      return "after object key";
    case Syntax::kAfterMember:
      return "after object key:value pair";
    case Syntax::kAfterElement:
      return "after array element";
    case Syntax::kInString:
      return "in string literal";
    case Syntax::kInEscape:
      return "in string escape code";
    case Syntax::kInUnicodeEscape:
      return "in \\u hexadecimal character escape";
    case Syntax::kInNumber:
      return "in numeric literal";
    case Syntax::kAfterDecimalPoint:
      return "after decimal point in numeric literal";
    case Syntax::kInExponent:
      return "in exponent of numeric literal";
    case Syntax::kInLiteral:
      return "in literal";
  }
  return "syntax error";
}

// The word and the expected character are used for kInLiteral alone. For trUe they are "true" and
// 'u', which gives: invalid character 'U' in literal true (expecting 'u').
std::string InvalidCharacter(Syntax code, unsigned char found, std::string_view word,
                             char expected) {
  std::string text = "invalid character " + CharText(found) + " ";
  text += SyntaxText(code);
  if (code == Syntax::kInLiteral) {
    text += " ";
    text += word;
    text += " (expecting " + CharText(static_cast<unsigned char>(expected)) + ")";
  }
  return text;
}

Unescaped Unescape(std::string_view raw, std::size_t i) {
  const char letter = raw[i + 1];
  if (letter != 'u') return {static_cast<unsigned char>(EscapedByte(letter)), 2};
  auto hex4 = [raw](std::size_t at) {
    int code = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      // A digit that is not hexadecimal, or lies past the end, makes the whole code -1.
      const int h = k < raw.size() ? HexValue(raw[k]) : -1;
      if (h < 0) return -1;
      code = code * 16 + h;
    }
    return code;
  };
  const int code = hex4(i + 2);
  int low = -1;
  if (IsHighSurrogate(code) && i + 7 < raw.size() && raw[i + 6] == '\\' && raw[i + 7] == 'u') {
    low = hex4(i + 8);
  }
  bool paired = false;
  const char32_t rune = EscapedRune(code, low, &paired);
  return {rune, paired ? std::size_t{12} : std::size_t{6}};
}

std::optional<double> NumberValue(std::string_view lit, std::string* misfit) {
  double d = 0;
  const auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same error code, so the literal itself
    // has to tell which it was.
    if (TooLarge(lit)) {
      *misfit = NumberMisfit(lit);
      return std::nullopt;
    }
    d = lit[0] == '-' ? -0.0 : 0.0;  // too small: zero, keeping the sign
  }
  return d;
}

// Judges by the first character alone, before the rest is checked: -x counts as a number here and
// tru as a boolean. No kind means that no value can begin with this character.
std::optional<Value::Kind> KindAt(char c) {
  switch (c) {
    case '{':
      return Value::Kind::kObject;
    case '[':
      return Value::Kind::kArray;
    case '"':
      return Value::Kind::kText;
    case 't':
    case 'f':
      return Value::Kind::kBool;
    case 'n':
      return Value::Kind::kNull;
    default:
      if (c == '-' || IsDigit(c)) return Value::Kind::kNumber;
      return std::nullopt;
  }
}

}  // namespace detail
}  // namespace lintrace::json
