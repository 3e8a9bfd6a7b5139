// The handle on one Marquez server: event submission and the read queries.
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

namespace lintrace {

class MarquezClient {
 public:
  MarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                Clock clock = SystemNow)
      : BaseURL(std::move(base_url)), HTTPClient(std::move(transport)), now_(std::move(clock)) {}

  // Fills an empty SchemaURL and an empty EventTime of `event` (the time
  // from the client's clock; the writes stay), then posts it to
  // BaseURL + "/api/v1/lineage". Success is any status from 200 to 299.
  // The event time is filled here and nowhere else.
  [[nodiscard]] Status SendEvent(OpenLineageEvent& event);

  // Posts an event's JSON bytes, unchanged, to BaseURL + "/api/v1/lineage":
  // the server's answer, whatever its status (its body read only when it
  // is not 2xx), or the error of a request that could not be made ("failed
  // to create request: ...") or exchanged ("failed to send request: ...").
  [[nodiscard]] Result<http::Response> PostEvent(std::string_view body);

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

  // The error of an answer that was not the one asked for: APIError, and a
  // second line "hint: ..." where the cause is likely: a 404 from a base URL
  // with a path (the server's root is wanted), a 401 or 403 without an API
  // key.
  Error AnswerError(const http::Response& response) const;

  std::string BaseURL;  // exactly as given: not trimmed, not checked
  std::unique_ptr<http::Transport> HTTPClient;
  // Where events go below BaseURL, with its leading "/".
  std::string EventPath = "/api/v1/lineage";
  // Event bodies sent gzip-compressed, with Content-Encoding: gzip.
  bool GzipEvents = false;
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

  Clock now_;
  // The wait a transient answer of the latest GET asked for.
  std::optional<std::chrono::milliseconds> wait_hint_;
};

// "API error (status <status>): <body>" of an answer that was not the one
// asked for.
Error APIError(const http::Response& response);

MarquezClient NewMarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                               Clock clock = SystemNow);

// A name inside a query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string escapeName(std::string_view name);

// A name as one URL path segment: escapeName, and a lone "." or ".." as
// %2E / %2E%2E, so that nothing on the way reads it as a dot segment.
std::string escapeSegment(std::string_view name);

}  // namespace lintrace

#endif  // LINTRACE_OPENLINEAGE_MARQUEZ_CLIENT_H_
