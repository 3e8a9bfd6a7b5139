// The facets the tool writes on events, each as its compact JSON object.
//
// Every facet carries "_producer" (the event's producer) and "_schemaURL"
// (the $id of the facet's schema followed by "#/$defs/<FacetName>"; one
// table in facets.cc holds them all). The members of a facet built here come
// in a fixed order: "_producer", "_schemaURL", then the facet's own members
// in the order its schema lists them, an absent one left out. A facet taken
// from a JSON text (ParseFacets) keeps its members and their order as
// written, numbers included; "_producer" and "_schemaURL", where they were
// missing, are put first. Facet names go out in byte order (event.h).
#ifndef LINTRACE_OPENLINEAGE_FACETS_H_
#define LINTRACE_OPENLINEAGE_FACETS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "openlineage/event.h"
#include "openlineage/run_ref.h"
#include "openlineage/test_report.h"

namespace lintrace {

// What a facet describes, after the core definition its schema extends: a
// run, a job, a dataset, or a dataset's use by one run as an input or an
// output. That fixes where the facet goes: "run.facets", "job.facets", a
// dataset's "facets", an input's "inputFacets", an output's "outputFacets".
enum class FacetTarget { kRun, kJob, kDataset, kInputDataset, kOutputDataset };

// The schema URL of the facet `name` on `target`: that of the facet's own
// schema for the names the tool knows, else the core schema's RunFacet,
// JobFacet, DatasetFacet, InputDatasetFacet or OutputDatasetFacet
// definition.
std::string_view FacetSchemaURL(FacetTarget target, std::string_view name);

// Where a facet of a dataset goes: by the definition its `schema_url` names
// (the name after the fragment's last "/", or else the file name without
// ".json"): a standard facet's by the definition it extends, any other by
// the name's ending (InputDatasetFacet, OutputDatasetFacet, else a dataset
// facet). Without a URL, by the facet's name: a standard dataset facet's
// name, else a standard input or output facet's, else a dataset facet.
FacetTarget DatasetFacetTarget(std::string_view name, std::string_view schema_url);

// "parent": the run this one was started by, and the root of the chain
// when it is known; the facets forwarded with each go along.
std::string ParentFacet(std::string_view producer, const RunRef& parent,
                        const std::optional<RunRef>& root);
// "errorMessage"; no "stackTrace" member when `stack_trace` is nullopt.
std::string ErrorMessageFacet(std::string_view producer, std::string_view message,
                              std::string_view language,
                              const std::optional<std::string>& stack_trace);
// "nominalTime"; no "nominalEndTime" when `end` is empty.
std::string NominalTimeFacet(std::string_view producer, std::string_view start,
                             std::string_view end);
// "jobType".
std::string JobTypeFacet(std::string_view producer, std::string_view processing_type,
                         std::string_view integration, std::string_view job_type);
// "sql".
std::string SQLFacet(std::string_view producer, std::string_view query);
// "documentation", of a job or of a dataset.
std::string DocumentationFacet(std::string_view producer, FacetTarget target,
                               std::string_view description);
// "sourceCodeLocation" of type "git".
std::string SourceCodeLocationFacet(std::string_view producer, std::string_view url);
// "schema": the fields in order; a field with an empty type has no "type".
struct SchemaField {
  std::string name;
  std::string type;
};
std::string SchemaFacet(std::string_view producer, std::span<const SchemaField> fields);

// "inputStatistics" (an input's) or "outputStatistics" (an output's):
// "rowCount" and "size", each left out when nullopt.
std::string StatisticsFacet(std::string_view producer, FacetTarget target,
                            std::optional<std::int64_t> rows, std::optional<std::int64_t> bytes);

// "columnLineage": each output column with the input fields it comes from,
// the columns in the order given.
struct InputField {
  std::string ns;
  std::string name;
  std::string field;
};
struct ColumnSource {
  std::string column;
  std::vector<InputField> inputs;
};
std::string ColumnLineageFacet(std::string_view producer, std::span<const ColumnSource> columns);

// "test": the tests a run executed, each with its outcome ("pass", "fail",
// "skip") and the severity "error"; "type" and "description" left out when
// empty. Written case by case, so that a report of any size is read and
// written in one pass, with nothing but the facet held.
class TestFacetWriter {
 public:
  explicit TestFacetWriter(std::string_view producer);
  void Add(const TestResult& test);
  // The facet; the writer is done with.
  std::string Finish() &&;

 private:
  std::string out_;
  bool first_ = true;
};

// "dataQualityAssertions" of an input: each assertion and whether it held,
// "column" left out when empty.
struct Assertion {
  std::string assertion;
  bool success = false;
  std::string column;
};
std::string AssertionsFacet(std::string_view producer, std::span<const Assertion> assertions);

// "tags" of a run, a job or a dataset; "source" left out when empty.
struct Tag {
  std::string key;
  std::string value;
  std::string source;
};
std::string TagsFacet(std::string_view producer, FacetTarget target, std::span<const Tag> tags);

// "ownership" of a job or a dataset; "type" left out when empty.
struct Owner {
  std::string name;
  std::string type;
};
std::string OwnershipFacet(std::string_view producer, FacetTarget target,
                           std::span<const Owner> owners);

// The facets of a JSON text that holds one object from facet name to facet
// object (white space around it allowed, nothing else), each facet without
// "_producer" or "_schemaURL" given them (`producer`, FacetSchemaURL). Of a
// repeated facet name the last one counts. Errors: "not valid JSON: <the
// decoder's cause>", "not a JSON object", "facet <name, quoted> is not an
// object", "unexpected text after the object".
[[nodiscard]] Result<Facets> ParseFacets(std::string_view text, FacetTarget target,
                                         std::string_view producer);

// The facets of one dataset from such a text, each put in its map by
// DatasetFacetTarget (a missing "_schemaURL" filled by the place found from
// the name). Errors as ParseFacets.
struct DatasetFacets {
  Facets facets;  // kDataset
  Facets input;   // kInputDataset
  Facets output;  // kOutputDataset
};
[[nodiscard]] Result<DatasetFacets> ParseDatasetFacets(std::string_view text,
                                                       std::string_view producer);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_FACETS_H_
