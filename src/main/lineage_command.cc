#include <map>
#include <ostream>
#include <set>

#include "main/commands.h"

namespace lintrace {

int handleLineageCommand(Context& ctx) {
  OptionSet set("lineage", ctx.err);
  auto common = addCommonOptions(set, ctx.env, "Dataset namespace");
  std::string& name = set.addText("name", "", "Dataset name (required)");
  std::int64_t& depth = set.addInt("depth", 10, "Lineage depth");
  std::string& format = set.addText("format", "text", "Output format (text|json)");
  if (auto status = set.parse(argsFrom(ctx, 2))) return *status;

  if (auto exit = requireOption(ctx, name, "name")) return *exit;
  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  auto lineage = client->GetLineage(common.ns, name, depth);
  if (!lineage) {
    ctx.err << "Error getting lineage: " << lineage.error().text() << '\n';
    return kExitFailure;
  }
  if (format == "json") {
    json::WriteIndented(ctx.out, *lineage);
    ctx.out << '\n';
  } else {
    printLineageText(ctx.out, lineage->is_null() ? nullptr : &*lineage, common.ns, name);
  }
  return kExitOk;
}

void printLineageText(std::ostream& out, const json::Value* lineage, std::string_view ns,
                      std::string_view name) {
  out << "Lineage for dataset '" << ns << '/' << name << "':\n\n";
  const json::Value* graph = lineage ? lineage->ArrayAt("graph") : nullptr;
  if (graph == nullptr || graph->Items().empty()) {
    out << "No lineage information found\n";
    return;
  }

  // Both sections print in ascending byte order of the IDs, so the report is
  // stable between runs. A later job node replaces an earlier one with the
  // same ID.
  std::set<std::string_view> datasets;
  std::map<std::string_view, const json::Value*> jobs;
  for (const auto& node : graph->Items()) {
    if (!node.is_object()) continue;
    const std::string_view type = node.TextAt("type");
    if (type == "DATASET") {
      datasets.insert(node.TextAt("id"));
    } else if (type == "JOB") {
      jobs[node.TextAt("id")] = &node;
    }
  }

  out << "📦 Datasets (" << datasets.size() << "):\n";
  for (const auto id : datasets) out << "  • " << id << '\n';
  out << "\n⚙️  Jobs (" << jobs.size() << "):\n";
  for (const auto& [id, job] : jobs) {
    out << "  • " << id << '\n';
    if (const auto* in = job->ArrayAt("inEdges"); in && !in->Items().empty()) {
      out << "    ← Inputs:\n";
      for (const auto& edge : in->Items()) {
        if (edge.is_object()) out << "      - " << edge.TextAt("origin") << '\n';
      }
    }
    if (const auto* outs = job->ArrayAt("outEdges"); outs && !outs->Items().empty()) {
      out << "    → Outputs:\n";
      for (const auto& edge : outs->Items()) {
        if (edge.is_object()) out << "      - " << edge.TextAt("destination") << '\n';
      }
    }
    out << '\n';
  }
}

}  // namespace lintrace
