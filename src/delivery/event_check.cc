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
  Result<json::Value> value = json::Decode(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) {
    return std::unexpected(
        Error("not a JSON object (found " + std::string(json::KindName(value->kind())) + ")"));
  }
  // The object ends at its closing brace; when the text minus its last
  // brace already holds a whole value, something follows the object.
  std::string_view trimmed = text;
  while (!trimmed.empty() && IsBlank(trimmed.substr(trimmed.size() - 1))) trimmed.remove_suffix(1);
  json::FirstValueEnd scanner;
  if (trimmed.empty() || trimmed.back() != '}' ||
      scanner.Feed(trimmed.substr(0, trimmed.size() - 1))) {
    return std::unexpected(Error("unexpected text after the object"));
  }
  return {};
}

}  // namespace lintrace::delivery
