// One HTTP exchange behind a narrow interface: a request in, the final
// answer or one error out. Redirects, proxies, compression, authorization
// (an API key, or the URL's user information), TLS and the time limit over
// the whole exchange all live below this line; nothing above it sees
// libcurl.
#ifndef LINTRACE_HTTP_TRANSPORT_H_
#define LINTRACE_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "http/url.h"

namespace lintrace::http {

// POST and PUT send the request's body; GET and DELETE send none.
enum class Method { kGet, kPost, kPut, kDelete };

// The method as error texts write it: "Get", "Post", "Put", "Delete".
std::string_view MethodName(Method method);

// The method as the request line writes it: "GET", "POST", "PUT", "DELETE".
std::string_view MethodWord(Method method);

// Whether the method sends the request's body and content type.
inline bool SendsBody(Method method) { return method == Method::kPost || method == Method::kPut; }

// What the transport does with the body of the final answer. Whatever the
// kind, the body of an answer that is not accepted is an error text: its
// first kMaxErrorBody bytes (after gzip is undone) are kept and reading
// stops there.
struct BodyUse {
  enum class Kind {
    // Read to its end and kept in Response::body.
    kKeep,
    // A 2xx answer ends the exchange as soon as its head has arrived; its
    // body is not read and Response::body stays empty.
    kSkipOnSuccess,
    // The body of an answer with status 200 goes to `feed` piece by piece
    // as it arrives, and is kept as well.
    kFeedAndKeep,
    // As kFeedAndKeep, but the pieces are not kept: the caller reads the
    // body as it arrives, and Response::body of a 200 answer stays empty.
    kFeed,
  };
  Kind kind = Kind::kKeep;
  // kFeed and kFeedAndKeep: called with each piece; once it returns true
  // the body counts as complete and the rest is not read (the exchange ends
  // there, and a slow or stalled remainder cannot time it out).
  std::function<bool(std::string_view piece)> feed;
  // Whether a final answer with this status is the one asked for.
  std::function<bool(int status)> accepted = [](int status) {
    return status >= 200 && status <= 299;
  };

  bool Fed() const { return kind == Kind::kFeed || kind == Kind::kFeedAndKeep; }

  static BodyUse SkipOnSuccess() {
    BodyUse use;
    use.kind = Kind::kSkipOnSuccess;
    return use;
  }
  // Only a 200 answer is the one asked for; its body goes to `feed`, and
  // is kept as well when `keep`.
  static BodyUse Feed(std::function<bool(std::string_view piece)> feed, bool keep) {
    return {.kind = keep ? Kind::kFeedAndKeep : Kind::kFeed,
            .feed = std::move(feed),
            .accepted = [](int status) { return status == 200; }};
  }
};

struct Request {
  Method method = Method::kGet;
  URL url;                   // checked by CheckRequestTarget on every hop, sent as written
  std::string content_type;  // sent as Content-Type when not empty
  // Sent as Content-Encoding with the body when not empty ("gzip": the body
  // is already compressed).
  std::string content_encoding;
  std::string body;  // sent in one piece with its length declared (POST, PUT)
  BodyUse use;       // of the final answer's body
  // When set, the exchange ends here at the latest, before the transport's
  // own limit when that comes later.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

// The most of an error body that is kept.
inline constexpr std::size_t kMaxErrorBody = 64 * 1024;

struct Response {
  int status = 0;
  std::string body;  // decompressed when the server sent gzip
  // Set when the body could not be read to its end (the time limit struck,
  // the connection was cut); `body` then holds the bytes read until then.
  std::optional<Error> body_error;
  // Set when the answer was not accepted and its body went on past the
  // kMaxErrorBody bytes kept in `body`.
  bool truncated = false;
  // The value of the answer's Retry-After header (the first one), or empty.
  std::string retry_after;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // One exchange, redirects included. Errors are the causes of a failed
  // send: `Post "<url>": <reason>` / `Get "<url>": <reason>`, the password of
  // the URL's user information shown as "***". An allocation that fails
  // while the answer is read gives the reason "out of memory". An error, or
  // a Response::body_error, that may pass when the exchange is tried again
  // (no connection, a reset, the time limit) is marked transient().
  [[nodiscard]] virtual Result<Response> RoundTrip(const Request& request) = 0;
};

// What a transport is made with besides the environment it reads.
struct TransportOptions {
  // The limit of each exchange on its own: connecting, every redirect and
  // reading the body.
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  // An API key; when not empty, requests carry "Authorization: Bearer
  // <key>" in place of the Basic authorization from user information (see
  // AuthorizationFor in authorization.h). Never part of an error text.
  std::string bearer;
  // Headers added to every request that goes to the first request's origin
  // (like the API key, they may carry secrets, so a redirect elsewhere does
  // not get them). Names and values hold no control byte.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The libcurl transport. It reads the proxy variables (HTTP_PROXY,
// HTTPS_PROXY, NO_PROXY and their lower-case forms) and SSL_CERT_FILE /
// SSL_CERT_DIR from `env` when it is made.
std::unique_ptr<Transport> NewCurlTransport(const Environment& env, TransportOptions options = {});

}  // namespace lintrace::http

#endif  // LINTRACE_HTTP_TRANSPORT_H_
