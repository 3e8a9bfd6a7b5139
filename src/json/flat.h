// One value kept in flat buffers that are reused from value to value, for
// readers that take a long run of values one at a time and write each out:
// the items of a listing. Building and dropping a tree of Values for each
// item costs a heap block for every text, array and object and a second
// pass to escape every text; here the texts are escaped as they come, the
// arrays and objects are ranges of one table, and clearing keeps the
// memory for the next value.
//
// The written forms are byte for byte those of the Value the same calls
// would build (json.h): members in key order, the last of repeated keys
// kept, numbers through a double.
#ifndef LINTRACE_JSON_FLAT_H_
#define LINTRACE_JSON_FLAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace lintrace::json {

class FlatValue {
 public:
  // Building, in the order of the document: a key before each member's
  // value. Only one value is built; End closes the innermost open array or
  // object.
  void BeginObject() { Begin(true); }
  void BeginArray() { Begin(false); }
  void End();
  void Key(std::string_view key);
  void Text(std::string_view text);
  void Number(double d);
  void Atom(const Value& value);  // null or a boolean

  // Forgets the value and keeps the memory; the value is null again.
  void Clear();

  // Whether the value is complete (a scalar given, or its outermost array
  // or object ended).
  bool done() const { return complete_; }
  bool is_null() const { return root_.kind == Kind::kNull; }
  // The member of the object as text: its text, or the empty text when
  // this is not an object, the key is missing or holds another kind.
  std::string_view TextAt(std::string_view key) const;

  // As AppendIndented(out, value, depth) and WriteCompact(out, value).
  void AppendIndented(std::string& out, std::size_t depth) const;
  void AppendCompact(std::string& out) const;

 private:
  enum class Kind : unsigned char { kNull, kScalar, kText, kArray, kObject };
  struct Entry {
    std::uint64_t prefix = 0;  // the key's first 8 bytes, big-endian, zero-padded
    // Members: the key on bytes_, decoded and written.
    std::size_t key = 0;
    std::size_t key_length = 0;
    std::size_t quoted = 0;
    std::size_t quoted_length = 0;
    // Scalars: the written form on bytes_; arrays and objects: their
    // elements on done_.
    std::size_t at = 0;
    std::size_t length = 0;
    // Texts that are members of the outermost object: the decoded text on
    // bytes_, for TextAt.
    std::size_t decoded = 0;
    std::size_t decoded_length = 0;
    Kind kind = Kind::kNull;
  };
  struct Frame {
    bool object;
    std::size_t start;  // its first element on open_
    Entry key;          // objects: the key of the member being read
  };

  void Begin(bool object);
  void Put(Entry e);
  std::string_view KeyOf(const Entry& e) const { return {bytes_.data() + e.key, e.key_length}; }
  // Appends the `n` members at `m` to done_ in key order, the last of
  // repeated keys kept.
  void MoveSorted(const Entry* m, std::size_t n);
  void Write(std::string& out, std::size_t depth, bool indent) const;
  char* WriteAt(char* p, std::size_t depth, bool indent) const;

  std::string bytes_;          // keys and written scalars, back to back
  std::vector<Frame> frames_;  // the open arrays and objects
  std::vector<Entry> open_;    // the finished elements of the open ones
  std::vector<Entry> done_;    // the elements of the closed ones, by ranges
  Entry root_;
  bool complete_ = false;
  std::size_t max_depth_ = 0;  // the most arrays and objects open at once
  struct Order {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Order> order_;  // an object's members while they are sorted

  struct WriteFrame {
    const Entry* first;
    const Entry* next;
    const Entry* end;
    bool object;
  };
  mutable std::vector<WriteFrame> stack_;
};

}  // namespace lintrace::json

#endif  // LINTRACE_JSON_FLAT_H_
