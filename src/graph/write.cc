// Labels and the two written forms of the picture.
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/utf8.h"
#include "graph/graph.h"

namespace lintrace::graph {
namespace {

constexpr std::size_t kNodeWidth = 24;
constexpr std::size_t kClusterWidth = 40;
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();  // never wrapped

// A label's lines, made as they go: `piece(bytes)` for the bytes of the
// current line (a line may come in several pieces), `line_break()` between
// two lines. Only the line being wrapped is held, at most `width` + 1 code
// points of it, so a long name costs no more than its own bytes.
class LabelLines {
 public:
  explicit LabelLines(std::size_t width) : width_(width == 0 ? kWhole : width) {}

  template <typename Piece, typename Break>
  void Run(std::string_view name, Piece&& piece, Break&& line_break) {
    for (std::size_t pos = 0; pos < name.size();) {
      const utf8::Rune r = utf8::Decode(name, pos);
      pos += r.length;
      if (r.valid && (r.code == '\n' || r.code == '\r')) {
        if (r.code == '\r' && pos < name.size() && name[pos] == '\n') ++pos;
        piece(std::string_view(line_));
        line_break();
        line_.clear();
        ends_.clear();
        continue;
      }
      char32_t code = r.code;
      if (!r.valid || code < 0x20 || (code >= 0x7F && code < 0xA0)) code = utf8::kReplacement;
      utf8::Append(line_, code);
      if (width_ == kWhole) {
        // Never wrapped: handed on in large pieces.
        if (line_.size() >= kPiece) {
          piece(std::string_view(line_));
          line_.clear();
        }
        continue;
      }
      ends_.push_back(line_.size());
      if (ends_.size() > width_) Cut(piece, line_break);
    }
    piece(std::string_view(line_));
    line_.clear();
    ends_.clear();
  }

 private:
  static constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kPiece = 64 * 1024;

  // The line holds `width_` + 1 code points: the first line ends after the
  // last of "/ . _ : - " that leaves at least half the width on it, or else
  // at the width.
  template <typename Piece, typename Break>
  void Cut(Piece& piece, Break& line_break) {
    std::size_t take = width_;
    for (std::size_t k = width_; k >= (width_ + 1) / 2 && k > 0; --k) {
      const std::size_t begin = k == 1 ? 0 : ends_[k - 2];
      if (ends_[k - 1] - begin == 1 &&
          std::string_view("/._:- ").find(line_[begin]) != std::string_view::npos) {
        take = k;
        break;
      }
    }
    const std::size_t bytes = ends_[take - 1];
    piece(std::string_view(line_).substr(0, bytes));
    line_break();
    line_.erase(0, bytes);
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(take));
    for (std::size_t& end : ends_) end -= bytes;
  }

  std::size_t width_;
  std::string line_;               // the line being made, replacements done
  std::vector<std::size_t> ends_;  // where each of its code points ends
};

void AppendDotEscaped(std::string& out, std::string_view piece) {
  for (char c : piece) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

// Inside a record's label the field separators and port brackets are
// special too.
void AppendDotRecordEscaped(std::string& out, std::string_view piece) {
  for (char c : piece) {
    if (c == '"' || c == '\\' || c == '{' || c == '}' || c == '|' || c == '<' || c == '>') {
      out += '\\';
    }
    out += c;
  }
}

void AppendMermaidEscaped(std::string& out, std::string_view piece) {
  for (char c : piece) {
    switch (c) {
      case '"':
      case '#':
      case '&':
      case '<':
      case '>':
      case '`':
        out += '#' + std::to_string(static_cast<int>(c)) + ';';
        break;
      default:
        out += c;
    }
  }
}

// A label in double quotes: the lines of `name` wrapped at `width`, quoted
// by `escape` (AppendDotEscaped or AppendMermaidEscaped) with `line_break`
// between lines.
void Label(ChunkedOutput& out, std::string_view name, std::size_t width,
           void (*escape)(std::string&, std::string_view), std::string_view line_break) {
  std::string& buf = out.buffer();
  buf += '"';
  LabelLines(width).Run(
      name,
      [&](std::string_view piece) {
        escape(buf, piece);
        out.MaybeFlush();
      },
      [&] { buf += line_break; });
  buf += '"';
}

struct Layout {
  // Namespace -> indexes into graph.nodes, in ID order; "" for none.
  std::map<std::string_view, std::vector<std::size_t>> groups;
};

// Without clusters every node stands outside, as one without a namespace.
Layout GroupByNamespace(const Graph& graph, bool clusters) {
  Layout layout;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    layout.groups[clusters ? std::string_view(graph.nodes[i].ns) : std::string_view()].push_back(i);
  }
  return layout;
}

bool AnyFailed(const Graph& graph) {
  for (const Node& node : graph.nodes) {
    if (node.Failed()) return true;
  }
  return false;
}

constexpr std::string_view kFailedLegend = "latest run failed";

// The short names the written forms use for nodes: "n" and the node's place
// in ID order.
std::string NodeName(std::size_t i) {
  std::string name = "n";
  name += std::to_string(i);
  return name;
}

std::size_t IndexOf(const Graph& graph, std::string_view id) {
  return static_cast<std::size_t>(graph.Find(id) - graph.nodes.data());
}

}  // namespace

std::vector<std::string> WrapLabel(std::string_view name, std::size_t width) {
  std::vector<std::string> lines(1);
  LabelLines(width).Run(
      name, [&](std::string_view piece) { lines.back() += piece; }, [&] { lines.emplace_back(); });
  return lines;
}

std::string DotQuoted(const std::vector<std::string>& lines) {
  std::string out = "\"";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\\n";
    AppendDotEscaped(out, lines[i]);
  }
  out += '"';
  return out;
}

std::string MermaidQuoted(const std::vector<std::string>& lines) {
  std::string out = "\"";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "<br>";
    AppendMermaidEscaped(out, lines[i]);
  }
  out += '"';
  return out;
}

namespace {

void Dot(ChunkedOutput& out, const Graph& graph, std::string_view focus, Style style) {
  out << "digraph lineage {\n"
         "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=10];\n"
         "  node [fontname=\"Helvetica\", fontsize=11];\n"
         "  edge [color=\"#666666\", arrowsize=0.7];\n";
  auto write_node = [&](std::size_t i, std::string_view indent) {
    const Node& node = graph.nodes[i];
    out << indent;
    out << NodeName(i);
    out << " [label=";
    if (node.kind == NodeKind::kField) {
      // A record: the dataset's name above the field's.
      std::string& buf = out.buffer();
      buf += "\"{";
      LabelLines(kNodeWidth)
          .Run(
              node.dataset, [&](std::string_view piece) { AppendDotRecordEscaped(buf, piece); },
              [&] { buf += "\\n"; });
      buf += '|';
      LabelLines(kNodeWidth)
          .Run(
              node.name, [&](std::string_view piece) { AppendDotRecordEscaped(buf, piece); },
              [&] { buf += "\\n"; });
      buf += "}\"";
    } else {
      Label(out, node.name, kNodeWidth, AppendDotEscaped, "\\n");
    }
    out << ", tooltip=";
    Label(out, node.id, kWhole, AppendDotEscaped, "\\n");
    out << (node.kind == NodeKind::kDataset
                ? ", shape=cylinder, style=filled, fillcolor=\"#dbe9f6\""
            : node.Failed() ? ", shape=box, style=\"rounded,filled,bold\", fillcolor=\"#f5b7b1\", "
                              "fontcolor=\"#7b241c\""
            : node.kind == NodeKind::kJob
                ? ", shape=box, style=\"rounded,filled\", fillcolor=\"#fde8c8\""
                : ", shape=record, style=filled, fillcolor=\"#e3f1e3\"");
    if (node.id == focus) out << ", color=\"#c0392b\", penwidth=3";
    out << "];\n";
  };
  const Layout layout = GroupByNamespace(graph, style.clusters);
  std::size_t cluster = 0;
  for (const auto& [ns, members] : layout.groups) {
    if (ns.empty()) {
      for (std::size_t i : members) write_node(i, "  ");
      continue;
    }
    out << "  subgraph cluster_" + std::to_string(cluster++) + " {\n";
    out << "    graph [label=";
    Label(out, ns, kClusterWidth, AppendDotEscaped, "\\n");
    out << ", style=\"rounded,dashed\", color=\"#999999\"];\n";
    for (std::size_t i : members) write_node(i, "    ");
    out << "  }\n";
  }
  for (const Edge& edge : graph.edges) {
    out << "  " + NodeName(IndexOf(graph, edge.origin)) + " -> " +
               NodeName(IndexOf(graph, edge.destination));
    out << (style.mark_path ? " [color=\"#c0392b\", penwidth=2];\n" : ";\n");
  }
  if (AnyFailed(graph)) {
    out << "  subgraph cluster_legend {\n"
           "    graph [label=\"Legend\", style=\"rounded\", color=\"#999999\"];\n"
           "    legend_failed [label=\"";
    out << kFailedLegend;
    out << "\", shape=box, style=\"rounded,filled,bold\", fillcolor=\"#f5b7b1\", "
           "fontcolor=\"#7b241c\"];\n"
           "  }\n";
  }
  out << "}\n";
}

void Mermaid(ChunkedOutput& out, const Graph& graph, std::string_view focus, Style style) {
  out << "flowchart LR\n";
  bool fields = false;
  auto write_node = [&](std::size_t i, std::string_view indent) {
    const Node& node = graph.nodes[i];
    out << indent;
    out << NodeName(i);
    if (node.kind == NodeKind::kField) {
      fields = true;
      // The dataset's name above the field's.
      std::string& buf = out.buffer();
      buf += "[\"";
      LabelLines(kNodeWidth)
          .Run(
              node.dataset, [&](std::string_view piece) { AppendMermaidEscaped(buf, piece); },
              [&] { buf += "<br>"; });
      if (!node.dataset.empty()) buf += "<br>";
      LabelLines(kNodeWidth)
          .Run(
              node.name, [&](std::string_view piece) { AppendMermaidEscaped(buf, piece); },
              [&] { buf += "<br>"; });
      buf += "\"]:::field\n";
      return;
    }
    const bool dataset = node.kind == NodeKind::kDataset;
    out << (dataset ? "[(" : "(");
    Label(out, node.name, kNodeWidth, AppendMermaidEscaped, "<br>");
    out << (dataset ? ")]:::dataset\n" : node.Failed() ? "):::failed\n" : "):::job\n");
  };
  const Layout layout = GroupByNamespace(graph, style.clusters);
  std::size_t cluster = 0;
  for (const auto& [ns, members] : layout.groups) {
    if (ns.empty()) {
      for (std::size_t i : members) write_node(i, "  ");
      continue;
    }
    out << "  subgraph c" + std::to_string(cluster++) + "[";
    Label(out, ns, kClusterWidth, AppendMermaidEscaped, "<br>");
    // A subgraph lays its nodes out top to bottom unless told otherwise,
    // whatever the chart's own direction.
    out << "]\n    direction LR\n";
    for (std::size_t i : members) write_node(i, "    ");
    out << "  end\n";
  }
  for (const Edge& edge : graph.edges) {
    out << "  " + NodeName(IndexOf(graph, edge.origin)) + " --> " +
               NodeName(IndexOf(graph, edge.destination)) + "\n";
  }
  out << "  classDef dataset fill:#dbe9f6,stroke:#4a77a8\n";
  out << "  classDef job fill:#fde8c8,stroke:#b7791f\n";
  if (fields) out << "  classDef field fill:#e3f1e3,stroke:#4a8a4a\n";
  if (AnyFailed(graph)) {
    out << "  subgraph legend[\"Legend\"]\n    legend_failed(\"";
    out << kFailedLegend;
    out << "\"):::failed\n  end\n";
    out << "  classDef failed fill:#f5b7b1,stroke:#c0392b,stroke-width:2px,color:#7b241c\n";
  }
  if (style.mark_path) {
    // Links are numbered in the order they were written.
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      out << "  linkStyle " + std::to_string(i) + " stroke:#c0392b,stroke-width:2px\n";
    }
  }
  if (!focus.empty() && graph.Find(focus) != nullptr) {
    out << "  style " + NodeName(IndexOf(graph, focus)) + " stroke:#c0392b,stroke-width:3px\n";
  }
}

}  // namespace

std::string WriteDot(const Graph& graph, std::string_view focus, Style style) {
  std::ostringstream out;
  WriteDot(out, graph, focus, style);
  return std::move(out).str();
}

std::string WriteMermaid(const Graph& graph, std::string_view focus, Style style) {
  std::ostringstream out;
  WriteMermaid(out, graph, focus, style);
  return std::move(out).str();
}

void WriteDot(std::ostream& out, const Graph& graph, std::string_view focus, Style style) {
  ChunkedOutput picture(out);
  Dot(picture, graph, focus, style);
}

void WriteMermaid(std::ostream& out, const Graph& graph, std::string_view focus, Style style) {
  ChunkedOutput picture(out);
  Mermaid(picture, graph, focus, style);
}

}  // namespace lintrace::graph

namespace lintrace::graph {

Graph KeepPaths(const Graph& graph, std::string_view focus, bool upstream, bool downstream) {
  if (!upstream && !downstream) return graph;
  // The nodes reached from the focus against the edges (what feeds it) and
  // along them (what it feeds).
  auto reach = [&](bool forward) {
    std::set<std::string_view> reached = {focus};
    std::vector<std::string_view> frontier = {focus};
    std::multimap<std::string_view, std::string_view> next;
    for (const Edge& edge : graph.edges) {
      if (forward) {
        next.emplace(edge.origin, edge.destination);
      } else {
        next.emplace(edge.destination, edge.origin);
      }
    }
    while (!frontier.empty()) {
      const std::string_view at = frontier.back();
      frontier.pop_back();
      for (auto [it, end] = next.equal_range(at); it != end; ++it) {
        if (reached.insert(it->second).second) frontier.push_back(it->second);
      }
    }
    return reached;
  };
  const std::set<std::string_view> up = upstream ? reach(false) : std::set<std::string_view>();
  const std::set<std::string_view> down = downstream ? reach(true) : std::set<std::string_view>();
  Graph kept;
  for (const Node& node : graph.nodes) {
    if (node.id == focus || up.contains(node.id) || down.contains(node.id)) {
      kept.nodes.push_back(node);
    }
  }
  // An edge between two nodes upstream leads towards the focus, one between
  // two downstream away from it: both are on its paths.
  for (const Edge& edge : graph.edges) {
    if ((up.contains(edge.origin) && up.contains(edge.destination)) ||
        (down.contains(edge.origin) && down.contains(edge.destination))) {
      kept.edges.push_back(edge);
    }
  }
  return kept;
}

}  // namespace lintrace::graph
