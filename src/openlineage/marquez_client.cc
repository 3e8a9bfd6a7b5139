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
                                          bool keep_body, http::Method method,
                                          std::string_view request_body) {
  http::Request request;
  request.method = method;
  request.url = std::move(target);
  if (!request_body.empty()) {
    request.content_type = "application/json";
    request.body = request_body;
  }
  request.use = http::BodyUse::Feed(std::move(body_complete), keep_body);
  auto response = HTTPClient->RoundTrip(request);
  if (!response) return std::unexpected(Error::Wrap(context, std::move(response.error())));
  last_status_ = response->status;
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
                           std::string* body, http::Method method, std::string_view request_body) {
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
      body != nullptr, method, request_body);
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

namespace {

constexpr std::string_view kRepeats = "the server repeats items: it ignores the offset of a page";

// How many of a page's last IDs the next page is checked against: a store
// that changed between two pages pushes the tail of one onto the head of
// the next, as many items as were added in front meanwhile.
constexpr std::size_t kTail = 1000;

struct IDHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
};
using IDSet = std::unordered_set<std::string, IDHash, std::equal_to<>>;

// What a listing keeps of one page's IDs, whatever its length: a hash of
// them all in order, their count, and the last kTail of them.
class PageIDs {
 public:
  void Add(std::string_view id) {
    sequence_ = (sequence_ ^ std::hash<std::string_view>()(id)) * 0x100000001b3ull + id.size();
    ++count_;
    std::string& slot = tail_[next_];
    slot.assign(id);
    next_ = (next_ + 1) % kTail;
  }
  // Whether `other` held the same IDs in the same order (told by hash).
  bool Same(const PageIDs& other) const {
    return count_ == other.count_ && sequence_ == other.sequence_;
  }
  // The last IDs that are not empty.
  IDSet Tail() const {
    IDSet out;
    for (std::size_t i = 0; i < std::min<std::uint64_t>(count_, kTail); ++i) {
      if (!tail_[i].empty()) out.emplace(tail_[i]);
    }
    return out;
  }

 private:
  std::uint64_t sequence_ = 0xcbf29ce484222325ull;
  std::uint64_t count_ = 0;
  std::vector<std::string> tail_ = std::vector<std::string>(kTail);
  std::size_t next_ = 0;
};

void addQuery(http::URL& url, std::string_view keys) {
  // The keys go at the end of the query, ahead of any fragment, so that
  // they reach the server.
  if (url.has_query) url.query += '&';
  url.has_query = true;
  url.query += keys;
}

}  // namespace

Status MarquezClient::List(const ListQuery& query, ItemSink& items) {
  Result<http::URL> first = url(query.target, query.context);
  if (!first) return std::unexpected(std::move(first.error()));
  const bool identified = !query.identity.empty();
  std::uint64_t received = 0;         // the server's items of the pages read, handed on or not
  std::uint64_t passed = 0;           // those handed on
  std::string first_id;               // the first page's first ID that is not empty
  std::optional<PageIDs> first_page;  // until the first follow-up has come
  IDSet before;                       // once a follow-up is asked for: the IDs of the page before
  for (int follow_ups = 0;; ++follow_ups) {
    http::URL page = *first;
    const std::uint64_t wanted =
        query.most == 0 ? kPageLimit : std::min<std::uint64_t>(kPageLimit, query.most - passed);
    if (follow_ups > 0 || query.most != 0) {
      addQuery(page, "limit=" + std::to_string(wanted) + "&offset=" + std::to_string(received));
    }
    // Whether this page has started over at the first page's first item;
    // from there on none of its items is handed on.
    bool restarted = false;
    PageIDs ids;
    std::optional<Envelope> envelope;
    for (int attempts = 1;; ++attempts) {
      restarted = false;
      ids = PageIDs();
      wait_hint_.reset();
      envelope.emplace(query.key, items, query.identity);
      Envelope& listing = *envelope;
      listing.admit = [&](std::string_view id) {
        if (identified) ids.Add(id);
        if (query.most != 0 && passed + listing.passed() >= query.most) return false;
        if (id.empty()) return true;
        if (follow_ups == 0) {
          if (first_id.empty()) first_id = id;
          return true;
        }
        if (!restarted && id == first_id) restarted = true;
        return !restarted && !before.contains(id);
      };
      Status read_page = read(page, query.context, listing, nullptr);
      if (read_page) break;
      // A sink that has written items cannot take them back: only then is
      // the page not read again.
      if (!read_page.error().transient() || !items.TakeBack(listing.passed()) ||
          !Retry.WaitBefore(attempts, wait_hint_)) {
        return std::unexpected(AfterAttempts(std::move(read_page.error()), attempts));
      }
      if (follow_ups == 0) first_id.clear();
    }
    const Envelope& listing = *envelope;
    if (restarted) {
      if (follow_ups == 1 && ids.Same(*first_page)) {
        (void)items.TakeBack(listing.passed());  // the server does not page
        break;
      }
      return std::unexpected(Error(std::string(kRepeats)));
    }
    items.Settle();
    const std::uint64_t count = listing.count();
    passed += listing.passed();
    received += count;
    if (count == 0 || (query.most != 0 && passed >= query.most)) break;
    const std::optional<std::uint64_t> total = listing.total_count();
    const bool more =
        total ? received < *total
              : count >= (follow_ups == 0 && query.most == 0 ? kServerDefaultPage : wanted);
    if (follow_ups > 0 && listing.passed() == 0) {
      // Every item of the page came already: a store that changed ends
      // there, a server that hands out the same items again never would.
      if (more) return std::unexpected(Error(std::string(kRepeats)));
      break;
    }
    if (!more) break;
    if (follow_ups == kMaxFollowUps) {
      return std::unexpected(Error("too many pages: stopped after " +
                                   std::to_string(kMaxFollowUps) + " follow-up pages"));
    }
    if (identified) {
      before = ids.Tail();
      if (follow_ups == 0) {
        first_page = std::move(ids);
      } else {
        first_page.reset();
      }
    }
  }
  return {};
}

}  // namespace lintrace
