// The list answers of the lineage server: an object whose member under the
// listing's key (letter case aside) holds the items, and a "totalCount"
// member that says how many items the whole listing has. One reader walks
// an answer piece by piece as it arrives and hands each item, as soon as it
// ends, to a sink: whole, for the forms that write items as the server sent
// them, or as the texts of a few named members, for the text forms.
#ifndef LINTRACE_OPENLINEAGE_LISTING_H_
#define LINTRACE_OPENLINEAGE_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/flat.h"
#include "json/json.h"
#include "json/stream.h"

namespace lintrace {

// Whether a member's key is the listing's key without regard to letter
// case, as Envelope matches it.
bool KeyMatches(std::string_view a, std::string_view b);
// What a "totalCount" literal counts, as Envelope reads it (see below).
std::optional<std::uint64_t> WholeCount(std::string_view literal);

// Receives the items of a listing one after another, in the server's order.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // What the sink reads of each item. nullptr: the item whole, through
  // Item. Otherwise only the texts of the item's members of these names,
  // through Row; the rest of the item is only checked, not decoded.
  virtual const std::vector<std::string>* columns() const { return nullptr; }
  // The item whole, as the server sent it: an object, or null. Valid only
  // during the call.
  virtual void Item(const json::FlatValue& item) { (void)item; }
  // The texts of the columns, one for each name in order: the member's
  // text when the member is there and holds a text, else the empty text
  // (of repeated keys the last one counts). Valid only during the call.
  virtual void Row(std::span<const std::string> texts) { (void)texts; }
  // Forgets the last `count` items it was given, where it can (a sink that
  // keeps them; one that has written them cannot): whether it did.
  virtual bool TakeBack(std::size_t count) { return count == 0; }
  // The items given so far will not be taken back.
  virtual void Settle() {}
};

// The sink of the text forms: the items' texts under named columns, kept
// until the listing is whole.
class Items : public ItemSink {
 public:
  explicit Items(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  const std::vector<std::string>& fields() const { return fields_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The text of the field named `field` of item `item`; the empty text when
  // no field has that name.
  std::string_view Text(std::size_t item, std::string_view field) const;

  const std::vector<std::string>* columns() const override { return &fields_; }
  void Row(std::span<const std::string> texts) override;
  bool TakeBack(std::size_t count) override;

 private:
  std::vector<std::string> fields_;
  std::size_t count_ = 0;
  std::string texts_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // item by item
};

// What tells one item of a listing from another: the texts at these paths
// (member names from the item down, such as {"run", "runId"}), eight at
// most. An item whose texts there are all empty cannot be told apart from
// others.
using ItemIdentity = std::vector<std::vector<std::string>>;

// One list answer, walked piece by piece. The answer must be an object or
// null; the member whose key equals the listing's key without regard to
// letter case (ASCII letters, and U+017F and U+212A as "s" and "k", as
// simple case folding has it) holds the list; null, a missing member or a
// null value give an empty list; items must be objects or null (null reads
// as an object without keys, or as the null item to a sink of whole items).
// Other members are only checked to be well-formed, numbers out of range in
// them included; numbers inside items must be in range. Use it with
// json::StreamParser::Expect::kObjectOrNull.
//
// Of several members with the listing's key the last one counts: the
// items of an earlier one are taken back from the sink, where it can. A
// sink that cannot gets both, one after the other; the server sends one
// such member.
class Envelope : public json::Sink {
 public:
  // `identity` names what tells items apart (none: nothing is looked for).
  Envelope(std::string_view key, ItemSink& items, ItemIdentity identity = {});

  // Called with the ID of each item in order (see ItemIdentity; joined when
  // there are several texts, the empty text when all are empty or there is
  // no identity) before it goes to the sink: false keeps it from the sink.
  std::function<bool(std::string_view id)> admit;

  // Once the answer is read: what the root member whose key is exactly
  // "totalCount" holds (the last such member counts), as a count when it is
  // a number whose nearest double is a whole number from zero up (beyond 64
  // bits: the largest count); nothing for any other value or without such a
  // member.
  std::optional<std::uint64_t> total_count() const { return total_; }
  // The items the answer held, handed on or not, and those handed on.
  std::size_t count() const { return count_; }
  std::size_t passed() const { return passed_; }

  void BeginObject(std::uint64_t offset) override;
  void BeginArray(std::uint64_t offset) override;
  void End(std::uint64_t offset) override;
  void Key(std::string_view key) override;
  void Text(std::string_view text) override;
  void UndecodedText() override;
  void Atom(const json::Value& value) override;
  void Number(std::string_view literal) override;

 private:
  // kItem is an item's own object, kInner any array or object inside one.
  enum class Role : unsigned char { kRoot, kList, kItem, kInner, kOther };
  enum class Field : unsigned char { kNone, kList, kTotal };
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
  struct Frame {
    Role role;
    bool object;
    // Inside an item: the paths of the identity that lead into this one,
    // one bit each.
    std::uint8_t paths;
  };

  void Open(bool object);
  // A value that is not an array or an object, as found in the innermost
  // open one; `text` is the decoded text, or nullptr for any other value.
  void Scalar(json::Value::Kind kind, const std::string_view* text);
  // The identity's paths that the member `key` of the innermost object,
  // at `depth` below the item, continues.
  std::uint8_t Continued(std::uint8_t paths, std::size_t depth, std::string_view key) const {
    std::uint8_t out = 0;
    for (std::size_t p = 0; p < identity_.size(); ++p) {
      const std::vector<std::string>& path = identity_[p];
      if ((paths >> p & 1) != 0 && path.size() > depth && path[depth] == key) out |= 1u << p;
    }
    return out;
  }
  // The items of an earlier member with the listing's key, taken back.
  void ClearList();
  void BeginItem();
  void EndItem();
  // Whether the strings that follow are decoded: keys at the root, and in
  // items what the sink or the identity reads.
  void Update() {
    if (open_.empty()) return;
    const Frame& top = open_.back();
    texts_ = top.role == Role::kRoot || top.role == Role::kItem ||
             (top.role == Role::kInner && (columns_ == nullptr || top.paths != 0));
  }

  std::string key_, where_;
  ItemSink& items_;
  const std::vector<std::string>* columns_;  // nullptr: whole items
  const ItemIdentity identity_;
  std::vector<Frame> open_;
  std::size_t item_at_ = 0;  // the index of the item's own frame in open_
  Field field_ = Field::kNone;
  std::size_t column_ = kNoColumn;  // in an item: the column being read
  std::size_t alias_ = kNoColumn;   // the column that is the whole identity, read as one
  std::uint8_t member_paths_ = 0;   // in an item: the paths the member's value is on
  json::FlatValue item_;            // whole items: the one being read
  std::vector<std::string> row_;    // columns: the texts of the one being read
  std::vector<std::string> parts_;  // the identity's texts of the one being read
  std::string id_;
  std::size_t count_ = 0, passed_ = 0;
  std::optional<std::uint64_t> total_;
};

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_LISTING_H_
