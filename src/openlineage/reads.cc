// The client's reads for scripts: listings item by item, the received
// events, search, one run, and the lineage around any node.
#include <string>
#include <unordered_set>

#include "base/retry.h"
#include "openlineage/marquez_client.h"

namespace lintrace {
namespace {

// Hands items on up to a count, and counts what it handed.
class Capped : public ItemSink {
 public:
  // A cap of 0 means no cap. The target is held by reference and has to outlive this object.
  Capped(ItemSink& to, std::uint64_t cap) : to_(to), cap_(cap) {}
  void Item(const json::FlatValue& item) override {
    // Items past the cap are dropped without an error, and the page is still read to its end. This
    // covers a server that sends more than it was asked for.
    if (cap_ != 0 && passed_ >= cap_) return;
    ++passed_;
    to_.Item(item);
  }
  // wholeList compares this before and after a read to learn whether the page handed anything on.
  std::uint64_t passed() const { return passed_; }

 private:
  ItemSink& to_;
  std::uint64_t cap_;
  std::uint64_t passed_ = 0;
};

// With "limit=5", a query "a=b" becomes "a=b&limit=5", and a URL without a query gets "limit=5" as
// its query.
void addQuery(http::URL& url, std::string_view keys) {
  // The keys go at the end of the query, ahead of any fragment, so that
  // they reach the server.
  if (url.has_query) url.query += '&';
  url.has_query = true;
  url.query += keys;
}

// Gives "dataset:ns:name", or "datasetField:ns:name:field" when a field is set, whatever the kind
// says. The parts are escaped one by one, so a colon within a name becomes %3A and can't be taken
// for a separator.
std::string nodeID(const LineageNode& node) {
  std::string id = std::string(node.field.empty() ? node.kind : "datasetField") + ":" +
                   escapeName(node.ns) + ":" + escapeName(node.name);
  if (!node.field.empty()) id += ":" + escapeName(node.field);
  return id;
}

}  // namespace

// One request and one answer, with no paging or retry loop here. A null body means that the caller
// wants the parsed events alone.
Status MarquezClient::readOne(std::string_view target, std::string_view context, json::Sink& sink,
                              std::string* body) {
  Result<http::URL> parsed = url(target, context);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read(std::move(*parsed), context, sink, body);
}

// Reads page after page until the total, a short or empty page, or the cap ends the listing. An
// error can come after items were handed on, so the caller's sink may then hold part of the list.
// An empty id_field turns the check for repeated items off.
Status MarquezClient::wholeList(std::string_view target, std::string_view context,
                                std::string_view key, std::string_view id_field,
                                std::uint64_t max_items, ItemSink& items) {
  Result<http::URL> first = url(target, context);
  if (!first) return std::unexpected(std::move(first.error()));
  Capped capped(items, max_items);
  std::uint64_t received = 0;  // items of all pages, passed on or not
  std::vector<std::string> first_ids;
  std::unordered_set<std::string> seen;  // filled once a follow-up is asked for
  for (int follow_ups = 0;; ++follow_ups) {
    // A fresh copy for each page, or the paging keys would pile up in the query.
    http::URL page = *first;
    // The subtraction can't wrap, as the loop ends once received reaches max_items. With a page
    // limit of 1000, a cap of 2500 asks for 1000, 1000 and 500.
    const std::uint64_t wanted =
        max_items == 0 ? kPageLimit : std::min<std::uint64_t>(kPageLimit, max_items - received);
    // The first page of a listing without a cap is asked for without paging keys, which leaves its
    // size to the server.
    if (follow_ups > 0 || max_items != 0) {
      addQuery(page, "limit=" + std::to_string(wanted) + "&offset=" + std::to_string(received));
    }
    std::optional<std::uint64_t> total;
    std::vector<std::string> ids;
    bool repeated = false;
    for (int attempts = 1;; ++attempts) {
      const std::uint64_t passed_before = capped.passed();
      // Clears the hint of an earlier attempt, so that it can't steer the wait after this one.
      wait_hint_.reset();
      // Built anew for each attempt, so that IDs from an attempt that failed aren't counted.
      WholeItems listing(key, id_field, capped);
      if (follow_ups > 0 && !id_field.empty()) {
        listing.on_id = [&](std::string_view id) {
          // Looks at the first item of the page alone. If names n0 to n99 were received, a page
          // starting at n1 is a repeat, while one starting at n100 is accepted even if n5 comes
          // later. Passing on is switched off, but the IDs are still gathered for the comparison
          // with the first page.
          if (listing.ids().size() == 1 && seen.contains(std::string(id))) {
            repeated = true;
            listing.set_pass(false);
          }
        };
      }
      Status read_page = read(page, context, listing, nullptr);
      if (read_page) {
        total = listing.total_count();
        ids = listing.ids();
        break;
      }
      // What was written cannot be taken back: only a page that handed
      // nothing on is read again.
      if (!read_page.error().transient() || capped.passed() != passed_before ||
          !Retry.WaitBefore(attempts, wait_hint_)) {
        return std::unexpected(AfterAttempts(std::move(read_page.error()), attempts));
      }
      // The failed attempt may have set this; the next one has to judge its own answer.
      repeated = false;
    }
    if (repeated) {
      // An exact copy of the first page, right after it, means that the first page was the whole
      // list. Nothing of the copy was passed on, so the result is complete.
      if (follow_ups == 1 && ids == first_ids) break;  // the server does not page
      return std::unexpected(Error("the server repeats items: it ignores the offset of a page"));
    }
    // There is an ID entry per item even without an id_field, so this counts events too.
    const std::uint64_t count = ids.size();
    received += count;
    // Without the check for an empty page, a total that is too high would have the same offset
    // asked for again and again.
    if (count == 0 || (max_items != 0 && received >= max_items)) break;
    // A total decides if there is one; otherwise a full page means that more may follow. The first
    // page without a cap is measured against the server's default size, others against the limit
    // they asked for.
    const bool more =
        total ? received < *total
              : count >= (follow_ups == 0 && max_items == 0 ? kServerDefaultPage : wanted);
    if (!more) break;
    // Tested after `more`, so a listing that ends with the last allowed follow-up still succeeds.
    if (follow_ups == kMaxFollowUps) {
      return std::unexpected(Error("too many pages: stopped after " +
                                   std::to_string(kMaxFollowUps) + " follow-up pages"));
    }
    if (!id_field.empty()) {
      // Copied before the loop below moves the strings out of ids.
      if (follow_ups == 0) first_ids = ids;
      for (std::string& id : ids) seen.insert(std::move(id));
    }
  }
  return {};
}

Status MarquezClient::GetNamespaces(ItemSink& items) {
  return wholeList("/api/v1/namespaces", "failed to get namespaces", "namespaces", "name", 0,
                   items);
}

Status MarquezClient::GetJobs(std::string_view ns, ItemSink& items) {
  return wholeList("/api/v1/namespaces/" + escapeSegment(ns) + "/jobs", "failed to get jobs",
                   "jobs", "name", 0, items);
}

Status MarquezClient::GetDatasets(std::string_view ns, ItemSink& items) {
  return wholeList("/api/v1/namespaces/" + escapeSegment(ns) + "/datasets",
                   "failed to get datasets", "datasets", "name", 0, items);
}

// Runs are told apart by "id", where the listings above use "name".
Status MarquezClient::GetJobRuns(std::string_view ns, std::string_view job, ItemSink& items) {
  return wholeList(
      "/api/v1/namespaces/" + escapeSegment(ns) + "/jobs/" + escapeSegment(job) + "/runs",
      "failed to get job runs", "runs", "id", 0, items);
}

Status MarquezClient::GetEvents(const EventsQuery& query, ItemSink& items) {
  // Oldest first, so that the events read back can be sent again in the
  // order they happened.
  std::string target = "/api/v1/events/lineage?sortDirection=asc";
  // An empty bound is left out of the query instead of being sent as an empty value.
  if (!query.after.empty()) target += "&after=" + escapeName(query.after);
  if (!query.before.empty()) target += "&before=" + escapeName(query.before);
  // Events are read without an ID field, so repeats go unnoticed here. A limit of 0 reads them
  // all.
  return wholeList(target, "failed to get events", "events", "", query.limit, items);
}

namespace {

// The text and the limit are sent even when empty or 0; the filter and the namespace are left out
// when empty.
std::string searchTarget(const SearchQuery& query) {
  std::string target = "/api/v1/search?q=" + escapeName(query.text);
  if (!query.type.empty()) target += "&filter=" + escapeName(query.type);
  target += "&limit=" + std::to_string(query.limit);
  if (!query.ns.empty()) target += "&namespace=" + escapeName(query.ns);
  return target;
}

}  // namespace

Status MarquezClient::Search(const SearchQuery& query, ItemSink& items) {
  WholeItems results("results", "", items);
  return readOne(searchTarget(query), "failed to search", results, nullptr);
}

Result<Items> MarquezClient::Search(const SearchQuery& query, std::vector<std::string> fields) {
  Items items(std::move(fields));
  // The listing writes into items, which is why items is declared first. On failure they are
  // dropped with whatever had arrived.
  Listing results("results", items);
  if (Status read_answer = readOne(searchTarget(query), "failed to search", results, nullptr);
      !read_answer) {
    return std::unexpected(std::move(read_answer.error()));
  }
  return items;
}

Status MarquezClient::GetRun(std::string_view id, json::Sink& sink) {
  return readOne("/api/v1/jobs/runs/" + escapeSegment(id), "failed to get run", sink, nullptr);
}

// The sink is fed while the body is gathered, so it may have seen part of an answer although an
// error is returned.
Result<std::string> MarquezClient::GetRunBody(std::string_view id, json::Sink& sink) {
  std::string body;
  if (Status got =
          readOne("/api/v1/jobs/runs/" + escapeSegment(id), "failed to get run", sink, &body);
      !got) {
    return std::unexpected(std::move(got.error()));
  }
  return body;
}

namespace {

std::string lineageTarget(const LineageNode& node, std::int64_t depth) {
  return "/api/v1/lineage?nodeId=" + nodeID(node) + "&depth=" + std::to_string(depth);
}

// The flag is spelled out as a word, since std::to_string would turn a bool into 1 or 0.
std::string columnTarget(const LineageNode& node, std::int64_t depth, bool downstream) {
  return "/api/v1/column-lineage?nodeId=" + nodeID(node) + "&depth=" + std::to_string(depth) +
         "&withDownstream=" + (downstream ? "true" : "false");
}

}  // namespace

Status MarquezClient::GetLineage(const LineageNode& node, std::int64_t depth, json::Sink& sink) {
  return readOne(lineageTarget(node, depth), "failed to get lineage", sink, nullptr);
}

// Asks for the same target as GetLineage and differs in passing a body to fill, which is returned
// only if the read succeeded.
Result<std::string> MarquezClient::GetLineageBody(const LineageNode& node, std::int64_t depth,
                                                  json::Sink& sink) {
  std::string body;
  if (Status got = readOne(lineageTarget(node, depth), "failed to get lineage", sink, &body);
      !got) {
    return std::unexpected(std::move(got.error()));
  }
  return body;
}

Status MarquezClient::GetColumnLineage(const LineageNode& node, std::int64_t depth, bool downstream,
                                       json::Sink& sink) {
  return readOne(columnTarget(node, depth, downstream), "failed to get column lineage", sink,
                 nullptr);
}

Result<std::string> MarquezClient::GetColumnLineageBody(const LineageNode& node, std::int64_t depth,
                                                        bool downstream, json::Sink& sink) {
  std::string body;
  if (Status got = readOne(columnTarget(node, depth, downstream), "failed to get column lineage",
                           sink, &body);
      !got) {
    return std::unexpected(std::move(got.error()));
  }
  return body;
}

}  // namespace lintrace
