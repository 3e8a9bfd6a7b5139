// Storage of keys and values.
//
// A Slot is sixteen bytes; byte 15 is the tag:
//   0..15  a text of that many bytes, held in bytes 0..14;
//   0x80   a longer text: bytes 0..7 point to its bytes on the heap, bytes
//          8..14 hold its length (56 bits);
//   0xF0   null; 0xF1 false; 0xF2 true;
//   0xF3   a number: bytes 0..7 hold the double;
//   0xF4   an array, 0xF5 an object: bytes 0..7 point to an exactly sized
//          block of Values / Members (null when empty), bytes 8..14 hold the
//          count.
// Keys use only the two text forms. Nothing else is stored: no capacity, no
// separate size field, no allocator header of our own.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "json/json.h"

namespace lintrace::json {

using detail::Access;
using detail::Slot;

namespace {
namespace slot {

constexpr std::size_t kInlineMax = 15;
constexpr unsigned char kHeapText = 0x80;
constexpr unsigned char kNull = 0xF0;
constexpr unsigned char kFalse = 0xF1;
constexpr unsigned char kTrue = 0xF2;
constexpr unsigned char kNumber = 0xF3;
constexpr unsigned char kArray = 0xF4;
constexpr unsigned char kObject = 0xF5;

unsigned char Tag(const Slot& s) { return s.bytes[15]; }
void SetTag(Slot& s, unsigned char tag) { s.bytes[15] = tag; }

void Clear(Slot& s, unsigned char tag) {
  std::memset(s.bytes, 0, sizeof s.bytes);
  s.bytes[15] = tag;
}

template <typename T>
T* Ptr(const Slot& s) {
  T* p;
  std::memcpy(&p, s.bytes, sizeof p);
  return p;
}

void SetPtr(Slot& s, const void* p) { std::memcpy(s.bytes, &p, sizeof p); }

// Bytes 8..15 read as one word: the count in the low 56 bits, the tag on top.
std::size_t Count(const Slot& s) {
  std::uint64_t w;
  std::memcpy(&w, s.bytes + 8, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(w & 0x00FF'FFFF'FFFF'FFFF);
  } else {
    return static_cast<std::size_t>(w >> 8);
  }
}

void SetCountAndTag(Slot& s, std::uint64_t n, unsigned char tag) {
  std::uint64_t w;
  if constexpr (std::endian::native == std::endian::little) {
    w = n | (std::uint64_t{tag} << 56);
  } else {
    w = (n << 8) | tag;
  }
  std::memcpy(s.bytes + 8, &w, sizeof w);
}

std::string_view TextOf(const Slot& s) {
  const unsigned char tag = Tag(s);
  if (tag <= kInlineMax) return {reinterpret_cast<const char*>(s.bytes), tag};
  return {Ptr<const char>(s), Count(s)};
}

void InitText(Slot& s, std::string_view v) {
  if (v.size() <= kInlineMax) {
    std::memset(s.bytes, 0, sizeof s.bytes);
    if (!v.empty()) std::memcpy(s.bytes, v.data(), v.size());
    s.bytes[15] = static_cast<unsigned char>(v.size());
    return;
  }
  char* p = static_cast<char*>(::operator new(v.size()));
  std::memcpy(p, v.data(), v.size());
  SetPtr(s, p);
  SetCountAndTag(s, v.size(), kHeapText);
}

void FreeText(Slot& s) {
  if (Tag(s) == kHeapText) ::operator delete(Ptr<char>(s));
}

}  // namespace slot

bool IsContainer(const Slot& s) {
  return slot::Tag(s) == slot::kArray || slot::Tag(s) == slot::kObject;
}

template <typename T>
T* Allocate(std::size_t n) {
  return std::allocator<T>().allocate(n);
}

template <typename T>
void Deallocate(T* p, std::size_t n) {
  std::allocator<T>().deallocate(p, n);
}

// Frees the blocks of a container and of everything inside it. Nested
// containers are detached onto a work list instead of being destroyed by
// their own destructors, so a deep document does not become deep recursion;
// the list is only allocated when a block holds a non-empty container.
void DestroyContainer(Slot root) {
  std::vector<Slot> pending;
  auto detach = [&pending](Value& v) {
    Slot& s = Access::Rep(v);
    if (IsContainer(s) && slot::Count(s) != 0) {
      pending.push_back(s);
      slot::SetTag(s, slot::kNull);
    }
  };
  Slot cur = root;
  for (;;) {
    const std::size_t n = slot::Count(cur);
    if (n != 0) {
      if (slot::Tag(cur) == slot::kArray) {
        Value* items = slot::Ptr<Value>(cur);
        for (std::size_t i = 0; i < n; ++i) {
          detach(items[i]);
          items[i].~Value();
        }
        Deallocate(items, n);
      } else {
        Member* members = slot::Ptr<Member>(cur);
        for (std::size_t i = 0; i < n; ++i) {
          detach(members[i].value);
          members[i].~Member();
        }
        Deallocate(members, n);
      }
    }
    if (pending.empty()) return;
    cur = pending.back();
    pending.pop_back();
  }
}

// Gives `dst` (null) a block of the same kind and count as `src`, holding
// default elements, for the copy loop to fill.
void AllocateLike(const Slot& src, Slot& dst) {
  const std::size_t n = slot::Count(src);
  if (slot::Tag(src) == slot::kArray) {
    Value* items = Allocate<Value>(n);
    std::uninitialized_default_construct_n(items, n);
    slot::SetPtr(dst, items);
  } else {
    Member* members = Allocate<Member>(n);
    std::uninitialized_default_construct_n(members, n);
    slot::SetPtr(dst, members);
  }
  slot::SetCountAndTag(dst, n, slot::Tag(src));
}

// Member order: keys compared byte by byte; equal keys keep their document
// order, so the last of them is the one to keep.
std::size_t SortAndDropRepeats(Member* m, std::size_t n) {
  auto less = [](const Member& a, const Member& b) { return a.key.view() < b.key.view(); };
  // Objects in answers are small: insertion sort needs no buffer and is
  // linear for members that already come in order.
  if (n <= 24) {
    for (std::size_t i = 1; i < n; ++i) {
      if (!less(m[i], m[i - 1])) continue;
      Member tmp = std::move(m[i]);
      std::size_t j = i;
      for (; j > 0 && less(tmp, m[j - 1]); --j) m[j] = std::move(m[j - 1]);
      m[j] = std::move(tmp);
    }
  } else if (!std::is_sorted(m, m + n, less)) {
    std::stable_sort(m, m + n, less);
  }
  std::size_t w = 0;
  for (std::size_t r = 0; r < n; ++r) {
    if (r + 1 < n && m[r].key.view() == m[r + 1].key.view()) continue;
    if (w != r) m[w] = std::move(m[r]);
    ++w;
  }
  return w;
}

}  // namespace

// --- Key ---

Key::Key() { slot::InitText(rep_, {}); }
Key::Key(std::string_view s) { slot::InitText(rep_, s); }
Key::~Key() { slot::FreeText(rep_); }
Key::Key(Key&& o) noexcept : rep_(o.rep_) { slot::InitText(o.rep_, {}); }
Key& Key::operator=(Key&& o) noexcept {
  if (this != &o) {
    slot::FreeText(rep_);
    rep_ = o.rep_;
    slot::InitText(o.rep_, {});
  }
  return *this;
}
Key::Key(const Key& o) { slot::InitText(rep_, o.view()); }
Key& Key::operator=(const Key& o) {
  if (this != &o) *this = Key(o);
  return *this;
}
std::string_view Key::view() const { return slot::TextOf(rep_); }

// --- Value ---

Value::Value() { slot::Clear(rep_, slot::kNull); }
Value::~Value() { Release(); }

void Value::Release() noexcept {
  if (slot::Tag(rep_) == slot::kHeapText) {
    slot::FreeText(rep_);
  } else if (IsContainer(rep_)) {
    DestroyContainer(rep_);
  }
  slot::Clear(rep_, slot::kNull);
}

Value::Value(Value&& o) noexcept : rep_(o.rep_) { slot::Clear(o.rep_, slot::kNull); }

// `o` is taken out first, so that freeing the old tree cannot reach it.
Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    const Slot taken = o.rep_;
    slot::Clear(o.rep_, slot::kNull);
    Release();
    rep_ = taken;
  }
  return *this;
}

Value::Value(const Value& o) {
  slot::Clear(rep_, slot::kNull);
  CopyFrom(o);
}

Value& Value::operator=(const Value& o) {
  if (this != &o) *this = Value(o);
  return *this;
}

// *this is null. Like destruction, copying walks nested containers with a
// work list rather than by recursion. Every block is filled with default
// elements before its copy starts, so a failed allocation leaves a tree the
// destructor can free.
void Value::CopyFrom(const Value& o) {
  auto copy_flat = [](const Slot& src, Slot& dst) {
    if (slot::Tag(src) == slot::kHeapText) {
      slot::InitText(dst, slot::TextOf(src));
    } else {
      dst = src;  // scalars, inline texts, empty containers
    }
  };
  if (!IsContainer(o.rep_) || slot::Count(o.rep_) == 0) {
    copy_flat(o.rep_, rep_);
    return;
  }
  std::vector<std::pair<const Value*, Value*>> pending;
  AllocateLike(o.rep_, rep_);
  pending.emplace_back(&o, this);
  auto copy_element = [&](const Value& src, Value& dst) {
    const Slot& s = Access::Rep(src);
    if (IsContainer(s) && slot::Count(s) != 0) {
      AllocateLike(s, Access::Rep(dst));
      pending.emplace_back(&src, &dst);
    } else {
      copy_flat(s, Access::Rep(dst));
    }
  };
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    const std::size_t n = slot::Count(src->rep_);
    if (slot::Tag(src->rep_) == slot::kArray) {
      const Value* from = slot::Ptr<Value>(src->rep_);
      Value* to = slot::Ptr<Value>(dst->rep_);
      for (std::size_t i = 0; i < n; ++i) copy_element(from[i], to[i]);
    } else {
      const Member* from = slot::Ptr<Member>(src->rep_);
      Member* to = slot::Ptr<Member>(dst->rep_);
      for (std::size_t i = 0; i < n; ++i) {
        to[i].key = from[i].key;
        copy_element(from[i].value, to[i].value);
      }
    }
  }
}

Value Value::Bool(bool b) {
  Value v;
  slot::Clear(v.rep_, b ? slot::kTrue : slot::kFalse);
  return v;
}

Value Value::Number(double d) {
  Value v;
  slot::Clear(v.rep_, slot::kNumber);
  std::memcpy(v.rep_.bytes, &d, sizeof d);
  return v;
}

Value Value::Text(std::string_view s) {
  Value v;
  slot::InitText(v.rep_, s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  return detail::MoveArray(items.data(), items.size());
}

Value Value::Object(std::vector<Member> members) {
  return detail::MoveObject(members.data(), members.size());
}

Value detail::MoveArray(Value* items, std::size_t n) {
  Value v;
  Slot& s = Access::Rep(v);
  if (n != 0) {
    Value* block = Allocate<Value>(n);
    std::uninitialized_move_n(items, n, block);
    slot::SetPtr(s, block);
  } else {
    slot::SetPtr(s, nullptr);
  }
  slot::SetCountAndTag(s, n, slot::kArray);
  return v;
}

Value detail::MoveObject(Member* members, std::size_t n) {
  n = SortAndDropRepeats(members, n);
  Value v;
  Slot& s = Access::Rep(v);
  if (n != 0) {
    Member* block = Allocate<Member>(n);
    std::uninitialized_move_n(members, n, block);
    slot::SetPtr(s, block);
  } else {
    slot::SetPtr(s, nullptr);
  }
  slot::SetCountAndTag(s, n, slot::kObject);
  return v;
}

Value::Kind Value::kind() const {
  switch (slot::Tag(rep_)) {
    case slot::kNull:
      return Kind::kNull;
    case slot::kFalse:
    case slot::kTrue:
      return Kind::kBool;
    case slot::kNumber:
      return Kind::kNumber;
    case slot::kArray:
      return Kind::kArray;
    case slot::kObject:
      return Kind::kObject;
    default:
      return Kind::kText;
  }
}

bool Value::AsBool() const { return slot::Tag(rep_) == slot::kTrue; }

double Value::AsNumber() const {
  if (slot::Tag(rep_) != slot::kNumber) return 0;
  double d;
  std::memcpy(&d, rep_.bytes, sizeof d);
  return d;
}

std::string_view Value::AsText() const {
  return kind() == Kind::kText ? slot::TextOf(rep_) : std::string_view();
}

std::span<const Value> Value::Items() const {
  if (slot::Tag(rep_) != slot::kArray || slot::Count(rep_) == 0) return {};
  return {slot::Ptr<const Value>(rep_), slot::Count(rep_)};
}

std::span<const Member> Value::Members() const {
  if (slot::Tag(rep_) != slot::kObject || slot::Count(rep_) == 0) return {};
  return {slot::Ptr<const Member>(rep_), slot::Count(rep_)};
}

const Value* Value::Find(std::string_view key) const {
  std::span<const Member> m = Members();
  auto it = std::lower_bound(m.begin(), m.end(), key,
                             [](const Member& a, std::string_view k) { return a.key.view() < k; });
  if (it == m.end() || it->key.view() != key) return nullptr;
  return &it->value;
}

std::string_view Value::TextAt(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->AsText() : std::string_view();
}

const Value* Value::ArrayAt(std::string_view key) const {
  const Value* v = Find(key);
  return v && v->is_array() ? v : nullptr;
}

const Value* Value::ObjectAt(std::string_view key) const {
  const Value* v = Find(key);
  return v && v->is_object() ? v : nullptr;
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "boolean";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kText:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace lintrace::json
