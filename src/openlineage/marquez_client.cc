#include "openlineage/marquez_client.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <unordered_set>

#include "base/ascii.h"
#include "base/text.h"
#include "http/retry_after.h"

namespace lintrace {
namespace {

// The cause of an allocation that failed.
Error outOfMemory() { return Error("out of memory"); }

}  // namespace

// The transport keeps the start of an error body only; a body that went on
// says so. The body is the server's (or a proxy's) own text on its way to
// a terminal: its control characters are shown as escapes, so that it can
// neither add lines nor start terminal sequences.
Error APIError(const http::Response& response) {
  std::string text = "API error (status " + std::to_string(response.status) + "): ";
  AppendEscapedControls(text, response.body);
  if (response.truncated) text += " [truncated]";
  return Error(std::move(text));
}

Error AnswerError(const http::Response& response, bool base_has_path, bool has_api_key) {
  std::string text = APIError(response).text();
  if (response.status == 404 && base_has_path) {
    text +=
        "\nhint: the server URL should be its root (like http://marquez:5000), without "
        "/api/v1";
  } else if ((response.status == 401 || response.status == 403) && !has_api_key) {
    text += "\nhint: this server wants an API key: set MARQUEZ_API_KEY";
  }
  return Error(std::move(text));
}

Error MarquezClient::AnswerError(const http::Response& response) const {
  bool base_has_path = false;
  if (response.status == 404) {
    auto parsed = http::ParseURL(BaseURL);
    base_has_path = parsed && !parsed->path.empty();
  }
  return lintrace::AnswerError(response, base_has_path, HasAPIKey);
}

MarquezClient NewMarquezClient(std::string base_url, std::unique_ptr<http::Transport> transport,
                               Clock clock) {
  return MarquezClient(std::move(base_url), std::move(transport), std::move(clock));
}

std::string escapeName(std::string_view name) {
  // Namespaces such as "postgres://db:5432" are normal; written raw, their
  // "/" would split the path and a "?", "#", "&" or "%" would change which
  // resource the request reaches. The server decodes what it receives.
  return ascii::PercentEncode(name, [](unsigned char c) {
    return ascii::IsAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::string escapeSegment(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  return escapeName(name);
}

Result<http::URL> MarquezClient::url(std::string_view target, std::string_view context) const {
  Result<http::URL> parsed = http::ParseURL(BaseURL + std::string(target));
  if (!parsed) return std::unexpected(Error::Wrap(context, std::move(parsed.error())));
  return parsed;
}

Result<http::Response> MarquezClient::get(http::URL target, std::string_view context,
                                          std::function<bool(std::string_view)> body_complete,
                                          bool keep_body) {
  http::Request request;
  request.method = http::Method::kGet;
  request.url = std::move(target);
  request.use = http::BodyUse::Feed(std::move(body_complete), keep_body);
  auto response = HTTPClient->RoundTrip(request);
  if (!response) return std::unexpected(Error::Wrap(context, std::move(response.error())));
  if (response->status != 200) {
    Error error = AnswerError(*response);
    if (!http::IsTransientStatus(response->status)) return std::unexpected(std::move(error));
    if (response->status == 429 || response->status == 503) {
      wait_hint_ = http::ParseRetryAfter(response->retry_after, now_());
    }
    return std::unexpected(std::move(error).Transient());
  }
  return response;
}

Status MarquezClient::read(http::URL target, std::string_view context, json::Sink& sink,
                           std::string* body) {
  // The answer is decoded as it arrives, and its reading ends with its
  // first value, or at the first syntax error: from there on no byte can
  // make it JSON, and a server that goes on sending must not hold the
  // reading to the time limit. What the sink keeps may outgrow the memory
  // left: then the reading stops there, and that is the decoding's failure.
  json::StreamParser parser(sink, json::StreamParser::Expect::kObjectOrNull);
  bool out_of_memory = false;
  auto response = get(
      std::move(target), context,
      [&parser, &out_of_memory](std::string_view piece) {
        try {
          return parser.Feed(piece) || parser.failed();
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          return true;
        }
      },
      body != nullptr);
  if (!response) return std::unexpected(std::move(response.error()));
  const bool malformed = parser.failed();  // before the body's end
  Status decoded;
  if (!out_of_memory) {
    try {
      decoded = parser.Finish();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  if (out_of_memory)
    return std::unexpected(Error::Wrap("failed to decode response", outOfMemory()));
  if (!decoded) {
    // When the body was cut short before any syntax error, the break is the
    // cause: the decoder saw only the part that arrived.
    return std::unexpected(
        Error::Wrap("failed to decode response", response->body_error && !malformed
                                                     ? std::move(*response->body_error)
                                                     : std::move(decoded.error())));
  }
  if (body != nullptr) *body = std::move(response->body);
  return {};
}

Result<Items> MarquezClient::list(const Listed& listed, std::vector<std::string> fields) {
  Result<http::URL> first = url(listed.target, listed.context);
  if (!first) return std::unexpected(std::move(first.error()));
  if (std::find(fields.begin(), fields.end(), listed.id) == fields.end()) {
    fields.emplace_back(listed.id);
  }
  Items items(std::move(fields));
  // The hashes of the IDs received so far, to tell a page that starts with
  // an item already received.
  std::unordered_set<std::size_t> seen;
  const std::hash<std::string_view> hash;
  std::size_t first_count = 0;
  for (int follow_ups = 0;; ++follow_ups) {
    http::URL page = *first;
    if (follow_ups > 0) {
      // The keys go at the end of the query, ahead of any fragment, so that
      // they reach the server.
      if (page.has_query) page.query += '&';
      page.has_query = true;
      page.query +=
          "limit=" + std::to_string(kPageLimit) + "&offset=" + std::to_string(items.size());
    }
    // Each page's items are added to the others as they arrive; the
    // answer itself is not kept.
    const std::size_t before = items.size();
    std::optional<std::uint64_t> total_seen;
    std::size_t count = 0;
    // A page that failed for a transient cause is read again, alone; what
    // it had added so far is dropped first.
    for (int attempts = 1;; ++attempts) {
      items.Truncate(before);
      wait_hint_.reset();
      Listing listing(listed.key, items);
      Status read_page = read(page, listed.context, listing, nullptr);
      if (read_page) {
        count = items.size() - before;
        total_seen = listing.total_count();
        break;
      }
      if (!read_page.error().transient() || !Retry.WaitBefore(attempts, wait_hint_)) {
        return std::unexpected(AfterAttempts(std::move(read_page.error()), attempts));
      }
    }
    const std::optional<std::uint64_t> total = total_seen;
    if (count == 0) break;
    if (follow_ups == 0) {
      first_count = count;
    } else {
      // A server that does not page answers the first follow-up with the
      // first page again: that page was the whole list. One that ignores
      // only the offset starts a later page with items already received,
      // and no number of further pages would give the rest.
      if (follow_ups == 1 && count == first_count) {
        std::size_t same = 0;
        while (same < count && items.Text(same, listed.id) == items.Text(before + same, listed.id))
          ++same;
        if (same == count) {
          items.Truncate(before);
          break;
        }
      }
      const std::string_view start = items.Text(before, listed.id);
      if (seen.contains(hash(start))) {
        for (std::size_t i = 0; i < before; ++i) {
          if (items.Text(i, listed.id) == start) {
            return std::unexpected(
                Error("the server repeats items: it ignores the offset of a page"));
          }
        }
      }
    }
    const bool more = total ? items.size() < *total
                            : count >= (follow_ups == 0 ? kServerDefaultPage : kPageLimit);
    if (!more) break;
    if (follow_ups == kMaxFollowUps) {
      return std::unexpected(Error("too many pages: stopped after " +
                                   std::to_string(kMaxFollowUps) + " follow-up pages"));
    }
    // Only a listing that goes on needs them: one page costs nothing.
    for (std::size_t i = before; i < items.size(); ++i) seen.insert(hash(items.Text(i, listed.id)));
  }
  return items;
}

Result<Items> MarquezClient::GetNamespaces(std::vector<std::string> fields) {
  return list({"/api/v1/namespaces", "failed to get namespaces", "namespaces", "name"},
              std::move(fields));
}

Result<Items> MarquezClient::GetJobs(std::string_view ns, std::vector<std::string> fields) {
  return list(
      {"/api/v1/namespaces/" + escapeSegment(ns) + "/jobs", "failed to get jobs", "jobs", "name"},
      std::move(fields));
}

Result<Items> MarquezClient::GetDatasets(std::string_view ns, std::vector<std::string> fields) {
  return list({"/api/v1/namespaces/" + escapeSegment(ns) + "/datasets", "failed to get datasets",
               "datasets", "name"},
              std::move(fields));
}

Result<Items> MarquezClient::GetJobRuns(std::string_view ns, std::string_view job,
                                        std::vector<std::string> fields) {
  return list({"/api/v1/namespaces/" + escapeSegment(ns) + "/jobs/" + escapeSegment(job) + "/runs",
               "failed to get job runs", "runs", "id"},
              std::move(fields));
}

Result<http::URL> MarquezClient::lineageURL(std::string_view ns, std::string_view name,
                                            std::int64_t depth) const {
  return url("/api/v1/lineage?nodeId=dataset:" + escapeName(ns) + ":" + escapeName(name) +
                 "&depth=" + std::to_string(depth),
             "failed to get lineage");
}

Status MarquezClient::GetLineage(std::string_view ns, std::string_view name, std::int64_t depth,
                                 json::Sink& sink) {
  Result<http::URL> target = lineageURL(ns, name, depth);
  if (!target) return std::unexpected(std::move(target.error()));
  return read(std::move(*target), "failed to get lineage", sink, nullptr);
}

Result<std::string> MarquezClient::GetLineageBody(std::string_view ns, std::string_view name,
                                                  std::int64_t depth, json::Sink& sink) {
  Result<http::URL> target = lineageURL(ns, name, depth);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string body;
  if (Status read_answer = read(std::move(*target), "failed to get lineage", sink, &body);
      !read_answer) {
    return std::unexpected(std::move(read_answer.error()));
  }
  return body;
}

}  // namespace lintrace
