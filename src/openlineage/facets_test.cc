/*
 * Checks the facet builders, the facet writer, the choice of schema URL and target, and the two
 * parsers by comparing their results with literal JSON, URLs, enum values and error texts. The
 * builder tests put finished strings next to the expected ones in a table and compare them byte
 * for byte, so member order, escapes, schema versions and the lack of white space are all part of
 * the contract. The parser tests go the other way, from a JSON text to maps of facet strings or to
 * an error text. The tests share nothing but one URL prefix, so they can run in any order.
 */
#include "openlineage/facets.h"

#include <gtest/gtest.h>

namespace lintrace {
namespace {

// Each expected value appends the version directory, file name and fragment to this prefix. Moving
// a facet to a newer schema version therefore means changing the expected strings that carry the
// old version.
constexpr char kFacets[] = "https://openlineage.io/spec/facets/";

// Covers the plain builders. Facets with an optional member appear both with and without it,
// because an absent member has to vanish together with its comma rather than show up as null or an
// empty text.
TEST(FacetsTest, BuiltFacetsHaveBaseMembersFirstThenSchemaOrder) {
  // The three values come out as the job's namespace, the job's name and the run's id. The two
  // forwarded-facet texts stay unset here, so the expected JSON has no "facets" member under "run"
  // or "job".
  const RunRef parent{"sched", "the_dag", "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"};
  const RunRef root{"sched", "nightly", "a0000000-3c3c-4a1a-8b2b-c1b95c24ff11"};
  // The second field has an empty type, which must give {"name":"note"} and not "type":"".
  const SchemaField fields[] = {{"id", "INTEGER"}, {"note", ""}};
  // The builders run while the table is being initialised, so every facet has been built before
  // the first comparison.
  struct Case {
    std::string got, want;
  } cases[] = {
      {ParentFacet("p", parent, std::nullopt),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-2-0/ParentRunFacet.json#/$defs/ParentRunFacet",)"
           R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
           R"("job":{"namespace":"sched","name":"the_dag"}})"},
      {ParentFacet("p", parent, root),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-2-0/ParentRunFacet.json#/$defs/ParentRunFacet",)"
           R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
           R"("job":{"namespace":"sched","name":"the_dag"},)"
           R"("root":{"run":{"runId":"a0000000-3c3c-4a1a-8b2b-c1b95c24ff11"},)"
           R"("job":{"namespace":"sched","name":"nightly"}}})"},
      // The facets forwarded with a parent or a root go along in place.
      {ParentFacet("p",
                   RunRef{"sched", "the_dag", "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b",
                          R"({"processing_engine":{"name":"Airflow"}})", ""},
                   RunRef{"sched", "nightly", "a0000000-3c3c-4a1a-8b2b-c1b95c24ff11", "",
                          R"({"jobType":{"jobType":"DAG"}})"}),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-2-0/ParentRunFacet.json#/$defs/ParentRunFacet",)"
           R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b",)"
           R"("facets":{"processing_engine":{"name":"Airflow"}}},)"
           R"("job":{"namespace":"sched","name":"the_dag"},)"
           R"("root":{"run":{"runId":"a0000000-3c3c-4a1a-8b2b-c1b95c24ff11"},)"
           R"("job":{"namespace":"sched","name":"nightly","facets":{"jobType":{"jobType":"DAG"}}}}})"},
      {ErrorMessageFacet("p", "command exited with status 3", "shell", std::nullopt),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-0-1/ErrorMessageRunFacet.json#/$defs/ErrorMessageRunFacet",)"
           R"("message":"command exited with status 3","programmingLanguage":"shell"})"},
      {ErrorMessageFacet("p", "m", "shell", "a\x01<\xff"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-0-1/ErrorMessageRunFacet.json#/$defs/ErrorMessageRunFacet",)"
           R"("message":"m","programmingLanguage":"shell","stackTrace":"a\u0001\u003c\ufffd"})"},
      {NominalTimeFacet("p", "2024-05-01T00:00:00Z", ""),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-0-1/NominalTimeRunFacet.json#/$defs/NominalTimeRunFacet",)"
           R"("nominalStartTime":"2024-05-01T00:00:00Z"})"},
      {NominalTimeFacet("p", "a", "b"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-0-1/NominalTimeRunFacet.json#/$defs/NominalTimeRunFacet",)"
           R"("nominalStartTime":"a","nominalEndTime":"b"})"},
      {JobTypeFacet("p", "BATCH", "LINTRACE", "COMMAND"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(2-0-4/JobTypeJobFacet.json#/$defs/JobTypeJobFacet",)"
           R"("processingType":"BATCH","integration":"LINTRACE","jobType":"COMMAND"})"},
      {SQLFacet("p", "select \"a\""),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-1-0/SQLJobFacet.json#/$defs/SQLJobFacet","query":"select \"a\""})"},
      {DocumentationFacet("p", FacetTarget::kJob, "d"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-1-0/DocumentationJobFacet.json#/$defs/DocumentationJobFacet","description":"d"})"},
      {DocumentationFacet("p", FacetTarget::kDataset, "d"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-1-0/DocumentationDatasetFacet.json#/$defs/DocumentationDatasetFacet",)"
           R"("description":"d"})"},
      {SourceCodeLocationFacet("p", "https://git.example.com/r"),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-1-0/SourceCodeLocationJobFacet.json#/$defs/SourceCodeLocationJobFacet",)"
           R"("type":"git","url":"https://git.example.com/r"})"},
      {SchemaFacet("p", fields),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-2-0/SchemaDatasetFacet.json#/$defs/SchemaDatasetFacet",)"
           R"("fields":[{"name":"id","type":"INTEGER"},{"name":"note"}]})"},
      {SchemaFacet("p", {}),
       std::string(R"({"_producer":"p","_schemaURL":")") + kFacets +
           R"(1-2-0/SchemaDatasetFacet.json#/$defs/SchemaDatasetFacet","fields":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FacetsTest, DatasetFacetsOfTheirOwn) {
  // Holds the opening that the facets in this test share, up to the schema's version directory;
  // each case adds the rest.
  const std::string head = R"({"_producer":"p","_schemaURL":")" + std::string(kFacets);
  // One output column drawn from two datasets: the expected "inputFields" lists orders.amount
  // before fx.rate, the order given here.
  const ColumnSource columns[] = {{"total", {{"db", "orders", "amount"}, {"db", "fx", "rate"}}}};
  // The second assertion has no column, so that member is dropped, while its false "success" must
  // still be written: false is a result, not an absent value.
  const Assertion assertions[] = {{"not_null", true, "id"}, {"unique", false, ""}};
  // Only the second tag has a source, so one array shows both the short and the full form of an
  // entry.
  const Tag tags[] = {{"team", "data", ""}, {"tier", "gold", "USER"}};
  const Owner owners[] = {{"team:data", "MAINTAINER"}, {"user:jdoe", ""}};
  struct Case {
    std::string got, want;
  } cases[] = {
      {StatisticsFacet("p", FacetTarget::kInputDataset, 3, std::nullopt),
       head + R"(1-0-0/InputStatisticsInputDatasetFacet.json#/$defs/)"
              R"(InputStatisticsInputDatasetFacet","rowCount":3})"},
      {StatisticsFacet("p", FacetTarget::kOutputDataset, 12, 480),
       head + R"(1-0-2/OutputStatisticsOutputDatasetFacet.json#/$defs/)"
              R"(OutputStatisticsOutputDatasetFacet","rowCount":12,"size":480})"},
      {ColumnLineageFacet("p", columns),
       head + R"(1-2-0/ColumnLineageDatasetFacet.json#/$defs/ColumnLineageDatasetFacet",)"
              R"("fields":{"total":{"inputFields":[{"namespace":"db","name":"orders",)"
              R"("field":"amount"},{"namespace":"db","name":"fx","field":"rate"}]}}})"},
      {AssertionsFacet("p", assertions),
       head + R"(1-1-0/DataQualityAssertionsDatasetFacet.json#/$defs/)"
              R"(DataQualityAssertionsDatasetFacet","assertions":[{"assertion":"not_null",)"
              R"("success":true,"column":"id"},{"assertion":"unique","success":false}]})"},
      {TagsFacet("p", FacetTarget::kJob, tags),
       head + R"(1-0-0/TagsJobFacet.json#/$defs/TagsJobFacet","tags":[{"key":"team",)"
              R"("value":"data"},{"key":"tier","value":"gold","source":"USER"}]})"},
      {OwnershipFacet("p", FacetTarget::kDataset, owners),
       head + R"(1-0-1/OwnershipDatasetFacet.json#/$defs/OwnershipDatasetFacet",)"
              R"("owners":[{"name":"team:data","type":"MAINTAINER"},{"name":"user:jdoe"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  // The results are added one at a time, which exercises the comma between entries: none before
  // the first, one before each later one.
  TestFacetWriter writer("p");
  writer.Add({"a.t1", TestOutcome::kPass, "", ""});
  // The last two values are the type and the description; the passing and skipped tests leave both
  // empty and so get neither member.
  writer.Add({"t2", TestOutcome::kFail, "AssertionError", "ids unique"});
  writer.Add({"t3", TestOutcome::kSkip, "", ""});
  // Finish is rvalue-qualified, so a named writer has to be moved to call it, and it must not be
  // used afterwards.
  EXPECT_EQ(
      std::move(writer).Finish(),
      head + R"(1-0-1/TestRunFacet.json#/$defs/TestRunFacet","tests":[)"
             R"({"name":"a.t1","status":"pass","severity":"error"},)"
             R"({"name":"t2","status":"fail","severity":"error","type":"AssertionError",)"
             R"("description":"ids unique"},{"name":"t3","status":"skip","severity":"error"}]})");
  // A temporary is already an rvalue and needs no move. With no test added, the array must still
  // be opened and closed, giving "tests":[].
  EXPECT_EQ(TestFacetWriter("p").Finish(),
            head + R"(1-0-1/TestRunFacet.json#/$defs/TestRunFacet","tests":[]})");
}

// The cases with a standard schema URL use the meaningless name "x", so the URL alone can decide.
// DataQualityAssertionsDatasetFacet shows why the ending is not enough for those: it ends like a
// plain dataset facet but belongs to an input.
TEST(FacetsTest, DatasetFacetsGoWhereTheirSchemaSays) {
  const std::string facets = kFacets;
  const std::string core = "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/";
  struct Case {
    std::string name, url;
    FacetTarget want;
  } cases[] = {
      // By the definition a standard facet extends, whatever its version.
      {"x",
       facets + "1-1-0/DataQualityAssertionsDatasetFacet.json#/$defs/"
                "DataQualityAssertionsDatasetFacet",
       FacetTarget::kInputDataset},
      {"x", facets + "1-0-0/DataQualityAssertionsDatasetFacet.json", FacetTarget::kInputDataset},
      {"x",
       "https://openlineage.io/spec/1-0-1/OpenLineage.json#/definitions/"
       "OutputStatisticsOutputDatasetFacet",
       FacetTarget::kOutputDataset},
      {"x", facets + "1-0-0/DataQualityMetricsDatasetFacet.json", FacetTarget::kDataset},
      {"x", facets + "1-0-3/DataQualityMetricsInputDatasetFacet.json", FacetTarget::kInputDataset},
      {"x", facets + "1-2-0/SchemaDatasetFacet.json#/$defs/SchemaDatasetFacet",
       FacetTarget::kDataset},
      // Any other by the name's ending.
      {"mine", core + "InputDatasetFacet", FacetTarget::kInputDataset},
      {"mine", "https://example.com/MyOutputDatasetFacet.json", FacetTarget::kOutputDataset},
      {"mine", "https://example.com/schemas/mine.json", FacetTarget::kDataset},
      // Without a URL, by the facet's name.
      {"dataQualityAssertions", "", FacetTarget::kInputDataset},
      {"inputStatistics", "", FacetTarget::kInputDataset},
      {"outputStatistics", "", FacetTarget::kOutputDataset},
      {"dataQualityMetrics", "", FacetTarget::kDataset},
      {"schema", "", FacetTarget::kDataset},
      {"mine", "", FacetTarget::kDataset},
  };
  for (const Case& c : cases) EXPECT_EQ(DatasetFacetTarget(c.name, c.url), c.want) << c.url;

  // One text sends a facet down each route: "inputStatistics" is placed by its name, "mine" by the
  // URL it carries, and "storage", which has no URL, ends up with the dataset's own facets.
  auto placed =
      ParseDatasetFacets(R"({"inputStatistics":{"rowCount":1},"mine":{"_schemaURL":")" + core +
                             R"(OutputDatasetFacet"},"storage":{"storageLayer":"delta"}})",
                         "p");
  // Stops the test on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(placed) << placed.error().text();
  // The URL filled in is the input facet's own, which shows that the target is found first and the
  // URL looked up for it afterwards.
  EXPECT_EQ(placed->input.at("inputStatistics"),
            R"({"_producer":"p","_schemaURL":")" + facets +
                R"(1-0-0/InputStatisticsInputDatasetFacet.json#/$defs/)"
                R"(InputStatisticsInputDatasetFacet","rowCount":1})");
  // A URL already present is kept as it was; only "_producer" is added, in front of it.
  EXPECT_EQ(placed->output.at("mine"),
            R"({"_producer":"p","_schemaURL":")" + core + R"(OutputDatasetFacet"})");
  // A size of one proves that the input and output facets were moved to their maps and not also
  // left here.
  EXPECT_EQ(placed->facets.size(), 1u);
  EXPECT_TRUE(placed->facets.contains("storage"));
  EXPECT_FALSE(ParseDatasetFacets("[]", "p"));
}

// The fallback depends on the target alone: the same unknown name gets five different URLs.
TEST(FacetsTest, UnknownNamesGetTheCoreDefinitionOfTheirTarget) {
  const std::string core = "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/";
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kRun, "mine"), core + "RunFacet");
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kJob, "mine"), core + "JobFacet");
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kDataset, "mine"), core + "DatasetFacet");
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kInputDataset, "mine"), core + "InputDatasetFacet");
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kOutputDataset, "mine"), core + "OutputDatasetFacet");
  // A known name on the wrong target is not known there.
  EXPECT_EQ(FacetSchemaURL(FacetTarget::kJob, "parent"), core + "JobFacet");
}

// Guards against a round trip through json::Value, which sorts members and holds numbers as
// doubles: 1.50 would lose its zero and 12345678901234567890 its last digits.
TEST(ParseFacetsTest, KeepsMembersOrderAndNumbersAddsMissingBaseMembersFirst) {
  // The facets cover both base members missing, one missing, none missing, and a repeated name.
  // The blanks and line break around the object must be accepted.
  auto facets = ParseFacets(
      " {\"z\": {\"b\": [1.50, 12345678901234567890, true, null, {}], \"a\": \"\\u00e9\\/\"},\n"
      "  \"y\": {\"_schemaURL\": \"s\", \"k\": {\"x\": []}},"
      "  \"x\": {\"_producer\": \"q\", \"_schemaURL\": \"t\"},"
      "  \"w\": {}, \"w\": {\"last\": 1}} \n",
      FacetTarget::kRun, "lintrace");
  ASSERT_TRUE(facets) << facets.error().text();
  // Kept without braces or outer commas so that it can be spliced in between "_producer" and a
  // facet's own members.
  const std::string run_facet =
      R"("_schemaURL":"https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/RunFacet")";
  Facets want = {
      {"z", R"({"_producer":"lintrace",)" + run_facet +
                R"(,"b":[1.50,12345678901234567890,true,null,{}],"a":"é/"})"},
      {"y", R"({"_producer":"lintrace","_schemaURL":"s","k":{"x":[]}})"},
      {"x", R"({"_producer":"q","_schemaURL":"t"})"},
      {"w", R"({"_producer":"lintrace",)" + run_facet + R"(,"last":1})"},
  };
  // Comparing whole maps also catches a facet too many.
  EXPECT_EQ(*facets, want);

  // An object without facets is a valid text and gives an empty map, not an error.
  auto empty = ParseFacets("{}", FacetTarget::kJob, "p");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Separates text that is not JSON from JSON of the wrong shape: "null" decodes well but is no
// object. 1e400 is refused because it exceeds the largest double, about 1.8e308, even though
// accepted numbers are kept as written.
TEST(ParseFacetsTest, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not valid JSON: EOF"},
      {"{\"a\":{}", "not valid JSON: unexpected EOF"},
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {"\"x\"", "not a JSON object"},
      {"{\"a\":1}", "facet \"a\" is not an object"},
      {"{\"a\":[{}]}", "facet \"a\" is not an object"},
      {"{\"a\":null}", "facet \"a\" is not an object"},
      {"{} {}", "unexpected text after the object"},
      {"{\"a\":{\"n\":1e400}}", "not valid JSON: number 1e400 out of range"},
  };
  for (const Case& c : cases) {
    auto facets = ParseFacets(c.text, FacetTarget::kRun, "p");
    // An accepted text ends the test here, because the next line reads the error, which exists
    // only after a refusal.
    ASSERT_FALSE(facets) << c.text;
    EXPECT_EQ(facets.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace lintrace
