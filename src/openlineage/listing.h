// The list answers of the lineage server: an object whose member under the
// listing's key (letter case aside) holds the items, and a "totalCount"
// member that says how many items the whole listing has. Read piece by piece
// as an answer arrives, keeping of each item only chosen texts.
#ifndef LINTRACE_OPENLINEAGE_LISTING_H_
#define LINTRACE_OPENLINEAGE_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/stream.h"

namespace lintrace {

// Whether a member's key is the listing's key without regard to letter
// case, as Listing matches it.
bool KeyMatches(std::string_view a, std::string_view b);
// What a "totalCount" literal counts, as Listing reads it (see below).
std::optional<std::uint64_t> WholeCount(std::string_view literal);

// Chosen texts of the items of a list: for each item, one text per field,
// the fields named when the list is made.
class Items {
 public:
  explicit Items(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  const std::vector<std::string>& fields() const { return fields_; }
  std::size_t size() const { return fields_.empty() ? 0 : spans_.size() / fields_.size(); }
  bool empty() const { return size() == 0; }
  // The text of the field named `field` of item `item`; the empty text when
  // no field has that name.
  std::string_view Text(std::size_t item, std::string_view field) const;
  // Keeps the first `count` items only.
  void Truncate(std::size_t count);

 private:
  friend class Listing;
  std::vector<std::string> fields_;
  std::string texts_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // item by item
};

// The items of one list answer. The answer must be an object or null; the
// member whose key equals the listing's key without regard to letter case
// (ASCII letters, and U+017F and U+212A as "s" and "k", as simple case
// folding has it) holds the list, the last such member counting; null, a
// missing member or a null value give an empty list; items must be objects
// or null (null reads as an object without keys). Other members are only
// checked to be well-formed, numbers out of range in them included.
//
// Of each item only the fields of `items` are kept, each read as text: the
// text when the member is there and holds a text, else the empty text (of
// repeated keys the last one counts). They are appended to `items`. Strings
// are decoded only where a key or a field's text may be. Use it with
// json::StreamParser::Expect::kObjectOrNull.
class Listing : public json::Sink {
 public:
  Listing(std::string_view key, Items& items);

  // Once the answer is read: what the root member whose key is exactly
  // "totalCount" holds (the last such member counts), as a count when it is
  // a number whose nearest double is a whole number from zero up (beyond 64
  // bits: the largest count); nothing for any other value or without such a
  // member.
  std::optional<std::uint64_t> total_count() const { return total_; }

  void BeginObject(std::uint64_t offset) override;
  void BeginArray(std::uint64_t offset) override;
  void End(std::uint64_t offset) override;
  void Key(std::string_view key) override;
  void Text(std::string_view text) override;
  void UndecodedText() override;
  void Atom(const json::Value& value) override;
  void Number(std::string_view literal) override;

 private:
  enum class Role : unsigned char { kRoot, kList, kItem, kOther };
  enum class Field : unsigned char { kNone, kList, kTotal };
  static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

  void Open(json::Value::Kind kind);
  // A value that is not an array or an object, as found in the innermost
  // open one.
  void Scalar(json::Value::Kind kind, const std::string_view* text);
  void ClearList();
  void BeginItem();
  void EndItem();
  void Update() {
    texts_ = !open_.empty() && (open_.back() == Role::kRoot || open_.back() == Role::kItem);
  }

  std::string key_, where_;
  Items& items_;
  const std::size_t start_items_, start_texts_;  // what `items_` held before
  std::vector<Role> open_;
  Field field_ = Field::kNone;         // at the root: the member being read
  std::size_t item_field_ = kNoField;  // in an item: the field being read
  std::size_t item_depth_ = 0;         // open_ size inside the current item; 0: none
  std::vector<std::string> current_;   // the item being read
  std::optional<std::uint64_t> total_;
};

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_LISTING_H_
