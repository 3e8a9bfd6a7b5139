#include "main/lineage_report.h"

#include <ostream>
#include <string>

#include "base/output.h"
#include "base/text.h"
#include "json/json.h"

namespace lintrace {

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
      ++graph_items_;
      if (!object) return Role::kOther;
      type_.clear();
      id_.clear();
      job_ = Job();
      return Role::kNode;
    case Role::kNode:
      switch (field_) {
        case Field::kType:
          type_.clear();
          break;
        case Field::kID:
          id_.clear();
          break;
        case Field::kInEdges:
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
  const Role role = open_.back();
  open_.pop_back();
  if (role == Role::kNode) {
    if (type_ == "DATASET") {
      datasets_.insert(id_);
    } else if (type_ == "JOB") {
      jobs_[id_] = std::move(job_);
    }
  } else if (role == Role::kEdge) {
    (open_.back() == Role::kInEdges ? job_.in : job_.out).texts.push_back(edge_end_);
  }
}

void LineageReport::Key(std::string_view key) {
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
                      std::string_view name) {
  ChunkedOutput lines(out);
  lines << "Lineage for dataset '" << Visible{ns} << "/" << Visible{name} << "':\n\n";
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
