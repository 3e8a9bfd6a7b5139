#include "main/facet_options.h"

#include <cerrno>
#include <fstream>
#include <istream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "base/output.h"
#include "base/text.h"
#include "json/json.h"
#include "main/dataset_options.h"

namespace lintrace {
namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A value that is a URL with a scheme: a letter, then letters, digits, "+",
// "-" or "."; then ":" and at least one more character; no white space or
// control character anywhere.
bool isAbsoluteURL(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return false;
  if (!ascii::IsAlpha(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!ascii::IsAlnum(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// "invalid value "<value>" for flag -<name>: <why>", as the parser words it.
std::string invalid(std::string_view name, std::string_view value, std::string_view why) {
  return "invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " +
         std::string(why);
}

// The four parent or root options as one run, or nullopt when none of them
// is given. The whole form and the three parts exclude each other.
struct RefOptions {
  std::string_view prefix;  // "parent" or "root"
  const std::string& whole;
  const std::string& ns;
  const std::string& job;
  const std::string& run;
};

Result<std::optional<RunRef>> refFromOptions(const RefOptions& o) {
  const std::string p(o.prefix);
  const bool parts = !o.ns.empty() || !o.job.empty() || !o.run.empty();
  if (!o.whole.empty()) {
    if (parts) {
      return std::unexpected(Error("-" + p + " and -" + p + "-namespace, -" + p + "-job, -" + p +
                                   "-run-id exclude each other"));
    }
    auto ref = parseRunRef(o.whole);
    if (!ref) return std::unexpected(Error(invalid(p, o.whole, ref.error().text())));
    return std::optional<RunRef>(std::move(*ref));
  }
  if (!parts) return std::optional<RunRef>();
  if (o.ns.empty() || o.job.empty() || o.run.empty()) {
    return std::unexpected(
        Error("-" + p + "-namespace, -" + p + "-job and -" + p + "-run-id go together"));
  }
  if (!isUUID(o.run)) {
    return std::unexpected(Error(invalid(p + "-run-id", o.run, "not a UUID")));
  }
  return std::optional<RunRef>(RunRef{o.ns, o.job, o.run});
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
  return RunRef{*ns, *job_name, *run_id};
}

void appendRef(std::string& out, const RunRef& ref) {
  out += "{\"run\":{\"runId\":";
  json::AppendQuoted(out, ref.run_id);
  out += "},\"job\":{\"namespace\":";
  json::AppendQuoted(out, ref.ns);
  out += ",\"name\":";
  json::AppendQuoted(out, ref.job);
  out += "}}";
}

}  // namespace

Result<std::string> JSONSource::read(const std::string& value) {
  if (value.empty() || value[0] != '@') return value;
  const std::string path = value.substr(1);
  if (path == "-") {
    if (!stdin_) {
      if (in_ == nullptr) return std::unexpected(Error("standard input is not available"));
      stdin_.emplace(std::istreambuf_iterator<char>(*in_), std::istreambuf_iterator<char>());
      if (in_->bad()) return std::unexpected(Error("reading standard input failed"));
    }
    return *stdin_;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int error = errno != 0 ? errno : ENOENT;
    return std::unexpected(Error("open " + path + ": " + SystemErrorText(error)));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::unexpected(Error("read " + path + ": " + SystemErrorText(EIO)));
  return text.str();
}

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
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) return pos + 1 == s.size();
  int offset_hour, offset_minute;
  return pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') &&
         digits(s, pos + 1, 2, offset_hour) && s[pos + 3] == ':' &&
         digits(s, pos + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<RunRef> parseRunRef(std::string_view text) {
  const std::size_t last = text.rfind('/');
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

Result<RunContext> parseRunContext(std::string_view text) {
  auto value = json::Decode(text);
  if (!value) return std::unexpected(Error::Wrap("not valid JSON", std::move(value.error())));
  if (!value->is_object()) return std::unexpected(Error("not a JSON object"));
  auto parent = contextRef(*value, "parent");
  if (!parent) return std::unexpected(parent.error());
  RunContext context{std::move(*parent), std::nullopt};
  if (value->Find("root") != nullptr) {
    auto root = contextRef(*value, "root");
    if (!root) return std::unexpected(root.error());
    context.root = std::move(*root);
  }
  return context;
}

std::string formatRunContext(const RunRef& parent, const RunRef& root) {
  std::string out = "{\"parent\":";
  appendRef(out, parent);
  out += ",\"root\":";
  appendRef(out, root);
  out += '}';
  return out;
}

FacetOptions::FacetOptions(OptionSet& set, FacetScope scope, std::string job_type) : scope_(scope) {
  if (scope == FacetScope::kRunEvent) {
    parent_ = &set.addText("parent", "",
                           "Parent run as NAMESPACE/JOB/RUNID (default: from OPENLINEAGE_CONTEXT "
                           "or OPENLINEAGE_PARENT_ID)");
    parent_ns_ = &set.addText("parent-namespace", "", "Parent job namespace (instead of -parent)");
    parent_job_ = &set.addText("parent-job", "", "Parent job name (instead of -parent)");
    parent_run_ = &set.addText("parent-run-id", "", "Parent run ID (instead of -parent)");
    root_ = &set.addText("root", "", "Root run of the parent's chain as NAMESPACE/JOB/RUNID");
    root_ns_ = &set.addText("root-namespace", "", "Root job namespace (instead of -root)");
    root_job_ = &set.addText("root-job", "", "Root job name (instead of -root)");
    root_run_ = &set.addText("root-run-id", "", "Root run ID (instead of -root)");
    error_message_ = &set.addText("error-message", "", "Error message of the run");
    nominal_start_ = &set.addText("nominal-start", "", "Nominal start time (RFC 3339)");
    nominal_end_ = &set.addText("nominal-end", "", "Nominal end time (RFC 3339)");
    run_facets_ =
        &set.addText("run-facets", "", "Run facets as a JSON object, @FILE or @- (standard input)");
  }
  if (scope != FacetScope::kDatasetRegister) {
    job_type_ = &set.addText("job-type", std::move(job_type),
                             "Job type as PROCESSING/INTEGRATION/TYPE, e.g. BATCH/AIRFLOW/TASK");
    sql_ = &set.addText("sql", "", "SQL query of the job");
    source_url_ = &set.addText("source-url", "", "URL of the job's source code (git)");
    description_ = &set.addText("description", "", "Job description");
    job_facets_ =
        &set.addText("job-facets", "", "Job facets as a JSON object, @FILE or @- (standard input)");
  } else {
    description_ = &set.addText("description", "", "Dataset description");
    schema_ = &set.addText("schema", "", "Dataset fields as name:TYPE,name:TYPE");
    dataset_facets_ = &set.addText("dataset-facets", "",
                                   "Dataset facets as a JSON object, @FILE or @- (standard input)");
  }
}

std::optional<int> FacetOptions::resolve(Context& ctx, OptionSet& set, std::string_view producer) {
  JSONSource source(ctx.in);
  auto facetMap = [&](const std::string* option, std::string_view name, FacetTarget target,
                      Facets& into) -> std::optional<int> {
    if (option == nullptr || option->empty()) return std::nullopt;
    auto text = source.read(*option);
    if (text) {
      auto facets = ParseFacets(*text, target, producer);
      if (facets) {
        into = std::move(*facets);
        return std::nullopt;
      }
      text = std::unexpected(std::move(facets.error()));
    }
    return set.fail("invalid value for flag -" + std::string(name) + ": " + text.error().text());
  };

  if (scope_ == FacetScope::kRunEvent) {
    if (auto exit = facetMap(run_facets_, "run-facets", FacetTarget::kRun, run)) return exit;

    auto given_parent =
        refFromOptions({"parent", *parent_, *parent_ns_, *parent_job_, *parent_run_});
    if (!given_parent) return set.fail(given_parent.error().text());
    auto given_root = refFromOptions({"root", *root_, *root_ns_, *root_job_, *root_run_});
    if (!given_root) return set.fail(given_root.error().text());
    parent = *given_parent;
    if (!parent && !run.contains("parent")) {
      // The environment's forms, the richer one first.
      if (const std::string_view context = ctx.env.Get(kContextVariable); !context.empty()) {
        auto read = parseRunContext(context);
        if (!read) {
          ctx.err << (keep_going ? "lintrace: " : "") << "Error: invalid " << kContextVariable
                  << ": " << read.error().text() << '\n';
          if (!keep_going) return kExitFailure;
        } else {
          parent = read->parent;
          root = read->root;
        }
      } else if (const std::string_view id = ctx.env.Get(kParentIDVariable); !id.empty()) {
        auto read = parseRunRef(id);
        if (!read) {
          ctx.err << (keep_going ? "lintrace: " : "") << "Error: invalid " << kParentIDVariable
                  << " " << Quote(id) << ": " << read.error().text() << '\n';
          if (!keep_going) return kExitFailure;
        } else {
          parent = *read;
        }
      }
    }
    if (*given_root) {
      if (!parent) return set.fail("-root needs a parent run");
      root = *given_root;
    }
    if (parent) run.insert_or_assign("parent", ParentFacet(producer, *parent, root));

    if (!error_message_->empty()) {
      run.insert_or_assign("errorMessage",
                           ErrorMessageFacet(producer, *error_message_, "shell", std::nullopt));
    }
    if (!nominal_start_->empty() && !isDateTime(*nominal_start_)) {
      return set.fail(invalid("nominal-start", *nominal_start_, "not an RFC 3339 date-time"));
    }
    if (!nominal_end_->empty()) {
      if (!isDateTime(*nominal_end_)) {
        return set.fail(invalid("nominal-end", *nominal_end_, "not an RFC 3339 date-time"));
      }
      if (nominal_start_->empty()) return set.fail("-nominal-end needs -nominal-start");
    }
    if (!nominal_start_->empty()) {
      run.insert_or_assign("nominalTime",
                           NominalTimeFacet(producer, *nominal_start_, *nominal_end_));
    }
  }

  if (scope_ == FacetScope::kDatasetRegister) {
    if (auto exit = facetMap(dataset_facets_, "dataset-facets", FacetTarget::kDataset, dataset)) {
      return exit;
    }
    if (!description_->empty()) {
      dataset.insert_or_assign("documentation",
                               DocumentationFacet(producer, FacetTarget::kDataset, *description_));
    }
    if (!schema_->empty()) {
      auto fields = parseSchemaFields(*schema_);
      if (!fields) return set.fail(invalid("schema", *schema_, fields.error().text()));
      dataset.insert_or_assign("schema", SchemaFacet(producer, *fields));
    }
    return std::nullopt;
  }

  if (auto exit = facetMap(job_facets_, "job-facets", FacetTarget::kJob, job)) return exit;
  if (!job_type_->empty()) {
    const std::string& value = *job_type_;
    const std::size_t first = value.find('/');
    const std::size_t second =
        first == std::string::npos ? std::string::npos : value.find('/', first + 1);
    if (second == std::string::npos || value.find('/', second + 1) != std::string::npos ||
        first == 0 || second == first + 1 || second + 1 == value.size()) {
      return set.fail(invalid("job-type", value, "want PROCESSING/INTEGRATION/TYPE"));
    }
    job.insert_or_assign("jobType", JobTypeFacet(producer, value.substr(0, first),
                                                 value.substr(first + 1, second - first - 1),
                                                 value.substr(second + 1)));
  }
  if (!sql_->empty()) job.insert_or_assign("sql", SQLFacet(producer, *sql_));
  if (!description_->empty()) {
    job.insert_or_assign("documentation",
                         DocumentationFacet(producer, FacetTarget::kJob, *description_));
  }
  if (!source_url_->empty()) {
    if (!isAbsoluteURL(*source_url_)) {
      return set.fail(invalid("source-url", *source_url_, "not an absolute URL"));
    }
    job.insert_or_assign("sourceCodeLocation", SourceCodeLocationFacet(producer, *source_url_));
  }
  return std::nullopt;
}

}  // namespace lintrace
