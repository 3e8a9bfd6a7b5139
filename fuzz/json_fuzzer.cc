// libFuzzer target for the JSON decoder: any input must decode or fail
// cleanly, and whatever decodes must write and decode back to the same
// compact text. Build with -DLINTRACE_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/testing/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)lintrace::json::reference::DecodeEnvelope(body, "jobs");
  auto value = lintrace::json::Decode(body);
  if (!value) return 0;
  std::string once;
  lintrace::json::WriteCompact(once, *value);
  auto again = lintrace::json::Decode(once);
  std::string twice;
  if (again) lintrace::json::WriteCompact(twice, *again);
  if (!again || once != twice) std::abort();
  std::ostringstream indented;
  lintrace::json::WriteIndented(indented, *value);
  return 0;
}
