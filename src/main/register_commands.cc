#include <ostream>

#include "base/text.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// The tool has no registration request: each registration is one run event
// from which the server learns of the dataset or the job, stamped with the
// time it is sent. Whether it was kept for later delivery; nullopt, after
// the error line, when sending failed.
std::optional<bool> sendRegistration(Context& ctx, const std::string& marquez,
                                     OpenLineageEvent& event, std::string_view error_line) {
  auto chain = makeDelivery(ctx, marquez);
  if (!chain) return std::nullopt;
  fillEventDefaults(ctx, event);
  return deliverEvent(ctx, *chain, encodeEvent(event), error_line);
}

}  // namespace

int registerDataset(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Dataset namespace");
  std::string& name = set.addText(
      "name", "", "Dataset name (required, e.g., 'postgres://table' or 'file:///path')");
  std::string& job =
      set.addText("job", "dataset-registration", "Job name that creates this dataset");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  if (auto exit = skipWhenDisabled(ctx)) return *exit;
  OpenLineageEvent event{.EventType = "COMPLETE",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, job, {}},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {{common.ns, name, {}}}};
  auto kept = sendRegistration(ctx, common.marquez, event, "Error registering dataset: ");
  if (!kept) return kExitFailure;
  ctx.out << (*kept ? "✓ Dataset registration kept for later delivery\n"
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
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  if (auto exit = skipWhenDisabled(ctx)) return *exit;
  OpenLineageEvent event{.EventType = "START",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, name, {}},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {}};
  auto kept = sendRegistration(ctx, common.marquez, event, "Error registering job: ");
  if (!kept) return kExitFailure;
  ctx.out << (*kept ? "✓ Job registration kept for later delivery\n"
                    : "✓ Job registered successfully\n")
          << "  Namespace: " << Visible{common.ns} << '\n'
          << "  Name: " << Visible{name} << '\n'
          << "  Run ID: " << Visible{run_id} << '\n';
  return kExitOk;
}

}  // namespace lintrace
