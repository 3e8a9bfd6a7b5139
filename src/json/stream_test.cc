/*
 * Cuts JSON bodies into pieces, feeds them to a StreamParser, and compares the resulting text or
 * error with what a separate whole-body reader makes of the uncut body. TreeSink turns the
 * parser's events back into a Value, so that both sides can be compared as compact strings.
 * FirstValueEnd gets the same pieces and must report the end at the same one. The remaining tests
 * cover end offsets, early errors, long texts, nesting, refusing sinks and indented output from an
 * Outline. In each run Feed is called until the pieces run out or it reports the end, then Finish
 * gives the verdict.
 */
#include "json/stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/testing/reference.h"

namespace lintrace::json {
namespace {

// Builds the tree that the events describe, to compare with Decode's.
class TreeSink : public Sink {
 public:
  void BeginObject(std::uint64_t offset) override { Open(true, offset); }
  void BeginArray(std::uint64_t offset) override { Open(false, offset); }
  void End(std::uint64_t offset) override {
    Frame f = std::move(open_.back());
    // The frame has to leave the stack before Put runs, because Put files the value in whatever
    // container is innermost at that moment, which must now be the parent.
    open_.pop_back();
    ends_.push_back(offset);
    Put(f.object ? Value::Object(std::move(f.members)) : Value::Array(std::move(f.items)));
  }
  // The key waits in its object's own frame until the value is put, so keys read inside a nested
  // object don't overwrite it. An object must be open, since back() on an empty vector is
  // undefined.
  void Key(std::string_view key) override { open_.back().key = std::string(key); }
  void Text(std::string_view text) override { Put(Value::Text(text)); }
  void Atom(const Value& value) override { Put(value); }
  void Number(std::string_view literal) override {
    // A literal that ToNumber can't turn into a double adds nothing to the tree. Stream looks at
    // the tree only when Finish succeeds.
    if (auto d = ToNumber(literal)) Put(Value::Number(*d));
  }

  Value root;
  // Offsets of the opening and the closing brackets, counted from the start of the body. One list
  // is in opening order and the other in closing order, so equal indexes need not pair up: "[[]]"
  // gives begins 0, 1 and ends 2, 3, where 0 belongs to 3.
  std::vector<std::uint64_t> begins_, ends_;

 private:
  // One open container. Only `members` or only `items` fills up, depending on `object`; `key` is
  // the latest key read.
  struct Frame {
    bool object;
    std::string key;
    std::vector<Value> items;
    std::vector<Member> members;
  };
  void Open(bool object, std::uint64_t offset) {
    begins_.push_back(offset);
    open_.push_back({object, {}, {}, {}});
  }
  void Put(Value v) {
    // With nothing open, the value is the top-level one.
    if (open_.empty()) {
      root = std::move(v);
    } else if (open_.back().object) {
      // The qualifier is needed because plain Key would name this class's method here, not the
      // type.
      open_.back().members.push_back({json::Key(open_.back().key), std::move(v)});
    } else {
      open_.back().items.push_back(std::move(v));
    }
  }
  std::vector<Frame> open_;
};

std::string Compact(const Value& v) {
  std::string out;
  WriteCompact(out, v);
  return out;
}

// What the reference reader makes of `body`: the compact form or the cause.
std::string Reference(std::string_view body, bool object) {
  Result<Value> v = object ? reference::DecodeObject(body) : reference::Decode(body);
  // The prefix can't be confused with a value, since no JSON text starts with the letter e.
  return v ? Compact(*v) : "error: " + v.error().text();
}

struct Streamed {
  // Set by Stream only; Scanned leaves it empty.
  std::string outcome;
  bool ended = false;   // some Feed said true
  std::size_t fed = 0;  // bytes handed over until then
};

// Streams `body` in the given pieces, stopping where Feed says the value
// has ended, as the transport does.
Streamed Stream(std::string_view body, const std::vector<std::size_t>& cuts, bool object) {
  TreeSink sink;
  StreamParser parser(
      sink, object ? StreamParser::Expect::kObjectOrNull : StreamParser::Expect::kAnyValue);
  Streamed r;
  std::size_t at = 0;
  // The loop runs once more than there are cuts, so the last piece reaches the end of the body:
  // "null" with cuts {1} is fed as "n" and "ull". Cuts are end offsets and must ascend, or end -
  // at would wrap around.
  for (std::size_t i = 0; i <= cuts.size() && !r.ended; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    r.ended = parser.Feed(body.substr(at, end - at));
    // Counts the whole piece, even when the value ended in the middle of it.
    r.fed = end;
    at = end;
  }
  // Finish is asked even after Feed returned true, as it is what tells success from failure.
  Status status = parser.Finish();
  r.outcome = status ? Compact(sink.root) : "error: " + status.error().text();
  return r;
}

// Where FirstValueEnd, fed the same pieces, says the value ended.
Streamed Scanned(std::string_view body, const std::vector<std::size_t>& cuts) {
  FirstValueEnd scanner;
  Streamed r;
  std::size_t at = 0;
  // Has to cut exactly as Stream does, or comparing `fed` between the two would mean nothing.
  for (std::size_t i = 0; i <= cuts.size() && !r.ended; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    r.ended = scanner.Feed(body.substr(at, end - at));
    r.fed = end;
    at = end;
  }
  return r;
}

// Each entry becomes a std::string through its terminating zero byte, so a body with a NUL inside
// would be cut there. When adding one, mind that a \x escape swallows every hex digit after it.
const char* const kBodies[] = {
    "",
    "   ",
    "null",
    " true ",
    "false",
    "nul",
    "nulx",
    "tru",
    "fals",
    "12",
    "-0",
    "-",
    "1.",
    "1.5e",
    "1.5e+",
    "1.5e+7",
    "1.5E-7x",
    "01",
    "1e400",
    "[1e400,]",
    "{\"a\":1e400,\"b\":}",
    "-1e-400",
    "12345678901234567890",
    "0.000001",
    "\"\"",
    "\"abc\"",
    "\"abc",
    "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
    "\"\\x\"",
    "\"\\u00e9\\u003c\"",
    "\"\\u12\"",
    "\"\\u12",
    "\"\\ud83d\\ude00\"",
    "\"\\ud83d\"",
    "\"\\ud83dx\"",
    "\"\\ud83d\\n\"",
    "\"\\ud83d\\u0041\"",
    "\"\\ude00\"",
    "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
    "\"bad \xc3 \xe2\x82 \xff \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf\"",
    "\"\xe2\x82",
    "\"tab\there\"",
    "\"nl\nhere\"",
    "{}",
    "[]",
    "{ }",
    "[ ]",
    "{\"a\":1}",
    "{\"b\":2,\"a\":1,\"b\":3}",
    "{\"a\":[1,2,{\"c\":null}],\"d\":{\"e\":[]}}",
    "{\"a\" 1}",
    "{\"a\":1 \"b\":2}",
    "{\"a\":1,}",
    "{,}",
    "{a:1}",
    "{\"a\":1]",
    "[1 2]",
    "[1,]",
    "[,1]",
    "[1}",
    "{\"a\":[1,2}",
    "[\"a\",tru]",
    "[\"a\",nulll]",
    "<html>",
    "{\"graph\":[]} trailing",
    "{\"graph\":[]}{",
    "[1] x",
    "{\"k\\u00e9y\":\"v\",\"k\\\\\":1}",
    "{\"a\":\"x<y>&\\u2028\"}",
    "[-0.0, 1E2, 1e-7, 100000000000000000000, 1e21]",
    "{\"a\":{\"b\":{\"c\":[[[\"deep\"]]]}}}",
    "{\"a\":\"unterminated",
    "{\"a\":",
    "[",
    "{",
    "{\"a\"",
    "\"x\" y",
    "[\"\\",
    "[\"\\u",
    "[\"\\ud83d\\",
    "[\"\\ud83d\\u",
    "[\"\\ud83d\\ude0",
};

// Every way of cutting a body in two, and every byte a piece of its own.
std::vector<std::vector<std::size_t>> Cuttings(std::size_t size) {
  // Starts with one cutting that has no cuts, which is the body in one piece.
  std::vector<std::vector<std::size_t>> all{{}};
  // Cuts at 0 and at `size` are included on purpose: they make the first or the last piece empty.
  // A body of 3 bytes yields six cuttings: {}, {0}, {1}, {2}, {3} and {1,2}.
  for (std::size_t i = 0; i <= size; ++i) all.push_back({i});
  std::vector<std::size_t> bytes;
  for (std::size_t i = 1; i < size; ++i) bytes.push_back(i);
  all.push_back(bytes);
  return all;
}

TEST(StreamParserTest, AgreesWithDecodeWhereverThePiecesEnd) {
  for (const std::string body : kBodies) {
    // Both modes run on every body, so values that aren't objects also exercise the object-or-null
    // errors.
    for (const bool object : {false, true}) {
      const std::string want = Reference(body, object);
      for (const auto& cuts : Cuttings(body.size())) {
        const Streamed got = Stream(body, cuts, object);
        const Streamed scan = Scanned(body, cuts);
        const auto where = ::testing::PrintToString(body) + " cut at " +
                           ::testing::PrintToString(cuts) + (object ? " (object)" : "");
        // Stopping early changes nothing: the outcome is Decode's.
        EXPECT_EQ(got.outcome, want) << where;
        // And it stops where the transport stopped before.
        EXPECT_EQ(got.ended, scan.ended) << where;
        EXPECT_EQ(got.fed, scan.fed) << where;
      }
      // The tree that Decode builds is the reference reader's too.
      Result<Value> tree = object ? DecodeObject(body) : Decode(body);
      EXPECT_EQ(tree ? Compact(*tree) : "error: " + tree.error().text(), want) << body;
    }
  }
}

TEST(StreamParserTest, DecodeFirstTellsWhereTheValueEnded) {
  // `end` is one past the value's last byte. Leading white space counts and trailing white space
  // doesn't: "\t true\n" gives 2 + 4 = 6.
  const struct {
    std::string_view body;
    std::size_t end;
  } cases[] = {
      {"{} x", 2}, {" [1, [2]]  ]", 9}, {"12 3", 2},          {"-1.5e3,", 6},
      {"null", 4}, {"\t true\n", 6},    {R"("a\"b" "c")", 6},
  };
  for (const auto& c : cases) {
    std::size_t want = 0;
    ASSERT_TRUE(reference::Decode(c.body, &want).has_value()) << c.body;
    // Confirms the table against the reference reader first, so a wrong entry isn't blamed on
    // DecodeFirst.
    ASSERT_EQ(want, c.end) << c.body;
    Result<FirstValue> first = DecodeFirst(c.body);
    ASSERT_TRUE(first.has_value()) << c.body;
    EXPECT_EQ(first->end, c.end) << c.body;
  }
  EXPECT_EQ(DecodeFirst("[1,").error().text(), "unexpected EOF");
}

// A syntax error is known as soon as the piece that holds it is read, so a
// reader can stop there; a body cut short is known only at the end.
TEST(StreamParserTest, TellsOfASyntaxErrorAtOnce) {
  const struct {
    std::vector<std::string> pieces;
    std::size_t failed_after;  // pieces; 0: only Finish fails
    std::string_view error;
  } cases[] = {
      {{"x", "yyyy"}, 1, "invalid character 'x' looking for beginning of value"},
      {{R"({"a":)", "}", std::string(1000, ' ')},
       2,
       "invalid character '}' looking for beginning of value"},
      {{"[1,", "2"}, 0, "unexpected EOF"},
      {{"tr", "ux"}, 2, "invalid character 'x' in literal true (expecting 'e')"},
  };
  for (const auto& c : cases) {
    TreeBuilder tree;
    StreamParser parser(tree);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      (void)parser.Feed(c.pieces[i]);
      // A failure has to last: in the second case the 1000 spaces fed after the bad brace must
      // leave the same error in place.
      const bool failed = c.failed_after != 0 && i + 1 >= c.failed_after;
      ASSERT_EQ(parser.failed(), failed) << c.error << " after piece " << i;
      if (failed) {
        EXPECT_EQ(parser.syntax_error()->text(), c.error);
      }
    }
    Status status = parser.Finish();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), c.error);
  }
}

// Texts longer than the buffers the parser keeps, cut by many pieces, with
// and without escapes, as keys and as values.
TEST(StreamParserTest, LongTextsAcrossPieces) {
  const std::string plain(3 << 20, 'a');
  std::string escaped;
  // Each round adds 23 bytes. Both piece sizes leave 9 when divided by 23, so successive cuts
  // shift through the pattern and land inside escapes and between the surrogate halves.
  for (int i = 0; i < (1 << 18); ++i) escaped += "ab\\n\\u00e9\\ud83d\\ude00\xff";
  const std::string bodies[] = {
      "[\"" + plain + "\",1]",
      "{\"" + escaped + "\" :\"" + escaped + "\",\"" + plain + "\":[\"" + escaped + "\"]}",
      "{\"" + escaped + "\":1,\"k\":\"" + escaped + "\"} ",
  };
  for (const std::string& body : bodies) {
    const std::string want = Reference(body, false);
    // If the reference failed here, both sides could agree on an error without the long texts
    // being compared. The message is shortened because `want` runs to megabytes.
    ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want.substr(0, 80);
    for (std::size_t piece : {std::size_t{65536}, std::size_t{1000003}}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = piece; at < body.size(); at += piece) cuts.push_back(at);
      EXPECT_EQ(Stream(body, cuts, false).outcome, want) << "pieces of " << piece;
    }
  }
}

TEST(StreamParserTest, DepthLimitAndOffsets) {
  // 10000 levels must come out as the reference has them, and one level more must fail.
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(Stream(ok, {4096, 9000, 15000}, false).outcome, Reference(ok, false));
  const std::string deep = "[" + ok + "]";
  EXPECT_EQ(Stream(deep, {4096}, false).outcome, "error: exceeded max depth");

  TreeSink sink;
  StreamParser parser(sink);
  const std::string body = R"( {"a":[1,{}],"b":"x"})";
  // The first 9 bytes stop just before the inner brace. Its expected offset of 9 shows that
  // offsets run on across pieces and don't restart with each one.
  EXPECT_FALSE(parser.Feed(body.substr(0, 9)));
  EXPECT_TRUE(parser.Feed(body.substr(9)));
  ASSERT_TRUE(parser.Finish().has_value());
  EXPECT_EQ(sink.begins_, (std::vector<std::uint64_t>{1, 6, 9}));
  EXPECT_EQ(sink.ends_, (std::vector<std::uint64_t>{10, 11, 20}));
}

// A sink's own misfit: the rest is still checked, and a later syntax error
// wins; of two misfits the first stays.
TEST(StreamParserTest, SinkMisfits) {
  // Refuses arrays and leaves the other events to Sink's own handling.
  class NoArrays : public Sink {
   public:
    void BeginArray(std::uint64_t) override { Misfit("no array", Value::Kind::kArray); }
  };
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"a":[1]})", "expected no array, found array"},
      {R"({"a":[1],"b":1e400})", "expected no array, found array"},
      {R"({"a":1e400,"b":[1]})", "number 1e400 out of range"},
      {R"({"a":[1],"b":})", "invalid character '}' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    NoArrays sink;
    StreamParser parser(sink);
    parser.Feed(c.body);
    Status status = parser.Finish();
    ASSERT_FALSE(status.has_value()) << c.body;
    EXPECT_EQ(status.error().text(), c.want) << c.body;
  }
}

std::string IndentedFromTree(std::string_view body) {
  Result<Value> v = reference::Decode(body);
  if (!v) return "error: " + v.error().text();
  std::ostringstream out;
  WriteIndented(out, *v);
  return out.str();
}

std::string IndentedFromOutline(std::string_view body, std::size_t piece) {
  Outline outline;
  StreamParser parser(outline);
  // `piece` must not be zero, or `at` would never advance. An empty body skips the loop and goes
  // straight to Finish.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (parser.Feed(body.substr(at, piece))) break;
  }
  Status status = parser.Finish();
  if (!status) return "error: " + status.error().text();
  std::ostringstream out;
  // The writer takes the body as well as the outline, so it must be the same bytes that were fed,
  // whatever the pieces were.
  WriteIndented(out, body, outline);
  return out.str();
}

// The indented form written from the body and its outline is the one
// written from the tree, byte for byte.
TEST(OutlineTest, WritesWhatTheTreeWrites) {
  std::vector<std::string> bodies(std::begin(kBodies), std::end(kBodies));
  bodies.push_back(R"( {"z":{"b":[1,{"y":2,"x":[]},"s"],"a":{}},"k\u0000":"\u0000",)"
                   R"("\u00e9":"\ud83d\ude00\ud83d","e\u0301":1,"a":[[],[{}]],"a":true,)"
                   "\"\xe2\x80\xa8\":\"\xe2\x80\xa9<>&\\/\\\"\\\\\",\"\xff\":\"\xc3\","
                   R"("n":[0,-0,1e21,1e-7,123456789012345678901234567890,0.1,-1.5E+3]} x)");
  std::string wide = "{";
  for (int i = 0; i < 60; ++i) {
    // 37 and 50 share no factor, so the first 50 keys are all different and out of order, and the
    // last ten repeat earlier ones: i = 1 and i = 51 both give "37".
    wide += (i ? ",\"" : "\"") + std::to_string((i * 37) % 50) + "\":" + std::to_string(i);
  }
  bodies.push_back(wide + "}");
  for (const std::string& body : bodies) {
    const std::string want = IndentedFromTree(body);
    // Error texts are compared by the tests above; here only bodies with a value count.
    if (want.starts_with("error: ")) continue;
    // The last size exceeds the body, so a single Feed takes it whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size() + 1}) {
      EXPECT_EQ(IndentedFromOutline(body, piece), want) << body << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace lintrace::json
