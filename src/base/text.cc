/*
 * Turns UTF-8 byte strings into forms fit for messages and reports, and maps or trims them by code
 * point. The control escaping works on raw bytes, copies clean stretches whole and leaves invalid
 * bytes alone; quoting, upper-casing and trimming decode one code point at a time and each treat
 * an invalid byte in their own way. EscapeControls and the Visible operator both go through
 * AppendEscapedControls, so the escapes are the same everywhere.
 */
#include "base/text.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace lintrace {
namespace {

void AppendHex(std::string& out, char32_t v, int digits) {
  ascii::AppendHex(out, v, digits, ascii::HexCase::kLower);
}

// Whether s[i] starts a control character, and its length: 1 for C0 and
// DEL, 2 for the UTF-8 form of a C1 control. 0xC2 is never a continuation
// byte, so a pair 0xC2 0x80-0x9F is that character wherever it stands.
std::size_t ControlAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20 || b == 0x7F) return 1;
  // The length check keeps a lone 0xC2 at the end of the text from reading past it; such a byte
  // stays as it is.
  if (b == 0xC2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

void AppendEscapedControls(std::string& out, std::string_view s) {
  std::size_t run = 0;  // the start of the bytes not yet appended
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t length = ControlAt(s, i);
    if (length == 0) {
      ++i;
      continue;
    }
    // Everything since the last escape goes out in one piece; `run` then restarts after the
    // control, so no byte is lost or written twice.
    out.append(s.data() + run, i - run);
    if (length == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      out += "\\u00";
      AppendHex(out, static_cast<unsigned char>(s[i + 1]), 2);
    }
    i += length;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscapedControls(out, s);
  return out;
}

std::ostream& operator<<(std::ostream& out, Visible v) { return out << EscapeControls(v.text); }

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
    // Tested before IsPrint, because both characters are printable and would otherwise pass
    // through without their backslash.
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
    // Progress depends on the decoder giving a nonzero length for an invalid byte too; Quote steps
    // over such a byte by itself.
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
  // Stopping at `begin` makes a text of white space alone end as an empty view, and keeps the two
  // trims from crossing.
  while (end > begin) {
    const utf8::Rune r = utf8::DecodeLast(s, end);
    if (!r.valid || !unicode::IsWhiteSpace(r.code)) break;
    end -= r.length;
  }
  return s.substr(begin, end - begin);
}

}  // namespace lintrace
