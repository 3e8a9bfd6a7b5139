/*
 * Scripts the members' answers and checks how the composite folds them: which members got the
 * event, the outcome or failure returned, and the exact warnings on the error stream. One table
 * runs three members through combinations of the two continue flags; a second test looks only at
 * the transient mark of a joined failure.
 */
#include "delivery/composite_transport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "delivery/testing/scripted_transport.h"

namespace lintrace::delivery {
namespace {

using testing::Final;
using testing::Ok;
using testing::ScriptedTransport;
using testing::Transient;

Delivered Kept() { return Outcome{Outcome::Kind::kKept, "/box/a/e.json", "busy"}; }

TEST(CompositeTransportTest, EachMemberInTurnAsTheFlagsSay) {
  struct Case {
    const char* what;
    bool on_failure, on_success;
    std::vector<Delivered> answers;  // of the members a, b, c
    // A 0 shows that the sending stopped before that member.
    std::vector<std::size_t> got;    // how many events each member got
    std::optional<Outcome::Kind> kind;
    std::string text;  // the failure's, or a kept outcome's cause
    // The whole of the error stream, compared for failed events too; there it stays empty, since
    // the returned text names the members.
    std::string warned;
  };
  // In "stop at the first failure" a has taken the event, yet the result is b's failure and c gets
  // nothing. In "a member that kept it has not taken it" on_success is false, but a's keeping does
  // not stop the sending: b gets the event and takes it, and only then is c left out.
  const Case cases[] = {
      {"all take it", true, true, {Ok(), Ok(), Ok()}, {1, 1, 1}, Outcome::Kind::kDelivered, "", ""},
      {"one fails, the others take it",
       true,
       true,
       {Ok(), Final("no"), Ok()},
       {1, 1, 1},
       Outcome::Kind::kDelivered,
       "",
       "Warning: event not sent to b (no)\n"},
      {"every member fails",
       true,
       true,
       {Transient("down"), Final("no"), Transient("gone")},
       {1, 1, 1},
       std::nullopt,
       "a: down; b: no; c: gone",
       ""},
      {"stop at the first failure",
       false,
       true,
       {Ok(), Final("no"), Ok()},
       {1, 1, 0},
       std::nullopt,
       "b: no",
       ""},
      {"the first that takes it is the last",
       true,
       false,
       {Final("no"), Ok(), Ok()},
       {1, 1, 0},
       Outcome::Kind::kDelivered,
       "",
       "Warning: event not sent to a (no)\n"},
      {"a member that kept it has not taken it",
       true,
       false,
       {Kept(), Ok(), Ok()},
       {1, 1, 0},
       Outcome::Kind::kDelivered,
       "",
       "Warning: event not sent to a (busy); kept in /box/a/e.json\n"},
      {"kept where nothing took it",
       true,
       true,
       {Final("no"), Kept(), Transient("down")},
       {1, 1, 1},
       Outcome::Kind::kKept,
       "b: busy",
       "Warning: event not sent to a (no)\nWarning: event not sent to c (down)\n"},
  };
  for (const Case& c : cases) {
    // The members hold raw pointers, so the links are owned here; behind unique_ptr each keeps its
    // address while the vector grows.
    std::vector<std::unique_ptr<ScriptedTransport>> links;
    std::vector<CompositeTransport::Member> members;
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      links.push_back(std::make_unique<ScriptedTransport>(std::vector<Delivered>{c.answers[i]}));
      members.push_back({names[i], links.back().get()});
    }
    std::ostringstream err;
    CompositeTransport composite(std::move(members), c.on_failure, c.on_success, err);
    Delivered sent = composite.Send(R"({"eventType":"START"})");
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i]->sent.size(), c.got[i]) << c.what << ": member " << names[i];
    }
    EXPECT_EQ(err.str(), c.warned) << c.what;
    if (!c.kind) {
      ASSERT_FALSE(sent) << c.what;
      EXPECT_EQ(sent.error().error.text(), c.text) << c.what;
      continue;
    }
    ASSERT_TRUE(sent) << c.what << ": " << sent.error().error.text();
    EXPECT_EQ(sent->kind, *c.kind) << c.what;
    if (sent->kept()) {
      EXPECT_EQ(sent->cause, c.text) << c.what;
    }
  }
}

TEST(CompositeTransportTest, FailsForAPassingCauseOnlyWhenEveryMemberDid) {
  // a fails transiently both times and b follows the flag: two passing causes give a transient
  // failure, while one final cause beside a passing one does not.
  for (bool transient : {true, false}) {
    ScriptedTransport a({Transient("down")});
    ScriptedTransport b({transient ? Transient("gone") : Final("no")});
    std::ostringstream err;
    CompositeTransport composite({{"a", &a}, {"b", &b}}, true, true, err);
    Delivered sent = composite.Send("{}");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().transient, transient);
  }
}

}  // namespace
}  // namespace lintrace::delivery
