// The roles and misfits are those of the listings' reading of an envelope:
// only the texts of keys at the root and of whole items are decoded; every
// container inside an item belongs to the item's tree.
#include "openlineage/whole_items.h"

#include "openlineage/listing.h"

namespace lintrace {

using json::Value;

WholeItems::WholeItems(std::string_view key, std::string_view id_field, ItemSink& items)
    : key_(key), id_field_(id_field), where_(" in \"" + std::string(key) + "\""), items_(items) {}

// Hands on item_, which holds a whole item or, for a null one, nothing.
void WholeItems::Hand() {
  std::string_view id = item_.TextAt(id_field_);
  ids_.emplace_back(id);
  if (on_id) on_id(id);
  if (pass_) items_.Item(item_);
  item_.Clear();
}

void WholeItems::Open(Value::Kind kind) {
  Role role = Role::kOther;
  const bool object = kind == Value::Kind::kObject;
  if (open_.empty()) {
    if (object) role = Role::kRoot;
  } else {
    switch (open_.back()) {
      case Role::kRoot:
        if (field_ == Field::kList) {
          if (kind == Value::Kind::kArray) {
            role = Role::kList;
          } else {
            Misfit("an array" + where_, kind);
          }
        } else if (field_ == Field::kTotal) {
          total_.reset();
        }
        break;
      case Role::kList:
        if (object) {
          role = Role::kItem;
        } else {
          Misfit("an object" + where_, kind);
        }
        break;
      case Role::kItem:
        role = Role::kItem;
        break;
      case Role::kOther:
        break;
    }
  }
  if (role == Role::kItem) {
    if (object) {
      item_.BeginObject();
    } else {
      item_.BeginArray();
    }
  }
  open_.push_back(role);
  Update();
}

void WholeItems::BeginObject(std::uint64_t) { Open(Value::Kind::kObject); }
void WholeItems::BeginArray(std::uint64_t) { Open(Value::Kind::kArray); }

void WholeItems::End(std::uint64_t) {
  const Role role = open_.back();
  open_.pop_back();
  if (role == Role::kItem) {
    item_.End();
    if (open_.back() != Role::kItem) Hand();
  }
  Update();
}

void WholeItems::Key(std::string_view key) {
  switch (open_.back()) {
    case Role::kRoot:
      field_ = KeyMatches(key, key_) ? Field::kList
               : key == "totalCount" ? Field::kTotal
                                     : Field::kNone;
      break;
    case Role::kItem:
      item_.Key(key);
      break;
    default:
      break;
  }
}

// A value that is not an array or an object; `value` is it, except for a
// text at the root, which is not kept.
void WholeItems::Scalar(Value::Kind kind, const Value* value) {
  if (open_.empty()) return;  // a null answer: no list
  switch (open_.back()) {
    case Role::kRoot:
      if (field_ == Field::kList && kind != Value::Kind::kNull) {
        Misfit("an array" + where_, kind);
      } else if (field_ == Field::kTotal) {
        total_.reset();
      }
      break;
    case Role::kList:
      if (kind == Value::Kind::kNull) {
        Hand();
      } else {
        Misfit("an object" + where_, kind);
      }
      break;
    case Role::kItem:
      item_.Atom(*value);
      break;
    case Role::kOther:
      break;
  }
}

void WholeItems::Text(std::string_view text) {
  if (!open_.empty() && open_.back() == Role::kItem) {
    item_.Text(text);
    return;
  }
  Scalar(Value::Kind::kText, nullptr);
}

void WholeItems::UndecodedText() { Scalar(Value::Kind::kText, nullptr); }

void WholeItems::Atom(const Value& value) { Scalar(value.kind(), &value); }

void WholeItems::Number(std::string_view literal) {
  if (!open_.empty() && open_.back() == Role::kRoot && field_ == Field::kTotal) {
    total_ = WholeCount(literal);
    return;
  }
  if (!open_.empty() && open_.back() == Role::kItem) {
    if (const std::optional<double> d = ToNumber(literal)) item_.Number(*d);
    return;
  }
  Scalar(Value::Kind::kNumber, nullptr);
}

}  // namespace lintrace
