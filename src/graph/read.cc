// Reading the lineage document into nodes and edges.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "graph/graph.h"
#include "json/json.h"

namespace lintrace::graph {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset right after the document's first value, which `kind` tells.
// Objects end where their bracket closes; the only other accepted document
// is the literal null, which starts at the first byte that is not space.
std::size_t EndOfFirstValue(std::string_view text, json::Value::Kind kind) {
  if (kind == json::Value::Kind::kNull) {
    std::size_t start = 0;
    while (start < text.size() && IsJsonSpace(text[start])) ++start;
    return start + 4;
  }
  // Whole chunks while the value goes on; byte by byte through the chunk in
  // which it ends, from a copy of the state before that chunk.
  constexpr std::size_t kChunk = 64 * 1024;
  json::FirstValueEnd scanner;
  for (std::size_t pos = 0; pos < text.size(); pos += kChunk) {
    const std::string_view chunk = text.substr(pos, kChunk);
    json::FirstValueEnd before = scanner;
    if (!scanner.Feed(chunk)) continue;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (before.Feed(chunk.substr(i, 1))) return pos + i + 1;
    }
  }
  return text.size();
}

Error Fault(std::string text) { return Error(std::move(text)); }

std::string At(std::size_t i) { return "graph[" + std::to_string(i) + "]"; }

// The member `key` of the node's data, or of the data's "id" object.
std::string_view DataText(const json::Value* data, std::string_view key) {
  if (data == nullptr) return {};
  std::string_view value = data->TextAt(key);
  if (value.empty()) {
    if (const json::Value* id = data->ObjectAt("id")) value = id->TextAt(key);
  }
  return value;
}

Status ReadEdges(const json::Value& node, std::string_view key, const std::string& where,
                 std::set<Edge>& edges) {
  const json::Value* list = node.Find(key);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) {
    return std::unexpected(Fault(where + "." + std::string(key) + " is " +
                                 std::string(json::KindName(list->kind())) + ", not an array"));
  }
  std::size_t j = 0;
  for (const json::Value& edge : list->Items()) {
    const json::Value* origin = edge.Find("origin");
    const json::Value* destination = edge.Find("destination");
    if (origin == nullptr || !origin->is_text() || destination == nullptr ||
        !destination->is_text()) {
      return std::unexpected(Fault(where + "." + std::string(key) + "[" + std::to_string(j) +
                                   "]: want an object with string \"origin\" and \"destination\""));
    }
    edges.insert({std::string(origin->AsText()), std::string(destination->AsText())});
    ++j;
  }
  return {};
}

}  // namespace

const Node* Graph::Find(std::string_view id) const {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                             [](const Node& n, std::string_view key) { return n.id < key; });
  return it != nodes.end() && it->id == id ? &*it : nullptr;
}

Result<Graph> ReadLineage(std::string_view text) {
  Result<json::Value> doc = json::Decode(text);
  if (!doc) return std::unexpected(Error::Wrap("invalid JSON", doc.error()));
  if (!doc->is_object() && !doc->is_null()) {
    return std::unexpected(Fault("want a lineage object with a \"graph\" array, found " +
                                 std::string(json::KindName(doc->kind()))));
  }
  const std::string_view rest =
      text.substr(std::min(text.size(), EndOfFirstValue(text, doc->kind())));
  if (!std::all_of(rest.begin(), rest.end(), IsJsonSpace)) {
    return std::unexpected(Fault("more data after the lineage object"));
  }

  Graph out;
  if (doc->is_null()) return out;
  const json::Value* graph = doc->Find("graph");
  if (graph == nullptr) return std::unexpected(Fault("no \"graph\" member in the lineage object"));
  if (!graph->is_array()) {
    return std::unexpected(
        Fault("\"graph\" is " + std::string(json::KindName(graph->kind())) + ", not an array"));
  }

  std::map<std::string, Node, std::less<>> nodes;
  std::set<Edge> edges;
  std::size_t i = 0;
  for (const json::Value& item : graph->Items()) {
    const std::string where = At(i++);
    if (!item.is_object()) {
      return std::unexpected(
          Fault(where + ": want a node object, found " + std::string(json::KindName(item.kind()))));
    }
    const json::Value* id = item.Find("id");
    if (id == nullptr || !id->is_text()) {
      return std::unexpected(Fault(where + ": no string \"id\""));
    }
    const std::string_view type = item.TextAt("type");
    Node node;
    node.id = std::string(id->AsText());
    std::string_view prefix;
    if (type == "DATASET") {
      node.kind = NodeKind::kDataset;
      prefix = "dataset:";
    } else if (type == "JOB") {
      node.kind = NodeKind::kJob;
      prefix = "job:";
    } else {
      continue;
    }
    const json::Value* data = item.ObjectAt("data");
    node.name = DataText(data, "name");
    if (node.name.empty()) {
      // The ID holds the namespace too, and both may hold ':', so the two
      // cannot be told apart: the picture shows it whole, outside any
      // namespace.
      std::string_view shown = node.id;
      if (shown.starts_with(prefix)) shown.remove_prefix(prefix.size());
      node.name = shown;
    } else {
      node.ns = DataText(data, "namespace");
    }
    if (auto status = ReadEdges(item, "inEdges", where, edges); !status) {
      return std::unexpected(status.error());
    }
    if (auto status = ReadEdges(item, "outEdges", where, edges); !status) {
      return std::unexpected(status.error());
    }
    nodes.insert_or_assign(node.id, std::move(node));
  }

  out.nodes.reserve(nodes.size());
  for (auto& [key, node] : nodes) out.nodes.push_back(std::move(node));
  for (const Edge& edge : edges) {
    if (nodes.contains(edge.origin) && nodes.contains(edge.destination)) out.edges.push_back(edge);
  }
  return out;
}

}  // namespace lintrace::graph
