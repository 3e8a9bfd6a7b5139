// The libcurl transport. libcurl moves the bytes of one request; everything
// that decides what a request is stays here: redirects are followed hop by
// hop (the method, body, proxy and credentials of each hop are ours, and so
// is the count), the proxy is chosen for each hop and always set, so that
// libcurl never reads the proxy variables itself, and the error texts are
// made from what libcurl reports.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "base/output.h"
#include "base/text.h"
#include "base/version.h"
#include "http/authorization.h"
#include "http/proxy.h"
#include "http/tls_library.h"
#include "http/transport.h"
#include "http/url.h"

namespace lintrace::http {

std::string_view MethodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "Get";
    case Method::kPost:
      return "Post";
    case Method::kPut:
      return "Put";
    case Method::kDelete:
      return "Delete";
  }
  return "";
}

std::string_view MethodWord(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kDelete:
      return "DELETE";
  }
  return "";
}

namespace {

constexpr char kUserAgent[] = "lintrace/" LINTRACE_VERSION;
constexpr char kTimeoutAwaitingHeaders[] =
    "request canceled (timeout exceeded while awaiting headers)";
constexpr char kTimeoutReadingBody[] = "request canceled (timeout exceeded while reading body)";
constexpr char kTimeoutResolving[] = "request canceled (timeout exceeded while resolving ";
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

// Every connection is opened close-on-exec: a program the tool starts must
// not share the tool's connection to its server.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "host:port" for the dial texts, an IPv6 address in brackets.
std::string HostPort(std::string host, std::string_view port) {
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::string(port);
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl's own limits on an answer's head (CURL_MAX_HTTP_HEADER and the
// total it allows a head), named in the causes it gives when one is passed.
constexpr int kMaxHeaderLine = 100 * 1024;
constexpr int kMaxHead = 300 * 1024;
constexpr std::string_view kHeadTooLarge = "Too large response headers";

// What one transfer saw of the answer, filled by the header, write and
// progress callbacks. No exception leaves a callback: libcurl's frames lie
// between it and the caller. An allocation failure is noted and ends the
// transfer; any other exception is kept and thrown again once libcurl has
// returned.
struct Exchange {
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Set before the transfer: what becomes of the final answer's body, and
  // when the whole exchange ends. A head ends the transfer when the answer
  // turns out to be a redirect to follow, or a success whose body is not
  // wanted.
  const BodyUse* use = nullptr;
  SteadyTime deadline;

  int status = 0;            // of the latest head, interim (1xx) ones included
  bool status_line = false;  // a status line arrived
  std::optional<std::string> location;
  std::string retry_after;
  curl_off_t content_length = -1;
  bool head_done = false;  // the final head arrived
  bool stopped = false;    // we ended the transfer after the head
  bool malformed = false;  // we ended it on a head that breaks the protocol
  bool timed_out = false;  // we ended it at the deadline
  bool out_of_memory = false;
  bool truncated = false;  // an error body went on past kMaxErrorBody
  std::exception_ptr failure;
  std::string body;

  // Runs one callback's work; `failed` is what the callback returns to end
  // the transfer.
  template <typename Work>
  auto Guarded(decltype(std::declval<Work>()()) failed, Work work) {
    try {
      return work();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
      failure = std::current_exception();
    }
    return failed;
  }

  // A Content-Length value: digits only, within 63 bits; -1 otherwise.
  static curl_off_t ParseLength(std::string_view value) {
    if (value.empty()) return -1;
    curl_off_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      if (n > (std::numeric_limits<curl_off_t>::max() - (c - '0')) / 10) return -1;
      n = n * 10 + (c - '0');
    }
    return n;
  }

  size_t Header(std::string_view line) {
    if (head_done) return line.size();  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      // A new head begins, after an interim one or at the start. Only
      // HTTP/1.x is spoken on these connections; libcurl would take any
      // version.
      if (line.size() < 9 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' ||
          line[8] != ' ') {
        malformed = true;
        return 0;
      }
      status_line = true;
      status = 0;
      location.reset();
      retry_after.clear();
      content_length = -1;
      for (char c : line.substr(9, 3)) {
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
      }
      return line.size();
    }
    if (line == "\r\n" || line == "\n") {
      if (status < 200) return line.size();  // 100 Continue, 103 Early Hints
      head_done = true;
      if (location && location->empty()) location.reset();
      bool redirect = IsRedirect(status) && location.has_value();
      // A success declared empty has nothing left to wait for: the transfer
      // ends by itself and its connection stays open for the next request,
      // where ending it here would close it.
      bool skip = use->kind == BodyUse::Kind::kSkipOnSuccess && status >= 200 && status <= 299 &&
                  content_length != 0;
      if (redirect || skip) {
        stopped = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
      }
      if (content_length > 0 && !Streamed()) {
        body.reserve(static_cast<size_t>(std::min(content_length, kMaxReserve)));
      }
      return line.size();
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimOWS(line.substr(colon + 1));
    if (ascii::EqualFold(name, "Location")) {
      // Of several Location headers the first one counts; an empty one
      // counts as none.
      if (!location) location = std::string(value);
    } else if (ascii::EqualFold(name, "Retry-After")) {
      if (retry_after.empty()) retry_after = std::string(value);
    } else if (ascii::EqualFold(name, "Content-Length")) {
      // Two different lengths leave the end of the body in doubt, and a
      // length past 63 bits is no length at all; libcurl takes either.
      // What else it refuses (a sign, letters) it reports itself.
      curl_off_t n = ParseLength(value);
      bool digits = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
      if ((digits && n < 0) || (n >= 0 && content_length >= 0 && n != content_length)) {
        malformed = true;
        return 0;
      }
      if (n >= 0) content_length = n;
    }
    return line.size();
  }

  size_t Body(std::string_view piece) {
    const size_t length = piece.size();
    if (!use->accepted(status)) {
      // An error text: the start of it is enough, the rest is not read.
      const size_t room = kMaxErrorBody - body.size();
      if (piece.size() > room) {
        body.append(piece.substr(0, room));
        truncated = true;
        stopped = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
      }
    }
    if (!Streamed()) body.append(piece);
    // libcurl checks its time limit only between reads, and one read of a
    // compressed body may expand to many calls here.
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      return 0;
    }
    if (Fed() && use->feed(piece)) {
      stopped = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return length;
  }

  // Whether the body goes to the caller's feed, and whether only there, not
  // into `body` as well.
  bool Fed() const { return status == 200 && use->Fed() && use->feed; }
  bool Streamed() const { return Fed() && use->kind == BodyUse::Kind::kFeed; }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->Guarded(size_t{0}, [&] { return ex->Header({data, size * count}); });
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    return ex->Guarded(size_t{0}, [&] { return ex->Body({data, size * count}); });
  }

  // Called by libcurl at least once a second while the transfer runs,
  // whether or not bytes arrive.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    if (std::chrono::steady_clock::now() < ex->deadline) return 0;
    ex->timed_out = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
};

// Owners of libcurl's handles and lists.
struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ShareCleanup {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

// A list built up from lines; a line that cannot be added fails as an
// allocation does.
class HeaderList {
 public:
  void Add(const char* line) {
    curl_slist* next = curl_slist_append(list_.get(), line);
    if (next == nullptr) throw std::bad_alloc();
    (void)list_.release();
    list_.reset(next);
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, ListCleanup> list_;
};

class CurlTransport final : public Transport {
 public:
  CurlTransport(const Environment& env, TransportOptions options)
      : proxies_(env),
        ca_file_(env.Get("SSL_CERT_FILE")),
        ca_dir_(env.Get("SSL_CERT_DIR")),
        limit_(options.limit),
        bearer_(std::move(options.bearer)),
        headers_(std::move(options.headers)) {}

  [[nodiscard]] Result<Response> RoundTrip(const Request& request) override;

 private:
  // The hops of one exchange, from `current` on; `current` is the URL of
  // the latest hop.
  [[nodiscard]] Result<Response> Follow(const Request& request,
                                        std::chrono::steady_clock::time_point deadline,
                                        URL& current);
  // One request of the exchange: the caller's request as the latest hop
  // makes it.
  struct Hop {
    const Request& request;
    const URL& url;
    // The method of this hop: a 303 turns a request other than a POST into
    // a GET, which carries neither the request's body nor its content type.
    Method method;
    std::optional<std::string> authorization;  // the header's value
    bool same_origin;                          // as the first request: the custom headers go too
    const std::optional<Proxy>& proxy;
    std::chrono::steady_clock::time_point deadline;
    long timeout_ms;
  };

  struct Outcome {
    CURLcode code;
    long os_errno;
    bool resolved;  // the name of the server or of the proxy was resolved
    Exchange exchange;
  };

  // Fails only when libcurl cannot be set up.
  [[nodiscard]] Result<Outcome> Perform(const Hop& hop);
  std::string Reason(const Hop& hop, const Outcome& outcome) const;
  std::string BodyReason(const Outcome& outcome) const;
  std::string TimeoutReason(const Hop& hop, const Outcome& outcome) const;
  std::string CurlText(CURLcode code) const {
    return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code));
  }

  // The trust store of a hop that speaks TLS, to its server or to its proxy.
  void SetTrustStore(CURL* c);

  ProxyChoice proxies_;
  // SSL_CERT_FILE and SSL_CERT_DIR; when neither is set, the system's
  // store, looked up at the first TLS hop.
  std::string ca_file_;
  std::string ca_dir_;
  bool system_store_known_ = false;
  std::chrono::milliseconds limit_;
  std::string bearer_;  // empty: none
  std::vector<std::pair<std::string, std::string>> headers_;
  // The connections and DNS answers of earlier hops and exchanges, shared
  // by the fresh handle each hop gets: a handle that carried an earlier
  // transfer keeps state of it that a later answer can trip over (a folded
  // first header line is joined to the previous transfer's last header,
  // freed by then).
  ShareHandle share_;
  char error_[CURL_ERROR_SIZE] = {};
};

Result<CurlTransport::Outcome> CurlTransport::Perform(const Hop& hop) {
  if (!GlobalInit()) return std::unexpected(Error("libcurl could not be initialised"));
  if (share_ == nullptr) {
    share_.reset(curl_share_init());
    if (share_ == nullptr ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
      share_.reset();
      return std::unexpected(Error("libcurl could not be initialised"));
    }
  }
  EasyHandle handle(curl_easy_init());
  if (handle == nullptr) return std::unexpected(Error("libcurl could not be initialised"));
  CURL* c = handle.get();

  Outcome outcome{CURLE_OK, 0, false, Exchange{}};
  Exchange& ex = outcome.exchange;
  ex.use = &hop.request.use;
  ex.deadline = hop.deadline;

  error_[0] = '\0';
  std::string url = hop.url.ForRequest();
  curl_easy_setopt(c, CURLOPT_SHARE, share_.get());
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
  // The limit covers name resolution too. A lookup that is still running
  // when it strikes (a DNS server that never answers) is left to end on
  // its own: waiting for the resolver's thread would hold the exchange for
  // the resolver's own timeouts, tens of seconds.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);

  // An empty proxy and an empty no-proxy list both override whatever
  // libcurl would read from the environment.
  const std::optional<Proxy>& proxy = hop.proxy;
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy && proxy->has_credentials) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));

  if (hop.url.scheme == "https" || (proxy && proxy->url.starts_with("https:"))) {
    SetTrustStore(c);
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  // libcurl's own "Accept: */*", "Expect: 100-continue" and, towards a
  // proxy, "Proxy-Connection: Keep-Alive" are taken out; a POST without a
  // content type must not get the form type either.
  HeaderList headers;
  headers.Add("Accept:");
  headers.Add("Proxy-Connection:");
  HeaderList proxy_headers;
  proxy_headers.Add("Proxy-Connection:");
  std::string content_type = "Content-Type:";
  std::string authorization;
  const bool sends_body = SendsBody(hop.method);
  if (sends_body) {
    headers.Add("Expect:");
    if (!hop.request.content_type.empty()) content_type += " " + hop.request.content_type;
    headers.Add(content_type.c_str());
    if (!hop.request.content_encoding.empty()) {
      headers.Add(("Content-Encoding: " + hop.request.content_encoding).c_str());
    }
  }
  if (hop.authorization) {
    authorization = "Authorization: " + *hop.authorization;
    headers.Add(authorization.c_str());
  }
  if (hop.same_origin) {
    for (const auto& [name, value] : headers_) headers.Add((name + ": " + value).c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROXYHEADER, proxy_headers.get());

  if (sends_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = hop.request.body;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // PUT sends its body as a POST does and DELETE sends none as a GET does;
  // only the request line's word differs. Redirects are followed here, not
  // by libcurl, so the word never reaches a hop it was not meant for.
  if (hop.method == Method::kPut || hop.method == Method::kDelete) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, MethodWord(hop.method).data());
  }

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  outcome.code = curl_easy_perform(c);
  if (outcome.code == CURLE_WRITE_ERROR && ex.stopped) outcome.code = CURLE_OK;
  curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &outcome.os_errno);
  // Set once the lookup has ended, for an address or a reused connection too.
  curl_off_t lookup_us = 0;
  outcome.resolved =
      curl_easy_getinfo(c, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us) == CURLE_OK && lookup_us > 0;
  if (ex.failure) std::rethrow_exception(ex.failure);
  return outcome;
}

// The system's trust store: its bundle file and its hashed directory, where
// Debian keeps them, else where other systems do. Both are named whether
// or not the other exists.
struct SystemStore {
  const char* file;
  const char* dir;
};
constexpr SystemStore kSystemStores[] = {
    {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"},    // Debian, Ubuntu, Alpine
    {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs"},  // Fedora, RHEL
    {"/etc/ssl/cert.pem", "/etc/ssl/certs"},                     // Arch, BSDs
};

bool Exists(const char* path) { return access(path, F_OK) == 0; }

void CurlTransport::SetTrustStore(CURL* c) {
  // SSL_CERT_FILE and SSL_CERT_DIR each replace the system's store: set,
  // what they name is all that is trusted.
  if (ca_file_.empty() && ca_dir_.empty() && !system_store_known_) {
    system_store_known_ = true;
    for (const SystemStore& store : kSystemStores) {
      if (Exists(store.file)) {
        ca_file_ = store.file;
        if (Exists(store.dir)) ca_dir_ = store.dir;
        break;
      }
    }
    if (ca_file_.empty() && Exists("/etc/ssl/certs")) ca_dir_ = "/etc/ssl/certs";
  }
  // Nothing of this is read before a TLS handshake: the bundle file is
  // parsed when the first TLS context is made, and OpenSSL searches the
  // hashed directory only for the issuers it needs. An empty name is none:
  // no bundle or directory built into libcurl comes in its place.
  const char* file = ca_file_.empty() ? nullptr : ca_file_.c_str();
  const char* dir = ca_dir_.empty() ? nullptr : ca_dir_.c_str();
  curl_easy_setopt(c, CURLOPT_CAINFO, file);
  curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, file);
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, dir);
}

// The reason of a transfer that failed before the final head arrived.
std::string CurlTransport::Reason(const Hop& hop, const Outcome& outcome) const {
  const std::optional<Proxy>& proxy = hop.proxy;
  // OpenSSL's library could not be opened: every TLS connection fails, for
  // that reason, whatever libcurl made of it.
  if (std::string_view missing = TlsLibraryError(); !missing.empty()) {
    return "tls: " + std::string(missing);
  }
  switch (outcome.code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TimeoutReason(hop, outcome);
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + hop.url.Hostname() + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (proxy) return "proxyconnect tcp: dial tcp: lookup " + proxy->host + ": no such host";
      break;
    case CURLE_COULDNT_CONNECT: {
      std::string why = outcome.os_errno != 0 ? SystemErrorText(static_cast<int>(outcome.os_errno))
                                              : CurlText(outcome.code);
      if (!proxy)
        return "dial tcp " + HostPort(hop.url.Hostname(), hop.url.EffectivePort()) +
               ": connect: " + why;
      return "proxyconnect tcp: dial tcp " + HostPort(proxy->host, proxy->port) +
             ": connect: " + why;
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
    // A line of the head past libcurl's limit fails as an allocation would.
    case CURLE_OUT_OF_MEMORY:
      return "response header line longer than " + std::to_string(kMaxHeaderLine) + " bytes";
    case CURLE_RECV_ERROR:
      if (std::string_view(error_).starts_with(kHeadTooLarge)) {
        return "response head longer than " + std::to_string(kMaxHead) + " bytes";
      }
      break;
    // A header line that starts with white space, with no header before it
    // to continue.
    case CURLE_BAD_FUNCTION_ARGUMENT:
      if (outcome.exchange.status_line) return "malformed HTTP response";
      break;
    default:
      break;
  }
  return CurlText(outcome.code);
}

// The reason of a time limit that struck before the final head arrived.
std::string CurlTransport::TimeoutReason(const Hop& hop, const Outcome& outcome) const {
  if (outcome.resolved) return kTimeoutAwaitingHeaders;
  if (hop.proxy) return kTimeoutResolving + ("proxy " + hop.proxy->host) + ")";
  return kTimeoutResolving + hop.url.Hostname() + ")";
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

// A failed exchange: `<Method> "<url>": <reason>`, of the URL the latest hop
// went to, its password shown as "***". A transient one is marked so.
std::unexpected<Error> Failure(Method method, const URL& url, std::string_view reason,
                               bool transient = false) {
  Error error(std::string(MethodName(method)) + " " + Quote(url.Redacted()) + ": " +
              std::string(reason));
  return std::unexpected(transient ? std::move(error).Transient() : std::move(error));
}

// Whether a transfer that failed this way may succeed when tried again: the
// connection could not be made (a name not yet resolvable included) or it
// broke, or the time limit struck. URL, protocol and certificate problems
// stay as they are.
bool IsTransient(CURLcode code, std::string_view error_text) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:  // the handshake broke off
      return true;
    case CURLE_RECV_ERROR:
      return !error_text.starts_with(kHeadTooLarge);
    default:
      return false;
  }
}

Result<Response> CurlTransport::RoundTrip(const Request& request) {
  auto deadline = std::chrono::steady_clock::now() + limit_;
  if (request.deadline && *request.deadline < deadline) deadline = *request.deadline;
  URL current = request.url;
  // An allocation that fails on the way (a long answer held in memory, the
  // copies made for libcurl) ends the exchange like a broken connection.
  try {
    return Follow(request, deadline, current);
  } catch (const std::bad_alloc&) {
    return Failure(request.method, current, "out of memory");
  }
}

Result<Response> CurlTransport::Follow(const Request& request,
                                       std::chrono::steady_clock::time_point deadline,
                                       URL& current) {
  const URL& original = request.url;
  auto fail = [&](std::string_view reason, bool transient = false) {
    return Failure(request.method, current, reason, transient);
  };
  Method method = request.method;

  for (int redirects = 0;; ++redirects) {
    if (Status target = CheckRequestTarget(current); !target) return fail(target.error().text());
    Result<std::optional<Proxy>> proxy = proxies_.For(current);
    if (!proxy) return fail(proxy.error().text());
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return fail(kTimeoutAwaitingHeaders, true);

    const Hop hop{request,
                  current,
                  method,
                  AuthorizationFor(current, original, bearer_),
                  SameOrigin(current, original),
                  *proxy,
                  deadline,
                  static_cast<long>(remaining.count())};
    Result<Outcome> performed = Perform(hop);
    if (!performed) return fail(performed.error().text());
    Outcome& outcome = *performed;
    Exchange& ex = outcome.exchange;
    if (ex.out_of_memory) return fail("out of memory");
    if (ex.malformed) return fail("malformed HTTP response");
    if (!ex.head_done) {
      if (ex.timed_out) return fail(TimeoutReason(hop, outcome), true);
      if (outcome.code == CURLE_OK) return fail("malformed HTTP response");
      return fail(Reason(hop, outcome), IsTransient(outcome.code, error_));
    }
    if (ex.stopped && IsRedirect(ex.status)) {
      if (redirects == kMaxRedirects) return fail("stopped after 10 redirects");
      Result<URL> next = ResolveReference(current, *ex.location);
      if (!next) {
        return fail("failed to parse Location header " + QuoteRedacted(*ex.location) + ": " +
                    next.error().text());
      }
      // 303 asks for a GET. For an event, that GET would drop it and then
      // take the answer to the GET (a login page, say) for the server's:
      // the event fails there. 301 and 302 repeat the POST (or PUT, DELETE)
      // as 307 and 308 do.
      if (ex.status == 303 && request.method == Method::kPost) {
        return fail("the server redirected the event to " + Quote(next->Redacted()) +
                    " (303 See Other); it was not delivered");
      }
      if (ex.status == 303) method = Method::kGet;
      current = std::move(*next);
      continue;
    }
    Response response;
    response.status = ex.status;
    response.body = std::move(ex.body);
    response.truncated = ex.truncated;
    response.retry_after = std::move(ex.retry_after);
    if (ex.timed_out) {
      response.body_error = Error(kTimeoutReadingBody).Transient();
    } else if (outcome.code != CURLE_OK) {
      Error cut(BodyReason(outcome));
      response.body_error =
          IsTransient(outcome.code, error_) ? std::move(cut).Transient() : std::move(cut);
    }
    return response;
  }
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransport(const Environment& env, TransportOptions options) {
  return std::make_unique<CurlTransport>(env, std::move(options));
}

}  // namespace lintrace::http
