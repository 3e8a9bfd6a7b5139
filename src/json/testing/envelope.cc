// The reference reader's two answer shapes: a list under an envelope key,
// and one object.
//
// The envelope is walked by hand so that only the list is built: every
// other member is only checked by the grammar, without values, so neither
// its size nor a number out of range in it matters.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/parser.h"
#include "json/testing/parser.h"
#include "json/testing/reference.h"

namespace lintrace::json::reference {

namespace {

// Folds one code point the way key matching compares them: ASCII letters
// without case, and the two non-ASCII characters whose simple case folding
// lands in ASCII, U+017F LONG S and U+212A KELVIN SIGN.
char32_t Fold(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(ascii::ToLower(static_cast<char>(c)));
  if (c == 0x017F) return 's';
  if (c == 0x212A) return 'k';
  return c;
}

// Whether two keys are equal without regard to letter case, as the list
// envelope's key is matched. The client's listing has its own copy of this
// rule (openlineage/listing.cc); this one stays apart so that the reference
// is a second opinion, not the same code read twice.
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

using detail::KindAt;
using detail::Syntax;
using detail::SyntaxText;

// At the value of a member that matched the envelope key (white space
// skipped). The list is one level down, its items two.
bool ParseList(Parser& p, std::string_view key, std::vector<Value>* list) {
  const std::string where = " in \"" + std::string(key) + "\"";
  std::optional<Value::Kind> kind = KindAt(p.Peek());
  if (kind != Value::Kind::kArray) {
    if (kind == Value::Kind::kNull) {
      list->clear();
    } else if (kind) {
      p.MisfitKind("an array" + where, *kind);
    }
    return p.ParseValue(1, false, nullptr);
  }
  list->clear();  // of several matching members the last one counts
  p.Advance();
  if (!p.More()) return false;
  if (p.Peek() == ']') {
    p.Advance();
    return true;
  }
  for (;;) {
    if (!p.More()) return false;
    kind = KindAt(p.Peek());
    if (kind == Value::Kind::kObject) {
      Value item;
      if (!p.ParseValue(2, true, &item)) return false;
      if (!p.has_misfit()) list->push_back(std::move(item));
    } else {
      if (kind == Value::Kind::kNull) {
        if (!p.has_misfit()) list->push_back(Value::Object({}));
      } else if (kind) {
        p.MisfitKind("an object" + where, *kind);
      }
      if (!p.ParseValue(2, false, nullptr)) return false;
    }
    if (!p.More()) return false;
    if (p.Peek() == ']') {
      p.Advance();
      return true;
    }
    if (!p.Consume(',', Syntax::kAfterElement)) return false;
  }
}

// At the first value of the body.
bool ParseEnvelope(Parser& p, std::string_view key, std::vector<Value>* list) {
  if (p.Peek() != '{') {
    const std::optional<Value::Kind> kind = KindAt(p.Peek());
    if (kind && *kind != Value::Kind::kNull) p.MisfitKind("an object or null", *kind);
    return p.ParseValue(0, false, nullptr);
  }
  p.Advance();
  if (!p.More()) return false;
  if (p.Peek() == '}') {
    p.Advance();
    return true;
  }
  for (;;) {
    if (!p.More()) return false;
    if (p.Peek() != '"') return p.Fail(Syntax::kBeginKey);
    std::string_view name;
    if (!p.ParseString(&name)) return false;
    // `name` may point into a buffer that the next string reuses.
    const bool match = KeyMatches(name, key);
    if (!p.Consume(':', Syntax::kAfterKey) || !p.More()) return false;
    const bool parsed = match ? ParseList(p, key, list) : p.ParseValue(1, false, nullptr);
    if (!parsed) return false;
    if (!p.More()) return false;
    if (p.Peek() == '}') {
      p.Advance();
      return true;
    }
    if (!p.Consume(',', Syntax::kAfterMember)) return false;
  }
}

}  // namespace

Result<Value> DecodeObject(std::string_view body) {
  Parser p(body);
  if (!p.SkipToValue()) return std::unexpected(Error(std::string(SyntaxText(Syntax::kEof))));
  const char c = p.Peek();
  if (c != '{' && c != 'n') {
    if (auto kind = KindAt(c)) p.MisfitKind("an object or null", *kind);
  }
  Value v;
  p.ParseValue(0, true, &v);
  if (auto error = p.TakeError()) return std::unexpected(std::move(*error));
  return v;
}

Result<std::vector<Value>> DecodeEnvelope(std::string_view body, std::string_view key) {
  Parser p(body);
  if (!p.SkipToValue()) return std::unexpected(Error(std::string(SyntaxText(Syntax::kEof))));
  std::vector<Value> list;
  ParseEnvelope(p, key, &list);
  if (auto error = p.TakeError()) return std::unexpected(std::move(*error));
  return list;
}

}  // namespace lintrace::json::reference
