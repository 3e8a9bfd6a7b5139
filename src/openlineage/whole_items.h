// The items of a list answer, each built whole while the answer is read and
// handed on as soon as it ends, so that a listing of any length holds one
// item at a time.
#ifndef LINTRACE_OPENLINEAGE_WHOLE_ITEMS_H_
#define LINTRACE_OPENLINEAGE_WHOLE_ITEMS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/flat.h"
#include "json/json.h"
#include "json/stream.h"

namespace lintrace {

// Receives the items of a listing one after another, in the server's order.
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  // The item as the server sent it: an object, or null. Valid only during
  // the call.
  virtual void Item(const json::FlatValue& item) = 0;
};

// One list answer read as the listings read it (the root an object or
// null; the member whose key is the envelope key, letter case aside, the
// last such member counting, an array or null; its items objects or null;
// "totalCount" at the root), with each item built whole and handed to
// `items` when it ends. An item is passed on only while `pass()` is true;
// its ID (the text of the member `id_field`, or the empty text) is kept in
// ids() either way. Use it with json::StreamParser::Expect::kObjectOrNull.
//
// Items of a later member with the envelope key follow those already
// passed on: a sink cannot take them back. The server sends one such member.
class WholeItems : public json::Sink {
 public:
  WholeItems(std::string_view key, std::string_view id_field, ItemSink& items);

  std::optional<std::uint64_t> total_count() const { return total_; }
  // The IDs of the items read, in order.
  const std::vector<std::string>& ids() const { return ids_; }

  // Whether the next items are passed on.
  void set_pass(bool pass) { pass_ = pass; }
  // Called with the ID of each item before it is passed on; it may stop
  // the passing.
  std::function<void(std::string_view)> on_id;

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

  void Open(json::Value::Kind kind);
  void Scalar(json::Value::Kind kind, const json::Value* value);
  void Hand();
  void Update() {
    texts_ = !open_.empty() && (open_.back() == Role::kRoot || open_.back() == Role::kItem);
  }

  std::string key_, id_field_, where_;
  ItemSink& items_;
  std::vector<Role> open_;
  Field field_ = Field::kNone;
  json::FlatValue item_;  // the item being read, its memory kept for the next
  std::vector<std::string> ids_;
  std::optional<std::uint64_t> total_;
  bool pass_ = true;
};

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_WHOLE_ITEMS_H_
