/*
 * Builds the JSON text of single facets and reads facet maps supplied as JSON. The builders start
 * from one helper that writes the producer and schema URL, then add their own members through a
 * small object writer that appends to a string. For reading, a stream parser drives a sink that
 * copies each facet in compact form, adds missing base members and decides where the facet
 * belongs; the sink's results are taken only after the parse and the trailing text have been
 * checked. Both directions take schema URLs from one constant table, with a general definition for
 * names it lacks.
 */
#include "openlineage/facets.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/text.h"
#include "json/json.h"
#include "json/stream.h"

namespace lintrace {
namespace {

constexpr std::string_view kFacets = "https://openlineage.io/spec/facets/";
// Holds the general facet definitions, used for a facet that the table below does not list.
constexpr std::string_view kCore = "https://openlineage.io/spec/2-0-2/OpenLineage.json";

// The facets the tool knows: name, what it describes, the $id of its schema
// after kFacets, and its definition's name.
struct KnownFacet {
  std::string_view name;
  FacetTarget target;
  std::string_view schema;
  std::string_view definition;
};
// A name alone does not identify a row: "tags" is listed for runs, jobs and datasets, and
// "dataQualityMetrics" for datasets and inputs, so a lookup by name must compare the target too.
// The definition names are unique, which lets DatasetFacetTarget search by definition.
constexpr KnownFacet kKnown[] = {
    {"parent", FacetTarget::kRun, "1-2-0/ParentRunFacet.json", "ParentRunFacet"},
    {"errorMessage", FacetTarget::kRun, "1-0-1/ErrorMessageRunFacet.json", "ErrorMessageRunFacet"},
    {"nominalTime", FacetTarget::kRun, "1-0-1/NominalTimeRunFacet.json", "NominalTimeRunFacet"},
    {"processing_engine", FacetTarget::kRun, "1-1-1/ProcessingEngineRunFacet.json",
     "ProcessingEngineRunFacet"},
    {"tags", FacetTarget::kRun, "1-0-0/TagsRunFacet.json", "TagsRunFacet"},
    {"environmentVariables", FacetTarget::kRun, "1-0-0/EnvironmentVariablesRunFacet.json",
     "EnvironmentVariablesRunFacet"},
    {"jobDependencies", FacetTarget::kRun, "1-0-1/JobDependenciesRunFacet.json",
     "JobDependenciesRunFacet"},
    {"test", FacetTarget::kRun, "1-0-1/TestRunFacet.json", "TestRunFacet"},
    {"jobType", FacetTarget::kJob, "2-0-4/JobTypeJobFacet.json", "JobTypeJobFacet"},
    {"sql", FacetTarget::kJob, "1-1-0/SQLJobFacet.json", "SQLJobFacet"},
    {"documentation", FacetTarget::kJob, "1-1-0/DocumentationJobFacet.json",
     "DocumentationJobFacet"},
    {"sourceCodeLocation", FacetTarget::kJob, "1-1-0/SourceCodeLocationJobFacet.json",
     "SourceCodeLocationJobFacet"},
    {"ownership", FacetTarget::kJob, "1-0-1/OwnershipJobFacet.json", "OwnershipJobFacet"},
    {"tags", FacetTarget::kJob, "1-0-0/TagsJobFacet.json", "TagsJobFacet"},
    {"schema", FacetTarget::kDataset, "1-2-0/SchemaDatasetFacet.json", "SchemaDatasetFacet"},
    {"dataSource", FacetTarget::kDataset, "1-0-1/DatasourceDatasetFacet.json",
     "DatasourceDatasetFacet"},
    {"documentation", FacetTarget::kDataset, "1-1-0/DocumentationDatasetFacet.json",
     "DocumentationDatasetFacet"},
    {"ownership", FacetTarget::kDataset, "1-0-1/OwnershipDatasetFacet.json",
     "OwnershipDatasetFacet"},
    {"symlinks", FacetTarget::kDataset, "1-0-1/SymlinksDatasetFacet.json", "SymlinksDatasetFacet"},
    {"storage", FacetTarget::kDataset, "1-0-1/StorageDatasetFacet.json", "StorageDatasetFacet"},
    {"version", FacetTarget::kDataset, "1-0-1/DatasetVersionDatasetFacet.json",
     "DatasetVersionDatasetFacet"},
    {"datasetType", FacetTarget::kDataset, "1-0-1/DatasetTypeDatasetFacet.json",
     "DatasetTypeDatasetFacet"},
    {"lifecycleStateChange", FacetTarget::kDataset, "1-0-1/LifecycleStateChangeDatasetFacet.json",
     "LifecycleStateChangeDatasetFacet"},
    {"columnLineage", FacetTarget::kDataset, "1-2-0/ColumnLineageDatasetFacet.json",
     "ColumnLineageDatasetFacet"},
    {"dataQualityMetrics", FacetTarget::kDataset, "1-0-0/DataQualityMetricsDatasetFacet.json",
     "DataQualityMetricsDatasetFacet"},
    {"tags", FacetTarget::kDataset, "1-0-0/TagsDatasetFacet.json", "TagsDatasetFacet"},
    {"dataQualityAssertions", FacetTarget::kInputDataset,
     "1-1-0/DataQualityAssertionsDatasetFacet.json", "DataQualityAssertionsDatasetFacet"},
    {"dataQualityMetrics", FacetTarget::kInputDataset,
     "1-0-3/DataQualityMetricsInputDatasetFacet.json", "DataQualityMetricsInputDatasetFacet"},
    {"inputStatistics", FacetTarget::kInputDataset, "1-0-0/InputStatisticsInputDatasetFacet.json",
     "InputStatisticsInputDatasetFacet"},
    {"outputStatistics", FacetTarget::kOutputDataset,
     "1-0-2/OutputStatisticsOutputDatasetFacet.json", "OutputStatisticsOutputDatasetFacet"},
};

// The URLs, made once from the table.
const std::vector<std::string>& knownURLs() {
  // Built on the first call, under the language's guarantee for concurrent first use, and not
  // changed afterwards. FacetSchemaURL hands out views into these strings, so they must stay put
  // until the program ends. Entry i belongs to row i of kKnown.
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> list;
    for (const KnownFacet& f : kKnown) {
      // The "sql" row, for instance, gives a URL ending in
      // "1-1-0/SQLJobFacet.json#/$defs/SQLJobFacet".
      list.push_back(std::string(kFacets) + std::string(f.schema) + "#/$defs/" +
                     std::string(f.definition));
    }
    return list;
  }();
  return urls;
}

// Writes one JSON object member by member.
class ObjectWriter {
 public:
  // The opening brace goes out at once, so making a writer already changes the string. The writer
  // keeps a reference: the string must outlive it, and nothing else may append to it in the middle
  // of a member.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& Text(std::string_view key, std::string_view value) {
    Key(key);
    json::AppendQuoted(out_, value);
    return *this;
  }
  // `json` must be a whole JSON value.
  ObjectWriter& Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_ += json;
    return *this;
  }
  // Has to be called by hand; there is no closing in a destructor. TestFacetWriter depends on
  // that, as it drops its writer while the object is still open.
  void Close() { out_ += '}'; }

 private:
  void Key(std::string_view key) {
    // The comma goes before each member but the first, so a caller can leave out optional members
    // without tracking which one was last.
    if (!first_) out_ += ',';
    first_ = false;
    json::AppendQuoted(out_, key);
    out_ += ':';
  }
  std::string& out_;
  bool first_ = true;
};

// A facet's writer with its two base members written.
ObjectWriter begin(std::string& out, std::string_view producer, FacetTarget target,
                   std::string_view name) {
  // The writer is returned with its first-member flag already cleared, so whatever the caller adds
  // next starts with a comma.
  ObjectWriter w(out);
  w.Text("_producer", producer).Text("_schemaURL", FacetSchemaURL(target, name));
  return w;
}

// The "run" and "job" members of a parent or a root, each with the facets
// forwarded for it.
void writeRunAndJob(ObjectWriter& w, const RunRef& ref) {
  // Both objects are finished in strings of their own before Raw places them, since Raw takes a
  // complete value.
  std::string run, job;
  ObjectWriter run_writer(run);
  run_writer.Text("runId", ref.run_id);
  // The forwarded facets are pasted in unparsed, so a non-empty text must already be a JSON
  // object. An empty one leaves the member out, as a bare key would break the JSON.
  if (!ref.run_facets.empty()) run_writer.Raw("facets", ref.run_facets);
  run_writer.Close();
  ObjectWriter job_writer(job);
  job_writer.Text("namespace", ref.ns).Text("name", ref.job);
  if (!ref.job_facets.empty()) job_writer.Raw("facets", ref.job_facets);
  job_writer.Close();
  w.Raw("run", run).Raw("job", job);
}

// Copies a facet map in compact form as the parser reports it: member
// order, texts (re-quoted) and numbers (as written) stay. Each facet's
// members are gathered apart, so that missing base members can go first.
class FacetMapSink : public json::Sink {
 public:
  // Without a target, each facet is a dataset's, placed by its schema URL
  // (DatasetFacetTarget).
  FacetMapSink(std::optional<FacetTarget> target, std::string_view producer)
      : target_(target), producer_(producer) {}

  // Not const, so that the parse functions can move the texts out once reading is done.
  Facets& facets() { return facets_; }
  // Where each facet goes, by name.
  const std::map<std::string, FacetTarget, std::less<>>& targets() const { return targets_; }
  const std::optional<std::string>& problem() const { return problem_; }
  // The offset of the map's closing brace, once it has been seen.
  std::optional<std::uint64_t> end() const { return end_; }

  // Writes a brace for objects nested inside a facet only. The braces of the map and of a facet
  // itself are left out, because finishFacet puts its own around the gathered members.
  void BeginObject(std::uint64_t) override {
    if (!Open(true)) return;
    out_ += '{';
  }
  void BeginArray(std::uint64_t) override {
    if (!Open(false)) return;
    out_ += '[';
  }
  void End(std::uint64_t offset) override {
    // Must come before open_ is touched: after a problem the stack no longer follows the parser. A
    // facet given as an array, for example, was refused without a frame, so its closing bracket
    // would pop the map's.
    if (problem_) return;
    const bool object = open_.back().object;
    open_.pop_back();
    // The frame is already popped, so the size now tells what was closed: 0 means the map, 1 a
    // facet, more a value inside a facet.
    if (open_.empty()) {
      end_ = offset;
    } else if (open_.size() == 1) {
      finishFacet();
    } else {
      out_ += object ? '}' : ']';
    }
  }
  void Key(std::string_view key) override {
    if (problem_) return;
    Frame& top = open_.back();
    // At this depth the key is a facet's name. It is kept for finishFacet and for error texts, not
    // written to the members.
    if (open_.size() == 1) {
      name_ = key;
      return;
    }
    if (!top.first) out_ += ',';
    top.first = false;
    // Cleared at every key, so that a "_schemaURL" whose value was not a text cannot make a later
    // member's text pass for the URL.
    schema_next_ = false;
    // Only a facet's direct members count; a "_producer" deeper inside does not stop the base
    // member from being added.
    if (open_.size() == 2) {
      if (key == "_producer") has_producer_ = true;
      // The member counts as present whatever its value's kind. If that is not a text, schema_url_
      // stays empty and the name decides the facet's place.
      if (key == "_schemaURL") has_schema_ = schema_next_ = true;
    }
    json::AppendQuoted(out_, key);
    out_ += ':';
  }
  void Text(std::string_view text) override {
    if (!Scalar()) return;
    // The depth check keeps out a text inside an array given as "_schemaURL", where the flag is
    // still set but the depth is 3.
    if (schema_next_ && open_.size() == 2) schema_url_ = text;
    schema_next_ = false;
    json::AppendQuoted(out_, text);
  }
  void Atom(const json::Value& value) override {
    if (!Scalar()) return;
    json::WriteCompact(out_, value);
  }
  void Number(std::string_view literal) override {
    if (!Scalar()) return;
    if (!ToNumber(literal)) return;
    out_ += literal;
  }

 private:
  // One open bracket. The kind picks the closing character and tells whether values need commas of
  // their own; the flag is true until the first member or element is written.
  struct Frame {
    bool object;
    bool first = true;
  };

  // The comma before a value inside an array.
  void beforeValue() {
    Frame& top = open_.back();
    // Inside an object, Key has already written the comma and the colon.
    if (top.object) return;
    if (!top.first) out_ += ',';
    top.first = false;
  }
  // Called for each opening bracket; returns true only when the caller should write that bracket,
  // which is for values inside a facet. At depth 0 it opens the map, at depth 1 it starts a facet,
  // and both need an object.
  bool Open(bool object) {
    if (problem_) return false;
    if (open_.empty()) {
      open_.push_back({true});
      if (!object) problem_ = "not a JSON object";
      return false;
    }
    if (open_.size() == 1) {
      if (!object) return notObject();
      // The members, flags and URL are shared by all facets in turn, so they are reset here;
      // otherwise one facet's "_producer" would hide that the next has none.
      out_.clear();
      has_producer_ = has_schema_ = schema_next_ = false;
      schema_url_.clear();
      open_.push_back({true});
      return false;
    }
    beforeValue();
    open_.push_back({object});
    return true;
  }
  // The gate for texts, numbers and other simple values: true when the value may be written, with
  // any array comma already in place. A simple value as the whole document, or in place of a
  // facet, is recorded as a problem.
  bool Scalar() {
    if (problem_) return false;
    if (open_.empty()) {
      problem_ = "not a JSON object";
      return false;
    }
    if (open_.size() == 1) return notObject();
    beforeValue();
    return true;
  }
  // Returns false so that Open and Scalar can record the problem and refuse the value in one
  // statement.
  bool notObject() {
    problem_ = "facet " + Quote(name_) + " is not an object";
    return false;
  }
  void finishFacet() {
    // Settled first, because the default schema URL below depends on the target.
    const FacetTarget target = target_ ? *target_ : DatasetFacetTarget(name_, schema_url_);
    // A repeated name replaces the earlier entry here and in facets_ below, so the last one wins
    // and both maps keep the same names.
    targets_.insert_or_assign(name_, target);
    std::string facet = "{";
    // A facet {"query":"q"} read with producer "p" becomes
    // {"_producer":"p","_schemaURL":"...","query":"q"}. Base members already present stay where
    // they were, among the copied ones.
    if (!has_producer_) {
      facet += "\"_producer\":";
      json::AppendQuoted(facet, producer_);
    }
    if (!has_schema_) {
      if (facet.size() > 1) facet += ',';
      facet += "\"_schemaURL\":";
      json::AppendQuoted(facet, FacetSchemaURL(target, name_));
    }
    // Needs text on both sides: without the second test an empty facet {} would end in a comma
    // after the added members.
    if (facet.size() > 1 && !out_.empty()) facet += ',';
    facet += out_;
    facet += '}';
    facets_.insert_or_assign(name_, std::move(facet));
  }

  // Empty when ParseDatasetFacets reads, which lets each facet find its own target.
  std::optional<FacetTarget> target_;
  std::string producer_;
  // The brackets now open, outermost first: one frame is the map, two a facet, more a value inside
  // it. The callbacks choose what to do by this depth.
  std::vector<Frame> open_;
  std::string name_;  // of the facet being read
  std::string out_;   // its members so far
  bool has_producer_ = false;
  bool has_schema_ = false;
  bool schema_next_ = false;  // the value of "_schemaURL" comes next
  std::string schema_url_;    // that value, when it is a text
  Facets facets_;
  std::map<std::string, FacetTarget, std::less<>> targets_;
  // Set at most once, as the callbacks do nothing further after it; the first problem is the one
  // reported.
  std::optional<std::string> problem_;
  std::optional<std::uint64_t> end_;
};

}  // namespace

// Looks for a table row with this target and name, and falls back on the target's general
// definition. The view points into strings that last until the program ends, so callers may keep
// it.
std::string_view FacetSchemaURL(FacetTarget target, std::string_view name) {
  for (std::size_t i = 0; i < std::size(kKnown); ++i) {
    if (kKnown[i].target == target && kKnown[i].name == name) return knownURLs()[i];
  }
  // Indexed by the numeric value of FacetTarget, so the order must match that enum: run, job,
  // dataset, input, output. A new target needs an entry at its place here.
  static const std::string urls[] = {
      std::string(kCore) + "#/$defs/RunFacet",
      std::string(kCore) + "#/$defs/JobFacet",
      std::string(kCore) + "#/$defs/DatasetFacet",
      std::string(kCore) + "#/$defs/InputDatasetFacet",
      std::string(kCore) + "#/$defs/OutputDatasetFacet",
  };
  return urls[static_cast<std::size_t>(target)];
}

// Picks one of the three dataset targets. With a schema URL the definition it names decides and
// the facet's name is ignored; without one, the name is looked up in the table.
FacetTarget DatasetFacetTarget(std::string_view name, std::string_view schema_url) {
  if (schema_url.empty()) {
    // The order settles names listed twice: "dataQualityMetrics" is both a dataset and an input
    // facet, and without a URL it goes to the dataset.
    for (FacetTarget target :
         {FacetTarget::kDataset, FacetTarget::kInputDataset, FacetTarget::kOutputDataset}) {
      for (const KnownFacet& f : kKnown) {
        if (f.target == target && f.name == name) return target;
      }
    }
    return FacetTarget::kDataset;
  }
  // "…/DataQualityAssertionsDatasetFacet.json#/$defs/DataQualityAssertionsDatasetFacet",
  // "…/OpenLineage.json#/definitions/OutputStatisticsOutputDatasetFacet", or
  // a file's URL alone: the definition is the fragment's last step, else
  // the file's name.
  std::string_view definition;
  if (const std::size_t hash = schema_url.find('#'); hash != std::string_view::npos) {
    definition = schema_url.substr(hash + 1);
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so nothing is removed. For
    // "/$defs/SchemaDatasetFacet" the last slash is at 6, and removing 7 characters leaves the
    // name.
    definition.remove_prefix(std::min(definition.size(), definition.rfind('/') + 1));
  } else {
    definition = schema_url.substr(schema_url.rfind('/') + 1);
    if (definition.ends_with(".json")) definition.remove_suffix(5);
  }
  // Must run before the suffix tests: "DataQualityAssertionsDatasetFacet" belongs to inputs
  // although its name does not end that way. The version in the URL is not compared, so another
  // version of a known schema still matches.
  for (const KnownFacet& f : kKnown) {
    if (f.definition == definition &&
        (f.target == FacetTarget::kDataset || f.target == FacetTarget::kInputDataset ||
         f.target == FacetTarget::kOutputDataset)) {
      return f.target;
    }
  }
  // For definitions outside the table, the ending of the name decides; anything without either
  // ending is treated as a plain dataset facet.
  if (definition.ends_with("InputDatasetFacet")) return FacetTarget::kInputDataset;
  if (definition.ends_with("OutputDatasetFacet")) return FacetTarget::kOutputDataset;
  return FacetTarget::kDataset;
}

std::string ParentFacet(std::string_view producer, const RunRef& parent,
                        const std::optional<RunRef>& root) {
  std::string out;
  ObjectWriter w = begin(out, producer, FacetTarget::kRun, "parent");
  writeRunAndJob(w, parent);
  // The root has the same "run" and "job" shape as the parent, one level down, and is left out
  // altogether when there is none.
  if (root) {
    std::string inner;
    ObjectWriter r(inner);
    writeRunAndJob(r, *root);
    r.Close();
    w.Raw("root", inner);
  }
  w.Close();
  return out;
}

std::string ErrorMessageFacet(std::string_view producer, std::string_view message,
                              std::string_view language,
                              const std::optional<std::string>& stack_trace) {
  std::string out;
  ObjectWriter w = begin(out, producer, FacetTarget::kRun, "errorMessage");
  w.Text("message", message).Text("programmingLanguage", language);
  // Absent and empty differ here: no value omits the member, while an empty trace is written as
  // "".
  if (stack_trace) w.Text("stackTrace", *stack_trace);
  w.Close();
  return out;
}

std::string NominalTimeFacet(std::string_view producer, std::string_view start,
                             std::string_view end) {
  std::string out;
  ObjectWriter w = begin(out, producer, FacetTarget::kRun, "nominalTime");
  w.Text("nominalStartTime", start);
  // An empty end leaves the member out; the start is written even when empty.
  if (!end.empty()) w.Text("nominalEndTime", end);
  w.Close();
  return out;
}

std::string JobTypeFacet(std::string_view producer, std::string_view processing_type,
                         std::string_view integration, std::string_view job_type) {
  std::string out;
  // The temporary writer lives until the end of the statement, so the whole chain, Close included,
  // has to stay in one expression.
  begin(out, producer, FacetTarget::kJob, "jobType")
      .Text("processingType", processing_type)
      .Text("integration", integration)
      .Text("jobType", job_type)
      .Close();
  return out;
}

std::string SQLFacet(std::string_view producer, std::string_view query) {
  std::string out;
  begin(out, producer, FacetTarget::kJob, "sql").Text("query", query).Close();
  return out;
}

// The table lists "documentation" for jobs and datasets; with another target the facet carries
// that target's general schema URL.
std::string DocumentationFacet(std::string_view producer, FacetTarget target,
                               std::string_view description) {
  std::string out;
  begin(out, producer, target, "documentation").Text("description", description).Close();
  return out;
}

std::string SourceCodeLocationFacet(std::string_view producer, std::string_view url) {
  std::string out;
  begin(out, producer, FacetTarget::kJob, "sourceCodeLocation")
      .Text("type", "git")
      .Text("url", url)
      .Close();
  return out;
}

std::string SchemaFacet(std::string_view producer, std::span<const SchemaField> fields) {
  std::string list = "[";
  for (const SchemaField& field : fields) {
    // The list starts as "[", so a size above 1 means an entry is already there and a comma is
    // due. No fields at all gives an empty array.
    if (list.size() > 1) list += ',';
    ObjectWriter w(list);
    w.Text("name", field.name);
    if (!field.type.empty()) w.Text("type", field.type);
    w.Close();
  }
  list += ']';
  std::string out;
  begin(out, producer, FacetTarget::kDataset, "schema").Raw("fields", list).Close();
  return out;
}

// Every target but kInputDataset is named as output statistics, so the caller should pass one of
// the two. A missing count is omitted, while a count of 0 is written as 0.
std::string StatisticsFacet(std::string_view producer, FacetTarget target,
                            std::optional<std::int64_t> rows, std::optional<std::int64_t> bytes) {
  std::string out;
  ObjectWriter w =
      begin(out, producer, target,
            target == FacetTarget::kInputDataset ? "inputStatistics" : "outputStatistics");
  if (rows) w.Raw("rowCount", std::to_string(*rows));
  if (bytes) w.Raw("size", std::to_string(*bytes));
  w.Close();
  return out;
}

// Builds from the inside out: the list of sources, the entry holding it, then the object keyed by
// output column. Columns keep the given order and are not merged, so each column name should come
// once.
std::string ColumnLineageFacet(std::string_view producer, std::span<const ColumnSource> columns) {
  std::string fields;
  ObjectWriter all(fields);
  for (const ColumnSource& column : columns) {
    std::string list = "[";
    for (const InputField& input : column.inputs) {
      if (list.size() > 1) list += ',';
      ObjectWriter(list)
          .Text("namespace", input.ns)
          .Text("name", input.name)
          .Text("field", input.field)
          .Close();
    }
    list += ']';
    std::string entry;
    ObjectWriter(entry).Raw("inputFields", list).Close();
    all.Raw(column.column, entry);
  }
  all.Close();
  std::string out;
  begin(out, producer, FacetTarget::kDataset, "columnLineage").Raw("fields", fields).Close();
  return out;
}

// Leaves the facet and its "tests" array open in out_: Raw gets just the opening bracket, and the
// writer goes away without Close. Add then appends entries, and Finish must come last to make the
// text valid JSON.
TestFacetWriter::TestFacetWriter(std::string_view producer) {
  begin(out_, producer, FacetTarget::kRun, "test").Raw("tests", "[");
}

// Appends straight to the facet's text, so earlier entries are neither kept apart nor copied again
// into a list at the end.
void TestFacetWriter::Add(const TestResult& test) {
  // Indexed by the numeric value of the outcome, so the order must match that enum: pass, fail,
  // skip.
  static constexpr std::string_view kStatus[] = {"pass", "fail", "skip"};
  if (!first_) out_ += ',';
  first_ = false;
  ObjectWriter entry(out_);
  entry.Text("name", test.name)
      .Text("status", kStatus[static_cast<std::size_t>(test.outcome)])
      .Text("severity", "error");
  if (!test.type.empty()) entry.Text("type", test.type);
  if (!test.description.empty()) entry.Text("description", test.description);
  entry.Close();
}

// Closes the array and the facet, in that order; with no tests added the array is empty. It can be
// called only on an rvalue, because it moves the text out and leaves the writer spent.
std::string TestFacetWriter::Finish() && {
  out_ += "]}";
  return std::move(out_);
}

std::string AssertionsFacet(std::string_view producer, std::span<const Assertion> assertions) {
  std::string list = "[";
  for (const Assertion& a : assertions) {
    if (list.size() > 1) list += ',';
    ObjectWriter w(list);
    // Raw, as the flag has to be a bare true or false; Text would put it in quotes.
    w.Text("assertion", a.assertion).Raw("success", a.success ? "true" : "false");
    if (!a.column.empty()) w.Text("column", a.column);
    w.Close();
  }
  list += ']';
  std::string out;
  begin(out, producer, FacetTarget::kInputDataset, "dataQualityAssertions")
      .Raw("assertions", list)
      .Close();
  return out;
}

std::string TagsFacet(std::string_view producer, FacetTarget target, std::span<const Tag> tags) {
  std::string list = "[";
  for (const Tag& tag : tags) {
    if (list.size() > 1) list += ',';
    ObjectWriter w(list);
    w.Text("key", tag.key).Text("value", tag.value);
    if (!tag.source.empty()) w.Text("source", tag.source);
    w.Close();
  }
  list += ']';
  std::string out;
  // The table has "tags" for runs, jobs and datasets, each with its own schema; an input or output
  // target gets its general definition.
  begin(out, producer, target, "tags").Raw("tags", list).Close();
  return out;
}

std::string OwnershipFacet(std::string_view producer, FacetTarget target,
                           std::span<const Owner> owners) {
  std::string list = "[";
  for (const Owner& owner : owners) {
    if (list.size() > 1) list += ',';
    ObjectWriter w(list);
    w.Text("name", owner.name);
    if (!owner.type.empty()) w.Text("type", owner.type);
    w.Close();
  }
  list += ']';
  std::string out;
  // Listed for jobs and datasets only, so the URL for another target is the general one.
  begin(out, producer, target, "ownership").Raw("owners", list).Close();
  return out;
}

namespace {

// Reads a facet map through `sink`; the errors of ParseFacets.
Status readFacetMap(std::string_view text, FacetMapSink& sink) {
  json::StreamParser parser(sink);
  parser.Feed(text);
  // Syntax comes before shape: text that is broken JSON gets this error even if the sink has also
  // noted a problem.
  if (Status done = parser.Finish(); !done) {
    return std::unexpected(Error::Wrap("not valid JSON", std::move(done.error())));
  }
  // Also guards the loop below: a sink with a problem ignores closing brackets, so its end offset
  // may not be set.
  if (sink.problem()) return std::unexpected(Error(*sink.problem()));
  // Only JSON's four whitespace characters may follow the map. In "{} x" the brace is at offset 1,
  // the scan starts at 2, skips the space and refuses the "x".
  for (std::size_t i = *sink.end() + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return std::unexpected(Error("unexpected text after the object"));
    }
  }
  return {};
}

}  // namespace

Result<Facets> ParseFacets(std::string_view text, FacetTarget target, std::string_view producer) {
  FacetMapSink sink(target, producer);
  if (Status read = readFacetMap(text, sink); !read) return std::unexpected(read.error());
  // The sink is local and finished, so its map is moved out instead of copied.
  return std::move(sink.facets());
}

Result<DatasetFacets> ParseDatasetFacets(std::string_view text, std::string_view producer) {
  FacetMapSink sink(std::nullopt, producer);
  if (Status read = readFacetMap(text, sink); !read) return std::unexpected(read.error());
  DatasetFacets placed;
  for (auto& [name, facet] : sink.facets()) {
    // The lookup cannot miss: finishFacet stores target and text under the same name. A name
    // repeated in the text has one target, its last, so it cannot land in two of the maps.
    const FacetTarget target = sink.targets().find(name)->second;
    Facets& into = target == FacetTarget::kInputDataset    ? placed.input
                   : target == FacetTarget::kOutputDataset ? placed.output
                                                           : placed.facets;
    into.insert_or_assign(name, std::move(facet));
  }
  return placed;
}

}  // namespace lintrace
