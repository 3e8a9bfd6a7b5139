/*
 * Checks the reading of run references, from single times and IDs up to the nested JSON context.
 * Accepted and refused inputs sit in tables that a loop walks. The parsers' refusals are compared
 * by their whole error text, so rewording a message fails here too. Both text forms are also
 * written back from what was parsed or built, which ties each writer to its reader.
 */
#include "openlineage/run_ref.h"

#include <gtest/gtest.h>

namespace lintrace {
namespace {

constexpr char kID[] = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b";
// Differs from kID, so that a parent and a root taken for each other cannot compare equal.
constexpr char kRootID[] = "a0000000-3c3c-4a1a-8b2b-c1b95c24ff11";

TEST(RunRefTest, DateTimes) {
  // The accepted edges: lower-case letters, a fraction, second 60, an offset of half an hour, and
  // 29 February in 2000, a leap year because 400 divides it.
  for (const char* good : {"2024-05-01T08:30:15Z", "2024-05-01t08:30:15.123456789z",
                           "2024-02-29T23:59:60-07:30", "2000-02-29T00:00:00+00:00"}) {
    EXPECT_TRUE(isDateTime(good)) << good;
  }
  // 1900 divides by 100 but not by 400, so it has no 29 February. Others lack the zone, the
  // fraction's digits or the offset's colon, or carry text after the "Z".
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01 08:30:15Z", "2024-05-01T08:30:15", "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T08:30:15.Z", "2024-05-01T08:30:15+0200", "2024-05-01T08:30:15Zx",
        "24-05-01T08:30:15Z"}) {
    EXPECT_FALSE(isDateTime(bad)) << bad;
  }
}

TEST(RunRefTest, UUIDsOfAnyVersionAndCase) {
  for (const char* good :
       {kID, "A0000000-3C3C-1A1A-2B2B-C1B95C24FF11", "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_TRUE(isUUID(good)) << good;
  }
  // The row with "_" and the one ending in "g" have the right length, so only a check of every
  // character refuses them.
  for (const char* bad :
       {"", "r1", "3f2a9c1e7b4d4e8a9c215d6e7f809a1b", "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1",
        "3f2a9c1e-7b4d-4e8a-9c21_5d6e7f809a1b", "{3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1}",
        "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1g"}) {
    EXPECT_FALSE(isUUID(bad)) << bad;
  }
}

TEST(RunRefTest, RunRefForm) {
  auto ref = parseRunRef(std::string("s3://bucket/x/the_dag/") + kID);
  ASSERT_TRUE(ref) << ref.error().text();
  EXPECT_EQ(*ref, (RunRef{"s3://bucket/x", "the_dag", kID}));
  EXPECT_EQ(formatRunRef(*ref), std::string("s3://bucket/x/the_dag/") + kID);
  // In "/job/x" the namespace is empty and "x" is no UUID either; the expected text shows that
  // emptiness is reported first.
  for (const auto& [text, why] : {std::pair{"ns/job", "want NAMESPACE/JOB/RUNID"},
                                  {"/job/x", "want NAMESPACE/JOB/RUNID, none of them empty"},
                                  {"ns/job/r1", "the run ID is not a UUID"}}) {
    auto bad = parseRunRef(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text(), why);
  }
}

TEST(RunRefTest, ContextKeepsTheForwardedFacets) {
  const std::string text = std::string(R"({"parent":{"run":{"runId":")") + kID +
                           R"(","facets":{"processing_engine":{"name":"Airflow","v":2}}},)" +
                           R"("job":{"namespace":"airflow","name":"dag.task","facets":)" +
                           R"({"jobType":{"jobType":"TASK"}}}},"root":{"run":{"runId":")" +
                           kRootID + R"(","facets":null},"job":{"namespace":"airflow",)" +
                           R"("name":"dag","facets":{}},"extra":1}})";
  auto read = parseRunContext(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->parent,
            (RunRef{"airflow", "dag.task", kID, R"({"processing_engine":{"name":"Airflow","v":2}})",
                    R"({"jobType":{"jobType":"TASK"}})"}));
  // The root's facets came as null and as {}, and both read as the empty text, the default of
  // RunRef; its member "extra" is passed over.
  EXPECT_EQ(read->root, (RunRef{"airflow", "dag", kRootID}));

  // What is written reads back the same, facets and escapes included.
  const RunRef parent{"n\"s", "j", kID, R"({"a":{}})", ""},
      root{"r", "k", kRootID, "", R"({"b":[]})"};
  // The quote in the namespace needs escaping. The parent has only run facets and the root only
  // job facets, so facets put in the wrong place would show.
  auto again = parseRunContext(formatRunContext(parent, root));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->parent, parent);
  EXPECT_EQ(again->root, root);
}

TEST(RunRefTest, ContextProblemsNameTheMember) {
  const std::string run = std::string(R"("run":{"runId":")") + kID + R"("})";
  // The third row lacks both the run ID and the job, and the job is what gets named. A "root" may
  // be absent, but one that is present must be an object, as the last row shows.
  const std::pair<std::string, std::string> cases[] = {
      {"[", "not valid JSON: unexpected EOF"},
      {"[]", "not a JSON object"},
      {R"({"parent":{"run":{}}})", "parent.job is missing or not an object"},
      {R"({"parent":{"run":{"runId":"r1"},"job":{"namespace":"n","name":"j"}}})",
       "parent.run.runId is not a UUID"},
      {"{\"parent\":{" + run + R"(,"job":{"namespace":"n"}}})",
       "parent.job.name is missing or not a non-empty text"},
      {"{\"parent\":{" + run + R"(,"job":{"namespace":"n","name":"j","facets":[]}}})",
       "parent.job.facets is not an object"},
      {"{\"parent\":{" + run + R"(,"job":{"namespace":"n","name":"j"}},"root":1})",
       "root is missing or not an object"},
  };
  for (const auto& [text, why] : cases) {
    auto read = parseRunContext(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), why) << text;
  }
}

}  // namespace
}  // namespace lintrace
