// Reading the lineage document into nodes and edges.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "graph/graph.h"
#include "json/json.h"
#include "json/stream.h"

namespace lintrace::graph {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// What one kind of node gives the graph: the nodes, their edges, and the
// first fault of a node that cannot be drawn.
struct Drawing {
  std::map<std::string, Node, std::less<>> nodes;
  std::set<Edge> edges;
  std::optional<Error> fault;
  void Clear() {
    nodes.clear();
    edges.clear();
    fault.reset();
  }
};

// Adds the node that `item`, graph[i], describes to `main` (a dataset or a
// job) or to `fields` (a column), with its edges, or the fault to the same.
void AddNode(const json::Value& item, std::size_t i, Drawing& main, Drawing& fields) {
  const std::string where = At(i);
  if (!item.is_object()) {
    main.fault =
        Fault(where + ": want a node object, found " + std::string(json::KindName(item.kind())));
    return;
  }
  const json::Value* id = item.Find("id");
  if (id == nullptr || !id->is_text()) {
    main.fault = Fault(where + ": no string \"id\"");
    return;
  }
  const std::string_view type = item.TextAt("type");
  Node node;
  std::string_view prefix;
  Drawing* parts = &main;
  if (type == "DATASET") {
    node.kind = NodeKind::kDataset;
    prefix = "dataset:";
  } else if (type == "JOB") {
    node.kind = NodeKind::kJob;
    prefix = "job:";
  } else if (type == "DATASET_FIELD") {
    node.kind = NodeKind::kField;
    prefix = "datasetField:";
    parts = &fields;
    if (fields.fault) return;
  } else {
    return;
  }
  node.id = std::string(id->AsText());
  const json::Value* data = item.ObjectAt("data");
  node.name = DataText(data, node.kind == NodeKind::kField ? "field" : "name");
  if (node.name.empty()) {
    // The ID holds the namespace too, and both may hold ':', so the two
    // cannot be told apart: the picture shows it whole, outside any
    // namespace.
    std::string_view shown = node.id;
    if (shown.starts_with(prefix)) shown.remove_prefix(prefix.size());
    node.name = shown;
  } else {
    node.ns = DataText(data, "namespace");
    if (node.kind == NodeKind::kField) node.dataset = DataText(data, "dataset");
  }
  if (node.kind == NodeKind::kJob && data != nullptr) {
    if (const json::Value* run = data->ObjectAt("latestRun")) node.state = run->TextAt("state");
  }
  for (std::string_view key : {"inEdges", "outEdges"}) {
    if (Status status = ReadEdges(item, key, where, parts->edges); !status) {
      parts->fault = std::move(status.error());
      return;
    }
  }
  parts->nodes.insert_or_assign(node.id, std::move(node));
}

}  // namespace

// What the parser finds, kept as the graph needs it: the nodes and edges of
// the last "graph" member, one node's tree at a time, and what the document
// and that member turned out to be. Everything else is only checked.
class LineageReader::Collector : public json::Sink {
 public:
  void BeginObject(std::uint64_t offset) override { Open(json::Value::Kind::kObject, offset); }
  void BeginArray(std::uint64_t offset) override { Open(json::Value::Kind::kArray, offset); }
  void End(std::uint64_t offset) override {
    const Role role = open_.back();
    open_.pop_back();
    if (role == Role::kItem) {
      item_.End(offset);
      if (open_.back() != Role::kItem) FinishItem();
    }
    Update();
  }
  void Key(std::string_view key) override {
    if (open_.back() == Role::kItem) {
      item_.Key(key);
    } else {
      graph_key_ = key == "graph";  // at the root: the only other place keys are decoded
    }
  }
  void Text(std::string_view text) override {
    if (Inside()) return item_.Text(text);
    Scalar(json::Value::Kind::kText);
  }
  void UndecodedText() override { Scalar(json::Value::Kind::kText); }
  void Atom(const json::Value& value) override {
    if (Inside()) return item_.Atom(value);
    Scalar(value.kind());
  }
  void Number(std::string_view literal) override {
    if (!ToNumber(literal)) return;  // out of range: the document is not read
    if (Inside()) return item_.Number(literal);
    Scalar(json::Value::Kind::kNumber);
  }

  std::optional<json::Value::Kind> top;    // the document's kind
  std::optional<json::Value::Kind> graph;  // the last "graph" member's kind
  // Datasets and jobs, and the columns of a column lineage document; the
  // columns count only when there are no others.
  Drawing main, fields;

 private:
  enum class Role : unsigned char { kRoot, kGraph, kItem, kOther };

  bool Inside() const { return !open_.empty() && open_.back() == Role::kItem; }

  // Where a value other than an array or an object turns up.
  void Scalar(json::Value::Kind kind) {
    if (open_.empty()) {
      top = kind;
    } else if (open_.back() == Role::kRoot && graph_key_) {
      NewGraph(kind);
    } else if (open_.back() == Role::kGraph) {
      Item(json::Value(), kind);
    }
  }

  void Open(json::Value::Kind kind, std::uint64_t offset) {
    Role role = Role::kOther;
    if (open_.empty()) {
      top = kind;
      if (kind == json::Value::Kind::kObject) role = Role::kRoot;
    } else if (open_.back() == Role::kRoot) {
      if (graph_key_) {
        NewGraph(kind);
        if (kind == json::Value::Kind::kArray) role = Role::kGraph;
      }
    } else if (open_.back() == Role::kGraph) {
      if (kind == json::Value::Kind::kObject && !main.fault) {
        role = Role::kItem;
      } else {
        Item(json::Value(), kind);
      }
    } else if (open_.back() == Role::kItem) {
      role = Role::kItem;
    }
    if (role == Role::kItem) {
      if (kind == json::Value::Kind::kObject) {
        item_.BeginObject(offset);
      } else {
        item_.BeginArray(offset);
      }
    }
    open_.push_back(role);
    Update();
  }

  // Of several "graph" members the last one counts.
  void NewGraph(json::Value::Kind kind) {
    graph = kind;
    main.Clear();
    fields.Clear();
    index_ = 0;
  }

  // One element of the graph array; `kind` when it is not an object (those
  // come whole from item_).
  void Item(const json::Value& value, json::Value::Kind kind) {
    if (!main.fault) {
      if (kind != json::Value::Kind::kObject) {
        main.fault =
            Fault(At(index_) + ": want a node object, found " + std::string(json::KindName(kind)));
      } else {
        AddNode(value, index_, main, fields);
      }
    }
    ++index_;
  }

  void FinishItem() {
    const json::Value value = item_.Take();
    Item(value, json::Value::Kind::kObject);
  }

  // Strings are decoded only where a key or a node's text may be.
  void Update() {
    texts_ = !open_.empty() && (open_.back() == Role::kRoot || open_.back() == Role::kItem);
  }

  std::vector<Role> open_;
  bool graph_key_ = false;  // the root member being read is "graph"
  std::size_t index_ = 0;   // of the next element of the graph array
  json::TreeBuilder item_;
};

LineageReader::LineageReader()
    : collector_(std::make_unique<Collector>()),
      parser_(std::make_unique<json::StreamParser>(*collector_)) {}

LineageReader::~LineageReader() = default;

void LineageReader::Feed(std::string_view piece) {
  const std::uint64_t base = fed_;
  fed_ += piece.size();
  if (!parser_->failed() && !parser_->end()) (void)parser_->Feed(piece);
  // What follows the document must be white space; the document ends in
  // the piece in which the parser finds its end.
  if (trailing_ || !parser_->end()) return;
  const std::uint64_t end = *parser_->end();
  const std::size_t from = end > base ? static_cast<std::size_t>(end - base) : 0;
  for (std::size_t i = from; i < piece.size(); ++i) {
    if (!IsJsonSpace(piece[i])) {
      trailing_ = true;
      return;
    }
  }
}

Result<Graph> LineageReader::Finish() {
  if (Status status = parser_->Finish(); !status) {
    return std::unexpected(Error::Wrap("invalid JSON", status.error()));
  }
  Collector& c = *collector_;
  if (c.top != json::Value::Kind::kObject && c.top != json::Value::Kind::kNull) {
    return std::unexpected(Fault("want a lineage object with a \"graph\" array, found " +
                                 std::string(json::KindName(*c.top))));
  }
  if (trailing_) return std::unexpected(Fault("more data after the lineage object"));

  Graph out;
  if (c.top == json::Value::Kind::kNull) return out;
  if (!c.graph) return std::unexpected(Fault("no \"graph\" member in the lineage object"));
  if (c.graph != json::Value::Kind::kArray) {
    return std::unexpected(
        Fault("\"graph\" is " + std::string(json::KindName(*c.graph)) + ", not an array"));
  }
  if (c.main.fault) return std::unexpected(std::move(*c.main.fault));
  Drawing& parts =
      c.main.nodes.empty() && (!c.fields.nodes.empty() || c.fields.fault) ? c.fields : c.main;
  if (parts.fault) return std::unexpected(std::move(*parts.fault));

  out.nodes.reserve(parts.nodes.size());
  for (auto& [key, node] : parts.nodes) out.nodes.push_back(std::move(node));
  for (const Edge& edge : parts.edges) {
    if (parts.nodes.contains(edge.origin) && parts.nodes.contains(edge.destination)) {
      out.edges.push_back(edge);
    }
  }
  return out;
}

const Node* Graph::Find(std::string_view id) const {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                             [](const Node& n, std::string_view key) { return n.id < key; });
  return it != nodes.end() && it->id == id ? &*it : nullptr;
}

Result<Graph> ReadLineage(std::string_view text) {
  LineageReader reader;
  reader.Feed(text);
  return reader.Finish();
}

}  // namespace lintrace::graph
