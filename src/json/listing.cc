// The list envelope read piece by piece, keeping only chosen texts. The
// roles and misfits follow envelope.cc: the root must be an object (or
// null, the parser checks that), the matching member an array (or null)
// whose items are objects (or null, an item without keys). Numbers count
// only inside items, where DecodeEnvelope builds values; elsewhere they are
// only checked by the grammar. "totalCount" at the root is read as there.
#include <string>

#include "json/parser.h"
#include "json/stream.h"

namespace lintrace::json {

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
      field_ = detail::KeyMatches(key, key_) ? Field::kList
               : key == "totalCount"         ? Field::kTotal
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
    total_ = detail::WholeCount(literal);
    return;
  }
  if (item_depth_ != 0) (void)ToNumber(literal);  // a value DecodeEnvelope builds
  Scalar(Value::Kind::kNumber, nullptr);
}

}  // namespace lintrace::json
