// JUnit XML through expat: the only file that includes it. Expat reads the
// document as a stream of start and end tags, so a report of any size costs
// the results and one buffer of the file.
#include "openlineage/test_report.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/output.h"

namespace lintrace {
namespace {

constexpr std::size_t kPiece = 16 * 1024;

// The parser's state between callbacks.
struct Reader {
  XML_Parser parser = nullptr;
  const TestResultSink* each = nullptr;
  TestResult current;  // the case being read
  int depth = 0;       // of the element being read
  int case_depth = 0;  // of the <testcase> being read, 0 outside one
  bool root_seen = false;
  std::string root_problem;  // set when the root is not a report
  bool entity_declared = false;
};

std::string_view attribute(const XML_Char** attributes, std::string_view name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return {};
}

void XMLCALL onStart(void* data, const XML_Char* element, const XML_Char** attributes) {
  auto& r = *static_cast<Reader*>(data);
  ++r.depth;
  const std::string_view name(element);
  if (!r.root_seen) {
    r.root_seen = true;
    if (name != "testsuites" && name != "testsuite") {
      r.root_problem = "not a JUnit report: the root element is <" + std::string(name) + ">";
      XML_StopParser(r.parser, XML_FALSE);
    }
    return;
  }
  if (r.case_depth == 0) {
    if (name != "testcase") return;
    r.case_depth = r.depth;
    r.current = TestResult();
    const std::string_view class_name = attribute(attributes, "classname");
    r.current.name = class_name.empty() ? std::string(attribute(attributes, "name"))
                                        : std::string(class_name) + "." +
                                              std::string(attribute(attributes, "name"));
    return;
  }
  // Inside a case: only its own children and its properties count.
  TestResult& result = r.current;
  if (r.depth == r.case_depth + 1) {
    if (name == "failure" || name == "error") {
      // A case with a failure after a skip (or two of them) has failed.
      result.outcome = TestOutcome::kFail;
      if (const std::string_view type = attribute(attributes, "type"); !type.empty()) {
        result.type = type;
      }
    } else if (name == "skipped" && result.outcome == TestOutcome::kPass) {
      result.outcome = TestOutcome::kSkip;
    }
  } else if (r.depth == r.case_depth + 2 && name == "property") {
    const std::string_view key = attribute(attributes, "name");
    const std::string_view value = attribute(attributes, "value");
    if (key == "description") {
      result.description = value;
    } else if (key == "type" && result.type.empty()) {
      result.type = value;
    }
  }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  if (r.depth == r.case_depth) {
    r.case_depth = 0;
    (*r.each)(std::move(r.current));
  }
  --r.depth;
}

// A document that declares entities of its own could make a small file
// expand into a huge text; a test report has no need of them.
void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  r.entity_declared = true;
  XML_StopParser(r.parser, XML_FALSE);
}

// One parser over the whole document, fed in pieces.
class ReportParser {
 public:
  explicit ReportParser(const TestResultSink& each)
      : parser_(XML_ParserCreate(nullptr), XML_ParserFree) {
    reader_.parser = parser_.get();
    reader_.each = &each;
    XML_SetUserData(parser_.get(), &reader_);
    XML_SetElementHandler(parser_.get(), onStart, onEnd);
    XML_SetEntityDeclHandler(parser_.get(), onEntity);
  }
  bool ok() const { return parser_ != nullptr; }

  Status feed(std::string_view piece, bool last) {
    // Pieces are at most kPiece long, well within an int.
    const auto status =
        XML_Parse(parser_.get(), piece.data(), static_cast<int>(piece.size()), last);
    if (!reader_.root_problem.empty()) return std::unexpected(Error(reader_.root_problem));
    if (reader_.entity_declared) {
      return std::unexpected(Error("entity declarations are not allowed"));
    }
    if (status != XML_STATUS_OK) {
      return std::unexpected(
          Error(position() + ": " + XML_ErrorString(XML_GetErrorCode(parser_.get()))));
    }
    return {};
  }

 private:
  std::string position() const {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_.get()) + 1);
  }

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser_;
  Reader reader_;
};

}  // namespace

Status ParseTestReport(std::string_view text, const TestResultSink& each) {
  ReportParser parser(each);
  if (!parser.ok()) return std::unexpected(Error("out of memory"));
  do {
    const std::string_view piece = text.substr(0, kPiece);
    text.remove_prefix(piece.size());
    if (Status fed = parser.feed(piece, text.empty()); !fed) return fed;
  } while (!text.empty());
  return {};
}

Status ReadTestReport(const std::string& path, const TestResultSink& each) {
  errno = 0;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          std::fclose);
  if (!file) {
    const int error = errno != 0 ? errno : ENOENT;
    return std::unexpected(Error("open " + path + ": " + SystemErrorText(error)));
  }
  ReportParser parser(each);
  if (!parser.ok()) return std::unexpected(Error("out of memory"));
  std::string buffer(kPiece, '\0');
  std::uint64_t total = 0;
  while (true) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (std::ferror(file.get())) {
      const int error = errno != 0 ? errno : EIO;
      return std::unexpected(Error("read " + path + ": " + SystemErrorText(error)));
    }
    total += n;
    if (total > kMaxTestReportBytes) {
      return std::unexpected(Error(path + " is larger than 256 MiB"));
    }
    const bool last = n < buffer.size();
    if (Status fed = parser.feed(std::string_view(buffer.data(), n), last); !fed) {
      return std::unexpected(Error::Wrap(path, std::move(fed.error())));
    }
    if (last) return {};
  }
}

}  // namespace lintrace
