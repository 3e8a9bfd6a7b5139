/*
 * Exercises the delivery links one by one and then together: retries, the classing of HTTP
 * answers, the check of an event's text, and the outbox with its sender and flush. Scripted or
 * fake transports answer from a list and record what they were handed, so a test can compare the
 * exact bytes and their order. Outbox tests work on a real folder held by the fixture, and a
 * second store opened on it plays a later command. Where a wait is under test, sleeping is
 * recorded or moves a clock variable, so it costs no real time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>

#include "delivery/event_check.h"
#include "delivery/flush.h"
#include "delivery/http_event_transport.h"
#include "delivery/outbox_sender.h"
#include "delivery/retry.h"
#include "delivery/testing/scripted_transport.h"
#include "http/testing/fake_transport.h"

namespace lintrace::delivery {
namespace {

using std::chrono::milliseconds;
using testing::Final;
using testing::Ok;
using testing::ScriptedTransport;
using testing::TempDir;
using testing::Transient;

// A policy that records its sleeps instead of sleeping; random bytes 0xFF.
struct Waits {
  // The returned policy holds `this` through its sleep function, so a Waits must outlive the
  // transport that is given the policy and is declared before it.
  RetryPolicy Policy(int retries) {
    return RetryPolicy(
        retries,
        [](std::span<std::uint8_t> b) -> Status {
          for (auto& x : b) x = 0xFF;
          return {};
        },
        [this](milliseconds d) { slept.push_back(d); }, [] { return SteadyNow(); });
  }
  std::vector<milliseconds> slept;
};

// A retry count of 3 allows up to 4 sends. The error names the attempts only when there was more
// than one: "refused (after 4 attempts)" against plain "refused" when no retries are allowed.
TEST(RetryingTransport, TriesTheSameBytesUntilSuccessFinalFailureOrTheLastRetry) {
  struct Case {
    const char* what;
    // May be shorter than the sends: the one answer of "always down" has to serve all four, so the
    // last answer repeats.
    std::vector<Delivered> script;
    int retries;
    std::size_t sends;
    std::optional<std::string> error;  // nothing: delivered
  } cases[] = {
      {"first try", {Ok()}, 3, 1, {}},
      {"two blips", {Transient("reset"), Transient("reset"), Ok()}, 3, 3, {}},
      {"always down", {Transient("refused")}, 3, 4, "refused (after 4 attempts)"},
      {"then refused", {Transient("503"), Final("404")}, 3, 2, "404 (after 2 attempts)"},
      {"refused at once", {Final("422")}, 3, 1, "422"},
      {"no retries", {Transient("refused")}, 0, 1, "refused"},
  };
  for (const Case& c : cases) {
    ScriptedTransport inner(c.script);
    Waits waits;
    RetryingTransport retry(inner, waits.Policy(c.retries));
    Delivered sent = retry.Send(R"({"eventType":"START"})");
    EXPECT_EQ(inner.sent.size(), c.sends) << c.what;
    for (const std::string& bytes : inner.sent) EXPECT_EQ(bytes, R"({"eventType":"START"})");
    // Waits fall between tries only, so there is one fewer than sends: 4 sends give 3, and a
    // single send gives none.
    EXPECT_EQ(waits.slept.size(), c.sends - 1) << c.what;
    if (!c.error) {
      EXPECT_TRUE(sent.has_value()) << c.what;
    } else {
      ASSERT_FALSE(sent.has_value()) << c.what;
      EXPECT_EQ(sent.error().error.text(), *c.error) << c.what;
    }
  }
}

// The peer's 2500 ms is used as it stands, although it is above the 1000 ms that bounds the wait
// after "down", which came without a hint.
TEST(RetryingTransport, WaitsAsThePeerAsksAndWithinTheBoundsOtherwise) {
  ScriptedTransport inner({Transient("busy", milliseconds(2500)), Transient("down"), Ok()});
  Waits waits;
  RetryingTransport retry(inner, waits.Policy(5));
  ASSERT_TRUE(retry.Send("{}").has_value());
  ASSERT_EQ(waits.slept.size(), 2u);
  EXPECT_EQ(waits.slept[0], milliseconds(2500));
  EXPECT_LE(waits.slept[1], milliseconds(1000));
}

// For status 500 the body decides: a JSON object whose `code` is the number 400 makes it final,
// while the string "400", another code, HTML or an empty body leave it transient. The class of the
// status is not enough either: 408 and 429 are transient, 501 and 505 are final.
TEST(IsTransientAnswer, StatusesAndTheServersSignOfAnUnreadableEvent) {
  struct Case {
    int status;
    const char* body;
    bool transient;
  } cases[] = {
      {408, "", true},
      {429, "", true},
      {500, "", true},
      {500, "<html>oops</html>", true},
      {500, R"({"code":500,"message":"db down"})", true},
      {500, R"({"code":400,"message":"Unable to process JSON"})", false},
      {500, R"({"code":"400"})", true},
      {502, "", true},
      {503, "", true},
      {504, "", true},
      {400, "", false},
      {401, "", false},
      {404, "", false},
      {409, "", false},
      {422, R"({"errors":["run.runId must not be null"]})", false},
      {501, "", false},
      {505, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTransientAnswer(c.status, c.body), c.transient) << c.status << " " << c.body;
  }
}

TEST(HttpEventTransport, PostsTheBytesAndClassifiesTheAnswer) {
  // This instant is 08:49:37 on the day named in the 429 row, ten seconds before that row's
  // 08:49:47, hence its 10000 ms.
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  auto answer = [](int status, std::string retry_after) {
    http::Response r;
    r.status = status;
    r.body = "busy";
    r.retry_after = std::move(retry_after);
    return Result<http::Response>(std::move(r));
  };
  struct Case {
    Result<http::Response> answer;
    bool ok, transient;
    // Nothing here means the failure must carry no wait. A "4" becomes 4000 on the 503 row but is
    // dropped on the 502 row.
    std::optional<long> wait_ms;
    std::string text;
  } cases[] = {
      {answer(201, ""), true, false, {}, ""},
      {answer(503, "4"), false, true, 4000, "API error (status 503): busy"},
      {answer(429, "Sun, 06 Nov 1994 08:49:47 GMT"), false, true, 10000,
       "API error (status 429): busy"},
      {answer(502, "4"), false, true, {}, "API error (status 502): busy"},  // hint only on 429/503
      // The base URL has a path: the 404 comes with the hint.
      {answer(404, ""),
       false,
       false,
       {},
       "API error (status 404): busy\nhint: the server URL should be its root (like "
       "http://marquez:5000), without /api/v1"},
      {std::unexpected(Error("Post \"u\": connect: refused").Transient()),
       false,
       true,
       {},
       "failed to send request: Post \"u\": connect: refused"},
      {std::unexpected(Error("Post \"u\": stopped after 10 redirects")),
       false,
       false,
       {},
       "failed to send request: Post \"u\": stopped after 10 redirects"},
  };
  for (Case& c : cases) {
    std::vector<http::Request> requests;
    // One answer is queued for each row, as the transport makes a single exchange and leaves
    // retries to the link around it.
    std::deque<Result<http::Response>> answers{c.answer};
    HttpEventTransport transport(
        {"http://127.0.0.1:5000/base", "/api/v1/lineage", false, false},
        std::make_unique<http::testing::FakeTransport>(&requests, &answers), [now] { return now; });
    Delivered sent = transport.Send(R"({"a":"<&>"})");
    ASSERT_EQ(requests.size(), 1u) << c.text;
    EXPECT_EQ(requests[0].body, R"({"a":"<&>"})");
    EXPECT_EQ(requests[0].url.ForRequest(), "http://127.0.0.1:5000/base/api/v1/lineage");
    EXPECT_EQ(sent.has_value(), c.ok) << c.text;
    if (sent) continue;
    EXPECT_EQ(sent.error().error.text(), c.text);
    EXPECT_EQ(sent.error().transient, c.transient) << c.text;
    EXPECT_EQ(sent.error().wait.has_value(), c.wait_ms.has_value()) << c.text;
    if (c.wait_ms && sent.error().wait) {
      EXPECT_EQ(sent.error().wait->count(), *c.wait_ms);
    }
  }
}

// The brace inside the string "}" must not end the object, and white space on either side is
// allowed. Text cut off inside the object gives "unexpected EOF", while no text at all gives
// "EOF".
TEST(CheckEvent, OneObjectAndNothingAfterIt) {
  EXPECT_TRUE(CheckEvent(R"({"eventType":"START","x":"}"})").has_value());
  EXPECT_TRUE(CheckEvent("  {}\r").has_value());
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1]", "not a JSON object (found array)"},
      {"\"x\"", "not a JSON object (found string)"},
      {"{} x", "unexpected text after the object"},
      {"{}{}", "unexpected text after the object"},
      {"{\"a\":", "unexpected EOF"},
      {"", "EOF"},
  };
  for (const Case& c : cases) {
    Status checked = CheckEvent(c.text);
    ASSERT_FALSE(checked.has_value()) << c.text;
    EXPECT_EQ(checked.error().text(), c.error) << c.text;
  }
}

// Outbox, sender and flush together, on a real folder.
struct OutboxFixture : ::testing::Test {
  // Each call opens the same folder anew, so a test can act as a second command on what the first
  // one left. A failed open is noted with EXPECT, because ASSERT returns without a value and does
  // not compile in a function that has a result.
  OutboxStore Store() {
    auto store = OutboxStore::Open(dir.path() + "/outbox", SystemNow, SystemRandom);
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }
  std::vector<std::string> Contents(OutboxStore& store) {
    std::vector<std::string> events;
    const std::vector<std::string> names = *store.List();
    for (const std::string& name : names) events.push_back(store.Read(name)->event);
    return events;
  }
  TempDir dir;
};

TEST_F(OutboxFixture, AFileNotedAsDeliveredIsRemovedUnsentByTheNextFlush) {
  // A flush killed after the 2xx of the first event and before its removal
  // left both files; the next one sends only the second.
  OutboxStore store = Store();
  auto first = store.Keep(R"({"n":1})");
  ASSERT_TRUE(store.Keep(R"({"n":2})").has_value());
  ASSERT_TRUE(store.NoteDelivered(*first).has_value());
  OutboxStore next = Store();
  ScriptedTransport up({Ok()});
  auto report = Flush(next, up, {});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(up.sent, std::vector<std::string>{R"({"n":2})"});
  // The event noted as delivered is removed without being sent or counted, so the second one alone
  // makes this 1.
  EXPECT_EQ(report->sent, 1u);
  EXPECT_TRUE(std::filesystem::is_empty(next.dir()));
}

// Fails for a passing cause the events that hold "busy"; takes the others.
class BusyOn final : public EventTransport {
 public:
  Delivered Send(std::string_view event) override {
    sent.emplace_back(event);
    if (event.find("busy") != std::string_view::npos) return Transient("busy");
    return {};
  }
  std::vector<std::string> sent;
};

// Twelve events go in, round by round over the runs r0, r1 and r2, so event k of run r is events[3
// * k + r]. The busy one is events[4]; of its run, events[1] goes before it, and events[7] and
// events[10] must stay behind it.
TEST_F(OutboxFixture, AParallelFlushKeepsEachRunInOrderAndStopsAtAPassingFailure) {
  OutboxStore store = Store();
  std::vector<std::string> events;
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 3; ++r) {
      const bool busy = r == 1 && k == 1;
      events.push_back(R"({"run":{"runId":"r)" + std::to_string(r) + R"("},"k":)" +
                       std::to_string(k) + (busy ? R"(,"busy":1})" : "}"));
      ASSERT_TRUE(store.Keep(events.back()).has_value());
    }
  }
  BusyOn a, b;
  // With workers passed, every send goes through them and this transport must stay untouched.
  ScriptedTransport unused({Ok()});
  auto report = Flush(store, unused, {}, std::nullopt, SteadyNow, false, {{&a}, {&b}});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_TRUE(unused.sent.empty());
  ASSERT_TRUE(report->stopped.has_value());
  // The busy event's run got nothing after it; each worker sent each run's
  // events in their order.
  for (const BusyOn* w : {&a, &b}) {
    // Which worker gets run r1 is not fixed, so both are looked at and an empty list passes. The
    // one that has it must show events[1] and the failed events[4], nothing later.
    std::vector<std::string> r1;
    for (const std::string& e : w->sent) {
      if (e.find("\"r1\"") != std::string::npos) r1.push_back(e);
    }
    if (!r1.empty()) {
      EXPECT_EQ(r1, (std::vector<std::string>{events[1], events[4]}));
    }
  }
  const std::vector<std::string> left = Contents(store);
  // How far the other runs got before the stop depends on timing, so only the sum of the two
  // counts is fixed, at 12.
  EXPECT_EQ(report->sent + report->kept, events.size());
  EXPECT_EQ(left.size(), report->kept);
  // What is left is in the order kept, and holds the busy run's rest.
  std::vector<std::string> expected;
  for (const std::string& e : events) {
    if (std::find(left.begin(), left.end(), e) != left.end()) expected.push_back(e);
  }
  EXPECT_EQ(left, expected);
  for (std::size_t i : {4u, 7u, 10u}) {
    EXPECT_NE(std::find(left.begin(), left.end(), events[i]), left.end()) << events[i];
  }
}

// Three senders take part: one keeps a transient failure and then the event after it, one shows
// that a final failure leaves nothing in the outbox, and one without a store has to hand even a
// transient failure back to the caller.
TEST_F(OutboxFixture, SenderKeepsOnlyTransientFailuresAndThenKeepsBehindThem) {
  OutboxStore store = Store();
  ScriptedTransport down({Transient("connection refused")});
  OutboxSender sender(&store, down, nullptr);
  auto first = sender.Send(R"({"n":1})");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->kept());
  EXPECT_EQ(first->cause, "connection refused");
  EXPECT_TRUE(first->file.starts_with(store.dir() + "/"));
  // Behind a kept event, the next is kept unsent, in order.
  auto second = sender.Send(R"({"n":2})");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->kept());
  EXPECT_EQ(down.sent.size(), 1u);
  EXPECT_EQ(Contents(store), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));

  TempDir other;
  auto fresh = OutboxStore::Open(other.path(), SystemNow, SystemRandom);
  ScriptedTransport refusing({Final("API error (status 422): bad")});
  OutboxSender strict(&*fresh, refusing, nullptr);
  auto refused = strict.Send("{}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.text(), "API error (status 422): bad");
  EXPECT_TRUE(fresh->List()->empty());

  ScriptedTransport none({Transient("down")});
  OutboxSender passthrough(nullptr, none, nullptr);
  auto lost = passthrough.Send("{}");
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(lost.error().transient);
}

// COMPLETE must not overtake START, so it is kept although the peer would take it; the drain then
// sends both, oldest first.
TEST_F(OutboxFixture, NewEventGoesBehindKeptOnesAndTheDrainSendsThemInOrder) {
  OutboxStore store = Store();
  ASSERT_TRUE(store.Keep(R"({"eventType":"START"})").has_value());
  OutboxStore again = Store();  // a later command
  ScriptedTransport up({Ok()});
  OutboxSender sender(&again, up, nullptr);
  auto mine = sender.Send(R"({"eventType":"COMPLETE"})");
  ASSERT_TRUE(mine.has_value());
  EXPECT_TRUE(mine->kept());
  EXPECT_TRUE(up.sent.empty());
  auto drained = sender.Drain(std::chrono::seconds(10), nullptr);
  // The count is 1 although two events go out, so it cannot be read as the number of sends.
  EXPECT_EQ(drained.sent, 1u);
  EXPECT_EQ(up.sent,
            (std::vector<std::string>{R"({"eventType":"START"})", R"({"eventType":"COMPLETE"})"}));
  EXPECT_TRUE(again.List()->empty());
}

TEST_F(OutboxFixture, DrainWaitsForTheLockOnlyWithinItsLimit) {
  OutboxStore store = Store();
  ASSERT_TRUE(store.Keep("{}").has_value());
  // The lock is tied to this variable, which lives to the end of the test, so the drain never gets
  // the folder.
  auto held = store.LockFolder();
  ASSERT_TRUE(held.has_value());
  OutboxStore again = Store();
  ScriptedTransport up({Ok()});
  // Sleeping only moves this variable. The sender's sleep and clock must share it, or the 1 s
  // limit would never be reached.
  std::chrono::steady_clock::time_point now{};
  OutboxSender sender(
      &again, up, nullptr, [&](milliseconds d) { now += d; }, [&] { return now; });
  ASSERT_TRUE(sender.Send("{}").has_value());
  auto drained = sender.Drain(std::chrono::seconds(1), nullptr);
  EXPECT_EQ(drained.sent, 0u);
  EXPECT_EQ(drained.kept_cause, "another process is sending the outbox");
  EXPECT_TRUE(up.sent.empty());
}

// Five events meet three answers. {"n":1} is taken, "not json" is moved aside without being sent,
// {"n":2} is refused with 422, and the 503 for {"n":3} stops the flush before {"n":4}. That gives
// sent 1, refused 2 and kept 2.
TEST_F(OutboxFixture, FlushStopsAtTransientFailureAndMovesRefusedAndDamagedAside) {
  OutboxStore store = Store();
  for (const char* event : {R"({"n":1})", "not json", R"({"n":2})", R"({"n":3})", R"({"n":4})"}) {
    ASSERT_TRUE(store.Keep(event).has_value());
  }
  ScriptedTransport server(
      {Ok(), Final("API error (status 422): no"), Transient("API error (status 503): busy")});
  std::vector<std::string> refused;
  FlushHooks hooks;
  hooks.refused = [&](const std::string&, const std::string& moved, const Error& why, bool) {
    refused.push_back(moved.substr(moved.rfind('/') + 1) + ": " + why.text());
  };
  auto report = Flush(store, server, hooks);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(report->refused, 2u);
  EXPECT_EQ(report->kept, 2u);
  ASSERT_TRUE(report->stopped.has_value());
  EXPECT_EQ(report->stopped->error.text(), "API error (status 503): busy");
  EXPECT_EQ(server.sent, (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
  EXPECT_EQ(Contents(store), (std::vector<std::string>{R"({"n":3})", R"({"n":4})"}));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_NE(refused[0].find(".json: damaged: invalid character 'o'"), std::string::npos)
      << refused[0];
  EXPECT_NE(refused[1].find(".json: API error (status 422): no"), std::string::npos);
  // Each refused event sits in refused/ with its reason beside it.
  std::size_t events = 0, answers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store.dir() + "/refused")) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".json")) ++events;
    if (name.ends_with(".json.answer")) {
      ++answers;
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_TRUE(text.starts_with("damaged: ") || text == "API error (status 422): no\n") << text;
    }
  }
  EXPECT_EQ(events, 2u);
  EXPECT_EQ(answers, 2u);
}

// The text of a file, "" when there is none.
std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A final name that sorts right after `name` (same moment and process).
std::string NameAfter(const std::string& name) {
  // The sample name serves for its length only: the last 13 characters, eight hex digits and
  // ".json", are replaced. All f is the highest such ending, and the part before it is unchanged.
  return name.substr(0, name.size() - std::string("9f3a61c0.json").size()) + "ffffffff.json";
}

// Each row plants one thing under a valid final name between two kept events. The flush must move
// it into refused/, write the reason beside it and still send the events on both sides, so one bad
// entry neither blocks the outbox nor has its content sent.
TEST_F(OutboxFixture, FlushMovesAsideWhatIsNotAKeptEventOfTheUsersAndSendsNoneOfIt) {
  const std::string event = R"({"eventType":"START"})";
  struct Case {
    const char* what;
    // Puts the thing under `path` (the planted final name); false: not here.
    std::function<bool(const std::string& path)> plant;
    const char* reason;  // in refused/<name>.answer
  };
  const std::string own = dir.path() + "/own.json";  // the user's own private JSON file
  std::ofstream(own) << R"({"secret":"of the user"})";
  chmod(own.c_str(), 0600);
  const Case cases[] = {
      {"link to the user's own file",
       [&](const std::string& p) { return symlink(own.c_str(), p.c_str()) == 0; },
       "not an event file: a symbolic link"},
      {"link to /dev/zero",
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
       "not an event file: a symbolic link"},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "not an event file: a FIFO, not a regular file"},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       "not an event file: a folder, not a regular file"},
      {"another user's file",
       [&](const std::string& p) {
         std::ofstream(p) << event;
         // Giving a file to another user takes root, so for anyone else this returns false and the
         // row is skipped.
         return geteuid() == 0 && chown(p.c_str(), 65534, 65534) == 0;
       },
       "not an event file: belongs to uid 65534, not to uid 0"},
      {"too large",
       [](const std::string& p) {
         std::ofstream(p) << "{}";
         // Truncating upwards grows the two-byte file to 67108865 bytes, one over the limit,
         // without writing them all.
         return truncate(p.c_str(), static_cast<off_t>(kMaxKeptEvent) + 1) == 0;
       },
       "not an event file: larger than 67108864 bytes"},
      {"its destination a link",
       [&](const std::string& p) {
         std::ofstream(p) << event;
         // Cutting the five characters of ".json" and adding ".to" gives the name of the event's
         // destination record. The event itself is an ordinary file here; only its record is a
         // link.
         const std::string record = p.substr(0, p.size() - 5) + ".to";
         return symlink(own.c_str(), record.c_str()) == 0;
       },
       "not an event file: its destination "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path() + "/outbox");
    OutboxStore store = Store();
    auto first = store.Keep(R"({"n":1})");
    ASSERT_TRUE(first.has_value());
    const std::string planted = NameAfter(*first);
    if (!c.plant(store.PathOf(planted))) {
      // A plant that fails half way may have left its file, as the chown row does, so it is
      // removed before the row is skipped.
      std::filesystem::remove_all(store.PathOf(planted));
      continue;  // another user's file needs root
    }
    auto last = store.Keep(R"({"n":2})");
    ASSERT_TRUE(last.has_value());
    ScriptedTransport server({Ok()});
    std::vector<std::string> moved;
    FlushHooks hooks;
    hooks.refused = [&](const std::string& name, const std::string& to, const Error&,
                        bool damaged) {
      EXPECT_TRUE(damaged);
      moved.push_back(name + " " + to);
    };
    auto report = Flush(store, server, hooks);
    ASSERT_TRUE(report.has_value()) << report.error().text();
    EXPECT_EQ(server.sent, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
    EXPECT_EQ(report->refused, 1u);
    EXPECT_EQ(moved, std::vector<std::string>{planted + " " + store.dir() + "/refused/" + planted});
    struct stat st {};
    // lstat looks at the entry itself and does not follow it, so a moved link is found as a link,
    // whatever it points to.
    EXPECT_EQ(lstat((store.dir() + "/refused/" + planted).c_str(), &st), 0);
    EXPECT_TRUE(TextOf(store.dir() + "/refused/" + planted + ".answer").starts_with(c.reason))
        << TextOf(store.dir() + "/refused/" + planted + ".answer");
    EXPECT_TRUE(store.List()->empty());
  }
}

TEST_F(OutboxFixture, ARefusalKilledPartWayBlocksNoLaterFlush) {
  OutboxStore store = Store();
  auto name = store.Keep(R"({"n":1})");
  ASSERT_TRUE(name.has_value());
  // What a refusal killed while it wrote the answer leaves behind.
  std::filesystem::create_directory(store.dir() + "/refused");
  // This is the temporary name that the answer for the same event would use. The flush must get
  // past the leftover, write the whole answer and leave no temporary file.
  const std::string left = store.dir() + "/refused/.tmp-" + *name + ".answer";
  std::ofstream(left) << "API err";
  ScriptedTransport refusing({Final("API error (status 422): no")});
  auto report = Flush(store, refusing, {});
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->refused, 1u);
  EXPECT_EQ(TextOf(store.dir() + "/refused/" + *name + ".answer"), "API error (status 422): no\n");
  EXPECT_FALSE(std::filesystem::exists(left));
  // An old one of another name goes with the stale files of the folder.
  const std::string old = store.dir() + "/refused/.tmp-x.answer";
  std::ofstream(old) << "x";
  // 7200 s is two hours, which puts the file over the one-hour age passed to RemoveStale below.
  const std::time_t then = std::time(nullptr) - 7200;
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  store.RemoveStale(std::chrono::hours(1));
  EXPECT_FALSE(std::filesystem::exists(old));
}

// The outbox holds one event recorded for a and one with no record. A flush to b sends only the
// second and reports the first as elsewhere; a flush with the last argument true then sends the
// first to b as well.
TEST_F(OutboxFixture, EachKeptEventKeepsItsDestinationAndGoesNowhereElseUnlessAsked) {
  OutboxStore store = Store();
  ScriptedTransport down({Transient("connection refused")});
  down.destination = "http http://a:5000/api/v1/lineage";
  OutboxSender sender(&store, down, nullptr);
  ASSERT_TRUE(sender.Send(R"({"to":"a"})").has_value());
  ASSERT_TRUE(store.Keep(R"({"to":"anywhere"})").has_value());  // kept with no record
  const std::vector<std::string> names = *store.List();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(store.Read(names[0])->destination, "http http://a:5000/api/v1/lineage");
  EXPECT_EQ(store.Read(names[1])->destination, "");

  ScriptedTransport b({Ok()});
  b.destination = "http http://b:5000/api/v1/lineage";
  auto report = Flush(store, b, {});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(b.sent, std::vector<std::string>{R"({"to":"anywhere"})"});
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(report->kept, 1u);
  EXPECT_EQ(report->elsewhere, 1u);
  EXPECT_EQ(report->elsewhere_to, "http http://a:5000/api/v1/lineage");
  EXPECT_EQ(Contents(store), std::vector<std::string>{R"({"to":"a"})"});

  // A new event for b does not wait behind a's.
  OutboxStore later = Store();
  OutboxSender to_b(&later, b, nullptr);
  auto direct = to_b.Send(R"({"to":"b"})");
  ASSERT_TRUE(direct.has_value());
  EXPECT_FALSE(direct->kept());
  EXPECT_EQ(b.sent.back(), R"({"to":"b"})");

  report = Flush(store, b, {}, std::nullopt, SteadyNow, true);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(report->elsewhere, 0u);
  // Nothing of the event is left: its record went with it.
  EXPECT_TRUE(std::filesystem::is_empty(store.dir()));
}

// The drain's 10 s limit is handed down to the transport as a deadline. The first exchange uses it
// up, so neither its retries nor the events behind it may be tried.
TEST_F(OutboxFixture, NoExchangeOfTheDrainRunsPastItsLimit) {
  OutboxStore store = Store();
  ASSERT_TRUE(store.Keep("{}").has_value());
  ASSERT_TRUE(store.Keep("{}").has_value());
  OutboxStore again = Store();
  std::chrono::steady_clock::time_point now{};
  // The first exchange takes all the time there is.
  struct Slow : EventTransport {
    // Notes the deadline in force and moves the clock to it, so no time is left when the transient
    // failure comes back, which would otherwise be retried. The max keeps the clock from running
    // backwards.
    Delivered Send(std::string_view) override {
      given.push_back(deadline);
      if (deadline) *now = std::max(*now, *deadline);
      return testing::Transient("request canceled (timeout exceeded while awaiting headers)");
    }
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> d) override {
      deadline = d;
    }
    std::chrono::steady_clock::time_point* now;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> given;
  } slow;
  slow.now = &now;
  // Reads the same clock as the sender. With 3 retries it would send 4 times if it did not see
  // that the time is gone.
  RetryingTransport retry(
      slow, RetryPolicy(
                3, SystemRandom, [&](milliseconds d) { now += d; }, [&] { return now; }));
  // `retry` is passed twice, as the transport and as the third argument, which the other tests
  // leave null. The deadline has to pass through it to reach `slow`.
  OutboxSender sender(
      &again, retry, &retry, [&](milliseconds d) { now += d; }, [&] { return now; });
  // Two events are already kept, so this one goes behind them without an exchange; the single
  // entry in `given` is the drain's own.
  ASSERT_TRUE(sender.Send("{}").has_value());
  auto drained = sender.Drain(std::chrono::seconds(10), nullptr);
  ASSERT_EQ(slow.given.size(), 1u);  // no retry once the time is gone
  EXPECT_EQ(slow.given[0], std::chrono::steady_clock::time_point{} + std::chrono::seconds(10));
  EXPECT_EQ(slow.deadline, std::nullopt);  // taken back after the drain
  EXPECT_EQ(drained.kept_cause, "sending the outbox took longer than 10 s");
}

}  // namespace
}  // namespace lintrace::delivery
