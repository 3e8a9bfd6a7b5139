/*
 * Turns a lineage answer into text, by two routes. For plain lineage, LineageReport follows the
 * decoder's events with a stack of roles, one for each open array or object, and keeps the IDs and
 * edge ends that printLineageText later prints. Column lineage is printed straight from a finished
 * JSON tree. The sink relies on balanced begin and end events, and on Key coming before each
 * member's value.
 */
#include "main/lineage_report.h"

#include <ostream>
#include <string>

#include "base/output.h"
#include "base/text.h"
#include "json/json.h"

namespace lintrace {

// Gives the role of a container about to open, judged by its parent's role and the last key, and
// resets what it will fill. For {"graph":[{"inEdges":[{}]}]} the stack grows to kRoot, kGraph,
// kNode, kInEdges, kEdge. Whatever the report does not read becomes kOther, and so does everything
// inside it.
LineageReport::Role LineageReport::Enter(bool object) {
  if (open_.empty()) return object ? Role::kRoot : Role::kOther;
  switch (open_.back()) {
    case Role::kRoot:
      if (field_ != Field::kGraph) return Role::kOther;
      // A later "graph" replaces an earlier one.
      graph_items_ = 0;
      datasets_.clear();
      jobs_.clear();
      return object ? Role::kOther : Role::kGraph;
    case Role::kGraph:
      // Counted before the kind is tested, so a graph of [1] counts as present though it adds no
      // dataset or job.
      ++graph_items_;
      if (!object) return Role::kOther;
      type_.clear();
      id_.clear();
      job_ = Job();
      return Role::kNode;
    case Role::kNode:
      switch (field_) {
        case Field::kType:
          // An array or object as the value still replaces an earlier text, leaving the type
          // empty, so the node is then neither dataset nor job.
          type_.clear();
          break;
        case Field::kID:
          id_.clear();
          break;
        case Field::kInEdges:
          // Cleared even when an object follows, because the later key counts and an object holds
          // no edges.
          job_.in = Edges();
          return object ? Role::kOther : Role::kInEdges;
        case Field::kOutEdges:
          job_.out = Edges();
          return object ? Role::kOther : Role::kOutEdges;
        default:
          break;
      }
      return Role::kOther;
    case Role::kInEdges:
    case Role::kOutEdges:
      ++(open_.back() == Role::kInEdges ? job_.in : job_.out).items;
      if (!object) return Role::kOther;
      // Without this reset, an edge lacking its end would repeat the text of the edge before it.
      edge_end_.clear();
      return Role::kEdge;
    case Role::kEdge:
      if (field_ == Field::kEdgeEnd) edge_end_.clear();
      return Role::kOther;
    case Role::kOther:
      break;
  }
  return Role::kOther;
}

void LineageReport::BeginObject(std::uint64_t) { open_.push_back(Enter(true)); }
void LineageReport::BeginArray(std::uint64_t) { open_.push_back(Enter(false)); }

void LineageReport::End(std::uint64_t) {
  // The role is taken off the stack first, so that for an edge open_.back() is the list around it,
  // which tells whether its text belongs to the inputs or the outputs. An edge without a text adds
  // an empty one.
  const Role role = open_.back();
  open_.pop_back();
  if (role == Role::kNode) {
    // Nodes are filed only at their end, since "type" and "id" may come in either order and after
    // the edges.
    if (type_ == "DATASET") {
      datasets_.insert(id_);
    } else if (type_ == "JOB") {
      // The move leaves job_ unspecified, which is harmless because Enter assigns a new Job at the
      // next node.
      jobs_[id_] = std::move(job_);
    }
  } else if (role == Role::kEdge) {
    (open_.back() == Role::kInEdges ? job_.in : job_.out).texts.push_back(edge_end_);
  }
}

void LineageReport::Key(std::string_view key) {
  // Reset for every key, so an unknown member cannot be taken for the known one before it.
  field_ = Field::kNone;
  switch (open_.back()) {
    case Role::kRoot:
      if (key == "graph") field_ = Field::kGraph;
      break;
    case Role::kNode:
      if (key == "type") {
        field_ = Field::kType;
      } else if (key == "id") {
        field_ = Field::kID;
      } else if (key == "inEdges") {
        field_ = Field::kInEdges;
      } else if (key == "outEdges") {
        field_ = Field::kOutEdges;
      }
      break;
    case Role::kEdge:
      // The edge is on top of the stack and its list right below. Edges open only inside such a
      // list, so the index cannot underflow. An input edge is read for its "origin", an output
      // edge for its "destination".
      if (key == (open_[open_.size() - 2] == Role::kInEdges ? "origin" : "destination")) {
        field_ = Field::kEdgeEnd;
      }
      break;
    default:
      break;
  }
}

// A value that is not an array or an object; `text` when it is a text.
void LineageReport::Scalar(const std::string_view* text) {
  // A bare value as the whole answer, such as null, arrives with nothing open and leaves the
  // report empty.
  if (open_.empty()) return;
  switch (open_.back()) {
    case Role::kRoot:
      if (field_ == Field::kGraph) {
        graph_items_ = 0;
        datasets_.clear();
        jobs_.clear();
      }
      break;
    case Role::kGraph:
      ++graph_items_;
      break;
    case Role::kNode:
      if (field_ == Field::kType) {
        // A number, true, false or null comes with a null pointer and empties the field, as a
        // repeated key must.
        type_ = text ? *text : std::string_view();
      } else if (field_ == Field::kID) {
        id_ = text ? *text : std::string_view();
      } else if (field_ == Field::kInEdges) {
        job_.in = Edges();
      } else if (field_ == Field::kOutEdges) {
        job_.out = Edges();
      }
      break;
    case Role::kInEdges:
    case Role::kOutEdges:
      ++(open_.back() == Role::kInEdges ? job_.in : job_.out).items;
      break;
    case Role::kEdge:
      if (field_ == Field::kEdgeEnd) edge_end_ = text ? *text : std::string_view();
      break;
    case Role::kOther:
      break;
  }
}

void LineageReport::Text(std::string_view text) { Scalar(&text); }
void LineageReport::Atom(const json::Value&) { Scalar(nullptr); }
void LineageReport::Number(std::string_view literal) {
  (void)ToNumber(literal);  // a number out of range fails the answer
  Scalar(nullptr);
}

void printLineageText(std::ostream& out, const LineageReport& lineage, std::string_view ns,
                      std::string_view name, std::string_view kind) {
  ChunkedOutput lines(out);
  lines << "Lineage for " << kind << " '" << Visible{ns} << "/" << Visible{name} << "':\n\n";
  if (!lineage.has_graph()) {
    lines << "No lineage information found\n";
  } else {
    // Both sections print in ascending byte order of the IDs, so the report
    // is stable between runs.
    lines << "📦 Datasets (" << std::to_string(lineage.datasets().size()) << "):\n";
    for (const auto& id : lineage.datasets()) lines << "  • " << Visible{id} << "\n";
    lines << "\n⚙️  Jobs (" << std::to_string(lineage.jobs().size()) << "):\n";
    for (const auto& [id, job] : lineage.jobs()) {
      lines << "  • " << Visible{id} << "\n";
      // The test is on items, not texts: an edge array of [1] prints the heading with no lines
      // under it.
      if (job.in.items != 0) {
        lines << "    ← Inputs:\n";
        for (const auto& origin : job.in.texts) lines << "      - " << Visible{origin} << "\n";
      }
      if (job.out.items != 0) {
        lines << "    → Outputs:\n";
        for (const auto& destination : job.out.texts)
          lines << "      - " << Visible{destination} << "\n";
      }
      lines << "\n";
    }
  }
}

}  // namespace lintrace

namespace lintrace {

void printColumnLineageText(std::ostream& out, const json::Value& answer, const LineageNode& node) {
  ChunkedOutput lines(out);
  // The header names the kind unless a field was asked for: "dataset 'ns/t'" for a whole dataset,
  // "field 'ns/t/c'" for its field c.
  lines << "Column lineage for " << (node.field.empty() ? node.kind : "field") << " '"
        << Visible{node.ns} << "/" << Visible{node.name};
  if (!node.field.empty()) lines << "/" << Visible{node.field};
  lines << "':\n\n";
  std::size_t columns = 0;
  if (const json::Value* graph = answer.ArrayAt("graph")) {
    for (const json::Value& column : graph->Items()) {
      if (column.TextAt("type") != "DATASET_FIELD") continue;
      const json::Value* data = column.ObjectAt("data");
      const json::Value* inputs = data != nullptr ? data->ArrayAt("inputFields") : nullptr;
      // Columns without inputs are passed over before the count, so a graph holding only such
      // columns still ends with the "No column lineage found" line.
      if (inputs == nullptr || inputs->Items().empty()) continue;
      ++columns;
      lines << "  • " << Visible{column.TextAt("id")} << "\n";
      for (const json::Value& input : inputs->Items()) {
        // The input's ID is put together from its three parts: namespace ns, dataset t and field c
        // print as datasetField:ns:t:c.
        lines << "    ← datasetField:" << Visible{input.TextAt("namespace")} << ":"
              << Visible{input.TextAt("dataset")} << ":" << Visible{input.TextAt("field")} << "\n";
      }
      lines << "\n";
    }
  }
  if (columns == 0) lines << "No column lineage found\n";
}

}  // namespace lintrace
