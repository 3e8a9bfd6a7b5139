// The written forms of values.
//
// Strings, keys included, are written between double quotes with their bytes
// copied unchanged, except:
//   the quote and the backslash     as \" and \\ respectively
//   U+0008 U+0009 U+000A U+000C U+000D  as \b \t \n \f \r
//   any other byte 0x00..0x1F       as \u00XX, lower-case hex (\u001f)
//   <  >  &                         as \u003c \u003e \u0026, so that the
//                                   text is safe inside HTML
//   U+2028  U+2029                  as \u2028 \u2029, which JavaScript
//                                   does not allow raw in string literals
//   a byte at which no valid UTF-8 sequence starts (a stray continuation
//   byte, a truncated or overlong sequence, an encoded surrogate, a value
//   above U+10FFFF)                 as \ufffd, for that one byte; the next
//                                   byte is examined afresh
// Everything else is copied: U+007F, "/", every other valid multi-byte
// sequence, a valid encoded U+FFFD.
//
// Numbers are the shortest text that reads back as the same double (of equal
// lengths, the one nearest the value). Plain
// decimal notation when the magnitude is zero or in [1e-6, 1e21), otherwise
// exponent notation with a sign and no leading zeros in the exponent
// (1e+21, 1.5e-7); negative zero is "-0".
//
// The indented form is the compact one plus separators: a line break and two
// spaces per level before each element and before a closing bracket, and a
// space after a key's colon.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/output.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/parser.h"

namespace lintrace::json {
namespace {

// Bytes of a text: 0 copied, 1 an ASCII byte with an escape, 2 from 0x80 up
// (UTF-8 to check).
constexpr auto kQuoteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Whether any of the 16 bytes at `p` is one that AppendQuoted does not
// copy as it is: a bit for each such byte.
#if defined(__SSE2__)
inline unsigned ToQuoteMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
}
#endif

// The first index from `i` on, below `n`, of a byte that AppendQuoted
// does not copy as it is (class 1 or 2); `n` when there is none.
std::size_t FindToQuote(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const unsigned mask = ToQuoteMask(s + i);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
  // The last bytes of a text of 16 or more: the 16 that end it, those
  // before `i` left out.
  if (i < n && n >= 16) {
    const unsigned mask = ToQuoteMask(s + n - 16) >> (16 - (n - i));
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (i < n && kQuoteClass[static_cast<unsigned char>(s[i])] == 0) ++i;
  return i;
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += "\\u00";
      ascii::AppendHex(out, c, 2, ascii::HexCase::kLower);
  }
}

// Writes into `out`; with a chunked output, `out` is its buffer, handed over
// whenever it has grown past a chunk, so memory stays bounded by the largest
// single text.
class Writer {
 public:
  // `depth`: the levels the whole value is nested in, for the indentation.
  Writer(std::string& out, bool indent, std::size_t depth = 0)
      : out_(out), indent_(indent), base_depth_(depth) {}
  Writer(ChunkedOutput& chunked, bool indent)
      : out_(chunked.buffer()), chunked_(&chunked), indent_(indent) {}

  void Write(const Value& root) {
    Open(root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.count) {
        const bool object = f.object;
        stack_.pop_back();
        if (indent_) Newline();
        out_ += object ? '}' : ']';
        continue;
      }
      if (f.next != 0) out_ += ',';
      const std::size_t i = f.next++;
      const Value* child;
      if (f.object) {
        const Member& m = f.v->Members()[i];
        if (indent_) Newline();
        AppendQuoted(out_, m.key.view());
        out_ += indent_ ? ": " : ":";
        child = &m.value;
      } else {
        if (indent_) Newline();
        child = &f.v->Items()[i];
      }
      Open(*child);  // may grow stack_: `f` is not used after this
      if (chunked_ != nullptr) chunked_->MaybeFlush();
    }
    if (chunked_ != nullptr) chunked_->Flush();
  }

 private:
  struct Frame {
    const Value* v;
    bool object;
    std::size_t next;
    std::size_t count;
  };

  // Writes a scalar or an empty container whole, or the opening bracket of
  // a non-empty one, whose elements the loop then writes.
  void Open(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out_ += "null";
        return;
      case Value::Kind::kBool:
        out_ += v.AsBool() ? "true" : "false";
        return;
      case Value::Kind::kNumber:
        detail::AppendNumber(out_, v.AsNumber());
        return;
      case Value::Kind::kText:
        AppendQuoted(out_, v.AsText());
        return;
      case Value::Kind::kArray:
        if (v.Items().empty()) {
          out_ += "[]";
        } else {
          out_ += '[';
          stack_.push_back({&v, false, 0, v.Items().size()});
        }
        return;
      case Value::Kind::kObject:
        if (v.Members().empty()) {
          out_ += "{}";
        } else {
          out_ += '{';
          stack_.push_back({&v, true, 0, v.Members().size()});
        }
        return;
    }
  }

  // The line break and indentation for the current depth.
  void Newline() {
    out_ += '\n';
    out_.append(2 * (base_depth_ + stack_.size()), ' ');
  }

  std::string& out_;
  ChunkedOutput* chunked_ = nullptr;
  bool indent_;
  std::vector<Frame> stack_;
  std::size_t base_depth_ = 0;
};

}  // namespace

namespace detail {

void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  char buf[64];  // plain forms here have at most 21 integer digits or 6 + 17 decimals
  const double mag = std::fabs(d);
  if (mag >= 1e-6 && mag < 1e21) {
    // The shortest round-trip digits, laid out in plain notation: a large
    // integer is padded with zeros (12345678901234567890 reads as
    // 12345678901234567168 and prints as 12345678901234567000).
    const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    const char* p = buf;
    if (*p == '-') out += *p++;
    std::string_view text(p, static_cast<std::size_t>(end - p));
    const auto e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                    exponent);
    std::string digits;
    digits += text[0];
    if (e > 1) digits.append(text.substr(2, e - 2));
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
    return;
  }
  // "[-]d[.ddd]e±xx" from to_chars, rewritten without the exponent's
  // leading zeros.
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  const char* e = buf;
  while (*e != 'e') ++e;
  out.append(buf, e - buf);
  out.append(e, 2);  // "e+" or "e-"
  const char* digits = e + 2;
  while (digits + 1 < end && *digits == '0') ++digits;
  out.append(digits, end - digits);
}

// Writes one code point, decoded from an escape, as AppendQuoted writes it.
void AppendEscapedRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    const auto b = static_cast<unsigned char>(c);
    if (kQuoteClass[b] == 0) {
      out += static_cast<char>(b);
    } else if (b == '<') {
      out += "\\u003c";
    } else if (b == '>') {
      out += "\\u003e";
    } else if (b == '&') {
      out += "\\u0026";
    } else {
      AppendAsciiEscape(out, b);
    }
  } else if (c == 0x2028) {
    out += "\\u2028";
  } else if (c == 0x2029) {
    out += "\\u2029";
  } else {
    utf8::Append(out, c);
  }
}

void AppendRequoted(std::string& out, std::string_view raw) {
  out += '"';
  const std::size_t n = raw.size();
  std::size_t run = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    i = FindToQuote(raw.data(), i, n);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(raw[i]);
    const unsigned char cls = kQuoteClass[c];
    if (cls == 2) {
      const utf8::Rune r = utf8::Decode(raw, i);
      if (r.valid && r.code != 0x2028 && r.code != 0x2029) {
        i += r.length;
        continue;
      }
      out.append(raw.data() + run, i - run);
      // A broken byte decodes to U+FFFD, which is written as it is.
      AppendEscapedRune(out, r.valid ? r.code : utf8::kReplacement);
      i += r.length;
      run = i;
      continue;
    }
    out.append(raw.data() + run, i - run);
    if (c != '\\') {
      AppendEscapedRune(out, c);  // < > &
      run = ++i;
      continue;
    }
    const Unescaped e = Unescape(raw, i);
    AppendEscapedRune(out, e.rune);
    i += e.length;
    run = i;
  }
  out.append(raw.data() + run, n - run);
  out += '"';
}

}  // namespace detail

namespace {

char* Copy(char* p, const char* s, std::size_t n) {
  std::memcpy(p, s, n);
  return p + n;
}

// Writes the bytes of `s` as AppendQuoted writes them between the quotes,
// at most 6 for each, and returns the end.
char* QuoteBody(char* p, std::string_view s) {
  const std::size_t n = s.size();
  std::size_t run = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    i = FindToQuote(s.data(), i, n);
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned char cls = kQuoteClass[c];
    if (cls == 2) {
      const utf8::Rune r = utf8::Decode(s, i);
      if (r.valid && r.code != 0x2028 && r.code != 0x2029) {
        i += r.length;
        continue;
      }
      p = Copy(p, s.data() + run, i - run);
      p = Copy(p, !r.valid ? "\\ufffd" : r.code == 0x2028 ? "\\u2028" : "\\u2029", 6);
      i += r.length;
      run = i;
      continue;
    }
    p = Copy(p, s.data() + run, i - run);
    switch (c) {
      case '<':
        p = Copy(p, "\\u003c", 6);
        break;
      case '>':
        p = Copy(p, "\\u003e", 6);
        break;
      case '&':
        p = Copy(p, "\\u0026", 6);
        break;
      case '"':
        p = Copy(p, "\\\"", 2);
        break;
      case '\\':
        p = Copy(p, "\\\\", 2);
        break;
      case '\b':
        p = Copy(p, "\\b", 2);
        break;
      case '\t':
        p = Copy(p, "\\t", 2);
        break;
      case '\n':
        p = Copy(p, "\\n", 2);
        break;
      case '\f':
        p = Copy(p, "\\f", 2);
        break;
      case '\r':
        p = Copy(p, "\\r", 2);
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        p = Copy(p, "\\u00", 4);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
      }
    }
    run = ++i;
  }
  return Copy(p, s.data() + run, n - run);
}

// Texts are written in blocks of about this many bytes, so that the room
// set aside for their escapes stays small however long the text is.
constexpr std::size_t kQuoteBlock = 4096;

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  const std::size_t old = out.size();
  if (s.size() <= kQuoteBlock) {
    out.resize_and_overwrite(old + 6 * s.size() + 2, [&](char* base, std::size_t) {
      char* p = base + old;
      *p++ = '"';
      p = QuoteBody(p, s);
      *p++ = '"';
      return static_cast<std::size_t>(p - base);
    });
    return;
  }
  out += '"';
  for (std::size_t at = 0; at < s.size();) {
    std::size_t end = std::min(s.size(), at + kQuoteBlock);
    // Cut ahead of a byte that starts a sequence, or after three that
    // continue one: every sequence begun in the block then ends in it, and
    // is read as the whole text would read it.
    for (int k = 0; k < 3 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80;
         ++k) {
      ++end;
    }
    const std::string_view block = s.substr(at, end - at);
    const std::size_t size = out.size();
    out.resize_and_overwrite(size + 6 * block.size(), [&](char* base, std::size_t) {
      return static_cast<std::size_t>(QuoteBody(base + size, block) - base);
    });
    at = end;
  }
  out += '"';
}

void WriteCompact(std::string& out, const Value& v) { Writer(out, false).Write(v); }

void AppendIndented(std::string& out, const Value& v, std::size_t depth) {
  Writer(out, true, depth).Write(v);
}

void WriteIndented(std::ostream& out, const Value& v) {
  ChunkedOutput chunked(out);
  chunked.buffer().reserve(ChunkedOutput::kChunk + 256);
  Writer(chunked, true).Write(v);
}

}  // namespace lintrace::json
