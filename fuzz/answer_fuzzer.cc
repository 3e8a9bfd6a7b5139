// libFuzzer target for the transport: mutated HTTP answers (heads, interim
// answers, chunking, gzip, redirects) served from a loopback server in this
// process to the real libcurl transport.
//
// Input: one byte of flags, then the answers the server gives to the hops of
// the exchange, in order (the last one repeats), separated by kSeparator.
// Flags: 1 POST (else GET), 2 success taken at the head, 4 the body counts
// as complete at its first "}", 8 only status 200 is accepted (else 2xx).
// Every Location value is made a path on the same server, so that no hop
// leaves it. Whatever the answers, the exchange must end within the limit
// with a final answer or an error of the form `Get "<url>": <reason>`; an
// error body is kept to kMaxErrorBody bytes. Build with -DLINTRACE_FUZZ=ON
// and clang.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "check.h"
#include "http/transport.h"

namespace {

constexpr std::string_view kSeparator = "\r\n~~next~~\r\n";
constexpr auto kLimit = std::chrono::milliseconds(1000);

// Rewrites the value of every line that reads as a Location header to a
// path on this server.
std::string KeepOnServer(std::string_view answer) {
  std::string out;
  while (!answer.empty()) {
    const std::size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end == answer.npos ? answer.npos : end + 1);
    answer.remove_prefix(line.size());
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        lintrace::ascii::EqualFold(line.substr(0, colon), "location")) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      const bool path = value.size() >= 2 && value[0] == '/' && value[1] != '/' && value[1] != '\\';
      if (!path) {
        out.append(line.substr(0, colon + 1));
        out.append(" /elsewhere");
        out.append(line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "");
        continue;
      }
    }
    out.append(line);
  }
  return out;
}

// Accepts connections on 127.0.0.1 one after another for the life of the
// process; each reads one request (head and declared body), gets the next
// answer of the current script, and is closed.
class Server {
 public:
  Server() {
    std::signal(SIGPIPE, SIG_IGN);
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "answer_fuzzer: cannot listen on 127.0.0.1\n");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  int port() const { return port_; }

  void SetScript(std::vector<std::string> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    next_ = 0;
  }

 private:
  static bool Readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
  }

  [[noreturn]] void Serve() {
    for (;;) {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ServeOne(fd);
      close(fd);
    }
  }

  void ServeOne(int fd) {
    std::string request;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    for (int reads = 0; reads < 1000; ++reads) {
      if (head_end == std::string::npos) {
        head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          head_end += 4;
          const std::size_t at = request.find("Content-Length: ");
          if (at != std::string::npos && at < head_end) {
            wanted = std::strtoul(request.c_str() + at + 16, nullptr, 10);
          }
        }
      }
      if (head_end != std::string::npos && request.size() >= head_end + wanted) break;
      if (!Readable(fd, 1000)) return;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      if (answers_.empty()) return;
      answer = answers_[std::min(next_++, answers_.size() - 1)];
    }
    std::string_view rest = answer;
    while (!rest.empty()) {
      const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    shutdown(fd, SHUT_WR);
  }

  int listen_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = new Server();
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> answers;
  for (;;) {
    const std::size_t cut = input.find(kSeparator);
    answers.push_back(KeepOnServer(input.substr(0, cut)));
    if (cut == std::string_view::npos || answers.size() == 12) break;
    input.remove_prefix(cut + kSeparator.size());
  }
  server->SetScript(std::move(answers));

  using namespace lintrace::http;
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  Request request;
  request.method = (flags & 1) ? Method::kPost : Method::kGet;
  request.url = *ParseURL(base + "/api/v1/lineage");
  request.content_type = (flags & 1) ? "application/json" : "";
  request.body = (flags & 1) ? "{\"eventType\":\"START\"}" : "";
  request.use.kind = static_cast<BodyUse::Kind>((flags >> 1) & 3);
  if (request.use.Fed()) {
    request.use.feed = [](std::string_view piece) {
      return piece.find('}') != std::string_view::npos;
    };
  }
  if (flags & 8) request.use.accepted = [](int status) { return status == 200; };

  auto transport = NewCurlTransport(lintrace::Environment(), {.limit = kLimit, .bearer = ""});
  const auto started = std::chrono::steady_clock::now();
  lintrace::Result<Response> response = transport->RoundTrip(request);
  const auto took = std::chrono::steady_clock::now() - started;
  Check(took < kLimit + std::chrono::milliseconds(500));
  if (!response) {
    const std::string prefix = std::string(MethodName(request.method)) + " \"" + base + "/";
    Check(response.error().text().starts_with(prefix));
    return 0;
  }
  Check(response->status >= 200 && response->status <= 999);
  const bool accepted = request.use.accepted(response->status);
  if (!accepted) Check(response->body.size() <= kMaxErrorBody);
  if (response->truncated) Check(!accepted && response->body.size() == kMaxErrorBody);
  if (request.use.kind == BodyUse::Kind::kSkipOnSuccess && response->status >= 200 &&
      response->status <= 299) {
    Check(response->body.empty());
  }
  if (request.use.kind == BodyUse::Kind::kFeed && response->status == 200) {
    Check(response->body.empty());
  }
  return 0;
}
