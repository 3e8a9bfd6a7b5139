// libFuzzer target for the text services and the event's wire form. The
// input is split at NUL bytes into texts. Each text must quote to a
// double-quoted line of printable ASCII, upper-case to valid UTF-8 of the
// same number of code points, and trim to a piece of itself that trims to
// itself again. The texts then fill an event, whose encoding must decode
// back to the same fields, each invalid byte read as U+FFFD. Build with
// -DLINTRACE_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "check.h"
#include "json/json.h"
#include "openlineage/event.h"

namespace {

// The code points of `s`, each invalid byte as U+FFFD.
std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const lintrace::utf8::Rune r = lintrace::utf8::Decode(s, i);
    out.push_back(r.code);
    i += r.length;
  }
  return out;
}

// `s` with each invalid byte replaced by U+FFFD.
std::string Repaired(std::string_view s) {
  std::string out;
  for (char32_t c : CodePoints(s)) lintrace::utf8::Append(out, c);
  return out;
}

bool ValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const lintrace::utf8::Rune r = lintrace::utf8::Decode(s, i);
    if (!r.valid) return false;
    i += r.length;
  }
  return true;
}

void CheckText(std::string_view s) {
  const std::string quoted = lintrace::Quote(s);
  Check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  // Printable code points stand as they are; every control byte and every
  // invalid byte is escaped.
  Check(ValidUTF8(quoted));
  for (char c : quoted) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  if (ValidUTF8(s) && s.find_first_of("\"\\") == std::string_view::npos) {
    bool plain = true;
    for (char c : s) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (plain && s.size() < 64 && CodePoints(s).size() == s.size()) {
      Check(quoted == "\"" + std::string(s) + "\"");  // printable ASCII
    }
  }

  const std::string upper = lintrace::ToUpper(s);
  Check(ValidUTF8(upper));
  Check(CodePoints(upper).size() == CodePoints(s).size());
  Check(lintrace::ToUpper(upper) == upper);

  const std::string_view trimmed = lintrace::TrimSpace(s);
  Check(trimmed.data() >= s.data() && trimmed.data() + trimmed.size() <= s.data() + s.size());
  Check(lintrace::TrimSpace(trimmed) == trimmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    texts.emplace_back(input.substr(start, nul == input.npos ? input.npos : nul - start));
    if (nul == input.npos) break;
    start = nul + 1;
  }
  for (const std::string& text : texts) CheckText(text);

  auto text = [&](std::size_t i) { return i < texts.size() ? texts[i] : std::string(); };
  lintrace::OpenLineageEvent event{
      .EventType = lintrace::ToUpper(text(0)),
      .EventTime = text(1),
      .Producer = text(2),
      .SchemaURL = text(3),
      .job = {text(4), text(5), {}},
      .run = {text(6), {}},
      .Inputs = {},
      .Outputs = {},
  };
  for (std::size_t i = 7; i + 1 < texts.size() && i < 15; i += 2) {
    (i % 4 == 3 ? event.Inputs : event.Outputs).push_back({texts[i], texts[i + 1], {}});
  }
  const std::string wire = lintrace::encodeEvent(event);
  auto decoded = lintrace::json::Decode(wire);
  Check(decoded.has_value() && decoded->is_object());
  const lintrace::json::Value& v = *decoded;
  Check(v.TextAt("eventType") == Repaired(event.EventType));
  Check(v.TextAt("eventTime") == Repaired(event.EventTime));
  Check(v.TextAt("producer") == Repaired(event.Producer));
  Check((v.Find("schemaURL") != nullptr) == !event.SchemaURL.empty());
  Check(v.TextAt("schemaURL") == Repaired(event.SchemaURL));
  const lintrace::json::Value* job = v.ObjectAt("job");
  Check(job != nullptr && job->TextAt("namespace") == Repaired(event.job.Namespace) &&
        job->TextAt("name") == Repaired(event.job.Name) && job->Find("facets") == nullptr);
  const lintrace::json::Value* run = v.ObjectAt("run");
  Check(run != nullptr && run->TextAt("runId") == Repaired(event.run.RunID));
  for (const auto& [key, list] :
       {std::pair{"inputs", &event.Inputs}, {"outputs", &event.Outputs}}) {
    const lintrace::json::Value* items = v.ArrayAt(key);
    Check((items != nullptr) == !list->empty());
    if (items == nullptr) continue;
    Check(items->Items().size() == list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      Check(items->Items()[i].TextAt("namespace") == Repaired((*list)[i].Namespace));
      Check(items->Items()[i].TextAt("name") == Repaired((*list)[i].Name));
    }
  }
  // The wire form is plain ASCII or valid UTF-8, never a raw control byte.
  Check(ValidUTF8(wire));
  for (char c : wire) Check(static_cast<unsigned char>(c) >= 0x20);
  return 0;
}
