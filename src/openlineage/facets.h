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

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "openlineage/event.h"
#include "openlineage/run_ref.h"

namespace lintrace {

// What a facet describes: a run, a job or a dataset.
enum class FacetTarget { kRun, kJob, kDataset };

// The schema URL of the facet `name` on `target`: that of the facet's own
// schema for the names the tool knows, else the core schema's RunFacet,
// JobFacet or DatasetFacet definition.
std::string_view FacetSchemaURL(FacetTarget target, std::string_view name);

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

// The facets of a JSON text that holds one object from facet name to facet
// object (white space around it allowed, nothing else), each facet without
// "_producer" or "_schemaURL" given them (`producer`, FacetSchemaURL). Of a
// repeated facet name the last one counts. Errors: "not valid JSON: <the
// decoder's cause>", "not a JSON object", "facet <name, quoted> is not an
// object", "unexpected text after the object".
[[nodiscard]] Result<Facets> ParseFacets(std::string_view text, FacetTarget target,
                                         std::string_view producer);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_FACETS_H_
