// Elements are gathered as TreeBuilder gathers them: the finished elements
// of every open array and object back to back on one vector, moved to the
// table of closed ones (sorted, for an object) when their container ends.
// Writing walks the table with an explicit stack, as the tree's writer
// walks a tree, and copies the texts as they were escaped on arrival.
#include "json/flat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "json/parser.h"

namespace lintrace::json {
namespace {

// A line break and the indentation of the deepest levels written at once.
constexpr std::size_t kIndentLevels = 64;
constexpr auto kNewline = [] {
  std::array<char, 1 + 2 * kIndentLevels> t{};
  t[0] = '\n';
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = ' ';
  return t;
}();

char* Newline(char* p, std::size_t depth) {
  if (depth <= kIndentLevels) {
    std::memcpy(p, kNewline.data(), 1 + 2 * depth);
    return p + 1 + 2 * depth;
  }
  *p++ = '\n';
  std::memset(p, ' ', 2 * depth);
  return p + 2 * depth;
}

char* Copy(char* p, const char* s, std::size_t n) {
  std::memcpy(p, s, n);
  return p + n;
}

}  // namespace

void FlatValue::Begin(bool object) {
  frames_.push_back({object, open_.size(), {}});
  max_depth_ = std::max(max_depth_, frames_.size());
}

// Escapes only ever lengthen a text: when the quoted form is two bytes
// longer than the text, the bytes between its quotes are the text itself.
void FlatValue::Key(std::string_view key) {
  Entry& e = frames_.back().key;
  e.quoted = bytes_.size();
  AppendQuoted(bytes_, key);
  e.quoted_length = bytes_.size() - e.quoted;
  if (e.quoted_length == key.size() + 2) {
    e.key = e.quoted + 1;
  } else {
    e.key = bytes_.size();
    bytes_ += key;
  }
  e.key_length = key.size();
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, key.data(), std::min<std::size_t>(8, key.size()));
  if constexpr (std::endian::native == std::endian::little) prefix = std::byteswap(prefix);
  e.prefix = prefix;
}

void FlatValue::Put(Entry e) {
  if (frames_.empty()) {
    root_ = e;
    complete_ = true;
    return;
  }
  const Frame& f = frames_.back();
  if (f.object) {
    e.prefix = f.key.prefix;
    e.key = f.key.key;
    e.key_length = f.key.key_length;
    e.quoted = f.key.quoted;
    e.quoted_length = f.key.quoted_length;
  }
  open_.push_back(e);
}

void FlatValue::Text(std::string_view text) {
  Entry e;
  e.kind = Kind::kText;
  e.at = bytes_.size();
  AppendQuoted(bytes_, text);
  e.length = bytes_.size() - e.at;
  e.decoded = e.at + 1;
  if (frames_.size() == 1 && frames_.front().object && e.length != text.size() + 2) {
    e.decoded = bytes_.size();
    bytes_ += text;
  }
  e.decoded_length = text.size();
  Put(e);
}

void FlatValue::Number(double d) {
  Entry e;
  e.kind = Kind::kScalar;
  e.at = bytes_.size();
  detail::AppendNumber(bytes_, d);
  e.length = bytes_.size() - e.at;
  Put(e);
}

void FlatValue::Atom(const Value& value) {
  Entry e;
  if (!value.is_null()) {
    e.kind = Kind::kScalar;
    e.at = bytes_.size();
    bytes_ += value.AsBool() ? "true" : "false";
    e.length = bytes_.size() - e.at;
  }
  Put(e);
}

void FlatValue::End() {
  const Frame f = frames_.back();
  frames_.pop_back();
  const Entry* m = open_.data() + f.start;
  const std::size_t n = open_.size() - f.start;
  Entry e;
  e.kind = f.object ? Kind::kObject : Kind::kArray;
  e.at = done_.size();
  if (f.object) {
    MoveSorted(m, n);
  } else {
    done_.insert(done_.end(), m, m + n);
  }
  e.length = done_.size() - e.at;
  open_.resize(f.start);
  Put(e);
}

void FlatValue::Clear() {
  bytes_.clear();
  frames_.clear();
  open_.clear();
  done_.clear();
  root_ = {};
  complete_ = false;
  max_depth_ = 0;
}

// Keys compared byte by byte, the prefixes first; equal keys keep their
// document order, and only the last of them stays. The sort moves small
// pairs, not the members.
void FlatValue::MoveSorted(const Entry* m, std::size_t n) {
  order_.clear();
  for (std::size_t i = 0; i < n; ++i) order_.push_back({m[i].prefix, i});
  auto less = [this, m](const Order& a, const Order& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return KeyOf(m[a.index]) < KeyOf(m[b.index]);
  };
  Order* o = order_.data();
  if (n <= 24) {
    for (std::size_t i = 1; i < n; ++i) {
      if (!less(o[i], o[i - 1])) continue;
      const Order tmp = o[i];
      std::size_t j = i;
      for (; j > 0 && less(tmp, o[j - 1]); --j) o[j] = o[j - 1];
      o[j] = tmp;
    }
  } else if (!std::is_sorted(o, o + n, less)) {
    std::stable_sort(o, o + n, less);
  }
  for (std::size_t r = 0; r < n; ++r) {
    const Entry& e = m[o[r].index];
    if (r + 1 < n && o[r].prefix == o[r + 1].prefix && KeyOf(e) == KeyOf(m[o[r + 1].index])) {
      continue;
    }
    done_.push_back(e);
  }
}

std::string_view FlatValue::TextAt(std::string_view key) const {
  if (root_.kind != Kind::kObject) return {};
  for (std::size_t i = root_.at; i < root_.at + root_.length; ++i) {
    const Entry& e = done_[i];
    if (KeyOf(e) != key) continue;
    if (e.kind != Kind::kText) return {};
    return {bytes_.data() + e.decoded, e.decoded_length};
  }
  return {};
}

void FlatValue::Write(std::string& out, std::size_t depth, bool indent) const {
  // At most: the bytes kept, and for each element a comma, a line break and
  // indentation before it and before a closing bracket, ": ", two brackets
  // or a null.
  const std::size_t line = indent ? 1 + 2 * (depth + max_depth_ + 1) : 0;
  const std::size_t bound = bytes_.size() + (done_.size() + 1) * (2 * line + 16);
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + bound, [&](char* base, std::size_t) {
    return static_cast<std::size_t>(WriteAt(base + start, depth, indent) - base);
  });
}

char* FlatValue::WriteAt(char* p, std::size_t depth, bool indent) const {
  stack_.clear();
  // Writes a scalar or an empty container whole, or the opening bracket of
  // a non-empty one, whose elements the loop then writes.
  auto open = [&](const Entry& e) {
    switch (e.kind) {
      case Kind::kNull:
        p = Copy(p, "null", 4);
        return;
      case Kind::kScalar:
      case Kind::kText:
        p = Copy(p, bytes_.data() + e.at, e.length);
        return;
      case Kind::kArray:
      case Kind::kObject: {
        const bool object = e.kind == Kind::kObject;
        if (e.length == 0) {
          p = Copy(p, object ? "{}" : "[]", 2);
          return;
        }
        *p++ = object ? '{' : '[';
        const Entry* first = done_.data() + e.at;
        stack_.push_back({first, first, first + e.length, object});
        return;
      }
    }
  };
  open(root_);
  while (!stack_.empty()) {
    WriteFrame& f = stack_.back();
    if (f.next == f.end) {
      const bool object = f.object;
      stack_.pop_back();
      if (indent) p = Newline(p, depth + stack_.size());
      *p++ = object ? '}' : ']';
      continue;
    }
    const Entry& e = *f.next++;
    if (&e != f.first) *p++ = ',';
    if (indent) p = Newline(p, depth + stack_.size());
    if (f.object) {
      p = Copy(p, bytes_.data() + e.quoted, e.quoted_length);
      p = indent ? Copy(p, ": ", 2) : Copy(p, ":", 1);
    }
    open(e);  // may grow stack_: `f` is not used after this
  }
  return p;
}

void FlatValue::AppendIndented(std::string& out, std::size_t depth) const {
  Write(out, depth, true);
}

void FlatValue::AppendCompact(std::string& out) const { Write(out, 0, false); }

}  // namespace lintrace::json
