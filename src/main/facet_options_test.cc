/*
 * Runs command-line arguments, environment variables and standard input through the facet options
 * and checks the facets, exit status and message that come out. A Harness owns everything one case
 * needs: it registers the option classes of a scope on an option set, and its run parses the
 * arguments, resolves the facets and copies them into a Made. Registration has to come before
 * parsing, and resolving after it, because the option classes read values that the parser has
 * stored in the set. The result points back into the Harness, so the Harness must outlive it. The
 * larger tests walk tables of cases, with a new Harness for each case.
 */
#include "main/facet_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace lintrace {
namespace {

// The run IDs have to be well-formed UUIDs, because -parent refuses others: "ns/job/r1" ends with
// "the run ID is not a UUID".
constexpr char kID[] = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b";
constexpr char kRootID[] = "a0000000-3c3c-4a1a-8b2b-c1b95c24ff11";

// Which options a set defines: a run event's, a job registration's or a
// dataset registration's.
enum class Scope { kRunEvent, kJobRegister, kDatasetRegister };

// What the options of a scope made.
struct Made {
  // Members that the scope doesn't define stay empty, so a test can check that nothing leaked into
  // them.
  Facets run, job, dataset;
  std::optional<RunRef> parent, root;
};

// The outcome of one run: exit is nullopt when the command would go on, and err holds the message
// without the parser's summary. The facets pointer leads into the Harness and is valid only as
// long as that lives.
struct Resolved {
  std::optional<int> exit;
  std::string err;
  Made* facets;
};

// Parses `args` in a set of `scope` and resolves the facets.
class Harness {
 public:
  // Exactly one of the option holders is filled, by scope. That happens here, ahead of run, so
  // that the set knows the flags when it parses them; a flag of another scope would be unknown to
  // it.
  Harness(Scope scope, std::vector<std::string> args,
          std::map<std::string, std::string, std::less<>> env = {}, std::string input = "")
      : args_(std::move(args)), env_(std::move(env)), in_(std::move(input)), set_("t", err_) {
    if (scope == Scope::kRunEvent) run_event_.emplace(set_);
    if (scope == Scope::kJobRegister) job_.emplace(set_);
    if (scope == Scope::kDatasetRegister) dataset_.emplace(set_);
  }

  Resolved run() {
    // The context takes no arguments, since the set parses args_ directly and the resolve step
    // needs only the environment and the streams.
    Context ctx{.args = {}, .env = env_, .out = out_, .err = err_};
    ctx.in = input_;
    // A status from the parser skips every resolve below, so err then holds the parser's message
    // alone.
    std::optional<int> exit = set_.parse(args_);
    // "prod" is the producer, and comes back as "_producer":"prod" in the facets the tests expect.
    if (!exit && run_event_) exit = run_event_->resolve(ctx, set_, "prod");
    if (!exit && job_) exit = job_->resolve(ctx, set_, "prod");
    if (!exit && dataset_) exit = dataset_->resolve(ctx, set_, "prod");
    if (run_event_) {
      // Copied even when resolve has refused something, so the facets mean something only after a
      // test has checked that exit is empty.
      made_ = {run_event_->run.facets,
               run_event_->job.facets,
               {},
               run_event_->run.parent,
               run_event_->run.root};
    }
    if (job_) made_.job = job_->facets;
    if (dataset_) made_.dataset = dataset_->facets;
    // Cutting at usage + 1 keeps the newline that ends the message, which is why the expected
    // texts end in "\n". The "t" in the search text is the name given to set_ in the constructor.
    // Messages about environment variables come without a summary and stay whole.
    std::string err = err_.str();
    // The summary after a message is the parser's; only the message is compared.
    if (auto usage = err.find("\nUsage of t:"); usage != std::string::npos) err.resize(usage + 1);
    return {exit, err, &made_};
  }
  // Standard input in place of the text given; nullptr: closed.
  void UseInput(std::istream* input) { input_ = input; }

 private:
  std::vector<std::string> args_;
  Environment env_;
  std::istringstream in_;
  // Reads the constructor's text unless UseInput replaces it. The stream given there is not owned
  // and must live until run returns.
  std::istream* input_ = &in_;
  std::ostringstream out_, err_;
  // Declared after err_, which its constructor takes, and before the option holders, which refer
  // to values inside it. Members are built in this order and destroyed in reverse, so moving this
  // line can leave dangling references.
  OptionSet set_;
  std::optional<RunEventFacets> run_event_;
  std::optional<JobFacetOptions> job_;
  std::optional<DatasetFacetOptions> dataset_;
  Made made_;
};

TEST(FacetOptionsTest, NamedOptionsMakeTheirFacets) {
  Harness h(Scope::kRunEvent,
            {"-parent", std::string("s3://bucket/x/the_dag/") + kID, "-root",
             std::string("sched/nightly/") + kRootID, "-error-message", "boom", "-nominal-start",
             "2024-05-01T00:00:00Z", "-nominal-end", "2024-05-02T00:00:00+02:00", "-job-type",
             "BATCH/AIRFLOW/TASK", "-sql", "select 1", "-description", "d", "-source-url",
             "https://git.example.com/repo"});
  Resolved r = h.run();
  ASSERT_FALSE(r.exit) << r.err;
  const RunRef parent{"s3://bucket/x", "the_dag", kID};
  const RunRef root{"sched", "nightly", kRootID};
  EXPECT_EQ(r.facets->parent, parent);
  EXPECT_EQ(r.facets->root, root);
  // The whole map is compared, so a facet too many fails as surely as a missing one. Both nominal
  // times must come back as typed, the second with its +02:00 offset and not converted to UTC.
  EXPECT_EQ(r.facets->run, (Facets{
                               {"errorMessage", ErrorMessageFacet("prod", "boom", "shell", {})},
                               {"nominalTime", NominalTimeFacet("prod", "2024-05-01T00:00:00Z",
                                                                "2024-05-02T00:00:00+02:00")},
                               {"parent", ParentFacet("prod", parent, root)},
                           }));
  // The three pieces of -job-type, "BATCH/AIRFLOW/TASK", become separate arguments of the facet.
  EXPECT_EQ(
      r.facets->job,
      (Facets{
          {"documentation", DocumentationFacet("prod", FacetTarget::kJob, "d")},
          {"jobType", JobTypeFacet("prod", "BATCH", "AIRFLOW", "TASK")},
          {"sourceCodeLocation", SourceCodeLocationFacet("prod", "https://git.example.com/repo")},
          {"sql", SQLFacet("prod", "select 1")},
      }));
  EXPECT_TRUE(r.facets->dataset.empty());
}

TEST(FacetOptionsTest, NothingGivenNothingMade) {
  Harness h(Scope::kRunEvent, {});
  Resolved r = h.run();
  ASSERT_FALSE(r.exit);
  EXPECT_TRUE(r.facets->run.empty() && r.facets->job.empty() && !r.facets->parent);
}

TEST(FacetOptionsTest, JSONFromTextFileAndStandardInputNamedOptionsWin) {
  // A writable array, because mkstemp puts the real name over the X's in place.
  char path[] = "/tmp/lintrace-facets-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string file_json = R"({"sql":{"query":"from file"},"mine":{"a":1}})";
  ASSERT_EQ(write(fd, file_json.data(), file_json.size()), static_cast<ssize_t>(file_json.size()));
  close(fd);

  // Both the file and -sql give a "sql" facet, to show that the named option replaces the one from
  // the JSON while the file's "mine" stays.
  Harness h(Scope::kRunEvent,
            {"-run-facets", "@-", "-job-facets", std::string("@") + path, "-sql", "select 2"}, {},
            R"({"tags":{"tags":[]}})");
  Resolved r = h.run();
  // The file is read during run, so it can go only now. It goes before the assertion, which would
  // otherwise return and leave it behind.
  unlink(path);
  ASSERT_FALSE(r.exit) << r.err;
  ASSERT_EQ(r.facets->run.size(), 1u);
  // The tool adds the producer and the schema ahead of the given members. "tags" is a facet it
  // knows, so the schema is that facet's own.
  EXPECT_EQ(r.facets->run.at("tags"),
            R"({"_producer":"prod","_schemaURL":"https://openlineage.io/spec/facets/)"
            R"(1-0-0/TagsRunFacet.json#/$defs/TagsRunFacet","tags":[]})");
  EXPECT_EQ(r.facets->job.at("sql"), SQLFacet("prod", "select 2"));
  // "mine" is no known facet, so it gets the general JobFacet schema.
  EXPECT_EQ(r.facets->job.at("mine"),
            R"({"_producer":"prod","_schemaURL":"https://openlineage.io/spec/2-0-2/)"
            R"(OpenLineage.json#/$defs/JobFacet","a":1})");

  // Standard input is read once, whichever options name it.
  Harness twice(Scope::kRunEvent, {"-run-facets", "@-", "-job-facets", "@-"}, {}, R"({"x":{}})");
  Resolved t = twice.run();
  ASSERT_FALSE(t.exit) << t.err;
  // A second read of the stream would find it at its end and give no JSON, so "x" in both maps
  // shows that the first text was kept.
  EXPECT_TRUE(t.facets->run.contains("x") && t.facets->job.contains("x"));
}

TEST(FacetOptionsTest, StandardInputThatCannotBeReadIsAnOptionProblem) {
  for (const char* option : {"-run-facets", "-job-facets"}) {
    // Opened anew for each option, because a failed read leaves its error state on the stream.
    std::ifstream directory("/", std::ios::binary);  // opens, and every read fails
    struct Case {
      std::istream* in;
      std::string why;
    } cases[] = {
        {&directory, "cannot read standard input: is a directory"},
        {nullptr, "standard input is closed"},
    };
    for (const Case& c : cases) {
      Harness h(Scope::kRunEvent, {option, "@-"});
      h.UseInput(c.in);
      Resolved r = h.run();
      EXPECT_EQ(r.exit, 2) << option << " " << c.why;
      // Messages for JSON options leave out the value, unlike those for plain options, which quote
      // it: invalid value "ns/job" for flag -parent.
      EXPECT_EQ(r.err, "invalid value for flag " + std::string(option) + ": " + c.why + "\n");
    }
  }
}

TEST(FacetOptionsTest, ParentFromTheEnvironment) {
  // A full context, with a parent and the root of its chain. The cases below vary it by leaving
  // out the root or by adding facets.
  const std::string context = std::string(R"({"parent":{"run":{"runId":")") + kID +
                              R"("},"job":{"namespace":"ns","name":"outer"}},"root":{"run":)" +
                              R"({"runId":")" + kRootID +
                              R"("},"job":{"namespace":"sched","name":"dag"}}})";
  // One reference serves as a parent ID in one case and as a root in others. It splits into the
  // same parts as dag below.
  const std::string id = std::string("sched/dag/") + kRootID;
  const RunRef outer{"ns", "outer", kID}, dag{"sched", "dag", kRootID};
  // Values such as "ignored", "not json" and "bad" would be refused if they were read, ending the
  // run with status 1. Their cases therefore also prove that a context goes before the ID
  // variables, and that a given parent keeps the environment unread.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> env;
    std::optional<RunRef> parent, root;
  } cases[] = {
      {{}, {{kContextVariable, context}, {kParentIDVariable, "ignored"}}, outer, dag},
      {{}, {{kParentIDVariable, id}}, dag, std::nullopt},
      {{},
       {{kContextVariable, std::string(R"({"parent":{"run":{"runId":")") + kID +
                               R"("},"job":{"namespace":"ns","name":"outer"}}})"}},
       outer,
       std::nullopt},
      // The root of the chain beside the parent, and a root alone left out.
      {{},
       {{kParentIDVariable, std::string("ns/outer/") + kID}, {kRootParentIDVariable, id}},
       outer,
       dag},
      {{}, {{kRootParentIDVariable, id}}, std::nullopt, std::nullopt},
      // The facets a scheduler forwards with the parent and the root stay.
      {{},
       {{kContextVariable, std::string(R"({"parent":{"run":{"runId":")") + kID +
                               R"(","facets":{"tags":{"tags":[]}}},"job":{"namespace":"ns",)" +
                               R"("name":"outer"}},"root":{"run":{"runId":")" + kRootID +
                               R"("},"job":{"namespace":"sched","name":"dag","facets":)" +
                               R"({"jobType":{"jobType":"DAG"}}}}})"},
        {kRootParentIDVariable, "ignored"}},
       RunRef{"ns", "outer", kID, R"({"tags":{"tags":[]}})", ""},
       RunRef{"sched", "dag", kRootID, "", R"({"jobType":{"jobType":"DAG"}})"}},
      // Options win, and the environment is not read at all.
      {{"-parent-namespace", "a/b", "-parent-job", "c/d", "-parent-run-id", kID},
       {{kContextVariable, "not json"}},
       RunRef{"a/b", "c/d", kID},
       std::nullopt},
      // A root given to the environment's parent.
      {{"-root", id}, {{kParentIDVariable, std::string("ns/outer/") + kID}}, outer, dag},
      // A parent facet in the JSON counts as given.
      {{"-run-facets", R"({"parent":{}})"},
       {{kParentIDVariable, "bad"}},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    Harness h(Scope::kRunEvent, c.args, c.env);
    Resolved r = h.run();
    ASSERT_FALSE(r.exit) << r.err;
    // The count of arguments printed on failure is only a rough pointer to the case, as several
    // cases have none.
    EXPECT_EQ(r.facets->parent, c.parent) << c.args.size();
    EXPECT_EQ(r.facets->root, c.root) << c.args.size();
    if (c.parent) {
      // Compared only where a parent is expected. In the case with a parent facet in the JSON, the
      // facet is there but no parent run is known, so there is nothing to build the expected text
      // from.
      EXPECT_EQ(r.facets->run.at("parent"), ParentFacet("prod", *c.parent, c.root));
    }
  }
}

TEST(FacetOptionsTest, BadValuesAreRefusedNamingTheOptionOrVariable) {
  // Status 2 stands for a bad option and 1 for a bad variable, whose message starts with "Error:
  // ". Some pairs differ by a detail: "ns/job" has too few pieces, while "ns//x" has three with an
  // empty one, and each gets its own wording. "2024-02-30T00:00:00Z" has the right shape but names
  // a day that February lacks.
  struct Case {
    Scope scope;
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> env;
    int exit;
    std::string err;
  } cases[] = {
      {Scope::kRunEvent,
       {"-parent", "ns/job"},
       {},
       2,
       "invalid value \"ns/job\" for flag -parent: want NAMESPACE/JOB/RUNID\n"},
      {Scope::kRunEvent,
       {"-parent", "ns//x"},
       {},
       2,
       "invalid value \"ns//x\" for flag -parent: want NAMESPACE/JOB/RUNID, none of them empty\n"},
      {Scope::kRunEvent,
       {"-parent", "ns/job/r1"},
       {},
       2,
       "invalid value \"ns/job/r1\" for flag -parent: the run ID is not a UUID\n"},
      {Scope::kRunEvent,
       {"-parent", std::string("a/b/") + kID, "-parent-job", "x"},
       {},
       2,
       "-parent and -parent-namespace, -parent-job, -parent-run-id exclude each other\n"},
      {Scope::kRunEvent,
       {"-root-job", "x"},
       {},
       2,
       "-root-namespace, -root-job and -root-run-id go together\n"},
      {Scope::kRunEvent, {"-root", std::string("a/b/") + kID}, {}, 2, "-root needs a parent run\n"},
      {Scope::kRunEvent,
       {"-nominal-start", "2024-02-30T00:00:00Z"},
       {},
       2,
       "invalid value \"2024-02-30T00:00:00Z\" for flag -nominal-start: not an RFC 3339 "
       "date-time\n"},
      {Scope::kRunEvent,
       {"-nominal-end", "2024-02-01T00:00:00Z"},
       {},
       2,
       "-nominal-end needs -nominal-start\n"},
      {Scope::kRunEvent,
       {"-job-type", "BATCH/AIRFLOW"},
       {},
       2,
       "invalid value \"BATCH/AIRFLOW\" for flag -job-type: want PROCESSING/INTEGRATION/TYPE\n"},
      {Scope::kJobRegister,
       {"-job-type", "BATCH//TASK"},
       {},
       2,
       "invalid value \"BATCH//TASK\" for flag -job-type: want PROCESSING/INTEGRATION/TYPE\n"},
      {Scope::kJobRegister,
       {"-source-url", "git.example.com/repo"},
       {},
       2,
       "invalid value \"git.example.com/repo\" for flag -source-url: not an absolute URL\n"},
      {Scope::kRunEvent,
       {"-run-facets", "[1]"},
       {},
       2,
       "invalid value for flag -run-facets: not a JSON object\n"},
      {Scope::kJobRegister,
       {"-job-facets", "{"},
       {},
       2,
       "invalid value for flag -job-facets: not valid JSON: unexpected EOF\n"},
      {Scope::kDatasetRegister,
       {"-dataset-facets", "@/nonexistent/f.json"},
       {},
       2,
       "invalid value for flag -dataset-facets: open /nonexistent/f.json: no such file or "
       "directory\n"},
      {Scope::kDatasetRegister,
       {"-schema", "id:INT,:TEXT"},
       {},
       2,
       "invalid value \"id:INT,:TEXT\" for flag -schema: a field without a name\n"},
      {Scope::kRunEvent,
       {},
       {{kParentIDVariable, "x"}},
       1,
       "Error: invalid OPENLINEAGE_PARENT_ID \"x\": want NAMESPACE/JOB/RUNID\n"},
      {Scope::kRunEvent,
       {},
       {{kParentIDVariable, std::string("ns/outer/") + kID}, {kRootParentIDVariable, "ns/x"}},
       1,
       "Error: invalid OPENLINEAGE_ROOT_PARENT_ID \"ns/x\": want NAMESPACE/JOB/RUNID\n"},
      {Scope::kRunEvent,
       {},
       {{kContextVariable, "{\"parent\":{\"run\":{}}}"}},
       1,
       "Error: invalid OPENLINEAGE_CONTEXT: parent.job is missing or not an object\n"},
      {Scope::kRunEvent,
       {},
       {{kContextVariable, "["}},
       1,
       "Error: invalid OPENLINEAGE_CONTEXT: not valid JSON: unexpected EOF\n"},
  };
  for (const Case& c : cases) {
    Harness h(c.scope, c.args, c.env);
    Resolved r = h.run();
    // An empty exit is unequal to any number, so a bad value that is accepted fails here.
    EXPECT_EQ(r.exit, c.exit) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(FacetOptionsTest, DatasetScope) {
  Harness h(Scope::kDatasetRegister,
            {"-schema", " id : INTEGER ,, note,", "-description", "orders", "-dataset-facets",
             R"({"schema":{},"dataSource":{"name":"db"}})"});
  Resolved r = h.run();
  ASSERT_FALSE(r.exit) << r.err;
  // Spaces around names and types are trimmed, and empty pieces between commas are dropped: " id :
  // INTEGER ,, note," gives two fields. "note" has no colon, so its type is empty. A piece with a
  // type but no name, such as ":TEXT", is refused instead.
  const SchemaField fields[] = {{"id", "INTEGER"}, {"note", ""}};
  // -schema replaces the empty "schema" object of the JSON, as -sql does for a job.
  EXPECT_EQ(r.facets->dataset.at("schema"), SchemaFacet("prod", fields));
  // The same -description flag makes a job's or a dataset's documentation; the target tells them
  // apart.
  EXPECT_EQ(r.facets->dataset.at("documentation"),
            DocumentationFacet("prod", FacetTarget::kDataset, "orders"));
  // Only the JSON gives this facet, so it keeps its "name" and gains the producer and its own
  // schema.
  EXPECT_EQ(r.facets->dataset.at("dataSource"),
            R"({"_producer":"prod","_schemaURL":"https://openlineage.io/spec/facets/)"
            R"(1-0-1/DatasourceDatasetFacet.json#/$defs/DatasourceDatasetFacet","name":"db"})");
  EXPECT_TRUE(r.facets->run.empty() && r.facets->job.empty());
}

}  // namespace
}  // namespace lintrace
