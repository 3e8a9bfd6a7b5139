// libFuzzer target for the test-report reader: any bytes as a JUnit XML
// report. The reader must end on every input; the results it gives make a
// test facet that is one JSON object. Build with -DLINTRACE_FUZZ=ON and
// clang.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/json.h"
#include "openlineage/facets.h"
#include "openlineage/test_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto results = lintrace::ParseTestReport(input);
  if (!results) {
    Check(!results.error().text().empty());
    return 0;
  }
  std::vector<lintrace::TestExecution> tests;
  for (const lintrace::TestResult& r : *results) {
    tests.push_back({r.name, r.outcome == lintrace::TestOutcome::kPass ? "pass" : "fail", "error",
                     r.type, r.description});
  }
  auto facet = lintrace::json::Decode(lintrace::TestFacet("p", tests));
  Check(facet.has_value() && facet->is_object());
  return 0;
}
