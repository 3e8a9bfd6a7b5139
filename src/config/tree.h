// The shape every configuration source is read into before the sources are
// merged: nulls, texts (every scalar, numbers and booleans included, as
// written), mappings and lists, each node knowing which file or variable it
// came from.
#ifndef LINTRACE_CONFIG_TREE_H_
#define LINTRACE_CONFIG_TREE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lintrace::config {

struct Member;

struct Node {
  enum class Kind { kNull, kText, kMap, kList };
  Kind kind = Kind::kNull;
  std::string text;             // kText
  std::vector<Member> members;  // kMap, in order
  std::vector<Node> items;      // kList
  std::string source;           // a file's path or a variable's name

  // The member whose key matches `key` without regard to ASCII letter
  // case (the last one when several do), or nullptr.
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);
};

struct Member {
  std::string first;  // the key
  Node second;
};

// Lays `top` over `base`: two mappings are merged member by member, and
// anything else in `top` replaces what `base` holds there. A null in `top`
// replaces nothing.
void Overlay(Node& base, Node top);

// A YAML document as a tree; an empty document is an empty mapping. The
// error tells the line and column of a fault: "line 3, column 5: ...".
[[nodiscard]] Result<Node> ParseYaml(std::string_view text, const std::string& source);

// A variable's value: JSON when the whole value is one JSON value, else
// the text itself.
Node ParseVariable(std::string_view value, const std::string& source);

}  // namespace lintrace::config

#endif  // LINTRACE_CONFIG_TREE_H_
