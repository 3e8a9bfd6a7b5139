// The OpenLineage events the tool sends (run events, and the static job and
// dataset events that carry no run), their JSON wire form, run IDs and
// event timestamps.
#ifndef LINTRACE_OPENLINEAGE_EVENT_H_
#define LINTRACE_OPENLINEAGE_EVENT_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/system.h"
#include "json/json.h"

namespace lintrace {

// A facet map: each facet's name and its compact JSON object (facets.h makes
// them), written as it stands. Names go out in byte order.
using Facets = std::map<std::string, std::string, std::less<>>;

struct Job {
  std::string Namespace;
  std::string Name;
  Facets facets;
};

struct Run {
  std::string RunID;
  Facets facets;
};

struct Dataset {
  std::string Namespace;
  std::string Name;
  Facets facets;
  // Facets of this dataset's use by one run: "inputFacets" of an input,
  // "outputFacets" of an output. Neither goes out on a static event.
  Facets input_facets;
  Facets output_facets;
};

struct OpenLineageEvent {
  std::string EventType;
  std::string EventTime;
  std::string Producer;
  std::string SchemaURL;
  Job job;
  Run run;
  std::vector<Dataset> Inputs;
  std::vector<Dataset> Outputs;
};

// The run event types the protocol knows; a server files any other as
// RUNNING, and the run never ends.
inline constexpr std::string_view kEventTypes[] = {"START", "RUNNING", "COMPLETE",
                                                   "ABORT", "FAIL",    "OTHER"};

// Whether `type` is one of kEventTypes, letter for letter. Otherwise the
// error tells the nearest one in lower case, as a user types it ("did you
// mean \"complete\"?"), or names them all when none is near.
[[nodiscard]] Status checkEventType(std::string_view type);

// What a job is, with its inputs and outputs, apart from any run of it.
struct JobEvent {
  std::string EventTime;
  std::string Producer;
  std::string SchemaURL;
  Job job;
  std::vector<Dataset> Inputs;
  std::vector<Dataset> Outputs;
};

// What a dataset is, apart from any job or run.
struct DatasetEvent {
  std::string EventTime;
  std::string Producer;
  std::string SchemaURL;
  Dataset dataset;
};

inline constexpr char kSchemaURL[] = "https://openlineage.io/spec/1-0-5/OpenLineage.json";
// A server tells the static events from run events by the definition their
// schema URL names, so these two carry the core schema's fragment.
inline constexpr char kJobEventSchemaURL[] =
    "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/JobEvent";
inline constexpr char kDatasetEventSchemaURL[] =
    "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/DatasetEvent";

// The compact JSON form: members in field order; "schemaURL", "inputs",
// "outputs" and every facet map left out when empty; texts written by
// json::AppendQuoted. A static event has no "eventType" and no "run"; its
// datasets carry their "facets" only. Cannot fail.
std::string encodeEvent(const OpenLineageEvent& event);
std::string encodeEvent(const JobEvent& event);
std::string encodeEvent(const DatasetEvent& event);

// A version-4 UUID from 16 bytes of `random`, lower-case 8-4-4-4-12. Fails,
// with "random source failed: <reason>", only when the source does: an ID
// is never made from bytes the source did not fill.
[[nodiscard]] Result<std::string> generateUUID(const RandomSource& random);

// RFC 3339 in UTC: seconds, then "." and the nanoseconds with trailing zeros
// dropped (no fraction at all when they are zero), then "Z".
std::string formatTimestamp(std::chrono::system_clock::time_point t);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_EVENT_H_
