/*
 * Defines the options that event-sending commands share and turns their parsed values into an
 * event or a report line. The add functions must run before parsing, because they hand out
 * references that parsing fills; runEvent reads them afterwards and splits the dataset lists with
 * datasetList.
 */
#include "main/send_steps.h"

#include "base/text.h"
#include "json/json.h"
#include "main/facet_options.h"
#include "main/json_forms.h"

namespace lintrace {

RunEventOptions addRunEventOptions(OptionSet& set, Context& ctx) {
  // handleRunCommand unpacks this struct by position, and seven members are string references.
  // Swapping two of them would still compile there and exchange their meanings.
  return {
      .common = addCommonOptions(set, ctx, "Job namespace"),
      .job = set.addText("job", "", "Job name (required)"),
      .run_id = addRunIDOption(set),
      .producer = set.addText("producer", "lintrace", "Producer URI"),
      .inputs = set.addList("inputs", "", "Comma-separated list of input datasets"),
      .outputs = set.addList("outputs", "", "Comma-separated list of output datasets"),
      .input_ns =
          set.addText("input-namespace", "", "Namespace of the inputs (default: the job's)"),
      .output_ns =
          set.addText("output-namespace", "", "Namespace of the outputs (default: the job's)"),
  };
}

OpenLineageEvent runEvent(const RunEventOptions& options, RunEventFacets& facets, std::string type,
                          std::string time) {
  const std::string& ns = options.common.ns;
  // The facets are moved out, so the caller must not count on them after this call. Each list
  // falls back to the job's namespace by itself: with job namespace "prod" and only
  // -input-namespace "raw", inputs are in "raw" and outputs in "prod".
  return {
      .EventType = std::move(type),
      .EventTime = std::move(time),
      .Producer = options.producer,
      .SchemaURL = "",
      .job = {ns, options.job, std::move(facets.job.facets)},
      .run = {options.run_id, std::move(facets.run.facets)},
      .Inputs = datasetList(options.inputs, options.input_ns.empty() ? ns : options.input_ns),
      .Outputs = datasetList(options.outputs, options.output_ns.empty() ? ns : options.output_ns),
  };
}

SendOptions addSendOptions(OptionSet& set) {
  bool& dry_run =
      set.addBool("dry-run", "Print the event on standard output instead of sending it");
  std::string& format = addFormatOption(set, FormatOf::kReport);
  return {dry_run, format};
}

std::string& addRunIDOption(OptionSet& set) {
  return set.addText("run-id", "", "Run ID (auto-generated if not provided)", uuidRule);
}

std::string jsonReport(const OpenLineageEvent& event) {
  std::string out = "{\"eventType\":";
  json::AppendQuoted(out, event.EventType);
  out += ",\"job\":{\"namespace\":";
  json::AppendQuoted(out, event.job.Namespace);
  out += ",\"name\":";
  json::AppendQuoted(out, event.job.Name);
  out += "},\"runId\":";
  json::AppendQuoted(out, event.run.RunID);
  out += "}\n";
  return out;
}

std::vector<Dataset> datasetList(std::string_view value, const std::string& ns) {
  std::vector<Dataset> list;
  if (value.empty()) return list;
  std::size_t start = 0;
  while (true) {
    const auto comma = value.find(',', start);
    // Without a further comma the length is huge and substr cuts it to the end of the text. For
    // "a, ,b," the pieces are "a", "", "b" and "", which leaves a and b; repeated names are kept.
    const auto piece = TrimSpace(value.substr(start, comma - start));
    if (!piece.empty()) list.push_back({ns, std::string(piece), {}, {}, {}});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

}  // namespace lintrace
