// The handle on one Marquez server for the read queries. Events go through
// the delivery chain (src/delivery), whose HTTP link posts them.
#ifndef LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
#define LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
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
#include "openlineage/whole_items.h"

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

class MarquezClient {
 public:
  MarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                Clock clock = SystemNow)
      : BaseURL(std::move(base_url)), HTTPClient(std::move(transport)), now_(std::move(clock)) {}

  // The list queries: the items of the answers' envelopes, in order, all
  // pages of the listing in one list. Success is exactly status 200 on every
  // page.
  //
  // The first request is the listing's own URL, which the server answers
  // with its default page. Then, while the last page held items: when its
  // envelope holds a whole-number "totalCount", the next page is asked for
  // while fewer items than that have arrived; without one, while the last
  // page was full (kServerDefaultPage items for the first, kPageLimit for a
  // follow-up). A follow-up is the first URL with "limit=<kPageLimit>" and
  // "offset=<items so far>" added to its query. Pages are read one after
  // another, so a listing that changes meanwhile may show an item twice or
  // not at all. Any page's failure fails the query, with the texts of a
  // single one; so do more than kMaxFollowUps follow-ups ("too many pages:
  // ...").
  //
  // Items are told apart by their ID: the "name" of a namespace, job or
  // dataset, the "id" of a run. A first follow-up whose IDs are those of
  // the first page, one by one, means the server does not page: the first
  // page is the whole listing. Otherwise a follow-up whose first item was
  // received already means the server ignores the offset: the query fails
  // ("the server repeats items: it ignores the offset of a page").
  //
  // Of each item only the members named in `fields` are kept, each read as
  // text (see Listing), and the ID's field, added to them when missing; the
  // answers themselves are not kept.
  [[nodiscard]] Result<Items> GetNamespaces(std::vector<std::string> fields);
  [[nodiscard]] Result<Items> GetJobs(std::string_view ns, std::vector<std::string> fields);
  [[nodiscard]] Result<Items> GetDatasets(std::string_view ns, std::vector<std::string> fields);
  [[nodiscard]] Result<Items> GetJobRuns(std::string_view ns, std::string_view job,
                                         std::vector<std::string> fields);

  // The lineage around a dataset: the whole answer, an object or null,
  // decoded piece by piece into `sink` as it arrives, and not kept.
  [[nodiscard]] Status GetLineage(std::string_view ns, std::string_view name, std::int64_t depth,
                                  json::Sink& sink);
  // The same, keeping the answer: on success its body, for a form written
  // from the body itself.
  [[nodiscard]] Result<std::string> GetLineageBody(std::string_view ns, std::string_view name,
                                                   std::int64_t depth, json::Sink& sink);

  // The reads of scripts (reads.cc). Texts of the arguments are
  // percent-encoded where they go into a URL.
  //
  // The four listings again, each item whole: handed to `items` as it is
  // decoded and dropped after, so that the memory held is one item's. The
  // pages are asked for as above. A page that fails for a transient cause
  // is tried again only when none of its items was handed on yet: items
  // handed on cannot be taken back. A first follow-up whose first item
  // came already is not handed on: when its IDs are those of the first page
  // one by one the first page was the whole listing, else the query fails
  // ("the server repeats items: it ignores the offset of a page").
  [[nodiscard]] Status GetNamespaces(ItemSink& items);
  [[nodiscard]] Status GetJobs(std::string_view ns, ItemSink& items);
  [[nodiscard]] Status GetDatasets(std::string_view ns, ItemSink& items);
  [[nodiscard]] Status GetJobRuns(std::string_view ns, std::string_view job, ItemSink& items);
  // GET /api/v1/events/lineage, oldest first, paged as the listings are by
  // its "totalCount"; with a limit, at most that many events, every page
  // asking for no more than are still wanted.
  [[nodiscard]] Status GetEvents(const EventsQuery& query, ItemSink& items);
  // GET /api/v1/search: one answer, not paged (its "totalCount" counts the
  // page); the results whole, or of each only `fields`.
  [[nodiscard]] Status Search(const SearchQuery& query, ItemSink& items);
  [[nodiscard]] Result<Items> Search(const SearchQuery& query, std::vector<std::string> fields);
  // GET /api/v1/jobs/runs/{id}: the answer, an object or null, decoded into
  // `sink`; the Body forms also give back the answer's body.
  [[nodiscard]] Status GetRun(std::string_view id, json::Sink& sink);
  [[nodiscard]] Result<std::string> GetRunBody(std::string_view id, json::Sink& sink);
  // The lineage around any node: /api/v1/lineage, or
  // /api/v1/column-lineage with "withDownstream".
  [[nodiscard]] Status GetLineage(const LineageNode& node, std::int64_t depth, json::Sink& sink);
  [[nodiscard]] Result<std::string> GetLineageBody(const LineageNode& node, std::int64_t depth,
                                                   json::Sink& sink);
  [[nodiscard]] Status GetColumnLineage(const LineageNode& node, std::int64_t depth,
                                        bool downstream, json::Sink& sink);
  [[nodiscard]] Result<std::string> GetColumnLineageBody(const LineageNode& node,
                                                         std::int64_t depth, bool downstream,
                                                         json::Sink& sink);

  // The error of an answer that was not the one asked for: APIError, and a
  // second line "hint: ..." where the cause is likely: a 404 from a base URL
  // with a path (the server's root is wanted), a 401 or 403 without an API
  // key.
  Error AnswerError(const http::Response& response) const;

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
  [[nodiscard]] Result<http::Response> get(http::URL target, std::string_view context,
                                           std::function<bool(std::string_view)> body_complete,
                                           bool keep_body);
  // One GET whose answer, an object or null, is decoded into `sink` as it
  // arrives; its body goes to `*body` unless that is null.
  [[nodiscard]] Status read(http::URL target, std::string_view context, json::Sink& sink,
                            std::string* body);
  // The lineage request's URL.
  [[nodiscard]] Result<http::URL> lineageURL(std::string_view ns, std::string_view name,
                                             std::int64_t depth) const;
  // What tells one listing from another.
  struct Listed {
    std::string target;        // after BaseURL
    std::string_view context;  // of its errors
    std::string_view key;      // the envelope key
    std::string_view id;       // the field that identifies an item
  };
  // A whole listing.
  [[nodiscard]] Result<Items> list(const Listed& listed, std::vector<std::string> fields);

  // A whole listing, each item whole (reads.cc); `id_field` names the
  // member that tells items apart (none: no repeats are looked for), and
  // `max_items`, when not zero, how many are wanted at most.
  [[nodiscard]] Status wholeList(std::string_view target, std::string_view context,
                                 std::string_view key, std::string_view id_field,
                                 std::uint64_t max_items, ItemSink& items);
  // One answer decoded into `sink`, its body kept when `body` is not null.
  [[nodiscard]] Status readOne(std::string_view target, std::string_view context, json::Sink& sink,
                               std::string* body);

  Clock now_;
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
