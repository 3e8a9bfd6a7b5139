/*
 * Pins the texts made by encodeEvent, generateUUID, formatTimestamp and checkEventType by
 * comparing whole strings, so a change in member order, a stray comma or a reworded error makes a
 * test fail. The encoder tests for run events start from a fresh worked example, change a few
 * members and compare the complete JSON. The UUID tests use the system's random source for form,
 * and sources with fixed bytes for exact results. The tests share no state and can run in any
 * order.
 */
#include "openlineage/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace lintrace {
namespace {

// Returned by value, so a test may clear or fill members without touching another test's event.
// The facet maps are empty, so no "facets" member shows up until a test adds one.
OpenLineageEvent workedExample() {
  return {
      .EventType = "START",
      .EventTime = "2024-05-01T08:30:15.12Z",
      .Producer = "lintrace",
      .SchemaURL = kSchemaURL,
      .job = {"ferrowick", "nightly_load", {}},
      .run = {"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b", {}},
      .Inputs = {{"ferrowick", "api://source", {}, {}, {}}},
      .Outputs = {{"ferrowick", "postgres://table", {}, {}, {}}},
  };
}

// Also fixes the order of the members: type, time, producer, schema, job, run, inputs, outputs.
TEST(EncodeEventTest, WorkedExample) {
  EXPECT_EQ(encodeEvent(workedExample()),
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
            R"("job":{"namespace":"ferrowick","name":"nightly_load"},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
            R"("inputs":[{"namespace":"ferrowick","name":"api://source"}],)"
            R"("outputs":[{"namespace":"ferrowick","name":"postgres://table"}]})");
}

// Separates members that vanish when empty from those that stay: the two lists and the schema URL
// go, while an empty event type or job name is still written as "".
TEST(EncodeEventTest, Omissions) {
  OpenLineageEvent e = workedExample();
  e.Inputs.clear();
  e.Outputs.clear();
  e.SchemaURL.clear();
  e.job.Name.clear();
  e.EventType.clear();
  EXPECT_EQ(encodeEvent(e),
            R"({"eventType":"","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("job":{"namespace":"ferrowick","name":""},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"}})");

  // With one list filled again, "outputs" follows "run" directly; each list brings its own leading
  // comma, so an absent "inputs" leaves no gap.
  e.Outputs = {{"n", "o", {}, {}, {}}};
  EXPECT_EQ(encodeEvent(e),
            R"({"eventType":"","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("job":{"namespace":"ferrowick","name":""},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
            R"("outputs":[{"namespace":"n","name":"o"}]})");
}

TEST(EncodeEventTest, Facets) {
  OpenLineageEvent e = workedExample();
  e.Inputs.clear();
  e.Outputs.clear();
  // "b" goes in before "a", yet the expected text has "a" first: the map sorts by name. The values
  // are pasted in as they stand, not quoted again.
  e.run.facets.emplace("b", R"({"x":1})");
  e.run.facets.emplace("a", "{}");
  EXPECT_EQ(encodeEvent(e),
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
            R"("job":{"namespace":"ferrowick","name":"nightly_load"},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b",)"
            R"("facets":{"a":{},"b":{"x":1}}}})");
}

TEST(EncodeEventTest, EachDatasetFacetMapOnItsSide) {
  OpenLineageEvent e = workedExample();
  // Only shortens the expected text; the schema URL plays no part in which facets are written.
  e.SchemaURL.clear();
  // Both maps on both sides: an input writes only its input facets, an
  // output only its output facets.
  for (Dataset* d : {&e.Inputs[0], &e.Outputs[0]}) {
    d->facets.emplace("f", "{}");
    d->input_facets.emplace("i", "{}");
    d->output_facets.emplace("o", "{}");
  }
  EXPECT_EQ(encodeEvent(e),
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("job":{"namespace":"ferrowick","name":"nightly_load"},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
            R"("inputs":[{"namespace":"ferrowick","name":"api://source","facets":{"f":{}},)"
            R"("inputFacets":{"i":{}}}],)"
            R"("outputs":[{"namespace":"ferrowick","name":"postgres://table","facets":{"f":{}},)"
            R"("outputFacets":{"o":{}}}]})");
}

// Neither static event may show the dataset's input facet "i", even where the dataset is listed
// under "inputs"; its plain "schema" facet must stay.
TEST(EncodeEventTest, StaticEvents) {
  Dataset in{"db", "in", {{"schema", "{}"}}, {{"i", "{}"}}, {}};
  JobEvent job{.EventTime = "2024-05-01T10:00:00Z",
               .Producer = "p",
               .SchemaURL = kJobEventSchemaURL,
               .job = {"ns", "etl", {{"sql", "{}"}}},
               .Inputs = {in},
               .Outputs = {}};
  EXPECT_EQ(encodeEvent(job),
            R"({"eventTime":"2024-05-01T10:00:00Z","producer":"p","schemaURL":)"
            R"("https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/JobEvent",)"
            R"("job":{"namespace":"ns","name":"etl","facets":{"sql":{}}},)"
            R"("inputs":[{"namespace":"db","name":"in","facets":{"schema":{}}}]})");
  // The time "t" passes through unchanged: the encoder quotes texts and does not check their
  // format.
  DatasetEvent dataset{.EventTime = "t", .Producer = "p", .SchemaURL = "", .dataset = in};
  EXPECT_EQ(encodeEvent(dataset),
            R"({"eventTime":"t","producer":"p",)"
            R"("dataset":{"namespace":"db","name":"in","facets":{"schema":{}}}})");
}

TEST(GenerateUUIDTest, FormAndVariety) {
  std::string previous;
  // Each ID is compared with the one just before it, not with all earlier ones.
  for (int i = 0; i < 64; ++i) {
    auto id = generateUUID(SystemRandom);
    ASSERT_TRUE(id.has_value());
    // An ASSERT, since the fixed indexes below may be read only when the text has all 36
    // characters.
    ASSERT_EQ(id->size(), 36u) << *id;
    for (std::size_t j = 0; j < 36; ++j) {
      const char c = (*id)[j];
      // Dashes follow bytes 4, 6, 8 and 10: 8 hex digits put the first at index 8, and each
      // further pair of bytes adds 4 digits and a dash, giving 13, 18 and 23.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(c, '-') << *id;
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
      }
    }
    // Index 14 is the high digit of byte 6: 12 digits and 2 dashes come before it.
    EXPECT_EQ((*id)[14], '4') << *id;
    // Index 19 is the high digit of byte 8. Its top two bits are fixed at 10, which leaves 8, 9, a
    // or b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_NE(*id, previous);
    previous = *id;
  }
}

TEST(GenerateUUIDTest, FromTheSourcesBytes) {
  // The worked example: byte 6 turns from de into 4e, byte 8 from 1c into 9c.
  auto worked = [](std::span<std::uint8_t> bytes) -> Status {
    const std::uint8_t b[16] = {0x3f, 0x2a, 0x9c, 0x1e, 0x7b, 0x4d, 0xde, 0x8a,
                                0x1c, 0x21, 0x5d, 0x6e, 0x7f, 0x80, 0x9a, 0x1b};
    std::copy(std::begin(b), std::end(b), bytes.begin());
    return {};
  };
  Result<std::string> id = generateUUID(worked);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b");

  auto all = [](std::uint8_t v) {
    return [v](std::span<std::uint8_t> bytes) -> Status {
      std::fill(bytes.begin(), bytes.end(), v);
      return {};
    };
  };
  EXPECT_EQ(generateUUID(all(0x00)).value(), "00000000-0000-4000-8000-000000000000");
  // With every bit set, the masks must clear some: byte 6 becomes (ff & 0f) | 40 = 4f and byte 8
  // becomes (ff & 3f) | 80 = bf. The zero case above shows the bits that must be set.
  EXPECT_EQ(generateUUID(all(0xff)).value(), "ffffffff-ffff-4fff-bfff-ffffffffffff");

  Result<std::string> failed = generateUUID(
      [](std::span<std::uint8_t>) -> Status { return std::unexpected(Error("short read")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "random source failed: short read");
}

TEST(FormatTimestampTest, Fractions) {
  using namespace std::chrono;
  // 2024-05-01T08:30:15Z
  const sys_seconds base = sys_days(year(2024) / May / 1) + hours(8) + minutes(30) + seconds(15);
  struct Case {
    nanoseconds offset;
    std::string want;
  } cases[] = {
      {nanoseconds(0), "2024-05-01T08:30:15Z"},
      {nanoseconds(123456789), "2024-05-01T08:30:15.123456789Z"},
      {milliseconds(120), "2024-05-01T08:30:15.12Z"},
      {milliseconds(500), "2024-05-01T08:30:15.5Z"},
      {nanoseconds(1), "2024-05-01T08:30:15.000000001Z"},
  };
  for (const auto& c : cases) {
    // The sum counts in nanoseconds and converts implicitly, which compiles only where the system
    // clock's own unit is at least that fine.
    EXPECT_EQ(formatTimestamp(base + c.offset), c.want);
  }
  // Month, day, hour, minute and second all at their highest, so a field carried over too early
  // would show.
  EXPECT_EQ(
      formatTimestamp(sys_days(year(1999) / December / 31) + hours(23) + minutes(59) + seconds(59)),
      "1999-12-31T23:59:59Z");
}

// An empty expected text means the type is accepted. "STRAT" is one swap from "START", and
// "COMPLETED" counts as distance 1 because it begins with a known type. "Start" differs from
// "START" in four letters, too far for a hint, and "ST" is shorter than the three letters a hint
// needs.
TEST(EventTypeTest, OnlyTheProtocolsTypesWithTheNearestAsAHint) {
  const std::string all = "want start, running, complete, abort, fail or other";
  const std::pair<std::string_view, std::string> cases[] = {
      {"START", ""},
      {"RUNNING", ""},
      {"COMPLETE", ""},
      {"ABORT", ""},
      {"FAIL", ""},
      {"OTHER", ""},
      {"COMPLETED", "did you mean \"complete\"?"},
      {"FAILED", "did you mean \"fail\"?"},
      {"ABORTED", "did you mean \"abort\"?"},
      {"STRAT", "did you mean \"start\"?"},
      {"RUNING", "did you mean \"running\"?"},
      {"COMPELTE", "did you mean \"complete\"?"},
      {"FINISH", all},
      {"Start", all},  // the caller upper-cases
      {"ST", all},
      {"", all},
  };
  for (const auto& [type, want] : cases) {
    const Status got = checkEventType(type);
    EXPECT_EQ(got ? "" : got.error().text(), want) << type;
  }
}

}  // namespace
}  // namespace lintrace
