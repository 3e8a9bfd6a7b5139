#include <ostream>

#include "base/text.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/facet_options.h"
#include "main/handler_steps.h"
#include "main/send_steps.h"

namespace lintrace {
// The tool has no registration request: each registration is one run event
// from which the server learns of the dataset or the job, stamped with the
// time it is sent.

int registerDataset(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Dataset namespace");
  std::string& name = set.addText(
      "name", "", "Dataset name (required, e.g., 'postgres://table' or 'file:///path')");
  std::string& job =
      set.addText("job", "dataset-registration", "Job name that creates this dataset");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  SendOptions send = addSendOptions(set);
  FacetOptions facets(set, FacetScope::kDatasetRegister);
  if (auto status = set.parse(call.args)) return *status;
  if (auto exit = checkFormat(set, send)) return *exit;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = facets.resolve(ctx, set, "lintrace")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent event{.EventType = "COMPLETE",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, job, {}},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {{common.ns, name, std::move(facets.dataset)}}};
  auto sent = sendEvent(ctx, {.url = common.marquez, .dry_run = send.dry_run}, event,
                        "Error registering dataset: ");
  if (!sent) return kExitFailure;
  if (!reportsEvent(*sent)) return kExitOk;
  if (send.format == "json") {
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
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  SendOptions send = addSendOptions(set);
  FacetOptions facets(set, FacetScope::kJobRegister);
  if (auto status = set.parse(call.args)) return *status;
  if (auto exit = checkFormat(set, send)) return *exit;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = facets.resolve(ctx, set, "lintrace")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent event{.EventType = "START",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, name, std::move(facets.job)},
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
  ctx.out << (sent->kept() ? "✓ Job registration kept for later delivery\n"
                           : "✓ Job registered successfully\n")
          << "  Namespace: " << Visible{common.ns} << '\n'
          << "  Name: " << Visible{name} << '\n'
          << "  Run ID: " << Visible{run_id} << '\n';
  return kExitOk;
}

}  // namespace lintrace
