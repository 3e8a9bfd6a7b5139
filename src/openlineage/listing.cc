// The list answer read piece by piece, keeping only chosen texts. The root
// must be an object (or null, the parser checks that), the matching member
// an array (or null) whose items are objects (or null, an item without
// keys). Numbers count only inside items and as "totalCount" at the root;
// elsewhere they are only checked by the grammar.
#include "openlineage/listing.h"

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

void Items::Truncate(std::size_t count) {
  if (count >= size()) return;
  texts_.resize(spans_[count * fields_.size()].first);
  spans_.resize(count * fields_.size());
}

Listing::Listing(std::string_view key, Items& items)
    : key_(key),
      where_(" in \"" + std::string(key) + "\""),
      items_(items),
      start_items_(items.spans_.size()),
      start_texts_(items.texts_.size()),
      current_(items.fields_.size()) {}

void Listing::ClearList() {
  items_.spans_.resize(start_items_);
  items_.texts_.resize(start_texts_);
}

void Listing::BeginItem() {
  for (std::string& text : current_) text.clear();
}

void Listing::EndItem() {
  for (const std::string& text : current_) {
    items_.spans_.emplace_back(items_.texts_.size(), text.size());
    items_.texts_ += text;
  }
}

void Listing::Open(Value::Kind kind) {
  Role role = Role::kOther;
  if (open_.empty()) {
    if (kind == Value::Kind::kObject) role = Role::kRoot;
  } else {
    switch (open_.back()) {
      case Role::kRoot:
        if (field_ == Field::kList) {
          if (kind == Value::Kind::kArray) {
            ClearList();  // of several matching members the last one counts
            role = Role::kList;
          } else {
            Misfit("an array" + where_, kind);
          }
        } else if (field_ == Field::kTotal) {
          total_.reset();
        }
        break;
      case Role::kList:
        if (kind == Value::Kind::kObject) {
          BeginItem();
          role = Role::kItem;
        } else {
          Misfit("an object" + where_, kind);
        }
        break;
      case Role::kItem:
        if (item_field_ != kNoField) current_[item_field_].clear();
        break;
      case Role::kOther:
        break;
    }
  }
  open_.push_back(role);
  if (role == Role::kItem) item_depth_ = open_.size();
  Update();
}

void Listing::BeginObject(std::uint64_t) { Open(Value::Kind::kObject); }
void Listing::BeginArray(std::uint64_t) { Open(Value::Kind::kArray); }

void Listing::End(std::uint64_t) {
  const Role role = open_.back();
  open_.pop_back();
  if (role == Role::kItem) {
    EndItem();
    item_depth_ = 0;
  }
  Update();
}

void Listing::Key(std::string_view key) {
  switch (open_.back()) {
    case Role::kRoot:
      field_ = KeyMatches(key, key_) ? Field::kList
               : key == kTotalCount  ? Field::kTotal
                                     : Field::kNone;
      break;
    case Role::kItem: {
      item_field_ = kNoField;
      const std::vector<std::string>& fields = items_.fields_;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key == fields[i]) item_field_ = i;  // of equal fields the last
      }
      break;
    }
    default:
      break;
  }
}

void Listing::Scalar(Value::Kind kind, const std::string_view* text) {
  if (open_.empty()) return;  // a null answer: no list
  switch (open_.back()) {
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
      if (item_field_ != kNoField) {
        if (text != nullptr) {
          current_[item_field_].assign(*text);
        } else {
          current_[item_field_].clear();
        }
      }
      break;
    case Role::kOther:
      break;
  }
}

void Listing::Text(std::string_view text) { Scalar(Value::Kind::kText, &text); }
void Listing::UndecodedText() { Scalar(Value::Kind::kText, nullptr); }
void Listing::Atom(const Value& value) { Scalar(value.kind(), nullptr); }

void Listing::Number(std::string_view literal) {
  if (!open_.empty() && open_.back() == Role::kRoot && field_ == Field::kTotal) {
    total_ = WholeCount(literal);
    return;
  }
  if (item_depth_ != 0) (void)ToNumber(literal);  // a value an item may keep
  Scalar(Value::Kind::kNumber, nullptr);
}

}  // namespace lintrace
