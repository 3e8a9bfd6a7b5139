// The reference reader: a second, independent reading of JSON bodies that
// tests and fuzz targets hold the streaming parser (json/stream.h) and the
// tree it builds to. Only tests and fuzz targets link it; the product reads
// through the streaming parser alone.
#ifndef LINTRACE_JSON_TESTING_REFERENCE_H_
#define LINTRACE_JSON_TESTING_REFERENCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace lintrace::json::reference {

// Decodes the first JSON value of `body` as json::Decode does; with `end`,
// tells on success the offset just past that value.
[[nodiscard]] Result<Value> Decode(std::string_view body, std::size_t* end = nullptr);

// As json::DecodeObject: the first value must be an object or null.
[[nodiscard]] Result<Value> DecodeObject(std::string_view body);

// Decodes a list envelope: the body must be an object or null; the member
// whose key equals `key` without regard to letter case (ASCII letters, and
// U+017F and U+212A as "s" and "k", as simple case folding has it) supplies
// the list (the last such member wins); null, a missing member or a null
// value give an empty list; items must be objects or null (null reads as an
// object without keys). Other members are only checked to be well-formed.
[[nodiscard]] Result<std::vector<Value>> DecodeEnvelope(std::string_view body,
                                                        std::string_view key);

}  // namespace lintrace::json::reference

#endif  // LINTRACE_JSON_TESTING_REFERENCE_H_
