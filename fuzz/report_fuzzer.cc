// libFuzzer target for the test-report reader: any bytes as a JUnit XML
// report. The reader must end on every input; the results it gives make a
// test facet that is one JSON object. Build with -DLINTRACE_FUZZ=ON and
// clang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "json/json.h"
#include "openlineage/facets.h"
#include "openlineage/test_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  lintrace::TestFacetWriter writer("p");
  auto read = lintrace::ParseTestReport(input, [&](lintrace::TestResult&& r) { writer.Add(r); });
  if (!read) {
    Check(!read.error().text().empty());
    return 0;
  }
  auto facet = lintrace::json::Decode(std::move(writer).Finish());
  Check(facet.has_value() && facet->is_object());
  return 0;
}
