// The tree as one more sink of the streaming parser, and the decoders of
// json.h built on it.
//
// The finished elements of all open containers sit back to back on
// `values_` / `members_`; when a container closes, its elements are moved
// into one exactly sized block. So the work is linear in the body, and
// allocations happen per text and per container, never per character.
#include <algorithm>
#include <string>

#include "json/json.h"
#include "json/stream.h"

namespace lintrace::json {

void TreeBuilder::BeginObject(std::uint64_t) {
  frames_.push_back({true, members_.size(), json::Key()});
}

void TreeBuilder::BeginArray(std::uint64_t) {
  frames_.push_back({false, values_.size(), json::Key()});
}

void TreeBuilder::End(std::uint64_t) {
  const Frame& f = frames_.back();
  Value v;
  if (f.object) {
    v = detail::MoveObject(members_.data() + f.start, members_.size() - f.start);
    members_.resize(f.start);
  } else {
    v = detail::MoveArray(values_.data() + f.start, values_.size() - f.start);
    values_.resize(f.start);
  }
  frames_.pop_back();
  Put(std::move(v));
}

void TreeBuilder::Key(std::string_view key) { frames_.back().key = json::Key(key); }

void TreeBuilder::Text(std::string_view text) { Put(Value::Text(text)); }

void TreeBuilder::Atom(const Value& value) { Put(value); }

void TreeBuilder::Number(std::string_view literal) {
  if (const std::optional<double> d = ToNumber(literal)) Put(Value::Number(*d));
}

void TreeBuilder::Put(Value v) {
  if (frames_.empty()) {
    root_ = std::move(v);
  } else if (Frame& f = frames_.back(); f.object) {
    members_.push_back({std::move(f.key), std::move(v)});
  } else {
    values_.push_back(std::move(v));
  }
}

namespace {

Result<FirstValue> Read(std::string_view body, StreamParser::Expect expect) {
  TreeBuilder tree;
  StreamParser parser(tree, expect);
  (void)parser.Feed(body);
  if (Status status = parser.Finish(); !status) return std::unexpected(std::move(status.error()));
  return FirstValue{tree.Take(), static_cast<std::size_t>(parser.end().value_or(body.size()))};
}

}  // namespace

Result<FirstValue> DecodeFirst(std::string_view body) {
  return Read(body, StreamParser::Expect::kAnyValue);
}

Result<Value> Decode(std::string_view body) {
  Result<FirstValue> first = Read(body, StreamParser::Expect::kAnyValue);
  if (!first) return std::unexpected(std::move(first.error()));
  return std::move(first->value);
}

Result<Value> DecodeObject(std::string_view body) {
  Result<FirstValue> first = Read(body, StreamParser::Expect::kObjectOrNull);
  if (!first) return std::unexpected(std::move(first.error()));
  return std::move(first->value);
}

}  // namespace lintrace::json
