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

using detail::KeyMatches;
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
