// The handlers driven in-process, with a transport that records the requests
// and plays back scripted answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "http/testing/fake_transport.h"
#include "main/command_table.h"
#include "main/lineage_report.h"

namespace lintrace {
namespace {

using http::testing::Cut;
using http::testing::FakeTransport;
using http::testing::Reply;

// 2024-05-01T08:30:15.12Z
std::chrono::system_clock::time_point fixedTime() {
  using namespace std::chrono;
  return sys_days(year(2024) / May / 1) + hours(8) + minutes(30) + seconds(15) + milliseconds(120);
}

// The bytes of the worked run ID 3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b before
// its version and variant bits are set.
Status fixedRandom(std::span<std::uint8_t> bytes) {
  static constexpr std::uint8_t kBytes[16] = {0x3f, 0x2a, 0x9c, 0x1e, 0x7b, 0x4d, 0xde, 0x8a,
                                              0x1c, 0x21, 0x5d, 0x6e, 0x7f, 0x80, 0x9a, 0x1b};
  if (bytes.size() != sizeof kBytes) return std::unexpected(Error("unexpected length"));
  std::copy(std::begin(kBytes), std::end(kBytes), bytes.begin());
  return {};
}

struct Outcome {
  int status;
  std::string out, err;
};

class CommandsTest : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), "lintrace");
    std::ostringstream out, err;
    Context ctx{.args = words,
                .env = env_,
                .out = out,
                .err = err,
                .make_transport =
                    [this](const Environment&, const http::TransportOptions& options) {
                      ++transports_made_;
                      options_ = options;
                      return std::make_unique<FakeTransport>(&requests_, &answers_);
                    },
                .now = fixedTime,
                .random = random_};
    ctx.run_command = [this](const ChildCommand& child) {
      commands_.push_back(child);
      return command_outcome_;
    };
    const int status = runMain(ctx);
    end_signal_ = ctx.end_signal;
    return {status, out.str(), err.str()};
  }

  void answer(int status, std::string body) { answers_.push_back(Reply(status, std::move(body))); }

  Environment env_;
  RandomSource random_ = fixedRandom;
  std::vector<http::Request> requests_;
  std::deque<Result<http::Response>> answers_;
  int transports_made_ = 0;
  http::TransportOptions options_;  // of the latest transport made
  // exec's commands: what they were given, how they all end.
  std::vector<ChildCommand> commands_;
  CommandOutcome command_outcome_;
  int end_signal_ = 0;
};

std::string help() {
  std::ostringstream s;
  printUsage(s);
  return s.str();
}

TEST_F(CommandsTest, Dispatch) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, kExitFailure, help(), ""},
      {{"help"}, kExitOk, help(), ""},
      {{"help", "x"}, kExitOk, help(), ""},
      {{"-h"}, kExitOk, help(), ""},
      {{"-h", "x"}, kExitOk, help(), ""},
      {{"--help"}, kExitOk, help(), ""},
      {{"-help"}, kExitFailure, help(), "Unknown command: -help\n\n"},
      {{"HELP"}, kExitFailure, help(), "Unknown command: HELP\n\n"},
      {{""}, kExitFailure, help(), "Unknown command: \n\n"},
      {{"version", "x"}, kExitOk, "lintrace version 1.0.0\n", ""},
      {{"dataset"},
       kExitFailure,
       "Usage: lintrace dataset [register|get|show|versions|tag|untag|delete] [options]\n",
       ""},
      {{"dataset", "list"}, kExitFailure, "", "Unknown dataset action: list\n"},
      {{"job"},
       kExitFailure,
       "Usage: lintrace job [register|get|runs|show|versions|tag|untag|delete] [options]\n",
       ""},
      {{"job", "run"}, kExitFailure, "", "Unknown job action: run\n"},
      {{"run"}, kExitFailure, "Usage: lintrace run [start|complete|fail|running] [options]\n", ""},
      {{"list"}, kExitFailure, "Usage: lintrace list [namespaces|jobs|datasets] [options]\n", ""},
      {{"list", "Jobs"}, kExitFailure, "", "Unknown resource: Jobs\n"},
      {{"list", "-namespace", "sales", "jobs"}, kExitFailure, "", "Unknown resource: -namespace\n"},
      {{"run", "start"}, kExitFailure, "", "Error: -job is required\n"},
      {{"run", "start", "-job="}, kExitFailure, "", "Error: -job is required\n"},
      // An action word that begins with "-" sends nothing.
      {{"run", "-job", "j", "start"},
       kExitUsage,
       "",
       "Unknown run action: -job\nUsage: lintrace run [start|complete|fail|running] "
       "[options]\n"},
      {{"run", "-h", "-job", "x"},
       kExitOk,
       "Usage: lintrace run [start|complete|fail|running] [options]\n",
       ""},
      {{"run", "--help"},
       kExitOk,
       "Usage: lintrace run [start|complete|fail|running] [options]\n",
       ""},
      {{"dataset", "register"}, kExitFailure, "", "Error: -name is required\n"},
      {{"job", "register", "-name="}, kExitFailure, "", "Error: -name is required\n"},
      {{"job", "runs", "nightly", "-name", "load"}, kExitFailure, "", "Error: -name is required\n"},
      {{"job", "runs", "-name", ""}, kExitFailure, "", "Error: -name is required\n"},
      {{"lineage"}, kExitFailure, "", "Error: -name is required\n"},
      {{"lineage", "orders", "-name", "x"}, kExitFailure, "", "Error: -name is required\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, c.status) << words;
    EXPECT_EQ(o.out, c.out) << words;
    EXPECT_EQ(o.err, c.err) << words;
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(CommandsTest, HelpText) {
  // The same reference text the end-to-end suite compares the process with.
  std::ifstream file(LINTRACE_HELP_TEXT, std::ios::binary);
  ASSERT_TRUE(file) << LINTRACE_HELP_TEXT;
  const std::string want{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(help(), want);
}

// The run command's summary: its eight original options and the new ones, in
// name order.
std::string runSummary(const std::string& marquez, const std::string& ns) {
  return "Usage of run:\n"
         "  -assert value\n    \tData quality assertion on an input as "
         "NAME:ASSERTION[:COLUMN]=pass|fail (repeatable)\n"
         "  -bytes value\n    \tBytes read from an input or written to an output as NAME=N "
         "(repeatable)\n"
         "  -column-lineage value\n    \tColumn lineage of an output as "
         "OUT#COL=IN#COL[,IN#COL...] (repeatable)\n"
         "  -dataset-facets value\n    \tFacets of a dataset as NAME=JSON, NAME=@FILE or "
         "NAME=@- (placed by their schema) (repeatable)\n"
         "  -description string\n    \tJob description\n"
         "  -dry-run\n    \tPrint the event on standard output instead of sending it\n"
         "  -error-message string\n    \tError message of the run\n"
         "  -event-time string\n    \tEvent time (RFC 3339 with its offset, defaults to now)\n"
         "  -format string\n    \tReport format: text or json (default \"text\")\n"
         "  -input-namespace string\n    \tNamespace of the inputs (default: the job's)\n"
         "  -inputs string\n    \tComma-separated list of input datasets\n"
         "  -job string\n    \tJob name (required)\n"
         "  -job-facets string\n    \tJob facets as a JSON object, @FILE or @- (standard input)\n"
         "  -job-type string\n    \tJob type as PROCESSING/INTEGRATION/TYPE, e.g. "
         "BATCH/AIRFLOW/TASK\n"
         "  -junit string\n    \tJUnit XML report to send as the run's test results\n"
         "  -junit-dataset string\n    \tInput that the -junit report's tests check\n"
         "  -marquez string\n    \tMarquez URL (default \"" +
         marquez +
         "\")\n"
         "  -namespace string\n    \tJob namespace (default \"" +
         ns +
         "\")\n"
         "  -nominal-end string\n    \tNominal end time (RFC 3339)\n"
         "  -nominal-start string\n    \tNominal start time (RFC 3339)\n"
         "  -output-namespace string\n    \tNamespace of the outputs (default: the job's)\n"
         "  -outputs string\n    \tComma-separated list of output datasets\n"
         "  -owner value\n    \tOwner of the job as NAME or NAME:TYPE (repeatable)\n"
         "  -parent string\n    \tParent run as NAMESPACE/JOB/RUNID (default: from "
         "OPENLINEAGE_CONTEXT or OPENLINEAGE_PARENT_ID)\n"
         "  -parent-job string\n    \tParent job name (instead of -parent)\n"
         "  -parent-namespace string\n    \tParent job namespace (instead of -parent)\n"
         "  -parent-run-id string\n    \tParent run ID (instead of -parent)\n"
         "  -producer string\n    \tProducer URI (default \"lintrace\")\n"
         "  -root string\n    \tRoot run of the parent's chain as NAMESPACE/JOB/RUNID\n"
         "  -root-job string\n    \tRoot job name (instead of -root)\n"
         "  -root-namespace string\n    \tRoot job namespace (instead of -root)\n"
         "  -root-run-id string\n    \tRoot run ID (instead of -root)\n"
         "  -rows value\n    \tRows read from an input or written to an output as NAME=N "
         "(repeatable)\n"
         "  -run-facets string\n    \tRun facets as a JSON object, @FILE or @- (standard input)\n"
         "  -run-id string\n    \tRun ID (auto-generated if not provided)\n"
         "  -schema value\n    \tFields of a dataset as NAME=COL:TYPE,COL:TYPE (repeatable)\n"
         "  -source-url string\n    \tURL of the job's source code (git)\n"
         "  -sql string\n    \tSQL query of the job\n"
         "  -tag value\n    \tTag of the job as KEY=VALUE or KEY=VALUE:SOURCE (repeatable)\n";
}

TEST_F(CommandsTest, OptionProblemsPrintTheSummary) {
  const std::string summary = runSummary("http://localhost:5000", "ferrowick");
  const std::string list_summary =
      "Usage of list:\n"
      "  -format string\n    \tOutput format (text|json) (default \"text\")\n"
      "  -marquez string\n    \tMarquez URL (default \"http://localhost:5000\")\n"
      "  -namespace string\n    \tNamespace (default \"ferrowick\")\n";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  } cases[] = {
      {{"run", "start", "-job", "j", "-h"}, kExitOk, summary},
      {{"run", "start", "--help=1"}, kExitOk, summary},
      {{"run", "start", "-job"}, kExitUsage, "flag needs an argument: -job\n" + summary},
      {{"run", "start", "-Job", "j"},
       kExitUsage,
       "flag provided but not defined: -Job\n" + summary},
      {{"run", "start", "---job", "j"}, kExitUsage, "bad flag syntax: ---job\n" + summary},
      {{"list", "bogus", "-nosuchoption"},
       kExitUsage,
       "flag provided but not defined: -nosuchoption\n" + list_summary},
      {{"list", "bogus", "-h"}, kExitOk, list_summary},
      {{"lineage", "-name", "n", "-depth", "ten"},
       kExitUsage,
       "invalid value \"ten\" for flag -depth: parse error\n"
       "Usage of lineage:\n"
       "  -column\n    \tColumn lineage of the dataset (or job) instead\n"
       "  -depth int\n    \tLineage depth (default 10)\n"
       "  -downstream\n    \tWith -column: the columns made from it too\n"
       "  -field string\n    \tWith -column: only this field of the dataset\n"
       "  -format string\n    \tOutput format (text|json) (default \"text\")\n"
       "  -job string\n    \tJob name, in place of -name\n"
       "  -marquez string\n    \tMarquez URL (default \"http://localhost:5000\")\n"
       "  -name string\n    \tDataset name (required)\n"
       "  -namespace string\n    \tDataset namespace (default \"ferrowick\")\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, c.status) << words;
    EXPECT_EQ(o.out, "") << words;
    EXPECT_EQ(o.err, c.err) << words;
  }
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(transports_made_, 0);
}

TEST_F(CommandsTest, OptionSummariesUseEnvironmentDefaults) {
  env_.Set("MARQUEZ_URL", "http://alice:s3cret@127.0.0.1:9");
  env_.Set("MARQUEZ_NAMESPACE", " ");
  const Outcome o = run({"job", "get", "-h"});
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Usage of job get:\n"
            "  -format string\n    \tOutput format (text|json) (default \"text\")\n"
            "  -marquez string\n    \tMarquez URL (default \"http://alice:***@127.0.0.1:9\")\n"
            "  -namespace string\n    \tJob namespace (default \" \")\n");

  const Outcome run_summary = run({"run", "start", "-x"});
  EXPECT_EQ(run_summary.status, kExitUsage);
  EXPECT_EQ(run_summary.err, "flag provided but not defined: -x\n" +
                                 runSummary("http://alice:***@127.0.0.1:9", " "));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(transports_made_, 0);
}

TEST_F(CommandsTest, RunSendsOneEventAndReports) {
  const Outcome o =
      run({"run", "Start", "-job", "j", "-run-id", "11111111-2222-4333-8444-555555555555",
           "-event-time", "2024-05-01T10:00:00+02:00", "-inputs", " a , ,b,", "-outputs",
           "\xC2\xA0", "-producer", "p"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.out,
            "✓ Run event sent successfully\n"
            "  Event Type: START\n"
            "  Job: ferrowick/j\n"
            "  Run ID: 11111111-2222-4333-8444-555555555555\n"
            "  Inputs: 2 dataset(s)\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, http::Method::kPost);
  EXPECT_EQ(requests_[0].url.ForRequest(), "http://localhost:5000/api/v1/lineage");
  EXPECT_EQ(requests_[0].content_type, "application/json");
  EXPECT_EQ(
      requests_[0].body,
      R"({"eventType":"START","eventTime":"2024-05-01T10:00:00+02:00","producer":"p",)"
      R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
      R"("job":{"namespace":"ferrowick","name":"j"},"run":{"runId":"11111111-2222-4333-8444-555555555555"},)"
      R"("inputs":[{"namespace":"ferrowick","name":"a"},{"namespace":"ferrowick","name":"b"}]})");
}

TEST_F(CommandsTest, RunFillsTimeAndIDFromTheContext) {
  const Outcome o = run({"run", "start", "-job", "nightly_load", "-inputs", "api://source",
                         "-outputs", "postgres://table"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.out,
            "✓ Run event sent successfully\n"
            "  Event Type: START\n"
            "  Job: ferrowick/nightly_load\n"
            "  Run ID: 3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b\n"
            "  Inputs: 1 dataset(s)\n"
            "  Outputs: 1 dataset(s)\n");
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].body,
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
            R"("job":{"namespace":"ferrowick","name":"nightly_load"},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
            R"("inputs":[{"namespace":"ferrowick","name":"api://source"}],)"
            R"("outputs":[{"namespace":"ferrowick","name":"postgres://table"}]})");
  EXPECT_EQ(requests_[0].use.kind, http::BodyUse::Kind::kSkipOnSuccess);
}

TEST_F(CommandsTest, FailingRandomSourceSendsNothing) {
  random_ = [](std::span<std::uint8_t>) -> Status {
    return std::unexpected(Error("Resource temporarily unavailable"));
  };
  const std::vector<std::string> commands[] = {
      {"run", "start", "-job", "j"},
      {"dataset", "register", "-name", "d"},
      {"job", "register", "-name", "n"},
  };
  for (const auto& words : commands) {
    const Outcome o = run(words);
    const auto shown = ::testing::PrintToString(words);
    EXPECT_EQ(o.status, kExitFailure) << shown;
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_EQ(o.err,
              "Error generating run ID: random source failed: Resource temporarily unavailable\n")
        << shown;
  }
  // A given run ID needs no random bytes.
  EXPECT_EQ(
      run({"run", "start", "-job", "j", "-run-id", "11111111-2222-4333-8444-555555555555"}).status,
      kExitOk);
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_EQ(transports_made_, 1);
}

// A password in a base URL that does not parse is masked like one in a URL
// that does, in the send and the read errors alike.
TEST_F(CommandsTest, PasswordsNeverShowInErrors) {
  struct Case {
    std::string base;
    std::string shown;  // the base as quoted
    std::string reason;
  } cases[] = {
      {"h ttp://alice:s3cret@127.0.0.1:9", "h ttp://alice:***@127.0.0.1:9",
       "first path segment in URL cannot contain colon"},
      {"://alice:s3cret@127.0.0.1:9", "://alice:***@127.0.0.1:9", "missing protocol scheme"},
      {"1http://alice:s3cret@127.0.0.1:9", "1http://alice:***@127.0.0.1:9",
       "first path segment in URL cannot contain colon"},
      {"http://alice:s3cret@127.0.0.1:x", "http://alice:***@127.0.0.1:x",
       "invalid port \":x\" after host"},
  };
  for (const auto& c : cases) {
    env_.Set("MARQUEZ_URL", c.base);
    Outcome o = run({"run", "start", "-job", "j"});
    EXPECT_EQ(o.status, kExitFailure) << c.base;
    EXPECT_EQ(o.err, "Error sending event: failed to create request: parse \"" + c.shown +
                         "/api/v1/lineage\": " + c.reason + "\n");
    o = run({"list", "namespaces"});
    EXPECT_EQ(o.status, kExitFailure) << c.base;
    EXPECT_EQ(o.err, "Error getting namespaces: failed to get namespaces: parse \"" + c.shown +
                         "/api/v1/namespaces\": " + c.reason + "\n");
    o = run({"dataset", "register", "-h"});
    EXPECT_NE(o.err.find("(default " + Quote(c.shown) + ")"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(CommandsTest, BaseURLsThatDoNotParseSendNothing) {
  struct Case {
    std::string base;
    std::string err;
  } cases[] = {
      {"127.0.0.1:5000",
       "Error sending event: failed to create request: parse \"127.0.0.1:5000/api/v1/lineage\": "
       "first path segment in URL cannot contain colon\n"},
      {":5000",
       "Error sending event: failed to create request: parse \":5000/api/v1/lineage\": "
       "missing protocol scheme\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run({"run", "start", "-job", "j", "-marquez", c.base});
    EXPECT_EQ(o.status, kExitFailure) << c.base;
    EXPECT_EQ(o.out, "") << c.base;
    EXPECT_EQ(o.err, c.err) << c.base;
  }
  EXPECT_TRUE(requests_.empty());
}

TEST_F(CommandsTest, RunFailures) {
  answers_.push_back(std::unexpected(Error("Post \"x\": boom")));
  Outcome o = run({"run", "start", "-job", "j"});
  EXPECT_EQ(o.status, kExitFailure);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error sending event: failed to send request: Post \"x\": boom\n");

  answer(500, "");
  o = run({"run", "start", "-job", "j", "-marquez", "http://h"});
  EXPECT_EQ(o.status, kExitFailure);
  EXPECT_EQ(o.err, "Error sending event: API error (status 500): \n");
  // The server's line breaks are shown, not written: the error is one line.
  answer(404, "line 1\nline 2\n");
  o = run({"run", "start", "-job", "j"});
  EXPECT_EQ(o.err, "Error sending event: API error (status 404): line 1\\x0aline 2\\x0a\n");
  // A body that broke off still stands for the answer.
  answers_.push_back(Cut("<html>choo", "unexpected EOF"));
  answers_.back()->status = 300;
  o = run({"run", "start", "-job", "j"});
  EXPECT_EQ(o.err, "Error sending event: API error (status 300): <html>choo\n");

  answer(300, "line 1\nline 2\n");
  o = run({"dataset", "register", "-name", "a,b"});
  EXPECT_EQ(o.err, "Error registering dataset: API error (status 300): line 1\\x0aline 2\\x0a\n");
  answer(404, "{}");
  o = run({"job", "register", "-name", "n"});
  EXPECT_EQ(o.err, "Error registering job: API error (status 404): {}\n");
}

TEST_F(CommandsTest, Registrations) {
  Outcome o = run({"dataset", "register", "-name", "a,b", "-namespace", "", "-run-id",
                   "11111111-2222-4333-8444-555555555555"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.out, "✓ Dataset registered successfully\n  Namespace: \n  Name: a,b\n");
  o = run({"job", "register", "-name", "n", "-run-id", "22222222-3333-4444-8555-666666666666"});
  EXPECT_EQ(o.out,
            "✓ Job registered successfully\n  Namespace: ferrowick\n  Name: n\n"
            "  Run ID: 22222222-3333-4444-8555-666666666666\n");
  o = run({"job", "register", "-name", "nightly"});
  EXPECT_EQ(o.out,
            "✓ Job registered successfully\n  Namespace: ferrowick\n  Name: nightly\n"
            "  Run ID: 3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b\n");
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(
      requests_[0].body,
      R"({"eventType":"COMPLETE","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
      R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
      R"("job":{"namespace":"","name":"dataset-registration"},)"
      R"("run":{"runId":"11111111-2222-4333-8444-555555555555"},"outputs":[{"namespace":"","name":"a,b"}]})");
  EXPECT_EQ(
      requests_[1].body,
      R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
      R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
      R"("job":{"namespace":"ferrowick","name":"n"},"run":{"runId":"22222222-3333-4444-8555-666666666666"}})");
  EXPECT_EQ(requests_[2].body,
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
            R"("job":{"namespace":"ferrowick","name":"nightly"},)"
            R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"}})");
  o = run({"dataset", "register", "-name", "orders", "-job", "loader", "-namespace", "sales"});
  EXPECT_EQ(o.out, "✓ Dataset registered successfully\n  Namespace: sales\n  Name: orders\n");
  EXPECT_EQ(
      requests_.back().body,
      R"({"eventType":"COMPLETE","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
      R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
      R"("job":{"namespace":"sales","name":"loader"},)"
      R"("run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},)"
      R"("outputs":[{"namespace":"sales","name":"orders"}]})");
}

TEST_F(CommandsTest, Listings) {
  struct Case {
    std::vector<std::string> words;
    std::string body;
    std::string url_tail;
    std::string out;
  } cases[] = {
      {{"dataset", "get"},
       R"({"datasets":[]})",
       "/api/v1/namespaces/ferrowick/datasets",
       "No datasets found in namespace 'ferrowick'\n"},
      {{"list", "datasets"},
       R"({"datasets":[]})",
       "/api/v1/namespaces/ferrowick/datasets",
       "Datasets in namespace 'ferrowick':\n"},
      {{"job", "get", "-namespace", "postgres://db:5432"},
       R"({"jobs":[{"name":"a","type":"BATCH"},null,{"name":1,"type":"STREAM"}]})",
       "/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs",
       "Jobs in namespace 'postgres://db:5432':\n\n  • a [BATCH]\n  •  []\n  •  [STREAM]\n"},
      {{"job", "runs", "-name", "load", "-namespace", ".."},
       R"({"runs":[{"id":"r1","state":"COMPLETED","createdAt":"t"},{"id":"r2"}]})",
       "/api/v1/namespaces/%2E%2E/jobs/load/runs",
       "Runs for job '../load':\n\n  • r1 [COMPLETED] - t\n  • r2 [] - \n"},
      {{"job", "runs", "-name", "a b"},
       "null",
       "/api/v1/namespaces/ferrowick/jobs/a%20b/runs",
       "No runs found for job 'ferrowick/a b'\n"},
      {{"list", "namespaces", "-namespace", "x"},
       R"({"Namespaces":[{"name":"a"},{"name":"b"}]})",
       "/api/v1/namespaces",
       "Namespaces:\n  • a\n  • b\n"},
      {{"list", "jobs", "-namespace="},
       R"({"jobs":[{"name":"j"}]})",
       "/api/v1/namespaces//jobs",
       "Jobs in namespace '':\n  • j\n"},
      {{"dataset", "get", "-namespace", "sales"},
       R"({"datasets":[{"name":"orders","type":"DB_TABLE"},{"name":"clicks"},null,)"
       R"({"name":7,"type":"STREAM"}],"totalCount":4})",
       "/api/v1/namespaces/sales/datasets",
       "Datasets in namespace 'sales':\n\n  • orders [DB_TABLE]\n  • clicks []\n  •  []\n"
       "  •  [STREAM]\n"},
      {{"job", "get"},
       R"({"jobs":[{"name":"load","type":"BATCH","latestRun":null}]})",
       "/api/v1/namespaces/ferrowick/jobs",
       "Jobs in namespace 'ferrowick':\n\n  • load [BATCH]\n"},
      {{"job", "runs", "-name", "load"},
       R"({"runs":[{"id":"r2","state":"FAILED","createdAt":"2024-05-01T08:30:15.000000Z"},)"
       R"({"id":"r1","state":"COMPLETED"}]})",
       "/api/v1/namespaces/ferrowick/jobs/load/runs",
       "Runs for job 'ferrowick/load':\n\n  • r2 [FAILED] - 2024-05-01T08:30:15.000000Z\n"
       "  • r1 [COMPLETED] - \n"},
      {{"list", "jobs", "-namespace", "postgres://db:5432"},
       R"({"Jobs":[{"name":"x","type":"BATCH"}]})",
       "/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs",
       "Jobs in namespace 'postgres://db:5432':\n  • x\n"},
      {{"list", "datasets"},
       R"({"datasets":[]} tail)",
       "/api/v1/namespaces/ferrowick/datasets",
       "Datasets in namespace 'ferrowick':\n"},
      {{"dataset", "get"},
       "{}",
       "/api/v1/namespaces/ferrowick/datasets",
       "No datasets found in namespace 'ferrowick'\n"},
      {{"dataset", "get"},
       R"({"datasets":null})",
       "/api/v1/namespaces/ferrowick/datasets",
       "No datasets found in namespace 'ferrowick'\n"},
      {{"dataset", "get"},
       "null",
       "/api/v1/namespaces/ferrowick/datasets",
       "No datasets found in namespace 'ferrowick'\n"},
      {{"job", "get", "-namespace="},
       R"({"jobs":[]})",
       "/api/v1/namespaces//jobs",
       "No jobs found in namespace ''\n"},
      {{"job", "runs", "-name", "a/b?c", "-namespace", "."},
       R"({"runs":[]})",
       "/api/v1/namespaces/%2E/jobs/a%2Fb%3Fc/runs",
       "No runs found for job './a/b?c'\n"},
      // An answer that broke off after its first value is whole still counts.
      {{"list", "namespaces"}, "null", "/api/v1/namespaces", "Namespaces:\n"},
  };
  for (const auto& c : cases) {
    requests_.clear();
    answer(200, c.body);
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, kExitOk) << words << o.err;
    EXPECT_EQ(o.out, c.out) << words;
    EXPECT_EQ(o.err, "") << words;
    ASSERT_EQ(requests_.size(), 1u) << words;
    EXPECT_TRUE(requests_[0].body.empty()) << words;
    EXPECT_TRUE(requests_[0].content_type.empty()) << words;
    EXPECT_EQ(requests_[0].method, http::Method::kGet);
    EXPECT_EQ(requests_[0].url.ForRequest(), "http://localhost:5000" + c.url_tail) << words;
  }
}

TEST_F(CommandsTest, QueryFailures) {
  // Each handler's words for a failed query; the client's causes, decoding
  // included, are pinned in marquez_client_test.cc.
  struct Case {
    std::vector<std::string> words;
    Result<http::Response> answer;
    std::string err;
  } cases[] = {
      {{"list", "namespaces"},
       Reply(201, "created"),
       "Error getting namespaces: API error (status 201): created\n"},
      {{"list", "jobs"}, Reply(204), "Error getting jobs: API error (status 204): \n"},
      {{"dataset", "get", "-namespace", "x"},
       Reply(404, R"({"code":404,"message":"Namespace 'x' not found."})"),
       "Error getting datasets: API error (status 404): "
       "{\"code\":404,\"message\":\"Namespace 'x' not found.\"}\n"},
      {{"job", "get"},
       Reply(200, R"({"jobs":[{"name":"a"})"),
       "Error getting jobs: failed to decode response: unexpected EOF\n"},
      {{"list", "datasets"},
       Reply(200, R"({"datasets":{}})"),
       "Error getting datasets: failed to decode response: "
       "expected an array in \"datasets\", found object\n"},
      {{"job", "runs", "-name", "n"},
       std::unexpected(Error("Get \"u\": refused")),
       "Error getting job runs: failed to get job runs: Get \"u\": refused\n"},
      {{"lineage", "-name", "n"},
       Reply(200, "[]"),
       "Error getting lineage: failed to decode response: "
       "expected an object or null, found array\n"},
  };
  for (auto& c : cases) {
    answers_.push_back(std::move(c.answer));
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, kExitFailure) << words;
    EXPECT_EQ(o.out, "") << words;
    EXPECT_EQ(o.err, c.err) << words;
  }
}

TEST_F(CommandsTest, TransportSettingsFromTheEnvironment) {
  struct Case {
    std::string key, timeout;
    std::string bearer;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"", "", "", std::chrono::seconds(10)},
      {"k3y-\xC3\xA9 x", "30", "k3y-\xC3\xA9 x", std::chrono::seconds(30)},
      {"", "2.5", "", std::chrono::milliseconds(2500)},
      {"", "007", "", std::chrono::seconds(7)},
      {"", "0.001", "", std::chrono::milliseconds(1)},
      {"", "0.0001", "", std::chrono::milliseconds(1)},  // rounded up to a millisecond
      {"", "1.23456", "", std::chrono::milliseconds(1235)},
      {"", "86400", "", std::chrono::seconds(86400)},
      {"", "86400.000", "", std::chrono::seconds(86400)},
      {"", "00000000000000000000086400", "", std::chrono::seconds(86400)},
  };
  for (const auto& c : cases) {
    env_.Set("MARQUEZ_API_KEY", c.key);
    env_.Set("MARQUEZ_TIMEOUT", c.timeout);
    answer(200, "{}");
    const Outcome o = run({"list", "namespaces"});
    EXPECT_EQ(o.status, kExitOk) << c.timeout << o.err;
    EXPECT_EQ(options_.bearer, c.bearer) << c.key;
    EXPECT_EQ(options_.limit, c.limit) << c.timeout;
  }
}

TEST_F(CommandsTest, RefusedTransportSettingsSendNothing) {
  const std::string timeout_error =
      "\": want a number of seconds greater than 0 and at most 86400\n";
  const std::string key_error = "Error: invalid MARQUEZ_API_KEY: it holds a control character\n";
  struct Case {
    std::string key, timeout;
    std::string err;
  } cases[] = {
      {"", "abc", "Error: invalid MARQUEZ_TIMEOUT \"abc" + timeout_error},
      {"", "0", "Error: invalid MARQUEZ_TIMEOUT \"0" + timeout_error},
      {"", "0.000", "Error: invalid MARQUEZ_TIMEOUT \"0.000" + timeout_error},
      {"", "-5", "Error: invalid MARQUEZ_TIMEOUT \"-5" + timeout_error},
      {"", "+5", "Error: invalid MARQUEZ_TIMEOUT \"+5" + timeout_error},
      {"", "inf", "Error: invalid MARQUEZ_TIMEOUT \"inf" + timeout_error},
      {"", "nan", "Error: invalid MARQUEZ_TIMEOUT \"nan" + timeout_error},
      {"", "10s", "Error: invalid MARQUEZ_TIMEOUT \"10s" + timeout_error},
      {"", " 10", "Error: invalid MARQUEZ_TIMEOUT \" 10" + timeout_error},
      {"", "10\n", "Error: invalid MARQUEZ_TIMEOUT \"10\\n" + timeout_error},
      {"", "86401", "Error: invalid MARQUEZ_TIMEOUT \"86401" + timeout_error},
      {"", "86400.0001", "Error: invalid MARQUEZ_TIMEOUT \"86400.0001" + timeout_error},
      {"", "1e3", "Error: invalid MARQUEZ_TIMEOUT \"1e3" + timeout_error},
      {"", "2.", "Error: invalid MARQUEZ_TIMEOUT \"2." + timeout_error},
      {"", ".5", "Error: invalid MARQUEZ_TIMEOUT \".5" + timeout_error},
      {"", "1,5", "Error: invalid MARQUEZ_TIMEOUT \"1,5" + timeout_error},
      {"", "1.2.3", "Error: invalid MARQUEZ_TIMEOUT \"1.2.3" + timeout_error},
      {"", "\xD9\xA3", "Error: invalid MARQUEZ_TIMEOUT \"\xD9\xA3" + timeout_error},  // Arabic 3
      {"k3y\x01", "", key_error},
      {"k3y\n", "", key_error},
      {"\tk3y", "", key_error},
      {"k3y\x7F", "", key_error},
      {"k3y\r\nX-Other: 1", "", key_error},
      // Both refused: the key is told first.
      {"k3y\x1F", "0", key_error},
  };
  const std::vector<std::string> commands[] = {
      {"run", "start", "-job", "j"},
      {"dataset", "register", "-name", "d"},
      {"job", "register", "-name", "n"},
      {"dataset", "get"},
      {"job", "get"},
      {"job", "runs", "-name", "n"},
      {"list", "namespaces"},
      {"list", "jobs"},
      {"list", "datasets"},
      {"lineage", "-name", "n"},
  };
  for (const auto& c : cases) {
    env_.Set("MARQUEZ_API_KEY", c.key);
    env_.Set("MARQUEZ_TIMEOUT", c.timeout);
    for (const auto& words : commands) {
      const Outcome o = run(words);
      const auto shown = ::testing::PrintToString(words) + " " + Quote(c.timeout);
      EXPECT_EQ(o.status, kExitFailure) << shown;
      EXPECT_EQ(o.out, "") << shown;
      EXPECT_EQ(o.err, c.err) << shown;
    }
  }
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(transports_made_, 0);

  // Commands that send nothing do not look at the two.
  env_.Set("MARQUEZ_API_KEY", "k3y\n");
  env_.Set("MARQUEZ_TIMEOUT", "0");
  struct Quiet {
    std::vector<std::string> words;
    int status;
    std::string err;
  } quiet[] = {
      {{"help"}, kExitOk, ""},
      {{"version"}, kExitOk, ""},
      {{"list"}, kExitFailure, ""},
      {{"list", "bogus"}, kExitFailure, "Unknown resource: bogus\n"},
      {{"job", "runs"}, kExitFailure, "Error: -name is required\n"},
      {{"run", "start"}, kExitFailure, "Error: -job is required\n"},
      {{"lineage", "-x"}, kExitUsage, ""},
      {{"dataset", "get", "-h"}, kExitOk, ""},
  };
  for (const auto& q : quiet) {
    const Outcome o = run(q.words);
    const auto shown = ::testing::PrintToString(q.words);
    EXPECT_EQ(o.status, q.status) << shown;
    EXPECT_EQ(o.err.find("MARQUEZ_"), std::string::npos) << shown << o.err;
    if (!q.err.empty()) {
      EXPECT_EQ(o.err, q.err) << shown;
    }
  }
  EXPECT_EQ(transports_made_, 0);
}

TEST_F(CommandsTest, LineageRequestAndJsonForm) {
  answer(200, R"({"graph":[],"b":[1,0.5,1e21,1.5e-7],"a":"x<y","e":{}} trailing)");
  Outcome o = run({"lineage", "-name", "public.orders", "-depth", "0x10", "-format", "json"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url.ForRequest(),
            "http://localhost:5000/api/v1/lineage?nodeId=dataset:ferrowick:public.orders&depth=16");
  EXPECT_EQ(o.out,
            "{\n"
            "  \"a\": \"x\\u003cy\",\n"
            "  \"b\": [\n    1,\n    0.5,\n    1e+21,\n    1.5e-7\n  ],\n"
            "  \"e\": {},\n"
            "  \"graph\": []\n"
            "}\n");

  answer(200, R"({"b":[1,0.5,0.000001,1e21,1.5e-7,-0.0,100000000000000000000],)"
              R"("a":"x<y>&\u2028/","c":{},"d":[],"e":null,"f":true,"n":12345678901234567890})");
  o = run({"lineage", "-name", "n", "-format", "json"});
  EXPECT_EQ(o.out,
            "{\n  \"a\": \"x\\u003cy\\u003e\\u0026\\u2028/\",\n  \"b\": [\n    1,\n"
            "    0.5,\n    0.000001,\n    1e+21,\n    1.5e-7,\n    -0,\n"
            "    100000000000000000000\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": null,\n  \"f\": true,\n  \"n\": 12345678901234567000\n}\n");

  answer(200, "null");
  o = run({"lineage", "-name", "n", "-format", "json", "-depth", "-1"});
  EXPECT_EQ(o.out, "null\n");
  EXPECT_EQ(requests_.back().url.ForRequest(),
            "http://localhost:5000/api/v1/lineage?nodeId=dataset:ferrowick:n&depth=-1");
  answer(200, "null");
  o = run({"lineage", "-name", "n", "-format", "JSON"});
  EXPECT_EQ(o.out, "Lineage for dataset 'ferrowick/n':\n\nNo lineage information found\n");
}

TEST_F(CommandsTest, LineageTextReportAndRequests) {
  answer(
      200,
      R"({"graph":[{"id":"dataset:sales:orders","type":"DATASET","data":{"name":"orders"},)"
      R"("inEdges":[],"outEdges":[{"origin":"dataset:sales:orders","destination":"job:sales:load"}]},)"
      R"({"id":"job:sales:load","type":"JOB","data":{"id":{"namespace":"sales","name":"load"}},)"
      R"("inEdges":[{"origin":"dataset:sales:orders","destination":"job:sales:load"}],)"
      R"("outEdges":[{"origin":"job:sales:load","destination":"dataset:sales:totals"}]},)"
      R"({"id":"dataset:sales:totals","type":"DATASET","data":{"name":"totals","n":12345678901234567890}}]})");
  Outcome o = run({"lineage", "-namespace", "sales", "-name", "orders"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Lineage for dataset 'sales/orders':\n\n"
            "📦 Datasets (2):\n  • dataset:sales:orders\n  • dataset:sales:totals\n"
            "\n⚙️  Jobs (1):\n  • job:sales:load\n"
            "    ← Inputs:\n      - dataset:sales:orders\n"
            "    → Outputs:\n      - dataset:sales:totals\n\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url.ForRequest(),
            "http://localhost:5000/api/v1/lineage?nodeId=dataset:sales:orders&depth=10");

  struct Case {
    std::vector<std::string> words;
    std::string dataset;  // as the report header names it
    std::string query;
  } cases[] = {
      {{"-name", "public.orders", "-depth", "0"},
       "ferrowick/public.orders",
       "nodeId=dataset:ferrowick:public.orders&depth=0"},
      {{"-name", "public.orders", "-depth", "1_000"},
       "ferrowick/public.orders",
       "nodeId=dataset:ferrowick:public.orders&depth=1000"},
      {{"-namespace", "postgres://db:5432", "-name", "a&b=c#d"},
       "postgres://db:5432/a&b=c#d",
       "nodeId=dataset:postgres%3A%2F%2Fdb%3A5432:a%26b%3Dc%23d&depth=10"},
      // Dots matter only as path segments; in the query they stay.
      {{"-namespace", ".", "-name", ".."}, "./..", "nodeId=dataset:.:..&depth=10"},
  };
  for (auto& c : cases) {
    answer(200, "{}");
    c.words.insert(c.words.begin(), "lineage");
    o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.out, "Lineage for dataset '" + c.dataset + "':\n\nNo lineage information found\n")
        << words;
    EXPECT_EQ(requests_.back().url.ForRequest(), "http://localhost:5000/api/v1/lineage?" + c.query)
        << words;
  }
}

TEST(LineageTextTest, Report) {
  struct Case {
    std::string body;
    std::string report;  // after the header and its empty line
  } cases[] = {
      {R"({"graph":[{"type":"DATASET","id":"dataset:sales:orders"},)"
       R"({"type":"JOB","id":"job:sales:load","inEdges":[{"origin":"dataset:sales:orders"}],)"
       R"("outEdges":[{"destination":"dataset:sales:totals"}]},)"
       R"({"type":"DATASET","id":"dataset:sales:totals"}]})",
       "📦 Datasets (2):\n  • dataset:sales:orders\n  • dataset:sales:totals\n\n"
       "⚙️  Jobs (1):\n  • job:sales:load\n    ← Inputs:\n      - dataset:sales:orders\n"
       "    → Outputs:\n      - dataset:sales:totals\n\n"},
      {R"({"graph":{}})", "No lineage information found\n"},
      {R"({"graph":"x"})", "No lineage information found\n"},
      {R"({"graph":[]})", "No lineage information found\n"},
      {R"({})", "No lineage information found\n"},
      {R"({"graph":[1,"a",null,{"type":"dataset","id":"x"}]})",
       "📦 Datasets (0):\n\n⚙️  Jobs (0):\n"},
      // Later job nodes replace earlier ones; IDs print in byte order; a
      // node without "id" lists under the empty ID.
      {R"({"graph":[{"type":"JOB","id":"b","outEdges":[{"destination":"old"}]},)"
       R"({"type":"JOB","id":"a","inEdges":[],"outEdges":[1,{}]},)"
       R"({"type":"JOB","id":"b","inEdges":[2]},{"type":"DATASET","id":"b"},{"type":"DATASET"}]})",
       "📦 Datasets (2):\n  • \n  • b\n\n"
       "⚙️  Jobs (2):\n  • a\n    → Outputs:\n      - \n\n  • b\n    ← Inputs:\n\n"},
      // Of repeated keys the last counts, whatever its kind; keys of the
      // same names deeper down, or under other keys, are not read.
      {R"({"graph":[{"type":"JOB","id":"x"}],"graph":[{"type":"DATASET","id":"d"}]})",
       "📦 Datasets (1):\n  • d\n\n⚙️  Jobs (0):\n"},
      {R"({"graph":[{"type":"JOB","id":"x"}],"graph":null})", "No lineage information found\n"},
      {R"({"graph":[{"type":"JOB","type":1,"id":"x"},{"type":"DATASET","id":"a","id":{}},)"
       R"({"type":"JOB","id":"j","inEdges":[{"origin":"a","origin":"b"}],"inEdges":[],)"
       R"("outEdges":[{"destination":"c","destination":false,"origin":"o"},{"destination":"d"}],)"
       R"("data":{"type":"DATASET","id":"no","inEdges":[{"origin":"no"}],"graph":[]}}]})",
       "📦 Datasets (1):\n  • \n\n⚙️  Jobs (1):\n  • j\n    → Outputs:\n      - \n     "
       " "
       "- "
       "d\n\n"},
      {R"({"data":{"graph":[{"type":"DATASET","id":"no"}]},"gr\u0061ph":[{"type":"D\u0041TASET",)"
       R"("id":"d\u00e9"},{"type":"JOB","id":"j","inEdges":[{"origin":{"x":1}}]}]})",
       "📦 Datasets (1):\n  • dé\n\n⚙️  Jobs (1):\n  • j\n    ← Inputs:\n      - "
       "\n\n"},
  };
  // The report of a whole answer, decoded as the client decodes it.
  auto report = [](std::string_view body) {
    LineageReport sink;
    json::StreamParser parser(sink, json::StreamParser::Expect::kObjectOrNull);
    parser.Feed(body);
    EXPECT_TRUE(parser.Finish().has_value()) << body;
    std::ostringstream out;
    printLineageText(out, sink, "sales", "orders");
    return out.str();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report(c.body), "Lineage for dataset 'sales/orders':\n\n" + c.report) << c.body;
  }
  EXPECT_EQ(report("null"),
            "Lineage for dataset 'sales/orders':\n\nNo lineage information found\n");
}

TEST_F(CommandsTest, ExecSendsTwoEventsAroundTheCommandAndPassesTheRunOn) {
  env_.Set("OPENLINEAGE_PARENT_ID", "sched/dag/a0000000-3c3c-4a1a-8b2b-c1b95c24ff11");
  env_.Set("KEEP", "1");
  command_outcome_ = {CommandOutcome::Kind::kKilled, 15, ""};
  const Outcome o = run({"exec", "-job", "j", "-outputs", "o", "--", "x", "a b", "--"});
  EXPECT_EQ(o.status, 128 + 15);
  EXPECT_EQ(end_signal_, 15);
  EXPECT_EQ(o.out, "");
  const std::string id = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b";
  EXPECT_EQ(o.err, "lintrace: started run " + id + " of ferrowick/j\n" +
                       "lintrace: sent FAIL for run " + id +
                       ": command killed by signal 15 (SIGTERM)\n");

  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].argv, (std::vector<std::string>{"x", "a b", "--"}));
  EXPECT_EQ(commands_[0].stderr_tail, 0u);
  // The tool's environment, this run in place of the incoming parent, and
  // the incoming parent as the root.
  EXPECT_EQ(commands_[0].env,
            (std::vector<std::string>{
                "KEEP=1", "OPENLINEAGE_PARENT_ID=ferrowick/j/" + id,
                "OPENLINEAGE_ROOT_PARENT_ID=sched/dag/a0000000-3c3c-4a1a-8b2b-c1b95c24ff11",
                "OPENLINEAGE_CONTEXT={\"parent\":{\"run\":{\"runId\":\"" + id +
                    "\"},\"job\":{\"namespace\":\"ferrowick\",\"name\":\"j\"}},"
                    "\"root\":{\"run\":{\"runId\":\"a0000000-3c3c-4a1a-8b2b-c1b95c24ff11\"},"
                    "\"job\":{\"namespace\":\"sched\",\"name\":\"dag\"}}}"}));

  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(transports_made_, 1);
  const std::string job =
      R"("job":{"namespace":"ferrowick","name":"j","facets":{"jobType":{"_producer":"lintrace",)"
      R"("_schemaURL":"https://openlineage.io/spec/facets/2-0-4/JobTypeJobFacet.json#/$defs/)"
      R"(JobTypeJobFacet","processingType":"BATCH","integration":"LINTRACE","jobType":"COMMAND"}}})";
  const std::string parent =
      R"("parent":{"_producer":"lintrace","_schemaURL":"https://openlineage.io/spec/facets/)"
      R"(1-2-0/ParentRunFacet.json#/$defs/ParentRunFacet","run":{"runId":)"
      R"("a0000000-3c3c-4a1a-8b2b-c1b95c24ff11"},"job":{"namespace":"sched","name":"dag"}})";
  EXPECT_EQ(requests_[0].body,
            R"({"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)" +
                job + R"(,"run":{"runId":")" + id + R"(","facets":{)" + parent + "}}," +
                R"("outputs":[{"namespace":"ferrowick","name":"o"}]})");
  EXPECT_EQ(requests_[1].body,
            R"({"eventType":"FAIL","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",)"
            R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)" +
                job + R"(,"run":{"runId":")" + id +
                R"(","facets":{"errorMessage":{"_producer":"lintrace","_schemaURL":)"
                R"("https://openlineage.io/spec/facets/1-0-1/ErrorMessageRunFacet.json#/$defs/)"
                R"x(ErrorMessageRunFacet","message":"command killed by signal 15 (SIGTERM)",)x"
                R"("programmingLanguage":"shell"},)" +
                parent + "}}," + R"("outputs":[{"namespace":"ferrowick","name":"o"}]})");
}

TEST_F(CommandsTest, ExecDryRunNeedsNoServerSettings) {
  env_.Set("MARQUEZ_TIMEOUT", "never");
  const Outcome o = run({"exec", "-dry-run", "-job", "j", "--", "true"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The event lines go to standard error: standard output is the command's.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2);
  EXPECT_EQ(transports_made_, 0);
  EXPECT_EQ(commands_.size(), 1u);
}

TEST_F(CommandsTest, WordListOfTheCompletions) {
  // The handlers are asked for their options as for "-h": nothing is sent,
  // run or printed but the list, whatever the environment says.
  env_.Set("MARQUEZ_URL", "http://marquez:5000");
  env_.Set("LINTRACE_OUTBOX", "/nonexistent");
  const Outcome o = run({"__words"});
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(transports_made_, 0);
  EXPECT_TRUE(commands_.empty());
  std::vector<std::string> lines;
  std::istringstream records(o.out);
  for (std::string line; std::getline(records, line);) lines.push_back(line);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Every row of the table: its words, and its option set where it has one.
  for (const Command& row : commandTable()) {
    if (row.words.starts_with('-') || row.words.starts_with('_')) continue;
    const std::string words(row.words);
    EXPECT_TRUE(has("command\t" + words + '\t' + std::string(row.summary))) << words;
    if (row.handler != nullptr && !row.options.empty()) {
      EXPECT_TRUE(has("options\t" + words + '\t' + std::string(row.options))) << words;
    }
  }
  for (const char* line : {
           "option\tevent send\t-file\tfile\tFile of events, one JSON object a line (default: "
           "standard input)",
           "option\texec\t-strict\tswitch\tFail when an event cannot be sent",
           "option\tlineage\t-depth\tint\tLineage depth",
           "option\trun\t-marquez\tstring\tMarquez URL",
           "value\tsearch\t-type\tdataset",
           "value\trun\t-format\tjson",
       }) {
    EXPECT_TRUE(has(line)) << line;
  }
  EXPECT_FALSE(has("command\t-h\t"));
  EXPECT_EQ(run({"__words", "x"}).status, kExitUsage);
}

}  // namespace
}  // namespace lintrace
