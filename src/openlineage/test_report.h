// The results of a test run as a JUnit XML report states them: the report
// format that most test runners write (one <testcase> per test, inside one
// <testsuite> or a <testsuites> of them).
#ifndef LINTRACE_OPENLINEAGE_TEST_REPORT_H_
#define LINTRACE_OPENLINEAGE_TEST_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lintrace {

enum class TestOutcome { kPass, kFail, kSkip };

struct TestResult {
  // "<classname>.<name>", or the name alone when the case has no class.
  std::string name;
  // A <failure> or an <error> makes kFail, <skipped> kSkip.
  TestOutcome outcome = TestOutcome::kPass;
  // The "type" attribute of the <failure> or <error>, or else the case's
  // property "type".
  std::string type;
  // The case's property "description".
  std::string description;
};

// A report larger than this is refused unread.
inline constexpr std::uint64_t kMaxTestReportBytes = std::uint64_t{256} << 20;

// Called with each test case, in document order, once its element ends.
using TestResultSink = std::function<void(TestResult&&)>;

// Reads the report in the file at `path` in pieces, handing each case to
// `each` as it is read: memory holds one piece of the file and one case,
// whatever the report's size. On an error some cases may have been handed
// on already; the caller drops them. Errors: "open <path>: <reason>",
// "read <path>: <reason>", "<path> is larger than 256 MiB", and those of
// ParseTestReport after "<path>: ".
[[nodiscard]] Status ReadTestReport(const std::string& path, const TestResultSink& each);

// The same from the report's text. Errors: "line L, column C: <the XML
// parser's words>" for text that is not well-formed XML, "not a JUnit
// report: the root element is <name>" (testsuites and testsuite are), and
// "entity declarations are not allowed": entities that a document declares
// itself are refused, not expanded.
[[nodiscard]] Status ParseTestReport(std::string_view text, const TestResultSink& each);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_TEST_REPORT_H_
