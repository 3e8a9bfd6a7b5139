/*
 * Turns the options of a dataset or job registration into one event and delivers it. Both handlers
 * define every option first, parse, check the name, then resolve facets and labels, and only then
 * branch on -static. The static branch builds an event without a run and leaves encoding, sending
 * and reporting to registerStatic; the other fills the run ID, sends through sendEvent and reports
 * for itself. The option values are references that parsing fills, so what the user typed can be
 * read only after parseAll.
 */
#include <ostream>

#include "base/text.h"
#include "json/json.h"
#include "main/commands.h"
#include "main/dataset_options.h"
#include "main/delivery_steps.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/send_steps.h"

namespace lintrace {
// The tool has no registration request: each registration is one run event
// from which the server learns of the dataset or the job (or, with
// -static, one static event: registerStatic), stamped with the time it is
// sent.
namespace {

// Sends a static event (no run) and reports it as the registrations do:
// "✓ <What> registered successfully" with the namespace and the name, or
// {"<key>":{"namespace":…,"name":…}} for -format json. Its time is filled
// as a run event's is.
template <typename StaticEvent>
int registerStatic(Context& ctx, const CommonOptions& common, const SendOptions& send,
                   StaticEvent& event, std::string_view what, const std::string& name) {
  auto chain = openDelivery(ctx, {.url = common.marquez, .dry_run = send.dry_run}, ctx.out);
  if (!chain) return kExitFailure;
  // Both callers pass an empty time, so the clock supplies it here. This has to precede
  // encodeEvent below, since the encoded bytes are what gets sent.
  if (event.EventTime.empty()) event.EventTime = formatTimestamp(ctx.now());
  // Serves both as the word in the error message and as the JSON key. Only the exact word "Job"
  // gives "job"; another value of `what` falls to "dataset".
  const std::string lower = what == "Job" ? "job" : "dataset";
  auto sent = sendBytes(ctx, *chain, encodeEvent(event), "Error registering " + lower + ": ");
  if (!sent) return kExitFailure;
  if (!reportsEvent(*sent)) return kExitOk;
  // The JSON form reads the same for a kept event as for a sent one; only the text form below
  // tells them apart.
  if (send.format == "json") {
    std::string out = "{\"" + lower + "\":{\"namespace\":";
    json::AppendQuoted(out, common.ns);
    out += ",\"name\":";
    json::AppendQuoted(out, name);
    ctx.out << out << "}}\n";
    return kExitOk;
  }
  ctx.out << "✓ " << what
          << (sent->kept() ? " registration kept for later delivery\n"
                           : " registered successfully\n")
          << "  Namespace: " << Visible{common.ns} << '\n'
          << "  Name: " << Visible{name} << '\n';
  return kExitOk;
}

// -static, on by default where the configuration says "registration:
// static" (and off again with -static=false).
bool& addStaticOption(OptionSet& set, Context& ctx) {
  // `on` refers to the option's own value, so the assignment below replaces its default. That
  // works only before parsing, which may then override it; with no configuration the default is
  // false.
  bool& on = set.addBool("static", "Send a static event without a run (servers 0.43 and later)");
  const config::Configuration* c = quietConfiguration(ctx);
  on = c != nullptr && c->static_registration;
  return on;
}

// A static registration has no run: options of the run have no place.
std::optional<int> refuseRunOptions(OptionSet& set, std::initializer_list<const char*> names) {
  // Asks whether the option was typed, not whether it has a value: -job defaults to
  // "dataset-registration", so a test of the value would refuse every static dataset. The first
  // name found ends the check.
  for (const char* name : names) {
    if (set.given(name)) return set.fail(option_problem::NoPlaceWith(name, "static"));
  }
  return std::nullopt;
}

}  // namespace

int registerDataset(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Dataset namespace");
  std::string& name = set.addText(
      "name", "", "Dataset name (required, e.g., 'postgres://table' or 'file:///path')");
  std::string& job =
      set.addText("job", "dataset-registration", "Job name that creates this dataset");
  std::string& run_id = addRunIDOption(set);
  SendOptions send = addSendOptions(set);
  DatasetFacetOptions facets(set);
  LabelOptions labels(set, "dataset");
  bool& static_event = addStaticOption(set, ctx);
  if (auto status = set.parseAll(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = facets.resolve(ctx, set, "lintrace")) return *exit;
  // Labels go into the same facets the event takes over by move further down, so they must be
  // applied before it is built. The empty list stands where registerJob passes the configured job
  // tags.
  if (auto exit = labels.apply(set, "lintrace", FacetTarget::kDataset, {}, facets.facets)) {
    return *exit;
  }
  if (static_event) {
    // static_event may come from the configuration alone. With "registration: static" set there,
    // "-job x" is refused even though -static was not typed, and adding -static=false lets it
    // through.
    if (auto exit = refuseRunOptions(set, {"job", "run-id"})) return *exit;
    // A static event's dataset is no input or output of anything: it
    // carries only its own facets.
    if (auto exit = facets.place(set, "")) return *exit;
    DatasetEvent event{.EventTime = "",
                       .Producer = "lintrace",
                       .SchemaURL = kDatasetEventSchemaURL,
                       .dataset = {common.ns, name, std::move(facets.facets), {}, {}}};
    return registerStatic(ctx, common, send, event, "Dataset", name);
  }
  // The registration's run writes the dataset: it is the event's output.
  if (auto exit = facets.place(set, "an output")) return *exit;
  // Fills run_id in place, so it must come before the event below, which takes its run ID from
  // there.
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  // One COMPLETE event is the whole run here; this command sends no START before it.
  OpenLineageEvent event{
      .EventType = "COMPLETE",
      .EventTime = "",
      .Producer = "lintrace",
      .SchemaURL = "",
      .job = {common.ns, job, {}},
      .run = {run_id, {}},
      .Inputs = {},
      .Outputs = {
          {common.ns, name, std::move(facets.facets), {}, std::move(facets.output_facets)}}};
  auto sent = sendEvent(ctx, {.url = common.marquez, .dry_run = send.dry_run}, event,
                        "Error registering dataset: ");
  if (!sent) return kExitFailure;
  if (!reportsEvent(*sent)) return kExitOk;
  if (send.format == "json") {
    // This report names the run's job, not the dataset: without -job the job name is
    // "dataset-registration". The static form has a "dataset" key with the dataset's name instead.
    ctx.out << jsonReport(event);
    return kExitOk;
  }
  ctx.out << (sent->kept() ? "✓ Dataset registration kept for later delivery\n"
                           : "✓ Dataset registered successfully\n")
          << "  Namespace: " << Visible{common.ns} << '\n'
          << "  Name: " << Visible{name} << '\n';
  return kExitOk;
}

int registerJob(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Job namespace");
  std::string& name = set.addText("name", "", "Job name (required)");
  std::string& run_id = addRunIDOption(set);
  std::string& inputs =
      set.addList("inputs", "", "Comma-separated list of input datasets (with -static)");
  std::string& outputs =
      set.addList("outputs", "", "Comma-separated list of output datasets (with -static)");
  SendOptions send = addSendOptions(set);
  JobFacetOptions facets(set);
  LabelOptions labels(set, "job");
  bool& static_event = addStaticOption(set, ctx);
  if (auto status = set.parseAll(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = facets.resolve(ctx, set, "lintrace")) return *exit;
  const config::Configuration* c = quietConfiguration(ctx);
  // Without a configuration an empty tag list is passed, and only the labels given as options can
  // apply.
  if (auto exit =
          labels.apply(set, "lintrace", FacetTarget::kJob,
                       c ? c->job_tags : std::vector<config::TagSetting>(), facets.facets)) {
    return *exit;
  }
  if (static_event) {
    if (auto exit = refuseRunOptions(set, {"run-id"})) return *exit;
    // Both lists take the job's namespace: with namespace "prod", -inputs "a,b" gives a and b in
    // "prod". This command has no option for another one.
    JobEvent event{.EventTime = "",
                   .Producer = "lintrace",
                   .SchemaURL = kJobEventSchemaURL,
                   .job = {common.ns, name, std::move(facets.facets)},
                   .Inputs = datasetList(inputs, common.ns),
                   .Outputs = datasetList(outputs, common.ns)};
    return registerStatic(ctx, common, send, event, "Job", name);
  }
  // Tests the values, not whether the options were typed, so an empty -inputs passes as if left
  // out. A list is refused here rather than dropped unnoticed, since the run event below carries
  // no datasets.
  if (!inputs.empty() || !outputs.empty()) {
    return set.fail(option_problem::GoWith("-inputs and -outputs", "static"));
  }
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent event{.EventType = "START",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, name, std::move(facets.facets)},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {}};
  auto sent = sendEvent(ctx, {.url = common.marquez, .dry_run = send.dry_run}, event,
                        "Error registering job: ");
  if (!sent) return kExitFailure;
  if (!reportsEvent(*sent)) return kExitOk;
  if (send.format == "json") {
    ctx.out << jsonReport(event);
    return kExitOk;
  }
  // Unlike the dataset's text report, this one shows the run ID, which fillRunID may have made up
  // and the user would otherwise not learn.
  ctx.out << (sent->kept() ? "✓ Job registration kept for later delivery\n"
                           : "✓ Job registered successfully\n")
          << "  Namespace: " << Visible{common.ns} << '\n'
          << "  Name: " << Visible{name} << '\n'
          << "  Run ID: " << Visible{run_id} << '\n';
  return kExitOk;
}

}  // namespace lintrace
