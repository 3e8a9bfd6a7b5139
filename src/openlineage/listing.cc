// The list answer walked piece by piece. The root must be an object (or
// null, the parser checks that), the matching member an array (or null)
// whose items are objects (or null, an item without keys). Only what a sink
// or the identity needs is decoded: the keys at the root, and inside items
// the keys and texts of the columns and the identity's paths, or every text
// of an item that is kept whole. Numbers count only inside items and as
// "totalCount" at the root; elsewhere they are only checked by the grammar.
#include "openlineage/listing.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"

namespace lintrace {
namespace {

using json::Value;

constexpr std::string_view kTotalCount = "totalCount";

// Folds one code point the way the listing's key is compared: ASCII
// letters without case, and the two non-ASCII characters whose simple case
// folding lands in ASCII, U+017F LONG S and U+212A KELVIN SIGN.
char32_t Fold(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(ascii::ToLower(static_cast<char>(c)));
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

}  // namespace

bool KeyMatches(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const utf8::Rune ra = utf8::Decode(a, i);
    const utf8::Rune rb = utf8::Decode(b, j);
    if (Fold(ra.code) != Fold(rb.code)) return false;
    i += ra.length;
    j += rb.length;
  }
  return i == a.size() && j == b.size();
}

// The "totalCount" literal as a count: a number whose nearest double is a
// whole number, at least zero. Anything else, a number beyond the range of
// a double included, counts as no total. Counts beyond 64 bits stand as the
// largest one.
std::optional<std::uint64_t> WholeCount(std::string_view literal) {
  double d = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec != std::errc() || !(d >= 0) || std::floor(d) != d) return std::nullopt;
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::string_view Items::Text(std::size_t item, std::string_view field) const {
  for (std::size_t column = 0; column < fields_.size(); ++column) {
    if (fields_[column] == field) {
      const auto [at, length] = spans_[item * fields_.size() + column];
      return std::string_view(texts_).substr(at, length);
    }
  }
  return {};
}

void Items::Row(std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    spans_.emplace_back(texts_.size(), text.size());
    texts_ += text;
  }
  ++count_;
}

bool Items::TakeBack(std::size_t count) {
  if (count > count_) count = count_;
  count_ -= count;
  const std::size_t spans = count_ * fields_.size();
  if (spans < spans_.size()) {
    texts_.resize(spans_[spans].first);
    spans_.resize(spans);
  }
  return true;
}

Envelope::Envelope(std::string_view key, ItemSink& items, ItemIdentity identity)
    : key_(key),
      where_(" in \"" + std::string(key) + "\""),
      items_(items),
      columns_(items.columns()),
      identity_(std::move(identity)),
      parts_(identity_.size()) {
  assert(identity_.size() <= 8);  // one bit each in a Frame
  if (columns_ != nullptr) {
    row_.resize(columns_->size());
    // An ID that is one of the columns needs no key compared twice.
    if (identity_.size() == 1 && identity_[0].size() == 1) {
      for (std::size_t i = 0; i < columns_->size(); ++i) {
        if ((*columns_)[i] == identity_[0][0]) alias_ = i;
      }
    }
  }
}

void Envelope::ClearList() {
  if (passed_ != 0 && !items_.TakeBack(passed_)) return;
  passed_ = count_ = 0;
}

void Envelope::BeginItem() {
  for (std::string& text : row_) text.clear();
  for (std::string& text : parts_) text.clear();
}

void Envelope::EndItem() {
  ++count_;
  std::string_view id;
  if (alias_ != kNoColumn) {
    id = row_[alias_];
  } else if (parts_.size() == 1) {
    id = parts_[0];
  } else if (!parts_.empty()) {
    // Each text with its length in front, so that no two sets of texts
    // join to the same ID; all empty is the empty ID.
    id_.clear();
    bool any = false;
    for (const std::string& part : parts_) any = any || !part.empty();
    if (any) {
      for (const std::string& part : parts_) {
        id_ += std::to_string(part.size());
        id_ += ':';
        id_ += part;
      }
    }
    id = id_;
  }
  if (!admit || admit(id)) {
    ++passed_;
    if (columns_ != nullptr) {
      items_.Row(row_);
    } else {
      items_.Item(item_);
    }
  }
  item_.Clear();
}

void Envelope::Open(bool object) {
  // Most containers of an answer lie deep inside items that only give
  // columns: nothing in them is read.
  if (!open_.empty() && open_.back().role == Role::kInner && open_.back().paths == 0 &&
      columns_ != nullptr) {
    open_.push_back({Role::kInner, object, 0});
    return;
  }
  const Value::Kind kind = object ? Value::Kind::kObject : Value::Kind::kArray;
  Frame frame{Role::kOther, object, 0};
  if (open_.empty()) {
    if (object) frame.role = Role::kRoot;
  } else {
    const Frame& top = open_.back();
    switch (top.role) {
      case Role::kRoot:
        if (field_ == Field::kList) {
          if (!object) {
            ClearList();
            frame.role = Role::kList;
          } else {
            Misfit("an array" + where_, kind);
          }
        } else if (field_ == Field::kTotal) {
          total_.reset();
        }
        break;
      case Role::kList:
        if (object) {
          BeginItem();
          frame.role = Role::kItem;
          frame.paths = static_cast<std::uint8_t>((1u << identity_.size()) - 1);
        } else {
          Misfit("an object" + where_, kind);
        }
        break;
      case Role::kItem:
      case Role::kInner:
        frame.role = Role::kInner;
        if (top.object) {
          if (top.role == Role::kItem && column_ != kNoColumn) row_[column_].clear();
          // The member's value replaces what an earlier one of the same
          // key gave; only the paths that go on below it lead into it.
          for (std::size_t p = 0; member_paths_ != 0 && p < identity_.size(); ++p) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << p);
            if ((member_paths_ & bit) == 0) continue;
            parts_[p].clear();
            if (object && identity_[p].size() > open_.size() - item_at_) frame.paths |= bit;
          }
          member_paths_ = 0;
        }
        break;
      case Role::kOther:
        break;
    }
  }
  if (columns_ == nullptr && (frame.role == Role::kItem || frame.role == Role::kInner)) {
    if (object) {
      item_.BeginObject();
    } else {
      item_.BeginArray();
    }
  }
  open_.push_back(frame);
  if (frame.role == Role::kItem) item_at_ = open_.size() - 1;
  Update();
}

void Envelope::BeginObject(std::uint64_t) { Open(true); }
void Envelope::BeginArray(std::uint64_t) { Open(false); }

void Envelope::End(std::uint64_t) {
  const Role role = open_.back().role;
  if (role == Role::kInner && columns_ != nullptr) {
    open_.pop_back();
    Update();
    return;
  }
  open_.pop_back();
  if (role == Role::kItem || role == Role::kInner) {
    if (columns_ == nullptr) item_.End();
    if (role == Role::kItem) EndItem();
  }
  Update();
}

void Envelope::Key(std::string_view key) {
  const Frame& top = open_.back();
  switch (top.role) {
    case Role::kRoot:
      field_ = KeyMatches(key, key_) ? Field::kList
               : key == kTotalCount  ? Field::kTotal
                                     : Field::kNone;
      break;
    case Role::kItem:
      if (columns_ != nullptr) {
        column_ = kNoColumn;
        for (std::size_t i = 0; i < columns_->size(); ++i) {
          if (key == (*columns_)[i]) column_ = i;  // of equal fields the last
        }
        if (alias_ != kNoColumn) break;  // the ID is that column's text
      } else {
        item_.Key(key);
      }
      member_paths_ = top.paths == 0 ? 0 : Continued(top.paths, 0, key);
      break;
    case Role::kInner:
      if (columns_ == nullptr) item_.Key(key);
      member_paths_ = top.paths == 0 ? 0 : Continued(top.paths, open_.size() - 1 - item_at_, key);
      break;
    default:
      break;
  }
}

void Envelope::Scalar(Value::Kind kind, const std::string_view* text) {
  if (open_.empty()) return;  // a null answer: no list
  const Frame& top = open_.back();
  switch (top.role) {
    case Role::kRoot:
      if (field_ == Field::kList) {
        if (kind == Value::Kind::kNull) {
          ClearList();
        } else {
          Misfit("an array" + where_, kind);
        }
      } else if (field_ == Field::kTotal) {
        total_.reset();
      }
      break;
    case Role::kList:
      if (kind == Value::Kind::kNull) {
        BeginItem();  // an item without keys
        EndItem();
      } else {
        Misfit("an object" + where_, kind);
      }
      break;
    case Role::kItem:
    case Role::kInner:
      if (!top.object) break;
      if (top.role == Role::kItem && column_ != kNoColumn) {
        if (text != nullptr) {
          row_[column_].assign(*text);
        } else {
          row_[column_].clear();
        }
      }
      if (member_paths_ != 0) {
        // The path's text when this member is its last key and holds a
        // text; a path that would go on below a scalar finds nothing.
        const std::size_t depth = open_.size() - 1 - item_at_;
        for (std::size_t p = 0; p < identity_.size(); ++p) {
          if ((member_paths_ & (1u << p)) == 0) continue;
          if (text != nullptr && identity_[p].size() == depth + 1) {
            parts_[p].assign(*text);
          } else {
            parts_[p].clear();
          }
        }
        member_paths_ = 0;
      }
      break;
    case Role::kOther:
      break;
  }
}

void Envelope::Text(std::string_view text) {
  if (columns_ == nullptr && !open_.empty() &&
      (open_.back().role == Role::kItem || open_.back().role == Role::kInner)) {
    item_.Text(text);
  }
  Scalar(Value::Kind::kText, &text);
}

void Envelope::UndecodedText() {
  // Inside an item only what nothing reads is left undecoded.
  if (!open_.empty() && open_.back().role == Role::kInner) return;
  Scalar(Value::Kind::kText, nullptr);
}

void Envelope::Atom(const Value& value) {
  if (columns_ == nullptr && !open_.empty() &&
      (open_.back().role == Role::kItem || open_.back().role == Role::kInner)) {
    item_.Atom(value);
  }
  Scalar(value.kind(), nullptr);
}

void Envelope::Number(std::string_view literal) {
  if (!open_.empty()) {
    const Role role = open_.back().role;
    if (role == Role::kRoot && field_ == Field::kTotal) {
      total_ = WholeCount(literal);
      return;
    }
    if (role == Role::kItem || role == Role::kInner) {
      // A value an item may keep: it must be in range.
      const std::optional<double> d = ToNumber(literal);
      if (columns_ == nullptr && d) item_.Number(*d);
    }
  }
  Scalar(Value::Kind::kNumber, nullptr);
}

}  // namespace lintrace
