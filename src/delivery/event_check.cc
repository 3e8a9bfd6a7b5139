/*
 * Decides whether a text can be an event: decodes the first JSON value, checks its kind, then
 * looks at what follows it.
 */
#include "delivery/event_check.h"

#include <algorithm>
#include <string>

#include "json/json.h"

namespace lintrace::delivery {

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

Status CheckEvent(std::string_view text) {
  Result<json::FirstValue> first = json::DecodeFirst(text);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!first->value.is_object()) {
    return std::unexpected(Error("not a JSON object (found " +
                                 std::string(json::KindName(first->value.kind())) + ")"));
  }
  // `end` is where the first value stops: for "{} x" the rest is " x", which fails.
  if (!IsBlank(text.substr(first->end))) {
    return std::unexpected(Error("unexpected text after the object"));
  }
  return {};
}

}  // namespace lintrace::delivery
