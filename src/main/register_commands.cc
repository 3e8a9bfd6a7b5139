#include <ostream>

#include "main/commands.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// The tool has no registration request: each registration is one run event
// from which the server learns of the dataset or the job, stamped with the
// time it is sent. kExitFailure, after the error line, when sending failed.
std::optional<int> sendRegistration(Context& ctx, const std::string& marquez,
                                    OpenLineageEvent& event, std::string_view error_line) {
  auto client = makeClient(ctx, marquez);
  if (!client) return kExitFailure;
  if (auto sent = client->SendEvent(event); !sent) {
    ctx.err << error_line << sent.error().text() << '\n';
    return kExitFailure;
  }
  return std::nullopt;
}

}  // namespace

int registerDataset(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx.env, "Dataset namespace");
  std::string& name = set.addText(
      "name", "", "Dataset name (required, e.g., 'postgres://table' or 'file:///path')");
  std::string& job =
      set.addText("job", "dataset-registration", "Job name that creates this dataset");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent event{.EventType = "COMPLETE",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, job, {}},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {{common.ns, name, {}}}};
  if (auto exit = sendRegistration(ctx, common.marquez, event, "Error registering dataset: ")) {
    return *exit;
  }
  ctx.out << "✓ Dataset registered successfully\n"
          << "  Namespace: " << common.ns << '\n'
          << "  Name: " << name << '\n';
  return kExitOk;
}

int registerJob(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx.env, "Job namespace");
  std::string& name = set.addText("name", "", "Job name (required)");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  if (auto exit = fillRunID(ctx, run_id)) return *exit;
  OpenLineageEvent event{.EventType = "START",
                         .EventTime = "",
                         .Producer = "lintrace",
                         .SchemaURL = "",
                         .job = {common.ns, name, {}},
                         .run = {run_id, {}},
                         .Inputs = {},
                         .Outputs = {}};
  if (auto exit = sendRegistration(ctx, common.marquez, event, "Error registering job: ")) {
    return *exit;
  }
  ctx.out << "✓ Job registered successfully\n"
          << "  Namespace: " << common.ns << '\n'
          << "  Name: " << name << '\n'
          << "  Run ID: " << run_id << '\n';
  return kExitOk;
}

}  // namespace lintrace
