/*
 * Turns the text of a variable into a Node tree, looks up members by key and lays one tree over
 * another. ParseVariable hands whole JSON values to FromJSON, which turns every scalar into text,
 * and keeps anything else as the text it was. Overlay finds its place in the base through Find, so
 * keys that differ only in ASCII case meet in one member.
 */
#include "config/tree.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "json/json.h"

namespace lintrace::config {
namespace {

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii::ToLower(a[i]) != ascii::ToLower(b[i])) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A number as the shortest text that reads back as it.
std::string NumberText(double d) {
  // to_chars alone picks the shorter "1e+05" for 100000, so whole numbers below 1e15 in size go
  // through long long, which holds them exactly, and come out as "100000".
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
    return std::to_string(static_cast<long long>(d));
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

Node FromJSON(const json::Value& v, const std::string& source) {
  Node out;
  out.source = source;
  switch (v.kind()) {
    // Keeps the default kind, kNull, which Overlay takes as nothing to lay.
    case json::Value::Kind::kNull:
      break;
    case json::Value::Kind::kBool:
      out.kind = Node::Kind::kText;
      out.text = v.AsBool() ? "true" : "false";
      break;
    case json::Value::Kind::kNumber:
      out.kind = Node::Kind::kText;
      out.text = NumberText(v.AsNumber());
      break;
    case json::Value::Kind::kText:
      out.kind = Node::Kind::kText;
      out.text = std::string(v.AsText());
      break;
    case json::Value::Kind::kArray:
      out.kind = Node::Kind::kList;
      for (const auto& item : v.Items()) out.items.push_back(FromJSON(item, source));
      break;
    case json::Value::Kind::kObject:
      out.kind = Node::Kind::kMap;
      for (const auto& member : v.Members()) {
        out.members.emplace_back(std::string(member.key.view()), FromJSON(member.value, source));
      }
      break;
  }
  return out;
}

}  // namespace

const Node* Node::Find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& [name, value] : members) {
    // No early return: with "Port" and then "port" in the list, the second is the answer.
    if (SameKey(name, key)) found = &value;
  }
  return found;
}

Node* Node::Find(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->Find(key));
}

void Overlay(Node& base, Node top) {
  if (top.kind == Node::Kind::kNull) return;
  if (base.kind != Node::Kind::kMap || top.kind != Node::Kind::kMap) {
    // The source moves along with the value, whereas two merged mappings leave the base's own
    // source in place.
    base = std::move(top);
    return;
  }
  for (auto& [key, value] : top.members) {
    // The search covers members appended earlier in this loop, so "A" and "a", both new to the
    // base, end as one member. The pointer is used up before an append can move the vector's
    // elements.
    if (Node* there = base.Find(key)) {
      Overlay(*there, std::move(value));
    } else if (value.kind != Node::Kind::kNull) {
      base.members.emplace_back(std::move(key), std::move(value));
    }
  }
}

Node ParseVariable(std::string_view value, const std::string& source) {
  // JSON when the first value is all there is, but for white space.
  if (auto first = json::DecodeFirst(value)) {
    // For `8 MB` the first value is 8 and "MB" is left over, so the whole string stays text; `[1,
    // 2] ` leaves only a space and becomes a list.
    std::string_view rest = value.substr(first->end);
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return FromJSON(first->value, source);
  }
  Node out;
  out.kind = Node::Kind::kText;
  out.text = std::string(value);
  out.source = source;
  return out;
}

}  // namespace lintrace::config
