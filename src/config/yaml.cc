// YAML documents through yaml-cpp: the only file that includes it.
#include <yaml-cpp/yaml.h>

#include "config/tree.h"

namespace lintrace::config {
namespace {

// Deeper documents are refused rather than walked: no setting lies deeper
// than a few levels.
constexpr int kMaxDepth = 64;

struct TooDeep {};

Node Convert(const YAML::Node& in, const std::string& source, int depth) {
  if (depth > kMaxDepth) throw TooDeep{};
  Node out;
  out.source = source;
  switch (in.Type()) {
    case YAML::NodeType::Scalar:
      out.kind = Node::Kind::kText;
      out.text = in.Scalar();
      break;
    case YAML::NodeType::Sequence:
      out.kind = Node::Kind::kList;
      for (const auto& item : in) out.items.push_back(Convert(item, source, depth + 1));
      break;
    case YAML::NodeType::Map:
      out.kind = Node::Kind::kMap;
      for (const auto& member : in) {
        // A key that is itself a mapping or a list names no setting.
        const std::string key = member.first.IsScalar() ? member.first.Scalar() : std::string();
        out.members.emplace_back(key, Convert(member.second, source, depth + 1));
      }
      break;
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
  return out;
}

}  // namespace

Result<Node> ParseYaml(std::string_view text, const std::string& source) {
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    Node tree = Convert(doc, source, 0);
    if (tree.kind == Node::Kind::kNull) {
      tree.kind = Node::Kind::kMap;
    } else if (tree.kind != Node::Kind::kMap) {
      return std::unexpected(Error("the document is not a mapping of settings"));
    }
    return tree;
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines and columns from 0.
    if (e.mark.is_null()) return std::unexpected(Error(e.msg));
    return std::unexpected(Error("line " + std::to_string(e.mark.line + 1) + ", column " +
                                 std::to_string(e.mark.column + 1) + ": " + e.msg));
  } catch (const TooDeep&) {
    return std::unexpected(Error("nested more than " + std::to_string(kMaxDepth) + " levels"));
  }
}

}  // namespace lintrace::config
