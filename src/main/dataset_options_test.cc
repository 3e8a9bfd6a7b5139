/*
 * Runs the options the way a command does: a real `OptionSet` parses the arguments, the datasets
 * are made from comma-separated names, and the options are applied to them. The tests then compare
 * single members of the facets' JSON with the text expected. `apply` does the shared set-up and
 * `member` takes a facet apart; `parseSchemaFields` is tested directly.
 */
#include "main/dataset_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "json/json.h"

namespace lintrace {
namespace {

// A member of a facet's JSON, written back compactly (object members in
// the decoder's order, by name).
std::string member(const std::string& facet, std::string_view key) {
  auto value = json::Decode(facet);
  EXPECT_TRUE(value) << facet;
  const json::Value* found = value->Find(key);
  EXPECT_NE(found, nullptr) << key << " in " << facet;
  std::string out;
  // An EXPECT does not end the function, so the null case has to be kept from the dereference
  // here.
  if (found != nullptr) json::WriteCompact(out, *found);
  return out;
}

// Parses `args` beside -inputs and -outputs, applies the options to those
// datasets; the message without the summary when they are refused.
struct Applied {
  std::vector<Dataset> inputs, outputs;
  Facets job;
  std::string problem;
};
// The event's datasets get the namespace "ns" and the fallback for unknown inputs is "ins", so an
// expected text shows which of the two was used.
Applied apply(std::vector<std::string> args, std::string_view inputs, std::string_view outputs) {
  std::ostringstream err;
  std::istringstream in;
  JSONSource source(&in);
  OptionSet set("t", err);
  DatasetOptions datasets(set);
  LabelOptions labels(set, "job");
  Applied got;
  EXPECT_FALSE(set.parse(args)) << err.str();
  auto split = [](std::string_view names) {
    std::vector<Dataset> list;
    // `comma` is held to the size, so the last round sets `start` to size + 1 and ends the loop.
    // An empty text gives no datasets.
    for (std::size_t start = 0; start <= names.size();) {
      const std::size_t comma = std::min(names.find(',', start), names.size());
      if (comma > start)
        list.push_back({"ns", std::string(names.substr(start, comma - start)), {}, {}, {}});
      start = comma + 1;
    }
    return list;
  };
  got.inputs = split(inputs);
  got.outputs = split(outputs);
  // The labels are not applied once the datasets are refused, so `problem` holds the first message
  // alone.
  if (datasets.apply(source, set, "p", got.inputs, got.outputs, "ins") ||
      labels.apply(set, "p", FacetTarget::kJob, {}, got.job)) {
    got.problem = err.str().substr(0, err.str().find("\nUsage of t:"));
  }
  return got;
}

TEST(DatasetOptionsTest, TheEventsOwnNamesDecideWhereANameEnds) {
  // Names that hold "=", "#" and ":" themselves, one the start of another.
  auto got = apply({"-schema", "s3://b/day=1=id:INT", "-schema", "s3://b/day=x", "-rows",
                    "s3://b/day=1=5", "-column-lineage", "db:5432/t#total=s3://b/day=1#id,raw#n",
                    "-assert", "s3://b/day=1:not_null:id=fail"},
                   "s3://b/day,s3://b/day=1", "db:5432/t");
  ASSERT_EQ(got.problem, "");
  EXPECT_EQ(member(got.inputs[0].facets.at("schema"), "fields"), R"([{"name":"x"}])");
  EXPECT_EQ(member(got.inputs[1].facets.at("schema"), "fields"), R"([{"name":"id","type":"INT"}])");
  EXPECT_EQ(member(got.inputs[1].input_facets.at("inputStatistics"), "rowCount"), "5");
  EXPECT_FALSE(got.inputs[0].input_facets.contains("inputStatistics"));
  EXPECT_EQ(member(got.outputs[0].facets.at("columnLineage"), "fields"),
            R"({"total":{"inputFields":[{"field":"id","name":"s3://b/day=1","namespace":"ns"},)"
            R"({"field":"n","name":"raw","namespace":"ins"}]}})");
  EXPECT_EQ(member(got.inputs[1].input_facets.at("dataQualityAssertions"), "assertions"),
            R"([{"assertion":"not_null","column":"id","success":false}])");
}

// The two counts must share one facet on each side; if the second replaced the first, a row or
// byte count would be lost.
TEST(DatasetOptionsTest, ADatasetOnBothSidesGetsEach) {
  auto got = apply({"-rows", "t=1", "-bytes", "t=2", "-schema", "t=a"}, "t", "t");
  ASSERT_EQ(got.problem, "");
  EXPECT_TRUE(got.inputs[0].input_facets.contains("inputStatistics"));
  EXPECT_EQ(member(got.outputs[0].output_facets.at("outputStatistics"), "size"), "2");
  EXPECT_TRUE(got.inputs[0].facets.contains("schema") && got.outputs[0].facets.contains("schema"));
}

TEST(LabelOptionsTest, ASourceOrATypeIsACapitalWordAfterTheLastColon) {
  struct Case {
    std::vector<std::string> args;
    std::string tags, owners;
  } cases[] = {
      {{"-tag", "env=prod"}, R"([{"key":"env","value":"prod"}])", ""},
      {{"-tag", "env=prod:DBT CORE"}, R"([{"key":"env","source":"DBT CORE","value":"prod"}])", ""},
      {{"-tag", "url=https://x.example/a:b"},
       R"([{"key":"url","value":"https://x.example/a:b"}])",
       ""},
      {{"-tag", "a=1", "-tag", "a=2"}, R"([{"key":"a","value":"2"}])", ""},
      {{"-owner", "user:jdoe"}, "", R"([{"name":"user:jdoe"}])"},
      {{"-owner", "team:data:MAINTAINER"}, "", R"([{"name":"team:data","type":"MAINTAINER"}])"},
  };
  for (const Case& c : cases) {
    auto got = apply(c.args, "", "");
    ASSERT_EQ(got.problem, "") << c.args[1];
    // An empty expected text means the facet is absent altogether, not present with an empty list.
    EXPECT_EQ(got.job.contains("tags") ? member(got.job.at("tags"), "tags") : "", c.tags);
    EXPECT_EQ(got.job.contains("ownership") ? member(got.job.at("ownership"), "owners") : "",
              c.owners);
  }
}

TEST(ParseSchemaFieldsTest, PiecesTrimmedTypesOptional) {
  // Four pieces, of which the second and the last are empty and dropped.
  auto fields = parseSchemaFields(" id : INTEGER ,, note,");
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].name + "/" + (*fields)[0].type, "id/INTEGER");
  EXPECT_EQ((*fields)[1].name + "/" + (*fields)[1].type, "note/");
  // The valid "id" does not save the list: the nameless second piece refuses all of it.
  auto refused = parseSchemaFields("id,:TEXT");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "a field without a name");
}

}  // namespace
}  // namespace lintrace
