/*
 * Checks that a value built in flat buffers is written just as the tree decoded from the same
 * body. Build runs the streaming parser over a body, and a small sink hands its events to a
 * FlatValue. The tests then compare the written forms with those of the Value that Decode returns,
 * and read members by key.
 */
#include "json/flat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/stream.h"

namespace lintrace::json {
namespace {

// Builds a FlatValue from a body's events, as a listing's reader does.
class FlatSink : public Sink {
 public:
  explicit FlatSink(FlatValue& v) : v_(v) {}
  void BeginObject(std::uint64_t) override { v_.BeginObject(); }
  void BeginArray(std::uint64_t) override { v_.BeginArray(); }
  void End(std::uint64_t) override { v_.End(); }
  void Key(std::string_view key) override { v_.Key(key); }
  void Text(std::string_view text) override { v_.Text(text); }
  void Atom(const Value& value) override { v_.Atom(value); }
  void Number(std::string_view literal) override {
    // When ToNumber yields nothing, the FlatValue gets no event; for a body that is one number,
    // the check of done() in Build would then fail.
    if (const auto d = ToNumber(literal)) v_.Number(*d);
  }

 private:
  FlatValue& v_;
};

void Build(FlatValue& v, std::string_view body) {
  // A FlatValue holds one value at a time, so the one before it must be forgotten first.
  v.Clear();
  FlatSink sink(v);
  StreamParser parser(sink);
  parser.Feed(body);
  ASSERT_TRUE(parser.Finish().has_value()) << body;
  ASSERT_TRUE(v.done());
}

// Both written forms are the tree's, byte for byte, also when one
// FlatValue is reused from document to document (longest first, so that
// later ones sit in memory left over from it).
TEST(FlatValueTest, WrittenAsTheTree) {
  const std::vector<std::string> bodies = {
      std::string(R"({"long":")") + std::string(300, 'x') +
          R"(","z":[{"b":1,"a":{"d":[],"c":{}}}]})",
      R"({"b":1,"a":2,"b":3,"a":{"y":null,"x":true},"":false})",
      R"({"namespacf":1,"namespace":2,"namespaceA":3,"name":4,"nam":5})",
      R"({"k<>&\u2028":"v\"\\\n\u0001<\u00e9\ud83d\ude00\u2029","k":-0.0,"e":1.5e-7,"f":1e21})",
      R"([1,[2,[3,[]]],{},"t",null,false,12345678901234567890])",
      R"({"x":"\u00ff\u0000"})",
      R"("only a text")",
      R"(null)",
      R"(-1.25)",
      R"({})",
      R"([])",
  };
  // The 30 numbered members share seven keys. Counting down, the last value for k0 is 7 and for k1
  // to k6 it is 1 to 6, so with z eight members remain.
  std::string many = "{";
  for (int i = 30; i > 0; --i)
    many += "\"k" + std::to_string(i % 7) + "\":" + std::to_string(i) + ",";
  many += R"("z":0})";
  std::vector<std::string> all = bodies;
  all.push_back(many);
  FlatValue flat;
  for (const std::string& body : all) {
    SCOPED_TRACE(body);
    Build(flat, body);
    const Result<Value> tree = Decode(body);
    ASSERT_TRUE(tree.has_value());
    for (std::size_t depth : {0, 1, 3}) {
      // Text already in the string shows that the writer appends and does not overwrite.
      std::string want = "prefix";
      std::string got = "prefix";
      AppendIndented(want, *tree, depth);
      flat.AppendIndented(got, depth);
      EXPECT_EQ(got, want);
    }
    std::string want;
    std::string got;
    WriteCompact(want, *tree);
    flat.AppendCompact(got);
    EXPECT_EQ(got, want);
    EXPECT_EQ(flat.is_null(), tree->is_null());
  }
}

TEST(FlatValueTest, TextAtReadsTheOutermostObject) {
  FlatValue flat;
  Build(flat, R"({"name":"a<b","n":1,"o":{"name":"inner"},"name":"last\u00e9"})");
  // The later of the two outer names wins, and the inner object's name is not looked at.
  EXPECT_EQ(flat.TextAt("name"), "last\u00e9");
  EXPECT_EQ(flat.TextAt("n"), "");
  EXPECT_EQ(flat.TextAt("o"), "");
  EXPECT_EQ(flat.TextAt("missing"), "");
  Build(flat, R"(["name"])");
  EXPECT_EQ(flat.TextAt("name"), "");
}

// Deeper than the indentation written at once.
TEST(FlatValueTest, DeepNesting) {
  std::string body;
  // Each round opens an object and an array, 400 levels in all. Written at depth 2, the innermost
  // 1 stands 402 levels in, behind 804 spaces.
  for (int i = 0; i < 200; ++i) body += R"({"a":[)";
  body += "1";
  for (int i = 0; i < 200; ++i) body += "]}";
  FlatValue flat;
  Build(flat, body);
  const Result<Value> tree = Decode(body);
  ASSERT_TRUE(tree.has_value());
  std::string want;
  std::string got;
  AppendIndented(want, *tree, 2);
  flat.AppendIndented(got, 2);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace lintrace::json
