// The lineage graph as a picture: the JSON that `lintrace lineage -format
// json` prints, read into nodes and edges, and written as Graphviz DOT or as
// a Mermaid flowchart.
#ifndef LINTRACE_GRAPH_GRAPH_H_
#define LINTRACE_GRAPH_GRAPH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lintrace::json {
class StreamParser;
}  // namespace lintrace::json

namespace lintrace::graph {

enum class NodeKind { kDataset, kJob, kField };

struct Node {
  // The server's node ID, "dataset:<ns>:<name>", "job:<ns>:<name>" or
  // "datasetField:<ns>:<dataset>:<field>".
  std::string id;
  NodeKind kind = NodeKind::kDataset;
  std::string ns;       // empty when the node's data names none
  std::string name;     // what the picture shows; of a field, the field
  std::string dataset;  // of a field, its dataset's name (may be empty)
  // Of a job, the state of its latest run ("FAILED", "COMPLETED", ...),
  // empty when it has none.
  std::string state;
  bool Failed() const { return kind == NodeKind::kJob && state == "FAILED"; }
};

struct Edge {
  std::string origin;
  std::string destination;
  auto operator<=>(const Edge&) const = default;
};

struct Graph {
  std::vector<Node> nodes;  // ascending by ID, each ID once
  std::vector<Edge> edges;  // ascending by origin, then destination, each once
  const Node* Find(std::string_view id) const;
};

// Reads a lineage document: an object whose "graph" member is an array of
// nodes, or null (an empty graph). Nodes of type "DATASET" and "JOB" are
// kept; a column lineage document, whose nodes are all of type
// "DATASET_FIELD", gives one node per field; field nodes beside datasets
// or jobs, and other types, are left out. A node's namespace and name come
// from its "data" object ("namespace", "name", or the same keys of
// "data"."id"; of a field "namespace", "dataset" and "field"; of a job the
// state of "data"."latestRun" too); without them
// the name is the ID without its type prefix. Edges come from the "inEdges" and "outEdges" of every
// node; an edge is kept once, and only when both of its ends are nodes of the graph. Of two nodes
// with one ID the later wins. Anything but white space after the document is an error, as is a
// document of another shape.
Result<Graph> ReadLineage(std::string_view text);

// Reads a lineage document as ReadLineage does, piece by piece as it
// arrives: only the nodes and edges are kept, and one node's JSON at a time,
// never the document.
class LineageReader {
 public:
  LineageReader();
  ~LineageReader();
  LineageReader(const LineageReader&) = delete;
  LineageReader& operator=(const LineageReader&) = delete;

  void Feed(std::string_view piece);
  // The input has ended: the graph, or why it cannot be drawn.
  Result<Graph> Finish();

 private:
  class Collector;
  std::unique_ptr<Collector> collector_;
  std::unique_ptr<json::StreamParser> parser_;
  std::uint64_t fed_ = 0;  // bytes given to Feed so far
  bool trailing_ = false;  // something other than white space follows the document
};

// The label lines of a name: a line break in the name starts a new line;
// a line longer than `width` code points is broken after the last of
// "/ . _ : - " that leaves at least half the width on the line, or else
// at the width. Control characters other than line breaks and bytes that
// are not UTF-8 become U+FFFD, so every label is valid UTF-8.
std::vector<std::string> WrapLabel(std::string_view name, std::size_t width);

// A DOT double-quoted string of `lines`, joined by "\n" line breaks: '"'
// and '\' get a backslash.
std::string DotQuoted(const std::vector<std::string>& lines);

// A Mermaid double-quoted string of `lines`, joined by "<br>": '"', '#',
// '&', '<', '>' and '`' are written as entity codes ("#34;" and so on).
std::string MermaidQuoted(const std::vector<std::string>& lines);

// Only what feeds the node `focus` (`upstream`: the nodes from which it can
// be reached), what it feeds (`downstream`), or both, with the focus
// itself, and the edges of the paths between them; the graph unchanged
// when neither is asked for. `focus` must be a node of the graph.
Graph KeepPaths(const Graph& graph, std::string_view focus, bool upstream, bool downstream);

// How the picture is drawn besides its focus.
struct Style {
  bool mark_path = false;  // every edge drawn as part of the focus's path
  bool clusters = true;    // nodes grouped by namespace
};

// The whole picture. `focus` is a node ID of the graph, or empty. With
// `clusters`, nodes are grouped by namespace (one cluster or subgraph per
// namespace, labelled with it; nodes without one stand outside), in
// ascending order of the namespace and of the ID; without, they all stand
// outside, in ID order. Edges follow in their order, each drawn as part of
// the focus's path when `mark_path`. A field is a record-shaped node in
// DOT, its dataset's name above the field's. A job whose latest run failed
// is drawn in red, and then a legend says what the red means.
std::string WriteDot(const Graph& graph, std::string_view focus, Style style = {});
std::string WriteMermaid(const Graph& graph, std::string_view focus, Style style = {});
// The same, written to `out` in pieces as it is made.
void WriteDot(std::ostream& out, const Graph& graph, std::string_view focus, Style style = {});
void WriteMermaid(std::ostream& out, const Graph& graph, std::string_view focus, Style style = {});

}  // namespace lintrace::graph

#endif  // LINTRACE_GRAPH_GRAPH_H_
