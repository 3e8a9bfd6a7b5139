// Labels and the two written forms of the picture.
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "base/utf8.h"
#include "graph/graph.h"

namespace lintrace::graph {
namespace {

constexpr std::size_t kNodeWidth = 24;
constexpr std::size_t kClusterWidth = 40;

bool IsBreakAfter(std::string_view cp) {
  return cp.size() == 1 && std::string_view("/._:- ").find(cp[0]) != std::string_view::npos;
}

// Each line of `cps` (one code point's UTF-8 per element) cut to `width`.
void Wrap(const std::vector<std::string>& cps, std::size_t width, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (cps.size() - start > width) {
    std::size_t take = width;
    for (std::size_t k = width; k >= (width + 1) / 2 && k > 0; --k) {
      if (IsBreakAfter(cps[start + k - 1])) {
        take = k;
        break;
      }
    }
    std::string line;
    for (std::size_t i = start; i < start + take; ++i) line += cps[i];
    out.push_back(std::move(line));
    start += take;
  }
  std::string line;
  for (std::size_t i = start; i < cps.size(); ++i) line += cps[i];
  out.push_back(std::move(line));
}

struct Layout {
  // Namespace -> indexes into graph.nodes, in ID order; "" for none.
  std::map<std::string_view, std::vector<std::size_t>> groups;
};

Layout GroupByNamespace(const Graph& graph) {
  Layout layout;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    layout.groups[graph.nodes[i].ns].push_back(i);
  }
  return layout;
}

// The short names the written forms use for nodes: "n" and the node's place
// in ID order.
std::string NodeName(std::size_t i) { return "n" + std::to_string(i); }

std::size_t IndexOf(const Graph& graph, std::string_view id) {
  return static_cast<std::size_t>(graph.Find(id) - graph.nodes.data());
}

std::vector<std::string> Whole(std::string_view s) {
  return WrapLabel(s, std::numeric_limits<std::size_t>::max());
}

}  // namespace

std::vector<std::string> WrapLabel(std::string_view name, std::size_t width) {
  if (width == 0) width = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> lines;
  std::vector<std::string> cps;
  for (std::size_t pos = 0; pos < name.size();) {
    const utf8::Rune r = utf8::Decode(name, pos);
    pos += r.length;
    if (r.valid && (r.code == '\n' || r.code == '\r')) {
      if (r.code == '\r' && pos < name.size() && name[pos] == '\n') ++pos;
      Wrap(cps, width, lines);
      cps.clear();
      continue;
    }
    char32_t code = r.code;
    if (!r.valid || code < 0x20 || (code >= 0x7F && code < 0xA0)) code = utf8::kReplacement;
    std::string cp;
    utf8::Append(cp, code);
    cps.push_back(std::move(cp));
  }
  Wrap(cps, width, lines);
  return lines;
}

std::string DotQuoted(const std::vector<std::string>& lines) {
  std::string out = "\"";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\\n";
    for (char c : lines[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string MermaidQuoted(const std::vector<std::string>& lines) {
  std::string out = "\"";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "<br>";
    for (char c : lines[i]) {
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
  out += '"';
  return out;
}

std::string WriteDot(const Graph& graph, std::string_view focus) {
  std::string out =
      "digraph lineage {\n"
      "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=10];\n"
      "  node [fontname=\"Helvetica\", fontsize=11];\n"
      "  edge [color=\"#666666\", arrowsize=0.7];\n";
  auto write_node = [&](std::size_t i, std::string_view indent) {
    const Node& node = graph.nodes[i];
    out += indent;
    out += NodeName(i) + " [label=" + DotQuoted(WrapLabel(node.name, kNodeWidth)) +
           ", tooltip=" + DotQuoted(Whole(node.id));
    out += node.kind == NodeKind::kDataset
               ? ", shape=cylinder, style=filled, fillcolor=\"#dbe9f6\""
               : ", shape=box, style=\"rounded,filled\", fillcolor=\"#fde8c8\"";
    if (node.id == focus) out += ", color=\"#c0392b\", penwidth=3";
    out += "];\n";
  };
  const Layout layout = GroupByNamespace(graph);
  std::size_t cluster = 0;
  for (const auto& [ns, members] : layout.groups) {
    if (ns.empty()) {
      for (std::size_t i : members) write_node(i, "  ");
      continue;
    }
    out += "  subgraph cluster_" + std::to_string(cluster++) + " {\n";
    out += "    graph [label=" + DotQuoted(WrapLabel(ns, kClusterWidth)) +
           ", style=\"rounded,dashed\", color=\"#999999\"];\n";
    for (std::size_t i : members) write_node(i, "    ");
    out += "  }\n";
  }
  for (const Edge& edge : graph.edges) {
    out += "  " + NodeName(IndexOf(graph, edge.origin)) + " -> " +
           NodeName(IndexOf(graph, edge.destination)) + ";\n";
  }
  out += "}\n";
  return out;
}

std::string WriteMermaid(const Graph& graph, std::string_view focus) {
  std::string out = "flowchart LR\n";
  auto write_node = [&](std::size_t i, std::string_view indent) {
    const Node& node = graph.nodes[i];
    const std::string label = MermaidQuoted(WrapLabel(node.name, kNodeWidth));
    out += indent;
    out += NodeName(i);
    out += node.kind == NodeKind::kDataset ? "[(" + label + ")]:::dataset\n"
                                           : "(" + label + "):::job\n";
  };
  const Layout layout = GroupByNamespace(graph);
  std::size_t cluster = 0;
  for (const auto& [ns, members] : layout.groups) {
    if (ns.empty()) {
      for (std::size_t i : members) write_node(i, "  ");
      continue;
    }
    out += "  subgraph c" + std::to_string(cluster++) + "[" +
           MermaidQuoted(WrapLabel(ns, kClusterWidth)) + "]\n";
    for (std::size_t i : members) write_node(i, "    ");
    out += "  end\n";
  }
  for (const Edge& edge : graph.edges) {
    out += "  " + NodeName(IndexOf(graph, edge.origin)) + " --> " +
           NodeName(IndexOf(graph, edge.destination)) + "\n";
  }
  out += "  classDef dataset fill:#dbe9f6,stroke:#4a77a8\n";
  out += "  classDef job fill:#fde8c8,stroke:#b7791f\n";
  if (!focus.empty() && graph.Find(focus) != nullptr) {
    out += "  style " + NodeName(IndexOf(graph, focus)) + " stroke:#c0392b,stroke-width:3px\n";
  }
  return out;
}

}  // namespace lintrace::graph
