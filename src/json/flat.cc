// Elements are gathered as TreeBuilder gathers them: the finished elements
// of every open array and object back to back on one vector, moved to the
// table of closed ones (sorted, for an object) when their container ends.
// Writing walks the table with an explicit stack, as the tree's writer
// walks a tree, and copies the texts as they were escaped on arrival.
#include "json/flat.h"

#include <algorithm>
#include <array>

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

void Newline(std::string& out, std::size_t depth) {
  if (depth <= kIndentLevels) {
    out.append(kNewline.data(), 1 + 2 * depth);
  } else {
    out += '\n';
    out.append(2 * depth, ' ');
  }
}

}  // namespace

void FlatValue::Begin(bool object) { frames_.push_back({object, open_.size(), {}}); }

void FlatValue::Key(std::string_view key) {
  Entry& e = frames_.back().key;
  e.key = bytes_.size();
  e.key_length = key.size();
  bytes_ += key;
  AppendQuoted(bytes_, key);
  e.quoted_length = bytes_.size() - e.key - e.key_length;
  e.prefix = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    e.prefix = e.prefix << 8 | (k < key.size() ? static_cast<unsigned char>(key[k]) : 0);
  }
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
  if (frames_.size() == 1 && frames_.front().object) {
    bytes_ += text;
    e.decoded_length = text.size();
  }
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
  Entry* m = open_.data() + f.start;
  std::size_t n = open_.size() - f.start;
  if (f.object) n = SortAndDropRepeats(m, n);
  Entry e;
  e.kind = f.object ? Kind::kObject : Kind::kArray;
  e.at = done_.size();
  e.length = n;
  done_.insert(done_.end(), m, m + n);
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
}

// Keys compared byte by byte, the prefixes first; equal keys keep their
// document order, and only the last of them stays.
std::size_t FlatValue::SortAndDropRepeats(Entry* m, std::size_t n) const {
  auto less = [this](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return KeyOf(a) < KeyOf(b);
  };
  if (n <= 24) {
    for (std::size_t i = 1; i < n; ++i) {
      if (!less(m[i], m[i - 1])) continue;
      const Entry tmp = m[i];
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

std::string_view FlatValue::TextAt(std::string_view key) const {
  if (root_.kind != Kind::kObject) return {};
  for (std::size_t i = root_.at; i < root_.at + root_.length; ++i) {
    const Entry& e = done_[i];
    if (KeyOf(e) != key) continue;
    if (e.kind != Kind::kText) return {};
    return {bytes_.data() + e.at + e.length, e.decoded_length};
  }
  return {};
}

void FlatValue::Write(std::string& out, std::size_t depth, bool indent) const {
  stack_.clear();
  // Writes a scalar or an empty container whole, or the opening bracket of
  // a non-empty one, whose elements the loop then writes.
  auto open = [&](const Entry& e) {
    switch (e.kind) {
      case Kind::kNull:
        out += "null";
        return;
      case Kind::kScalar:
      case Kind::kText:
        out.append(bytes_.data() + e.at, e.length);
        return;
      case Kind::kArray:
      case Kind::kObject: {
        const bool object = e.kind == Kind::kObject;
        if (e.length == 0) {
          out += object ? "{}" : "[]";
          return;
        }
        out += object ? '{' : '[';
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
      if (indent) Newline(out, depth + stack_.size());
      out += object ? '}' : ']';
      continue;
    }
    const Entry& e = *f.next++;
    if (&e != f.first) out += ',';
    if (indent) Newline(out, depth + stack_.size());
    if (f.object) {
      out.append(bytes_.data() + e.key + e.key_length, e.quoted_length);
      out += indent ? ": " : ":";
    }
    open(e);  // may grow stack_: `f` is not used after this
  }
}

void FlatValue::AppendIndented(std::string& out, std::size_t depth) const {
  Write(out, depth, true);
}

void FlatValue::AppendCompact(std::string& out) const { Write(out, 0, false); }

}  // namespace lintrace::json
