// The lineage command's text report: a sink that keeps, while the answer is
// decoded, only what the report prints, and the report written from it.
#ifndef LINTRACE_MAIN_LINEAGE_REPORT_H_
#define LINTRACE_MAIN_LINEAGE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/stream.h"
#include "openlineage/marquez_client.h"

namespace lintrace {

// What the lineage text report reads of an answer, gathered while the
// answer is decoded, as the answer's object would be read: "graph" when it
// is an array; of each node in it that is an object, "type" and "id" when
// they are texts and, of a job, "inEdges" and "outEdges" when they are
// arrays; of each edge that is an object, "origin" or "destination" when it
// is a text. Of repeated keys the last one counts. Nothing else is kept.
class LineageReport : public json::Sink {
 public:
  struct Edges {
    std::size_t items = 0;           // elements of the array, of any kind
    std::vector<std::string> texts;  // of each element that is an object
  };
  struct Job {
    Edges in, out;  // no items: the key is missing, not an array or empty
  };

  // Whether "graph" is an array with at least one element.
  bool has_graph() const { return graph_items_ != 0; }
  // Dataset IDs, and jobs by ID (a later node replaces an earlier one).
  const std::set<std::string>& datasets() const { return datasets_; }
  const std::map<std::string, Job>& jobs() const { return jobs_; }

  void BeginObject(std::uint64_t offset) override;
  void BeginArray(std::uint64_t offset) override;
  void End(std::uint64_t offset) override;
  void Key(std::string_view key) override;
  void Text(std::string_view text) override;
  void Atom(const json::Value& value) override;
  void Number(std::string_view literal) override;

 private:
  // What each open array or object is to the report.
  enum class Role : unsigned char { kRoot, kGraph, kNode, kInEdges, kOutEdges, kEdge, kOther };
  // The key of the member being read, of the keys the report reads.
  enum class Field : unsigned char { kNone, kGraph, kType, kID, kInEdges, kOutEdges, kEdgeEnd };

  Role Enter(bool object);
  void Scalar(const std::string_view* text);

  std::vector<Role> open_;
  Field field_ = Field::kNone;

  std::size_t graph_items_ = 0;
  std::set<std::string> datasets_;
  std::map<std::string, Job> jobs_;
  // The node and the edge being read.
  std::string type_, id_;
  Job job_;
  std::string edge_end_;
};

// The lineage text report; an answer of null reads as no graph. `kind` is
// the requested node's, "dataset" or "job", as the header names it.
void printLineageText(std::ostream& out, const LineageReport& lineage, std::string_view ns,
                      std::string_view name, std::string_view kind = "dataset");

// The column lineage text report: a header naming the requested node, then
// each column of the graph that is made from others ("DATASET_FIELD" nodes
// whose data holds a non-empty "inputFields"), in the answer's order, with
// the node IDs of its input columns; "No column lineage found" when there
// is none.
void printColumnLineageText(std::ostream& out, const json::Value& answer, const LineageNode& node);

}  // namespace lintrace

#endif  // LINTRACE_MAIN_LINEAGE_REPORT_H_
