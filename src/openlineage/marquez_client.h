// The handle on one Marquez server for the read queries. Events go through
// the delivery chain (src/delivery), whose HTTP link posts them.
#ifndef LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
#define LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/retry.h"
#include "base/system.h"
#include "http/transport.h"
#include "json/stream.h"
#include "openlineage/event.h"
#include "openlineage/listing.h"

namespace lintrace {

// A node of the lineage graph: `kind` "dataset" or "job", with its
// namespace and name; a dataset's `field` names one of its columns (column
// lineage only).
struct LineageNode {
  std::string_view kind;
  std::string_view ns;
  std::string_view name;
  std::string_view field;
};

// What `search` asks for: the text, "DATASET" or "JOB" (empty: both), the
// namespace (empty: all) and the most results.
struct SearchQuery {
  std::string_view text;
  std::string_view type;
  std::string_view ns;
  std::int64_t limit = 10;
};

// The window of `events`, as given (empty: open), and the most events
// (0: all).
struct EventsQuery {
  std::string_view after;
  std::string_view before;
  std::uint64_t limit = 0;
};

// A namespace, or a dataset or job of a namespace, as the single-object
// routes name it.
struct ObjectRef {
  enum class Kind { kNamespace, kDataset, kJob };
  Kind kind = Kind::kDataset;
  std::string_view ns;
  std::string_view name;  // unused for a namespace
};

// One listing: what tells it from another, and how much of it is wanted.
struct ListQuery {
  std::string target;        // after BaseURL, its query included
  std::string_view context;  // of its errors ("failed to get jobs")
  std::string_view key;      // the envelope key
  ItemIdentity identity;     // what tells items apart (none: repeats are not looked for)
  std::uint64_t most = 0;    // at most so many items (0: all), no page asking for more
};

class MarquezClient {
 public:
  MarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                Clock clock = SystemNow)
      : BaseURL(std::move(base_url)), HTTPClient(std::move(transport)), now_(std::move(clock)) {}

  // A whole listing: the items of the answers' envelopes (see Envelope),
  // page after page, handed to `items` in order as each is read. Success is
  // exactly status 200 on every page; any page's failure fails the listing,
  // with the texts of a single one.
  //
  // The first request is the listing's own URL, which the server answers
  // with its default page (with `most`, it asks for that many). Then, while
  // the last page held items: when its envelope holds a whole-number
  // "totalCount", the next page is asked for while fewer items than that
  // have arrived; without one, while the last page was full
  // (kServerDefaultPage items for the first, kPageLimit or what is still
  // wanted for a follow-up). A follow-up is the first URL with
  // "limit=<kPageLimit>" and "offset=<items received so far>" added to its
  // query. More than kMaxFollowUps follow-ups fail the listing ("too many
  // pages: ...").
  //
  // Pages are read one after another, and a server may change between two
  // of them. A store that gained items (or moved one to the front) starts
  // the next page with the last items of the page before: those are
  // dropped, wherever they stand in the page, and an item added or moved
  // meanwhile may be missing. What is kept to tell them is bounded, not a
  // whole page: the last kTail IDs of the page before (marquez_client.cc).
  // A follow-up that holds the first page's first item has started over:
  // when it is the first follow-up and its IDs are those of the first page,
  // one by one, the server does not page and the first page is the whole
  // listing; otherwise, and for a page of nothing new that calls for
  // another, the server ignores the offset and the listing fails ("the
  // server repeats items: it ignores the offset of a page").
  //
  // A page that fails for a transient cause is read again when the sink can
  // take back what it had of it (MarquezClient::Retry): items written
  // cannot be taken back.
  [[nodiscard]] Status List(const ListQuery& query, ItemSink& items);

  // The listings of the server, each item told apart by its name (a run by
  // its ID), through List. Texts of the arguments are percent-encoded where
  // they go into a URL.
  [[nodiscard]] Status GetNamespaces(ItemSink& items);
  [[nodiscard]] Status GetJobs(std::string_view ns, ItemSink& items);
  [[nodiscard]] Status GetDatasets(std::string_view ns, ItemSink& items);
  [[nodiscard]] Status GetJobRuns(std::string_view ns, std::string_view job, ItemSink& items);
  // GET /api/v1/events/lineage, oldest first; an event is told apart by its
  // run ID, event time and type together.
  [[nodiscard]] Status GetEvents(const EventsQuery& query, ItemSink& items);
  // GET /api/v1/search: one answer, not paged (its "totalCount" counts the
  // page).
  [[nodiscard]] Status Search(const SearchQuery& query, ItemSink& items);

  // The reads of one answer, an object or null, decoded piece by piece into
  // `sink` as it arrives. The body is kept only when `body` is not null: it
  // gets it on success, for a form written from the body itself.
  //
  // GET /api/v1/jobs/runs/{id}.
  [[nodiscard]] Status GetRun(std::string_view id, json::Sink& sink, std::string* body = nullptr);
  // The lineage around a node: /api/v1/lineage, or /api/v1/column-lineage
  // with "withDownstream".
  [[nodiscard]] Status GetLineage(const LineageNode& node, std::int64_t depth, json::Sink& sink,
                                  std::string* body = nullptr);
  [[nodiscard]] Status GetColumnLineage(const LineageNode& node, std::int64_t depth,
                                        bool downstream, json::Sink& sink,
                                        std::string* body = nullptr);

  // One namespace, dataset or job and what the server keeps of it
  // (objects.cc). The answers are objects decoded into `sink`, their body
  // kept as above.
  //
  // GET of the object; DELETE, the soft delete, answers it as it was.
  [[nodiscard]] Status GetObject(const ObjectRef& object, json::Sink& sink,
                                 std::string* body = nullptr);
  [[nodiscard]] Status DeleteObject(const ObjectRef& object, json::Sink& sink,
                                    std::string* body = nullptr);
  // POST (or with `remove` DELETE) of a dataset's or a job's tag, or with
  // `field` not empty of a dataset field's; the answer is the object as it
  // now is.
  [[nodiscard]] Status Tag(const ObjectRef& object, std::string_view field, std::string_view tag,
                           bool remove, json::Sink& sink, std::string* body = nullptr);
  // PUT /api/v1/tags/{name}, with the description when one is given (an
  // empty object keeps the tag's own); the answer is the tag.
  [[nodiscard]] Status PutTag(std::string_view name, const std::optional<std::string>& description,
                              json::Sink& sink, std::string* body = nullptr);
  // GET /api/v1/tags, through List, each tag told apart by its name.
  [[nodiscard]] Status GetTags(ItemSink& items);
  // The versions of a dataset or a job, newest first, through List.
  [[nodiscard]] Status GetVersions(const ObjectRef& object, ItemSink& items);

  // The error of an answer that was not the one asked for: APIError, and a
  // second line "hint: ..." where the cause is likely: a 404 from a base URL
  // with a path (the server's root is wanted), a 401 or 403 without an API
  // key.
  Error AnswerError(const http::Response& response) const;

  // The status of the latest answer to a read, 0 before any came.
  int last_status() const { return last_status_; }

  std::string BaseURL;  // exactly as given: not trimmed, not checked
  std::unique_ptr<http::Transport> HTTPClient;
  // Whether the requests carry an API key: a 401 or 403 then gets no hint
  // to set one.
  bool HasAPIKey = false;
  // How a page of a listing that failed for a transient cause is tried
  // again (events are retried by the delivery chain, not here).
  RetryPolicy Retry;

  static constexpr std::size_t kServerDefaultPage = 100;
  static constexpr std::size_t kPageLimit = 1000;
  static constexpr int kMaxFollowUps = 1000;

 private:
  // The request URL: BaseURL followed by `target`, parsed once; the parse
  // error (nothing is sent) under `context`.
  [[nodiscard]] Result<http::URL> url(std::string_view target, std::string_view context) const;
  // One GET with status 200, read up to the end of its first JSON value;
  // the answer, or the error under `context`. `body_complete` sees the
  // body's pieces as they arrive and says when the rest need not be read.
  // With `keep_body` false, a body that `body_complete` reads is not kept.
  // The management routes send another `method`, and a JSON
  // `request_body` when it is not empty.
  [[nodiscard]] Result<http::Response> get(http::URL target, std::string_view context,
                                           std::function<bool(std::string_view)> body_complete,
                                           bool keep_body, http::Method method = http::Method::kGet,
                                           std::string_view request_body = {});
  // One GET (or `method`) whose answer, an object or null, is decoded into
  // `sink` as it arrives; its body goes to `*body` unless that is null.
  [[nodiscard]] Status read(http::URL target, std::string_view context, json::Sink& sink,
                            std::string* body, http::Method method = http::Method::kGet,
                            std::string_view request_body = {});
  // The same for a target after BaseURL.
  [[nodiscard]] Status readOne(std::string_view target, std::string_view context, json::Sink& sink,
                               std::string* body, http::Method method = http::Method::kGet,
                               std::string_view request_body = {});

  Clock now_;
  int last_status_ = 0;
  // The wait a transient answer of the latest GET asked for.
  std::optional<std::chrono::milliseconds> wait_hint_;
};

// "API error (status <status>): <body>" of an answer that was not the one
// asked for, each control character of the body shown as EscapeControls
// shows it.
Error APIError(const http::Response& response);

// APIError with the hint of MarquezClient::AnswerError, for a base URL with
// a path (`base_has_path`) and requests with or without an API key.
Error AnswerError(const http::Response& response, bool base_has_path, bool has_api_key);

MarquezClient NewMarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                               Clock clock = SystemNow);

// A name inside a query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string escapeName(std::string_view name);

// A name as one URL path segment: escapeName, and a lone "." or ".." as
// %2E / %2E%2E, so that nothing on the way reads it as a dot segment.
std::string escapeSegment(std::string_view name);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
