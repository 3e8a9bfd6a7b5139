// Generic JSON values: the tree the streaming reader (stream.h) builds,
// the decoders that read a whole body into one, the scanner that tells
// where a body's first value ends, and the two written forms (compact and
// indented).
//
// Values: null, boolean, number (a double), text, array, object. Objects keep
// their members sorted by key in byte order, each key once (when a document
// repeats a key, the last occurrence wins).
//
// A Value is sixteen bytes and a Member thirty-two: texts of up to 15 bytes
// live in place, longer ones, arrays and objects in one exactly sized heap
// block each. A decoded document thus takes roughly twice the size of its
// text, which matters for lineage answers of a hundred megabytes.
#ifndef LINTRACE_JSON_JSON_H_
#define LINTRACE_JSON_JSON_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lintrace::json {

class Value;
struct Member;

namespace detail {
// Raw storage shared by Key and Value: byte 15 tells what the other fifteen
// hold (see value.cc).
struct alignas(8) Slot {
  unsigned char bytes[16];
};
struct Access;
}  // namespace detail

// The key of an object member: a text stored like a Value's text, so that a
// member takes 32 bytes instead of the 48 a std::string key would cost.
// Reads like a std::string_view and converts to std::string.
class Key {
 public:
  Key();                                                   // empty
  Key(std::string_view s);                                 // NOLINT: implicit, like std::string
  Key(const char* s) : Key(std::string_view(s)) {}         // NOLINT
  Key(const std::string& s) : Key(std::string_view(s)) {}  // NOLINT
  ~Key();
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&);
  Key& operator=(const Key&);

  std::string_view view() const;
  operator std::string_view() const { return view(); }          // NOLINT
  operator std::string() const { return std::string(view()); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }  // not NUL-terminated
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  // Byte order. One overload each serves Key, std::string, string_view and
  // literals alike (a Key on the right converts; the unrewritten form wins).
  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) {
    return a.view() <=> b;
  }
  friend std::ostream& operator<<(std::ostream& os, const Key& k) { return os << k.view(); }

 private:
  friend struct detail::Access;
  detail::Slot rep_;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kText, kArray, kObject };

  Value();  // null
  ~Value();
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&);
  Value& operator=(const Value&);

  static Value Bool(bool b);
  static Value Number(double d);
  static Value Text(std::string_view s);
  static Value Array(std::vector<Value> items);
  // Sorts the members by key; of repeated keys the last one stays.
  static Value Object(std::vector<Member> members);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_text() const { return kind() == Kind::kText; }

  bool AsBool() const;                      // false unless a boolean
  double AsNumber() const;                  // 0 unless a number
  std::string_view AsText() const;          // empty unless a text
  std::span<const Value> Items() const;     // empty unless an array
  std::span<const Member> Members() const;  // empty unless an object

  // Object reading: the member's value, or nullptr when this is not an
  // object or has no such key.
  const Value* Find(std::string_view key) const;
  // The member as text: its text, or the empty text when the key is missing
  // or holds another kind.
  std::string_view TextAt(std::string_view key) const;
  // The member when it holds an array / an object, else nullptr.
  const Value* ArrayAt(std::string_view key) const;
  const Value* ObjectAt(std::string_view key) const;

 private:
  friend struct detail::Access;
  void Release() noexcept;
  void CopyFrom(const Value& other);
  detail::Slot rep_;
};

struct Member {
  Key key;
  Value value;
};

namespace detail {
// The codec's own way in to the storage of keys and values.
struct Access {
  static Slot& Rep(Value& v) { return v.rep_; }
  static const Slot& Rep(const Value& v) { return v.rep_; }
  static Slot& Rep(Key& k) { return k.rep_; }
  static const Slot& Rep(const Key& k) { return k.rep_; }
};

// Builds an array from `n` values, moving them out (they are left null).
Value MoveArray(Value* items, std::size_t n);
// Sorts the `n` members by key in place, keeps the last of repeated keys and
// builds an object from them, moving them out.
Value MoveObject(Member* members, std::size_t n);
}  // namespace detail

// The name of a kind as error texts use it: "null", "boolean", "number",
// "string", "array", "object".
std::string_view KindName(Value::Kind kind);

// Decodes the first JSON value of `body`; whatever follows it is ignored.
// Causes: "EOF" for an empty or blank body, "unexpected EOF" for one that
// ends inside the value, otherwise a short text naming the problem. A syntax
// error anywhere in the value is reported ahead of a number out of range.
// The body is read by the streaming parser (stream.h) into a TreeBuilder.
[[nodiscard]] Result<Value> Decode(std::string_view body);

// Like Decode, for answers that must be one object or null: the first value
// of any other kind is an error ("expected an object or null, found array").
[[nodiscard]] Result<Value> DecodeObject(std::string_view body);

// The first value of a body and where it ended.
struct FirstValue {
  Value value;
  std::size_t end;  // the offset just past the value
};

// Like Decode, and tells where in `body` the value ended, so that a caller
// can look at what follows it without reading the value again.
[[nodiscard]] Result<FirstValue> DecodeFirst(std::string_view body);

// Tells, piece by piece as a body arrives, when its first value has ended,
// so that the rest need not be read: the decoders never look past it. Only
// an object, an array or a string is recognised as ended (a number or a
// literal ends only where the body does). It tracks brackets and strings,
// not the grammar: a malformed value may count as ended, and the decoder
// then reports the fault.
class FirstValueEnd {
 public:
  FirstValueEnd() = default;
  // A scanner that has read the start of a well-formed value up to a point
  // between two of its tokens, where `depth` arrays and objects are open
  // (none: it has read nothing but white space).
  static FirstValueEnd Between(std::size_t depth) {
    FirstValueEnd scanner;
    if (depth != 0) {
      scanner.state_ = State::kStructure;
      scanner.depth_ = depth;
    }
    return scanner;
  }

  // Feeds the next piece; true once the first value has ended (and from
  // then on).
  bool Feed(std::string_view piece);

 private:
  enum class State { kBefore, kStructure, kString, kEscape, kScalar, kEnded };
  State state_ = State::kBefore;
  std::size_t depth_ = 0;  // open brackets
};

// Appends `s` as a JSON string with the tool's escapes (see write.cc).
void AppendQuoted(std::string& out, std::string_view s);

// Compact form: no white space between tokens. In both forms a number that
// is not finite (only a Value made by hand can hold one) is written as null.
void WriteCompact(std::string& out, const Value& v);

// Appends `v` in the indented form as the value of a member or element
// nested `depth` levels deep: its inner lines are indented `depth` levels
// further; the first line has no indentation of its own.
void AppendIndented(std::string& out, const Value& v, std::size_t depth);

// Indented form: two spaces per level, "key": value, members in key order.
// No line break after the last closing bracket. Written to `out` in chunks
// as it goes, never held whole in memory.
void WriteIndented(std::ostream& out, const Value& v);

}  // namespace lintrace::json

#endif  // LINTRACE_JSON_JSON_H_
