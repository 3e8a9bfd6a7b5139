#include "base/text.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace lintrace {
namespace {

void AppendHex(std::string& out, char32_t v, int digits) {
  ascii::AppendHex(out, v, digits, ascii::HexCase::kLower);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    const utf8::Rune r = utf8::Decode(s, pos);
    if (!r.valid) {
      // The byte itself, so that the message shows what was given.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[pos]), 2);
      ++pos;
      continue;
    }
    const std::string_view bytes = s.substr(pos, r.length);
    pos += r.length;
    const char32_t c = r.code;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (unicode::IsPrint(c)) {
      out += bytes;
      continue;
    }
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out += "\\U";
      AppendHex(out, c, 8);
    }
  }
  out.push_back('"');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out.push_back(ascii::ToUpper(static_cast<char>(b)));
      ++pos;
      continue;
    }
    const utf8::Rune r = utf8::Decode(s, pos);
    pos += r.length;
    // An invalid byte decodes as U+FFFD, which maps to itself.
    utf8::Append(out, r.valid ? unicode::SimpleUpper(r.code) : utf8::kReplacement);
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const utf8::Rune r = utf8::Decode(s, begin);
    if (!r.valid || !unicode::IsWhiteSpace(r.code)) break;
    begin += r.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const utf8::Rune r = utf8::DecodeLast(s, end);
    if (!r.valid || !unicode::IsWhiteSpace(r.code)) break;
    end -= r.length;
  }
  return s.substr(begin, end - begin);
}

}  // namespace lintrace
