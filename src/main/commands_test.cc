// The handlers driven in-process, with a transport that records the requests
// and plays back scripted answers.
#include "main/commands.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <vector>

namespace lintrace {
namespace {

http::Response reply(int status, std::string body = "") {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class FakeTransport : public http::Transport {
 public:
  FakeTransport(std::vector<http::Request>* log, std::deque<Result<http::Response>>* answers)
      : log_(log), answers_(answers) {}
  Result<http::Response> RoundTrip(const http::Request& request) override {
    log_->push_back(request);
    if (answers_->empty()) return reply(201);
    auto answer = std::move(answers_->front());
    answers_->pop_front();
    return answer;
  }

 private:
  std::vector<http::Request>* log_;
  std::deque<Result<http::Response>>* answers_;
};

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
                .make_transport = [this](const Environment&) {
                  ++transports_made_;
                  return std::make_unique<FakeTransport>(&requests_, &answers_);
                }};
    const int status = runMain(ctx);
    return {status, out.str(), err.str()};
  }

  void answer(int status, std::string body) { answers_.push_back(reply(status, std::move(body))); }

  Environment env_;
  std::vector<http::Request> requests_;
  std::deque<Result<http::Response>> answers_;
  int transports_made_ = 0;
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
      {{}, 1, help(), ""},
      {{"help"}, 0, help(), ""},
      {{"-h", "x"}, 0, help(), ""},
      {{"--help"}, 0, help(), ""},
      {{"-help"}, 1, help(), "Unknown command: -help\n\n"},
      {{"HELP"}, 1, help(), "Unknown command: HELP\n\n"},
      {{""}, 1, help(), "Unknown command: \n\n"},
      {{"version", "x"}, 0, "lintrace version 1.0.0\n", ""},
      {{"dataset"}, 1, "Usage: lintrace dataset [register|get] [options]\n", ""},
      {{"dataset", "list"}, 1, "", "Unknown dataset action: list\n"},
      {{"job"}, 1, "Usage: lintrace job [register|get|runs] [options]\n", ""},
      {{"job", "run"}, 1, "", "Unknown job action: run\n"},
      {{"run"}, 1, "Usage: lintrace run [start|complete|fail|running] [options]\n", ""},
      {{"list"}, 1, "Usage: lintrace list [namespaces|jobs|datasets] [options]\n", ""},
      {{"list", "Jobs"}, 1, "", "Unknown resource: Jobs\n"},
      {{"list", "-namespace", "sales", "jobs"}, 1, "", "Unknown resource: -namespace\n"},
      {{"run", "-job", "j", "start"}, 1, "", "Error: -job is required\n"},
      {{"run", "-h"}, 1, "", "Error: -job is required\n"},
      {{"dataset", "register"}, 1, "", "Error: -name is required\n"},
      {{"job", "register", "-name="}, 1, "", "Error: -name is required\n"},
      {{"job", "runs", "nightly", "-name", "load"}, 1, "", "Error: -name is required\n"},
      {{"lineage"}, 1, "", "Error: -name is required\n"},
      {{"lineage", "orders", "-name", "x"}, 1, "", "Error: -name is required\n"},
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
  const std::string text = help();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 53);
  EXPECT_NE(text.find("\n  MARQUEZ_URL        Marquez API URL (default: http://localhost:5000)\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\nFor more information, visit: https://openlineage.io/\n"));
}

TEST_F(CommandsTest, OptionSummariesUseEnvironmentDefaults) {
  env_.Set("MARQUEZ_URL", "http://alice:s3cret@127.0.0.1:9");
  env_.Set("MARQUEZ_NAMESPACE", " ");
  const Outcome o = run({"job", "get", "-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Usage of job get:\n"
            "  -marquez string\n    \tMarquez URL (default \"http://alice:***@127.0.0.1:9\")\n"
            "  -namespace string\n    \tJob namespace (default \" \")\n");

  const Outcome run_summary = run({"run", "start", "-x"});
  EXPECT_EQ(run_summary.status, 2);
  EXPECT_TRUE(
      run_summary.err.starts_with("flag provided but not defined: -x\nUsage of run:\n"
                                  "  -event-time string\n"))
      << run_summary.err;
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(transports_made_, 0);
}

TEST_F(CommandsTest, RunSendsOneEventAndReports) {
  const Outcome o = run({"run", "Start", "-job", "j", "-run-id", "r1", "-event-time", "t",
                         "-inputs", " a , ,b,", "-outputs", "\xC2\xA0", "-producer", "p"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "✓ Run event sent successfully\n"
            "  Event Type: START\n"
            "  Job: ferrowick/j\n"
            "  Run ID: r1\n"
            "  Inputs: 2 dataset(s)\n");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, http::Method::kPost);
  EXPECT_EQ(requests_[0].url.ForRequest(), "http://localhost:5000/api/v1/lineage");
  EXPECT_EQ(requests_[0].content_type, "application/json");
  EXPECT_EQ(
      requests_[0].body,
      R"({"eventType":"START","eventTime":"t","producer":"p",)"
      R"("schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",)"
      R"("job":{"namespace":"ferrowick","name":"j"},"run":{"runId":"r1"},)"
      R"("inputs":[{"namespace":"ferrowick","name":"a"},{"namespace":"ferrowick","name":"b"}]})");
}

TEST_F(CommandsTest, RunFailures) {
  answers_.push_back(std::unexpected(Error("Post \"x\": boom")));
  Outcome o = run({"run", "start", "-job", "j"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error sending event: failed to send request: Post \"x\": boom\n");

  answer(500, "");
  o = run({"run", "start", "-job", "j", "-marquez", "http://h"});
  EXPECT_EQ(o.err, "Error sending event: API error (status 500): \n");

  answer(300, "line 1\nline 2\n");
  o = run({"dataset", "register", "-name", "a,b"});
  EXPECT_EQ(o.err, "Error registering dataset: API error (status 300): line 1\nline 2\n\n");
  answer(404, "{}");
  o = run({"job", "register", "-name", "n"});
  EXPECT_EQ(o.err, "Error registering job: API error (status 404): {}\n");
}

TEST_F(CommandsTest, Registrations) {
  Outcome o = run({"dataset", "register", "-name", "a,b", "-namespace", "", "-run-id", "r"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "✓ Dataset registered successfully\n  Namespace: \n  Name: a,b\n");
  o = run({"job", "register", "-name", "n", "-run-id", "r2"});
  EXPECT_EQ(o.out,
            "✓ Job registered successfully\n  Namespace: ferrowick\n  Name: n\n"
            "  Run ID: r2\n");
  ASSERT_EQ(requests_.size(), 2u);
  const std::string& dataset = requests_[0].body;
  EXPECT_TRUE(dataset.starts_with(R"({"eventType":"COMPLETE","eventTime":")")) << dataset;
  EXPECT_TRUE(
      dataset.ends_with(R"("job":{"namespace":"","name":"dataset-registration"},)"
                        R"("run":{"runId":"r"},"outputs":[{"namespace":"","name":"a,b"}]})"))
      << dataset;
  EXPECT_TRUE(requests_[1].body.ends_with(
      R"("job":{"namespace":"ferrowick","name":"n"},"run":{"runId":"r2"}})"))
      << requests_[1].body;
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
  };
  for (const auto& c : cases) {
    requests_.clear();
    answer(200, c.body);
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, 0) << words << o.err;
    EXPECT_EQ(o.out, c.out) << words;
    ASSERT_EQ(requests_.size(), 1u) << words;
    EXPECT_EQ(requests_[0].method, http::Method::kGet);
    EXPECT_EQ(requests_[0].url.ForRequest(), "http://localhost:5000" + c.url_tail) << words;
  }
}

TEST_F(CommandsTest, QueryFailures) {
  struct Case {
    std::vector<std::string> words;
    Result<http::Response> answer;
    std::string err;
  } cases[] = {
      {{"list", "namespaces"},
       reply(201, "created"),
       "Error getting namespaces: API error (status 201): created\n"},
      {{"dataset", "get"},
       reply(200, ""),
       "Error getting datasets: failed to decode response: EOF\n"},
      {{"job", "get"},
       reply(200, R"({"jobs":[],"x":})"),
       "Error getting jobs: failed to decode response: "},
      {{"job", "runs", "-name", "n"},
       std::unexpected(Error("Get \"u\": refused")),
       "Error getting job runs: failed to get job runs: Get \"u\": refused\n"},
      {{"lineage", "-name", "n"},
       reply(200, "[]"),
       "Error getting lineage: failed to decode response: "},
      {{"lineage", "-name", "n"},
       reply(200, R"({"a":1e400})"),
       "Error getting lineage: failed to decode response: "},
  };
  for (auto& c : cases) {
    answers_.push_back(std::move(c.answer));
    const Outcome o = run(c.words);
    const auto words = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.status, 1) << words;
    EXPECT_EQ(o.out, "") << words;
    EXPECT_TRUE(o.err.starts_with(c.err)) << words << ": " << o.err;
  }
}

TEST_F(CommandsTest, LineageRequestAndJsonForm) {
  answer(200, R"({"graph":[],"b":[1,0.5,1e21,1.5e-7],"a":"x<y","e":{}} trailing)");
  Outcome o = run({"lineage", "-name", "public.orders", "-depth", "0x10", "-format", "json"});
  EXPECT_EQ(o.status, 0) << o.err;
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

  answer(200, "null");
  o = run({"lineage", "-name", "n", "-format", "json", "-depth", "-1"});
  EXPECT_EQ(o.out, "null\n");
  EXPECT_TRUE(requests_.back().url.ForRequest().ends_with("&depth=-1"));
  answer(200, "null");
  o = run({"lineage", "-name", "n", "-format", "JSON"});
  EXPECT_EQ(o.out, "Lineage for dataset 'ferrowick/n':\n\nNo lineage information found\n");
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
  };
  for (const auto& c : cases) {
    auto value = json::Decode(c.body);
    ASSERT_TRUE(value.has_value()) << c.body;
    std::ostringstream out;
    printLineageText(out, &*value, "sales", "orders");
    EXPECT_EQ(out.str(), "Lineage for dataset 'sales/orders':\n\n" + c.report) << c.body;
  }
  std::ostringstream out;
  printLineageText(out, nullptr, "", "n");
  EXPECT_EQ(out.str(), "Lineage for dataset '/n':\n\nNo lineage information found\n");
}

}  // namespace
}  // namespace lintrace
