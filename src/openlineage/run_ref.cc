/*
 * Converts references to runs between text and RunRef or RunContext, and checks the UUIDs and
 * date-times such text can hold. Reading the parent from the environment tries the JSON context
 * first and then the slash-separated variables; both paths end in the same UUID check. Errors gain
 * detail on the way up: the inner parser says what is wrong, and the environment reader adds the
 * variable's name. The formatting functions go the other way and validate nothing, so their
 * callers must supply complete references. No state is kept between calls.
 */
#include "openlineage/run_ref.h"

#include "base/ascii.h"
#include "base/text.h"
#include "json/json.h"

namespace lintrace {
namespace {

// Reads exactly n decimal digits at pos, so "07" gives 7. The length is checked before any
// character is read. On failure value may be untouched or hold a partial number, so callers must
// look at the result first.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// The month must be 1 to 12, since it indexes the table as month - 1. By the leap rule 2024 and
// 2000 give February 29 days, while 1900 gives 28.
int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A run or job member of the context: a non-empty text under `key`.
Result<std::string> contextText(const json::Value& object, std::string_view path,
                                std::string_view key) {
  const json::Value* value = object.Find(key);
  if (value == nullptr || !value->is_text() || value->AsText().empty()) {
    return std::unexpected(
        Error(std::string(path) + "." + std::string(key) + " is missing or not a non-empty text"));
  }
  return std::string(value->AsText());
}

// The forwarded facets of a run or job member, compact; empty when there are
// none (absent or null).
Result<std::string> contextFacets(const json::Value& object, std::string_view path) {
  const json::Value* facets = object.Find("facets");
  if (facets == nullptr || facets->is_null()) return std::string();
  if (!facets->is_object()) {
    return std::unexpected(Error(std::string(path) + ".facets is not an object"));
  }
  // An empty object counts as no facets too, so appendRef later omits the key instead of writing
  // an empty object.
  if (facets->Members().empty()) return std::string();
  std::string out;
  json::WriteCompact(out, *facets);
  return out;
}

// Reads one reference, under "parent" or "root". The key prefixes each path, so an error names the
// exact member, such as parent.run.runId. Checks run in order and the first failure is the one
// reported.
Result<RunRef> contextRef(const json::Value& top, std::string_view key) {
  const std::string name(key);
  const json::Value* ref = top.ObjectAt(key);
  if (ref == nullptr) return std::unexpected(Error(name + " is missing or not an object"));
  const json::Value* run = ref->ObjectAt("run");
  const json::Value* job = ref->ObjectAt("job");
  if (run == nullptr) return std::unexpected(Error(name + ".run is missing or not an object"));
  if (job == nullptr) return std::unexpected(Error(name + ".job is missing or not an object"));
  auto run_id = contextText(*run, name + ".run", "runId");
  if (!run_id) return std::unexpected(run_id.error());
  if (!isUUID(*run_id)) return std::unexpected(Error(name + ".run.runId is not a UUID"));
  auto ns = contextText(*job, name + ".job", "namespace");
  if (!ns) return std::unexpected(ns.error());
  auto job_name = contextText(*job, name + ".job", "name");
  if (!job_name) return std::unexpected(job_name.error());
  auto run_facets = contextFacets(*run, name + ".run");
  if (!run_facets) return std::unexpected(run_facets.error());
  auto job_facets = contextFacets(*job, name + ".job");
  if (!job_facets) return std::unexpected(job_facets.error());
  // The members are filled by position and are all texts, so a changed order in RunRef would still
  // compile and silently mix them up.
  return RunRef{*ns, *job_name, *run_id, *run_facets, *job_facets};
}

void appendRef(std::string& out, const RunRef& ref) {
  out += "{\"run\":{\"runId\":";
  json::AppendQuoted(out, ref.run_id);
  // The facets are spliced in unquoted because they are already JSON text, as contextFacets
  // produces; anything else here would break the whole document. The other members are plain text
  // and go through AppendQuoted.
  if (!ref.run_facets.empty()) out += ",\"facets\":" + ref.run_facets;
  out += "},\"job\":{\"namespace\":";
  json::AppendQuoted(out, ref.ns);
  out += ",\"name\":";
  json::AppendQuoted(out, ref.job);
  if (!ref.job_facets.empty()) out += ",\"facets\":" + ref.job_facets;
  out += "}}";
}

// One of the NAMESPACE/JOB/RUNID variables; nullopt when it is unset or
// empty.
Result<std::optional<RunRef>> refFromVariable(const Environment& env, std::string_view name) {
  const std::string_view value = env.Get(name);
  // An unset variable is a success holding nullopt, which keeps it apart from a malformed one,
  // which is an error.
  if (value.empty()) return std::optional<RunRef>();
  auto ref = parseRunRef(value);
  if (!ref) {
    return std::unexpected(
        Error("invalid " + std::string(name) + " " + Quote(value) + ": " + ref.error().text()));
  }
  return std::optional<RunRef>(std::move(*ref));
}

}  // namespace

Result<std::optional<RunContext>> parentFromEnvironment(const Environment& env) {
  // The richer form first.
  if (const std::string_view context = env.Get(kContextVariable); !context.empty()) {
    // Once the context variable is non-empty it decides the outcome: a parse failure is returned,
    // with no fallback to the two variables below.
    auto read = parseRunContext(context);
    if (!read) {
      return std::unexpected(
          Error("invalid " + std::string(kContextVariable) + ": " + read.error().text()));
    }
    return std::optional<RunContext>(std::move(*read));
  }
  auto parent = refFromVariable(env, kParentIDVariable);
  if (!parent) return std::unexpected(parent.error());
  // The root is parsed before the parent's presence is tested, so a malformed root is reported
  // even without a parent. A valid root without a parent is dropped, and the result is nullopt.
  auto root = refFromVariable(env, kRootParentIDVariable);
  if (!root) return std::unexpected(root.error());
  if (!*parent) return std::optional<RunContext>();
  // The parent is unwrapped twice, from the Result and then the optional. The root is unwrapped
  // once, since RunContext keeps it optional.
  return std::optional<RunContext>(RunContext{std::move(**parent), std::move(*root)});
}

// Accepts the 8-4-4-4-12 layout, with dashes at indexes 8, 13, 18 and 23 and hex digits of either
// case elsewhere. The version and variant digits are not examined.
bool isUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !ascii::IsHexDigit(s[i])) return false;
  }
  return true;
}

bool isDateTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test comes before the direct indexing. Twenty characters are the minimum: 19 for date
  // and time, as in 2024-02-29T12:00:00, plus at least one for the zone.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  // The month range is tested first because daysIn relies on it. Second 60 is let through for leap
  // seconds, at any minute.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A dot needs at least one digit after it, so "12:00:00.Z" is refused; the number of digits
    // has no upper limit.
    if (pos == start) return false;
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) return pos + 1 == s.size();
  int offset_hour, offset_minute;
  // A numeric offset must be the last six characters, as in +02:00. Testing the length first keeps
  // the later indexes in range, and also refuses text that ends after the fraction with no zone.
  return pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') &&
         digits(s, pos + 1, 2, offset_hour) && s[pos + 3] == ':' &&
         digits(s, pos + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<RunRef> parseRunRef(std::string_view text) {
  const std::size_t last = text.rfind('/');
  // With the last slash at index 0, last - 1 would wrap round to npos and the second search would
  // find the same slash again.
  const std::size_t middle = last == std::string_view::npos || last == 0
                                 ? std::string_view::npos
                                 : text.rfind('/', last - 1);
  if (middle == std::string_view::npos) {
    return std::unexpected(Error("want NAMESPACE/JOB/RUNID"));
  }
  RunRef ref{std::string(text.substr(0, middle)),
             std::string(text.substr(middle + 1, last - middle - 1)),
             std::string(text.substr(last + 1))};
  if (ref.ns.empty() || ref.job.empty() || ref.run_id.empty()) {
    return std::unexpected(Error("want NAMESPACE/JOB/RUNID, none of them empty"));
  }
  if (!isUUID(ref.run_id)) return std::unexpected(Error("the run ID is not a UUID"));
  return ref;
}

// Facets have no place in this form and are left out; formatRunContext carries them.
std::string formatRunRef(const RunRef& ref) { return ref.ns + "/" + ref.job + "/" + ref.run_id; }

Result<RunContext> parseRunContext(std::string_view text) {
  auto value = json::Decode(text);
  if (!value) return std::unexpected(Error::Wrap("not valid JSON", std::move(value.error())));
  if (!value->is_object()) return std::unexpected(Error("not a JSON object"));
  auto parent = contextRef(*value, "parent");
  if (!parent) return std::unexpected(parent.error());
  RunContext context{std::move(*parent), std::nullopt};
  // Find tells an absent root from a present one of the wrong type. Absent leaves the root as
  // nullopt, while a null or a text goes on to contextRef and is refused.
  if (value->Find("root") != nullptr) {
    auto root = contextRef(*value, "root");
    if (!root) return std::unexpected(root.error());
    context.root = std::move(*root);
  }
  return context;
}

// Writes both references, so a caller must have a root even though parseRunContext accepts a
// context without one.
std::string formatRunContext(const RunRef& parent, const RunRef& root) {
  std::string out = "{\"parent\":";
  appendRef(out, parent);
  out += ",\"root\":";
  appendRef(out, root);
  out += '}';
  return out;
}

}  // namespace lintrace
