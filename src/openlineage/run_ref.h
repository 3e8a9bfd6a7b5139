// A run of a job as another run names it (its parent, the root of its
// chain), and the text forms such a reference comes in: NAMESPACE/JOB/RUNID,
// the JSON context a scheduler passes to the steps it starts, and the checks
// of run IDs and times those forms share with the events.
#ifndef LINTRACE_OPENLINEAGE_RUN_REF_H_
#define LINTRACE_OPENLINEAGE_RUN_REF_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"

namespace lintrace {

struct RunRef {
  std::string ns;
  std::string job;
  std::string run_id;
  // The facets of that run and of its job forwarded with the reference, each
  // a compact JSON object; empty when none came.
  std::string run_facets{};
  std::string job_facets{};
  friend bool operator==(const RunRef&, const RunRef&) = default;
};

// NAMESPACE/JOB/RUNID: the run ID after the last "/", the job between the
// last two, the namespace before; none of them empty, the run ID a UUID.
// Errors: "want NAMESPACE/JOB/RUNID", "want NAMESPACE/JOB/RUNID, none of them
// empty", "the run ID is not a UUID".
[[nodiscard]] Result<RunRef> parseRunRef(std::string_view text);
// The same form of `ref`.
std::string formatRunRef(const RunRef& ref);

// A parent run and the root of its chain, as the JSON context holds them:
// {"parent":{"run":{"runId":…,"facets":{…}},"job":{"namespace":…,"name":…,
// "facets":{…}}},"root":{…}}, "root" and every "facets" optional. Other
// members are ignored.
struct RunContext {
  RunRef parent;
  std::optional<RunRef> root;
};
// Errors name the member: "parent.run.runId is not a UUID", "root.job is
// missing or not an object", "parent.job.facets is not an object", ...
[[nodiscard]] Result<RunContext> parseRunContext(std::string_view text);
// The same form, compact, with the members in that order.
std::string formatRunContext(const RunRef& parent, const RunRef& root);

// The environment's forms of the parent run, as schedulers pass them to the
// steps they start.
inline constexpr char kParentIDVariable[] = "OPENLINEAGE_PARENT_ID";
inline constexpr char kRootParentIDVariable[] = "OPENLINEAGE_ROOT_PARENT_ID";
inline constexpr char kContextVariable[] = "OPENLINEAGE_CONTEXT";

// The parent and root the environment names: OPENLINEAGE_CONTEXT, else
// OPENLINEAGE_PARENT_ID with OPENLINEAGE_ROOT_PARENT_ID (a root without a
// parent names the root of no chain this run is in, and is left out);
// nullopt when neither is set. Errors name the variable: "invalid
// OPENLINEAGE_CONTEXT: <why>", "invalid OPENLINEAGE_PARENT_ID "<value>":
// <why>".
[[nodiscard]] Result<std::optional<RunContext>> parentFromEnvironment(const Environment& env);

// An RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction, then
// "Z" or an offset ±HH:MM ("t" and "z" in lower case too); the date must
// exist, the second may be 60.
bool isDateTime(std::string_view text);

// Eight, four, four, four and twelve hexadecimal digits of either case,
// joined by "-": any version.
bool isUUID(std::string_view text);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_RUN_REF_H_
