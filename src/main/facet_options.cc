/*
 * Turns the facet options of the command line into the run, job and dataset facets of an event.
 * The constructors register the options with an OptionSet and the resolve methods read the parsed
 * values, so parsing has to come between the two. Each resolve first takes the facets given as
 * JSON, then lays those of the named options over them under their own keys, so a named option
 * wins over the same key in the JSON. A nullopt from a resolve means go on, and a number is the
 * exit status to return with. One JSONSource has to serve the options of one command that may name
 * standard input, because that stream can be read only once.
 */
#include "main/facet_options.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "base/output.h"
#include "base/text.h"
#include "main/dataset_options.h"

namespace lintrace {
namespace {

// A value that is a URL with a scheme: a letter, then letters, digits, "+",
// "-" or "."; then ":" and at least one more character; no white space or
// control character anywhere.
bool isAbsoluteURL(std::string_view s) {
  const std::size_t colon = s.find(':');
  // Something has to stand on both sides of the colon: "http:" has its colon at 4 and a size of 5,
  // so 4 + 1 >= 5 refuses it. A colon past 0 also means that s[0] exists for the next check.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return false;
  if (!ascii::IsAlpha(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!ascii::IsAlnum(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  for (char c : s) {
    // Without the cast, a byte of 0x80 or more is negative where char is signed, and would be
    // refused as if it were a control character. With it, UTF-8 text passes.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// PROCESSING/INTEGRATION/TYPE: three parts, none of them empty.
bool isJobType(std::string_view value) {
  const std::size_t first = value.find('/');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : value.find('/', first + 1);
  // A third slash refuses "A/B/C/D". The other tests refuse an empty part: "/B/C" has first at 0,
  // "A//C" has slashes at 1 and 2, and "A/B/" has its second slash at 3 with a size of 4.
  return second != std::string_view::npos &&
         value.find('/', second + 1) == std::string_view::npos && first != 0 &&
         second != first + 1 && second + 1 != value.size();
}

// A JSON option's facets, read from `source` into `into`; nullopt to go on.
std::optional<int> readFacets(OptionSet& set, JSONSource& source, const std::string& option,
                              std::string_view name, FacetTarget target, std::string_view producer,
                              Facets& into) {
  // An empty option counts as not given: `into` keeps what it has and standard input is not
  // touched.
  if (option.empty()) return std::nullopt;
  auto text = source.read(option);
  if (text) {
    auto facets = ParseFacets(*text, target, producer);
    if (facets) {
      // This replaces the whole map, so it has to run before any facet is added from a named
      // option.
      into = std::move(*facets);
      return std::nullopt;
    }
    // A parse failure takes the place of the text, so that a failed read and bad JSON leave
    // through the same error line below.
    text = std::unexpected(std::move(facets.error()));
  }
  return set.fail(option_problem::InvalidContent(name, text.error().text()));
}

// All of `in`, through the stream's own reads, which report a failed read
// (a directory, a terminal gone) as its state instead of throwing; the
// errno when one failed.
Result<std::string> readAll(std::istream& in) {
  std::string text;
  char piece[65536];
  // Cleared so that an errno left by an earlier call is not told as the cause of this read's
  // failure.
  errno = 0;
  // The last, short piece makes read() fail but still counts in gcount(). For 70000 bytes the loop
  // appends 65536, then 4464 from a failed read, and ends when gcount() is 0.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets only the eof and fail bits, so bad() tells a real error from the end of
  // the input. EIO stands in when the stream failed without setting errno.
  if (in.bad()) return std::unexpected(Error(SystemErrorText(errno != 0 ? errno : EIO)));
  return text;
}

// The four parent or root options as one run, or nullopt when none of them
// is given. The whole form and the three parts exclude each other.
struct RefOptions {
  // The prefix also builds the option names used in the error texts, so it must match the names
  // registered in the constructor.
  std::string_view prefix;  // "parent" or "root"
  const std::string& whole;
  const std::string& ns;
  const std::string& job;
  const std::string& run;
};

// There are three results: an error for a wrong combination or value, an empty optional when
// nothing was given, and the run itself.
Result<std::optional<RunRef>> refFromOptions(const RefOptions& o) {
  const std::string p(o.prefix);
  const std::string part_names[] = {p + "-namespace", p + "-job", p + "-run-id"};
  const bool parts = !o.ns.empty() || !o.job.empty() || !o.run.empty();
  if (!o.whole.empty()) {
    if (parts) return std::unexpected(Error(option_problem::ExcludeEachOther(p, part_names)));
    auto ref = parseRunRef(o.whole);
    if (!ref) {
      return std::unexpected(Error(option_problem::InvalidValue(p, o.whole, ref.error().text())));
    }
    return std::optional<RunRef>(std::move(*ref));
  }
  if (!parts) return std::optional<RunRef>();
  // At least one part is given here, so one that is empty is missing: -parent-job alone is
  // refused, since a run is named only by all three.
  if (o.ns.empty() || o.job.empty() || o.run.empty()) {
    return std::unexpected(Error(option_problem::GoTogether(part_names)));
  }
  if (!isUUID(o.run)) {
    return std::unexpected(Error(option_problem::InvalidValue(p + "-run-id", o.run, "not a UUID")));
  }
  return std::optional<RunRef>(RunRef{o.ns, o.job, o.run});
}

}  // namespace

// A rule answers nullopt to accept and a text to refuse. Empty is accepted because it is the value
// of an option that was not given.
std::optional<std::string> uuidRule(std::string_view value) {
  if (value.empty() || isUUID(value)) return std::nullopt;
  return "not a UUID";
}

std::optional<std::string> dateTimeRule(std::string_view value) {
  if (value.empty() || isDateTime(value)) return std::nullopt;
  return "not an RFC 3339 date-time";
}

// A value without a leading "@" is the JSON itself, "@-" is standard input and "@PATH" is a file.
// Only the exact "@-" means the stream, so a file named "-" is reached as "@./-".
Result<std::string> JSONSource::read(const std::string& value) {
  if (value.empty() || value[0] != '@') return value;
  const std::string path = value.substr(1);
  if (path == "-") {
    // The text is kept after the first good read, so -run-facets @- and -job-facets @- both get
    // it. A second read of the stream would find it already at its end.
    if (!stdin_) {
      if (in_ == nullptr) return std::unexpected(Error("standard input is closed"));
      auto text = readAll(*in_);
      if (!text) {
        return std::unexpected(Error("cannot read standard input: " + text.error().text()));
      }
      stdin_ = std::move(*text);
    }
    return *stdin_;
  }
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The stream need not set errno when it fails to open, and a zero would give an error line
    // without a cause. ENOENT is the fallback.
    const int error = errno != 0 ? errno : ENOENT;
    return std::unexpected(Error("open " + path + ": " + SystemErrorText(error)));
  }
  auto text = readAll(file);
  if (!text) return std::unexpected(Error("read " + path + ": " + text.error().text()));
  return std::move(*text);
}

// Each default is empty, which resolve reads as not given. The nominal times are checked only by
// the rule attached here, as resolve passes them on without a check of its own.
RunFacetOptions::RunFacetOptions(OptionSet& set)
    : parent_(set.addText("parent", "",
                          "Parent run as NAMESPACE/JOB/RUNID (default: from OPENLINEAGE_CONTEXT "
                          "or OPENLINEAGE_PARENT_ID)")),
      parent_ns_(set.addText("parent-namespace", "", "Parent job namespace (instead of -parent)")),
      parent_job_(set.addText("parent-job", "", "Parent job name (instead of -parent)")),
      parent_run_(set.addText("parent-run-id", "", "Parent run ID (instead of -parent)")),
      root_(set.addText("root", "", "Root run of the parent's chain as NAMESPACE/JOB/RUNID")),
      root_ns_(set.addText("root-namespace", "", "Root job namespace (instead of -root)")),
      root_job_(set.addText("root-job", "", "Root job name (instead of -root)")),
      root_run_(set.addText("root-run-id", "", "Root run ID (instead of -root)")),
      error_message_(set.addText("error-message", "", "Error message of the run")),
      nominal_start_(
          set.addText("nominal-start", "", "Nominal start time (RFC 3339)", dateTimeRule)),
      nominal_end_(set.addText("nominal-end", "", "Nominal end time (RFC 3339)", dateTimeRule)),
      run_facets_(set.addText("run-facets", "",
                              "Run facets as a JSON object, @FILE or @- (standard input)")) {}

// The parent is taken from the options first, then from a "parent" facet in -run-facets, then from
// the environment. The members parent and root stay set afterwards: exec reads them to name the
// root in its command's environment.
std::optional<int> RunFacetOptions::resolve(Context& ctx, OptionSet& set, std::string_view producer,
                                            JSONSource& source) {
  if (auto exit =
          readFacets(set, source, run_facets_, "run-facets", FacetTarget::kRun, producer, facets)) {
    return exit;
  }

  auto given_parent = refFromOptions({"parent", parent_, parent_ns_, parent_job_, parent_run_});
  if (!given_parent) return set.fail(given_parent.error().text());
  auto given_root = refFromOptions({"root", root_, root_ns_, root_job_, root_run_});
  if (!given_root) return set.fail(given_root.error().text());
  parent = *given_parent;
  // With a parent facet in the JSON the environment is not read, as its run would replace that
  // facet further down.
  if (!parent && !facets.contains("parent")) {
    auto from_env = parentFromEnvironment(ctx.env);
    if (!from_env) {
      // With keep_going, an unusable environment setting is told and the event goes on without a
      // parent from it. Mistakes in the options themselves still end the command through set.fail.
      ctx.err << (keep_going ? "lintrace: " : "") << "Error: " << from_env.error().text() << '\n';
      if (!keep_going) return kExitFailure;
    } else if (*from_env) {
      parent = std::move((*from_env)->parent);
      root = std::move((*from_env)->root);
    }
  }
  // This comes after the environment, so -root replaces a root found there, while the parent from
  // there stays. A parent that stands only in the -run-facets JSON does not count, because the
  // member parent is then empty.
  if (*given_root) {
    if (!parent) return set.fail(option_problem::Needs("root", "a parent run"));
    root = *given_root;
  }
  if (parent) facets.insert_or_assign("parent", ParentFacet(producer, *parent, root));

  if (!error_message_.empty()) {
    // No trace is known at this point. When exec's command fails, closeEvent replaces this facet
    // with one that can carry the end of the command's standard error.
    facets.insert_or_assign("errorMessage",
                            ErrorMessageFacet(producer, error_message_, "shell", std::nullopt));
  }
  if (!nominal_end_.empty() && nominal_start_.empty()) {
    return set.fail(option_problem::Needs("nominal-end", "-nominal-start"));
  }
  if (!nominal_start_.empty()) {
    facets.insert_or_assign("nominalTime",
                            NominalTimeFacet(producer, nominal_start_, nominal_end_));
  }
  return std::nullopt;
}

// The job_type passed in is the option's default, so a command that gives one gets a jobType facet
// unless the user sets the option to empty.
JobFacetOptions::JobFacetOptions(OptionSet& set, std::string job_type)
    : job_type_(set.addText("job-type", std::move(job_type),
                            "Job type as PROCESSING/INTEGRATION/TYPE, e.g. BATCH/AIRFLOW/TASK",
                            [](std::string_view value) -> std::optional<std::string> {
                              if (value.empty() || isJobType(value)) return std::nullopt;
                              return "want PROCESSING/INTEGRATION/TYPE";
                            })),
      sql_(set.addText("sql", "", "SQL query of the job")),
      source_url_(set.addText("source-url", "", "URL of the job's source code (git)",
                              [](std::string_view value) -> std::optional<std::string> {
                                if (value.empty() || isAbsoluteURL(value)) return std::nullopt;
                                return "not an absolute URL";
                              })),
      description_(set.addText("description", "", "Job description")),
      job_facets_(set.addText("job-facets", "",
                              "Job facets as a JSON object, @FILE or @- (standard input)")) {}

// This form reads standard input through a source of its own, so it suits a command where no other
// option reads that stream. Otherwise the form that takes a shared source is needed.
std::optional<int> JobFacetOptions::resolve(Context& ctx, OptionSet& set,
                                            std::string_view producer) {
  JSONSource source(ctx.in);
  return resolve(set, producer, source);
}

std::optional<int> JobFacetOptions::resolve(OptionSet& set, std::string_view producer,
                                            JSONSource& source) {
  if (auto exit =
          readFacets(set, source, job_facets_, "job-facets", FacetTarget::kJob, producer, facets)) {
    return exit;
  }
  if (!job_type_.empty()) {
    // The split counts on the two slashes that the option's rule demands. For "BATCH/AIRFLOW/TASK"
    // they are at 5 and 13, which gives substr(0, 5), substr(6, 7) and substr(14).
    const std::size_t first = job_type_.find('/');
    const std::size_t second = job_type_.find('/', first + 1);
    facets.insert_or_assign("jobType", JobTypeFacet(producer, job_type_.substr(0, first),
                                                    job_type_.substr(first + 1, second - first - 1),
                                                    job_type_.substr(second + 1)));
  }
  if (!sql_.empty()) facets.insert_or_assign("sql", SQLFacet(producer, sql_));
  if (!description_.empty()) {
    facets.insert_or_assign("documentation",
                            DocumentationFacet(producer, FacetTarget::kJob, description_));
  }
  if (!source_url_.empty()) {
    facets.insert_or_assign("sourceCodeLocation", SourceCodeLocationFacet(producer, source_url_));
  }
  return std::nullopt;
}

DatasetFacetOptions::DatasetFacetOptions(OptionSet& set)
    : description_(set.addText("description", "", "Dataset description")),
      schema_(set.addList("schema", "", "Dataset fields as name:TYPE,name:TYPE")),
      dataset_facets_(set.addText(
          "dataset-facets", "", "Dataset facets as a JSON object, @FILE or @- (standard input)")) {}

// ParseDatasetFacets sorts the JSON into the dataset's own facets and those of an input or an
// output. -description and -schema add to the dataset's own alone.
std::optional<int> DatasetFacetOptions::resolve(Context& ctx, OptionSet& set,
                                                std::string_view producer) {
  if (!dataset_facets_.empty()) {
    JSONSource source(ctx.in);
    auto text = source.read(dataset_facets_);
    if (!text)
      return set.fail(option_problem::InvalidContent("dataset-facets", text.error().text()));
    auto placed = ParseDatasetFacets(*text, producer);
    if (!placed) {
      return set.fail(option_problem::InvalidContent("dataset-facets", placed.error().text()));
    }
    facets = std::move(placed->facets);
    input_facets = std::move(placed->input);
    output_facets = std::move(placed->output);
  }
  if (!description_.empty()) {
    facets.insert_or_assign("documentation",
                            DocumentationFacet(producer, FacetTarget::kDataset, description_));
  }
  if (!schema_.empty()) {
    auto fields = parseSchemaFields(schema_);
    if (!fields) {
      return set.fail(option_problem::InvalidValue("schema", schema_, fields.error().text()));
    }
    facets.insert_or_assign("schema", SchemaFacet(producer, *fields));
  }
  return std::nullopt;
}

// Checks that the sorted facets fit the dataset's role, so it has to follow resolve. The role must
// be spelled "an input" or "an output", as in the pairs below, or be empty for a static dataset,
// which refuses both kinds. With "an input", one output facet is enough to fail.
std::optional<int> DatasetFacetOptions::place(OptionSet& set, std::string_view role) const {
  for (auto [side, list] :
       {std::pair{"an input", &input_facets}, std::pair{"an output", &output_facets}}) {
    if (list->empty() || std::string_view(side) == role) continue;
    const std::string where = role.empty() ? "a static dataset has only its own facets"
                                           : "the registered dataset is " + std::string(role);
    // The list is not empty here, so begin() is valid. Only its first facet is named in the error.
    return set.fail(option_problem::InvalidContent(
        "dataset-facets",
        "facet " + Quote(list->begin()->first) + " belongs to " + side + ", and " + where));
  }
  return std::nullopt;
}

std::optional<int> RunEventFacets::resolve(Context& ctx, OptionSet& set,
                                           std::string_view producer) {
  JSONSource source(ctx.in);
  return resolve(ctx, set, producer, source);
}

// Run and job options share one source, so both can name @-. A failure among the run options
// returns before the job options are looked at.
std::optional<int> RunEventFacets::resolve(Context& ctx, OptionSet& set, std::string_view producer,
                                           JSONSource& source) {
  if (auto exit = run.resolve(ctx, set, producer, source)) return exit;
  return job.resolve(set, producer, source);
}

}  // namespace lintrace
