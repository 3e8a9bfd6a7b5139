// Generic JSON values, their decoder and their two written forms.
//
// Values: null, boolean, number (a double), text, array, object. Objects keep
// their members sorted by key in byte order, each key once (when a document
// repeats a key, the last occurrence wins).
#ifndef LINTRACE_OPENLINEAGE_JSON_H_
#define LINTRACE_OPENLINEAGE_JSON_H_

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openlineage/error.h"

namespace lintrace::json {

struct Member;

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
  static Value Text(std::string s);
  static Value Array(std::vector<Value> items);
  // Sorts the members by key; of repeated keys the last one stays.
  static Value Object(std::vector<Member> members);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_text() const { return kind() == Kind::kText; }

  bool AsBool() const;             // false unless a boolean
  double AsNumber() const;         // 0 unless a number
  std::string_view AsText() const; // empty unless a text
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
  struct Rep;
  // (implementation-defined representation)
};

struct Member {
  std::string key;
  Value value;
};

// Decodes the first JSON value of `body`; whatever follows it is ignored.
// Causes: "EOF" for an empty or blank body, "unexpected EOF" for one that
// ends inside the value, otherwise a short text naming the problem.
Result<Value> Decode(std::string_view body);

// Decodes a list envelope: the body must be an object or null; the member
// whose key equals `key` without regard to letter case supplies the list
// (the last such member wins); null, a missing member or a null value give
// an empty list; items must be objects or null (null reads as an object
// without keys). Other members are only checked to be well-formed.
Result<std::vector<Value>> DecodeEnvelope(std::string_view body, std::string_view key);

// Appends `s` as a JSON string with the tool's escapes (see json.cc).
void AppendQuoted(std::string& out, std::string_view s);

// Compact form: no white space between tokens.
void WriteCompact(std::string& out, const Value& v);

// Indented form: two spaces per level, "key": value, members in key order.
// No line break after the last closing bracket.
void WriteIndented(std::ostream& out, const Value& v);

}  // namespace lintrace::json

#endif  // LINTRACE_OPENLINEAGE_JSON_H_
