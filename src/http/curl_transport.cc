// The libcurl transport. libcurl moves the bytes of one request; everything
// that decides what a request is stays here: redirects are followed hop by
// hop (the method, body, proxy and credentials of each hop are ours, and so
// is the count), the proxy is chosen for each hop and always set, so that
// libcurl never reads the proxy variables itself, and the error texts are
// made from what libcurl reports.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/text.h"
#include "base/version.h"
#include "http/authorization.h"
#include "http/proxy.h"
#include "http/transport.h"
#include "http/url.h"

namespace lintrace::http {

std::string_view MethodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "Get";
    case Method::kPost:
      return "Post";
  }
  return "";
}

namespace {

constexpr char kUserAgent[] = "lintrace/" LINTRACE_VERSION;
constexpr char kTimeoutAwaitingHeaders[] =
    "request canceled (timeout exceeded while awaiting headers)";
constexpr char kTimeoutReadingBody[] = "request canceled (timeout exceeded while reading body)";
// Redirected requests that may follow the first one.
constexpr int kMaxRedirects = 9;
// The most that a declared Content-Length reserves ahead; a longer body
// still grows as it arrives.
constexpr curl_off_t kMaxReserve = 256 << 20;

// Global set-up happens once, when the first request is made, so that
// commands without a request never pay for it. libcurl's own signals are
// off (CURLOPT_NOSIGNAL), so a peer that closes early must not raise
// SIGPIPE in the process either.
bool GlobalInit() {
  static const bool ok = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return ok;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "host:port" of a URL for the dial texts, the port filled in.
std::string HostPort(const URL& url) {
  std::string host = url.Hostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + url.EffectivePort();
}

// The system's text for an errno value, its first letter in lower case so
// that it reads as the end of a sentence ("connect: connection refused").
std::string SystemText(long error) {
  char buffer[128];
  std::string text = strerror_r(static_cast<int>(error), buffer, sizeof buffer);
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);
  return text;
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer saw of the answer, filled by the header and write
// callbacks.
struct Exchange {
  // Set before the transfer: end it at the end of the head when the answer
  // turns out to be a redirect to follow, or a success whose body is not
  // wanted.
  bool stop_at_redirect = true;
  bool stop_at_success = false;
  const std::function<bool(std::string_view)>* body_complete = nullptr;

  int status = 0;  // of the latest head, interim (1xx) ones included
  std::optional<std::string> location;
  curl_off_t content_length = -1;
  bool head_done = false;  // the final head arrived
  bool stopped = false;    // we ended the transfer after the head
  std::string body;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (ex->head_done) return length;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      // A new head begins, after an interim one or at the start.
      ex->status = 0;
      ex->location.reset();
      ex->content_length = -1;
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        for (char c : line.substr(space + 1, 3)) {
          if (c < '0' || c > '9') break;
          ex->status = ex->status * 10 + (c - '0');
        }
      }
      return length;
    }
    if (line == "\r\n" || line == "\n") {
      if (ex->status < 200) return length;  // 100 Continue, 103 Early Hints
      ex->head_done = true;
      if (ex->location && ex->location->empty()) ex->location.reset();
      bool redirect = IsRedirect(ex->status) && ex->location.has_value();
      if ((redirect && ex->stop_at_redirect) ||
          (ex->stop_at_success && ex->status >= 200 && ex->status <= 299)) {
        ex->stopped = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
      }
      if (ex->content_length > 0) {
        ex->body.reserve(static_cast<size_t>(std::min(ex->content_length, kMaxReserve)));
      }
      return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimOWS(line.substr(colon + 1));
    if (ascii::EqualFold(name, "Location")) {
      // Of several Location headers the first one counts; an empty one
      // counts as none.
      if (!ex->location) ex->location = std::string(value);
    } else if (ascii::EqualFold(name, "Content-Length")) {
      curl_off_t n = 0;
      bool digits = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || n > (kMaxReserve << 4)) {
          digits = false;
          break;
        }
        n = n * 10 + (c - '0');
      }
      ex->content_length = digits ? n : -1;
    }
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->body.append(data, size * count);
    if (ex->status == 200 && *ex->body_complete && (*ex->body_complete)({data, size * count})) {
      ex->stopped = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return size * count;
  }
};

class CurlTransport final : public Transport {
 public:
  CurlTransport(const Environment& env, TransportOptions options)
      : proxies_(env),
        ca_file_(env.Get("SSL_CERT_FILE")),
        ca_dir_(env.Get("SSL_CERT_DIR").empty() ? std::string_view("/etc/ssl/certs")
                                                : env.Get("SSL_CERT_DIR")),
        limit_(options.limit),
        bearer_(std::move(options.bearer)) {}

  ~CurlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }

  [[nodiscard]] Result<Response> RoundTrip(const Request& request) override;

 private:
  // One request of the exchange.
  struct Hop {
    const URL* url;
    bool post;
    const std::string* body;
    const std::string* content_type;
    std::optional<std::string> authorization;  // the header's value
    const std::optional<Proxy>* proxy;
    bool skip_body_on_success;
    const std::function<bool(std::string_view)>* body_complete;
    long timeout_ms;
  };

  struct Outcome {
    CURLcode code;
    long os_errno;
    Exchange exchange;
  };

  Outcome Perform(const Hop& hop);
  std::string Reason(const Hop& hop, const Outcome& outcome) const;
  std::string BodyReason(const Outcome& outcome) const;
  std::string CurlText(CURLcode code) const {
    return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code));
  }

  ProxyChoice proxies_;
  std::string ca_file_;  // empty: none
  std::string ca_dir_;
  std::chrono::milliseconds limit_;
  std::string bearer_;  // empty: none
  CURL* curl_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

CurlTransport::Outcome CurlTransport::Perform(const Hop& hop) {
  Outcome outcome{CURLE_OK, 0, Exchange{}};
  Exchange& ex = outcome.exchange;
  ex.stop_at_success = hop.skip_body_on_success;
  ex.body_complete = hop.body_complete;

  // Reset keeps the handle's connections and DNS cache and drops every
  // option, so each hop starts from the same known settings.
  curl_easy_reset(curl_);
  error_[0] = '\0';
  CURL* c = curl_;
  std::string url = hop.url->ForRequest();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, hop.timeout_ms);

  // An empty proxy and an empty no-proxy list both override whatever
  // libcurl would read from the environment.
  const std::optional<Proxy>& proxy = *hop.proxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy && proxy->has_credentials) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));

  // The trust store: no bundle file unless SSL_CERT_FILE names one (the
  // built-in bundle path would be parsed whole at the first handshake), and
  // the hashed directory, which OpenSSL searches only for the issuers it
  // needs. Nothing of this is read before a TLS handshake.
  const char* ca_file = ca_file_.empty() ? nullptr : ca_file_.c_str();
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(c, CURLOPT_CAPATH, ca_dir_.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, ca_file);
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, ca_dir_.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  // libcurl's own "Accept: */*", "Expect: 100-continue" and, towards a
  // proxy, "Proxy-Connection: Keep-Alive" are taken out; a POST without a
  // content type must not get the form type either.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  headers = curl_slist_append(headers, "Proxy-Connection:");
  curl_slist* proxy_headers = curl_slist_append(nullptr, "Proxy-Connection:");
  std::string content_type = "Content-Type:";
  std::string authorization;
  if (hop.post) {
    headers = curl_slist_append(headers, "Expect:");
    if (!hop.content_type->empty()) content_type += " " + *hop.content_type;
    headers = curl_slist_append(headers, content_type.c_str());
  }
  if (hop.authorization) {
    authorization = "Authorization: " + *hop.authorization;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_PROXYHEADER, proxy_headers);

  if (hop.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  outcome.code = curl_easy_perform(c);
  if (outcome.code == CURLE_WRITE_ERROR && ex.stopped) outcome.code = CURLE_OK;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &outcome.os_errno);
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXYHEADER, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(proxy_headers);
  return outcome;
}

// The reason of a transfer that failed before the final head arrived.
std::string CurlTransport::Reason(const Hop& hop, const Outcome& outcome) const {
  const std::optional<Proxy>& proxy = *hop.proxy;
  auto proxy_url = [&] { return ParseURL(proxy->url); };
  switch (outcome.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimeoutAwaitingHeaders;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + hop.url->Hostname() + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (auto u = proxy_url()) {
        return "proxyconnect tcp: dial tcp: lookup " + u->Hostname() + ": no such host";
      }
      break;
    case CURLE_COULDNT_CONNECT: {
      std::string why =
          outcome.os_errno != 0 ? SystemText(outcome.os_errno) : CurlText(outcome.code);
      if (!proxy) return "dial tcp " + HostPort(*hop.url) + ": connect: " + why;
      if (auto u = proxy_url()) {
        return "proxyconnect tcp: dial tcp " + HostPort(*u) + ": connect: " + why;
      }
      break;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: failed to verify certificate: " + CurlText(outcome.code);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return "tls: " + CurlText(outcome.code);
    // A status line that is not HTTP/1.x reads to libcurl as HTTP/0.9,
    // which it refuses as an unsupported protocol.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "malformed HTTP response";
    case CURLE_GOT_NOTHING:
      return "EOF";  // the server closed the connection without an answer
    default:
      break;
  }
  return CurlText(outcome.code);
}

// The reason of a transfer that failed while the final answer's body was
// read.
std::string CurlTransport::BodyReason(const Outcome& outcome) const {
  switch (outcome.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimeoutReadingBody;
    case CURLE_PARTIAL_FILE:  // fewer bytes than declared, or a cut chunked body
    case CURLE_RECV_ERROR:
      return "unexpected EOF";
    default:
      return CurlText(outcome.code);
  }
}

Result<Response> CurlTransport::RoundTrip(const Request& request) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  const URL& original = request.url;
  URL current = original;
  auto fail = [&](std::string_view reason) {
    return std::unexpected(Error(std::string(MethodName(request.method)) + " " +
                                 Quote(current.Redacted()) + ": " + std::string(reason)));
  };

  bool post = request.method == Method::kPost;
  const std::string no_text;
  const std::string* body = &request.body;
  const std::string* content_type = &request.content_type;

  for (int redirects = 0;; ++redirects) {
    if (Status target = CheckRequestTarget(current); !target) return fail(target.error().text());
    Result<std::optional<Proxy>> proxy = proxies_.For(current);
    if (!proxy) return fail(proxy.error().text());
    if (!GlobalInit() || (curl_ == nullptr && (curl_ = curl_easy_init()) == nullptr)) {
      return fail("libcurl could not be initialised");
    }
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail(kTimeoutAwaitingHeaders);

    Hop hop{&current,
            post,
            body,
            content_type,
            AuthorizationFor(current, original, bearer_),
            &*proxy,
            request.skip_body_on_success,
            &request.body_complete,
            static_cast<long>(remaining.count())};
    Outcome outcome = Perform(hop);
    Exchange& ex = outcome.exchange;
    if (!ex.head_done) {
      return fail(outcome.code == CURLE_OK ? "malformed HTTP response" : Reason(hop, outcome));
    }
    if (ex.stopped && IsRedirect(ex.status)) {
      if (redirects == kMaxRedirects) return fail("stopped after 10 redirects");
      Result<URL> next = ResolveReference(current, *ex.location);
      if (!next) {
        return fail("failed to parse Location header " + QuoteRedacted(*ex.location) + ": " +
                    next.error().text());
      }
      // 303 asks for a GET. 301 and 302 repeat the POST as 307 and 308 do:
      // turning the event into a GET would drop it and then report the
      // answer to the GET as if the event had been taken.
      if (ex.status == 303 && post) {
        post = false;
        body = &no_text;
        content_type = &no_text;
      }
      current = std::move(*next);
      continue;
    }
    Response response;
    response.status = ex.status;
    response.body = std::move(ex.body);
    if (outcome.code != CURLE_OK) response.body_error = Error(BodyReason(outcome));
    return response;
  }
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(const Environment& env, TransportOptions options) {
  return std::make_unique<CurlTransport>(env, std::move(options));
}

}  // namespace lintrace::http
