/*
 * Pins down the exact text that the JSON decoder, the writers and the error messages produce. Most
 * tests walk a table of inputs and expected outputs. Small helpers turn a value or a body into a
 * string, so that one comparison covers decoding and writing together, and a failure takes the
 * same column with "error: " in front. List envelopes go through the decoder in the reference
 * namespace. Inputs too large for a table, such as deep nesting and long texts, are built by
 * loops.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/testing/reference.h"

namespace lintrace::json {
namespace {

std::string Compact(const Value& v) {
  std::string out;
  WriteCompact(out, v);
  return out;
}

// Goes through the stream writer, the one that works in chunks, and not through AppendIndented.
std::string Indented(const Value& v) {
  std::ostringstream out;
  WriteIndented(out, v);
  return out.str();
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// The compact form of what `body` decodes to, or "error: <cause>".
std::string DecodeToText(std::string_view body) {
  Result<Value> v = Decode(body);
  return v ? Compact(*v) : "error: " + v.error().text();
}

// `depth` arrays (open '[') or objects (open '{') around 1; without the
// closing brackets when not `closed`.
std::string Nested(std::size_t depth, char open, bool closed = true) {
  // Nested(2, '{') gives {"k":{"k":1}}, and Nested(2, '[', false) gives [[1. The text has no white
  // space and one key per object, so it is also the compact form of the value it decodes to, and
  // the nesting test can compare the two directly.
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : "[";
  s += "1";
  if (closed) s.append(depth, open == '{' ? '}' : ']');
  return s;
}

TEST(JsonQuoteTest, Escapes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\x7f", "\"\x7f\""},
      {"é €😀", "\"é €😀\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a valid U+FFFD stays
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xe2\x80\xa7", "\"\xe2\x80\xa7\""},  // U+2027 is plain
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},                            // stray continuation byte
      {"\xc3", R"("\ufffd")"},                                // truncated at the end
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},                    // truncated: byte by byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quoted(c.in), c.out) << "input: " << c.in;
  }
}

// Long texts are escaped in blocks: a text of the escape cases back to
// back, shifted so that the cuts fall at every point of a sequence, is
// written as its parts are, one after another.
TEST(JsonQuoteTest, LongTextsAsTheirParts) {
  const std::vector<std::string_view> parts = {
      "plain",
      "say \"hi\"",
      "\b\t\n",
      std::string_view("\x00\x1f", 2),
      "a<b>c&d",
      "\x7f",
      "é €😀",
      "\xe2\x80\xa8|\xe2\x80\xa9",
      "\xff",
      "a\x80z",
      "\xe2\x82z",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\x80\x80\x80\x80\x80",
  };
  // The leading x characters move the rest of the text by 0 to 7 bytes, so a cut at a fixed offset
  // falls on a different byte of a sequence with each shift. The longest character here has four
  // bytes.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    std::string text(shift, 'x');
    std::string want = "\"" + text;
    // The text grows to at least 12388 bytes, three times 4096 and some more, so that it spans
    // several blocks and ends inside a further one.
    for (std::size_t i = 0; text.size() < 3 * 4096 + 100; ++i) {
      // The sum of the parts equals the whole only because no part ends in an unfinished sequence
      // that the start of the next could complete. A new part has to keep to this: one ending in a
      // lone c3 and followed by one starting with 80 would join into a valid character.
      const std::string_view part = parts[i % parts.size()];
      text += part;
      const std::string quoted = Quoted(part);
      // Takes off the quotes around the part; the whole text has one pair, added before and after
      // the loop.
      want += quoted.substr(1, quoted.size() - 2);
    }
    want += '"';
    EXPECT_EQ(Quoted(text), want) << "shift " << shift;
  }
}

TEST(JsonQuoteTest, AppendsToWhatIsThere) {
  std::string out = "x=";
  AppendQuoted(out, "a");
  EXPECT_EQ(out, "x=\"a\"");
}

// The digits are the fewest that read back as the same double, with zeros filling up to the
// decimal point: 12345678901234567168 has 17 such digits and ends in 000. Plain notation covers
// magnitudes from 0.000001 to below 1e21. Outside that range an exponent is written, with its sign
// and without leading zeros, as in 1e-7 and 1e+21. Negative zero keeps its sign.
TEST(JsonNumberTest, WrittenForms) {
  const struct {
    double in;
    std::string_view out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {3.14, "3.14"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {4250894125, "4250894125"},
      {1e20, "100000000000000000000"},
      {12345678901234567168.0, "12345678901234567000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.5, "1.5"},
      {-0.00012, "-0.00012"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {1e-10, "1e-10"},
      {-2.5e-8, "-2.5e-8"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(Value::Number(c.in)), c.out) << "input: " << c.out;
  }
}

// Numbers pass through a double, so precision beyond it is lost: 9007199254740993 is 2^53 + 1,
// lies halfway between two doubles and goes to the even one, ...992. A literal too small for a
// double becomes zero with its sign kept, while one too large is an error. The size is judged from
// digits and exponent together: 0.001e312 is 1e309 and too large. In the last row the syntax error
// behind the number is the one reported.
TEST(JsonNumberTest, DecodedAndWritten) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"3", "3"},
      {"-0", "-0"},
      {"1E2", "100"},
      {"1e+2", "100"},
      {"2.50", "2.5"},
      {"0.0000001", "1e-7"},
      {"12345678901234567890", "12345678901234567000"},
      {"9007199254740993", "9007199254740992"},
      {"1e-400", "0"},  // too small becomes zero
      {"-1e-400", "-0"},
      {"0e999999999999", "0"},
      {"0.00000000000000000000000000000000000000001e-300", "0"},
      {"1e400", "error: number 1e400 out of range"},
      {"-1.8e308", "error: number -1.8e308 out of range"},
      {"100000000000000000000000000000000000000000000000000e300",
       "error: number 1000000000000000000000000000000000000000... out of range"},
      {"0.001e312", "error: number 0.001e312 out of range"},
      {"[1e400,}", "error: invalid character '}' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeToText(c.in), c.out) << "input: " << c.in;
  }
}

// Decoding stops where the first value ends, which explains rows that look malformed: 01 is the
// value 0 followed by ignored text, and nullx is null. Inside an array the same 01 is an error,
// because a comma or bracket must follow. Keys are ordered by their bytes, so B comes before a,
// and é, whose first byte is c3, comes after the ASCII letters.
TEST(JsonDecodeTest, Values) {
  const struct {
    std::string_view in;
    std::string_view out;  // compact form
  } cases[] = {
      {"null", "null"},
      {" \t\r\n true", "true"},
      {"false", "false"},
      {R"("abc")", R"("abc")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, \"a\", null, [true], {}]", R"([1,"a",null,[true],{}])"},
      // Members come out in byte order of their keys; the last repeat wins.
      {R"({"b":1,"a":2,"B":3,"é":4,"a":5})", R"({"B":3,"a":5,"b":1,"é":4})"},
      {R"({"k":[1],"k":null})", R"({"k":null})"},
      // Texts and keys on both sides of the 15 bytes kept in place.
      {R"({"sixteen byte key":"fifteen bytes!!","k":"sixteen bytes!!!"})",
       R"({"k":"sixteen bytes!!!","sixteen byte key":"fifteen bytes!!"})"},
      // Trailing text is neither read nor examined.
      {R"({"jobs":[]} garbage)", R"({"jobs":[]})"},
      {"01", "0"},
      {"-01", "-0"},
      {"1 2", "1"},
      {"[1]]", "[1]"},
      {"nullx", "null"},
      {"\"a\"\xff", R"("a")"},
      // Escapes.
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC")", "\"A\xc3\xa9\xe2\x82\xac\""},
      {R"("\u003c\u2028")", R"("\u003c\u2028")"},
      {R"("\u0000")", R"("\u0000")"},
      // Surrogate pairs join; unpaired surrogate escapes become U+FFFD.
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\uD83D\uDE00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\ud83d")", "\"\xef\xbf\xbd\""},
      {R"("\ud83dx")", "\"\xef\xbf\xbdx\""},
      {R"("\ude00\ud83d")", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {R"("\ud83d\u0041")",
       "\"\xef\xbf\xbd"
       "A\""},
      {R"("\ud800\ud800\udc00")", "\"\xef\xbf\xbd\xf0\x90\x80\x80\""},
      {R"("\ud83d\n")", "\"\xef\xbf\xbd\\n\""},
      // Invalid UTF-8 inside a string: each bad byte becomes U+FFFD.
      {"\"a\xffz\"", "\"a\xef\xbf\xbdz\""},
      {"\"\xc3\xa9\xc3\"", "\"\xc3\xa9\xef\xbf\xbd\""},
      {"\"\xe2\x82\"", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\"\xed\xa0\x80\"", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\"\xf0\x9f\x98\x80\"", "\"\xf0\x9f\x98\x80\""},
      {"{\"\xff\":1}", "{\"\xef\xbf\xbd\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeToText(c.in), c.out) << "input: " << c.in;
  }
}

// The cause depends on what the reader was waiting for when it stopped. A body that ends too early
// gives "unexpected EOF" even within a word or number, as in tru or 1e+, and a blank one gives
// "EOF". The same stray character is named by its place: after a comma, a closing bracket is
// reported as looking for a value in an array and for a key in an object. A byte order mark is not
// skipped, so its first byte, ef, is the one reported.
TEST(JsonDecodeTest, Errors) {
  const struct {
    std::string_view in;
    std::string_view cause;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n", "EOF"},
      {"[", "unexpected EOF"},
      {" {", "unexpected EOF"},
      {R"({"a")", "unexpected EOF"},
      {R"({"a":)", "unexpected EOF"},
      {R"({"a":1)", "unexpected EOF"},
      {R"({"a":1,)", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {R"("\)", "unexpected EOF"},
      {R"("\u12)", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\x0a' in string literal"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"[01]", "invalid character '1' after array element"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul", "unexpected EOF"},
      {"[nulL]", "invalid character 'L' in literal null (expecting 'l')"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Result<Value> v = Decode(c.in);
    // Has to be fatal, since the next line reads the error, which a successful result does not
    // hold.
    ASSERT_FALSE(v.has_value()) << "input: " << c.in;
    EXPECT_EQ(v.error().text(), c.cause) << "input: " << c.in;
  }
}

TEST(JsonDecodeTest, NestingLimit) {
  for (char open : {'[', '{'}) {
    Result<Value> ok = Decode(Nested(10000, open));
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(ok.has_value()) << open << " " << ok.error().text();
    // The deep value copies, writes and goes away without deep recursion.
    Value copy = *ok;
    EXPECT_EQ(Compact(copy), Nested(10000, open)) << open;

    // The limit is 10000 open arrays and objects, so one level more is the smallest input that is
    // refused.
    Result<Value> deep = Decode(Nested(10001, open));
    ASSERT_FALSE(deep.has_value()) << open;
    EXPECT_EQ(deep.error().text(), "exceeded max depth") << open;
    // Found where it happens, ahead of the missing end.
    EXPECT_EQ(Decode(Nested(10001, open, false)).error().text(), "exceeded max depth") << open;
    // At exactly the limit the depth is no fault, so the missing brackets are what gets reported.
    EXPECT_EQ(Decode(Nested(10000, open, false)).error().text(), "unexpected EOF") << open;
  }
}

// The members are given out of order and with "name" twice, to show that the maker sorts them and
// keeps the later text. The two names differ in length on purpose: "orders" fits in place, while
// the one that stays needs a heap block, so the copies and moves below deal with both ways of
// storing a text.
TEST(JsonValueTest, MakersAndReading) {
  std::vector<Member> members;
  members.push_back({"name", Value::Text("orders")});
  members.push_back({"graph", Value::Array({Value::Number(1), Value()})});
  members.push_back({"id", Value::Object({{"b", Value::Bool(true)}, {"a", Value::Bool(false)}})});
  members.push_back({"name", Value::Text("a text longer than fifteen bytes")});
  const Value v = Value::Object(std::move(members));

  EXPECT_EQ(
      Compact(v),
      R"({"graph":[1,null],"id":{"a":false,"b":true},"name":"a text longer than fifteen bytes"})");
  EXPECT_EQ(v.TextAt("name"), "a text longer than fifteen bytes");
  EXPECT_EQ(v.TextAt("graph"), "");
  EXPECT_EQ(v.TextAt("missing"), "");
  ASSERT_NE(v.ArrayAt("graph"), nullptr);
  EXPECT_EQ(v.ArrayAt("graph")->Items().size(), 2u);
  EXPECT_EQ(v.ArrayAt("id"), nullptr);
  ASSERT_NE(v.ObjectAt("id"), nullptr);
  EXPECT_TRUE(v.ObjectAt("id")->Find("b")->AsBool());
  // Reading a value as a kind it does not have is no error: it gives nullptr, 0 or the empty text.
  EXPECT_EQ(Value::Text("x").Find("x"), nullptr);
  EXPECT_EQ(Value::Text("x").AsNumber(), 0);
  EXPECT_EQ(Value::Number(2).AsText(), "");

  // Copies are deep and independent; a moved-from value is null.
  Value copy = v;
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Compact(moved), Compact(v));
  // Replaces an object, which owns a heap block, with a text short enough to be kept in place.
  moved = Value::Text("short");
  EXPECT_EQ(Compact(moved), R"("short")");
  // Four members were given, and the repeated name leaves three. Sorted they are graph, id and
  // name, which is why index 2 below is the name.
  EXPECT_EQ(v.Members().size(), 3u);

  const Key key = v.Members()[2].key;
  const std::string as_string = key;
  EXPECT_EQ(as_string, "name");
  EXPECT_TRUE(key == "name");
  EXPECT_TRUE(key < std::string("names"));
  // The sizes are part of the design, since large documents hold very many of these; a field added
  // to either type would fail here.
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_EQ(sizeof(Member), 32u);
}

// An envelope is an object with the list under one key. That key matches without regard to case,
// including the long s and the Kelvin sign, and after its escapes are decoded; the last match
// wins, even when it is null. A missing key, a null list and a null body give no items, and a null
// item becomes an empty object. A number out of range matters inside the list but not in a member
// that is skipped, as the two rows with runs show.
TEST(JsonEnvelopeTest, Lists) {
  const struct {
    std::string_view body;
    std::string_view key;
    std::string_view out;  // the items, compact, one per line; or "error: ..."
  } cases[] = {
      {R"({"namespaces":[{"name":"a"},{"name":"b"}],"other":1})", "namespaces",
       "{\"name\":\"a\"}\n{\"name\":\"b\"}\n"},
      {"{}", "namespaces", ""},
      {R"({"namespaces":null})", "namespaces", ""},
      {"null", "namespaces", ""},
      {"  null  trailing", "jobs", ""},
      {R"({"namespaces":[null,{"name":"a"}]})", "namespaces", "{}\n{\"name\":\"a\"}\n"},
      {R"({"Namespaces":[{"name":"a"}]})", "namespaces", "{\"name\":\"a\"}\n"},
      {R"({"JOBS":[{}]})", "jobs", "{}\n"},
      {"{\"namespace\xc5\xbf\":[{}]}", "namespaces", "{}\n"},  // U+017F LONG S
      {"{\"\xe2\x84\xaa"
       "ey\":[{}]}",
       "key", "{}\n"},  // U+212A KELVIN SIGN
      {R"({"n\u0061mespaces":[{}]})", "namespaces", "{}\n"},
      {R"({"namespace":[{}]})", "namespaces", ""},
      {R"({"jobs":[{"a":1}],"Jobs":[{"b":2}]})", "jobs", "{\"b\":2}\n"},
      {R"({"jobs":[{"a":1}],"jobs":null})", "jobs", ""},
      {R"({"jobs":[{"b":1,"a":2,"b":3}]})", "jobs", "{\"a\":2,\"b\":3}\n"},
      {R"({"jobs":[]} garbage)", "jobs", ""},
      {R"({"jobs":[],"x":})", "jobs",
       "error: invalid character '}' looking for beginning of value"},
      {R"({"runs":[],"count":1e400})", "runs", ""},
      {R"({"runs":[{"durationMs":1e400}]})", "runs", "error: number 1e400 out of range"},
      {R"({"namespaces":[1]})", "namespaces",
       "error: expected an object in \"namespaces\", found number"},
      {R"({"namespaces":["a"]})", "namespaces",
       "error: expected an object in \"namespaces\", found string"},
      {R"({"namespaces":[[]]})", "namespaces",
       "error: expected an object in \"namespaces\", found array"},
      {R"({"namespaces":[true]})", "namespaces",
       "error: expected an object in \"namespaces\", found boolean"},
      {R"({"namespaces":{}})", "namespaces",
       "error: expected an array in \"namespaces\", found object"},
      {R"({"namespaces":"x"})", "namespaces",
       "error: expected an array in \"namespaces\", found string"},
      {"[]", "namespaces", "error: expected an object or null, found array"},
      {"1", "namespaces", "error: expected an object or null, found number"},
      {"", "jobs", "error: EOF"},
      {"  ", "jobs", "error: EOF"},
      // The whole value is checked: a later syntax error wins over a misfit.
      {R"({"namespaces":[1],)", "namespaces", "error: unexpected EOF"},
      {R"([1,})", "namespaces", "error: invalid character '}' looking for beginning of value"},
      {R"({"namespaces":{},"a" 1})", "namespaces", "error: invalid character '1' after object key"},
      {R"({"x":[1,2})", "jobs", "error: invalid character '}' after array element"},
      {R"({"x":"\q"})", "jobs", "error: invalid character 'q' in string escape code"},
      {R"({"jobs":[{}] "x":1})", "jobs",
       "error: invalid character '\"' after object key:value pair"},
      {R"({"jobs":[{} {}]})", "jobs", "error: invalid character '{' after array element"},
      {R"({"jobs":[{}],})", "jobs",
       "error: invalid character '}' looking for beginning of object key string"},
      {R"({"jobs")", "jobs", "error: unexpected EOF"},
  };
  for (const auto& c : cases) {
    Result<std::vector<Value>> list = reference::DecodeEnvelope(c.body, c.key);
    std::string out;
    if (list) {
      for (const Value& item : *list) {
        // Holds for the row with a null item too, since such an item arrives as an empty object.
        EXPECT_TRUE(item.is_object()) << "input: " << c.body;
        WriteCompact(out, item);
        // The line break after an item keeps an empty list, which gives the empty text, apart from
        // a list with one empty object.
        out += '\n';
      }
    } else {
      out = "error: " + list.error().text();
    }
    EXPECT_EQ(out, c.out) << "input: " << c.body;
  }
}

// The limit of 10000 applies to the whole body. The envelope's object and its array use two
// levels, so 9998 more reach it exactly and 9999 exceed it. A member that is not asked for is
// counted in the same way: the object around x and its 10000 arrays make 10001.
TEST(JsonEnvelopeTest, DepthCountsTheEnvelope) {
  // Items sit two levels down: an item may nest 9998 more levels.
  const std::string ok = "{\"jobs\":[" + Nested(9998, '{') + "]}";
  ASSERT_TRUE(reference::DecodeEnvelope(ok, "jobs").has_value());
  const std::string deep = "{\"jobs\":[" + Nested(9999, '{') + "]}";
  EXPECT_EQ(reference::DecodeEnvelope(deep, "jobs").error().text(), "exceeded max depth");
  const std::string skipped = "{\"x\":" + Nested(10000, '[') + "}";
  EXPECT_EQ(reference::DecodeEnvelope(skipped, "jobs").error().text(), "exceeded max depth");
}

// Three kinds of fault have an order. A syntax error comes first, so an unclosed array gives
// "unexpected EOF" and not a complaint about its kind. The wrong kind comes next, so [1e400] is
// reported as an array. The number out of range is named only when the outer value is an object.
TEST(JsonDecodeObjectTest, ObjectOrNull) {
  const struct {
    std::string_view body;
    std::string_view out;
  } cases[] = {
      {"null", "null"},
      {"{}", "{}"},
      {R"({"graph":[{"id":"a"}]})", R"({"graph":[{"id":"a"}]})"},
      {"[]", "error: expected an object or null, found array"},
      {"\"x\"", "error: expected an object or null, found string"},
      {"false", "error: expected an object or null, found boolean"},
      {"[1e400]", "error: expected an object or null, found array"},
      {"{\"a\":1e400}", "error: number 1e400 out of range"},
      {"[", "error: unexpected EOF"},
      {"", "error: EOF"},
  };
  for (const auto& c : cases) {
    Result<Value> v = DecodeObject(c.body);
    EXPECT_EQ(v ? Compact(*v) : "error: " + v.error().text(), c.out) << "input: " << c.body;
  }
}

// The members in the body are in mixed order and its line breaks fall anywhere, so the expected
// text shows that layout and member order come from the writer alone. Members are sorted at each
// level, while array elements keep their order: the DATASET node stays ahead of the JOB node.
// Empty arrays and objects take no line of their own.
TEST(JsonIndentedTest, LineageAnswer) {
  const std::string_view body = R"({"graph":[
    {"id":"dataset:sales:orders","type":"DATASET","data":{"name":"orders","fields":[],
     "facets":{},"tags":[],"deleted":false,"description":null},"inEdges":[],"outEdges":[
     {"origin":"dataset:sales:orders","destination":"job:sales:load"}]},
    {"type":"JOB","id":"job:sales:load","data":{"durationMs":4250894125,"ratio":0.5,
     "note":"a<b & c>d","latestRun":null},
     "inEdges":[{"origin":"dataset:sales:orders","destination":"job:sales:load"}],
     "outEdges":[{"destination":"dataset:sales:totals","origin":"job:sales:load"}]}]})";
  Result<Value> v = Decode(body);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  // The expected text is a raw string, so its line breaks and leading spaces count and must not be
  // changed when the code is formatted again.
  EXPECT_EQ(Indented(*v), R"({
  "graph": [
    {
      "data": {
        "deleted": false,
        "description": null,
        "facets": {},
        "fields": [],
        "name": "orders",
        "tags": []
      },
      "id": "dataset:sales:orders",
      "inEdges": [],
      "outEdges": [
        {
          "destination": "job:sales:load",
          "origin": "dataset:sales:orders"
        }
      ],
      "type": "DATASET"
    },
    {
      "data": {
        "durationMs": 4250894125,
        "latestRun": null,
        "note": "a\u003cb \u0026 c\u003ed",
        "ratio": 0.5
      },
      "id": "job:sales:load",
      "inEdges": [
        {
          "destination": "job:sales:load",
          "origin": "dataset:sales:orders"
        }
      ],
      "outEdges": [
        {
          "destination": "dataset:sales:totals",
          "origin": "job:sales:load"
        }
      ],
      "type": "JOB"
    }
  ]
})");
}

TEST(JsonIndentedTest, ScalarsAndEmptyContainers) {
  EXPECT_EQ(Indented(Value()), "null");
  EXPECT_EQ(Indented(Value::Text("a")), R"("a")");
  EXPECT_EQ(Indented(Value::Object({})), "{}");
  // An array that holds only empty containers still puts each on its own line; just the empty ones
  // themselves stay closed up.
  EXPECT_EQ(Indented(Value::Array({Value::Array({}), Value::Object({})})), "[\n  [],\n  {}\n]");
}

TEST(JsonIndentedTest, LargeOutputArrivesWhole) {
  // Far more than one chunk of the writer's buffer.
  std::vector<Value> items;
  std::string expected = "[";
  // The items come to about 729,000 bytes of output, so text lost, repeated or reordered where one
  // chunk ends and the next begins would show in the comparison.
  for (int i = 0; i < 20000; ++i) {
    items.push_back(Value::Text("item number " + std::to_string(i) + " <x>"));
    // Builds the expected text by hand, without the writer under test: the first item has no comma
    // before its line break, and the angle brackets are already in their escaped form.
    expected +=
        (i ? ",\n  \"" : "\n  \"") + ("item number " + std::to_string(i)) + " \\u003cx\\u003e\"";
  }
  expected += "\n]";
  EXPECT_EQ(Indented(Value::Array(std::move(items))), expected);
}

}  // namespace
}  // namespace lintrace::json
