/*
 * Builds delivery chains from hand-set configurations and checks what becomes of an event sent
 * through each: delivered, printed, skipped, kept or refused. HTTP is replaced by a fake that
 * answers from a list of statuses, while the outbox and the file transport work on real files in a
 * temporary folder. The fakes write into a list and a counter of the fixture, so a test can tell
 * how many transports were made and what reached them. Tests with older kept events first put
 * these into the outbox folder through a store of their own, then assemble the chain over the same
 * folder.
 */
#include "delivery/chain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "delivery/testing/scripted_transport.h"

namespace lintrace::delivery {
namespace {

using testing::TempDir;

// Answers each request with the next scripted status (the last repeats)
// and records the URLs and bodies.
class Statuses final : public http::Transport {
 public:
  // The script must hold at least one status, since RoundTrip indexes it up to size() - 1; `seen`
  // is borrowed and has to outlive the transport.
  Statuses(std::vector<int> script, std::vector<std::string>* seen)
      : script_(std::move(script)), seen_(seen) {}
  Result<http::Response> RoundTrip(const http::Request& request) override {
    // The workers of one chain send at once, each through a fake of its own.
    static std::mutex record;
    std::lock_guard lock(record);
    seen_->push_back(request.url.ForRequest() + " " + request.body);
    http::Response answer;
    // With the script {201, 422} the first request gets 201 and the second 422, as does each later
    // one: next_ goes on counting, but the index stops at the last entry.
    answer.status = script_[std::min(next_++, script_.size() - 1)];
    // The body ends up in the error's text: a 422 is told as "API error (status 422): no".
    if (answer.status >= 300) answer.body = "no";
    return answer;
  }

 private:
  std::vector<int> script_;
  std::size_t next_ = 0;
  std::vector<std::string>* seen_;
};

// The services point into the fixture (events, err, seen, made), which therefore has to outlive
// the chains made with them. gtest makes a new fixture for each TEST_F, so nothing carries over
// between tests.
struct ChainFixture : ::testing::Test {
  Services services(std::vector<int> statuses = {201}) {
    // The lambda copies the statuses, so each transport made starts at the beginning of the
    // script, while all of them record into the one `seen`. The clocks, the random source and
    // sleeping keep their real defaults.
    return {.make_http =
                [this, statuses](const http::TransportOptions&) {
                  ++made;
                  return std::make_unique<Statuses>(statuses, &seen);
                },
            .events = &events,
            .err = &err};
  }
  TempDir dir;
  std::ostringstream events, err;
  std::vector<std::string> seen;
  int made = 0;
};

TEST_F(ChainFixture, AssembledFromTheConfiguration) {
  using Kind = Outcome::Kind;
  struct Case {
    const char* what;
    std::function<void(config::Configuration&)> set;
    bool dry_run;
    std::optional<Kind> kind;  // nullopt: Assemble fails with `error`
    // Empty for a failing case when only the failure is checked, not its text.
    std::string error;
    // The last case expects 1 although it fails: the HTTP transport is made before the outbox
    // folder turns out to be impossible.
    int http_made;
    bool printed;
  };
  const std::string dir_path = dir.path();
  // The order matters: the file case writes events.log, and the last case then asks for an outbox
  // below that path, which cannot be made because events.log is a regular file.
  const Case cases[] = {
      {"http", [](auto&) {}, false, Kind::kDelivered, "", 1, false},
      {"disabled", [](auto& c) { c.disabled = true; }, false, Kind::kSkipped, "", 0, false},
      {"disabled over -dry-run", [](auto& c) { c.disabled = true; }, true, Kind::kSkipped, "", 0,
       false},
      {"-dry-run", [](auto&) {}, true, Kind::kPrinted, "", 0, true},
      {"console", [](auto& c) { c.type = config::TransportType::kConsole; }, false, Kind::kPrinted,
       "", 0, true},
      {"file",
       [&](auto& c) {
         c.type = config::TransportType::kFile;
         c.file = {dir_path + "/events.log", true};
       },
       false, Kind::kDelivered, "", 0, false},
      {"file without its path",
       [](auto& c) {
         c.type = config::TransportType::kFile;
         c.type_source = "openlineage.yml";
       },
       false, std::nullopt,
       "invalid setting in openlineage.yml: transport.log_file_path: the file transport needs one",
       0, false},
      {"kafka without a topic",
       [](auto& c) {
         c.type = config::TransportType::kKafka;
         c.type_source = "OPENLINEAGE__TRANSPORT__TYPE";
       },
       false, std::nullopt,
       "invalid setting in OPENLINEAGE__TRANSPORT__TYPE: transport.topic: the kafka transport "
       "needs one",
       0, false},
      {"an outbox that cannot be made",
       [&](auto& c) { c.delivery.outbox = dir_path + "/events.log/outbox"; }, false, std::nullopt,
       "", 1, false},
  };
  for (const Case& c : cases) {
    config::Configuration configuration;
    c.set(configuration);
    // One fixture serves the whole table, so what the previous case counted and recorded is
    // cleared first.
    made = 0;
    events.str("");
    seen.clear();
    auto chain = Chain::Assemble(
        configuration, {.url = "http://127.0.0.1:9/base", .dry_run = c.dry_run}, services());
    EXPECT_EQ(made, c.http_made) << c.what;
    if (!c.kind) {
      ASSERT_FALSE(chain) << c.what;
      if (!c.error.empty()) {
        EXPECT_EQ(chain.error().text(), c.error) << c.what;
      }
      continue;
    }
    ASSERT_TRUE(chain) << c.what << ": " << chain.error().text();
    auto sent = (*chain)->Send(R"({"eventType":"START"})");
    ASSERT_TRUE(sent) << c.what << ": " << sent.error().error.text();
    EXPECT_EQ(sent->kind, *c.kind) << c.what;
    EXPECT_EQ((*chain)->prints(), c.printed) << c.what;
    EXPECT_EQ(events.str(), c.printed ? "{\"eventType\":\"START\"}\n" : "") << c.what;
    // Only the plain HTTP case gets here with 1, as the failing outbox case has already gone on to
    // the next round.
    if (c.http_made == 1) {
      // The event path below the route's URL.
      EXPECT_EQ(seen, std::vector<std::string>{
                          "http://127.0.0.1:9/base/api/v1/lineage {\"eventType\":\"START\"}"});
    }
  }
}

TEST_F(ChainFixture, AnEventKeptBehindOlderOnesGoesOutWithThemOrFailsAsItWouldHaveAtOnce) {
  config::Configuration c;
  c.delivery.outbox = dir.path() + "/outbox";
  {
    // The scope ends this store before the chain opens the same folder.
    auto older = OutboxStore::Open(c.delivery.outbox, SystemNow, SystemRandom);
    ASSERT_TRUE(older);
    ASSERT_TRUE(older->Keep(R"({"n":1})"));
  }
  auto chain = Chain::Assemble(c, {.url = "http://127.0.0.1:9"}, services({201}));
  ASSERT_TRUE(chain);
  auto sent = (*chain)->Send(R"({"n":2})");
  ASSERT_TRUE(sent) << sent.error().error.text();
  EXPECT_EQ(sent->kind, Outcome::Kind::kDelivered);
  // One request for the older event and one for the new.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE((*chain)->outbox()->List()->empty());

  // Behind an older event again, and the server refuses the new one: it
  // fails, and nothing of it stays.
  {
    auto older = OutboxStore::Open(c.delivery.outbox, SystemNow, SystemRandom);
    ASSERT_TRUE(older->Keep(R"({"n":3})"));
  }
  // The outbox goes out in order, so the older event uses up the 201 and the new one meets the
  // 422.
  auto refusing = Chain::Assemble(c, {.url = "http://127.0.0.1:9"}, services({201, 422}));
  ASSERT_TRUE(refusing);
  auto refused = (*refusing)->Send(R"({"n":4})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.text(), "API error (status 422): no");
  EXPECT_TRUE((*refusing)->outbox()->List()->empty());
  // A folder never made and one left empty are equally good. Existence is asked first because
  // is_empty throws on a missing path.
  EXPECT_FALSE(std::filesystem::exists(c.delivery.outbox + "/refused") &&
               !std::filesystem::is_empty(c.delivery.outbox + "/refused"));
  // Neither half warns: the older events were accepted, and the refusal of the new one is returned
  // to the caller instead.
  EXPECT_EQ(err.str(), "");
}

TEST_F(ChainFixture, TheOutboxsOwnSettingGivesTheDrainItsWorkers) {
  // outbox.parallel: 3 gives three workers besides the transport, and the
  // older kept events go out over them before the new one.
  config::Configuration c;
  c.delivery.outbox = dir.path() + "/outbox";
  c.delivery.parallel = 3;
  {
    auto older = OutboxStore::Open(c.delivery.outbox, SystemNow, SystemRandom);
    for (const char* e : {R"({"run":{"runId":"a"}})", R"({"run":{"runId":"b"}})"}) {
      ASSERT_TRUE(older->Keep(e));
    }
  }
  auto chain = Chain::Assemble(c, {.url = "http://127.0.0.1:9"}, services({201}));
  ASSERT_TRUE(chain) << chain.error().text();
  // One transport for the lane and three for the workers, although the route leaves its own
  // parallel at 1.
  EXPECT_EQ(made, 4);
  EXPECT_EQ((*chain)->workers().size(), 3u);
  auto sent = (*chain)->Send(R"({"run":{"runId":"c"}})");
  ASSERT_TRUE(sent) << sent.error().error.text();
  EXPECT_EQ(sent->kind, Outcome::Kind::kDelivered);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE((*chain)->outbox()->List()->empty());
  // Without an outbox the setting gives nothing.
  c.delivery.outbox.clear();
  // Without this the 4 transports of the first chain would be counted again.
  made = 0;
  auto plain = Chain::Assemble(c, {.url = "http://127.0.0.1:9"}, services({201}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE((*plain)->workers().empty());
}

TEST_F(ChainFixture, ACompositeKeepsAnEventForTheMembersThatDidNotTakeIt) {
  // The server is down and the file takes every event: each is kept in the
  // server's own folder, in order, and the file's holds nothing.
  config::Configuration c;
  c.type = config::TransportType::kComposite;
  c.delivery.outbox = dir.path() + "/outbox";
  config::MemberTransport server, audit;
  server.name = "server";
  audit.name = "audit";
  audit.type = config::TransportType::kFile;
  audit.file = {dir.path() + "/audit.log", true};
  c.composite.members = {server, audit};
  // The single 503 repeats, so the server's lane never gets through, however often it tries.
  auto chain = Chain::Assemble(c, {.url = "http://127.0.0.1:9"}, services({503}));
  ASSERT_TRUE(chain) << chain.error().text();
  EXPECT_EQ((*chain)->outbox(), nullptr);
  ASSERT_EQ((*chain)->lanes().size(), 2u);
  for (const char* event : {R"({"n":1})", R"({"n":2})"}) {
    auto sent = (*chain)->Send(event);
    ASSERT_TRUE(sent) << sent.error().error.text();
    // Delivered because the file took it; that the server's lane only kept it shows in its folder
    // and in the warning.
    EXPECT_EQ(sent->kind, Outcome::Kind::kDelivered);
  }
  OutboxStore* kept = (*chain)->lanes()[0]->outbox();
  EXPECT_EQ(kept->dir(), c.delivery.outbox + "/server");
  auto names = kept->List();
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ(kept->Read((*names)[0])->event, R"({"n":1})");
  EXPECT_EQ(kept->Read((*names)[1])->event, R"({"n":2})");
  EXPECT_TRUE((*chain)->lanes()[1]->outbox()->List()->empty());
  // Position 0 means that the stream starts with this text. The comparison stops after the folder,
  // leaving out the kept file's name and the second event's warning.
  EXPECT_EQ(
      err.str().find("Warning: event not sent to server (API error (status 503): no); kept in " +
                     c.delivery.outbox + "/server/"),
      0u)
      << err.str();
}

}  // namespace
}  // namespace lintrace::delivery
