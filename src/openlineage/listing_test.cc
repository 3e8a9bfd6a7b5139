#include "openlineage/listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/stream.h"
#include "json/testing/reference.h"

namespace lintrace {
namespace {

// What the envelope decoder's items read as text under `fields`, one line
// per item, and the total count the tree's "totalCount" member holds; or
// the cause.
std::string EnvelopeTexts(std::string_view body, std::string_view key,
                          const std::vector<std::string>& fields) {
  // A failure becomes part of the compared text, so a malformed body has to fail with the same
  // words in both readings.
  Result<std::vector<json::Value>> list = json::reference::DecodeEnvelope(body, key);
  if (!list) return "error: " + list.error().text();
  std::string out;
  for (const json::Value& item : *list) {
    // Every field leaves its "|" even when its text is empty: an item holding only the name "a"
    // shows as "a|||", a null item as "|||".
    for (const std::string& field : fields) out += std::string(item.TextAt(field)) + "|";
    out += "\n";
  }
  std::string total = "none";
  // The envelope decoder hands back the items alone, so the count needs a decoding of its own; a
  // missing member, another kind of value, a negative or a fraction leaves "none".
  if (Result<json::Value> tree = json::Decode(body)) {
    const json::Value* count = tree->Find("totalCount");
    if (count != nullptr && count->kind() == json::Value::Kind::kNumber) {
      const double d = count->AsNumber();
      // This test comes before the cast, since converting a double of 2^64 or more to 64 bits is
      // undefined: 1e30 ends here.
      if (d >= 18446744073709551616.0) {
        total = std::to_string(~std::uint64_t{0});  // beyond 64 bits: the largest count
      } else if (d >= 0 && std::floor(d) == d) {
        total = std::to_string(static_cast<std::uint64_t>(d));
      }
    }
  }
  return out + "total " + total;
}

// The listing of `body` read in pieces of `piece` bytes, as EnvelopeTexts
// shows it.
std::string ListingTexts(std::string_view body, std::string_view key,
                         const std::vector<std::string>& fields, std::size_t piece) {
  Items items(fields);
  Envelope listing(key, items);
  json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (parser.Feed(body.substr(at, piece))) break;
  }
  Status status = parser.Finish();
  if (!status) return "error: " + status.error().text();
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (const std::string& field : fields) out += std::string(items.Text(i, field)) + "|";
    out += "\n";
  }
  const auto total = listing.total_count();
  return out + "total " + (total ? std::to_string(*total) : "none");
}

// The listing keeps of each item what the envelope decoder's items read as
// text.
TEST(ListingTest, KeepsWhatTheEnvelopeReads) {
  // The field "a" also appears holding an object: the item with a repeated "name" must show as
  // "|t||", because its last "name" is a number and the nested "deep" belongs to no field.
  const std::vector<std::string> fields = {"name", "type", "a"};
  const struct {
    std::string body, key;
  } cases[] = {
      {R"({"namespaces":[{"name":"a"},{"name":"b","type":"T"}],"other":1e400})", "namespaces"},
      {"{}", "jobs"},
      {"null", "jobs"},
      {R"({"jobs":null})", "jobs"},
      {R"({"jobs":[null,{"name":"a"}]})", "jobs"},
      {R"({"JOBS":[{"name":"x"}],"totalCount":250})", "jobs"},
      {"{\"jobſ\":[{\"name\":\"s\"}]}", "jobs"},
      {R"({"jobs":[{"name":"a"}],"Jobs":[{"name":"b"}]})", "jobs"},
      {R"({"jobs":[{"name":"a"}],"jobs":null,"totalCount":3,"totalCount":[4]})", "jobs"},
      {R"({"jobs":[{"name":"a","name":1,"type":"t","a":{"name":"deep"}},{"a":"\u00e9\n"}]})",
       "jobs"},
      {R"({"jobs":[{"name":"a","x":[1e400]}]})", "jobs"},
      {R"({"jobs":[1]})", "jobs"},
      {R"({"jobs":["a",1e400]})", "jobs"},
      {R"({"jobs":[[]]})", "jobs"},
      {R"({"jobs":{}})", "jobs"},
      {R"({"jobs":true})", "jobs"},
      {R"({"jobs":1e400})", "jobs"},
      {"[]", "jobs"},
      {"\"x\"", "jobs"},
      {"", "jobs"},
      {R"({"jobs":[1],)", "jobs"},
      {R"({"jobs":[{}] "x":1})", "jobs"},
      {R"({"jobs":[],"totalCount":1e30} trailing)", "jobs"},
      {R"({"jobs":[],"totalCount":2.5,"x":{"totalCount":3}})", "jobs"},
      {R"({"totalCount":[],"jobs":[{"totalCount":3,"name":"n"}]})", "jobs"},
  };
  for (const auto& c : cases) {
    const std::string want = EnvelopeTexts(c.body, c.key, fields);
    // Single bytes cut inside every escape, literal and multi-byte character, six bytes cut at
    // shifting places, and the size plus one gives the body in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{6}, c.body.size() + 1}) {
      EXPECT_EQ(ListingTexts(c.body, c.key, fields, piece), want) << c.body << " / " << piece;
    }
  }
}

TEST(ListingTest, TotalCount) {
  constexpr std::uint64_t kNone = ~std::uint64_t{0} - 1;  // stands for "no count" below
  const struct {
    std::string_view body;
    std::uint64_t total;
  } cases[] = {
      {R"({"jobs":[{}],"totalCount":250})", 250},
      {R"({"totalCount":0,"jobs":[]})", 0},
      {R"({"jobs":[],"totalCount":4.0})", 4},
      {R"({"jobs":[],"totalCount":2.5e2})", 250},
      {R"({"jobs":[],"totalCount":-0})", 0},
      {R"({"jobs":[],"totalCount":1e30})", ~std::uint64_t{0}},
      {R"({"jobs":[],"totalCount":"250"})", kNone},
      {R"({"jobs":[],"totalCount":2.5})", kNone},
      {R"({"jobs":[],"totalCount":-1})", kNone},
      {R"({"jobs":[],"totalCount":1e400})", kNone},
      {R"({"jobs":[],"totalCount":null})", kNone},
      {R"({"jobs":[],"totalcount":3})", kNone},
      {R"({"jobs":[],"total\u0043ount":3})", 3},
      {R"({"jobs":[],"totalCount":3,"totalCount":[4]})", kNone},
      {R"({"jobs":[],"totalCount":[4],"totalCount":3})", 3},
      {R"({"jobs":[],"x":{"totalCount":3}})", kNone},
      {R"({"jobs":[{"totalCount":3}]})", kNone},
      {"null", kNone},
  };
  auto read = [](std::string_view body, std::optional<std::uint64_t>* total) {
    Items items({"name"});
    Envelope listing("jobs", items);
    json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
    parser.Feed(body);
    Status status = parser.Finish();
    *total = listing.total_count();
    return status;
  };
  for (const auto& c : cases) {
    std::optional<std::uint64_t> total;
    ASSERT_TRUE(read(c.body, &total).has_value()) << c.body;
    EXPECT_EQ(total.value_or(kNone), c.total) << c.body;
  }
  // The member is read in the one pass: a syntax error after it still fails.
  std::optional<std::uint64_t> total;
  EXPECT_EQ(read(R"({"totalCount":1,"jobs":[})", &total).error().text(),
            "invalid character '}' looking for beginning of value");
  EXPECT_EQ(read(R"({"totalCount":1.})", &total).error().text(),
            "invalid character '}' after decimal point in numeric literal");
}

TEST(ItemsTest, FieldsByNameAndTakeBack) {
  Items items({"id", "state"});
  Envelope listing("runs", items);
  json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
  parser.Feed(R"({"runs":[{"id":"r1","state":"S"},{"id":"r2"},{"state":"T"}]})");
  ASSERT_TRUE(parser.Finish().has_value());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items.Text(0, "state"), "S");
  EXPECT_EQ(items.Text(1, "id"), "r2");
  EXPECT_EQ(items.Text(2, "id"), "");
  EXPECT_EQ(items.Text(0, "name"), "");  // not a field of the list
  EXPECT_TRUE(items.TakeBack(2));
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(items.Text(0, "id"), "r1");
}

// Whole items, written compact, one line each ("{}" for a null item, as
// the reference reads it).
class Written : public ItemSink {
 public:
  void Item(const json::FlatValue& item) override {
    if (item.is_null()) {
      out += "{}";
    } else {
      item.AppendCompact(out);
    }
    out += "\n";
  }
  std::string out;
};

// The IDs an answer's items read as under `identity`, one line each, and
// what a sink of whole items and one of columns got. A text at the end of
// a path counts, of repeated keys the last; a path that meets anything
// else, or nothing, reads as the empty text; several texts are joined with
// their lengths.
TEST(EnvelopeTest, IdentitiesAndTheTwoKindsOfSink) {
  const ItemIdentity event = {{"run", "runId"}, {"eventTime"}, {"eventType"}};
  const struct {
    std::string body;
    ItemIdentity identity;
    std::string ids;
  } cases[] = {
      {R"({"jobs":[{"name":"a"},{"name":"b","x":{"name":"c"}},null,{"name":1},{}]})",
       {{"name"}},
       "a\nb\n\n\n\n"},
      {R"({"jobs":[{"run":{"runId":"r","x":[{"runId":"no"}]},"eventTime":"t","eventType":"START"}]})",
       event, "1:r1:t5:START\n"},
      {R"({"jobs":[{"run":{"runId":"r"},"run":{},"eventTime":"t"},{"run":"r"},{"x":1}]})", event,
       "0:1:t0:\n\n\n"},
      {R"({"jobs":[{"run":{"runId":"a","runId":"b"}},{"run":[{"runId":"c"}]},{"run":{"runId":{"v":1}}}]})",
       event, "1:b0:0:\n\n\n"},
      {R"({"jobs":[{"eventType":"a:b"},{"eventTime":"a","eventType":"b"}]})", event,
       "0:0:3:a:b\n0:1:a1:b\n"},
  };
  for (const auto& c : cases) {
    Written whole;
    Envelope whole_listing("jobs", whole, c.identity);
    Items columns({"name"});
    Envelope column_listing("jobs", columns, c.identity);
    for (Envelope* listing : {&whole_listing, &column_listing}) {
      std::string ids;
      listing->admit = [&ids](std::string_view id) {
        ids += std::string(id) + "\n";
        return true;
      };
      json::StreamParser parser(*listing, json::StreamParser::Expect::kObjectOrNull);
      for (std::size_t at = 0; at < c.body.size(); ++at) parser.Feed(c.body.substr(at, 1));
      ASSERT_TRUE(parser.Finish().has_value()) << c.body;
      EXPECT_EQ(ids, c.ids) << c.body;
    }
    Result<std::vector<json::Value>> list = json::reference::DecodeEnvelope(c.body, "jobs");
    ASSERT_TRUE(list.has_value());
    std::string want;
    for (const json::Value& item : *list) {
      json::WriteCompact(want, item);
      want += "\n";
    }
    EXPECT_EQ(whole.out, want) << c.body;
    EXPECT_EQ(columns.size(), list->size()) << c.body;
  }
}

// Items kept from the sink by `admit` are still counted; of two members
// with the key, a sink of columns keeps the last one's
// items, a sink that wrote the first one's cannot take them back.
TEST(EnvelopeTest, AdmitAndALaterMemberWithTheKey) {
  const std::string body = R"({"jobs":[{"name":"a"},{"name":"b"}],"JOBS":[{"name":"c"}]})";
  Written whole;
  Items columns({"name"});
  for (ItemSink* sink : std::initializer_list<ItemSink*>{&whole, &columns}) {
    Envelope listing("jobs", *sink, {{"name"}});
    listing.admit = [](std::string_view id) { return id != "b"; };
    json::StreamParser parser(listing, json::StreamParser::Expect::kObjectOrNull);
    parser.Feed(body);
    ASSERT_TRUE(parser.Finish().has_value());
    if (sink == &whole) {
      EXPECT_EQ(whole.out, "{\"name\":\"a\"}\n{\"name\":\"c\"}\n");
      EXPECT_EQ((std::pair{listing.count(), listing.passed()}),
                (std::pair<std::size_t, std::size_t>{3, 2}));
    } else {
      ASSERT_EQ(columns.size(), 1u);
      EXPECT_EQ(columns.Text(0, "name"), "c");
      EXPECT_EQ((std::pair{listing.count(), listing.passed()}),
                (std::pair<std::size_t, std::size_t>{1, 1}));
    }
  }
}

}  // namespace
}  // namespace lintrace
