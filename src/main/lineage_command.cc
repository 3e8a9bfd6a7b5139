/*
 * Handles the lineage command: it defines and checks the options, turns them into one node, asks
 * the server about that node and prints the answer as JSON or text. The add calls return
 * references that parse fills in, so the values are read only after it. Every check on option
 * combinations comes before the client is made, and each form is printed only once its read has
 * succeeded, so a failed read leaves standard output empty.
 */
#include <ostream>
#include <string>

#include "main/commands.h"
#include "main/handler_steps.h"
#include "main/json_forms.h"
#include "main/lineage_report.h"

namespace lintrace {

int handleLineageCommand(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  auto common = addCommonOptions(set, ctx, "Dataset namespace");
  std::string& name = set.addText("name", "", "Dataset name (required)");
  std::int64_t& depth = set.addInt("depth", 10, "Lineage depth");
  std::string& format = addFormatOption(set, FormatOf::kLineage);
  std::string& job = set.addText("job", "", "Job name, in place of -name");
  bool& column = set.addBool("column", "Column lineage of the dataset (or job) instead");
  std::string& field = set.addText("field", "", "With -column: only this field of the dataset");
  bool& downstream = set.addBool("downstream", "With -column: the columns made from it too");
  if (auto status = set.parse(call.args)) return *status;
  if (!name.empty() && !job.empty()) return set.fail(option_problem::Exclusive("name", "job"));
  if (!column && (!field.empty() || downstream)) {
    // With both -field and -downstream given but no -column, the message names -field.
    return set.fail(option_problem::Needs(field.empty() ? "downstream" : "field", "-column"));
  }
  if (!field.empty() && !job.empty())
    return set.fail(option_problem::Needs("field", "-name, not -job"));

  // Either names the node; without both, the dataset's is the one missing.
  if (job.empty()) {
    if (auto exit = requireOption(ctx, name, "name")) return *exit;
  }
  auto client = makeClient(ctx, common.marquez);
  if (!client) return kExitFailure;
  auto failed = [&ctx, column](const Error& error) {
    ctx.err << "Error getting " << (column ? "column lineage" : "lineage") << ": " << error.text()
            << '\n';
    return kExitFailure;
  };
  // A job node carries no field; the check above has already refused -field together with -job.
  const LineageNode node = job.empty() ? LineageNode{"dataset", common.ns, name, field}
                                       : LineageNode{"job", common.ns, job, ""};
  // The JSON form is written from the answer's body and the places of its
  // arrays and objects; the text reports keep only what they print.
  if (format == "json") {
    // The outline holds places within `body`, so the two must come from the same read and be
    // passed on together.
    json::Outline outline;
    std::string body;
    if (Status read = column ? client->GetColumnLineage(node, depth, downstream, outline, &body)
                             : client->GetLineage(node, depth, outline, &body);
        !read) {
      return failed(read.error());
    }
    json::WriteIndented(ctx.out, body, outline);
    ctx.out << '\n';
  } else if (column) {
    // The column report is printed from a whole value tree, whereas LineageReport below picks out
    // its parts during decoding.
    json::TreeBuilder answer;
    if (auto read = client->GetColumnLineage(node, depth, downstream, answer); !read) {
      return failed(read.error());
    }
    printColumnLineageText(ctx.out, answer.Take(), node);
  } else {
    LineageReport report;
    if (auto read = client->GetLineage(node, depth, report); !read) return failed(read.error());
    printLineageText(ctx.out, report, common.ns, node.name, node.kind);
  }
  return kExitOk;
}

}  // namespace lintrace
