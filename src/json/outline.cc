// The indented form written from a body and its outline.
//
// The body has been read whole without an error, so it is well-formed up to
// the end of its first value and the walk below needs no checks. Arrays are
// written as they come. For an object, its members are gathered first (each
// key, decoded only when it holds an escape or a byte from 0x80 up, and
// where its value begins; the outline steps over a nested array or object
// at once), sorted by key with the last of repeated keys kept, and then
// written one by one. Nesting is kept on explicit stacks, as in the other
// written forms.
#include <algorithm>
#include <limits>
#include <ostream>
#include <string>

#include "base/ascii.h"
#include "base/output.h"
#include "base/utf8.h"
#include "json/parser.h"
#include "json/stream.h"

namespace lintrace::json {

void Outline::Begin(std::uint64_t offset) {
  open_.emplace_back(entries_.size(), offset);
  entries_.push_back({0, 0});
}

void Outline::End(std::uint64_t offset) {
  const auto [index, start] = open_.back();
  open_.pop_back();
  const std::uint64_t length = offset - start;
  const std::uint64_t count = entries_.size() - index;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (length >= kMax || count >= kMax) {
    large_[index] = {length, count};
    entries_[index] = {static_cast<std::uint32_t>(kMax), static_cast<std::uint32_t>(kMax)};
  } else {
    entries_[index] = {static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(count)};
  }
}

// Reads the outline for the writer.
class OutlineReader {
 public:
  explicit OutlineReader(const Outline& outline) : o_(outline) {}
  std::uint64_t Length(std::size_t index) const {
    const Outline::Entry& e = o_.entries_[index];
    if (e.length == std::numeric_limits<std::uint32_t>::max()) return o_.large_.at(index).first;
    return e.length;
  }
  std::uint64_t Count(std::size_t index) const {
    const Outline::Entry& e = o_.entries_[index];
    if (e.count == std::numeric_limits<std::uint32_t>::max()) return o_.large_.at(index).second;
    return e.count;
  }

 private:
  const Outline& o_;
};

namespace {

constexpr std::size_t kScalar = std::numeric_limits<std::size_t>::max();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class BodyWriter {
 public:
  BodyWriter(std::ostream& out, std::string_view body, const Outline& outline)
      : out_(out), s_(body), outline_(outline), buf_(out_.buffer()) {
    buf_.reserve(ChunkedOutput::kChunk + 4096);
  }

  void Write() {
    const std::size_t at = SkipSpace(0);
    Open(at, 0);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.object) {
        if (f.next == f.last) {
          CloseFrame('}');
          continue;
        }
        const Member m = members_[f.next++];
        if (f.next - 1 != f.first) buf_ += ',';
        Newline();
        detail::AppendRequoted(buf_, s_.substr(m.raw_key, m.raw_key_length));
        buf_ += ": ";
        if (m.index == kScalar) {
          WriteScalar(m.value, m.value_end);
        } else {
          Open(m.value, m.index);  // may grow stack_: `f` is not used after this
        }
      } else {
        std::size_t p = SkipSpace(f.pos);
        if (s_[p] == ']') {
          CloseFrame(']');
          continue;
        }
        if (s_[p] == ',') {
          buf_ += ',';
          p = SkipSpace(p + 1);
        }
        Newline();
        if (s_[p] == '{' || s_[p] == '[') {
          const std::size_t index = f.next_index;
          f.next_index += outline_.Count(index);
          f.pos = p + outline_.Length(index) + 1;
          Open(p, index);
        } else {
          f.pos = ScalarEnd(p);
          WriteScalar(p, f.pos);
        }
      }
      out_.MaybeFlush();
    }
    out_.Flush();
  }

 private:
  struct Member {
    std::size_t key;  // the decoded key: in the body, or in keys_ when `decoded`
    std::size_t key_length;
    bool decoded;
    std::size_t raw_key;  // the bytes between the key's quotes
    std::size_t raw_key_length;
    std::size_t value;      // where the value begins
    std::size_t index;      // its outline entry, or kScalar
    std::size_t value_end;  // of a scalar: where it ends
    std::uint64_t prefix;   // the key's first 8 bytes, big-endian, zero-padded
  };
  struct Frame {
    bool object;
    // arrays: where the next element or the closing bracket is, and the
    // outline entry of the next array or object among the elements
    std::size_t pos;
    std::size_t next_index;
    // objects: the sorted members on members_, the next one to write, and
    // the length of keys_ before them
    std::size_t first, next, last;
    std::size_t keys_mark;
  };

  std::size_t SkipSpace(std::size_t p) const {
    while (IsSpace(s_[p])) ++p;
    return p;
  }

  // At a string's opening quote, or anywhere inside it but right after a
  // backslash: the index after its closing quote.
  std::size_t StringEnd(std::size_t p) const {
    std::size_t i = p + 1;
    for (;;) {
      i = detail::FindInString(s_.data(), i, s_.size(), false);
      if (s_[i] == '"') return i + 1;
      i += 2;  // a backslash and the byte it escapes
    }
  }

  std::size_t ScalarEnd(std::size_t p) const {
    switch (s_[p]) {
      case '"':
        return StringEnd(p);
      case 't':
      case 'n':
        return p + 4;
      case 'f':
        return p + 5;
      default: {
        // By the grammar: a first value "01" is the number 0.
        const std::size_t n = s_.size();
        auto digits = [&] {
          while (p < n && ascii::IsDigit(s_[p])) ++p;
        };
        if (s_[p] == '-') ++p;
        if (s_[p] == '0') {
          ++p;
        } else {
          digits();
        }
        if (p < n && s_[p] == '.') {
          ++p;
          digits();
        }
        if (p < n && (s_[p] == 'e' || s_[p] == 'E')) {
          ++p;
          if (s_[p] == '+' || s_[p] == '-') ++p;
          digits();
        }
        return p;
      }
    }
  }

  // Writes the scalar from p to end.
  void WriteScalar(std::size_t p, std::size_t end) {
    switch (s_[p]) {
      case '"':
        detail::AppendRequoted(buf_, s_.substr(p + 1, end - p - 2));
        break;
      case 't':
      case 'f':
      case 'n':
        buf_.append(s_.data() + p, end - p);
        break;
      default: {
        std::string unused;
        detail::AppendNumber(buf_, detail::NumberValue(s_.substr(p, end - p), &unused).value_or(0));
      }
    }
  }

  // The value at p, with outline entry `index` when it is an array or an
  // object: written whole, or opened on the stack.
  void Open(std::size_t p, std::size_t index) {
    const char c = s_[p];
    if (c == '[') {
      const std::size_t first = SkipSpace(p + 1);
      if (s_[first] == ']') {
        buf_ += "[]";
        return;
      }
      buf_ += '[';
      stack_.push_back({false, first, index + 1, 0, 0, 0, 0});
      return;
    }
    if (c != '{') {
      WriteScalar(p, ScalarEnd(p));
      return;
    }
    const std::size_t keys_mark = keys_.size();
    const std::size_t first = members_.size();
    Gather(p, index);
    const std::size_t last = first + SortAndDropRepeats(first);
    members_.resize(last);
    if (last == first) {
      buf_ += "{}";
      keys_.resize(keys_mark);
      return;
    }
    buf_ += '{';
    stack_.push_back({true, 0, 0, first, first, last, keys_mark});
  }

  // Appends the members of the object at p to members_, in body order.
  void Gather(std::size_t p, std::size_t index) {
    std::size_t next_index = index + 1;
    std::size_t q = SkipSpace(p + 1);
    while (s_[q] != '}') {
      // A key without a backslash or a byte from 0x80 up is its own text.
      std::size_t key_end = detail::FindInString(s_.data(), q + 1, s_.size(), true);
      const bool plain = s_[key_end] == '"';
      key_end = plain ? key_end + 1 : StringEnd(key_end - 1);
      Member m{};
      m.raw_key = q + 1;
      m.raw_key_length = key_end - q - 2;
      const std::string_view raw = s_.substr(m.raw_key, m.raw_key_length);
      if (plain) {
        m.key = m.raw_key;
        m.key_length = m.raw_key_length;
        m.decoded = false;
      } else {
        const std::string key = DecodeKey(raw);
        m.key = keys_.size();
        m.key_length = key.size();
        m.decoded = true;
        keys_ += key;
      }
      q = SkipSpace(SkipSpace(key_end) + 1);  // over the colon
      m.value = q;
      if (s_[q] == '{' || s_[q] == '[') {
        m.index = next_index;
        next_index += outline_.Count(m.index);
        q += outline_.Length(m.index) + 1;
      } else {
        m.index = kScalar;
        q = ScalarEnd(q);
        m.value_end = q;
      }
      const std::string_view key = KeyOf(m);
      m.prefix = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        m.prefix = m.prefix << 8 | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0);
      }
      members_.push_back(m);
      q = SkipSpace(q);
      if (s_[q] == ',') q = SkipSpace(q + 1);
    }
  }

  // The decoded text of a key with escapes or bytes from 0x80 up: escapes
  // resolved, a byte that begins no valid UTF-8 sequence read as U+FFFD.
  static std::string DecodeKey(std::string_view raw) {
    std::string key;
    std::size_t run = 0;  // first byte not yet copied
    for (std::size_t i = 0; i < raw.size();) {
      const auto c = static_cast<unsigned char>(raw[i]);
      if (c == '\\') {
        key.append(raw.substr(run, i - run));
        const detail::Unescaped e = detail::Unescape(raw, i);
        utf8::Append(key, e.rune);
        run = i += e.length;
      } else if (c >= 0x80) {
        const utf8::Rune r = utf8::Decode(raw, i);
        if (r.valid) {
          i += r.length;
          continue;
        }
        key.append(raw.substr(run, i - run));
        utf8::Append(key, utf8::kReplacement);
        run = ++i;
      } else {
        ++i;
      }
    }
    key.append(raw.substr(run));
    return key;
  }

  std::string_view KeyOf(const Member& m) const {
    return m.decoded ? std::string_view(keys_).substr(m.key, m.key_length)
                     : s_.substr(m.key, m.key_length);
  }

  // Sorts members_ from `first` on by key, keeping the body order of equal
  // keys, and keeps only the last of each key; how many are left.
  std::size_t SortAndDropRepeats(std::size_t first) {
    Member* m = members_.data() + first;
    const std::size_t n = members_.size() - first;
    // The prefixes decide unless they are equal, and then the whole keys do.
    auto less = [this](const Member& a, const Member& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return KeyOf(a) < KeyOf(b);
    };
    if (n <= 24) {
      for (std::size_t i = 1; i < n; ++i) {
        if (!less(m[i], m[i - 1])) continue;
        const Member tmp = m[i];
        std::size_t j = i;
        for (; j > 0 && less(tmp, m[j - 1]); --j) m[j] = m[j - 1];
        m[j] = tmp;
      }
    } else if (!std::is_sorted(m, m + n, less)) {
      std::stable_sort(m, m + n, less);
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
      if (r + 1 < n && m[r].prefix == m[r + 1].prefix && KeyOf(m[r]) == KeyOf(m[r + 1])) continue;
      m[w++] = m[r];
    }
    return w;
  }

  void CloseFrame(char bracket) {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.object) {
      members_.resize(f.first);
      keys_.resize(f.keys_mark);
    }
    Newline();
    buf_ += bracket;
  }

  void Newline() {
    buf_ += '\n';
    buf_.append(2 * stack_.size(), ' ');
  }

  ChunkedOutput out_;
  std::string_view s_;
  OutlineReader outline_;
  std::string& buf_;  // out_'s
  std::vector<Frame> stack_;
  std::vector<Member> members_;
  std::string keys_;
};

}  // namespace

void WriteIndented(std::ostream& out, std::string_view body, const Outline& outline) {
  BodyWriter(out, body, outline).Write();
}

}  // namespace lintrace::json
