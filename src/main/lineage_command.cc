#include <ostream>
#include <string>

#include "main/commands.h"
#include "main/handler_steps.h"
#include "main/lineage_report.h"

namespace lintrace {

int handleLineageCommand(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Dataset namespace");
  std::string& name = set.addText("name", "", "Dataset name (required)");
  std::int64_t& depth = set.addInt("depth", 10, "Lineage depth");
  std::string& format = set.addText("format", "text", "Output format (text|json)");
  if (auto status = set.parse(call.args)) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  auto failed = [&ctx](const Error& error) {
    ctx.err << "Error getting lineage: " << error.text() << '\n';
    return kExitFailure;
  };
  // The JSON form is written from the answer's body and the places of its
  // arrays and objects; the text report keeps only what it prints.
  if (format == "json") {
    json::Outline outline;
    auto body = client->GetLineageBody(common.ns, name, depth, outline);
    if (!body) return failed(body.error());
    json::WriteIndented(ctx.out, *body, outline);
    ctx.out << '\n';
  } else {
    LineageReport report;
    if (auto read = client->GetLineage(common.ns, name, depth, report); !read) {
      return failed(read.error());
    }
    printLineageText(ctx.out, report, common.ns, name);
  }
  return kExitOk;
}

}  // namespace lintrace
