#include <ostream>

#include "main/commands.h"

namespace lintrace {
namespace {

// Both registrations send one event; the server learns of the dataset or the
// job from it. Returns the run ID sent, or the exit status of a failure.
struct Sent {
  int status = kExitOk;
  std::string run_id;
};

Sent sendRegistration(Context& ctx, const std::string& marquez, OpenLineageEvent event,
                      std::string_view error_line) {
  if (event.run.RunID.empty()) {
    auto id = generateUUID();
    if (!id) {
      ctx.err << "Error generating run ID: " << id.error().text() << '\n';
      return {kExitFailure, {}};
    }
    event.run.RunID = std::move(*id);
  }
  MarquezClient client = makeClient(ctx, marquez);
  event.EventTime = currentTimestamp();
  if (auto sent = client.SendEvent(event); !sent) {
    ctx.err << error_line << sent.error().text() << '\n';
    return {kExitFailure, {}};
  }
  return {kExitOk, event.run.RunID};
}

}  // namespace

int registerDataset(Context& ctx) {
  OptionSet set("dataset register", ctx.err);
  auto common = addCommonOptions(set, ctx.env, "Dataset namespace");
  std::string& name = set.addText(
      "name", "", "Dataset name (required, e.g., 'postgres://table' or 'file:///path')");
  std::string& job = set.addText("job", "dataset-registration", "Job name that creates this dataset");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  if (auto status = set.parse(argsFrom(ctx, 3))) return *status;

  if (name.empty()) {
    ctx.err << "Error: -name is required\n";
    return kExitFailure;
  }
  OpenLineageEvent event{
      .EventType = "COMPLETE",
      .EventTime = "",
      .Producer = "lintrace",
      .SchemaURL = "",
      .job = {common.ns, job, {}},
      .run = {run_id, {}},
      .Inputs = {},
      .Outputs = {{common.ns, name, {}}},
  };
  const Sent sent =
      sendRegistration(ctx, common.marquez, std::move(event), "Error registering dataset: ");
  if (sent.status != kExitOk) return sent.status;
  ctx.out << "✓ Dataset registered successfully\n"
          << "  Namespace: " << common.ns << '\n'
          << "  Name: " << name << '\n';
  return kExitOk;
}

int registerJob(Context& ctx) {
  OptionSet set("job register", ctx.err);
  auto common = addCommonOptions(set, ctx.env, "Job namespace");
  std::string& name = set.addText("name", "", "Job name (required)");
  std::string& run_id = set.addText("run-id", "", "Run ID (auto-generated if not provided)");
  if (auto status = set.parse(argsFrom(ctx, 3))) return *status;

  if (name.empty()) {
    ctx.err << "Error: -name is required\n";
    return kExitFailure;
  }
  OpenLineageEvent event{
      .EventType = "START",
      .EventTime = "",
      .Producer = "lintrace",
      .SchemaURL = "",
      .job = {common.ns, name, {}},
      .run = {run_id, {}},
      .Inputs = {},
      .Outputs = {},
  };
  const Sent sent =
      sendRegistration(ctx, common.marquez, std::move(event), "Error registering job: ");
  if (sent.status != kExitOk) return sent.status;
  ctx.out << "✓ Job registered successfully\n"
          << "  Namespace: " << common.ns << '\n'
          << "  Name: " << name << '\n'
          << "  Run ID: " << sent.run_id << '\n';
  return kExitOk;
}

}  // namespace lintrace
