// YAML documents through yaml-cpp: the only file that includes it.
#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "config/tree.h"

namespace lintrace::config {
namespace {

// Deeper documents are refused rather than walked: no setting lies deeper
// than a few levels.
constexpr int kMaxDepth = 64;

// What the tree built from one document may hold. An alias stands for the
// whole node it names, so a few nested aliases in a short file stand for
// billions of nodes; a configuration holds a few dozen.
constexpr std::size_t kMaxNodes = std::size_t{1} << 16;
constexpr std::size_t kMaxTextBytes = std::size_t{4} << 20;

constexpr char kNul[] = "a NUL byte";

struct TooDeep {};
struct TooLarge {};
// A NUL byte in a key or a value: every text goes on as a C string
// somewhere (a URL, a header, a library's setting), which would end there.
struct HoldsNul {
  YAML::Mark mark;
};

class Converter {
 public:
  explicit Converter(const std::string& source) : source_(source) {}

  Node Convert(const YAML::Node& in, int depth) {
    if (depth > kMaxDepth) throw TooDeep{};
    if (++nodes_ > kMaxNodes) throw TooLarge{};
    Node out;
    out.source = source_;
    switch (in.Type()) {
      case YAML::NodeType::Scalar:
        out.kind = Node::Kind::kText;
        out.text = TextOf(in);
        break;
      case YAML::NodeType::Sequence:
        out.kind = Node::Kind::kList;
        for (const auto& item : in) out.items.push_back(Convert(item, depth + 1));
        break;
      case YAML::NodeType::Map:
        out.kind = Node::Kind::kMap;
        for (const auto& member : in) {
          // A key that is itself a mapping or a list names no setting.
          std::string key = member.first.IsScalar() ? TextOf(member.first) : std::string();
          out.members.emplace_back(std::move(key), Convert(member.second, depth + 1));
        }
        break;
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        break;
    }
    return out;
  }

 private:
  std::string TextOf(const YAML::Node& scalar) {
    const std::string& text = scalar.Scalar();
    if (text.find('\0') != std::string::npos) throw HoldsNul{scalar.Mark()};
    text_bytes_ += text.size();
    if (text_bytes_ > kMaxTextBytes) throw TooLarge{};
    return text;
  }

  const std::string& source_;
  std::size_t nodes_ = 0;
  std::size_t text_bytes_ = 0;
};

// "line L, column C: " of a mark yaml-cpp counts from 0; empty when it has
// none.
std::string Where(const YAML::Mark& mark) {
  if (mark.is_null()) return std::string();
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": ";
}

}  // namespace

Result<Node> ParseYaml(std::string_view text, const std::string& source) {
  // A NUL byte written as such: yaml-cpp reads the document as if it ended
  // there.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const std::size_t line_start = before.rfind('\n');
    YAML::Mark mark;
    mark.line = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    mark.column =
        static_cast<int>(line_start == std::string_view::npos ? nul : nul - line_start - 1);
    return std::unexpected(Error(Where(mark) + kNul));
  }
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    Node tree = Converter(source).Convert(doc, 0);
    if (tree.kind == Node::Kind::kNull) {
      tree.kind = Node::Kind::kMap;
    } else if (tree.kind != Node::Kind::kMap) {
      return std::unexpected(Error("the document is not a mapping of settings"));
    }
    return tree;
  } catch (const YAML::Exception& e) {
    return std::unexpected(Error(Where(e.mark) + e.msg));
  } catch (const TooDeep&) {
    return std::unexpected(Error("nested more than " + std::to_string(kMaxDepth) + " levels"));
  } catch (const TooLarge&) {
    return std::unexpected(Error("more than " + std::to_string(kMaxNodes) + " nodes or " +
                                 std::to_string(kMaxTextBytes >> 20) +
                                 " MiB of text, its aliases expanded"));
  } catch (const HoldsNul& nul) {
    return std::unexpected(Error(Where(nul.mark) + kNul));
  }
}

}  // namespace lintrace::config
