// The client's reads through the shared fake transport: the pages of a
// listing, and what each page's answer may fail with.
#include "openlineage/marquez_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/testing/fake_transport.h"

namespace lintrace {
namespace {

using http::testing::Cut;
using http::testing::FakeTransport;
using http::testing::Reply;

// `count` items {"name":"<prefix><n>"} from n = `from` on under `key`, and
// `tail` after the list ("" or ",\"totalCount\":N").
std::string page(std::string_view key, int from, int count, std::string_view prefix = "n",
                 std::string_view tail = "") {
  // Key and prefix are written unescaped, so they must need no JSON escapes. The text up to the
  // first item has a fixed length: for "jobs" it is the 9 characters {"jobs":[ which a later test
  // cuts off with substr(9) to put an item of its own in front.
  std::string body = "{\"" + std::string(key) + "\":[";
  for (int i = from; i < from + count; ++i) {
    if (i > from) body += ',';
    body += "{\"name\":\"" + std::string(prefix) + std::to_string(i) + "\"}";
  }
  return body + "]" + std::string(tail) + "}";
}

// The items of a listing, one line each, its fields joined by '|'.
std::string lines(const Items& items) {
  // A field that an item lacks comes out as empty text with its separator kept: a run with only an
  // ID, read under "id" and "state", gives "r1|". An empty listing gives "", an item whose fields
  // are all empty still a line of its own.
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t f = 0; f < items.fields().size(); ++f) {
      if (f != 0) out += '|';
      out += items.Text(i, items.fields()[f]);
    }
    out += '\n';
  }
  return out;
}

// Lines "<prefix><n>" for n in [from, from + count), each followed by `rest`.
std::string names(int from, int count, std::string_view rest = "", std::string_view prefix = "n") {
  // `rest` stands for the columns after the name: names(0, 2, "|") is "n0|\nn1|\n", which is what
  // lines() makes of two items read under "name" and "type" when they have no type.
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += std::string(prefix) + std::to_string(i) + std::string(rest) + "\n";
  }
  return out;
}

// A listing read into the sink of the text forms, under `fields`.
Result<Items> columns(std::vector<std::string> fields,
                      const std::function<Status(ItemSink&)>& read) {
  // A failed listing gives its error alone; the items that arrived before the failure go with the
  // local sink. What reached a sink in spite of a failure can be seen only with a sink the test
  // owns, such as NameLines below.
  Items items(std::move(fields));
  if (Status status = read(items); !status) return std::unexpected(status.error());
  return items;
}

using Query = std::function<Result<Items>(MarquezClient&)>;

// The script and the record of a test belong to the fixture, not to the transport: each client
// gets a new FakeTransport that points at the same two containers. So answers may be queued before
// the client exists, and requests read after it is gone. The clients are locals of the test
// bodies, which end before the fixture does.
class MarquezClientTest : public ::testing::Test {
 protected:
  // The default base URL has no path, so a 404 under it gets no hint about the server's root, and
  // error texts can be compared whole.
  MarquezClient client(std::string base = "http://localhost:5000") {
    return MarquezClient(std::move(base), std::make_unique<FakeTransport>(&requests_, &answers_));
  }
  // Queues one answer with status 200. Answers are used up in the order queued, one for each
  // request, so a script lists its pages in the order in which the listing asks for them.
  void answer(std::string body) { answers_.push_back(Reply(200, std::move(body))); }
  // ForRequest gives the URL as it is sent, without the fragment; a comparison of the whole vector
  // checks the number and the order of the requests as well as their texts.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.url.ForRequest());
    return out;
  }

  // Failed requests are recorded too, so a page that is read again shows up twice.
  std::vector<http::Request> requests_;
  // An entry is a Result so that a script can hold a transport failure, where no answer came at
  // all, next to answers of any status.
  std::deque<Result<http::Response>> answers_;
};

// Has the shape of Query, so that the case tables can name it without a lambda.
Result<Items> namespaces(MarquezClient& c) {
  return columns({"name"}, [&](ItemSink& s) { return c.GetNamespaces(s); });
}
// The namespace is fixed, so the expected URLs hold "/ferrowick/jobs".
Result<Items> jobs(MarquezClient& c) {
  return columns({"name"}, [&](ItemSink& s) { return c.GetJobs("ferrowick", s); });
}

TEST_F(MarquezClientTest, ListingsReadEveryPage) {
  // Completed in each case with the number of items received before that request, not with a page
  // number: pages of 2 and 2 items lead to offsets 2 and 4.
  const std::string more = "?limit=1000&offset=";
  const std::string local = "http://localhost:5000/api/v1/namespaces";
  struct Case {
    std::string what;
    std::string base;
    Query query;
    std::vector<std::string> bodies;
    std::vector<std::string> urls;  // every request, in order
    std::string items;
  } cases[] = {
      {"by totalCount: a second and a third page, each asked for at the count received so "
       "far, the base URL's path and the escaped name kept",
       "http://h/base",
       [](MarquezClient& c) {
         // Five items are promised: 2 < 5 and 4 < 5 each ask for another page. The last answer has
         // no totalCount, so the rule of the full page decides: 1 item of the 1000 asked for is
         // short, and the listing ends.
         return columns({"name"}, [&](ItemSink& s) { return c.GetJobs("postgres://db:5432", s); });
       },
       {R"({"jobs":[{"name":"a"},{"name":"b"}],"totalCount":5})",
        R"({"totalCount":5,"jobs":[{"name":"c"},{"name":"d"}]})", R"({"jobs":[{"name":"e"}]})"},
       {"http://h/base/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs",
        "http://h/base/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs" + more + "2",
        "http://h/base/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs" + more + "4"},
       "a\nb\nc\nd\ne\n"},
      {"without a usable totalCount (a text) the third page is asked for because the second "
       "was full, and ends the listing by being short",
       "http://localhost:5000",
       [](MarquezClient& c) {
         // The first page is full at 100 items, the server's default, the second at the 1000 asked
         // for. The third has 999, one too few, so no fourth request follows: 100 + 1000 + 999 =
         // 2099 items. No item has a type, hence the "|" at the end of each line.
         return columns({"name", "type"}, [&](ItemSink& s) { return c.GetJobs("ferrowick", s); });
       },
       {page("jobs", 0, 100, "n", R"(,"totalCount":"1200")"), page("jobs", 100, 1000),
        page("jobs", 1100, 999)},
       {local + "/ferrowick/jobs", local + "/ferrowick/jobs" + more + "100",
        local + "/ferrowick/jobs" + more + "1100"},
       names(0, 2099, "|")},
      {"exactly 100 namespaces: full, so one follow-up, which is empty",
       "http://localhost:5000",
       namespaces,
       {page("namespaces", 0, 100), R"({"namespaces":[]})"},
       {local, local + more + "100"},
       names(0, 100)},
      {"99 namespaces: one page",
       "http://localhost:5000",
       namespaces,
       {page("namespaces", 0, 99)},
       {local},
       names(0, 99)},
      {"a page without items ends the listing whatever totalCount says",
       "http://h/x?k=v",
       [](MarquezClient& c) {
         // The base URL has a query already, so the paging keys are joined with "&" and not with a
         // second "?". The list of the second page is null, which counts as no items; List checks
         // for that before it looks at totalCount, so the 9 promised do not keep it asking.
         return columns({"id", "state"},
                        [&](ItemSink& s) { return c.GetJobRuns("ferrowick", "a b", s); });
       },
       {R"({"runs":[{"id":"r1"}],"totalCount":9})", R"({"runs":null,"totalCount":9})"},
       {"http://h/x?k=v/api/v1/namespaces/ferrowick/jobs/a%20b/runs",
        "http://h/x?k=v/api/v1/namespaces/ferrowick/jobs/a%20b/runs&limit=1000&offset=1"},
       "r1|\n"},
      {"an empty first page",
       "http://localhost:5000",
       [](MarquezClient& c) {
         // No items have come, so the listing ends after one request although 3 are promised;
         // going by totalCount alone would ask for offset 0 again and again.
         return columns({"name", "type"},
                        [&](ItemSink& s) { return c.GetDatasets("ferrowick", s); });
       },
       {R"({"datasets":[],"totalCount":3})"},
       {local + "/ferrowick/datasets"},
       ""},
      {"totalCount wins over a full page",
       "http://localhost:5000",
       [](MarquezClient& c) {
         // By its length the page would be full and call for a follow-up, but 100 received of 100
         // promised is the end, and only one request goes out.
         return columns({"name"}, [&](ItemSink& s) { return c.GetDatasets("ferrowick", s); });
       },
       {page("datasets", 0, 100, "n", R"(,"totalCount":100)")},
       {local + "/ferrowick/datasets"},
       names(0, 100)},
      {"totalCount wins over a short page",
       "http://localhost:5000",
       [](MarquezClient& c) {
         // 3.0 is a whole number and is accepted as a total. 2 < 3 asks for a second page, though
         // 2 items are far fewer than a full first page would hold.
         return columns({"name"}, [&](ItemSink& s) { return c.GetDatasets("ferrowick", s); });
       },
       {page("datasets", 0, 2, "n", R"(,"totalCount":3.0)"), page("datasets", 2, 1)},
       {local + "/ferrowick/datasets", local + "/ferrowick/datasets" + more + "2"},
       names(0, 3)},
      {"the fragment is not sent; the paging keys go into the query",
       "http://h/#f",
       namespaces,
       {page("namespaces", 0, 100), "{}"},
       {"http://h/", "http://h/?limit=1000&offset=100"},
       names(0, 100)},
  };
  for (const auto& c : cases) {
    // The URLs are compared as a whole list, so those of the case before must be gone.
    requests_.clear();
    for (const auto& body : c.bodies) answer(body);
    MarquezClient marquez = client(c.base);
    const Result<Items> items = c.query(marquez);
    // The items are read through the Result right after this, so a failure has to end the test
    // here.
    ASSERT_TRUE(items.has_value()) << c.what << ": " << items.error().text();
    EXPECT_EQ(lines(*items), c.items) << c.what;
    EXPECT_EQ(urls(), c.urls) << c.what;
    for (const auto& r : requests_) {
      EXPECT_EQ(r.method, http::Method::kGet) << c.what;
      EXPECT_TRUE(r.body.empty()) << c.what;
      // List passes no place for a body to read(), so a page is decoded piece by piece and its
      // text not kept.
      EXPECT_EQ(r.use.kind, http::BodyUse::Kind::kFeed)
          << c.what;  // the pages are read as they arrive
    }
    // An answer left over means that the listing stopped before the end of the script.
    EXPECT_TRUE(answers_.empty()) << c.what;
    // The check above does not stop the loop: without this, the leftovers of a failed case would
    // answer the requests of the next one.
    answers_.clear();
  }
}

TEST_F(MarquezClientTest, AFailedPageFailsTheListing) {
  // One item of two promised, so that a second page is asked for in every case.
  const std::string first = R"({"jobs":[{"name":"a"}],"totalCount":2})";
  struct Case {
    Result<http::Response> second;
    std::string cause;
  } cases[] = {
      {std::unexpected(Error("Get \"u\": refused")), "failed to get jobs: Get \"u\": refused"},
      {Reply(500, "oops"), "API error (status 500): oops"},
      {Reply(200, R"({"jobs":[1]})"),
       "failed to decode response: expected an object in \"jobs\", found number"},
      {Cut(R"({"jobs":[)", "unexpected EOF"), "failed to decode response: unexpected EOF"},
  };
  // The cause must not depend on which columns the sink wants, so each failure runs under two sets
  // of fields.
  for (const auto& c : cases) {
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{"name", "type"}, std::vector<std::string>{"name"}}) {
      requests_.clear();
      answer(first);
      // Copied and not moved, since the inner loop queues the same answer twice.
      answers_.push_back(c.second);
      MarquezClient marquez = client();
      const Result<Items> items =
          columns(fields, [&](ItemSink& sink) { return marquez.GetJobs("ferrowick", sink); });
      ASSERT_FALSE(items.has_value()) << c.cause;
      EXPECT_EQ(items.error().text(), c.cause);
      // The first page and the failing one: with the client's Retry left as it is constructed, the
      // failed page is asked for once.
      EXPECT_EQ(requests_.size(), 2u);
    }
  }
}

TEST_F(MarquezClientTest, PagesAreBounded) {
  // One item a page and a count that is never reached: the first page and
  // 1000 follow-ups, then the listing fails.
  for (int i = 0; i < 1001; ++i) answer(page("jobs", i, 1, "x", R"(,"totalCount":1e30)"));
  // 1e30 is more than 64 bits can hold and still has to count as a total: without one, a first
  // page of a single item would be short and end the listing at once. The names differ from page
  // to page, so the check for repeats does not end it earlier.
  MarquezClient marquez = client();
  Result<Items> items =
      columns({"name"}, [&](ItemSink& s) { return marquez.GetJobs("ferrowick", s); });
  ASSERT_FALSE(items.has_value());
  EXPECT_EQ(items.error().text(), "too many pages: stopped after 1000 follow-up pages");
  // The first request and kMaxFollowUps more. The last of them has offset 1000, as one item came
  // with each of the 1000 pages before it.
  ASSERT_EQ(requests_.size(), 1001u);
  EXPECT_EQ(requests_.back().url.ForRequest(),
            "http://localhost:5000/api/v1/namespaces/ferrowick/jobs?limit=1000&offset=1000");
  EXPECT_TRUE(answers_.empty());

  // A listing that ends with the 1000th follow-up is whole.
  requests_.clear();
  // After the 1000th follow-up 1001 items have come and 1001 are promised. List looks at whether
  // more is wanted before it looks at the bound, so the listing ends well instead of failing.
  for (int i = 0; i < 1001; ++i) {
    answer(R"({"runs":[{"id":"r)" + std::to_string(i) + R"("}],"totalCount":1001})");
  }
  // The same client serves a second listing: counts and IDs of the pages are locals of List, so
  // nothing of the failed listing is carried over.
  items = columns({"id", "state", "createdAt"},
                  [&](ItemSink& s) { return marquez.GetJobRuns("ferrowick", "j", s); });
  ASSERT_TRUE(items.has_value()) << items.error().text();
  EXPECT_EQ(requests_.size(), 1001u);
  EXPECT_EQ(items->size(), 1001u);
}

// Servers that do not page, or page without heeding the offset: a repeated
// first page is the whole listing, a page that starts with an item already
// received fails it.
TEST_F(MarquezClientTest, ServersThatIgnorePaging) {
  // Written out, since the constant in marquez_client.cc is local to that file.
  const std::string repeats = "the server repeats items: it ignores the offset of a page";
  const std::string total = R"(,"totalCount":5000)";
  const auto runs = [](MarquezClient& c) {
    // Only "state" is shown, while runs are told apart by "id". So the comparison of pages cannot
    // rest on the columns of the sink: r1 with state A and later B is the same run, and the line
    // from the first page stays.
    return columns({"state"}, [&](ItemSink& s) { return c.GetJobRuns("ferrowick", "j", s); });
  };
  // A follow-up that holds n0, the first page's first item, has started over. If it is the first
  // follow-up and its IDs equal those of the first page in number and order, the first page is the
  // listing: 100, 999 or 1500 items. 100 items against 1000 differ, which is a failure. When n100
  // to n1099 come twice, n0 is not among them; there the failure comes from a full page on which
  // every ID was known from the page before.
  struct Case {
    std::string what;
    Query query;
    std::vector<std::string> bodies;
    std::string items;  // or the cause
  } cases[] = {
      {"the whole list of 100 each time",
       jobs,
       {page("jobs", 0, 100), page("jobs", 0, 100)},
       names(0, 100)},
      {"the whole list of 999 each time",
       jobs,
       {page("jobs", 0, 999), page("jobs", 0, 999)},
       names(0, 999)},
      {"the whole list of 1500 each time",
       jobs,
       {page("jobs", 0, 1500), page("jobs", 0, 1500)},
       names(0, 1500)},
      {"a short first page repeated, whatever totalCount says",
       jobs,
       {page("jobs", 0, 2, "n", total), page("jobs", 0, 2, "n", total)},
       names(0, 2)},
      {"the limit heeded, the offset not",
       jobs,
       {page("jobs", 0, 100, "n", total), page("jobs", 0, 1000, "n", total)},
       repeats},
      {"the offset ignored from the second follow-up on",
       jobs,
       {page("jobs", 0, 100), page("jobs", 100, 1000), page("jobs", 100, 1000)},
       repeats},
      {"a follow-up page that starts over after a first follow-up that differs",
       jobs,
       {page("jobs", 0, 100), page("jobs", 100, 1000), page("jobs", 0, 1000)},
       repeats},
      {"a follow-up that holds the first item after items not received yet",
       jobs,
       {page("jobs", 0, 100, "n", total),
        R"({"jobs":[{"name":"new"},)" + page("jobs", 0, 999).substr(9)},
       repeats},
      // Runs are told apart by their ID, whether the text form shows it or
      // not.
      {"runs with the same IDs: the first page again",
       runs,
       {R"({"runs":[{"id":"r1","state":"A"},{"id":"r2"}],"totalCount":4})",
        R"({"runs":[{"id":"r1","state":"B"},{"id":"r2"}],"totalCount":4})"},
       "A\n\n"},
      {"runs without names are not repeats",
       runs,
       {R"({"runs":[{"id":"r1"},{"id":"r2"}],"totalCount":4})",
        R"({"runs":[{"id":"r3","state":"C"},{"id":"r4"}],"totalCount":4})"},
       "\n\nC\n\n"},
  };
  // In the case with "new" in front, one unknown item has been handed on before n0 is met. The
  // page differs from the first one, so the listing fails as a whole and columns() drops that item
  // with the rest.
  for (const auto& c : cases) {
    requests_.clear();
    for (const auto& body : c.bodies) answer(body);
    MarquezClient marquez = client();
    const Result<Items> items = c.query(marquez);
    // Items and cause share one expected text, so a listing that succeeds where it should fail
    // shows its items in the message.
    EXPECT_EQ(items ? lines(*items) : items.error().text(), c.items) << c.what;
    // The number of requests tells the outcomes apart as well: a repeat must be noticed on the
    // page where it occurs, with no request after it.
    EXPECT_EQ(requests_.size(), c.bodies.size()) << c.what;
    answers_.clear();
  }
}

// Servers that page honestly, newest first, while the store changes
// between two pages: the items a page repeats are dropped, the listing
// succeeds, an item that moved meanwhile may be missing.
TEST_F(MarquezClientTest, ServersThatChangeBetweenPages) {
  // Jobs named j<n>, newest first: the `count` from position `from` on of
  // `list`, with the total.
  const auto newest = [](const std::vector<int>& list, std::size_t from, std::size_t count) {
    // The total is the size of the list passed in, so a page cut from the changed list also
    // reports the changed count, as a server would that counts anew for each request.
    std::string body = R"({"jobs":[)";
    for (std::size_t i = from; i < std::min(list.size(), from + count); ++i) {
      if (i > from) body += ',';
      body += R"({"name":"j)" + std::to_string(list[i]) + R"("})";
    }
    return body + R"(],"totalCount":)" + std::to_string(list.size()) + "}";
  };
  std::vector<int> before;  // j149 ... j0
  // Position i holds j(149 - i): the first page of 100 ends with j50 at position 99.
  for (int i = 149; i >= 0; --i) before.push_back(i);
  std::vector<int> added = before;  // j150 in front
  // Every old job moves back by one, so position 100 now holds j50, which the first page had
  // already. It is dropped and j49 to j0 are handed on. With the repeat counted, 100 + 51 items
  // have arrived and 151 are promised, so the listing ends there; j150 is never seen.
  added.insert(added.begin(), 150);
  std::vector<int> updated = before;  // j10 moved to the front
  // Position 139 holds j10, since 149 - 139 = 10. At the front, it pushes j50 onto the second page
  // and is itself on neither page, so 149 of the 150 jobs are expected.
  updated.erase(updated.begin() + 139);
  updated.insert(updated.begin(), 10);
  const auto lines_of = [](std::vector<int> list) {
    std::string out;
    for (int n : list) out += "j" + std::to_string(n) + "\n";
    return out;
  };
  std::vector<int> without_10 = before;
  without_10.erase(without_10.begin() + 139);
  struct Case {
    std::string what;
    Query query;
    std::vector<std::string> bodies;
    std::string items;
  } cases[] = {
      {"one job added in front between the pages",
       jobs,
       {newest(before, 0, 100), newest(added, 100, 1000)},
       lines_of(before)},
      {"a job of the second page updated, so moved to the front, between the pages",
       jobs,
       {newest(before, 0, 100), newest(updated, 100, 1000)},
       lines_of(without_10)},
      {"a follow-up that starts with items received, then new ones",
       jobs,
       {page("jobs", 0, 100), page("jobs", 1, 100)},
       names(0, 101)},
      {"items received and new ones mixed at the head of a page",
       jobs,
       {page("jobs", 0, 100, "n", R"(,"totalCount":102)"),
        R"({"jobs":[{"name":"x"},{"name":"n99"},{"name":"n100"}],"totalCount":102})"},
       names(0, 100) + "x\n" + names(100, 1)},
      {"a short follow-up of nothing new ends the listing",
       namespaces,
       {page("namespaces", 0, 100), page("namespaces", 99, 1)},
       names(0, 100)},
      // An event is its run ID, time and type together: one of them alike
      // is another event.
      {"an event sent late pushes the last one onto the next page",
       [](MarquezClient& c) {
         // The first page's COMPLETE at t1 of run r comes again and is dropped. The one at t2 and
         // the one of run q each differ from it in a single part of the identity and stay. As only
         // the time is shown, the result is t1, t1, t2, t1.
         return columns({"eventTime"}, [&](ItemSink& s) { return c.GetEvents({}, s); });
       },
       {R"({"events":[{"eventType":"START","eventTime":"t1","run":{"runId":"r"}},)"
        R"({"eventType":"COMPLETE","eventTime":"t1","run":{"runId":"r"}}],"totalCount":4})",
        R"({"events":[{"eventType":"COMPLETE","eventTime":"t1","run":{"runId":"r"}},)"
        R"({"eventType":"COMPLETE","eventTime":"t2","run":{"runId":"r"}},)"
        R"({"eventType":"COMPLETE","eventTime":"t1","run":{"runId":"q"}}],"totalCount":5})"},
       "t1\nt1\nt2\nt1\n"},
  };
  for (const auto& c : cases) {
    requests_.clear();
    for (const auto& body : c.bodies) answer(body);
    MarquezClient marquez = client();
    const Result<Items> items = c.query(marquez);
    EXPECT_EQ(items ? lines(*items) : items.error().text(), c.items) << c.what;
    EXPECT_EQ(requests_.size(), c.bodies.size()) << c.what;
    answers_.clear();
  }
}

// What a page's answer fails with; the first failure of any kind ends the
// read.
TEST_F(MarquezClientTest, DecodeCauses) {
  const std::string kTimeout = "request canceled (timeout exceeded while reading body)";
  using Read = std::function<Status(MarquezClient&)>;
  // Turns a listing into a Read, which keeps only success or the error, so that listings and
  // single objects share one table. The query is captured by value because the returned function
  // outlives the argument.
  auto list = [](Query query) -> Read {
    return [query](MarquezClient& c) -> Status {
      auto items = query(c);
      if (!items) return std::unexpected(items.error());
      return {};
    };
  };
  // A read of one answer, with no paging and no envelope around it: what it reports has to hold
  // without the sink of a listing.
  auto lineage = [](MarquezClient& c) -> Status {
    json::Sink sink;
    return c.GetLineage({"dataset", "ferrowick", "n", ""}, 10, sink);
  };
  const Read datasets = list([](MarquezClient& c) {
    return columns({"name", "type"}, [&](ItemSink& s) { return c.GetDatasets("ferrowick", s); });
  });
  const Read runs = list([](MarquezClient& c) {
    return columns({"id"}, [&](ItemSink& s) { return c.GetJobRuns("ferrowick", "j", s); });
  });
  // For a body that was cut, the cause depends on whether the parser had failed before the body's
  // end. "12" is no failure yet when the body breaks off, so the break is reported. "xxxx..."
  // fails at its first character and {"a":} at the brace; there the syntax error is reported and
  // the timeout is not.
  struct Case {
    Read read;
    Result<http::Response> answer;
    std::string cause;
  } cases[] = {
      {datasets, Reply(200, ""), "failed to decode response: EOF"},
      {list(jobs), Reply(200, "  \n"), "failed to decode response: EOF"},
      {list(jobs), Reply(200, R"({"jobs":[{"name":"a"})"),
       "failed to decode response: unexpected EOF"},
      {list(jobs), Reply(200, R"({"jobs":[],"x":})"),
       "failed to decode response: invalid character '}' looking for beginning of value"},
      {runs, Reply(200, R"({"runs":[1]})"),
       "failed to decode response: expected an object in \"runs\", found number"},
      {list([](MarquezClient& c) {
         return columns({"name"}, [&](ItemSink& s) { return c.GetDatasets("ferrowick", s); });
       }),
       Reply(200, R"({"datasets":{}})"),
       "failed to decode response: expected an array in \"datasets\", found object"},
      {list(namespaces), Reply(200, "[]"),
       "failed to decode response: expected an object or null, found array"},
      {list(namespaces), Reply(200, "<html>proxy error</html>"),
       "failed to decode response: invalid character '<' looking for beginning of value"},
      {lineage, Reply(200, "[]"),
       "failed to decode response: expected an object or null, found array"},
      {lineage, Reply(200, R"({"a":1e400})"),
       "failed to decode response: number 1e400 out of range"},
      {lineage, Reply(200, R"("text")"),
       "failed to decode response: expected an object or null, found string"},
      // A body that broke off: when the one decode fails, the break is the
      // cause.
      {list(namespaces), Cut(R"({"namespaces":[{"name":"a"})", kTimeout),
       "failed to decode response: request canceled (timeout exceeded while reading body)"},
      {lineage, Cut("12", "unexpected EOF"), "failed to decode response: unexpected EOF"},
      // A syntax error before the break is the cause: the reading stopped
      // there, whatever came after.
      {list(namespaces), Cut("xxxx" + std::string(1 << 20, 'x'), kTimeout),
       "failed to decode response: invalid character 'x' looking for beginning of value"},
      {lineage, Cut(R"({"a":})" + std::string(1 << 20, ' '), kTimeout),
       "failed to decode response: invalid character '}' looking for beginning of value"},
  };
  for (auto& c : cases) {
    // Each answer is used once and may hold a megabyte of text, so it is moved out of the table;
    // the loop variable is not const for that reason.
    answers_.push_back(std::move(c.answer));
    MarquezClient marquez = client();
    const Status status = c.read(marquez);
    ASSERT_FALSE(status.has_value()) << c.cause;
    EXPECT_EQ(status.error().text(), c.cause);
  }
}

// A read keeps its body only when asked to.
TEST_F(MarquezClientTest, LineageKeepsTheBodyOnlyWhenAsked) {
  const std::string body = R"({"graph":[]})";
  MarquezClient marquez = client();
  json::Sink sink;
  // In the order kind, namespace, name, field. The field is empty, as it names a column and
  // matters to column lineage alone.
  const LineageNode orders{"dataset", "ferrowick", "public.orders", ""};
  answer(body);
  // No place for the body is given, so read() asks get() not to keep it, and the request is marked
  // kFeed.
  EXPECT_TRUE(marquez.GetLineage(orders, 3, sink).has_value());
  answer(body);
  std::string kept;
  const Status read = marquez.GetLineage(orders, 3, sink, &kept);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  // The kept text is the server's own, byte for byte, and not JSON written anew from the decoded
  // values.
  EXPECT_EQ(kept, body);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].use.kind, http::BodyUse::Kind::kFeed);
  EXPECT_EQ(requests_[1].use.kind, http::BodyUse::Kind::kFeedAndKeep);
  for (const auto& r : requests_) {
    // Both requests have the same URL: keeping the body changes how the answer is read, not what
    // is asked for.
    EXPECT_EQ(
        r.url.ForRequest(),
        "http://localhost:5000/api/v1/lineage?nodeId=dataset:ferrowick:public.orders&depth=3");
  }
}

}  // namespace
}  // namespace lintrace

namespace lintrace {
namespace {

// The names of whole items, one line each, as lines() writes them.
class NameLines : public ItemSink {
 public:
  // TakeBack is not overridden, so the answer of the base class holds: a page that has handed on
  // an item is not read again, one that has handed on nothing may be.
  void Item(const json::FlatValue& item) override {
    out += std::string(item.TextAt("name")) + "\n";
  }
  // Stays readable after a failed listing and then holds what was written before the failure,
  // unlike the result of columns().
  std::string out;
};

// The whole-item form of a listing gets the items the text form gets, page
// for page, with the same failures; here over the cases of the paging rules.
TEST_F(MarquezClientTest, WholeItemsFollowThePagingOfTheListings) {
  const std::string repeats = "the server repeats items: it ignores the offset of a page";
  const std::string total = R"(,"totalCount":5000)";
  // These scripts fix no expected texts: each runs through both kinds of sink, which must agree.
  // They cover full and short pages, a total, a key in another case with a null item, a first page
  // that comes again, a page that overlaps the one before, and two answers of the wrong shape.
  const std::vector<std::vector<std::string>> scripts = {
      {page("jobs", 0, 100), page("jobs", 100, 1000), page("jobs", 1100, 5)},
      {page("jobs", 0, 3, "n", R"(,"totalCount":5)"), page("jobs", 3, 2)},
      {R"({"Jobs":[null,{"name":"a","x":[1,{"y":null}]}]})"},
      {page("jobs", 0, 100), page("jobs", 0, 100)},
      {page("jobs", 0, 100, "n", total), page("jobs", 0, 1000, "n", total)},
      {page("jobs", 0, 100), page("jobs", 1, 100)},
      {R"({"jobs":[{"name":"a"}],"totalCount":2})", R"({"jobs":[1]})"},
      {R"({"jobs":{}})"},
  };
  for (const auto& bodies : scripts) {
    // Names the script in a failure by the start of its first body; a page of 100 items would fill
    // the message with more than a thousand characters.
    SCOPED_TRACE(bodies.front().substr(0, 60));
    requests_.clear();
    for (const auto& body : bodies) answer(body);
    MarquezClient marquez = client();
    const Result<Items> text =
        columns({"name"}, [&](ItemSink& s) { return marquez.GetJobs("ferrowick", s); });
    // Saved before the record is cleared for the second run.
    const std::vector<std::string> text_urls = urls();
    requests_.clear();
    // A read that stopped early may leave answers behind, and the second run has to start from the
    // same script as the first.
    answers_.clear();
    for (const auto& body : bodies) answer(body);
    NameLines whole;
    const Status read = marquez.GetJobs("ferrowick", whole);
    // Must hold before the branch below, which reads the items or the error of both runs by the
    // outcome of one.
    ASSERT_EQ(read.has_value(), text.has_value());
    if (text) {
      EXPECT_EQ(whole.out, lines(*text));
    } else {
      EXPECT_EQ(read.error().text(), text.error().text());
    }
    EXPECT_EQ(urls(), text_urls);
    answers_.clear();
  }
}

// Items handed on cannot be taken back: a page is read again only when it
// handed on nothing; a limit asks each page for no more than is wanted.
TEST_F(MarquezClientTest, WholeItemsRetryOnlyWhatWasNotWritten) {
  MarquezClient marquez = client();
  // The function that should wait returns at once, so reading a page again takes no real time, and
  // the one that should fill bytes leaves them as they are.
  marquez.Retry = RetryPolicy(
      3, [](std::span<std::uint8_t>) -> Status { return {}; }, [](std::chrono::milliseconds) {},
      SteadyNow);
  Result<http::Response> down = Reply(503, "busy");
  answer(R"({"events":[{"name":"a"}],"totalCount":3})");
  // The 503 comes in place of the second page before any item of it was handed on. Nothing has to
  // be taken back, so the page is asked for again with the same limit and offset, and b and c
  // follow a without a gap or a repeat.
  answers_.push_back(down);
  answer(R"({"events":[{"name":"b"},{"name":"c"}],"totalCount":3})");
  NameLines got;
  ASSERT_TRUE(
      marquez.GetEvents({.after = "2024-05-01T00:00:00+02:00", .before = "", .limit = 0}, got));
  EXPECT_EQ(got.out, "a\nb\nc\n");
  // The ":" and "+" of the time go out as %3A and %2B, since a raw "+" in a query is commonly read
  // as a space. The empty `before` adds no key.
  const std::string events =
      "http://localhost:5000/api/v1/events/lineage?sortDirection=asc"
      "&after=2024-05-01T00%3A00%3A00%2B02%3A00";
  EXPECT_EQ(urls(), (std::vector<std::string>{events, events + "&limit=1000&offset=1",
                                              events + "&limit=1000&offset=1"}));

  requests_.clear();
  answer(R"({"events":[{"name":"a"}],"totalCount":3})");
  // Item b is complete and already written when the connection breaks. Reading the page again
  // would write it twice, so the listing fails after two requests although Retry would allow
  // another.
  answers_.push_back(Cut(R"({"events":[{"name":"b"},)", "connection reset by peer"));
  NameLines cut;
  Status read = marquez.GetEvents({}, cut);
  ASSERT_FALSE(read);
  // What was written before the failure stays in the sink: a caller with such a sink has to expect
  // partial output along with an error.
  EXPECT_EQ(cut.out, "a\nb\n");
  EXPECT_EQ(requests_.size(), 2u);

  requests_.clear();
  answers_.clear();
  // With a limit, the first request carries paging keys too: limit=3 and offset=0. Two items come,
  // so the next page is asked for 3 - 2 = 1 item at offset 2. The server sends two all the same; c
  // fills the limit and d is not handed on.
  answer(R"({"events":[{"name":"a"},{"name":"b"}],"totalCount":9})");
  answer(R"({"events":[{"name":"c"},{"name":"d"}],"totalCount":9})");
  NameLines capped;
  ASSERT_TRUE(marquez.GetEvents({.after = "", .before = "", .limit = 3}, capped));
  EXPECT_EQ(capped.out, "a\nb\nc\n");
  const std::string all = "http://localhost:5000/api/v1/events/lineage?sortDirection=asc";
  EXPECT_EQ(urls(),
            (std::vector<std::string>{all + "&limit=3&offset=0", all + "&limit=1&offset=2"}));
}

}  // namespace
}  // namespace lintrace

namespace lintrace {
namespace {

// Each object call: its method, its route with every name one escaped
// segment, and the body it sends.
TEST_F(MarquezClientTest, ObjectRoutesAndMethods) {
  using Kind = ObjectRef::Kind;
  // Slashes in both the namespace and the name: each has to go out as %2F, or the route would gain
  // segments and reach another resource.
  const ObjectRef dataset{Kind::kDataset, "s3://bucket", "a/b.parquet"};
  const ObjectRef job{Kind::kJob, "ns", "the_dag.task 1"};
  // Written raw, ".." could be resolved on the way and turn the delete of a namespace into a
  // request for the path above it; hence the expected %2E%2E.
  const ObjectRef space{Kind::kNamespace, "..", ""};
  const std::string ns = "http://localhost:5000/api/v1/namespaces/";
  struct Case {
    const char* name;
    std::function<Status(MarquezClient&, json::Sink&)> call;
    http::Method method;
    std::string url;
    std::string body;
  };
  // The two calls of PutTag differ in the description alone: given, it is sent as a JSON string
  // with its quotes escaped; not given, the body is {} and not empty, so the content type is still
  // set.
  const Case cases[] = {
      {"get dataset", [&](MarquezClient& c, json::Sink& s) { return c.GetObject(dataset, s); },
       http::Method::kGet, ns + "s3%3A%2F%2Fbucket/datasets/a%2Fb.parquet", ""},
      {"delete namespace",
       [&](MarquezClient& c, json::Sink& s) { return c.DeleteObject(space, s); },
       http::Method::kDelete, ns + "%2E%2E", ""},
      {"tag field",
       [&](MarquezClient& c, json::Sink& s) { return c.Tag(dataset, "e-mail", "PII", false, s); },
       http::Method::kPost, ns + "s3%3A%2F%2Fbucket/datasets/a%2Fb.parquet/fields/e-mail/tags/PII",
       ""},
      {"untag job", [&](MarquezClient& c, json::Sink& s) { return c.Tag(job, "", "a b", true, s); },
       http::Method::kDelete, ns + "ns/jobs/the_dag.task%201/tags/a%20b", ""},
      {"tag described",
       [&](MarquezClient& c, json::Sink& s) { return c.PutTag("PII", "say \"hi\"", s); },
       http::Method::kPut, "http://localhost:5000/api/v1/tags/PII",
       R"({"description":"say \"hi\""})"},
      {"tag kept",
       [&](MarquezClient& c, json::Sink& s) { return c.PutTag("PII", std::nullopt, s); },
       http::Method::kPut, "http://localhost:5000/api/v1/tags/PII", "{}"},
  };
  for (const Case& c : cases) {
    requests_.clear();
    MarquezClient marquez = client();
    // Any object will do: these routes accept an object or null, and the test looks at the
    // request, not at what was decoded.
    answer(R"({"name":"x"})");
    json::Sink sink;
    const Status done = c.call(marquez, sink);
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().text();
    ASSERT_EQ(requests_.size(), 1u) << c.name;
    EXPECT_EQ(requests_[0].method, c.method) << c.name;
    EXPECT_EQ(requests_[0].url.ForRequest(), c.url) << c.name;
    EXPECT_EQ(requests_[0].body, c.body) << c.name;
    // The content type goes with a body only; a POST or DELETE of a tag sends neither.
    EXPECT_EQ(requests_[0].content_type, c.body.empty() ? "" : "application/json") << c.name;
  }
  // A 404 is the server's answer in the error, as for the other reads.
  MarquezClient marquez = client();
  answers_.push_back(Reply(404, R"({"code":404,"message":"Job 'x' not found."})"));
  json::Sink sink;
  const Status missing = marquez.GetObject(job, sink);
  ASSERT_FALSE(missing.has_value());
  // The error of an answer with another status is not put under the call's context, so the text
  // starts with "API error". No hint follows, since the base URL has no path.
  EXPECT_EQ(missing.error().text(),
            R"(API error (status 404): {"code":404,"message":"Job 'x' not found."})");
}

}  // namespace
}  // namespace lintrace
