// The transport's handling of answers that stop early or never come, against
// a one-connection server in this process and a short time limit. The rest
// of the transport is covered end to end (tests/e2e/test_http.py).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/transport.h"

namespace lintrace::http {
namespace {

using std::chrono::milliseconds;

// Accepts one connection on 127.0.0.1 for each answer, reads the request
// head, sends the answer and then, with `hold`, keeps the connection open
// until the client leaves (at most five seconds).
class OneShotServer {
 public:
  // Wraps the one answer in a vector, so a single exchange runs through the same Serve loop as a
  // chain of redirects.
  OneShotServer(std::string answer, bool hold)
      : OneShotServer(std::vector{std::move(answer)}, hold) {}
  // Binds, listens and learns the port before it returns, so URL() is usable at once and a client
  // may connect before the thread reaches accept: the kernel queues the connection. The thread
  // starts last because Serve reads answers_, hold_ and listen_ without a lock. When setup fails,
  // no thread is started, and the joinable() checks elsewhere allow for that.
  OneShotServer(std::vector<std::string> answers, bool hold)
      : answers_(std::move(answers)), hold_(hold) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port makes bind pick a free port, so test runs side by side do not collide.
    // getsockname then overwrites address with the port chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  // Joins before closing because Serve still polls and accepts on listen_. With hold the join
  // lasts until the client's end closes, so the tests declare the transport after the server:
  // locals are destroyed in reverse order, and the transport goes first.
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // What each connection received before its answer: the head, and what
  // of the body came with it. Waits for the answers to be served.
  std::vector<std::string> Received() {
    // The join is what makes received_ readable here, since the server thread appends to it
    // without a lock. The destructor then finds the thread no longer joinable and skips its own
    // join. If the client makes fewer connections than there are answers, this waits out the
    // five-second accept timeout.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // True also when the peer has closed or the socket has failed, as poll reports those without
  // being asked; the read that follows tells them apart from data. On the listening socket it
  // means that a connection is waiting. A timeout (0) and a poll error (-1) both give false.
  bool Readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
  }

  // Takes the connections strictly one after another, the next being accepted once the last is
  // closed. It stops at the first that does not come, so received_ can end up shorter than
  // answers_.
  void Serve() {
    for (const std::string& answer : answers_) {
      if (!ServeOne(answer)) return;
    }
  }

  // False means that no connection was accepted. Once there is one the result is true, even if its
  // request head was incomplete.
  bool ServeOne(const std::string& answer) {
    if (!Readable(listen_, 5000)) return false;
    // An accepted socket does not inherit close-on-exec from the listening one, so the flag is
    // asked for again. ConnectionsAreCloseOnExec looks at all sockets of the process, this one
    // included.
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    std::string head;
    char buffer[4096];
    // Searches all that has arrived so far, so a blank line split between two reads is still
    // found. Bytes of the body that came in the same read stay in head. The bound of 100 reads
    // ends the loop for a client that sends without finishing its head.
    for (int reads = 0; reads < 100 && head.find("\r\n\r\n") == std::string::npos; ++reads) {
      if (!Readable(fd, 5000)) break;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    // Recorded before the answer goes out and whether or not the head was complete, so entry i
    // belongs to answers_[i].
    received_.push_back(head);
    // An empty answer sends nothing; together with hold it leaves the client waiting for a head
    // that does not come.
    if (!answer.empty()) (void)!write(fd, answer.data(), answer.size());
    // 50 waits of 100 ms make up the five seconds, which also bounds the join in the destructor.
    // Without hold the close below follows the answer directly, and that is how the tests cut a
    // body short.
    if (hold_) {
      // Until the client closes: a read that returns end of file or fails.
      for (int waits = 0; waits < 50 && Readable(fd, 100) == false; ++waits) {
      }
    }
    close(fd);
    return true;
  }

  std::vector<std::string> answers_;
  // Written by the server thread; read it through Received(), which joins first.
  std::vector<std::string> received_;
  bool hold_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlTransportTest, AnswersThatEndEarlyOrNever) {
  struct Case {
    const char* name;
    std::string answer;
    bool hold;
    BodyUse::Kind use;
    int status;
    std::string body;
    std::string body_error;  // empty: none
  };
  // The Content-Length cases promise 100 bytes and send 10. Held open, the missing 90 run into the
  // time limit; closed, they are an unexpected end. The chunked cases deliver "hello" whole but
  // lack the closing zero-size chunk; "zz" is no hexadecimal size and is reported like a cut. In
  // each case the bytes that did arrive are expected in the body, except where success is taken at
  // the head.
  const Case cases[] = {
      {"body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true,
       BodyUse::Kind::kKeep, 200, "0123456789",
       "request canceled (timeout exceeded while reading body)"},
      {"body stalls, success taken at the head",
       "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n0123456789", true,
       BodyUse::Kind::kSkipOnSuccess, 201, "", ""},
      {"error body stalls although success would be taken at the head",
       "HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n0123456789", true,
       BodyUse::Kind::kSkipOnSuccess, 500, "0123456789",
       "request canceled (timeout exceeded while reading body)"},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false,
       BodyUse::Kind::kKeep, 200, "0123456789", "unexpected EOF"},
      {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       false, BodyUse::Kind::kKeep, 200, "hello", "unexpected EOF"},
      {"chunk size garbled",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", false,
       BodyUse::Kind::kKeep, 200, "hello", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    OneShotServer server(c.answer, c.hold);
    // 300 ms is far below the server's five-second hold, so a stalled body ends by the transport's
    // limit and not by the server closing.
    auto transport =
        NewCurlTransport(Environment(), {.limit = milliseconds(300), .bearer = "", .headers = {}});
    Request request{.method = Method::kGet,
                    .url = *ParseURL(server.URL("/x")),
                    .content_type = "",
                    .content_encoding = "",
                    .body = "",
                    .use = {.kind = c.use, .feed = {}}};
    Result<Response> response = transport->RoundTrip(request);
    // Once a head has arrived, the result is a Response even if the body fails; the failure is
    // then in body_error. An error in place of a Response is for exchanges without a usable head,
    // as in NoHeadWithinTheLimit.
    ASSERT_TRUE(response) << c.name << ": " << response.error().text();
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->body, c.body) << c.name;
    EXPECT_EQ(response->body_error ? response->body_error->text() : "", c.body_error) << c.name;
  }
}

TEST(CurlTransportTest, ConnectionsAreCloseOnExec) {
  // The connection stays open for the next request; a program started now
  // must not get it.
  OneShotServer server("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", true);
  auto transport =
      NewCurlTransport(Environment(), {.limit = milliseconds(2000), .bearer = "", .headers = {}});
  Request request{.method = Method::kPost,
                  .url = *ParseURL(server.URL("/x")),
                  .content_type = "application/json",
                  .content_encoding = "",
                  .body = "{}",
                  .use = {.kind = BodyUse::Kind::kSkipOnSuccess, .feed = {}}};
  Result<Response> response = transport->RoundTrip(request);
  ASSERT_TRUE(response) << response.error().text();
  int sockets = 0;
  // /proc/self/fd has one symbolic link per open descriptor, named by its number; for a socket the
  // target reads "socket:[inode]". The iterator's own directory descriptor is listed too and drops
  // out by its target.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a link that cannot be read yields an empty target and is skipped instead
    // of throwing.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!target.starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " " << target;
  }
  // Without this count the loop would also pass if it had found no sockets at all.
  EXPECT_GE(sockets, 2);  // the server's and the client's ends at least
  // Lets go of the client's end while the server is still holding, so that the server's wait can
  // end before its destructor joins.
  transport.reset();
}

TEST(CurlTransportTest, BodyEndsWhereTheCallerSaysItIsComplete) {
  // The first value arrives whole, then the body stalls: the exchange ends
  // at once, with the bytes up to there and no error. Other statuses are
  // read to their end.
  for (const int status : {200, 404}) {
    OneShotServer server(
        "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100\r\n\r\n{\"a\":1}", true);
    auto transport =
        NewCurlTransport(Environment(), {.limit = milliseconds(300), .bearer = "", .headers = {}});
    // Gathers the pieces, since a value may arrive split over several calls and the test for '}'
    // has to see the whole. The callback holds a reference to it, so it must outlive RoundTrip.
    std::string seen;
    Request request{.method = Method::kGet,
                    .url = *ParseURL(server.URL("/x")),
                    .content_type = "",
                    .content_encoding = "",
                    .body = "",
                    .use = BodyUse::Feed(
                        [&seen](std::string_view piece) {
                          seen += piece;
                          return seen.ends_with('}');
                        },
                        true)};
    Result<Response> response = transport->RoundTrip(request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, "{\"a\":1}");
    EXPECT_EQ(response->body_error.has_value(), status != 200) << status;
  }
}

TEST(CurlTransportTest, BodyReadAsItArrivesIsNotKept) {
  // Only the body of a 200 goes to the caller alone; an error body is kept.
  for (const int status : {200, 404}) {
    OneShotServer server(
        "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 7\r\n\r\n{\"a\":1}", false);
    auto transport =
        NewCurlTransport(Environment(), {.limit = milliseconds(300), .bearer = "", .headers = {}});
    std::string seen;
    Request request{.method = Method::kGet,
                    .url = *ParseURL(server.URL("/x")),
                    .content_type = "",
                    .content_encoding = "",
                    .body = "",
                    .use = BodyUse::Feed(
                        [&seen](std::string_view piece) {
                          seen += piece;
                          return false;
                        },
                        false)};
    Result<Response> response = transport->RoundTrip(request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, status == 200 ? "" : "{\"a\":1}") << status;
    EXPECT_EQ(seen, status == 200 ? "{\"a\":1}" : "") << status;
    EXPECT_FALSE(response->body_error.has_value()) << status;
  }
}

TEST(CurlTransportTest, NoHeadWithinTheLimit) {
  // Accepts and reads the request, then stays silent with the connection open.
  OneShotServer server("", true);
  auto transport =
      NewCurlTransport(Environment(), {.limit = milliseconds(300), .bearer = "", .headers = {}});
  Result<Response> response = transport->RoundTrip({.method = Method::kPost,
                                                    .url = *ParseURL(server.URL("/api/v1/lineage")),
                                                    .content_type = "application/json",
                                                    .content_encoding = "",
                                                    .body = "{}",
                                                    .use = {}});
  // With no head there is no status to report, so the timeout is the error of the whole exchange,
  // and its text says "awaiting headers" where a stalled body says "while reading body".
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(), "Post \"" + server.URL("/api/v1/lineage") +
                                         "\": request canceled (timeout exceeded while "
                                         "awaiting headers)");
}

TEST(CurlTransportTest, ARequestsDeadlineEndsItBeforeTheLimit) {
  OneShotServer server("", true);
  auto transport = NewCurlTransport(
      Environment(), {.limit = std::chrono::seconds(30), .bearer = "", .headers = {}});
  // The deadline is a point on the steady clock, not a duration, so it is computed from a start
  // taken before the request is built.
  const auto started = std::chrono::steady_clock::now();
  Result<Response> response = transport->RoundTrip({.method = Method::kPost,
                                                    .url = *ParseURL(server.URL("/api/v1/lineage")),
                                                    .content_type = "application/json",
                                                    .content_encoding = "",
                                                    .body = "{}",
                                                    .use = {},
                                                    .deadline = started + milliseconds(300)});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().transient());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(CurlTransportTest, ErrorBodiesAreKeptTo64KiB) {
  struct Case {
    int status;
    size_t length;  // of the body sent
    bool post;      // success taken at the head
    bool truncated;
  };
  // The first two cases sit on either side of the limit: a body of exactly kMaxErrorBody is whole
  // and not marked, one byte more is cut back to the limit and marked truncated. The last two are
  // cut for GET as well, 1 << 20 being 1 MiB.
  const Case cases[] = {
      {500, kMaxErrorBody, true, false},
      {500, kMaxErrorBody + 1, true, true},
      {404, 1 << 20, false, true},
      // For a query only 200 is the answer asked for.
      {201, kMaxErrorBody + 10, false, true},
  };
  for (const Case& c : cases) {
    std::string body(c.length, 'x');
    OneShotServer server("HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: " +
                             std::to_string(c.length) + "\r\n\r\n" + body,
                         false);
    auto transport =
        NewCurlTransport(Environment(), {.limit = milliseconds(2000), .bearer = "", .headers = {}});
    Request request{.method = c.post ? Method::kPost : Method::kGet,
                    .url = *ParseURL(server.URL("/x")),
                    .content_type = "",
                    .content_encoding = "",
                    .body = "",
                    .use = c.post ? BodyUse::SkipOnSuccess() : BodyUse()};
    // Narrows success to 200, which makes the 201 in the table an error answer whose body is
    // subject to the limit.
    if (!c.post) request.use.accepted = [](int status) { return status == 200; };
    Result<Response> response = transport->RoundTrip(request);
    ASSERT_TRUE(response) << c.length << ": " << response.error().text();
    EXPECT_EQ(response->status, c.status);
    // substr stops at the end of a shorter string, so the same expression holds for bodies at the
    // limit and beyond it.
    EXPECT_EQ(response->body, body.substr(0, kMaxErrorBody)) << c.length;
    EXPECT_EQ(response->truncated, c.truncated) << c.length;
    // Stopping at the limit is not a failure of the body: truncated tells of it, body_error stays
    // empty.
    EXPECT_FALSE(response->body_error) << c.length;
  }
}

TEST(CurlTransportTest, AnswersThatBreakTheProtocol) {
  const std::string redirect = "HTTP/1.1 302 X\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
  // The first header line starts with a space, which marks the continuation of a previous header
  // line, and there is none.
  const std::string folded = "HTTP/1.1 201 X\r\n Folded: v\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::string reason;
  };
  // Of the two lengths, 2 and 3, neither can be trusted to say where the body ends; equal ones are
  // accepted, see SameLengthTwiceIsAnAnswer. 9223372036854775808 is 2^63, one more than a signed
  // 64-bit integer holds. The long header line has 204800 bytes of value against a limit of
  // 102400.
  const Case cases[] = {
      // The second handle must not remember the first answer's headers.
      {"folded first line after a redirect", {redirect, folded}, "malformed HTTP response"},
      {"folded first line", {folded}, "malformed HTTP response"},
      {"two lengths",
       {"HTTP/1.1 200 X\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
       "malformed HTTP response"},
      {"length past 63 bits",
       {"HTTP/1.1 200 X\r\nContent-Length: 9223372036854775808\r\n\r\nabc"},
       "malformed HTTP response"},
      {"HTTP/2 status line",
       {"HTTP/2 200 X\r\nContent-Length: 2\r\n\r\n{}"},
       "malformed HTTP response"},
      {"header line too long",
       {"HTTP/1.1 200 X\r\nX: " + std::string(200 * 1024, 'a') + "\r\n\r\n"},
       "response header line longer than 102400 bytes"},
  };
  for (const Case& c : cases) {
    for (const Method method : {Method::kPost, Method::kGet}) {
      OneShotServer server(c.answers, false);
      auto transport = NewCurlTransport(Environment(),
                                        {.limit = milliseconds(2000), .bearer = "", .headers = {}});
      Result<Response> response = transport->RoundTrip({.method = method,
                                                        .url = *ParseURL(server.URL("/a")),
                                                        .content_type = "application/json",
                                                        .content_encoding = "",
                                                        .body = "{}",
                                                        .use = {}});
      ASSERT_FALSE(response) << c.name;
      // Two answers mean that the redirect was followed, and the error names the URL of the hop
      // that failed, /b. The method in the text remains that of the original request.
      const std::string path = c.answers.size() > 1 ? "/b" : "/a";
      EXPECT_EQ(response.error().text(),
                std::string(MethodName(method)) + " \"" + server.URL(path) + "\": " + c.reason)
          << c.name;
    }
  }
}

TEST(CurlTransportTest, EachMethodSendsItsWordAndOnlyPostAndPutABody) {
  // The server closes after each answer, so the hop after a redirect arrives as a new connection
  // and gets its own entry in Received().
  const std::string ok = "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\n{}";
  const std::string see_other = "HTTP/1.1 303 X\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    Method method;
    std::vector<std::string> answers;
    std::vector<std::string> lines;  // the request line of each hop
    bool body;                       // the first hop carries the body
  };
  const Case cases[] = {
      {Method::kGet, {ok}, {"GET /a HTTP/1.1"}, false},
      {Method::kPost, {ok}, {"POST /a HTTP/1.1"}, true},
      {Method::kPut, {ok}, {"PUT /a HTTP/1.1"}, true},
      {Method::kDelete, {ok}, {"DELETE /a HTTP/1.1"}, false},
      // A 303 asks for a GET whatever the method was, without the body.
      {Method::kPut, {see_other, ok}, {"PUT /a HTTP/1.1", "GET /b HTTP/1.1"}, true},
      {Method::kDelete, {see_other, ok}, {"DELETE /a HTTP/1.1", "GET /b HTTP/1.1"}, false},
  };
  for (const Case& c : cases) {
    const std::string name(MethodName(c.method));
    OneShotServer server(c.answers, false);
    auto transport =
        NewCurlTransport(Environment(), {.limit = milliseconds(2000), .bearer = "", .headers = {}});
    Result<Response> response = transport->RoundTrip({.method = c.method,
                                                      .url = *ParseURL(server.URL("/a")),
                                                      .content_type = "application/json",
                                                      .content_encoding = "",
                                                      .body = "{\"x\":1}",
                                                      .use = {}});
    ASSERT_TRUE(response) << name << ": " << response.error().text();
    EXPECT_EQ(response->status, 200) << name;
    // Waits for the server thread, so the list is complete before it is compared.
    const std::vector<std::string> received = server.Received();
    // Must be an ASSERT, because the loop below indexes c.lines by the position in received.
    ASSERT_EQ(received.size(), c.lines.size()) << name;
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].substr(0, received[i].find("\r\n")), c.lines[i]) << name;
      // The headers stand for the body here: the server stops reading at the blank line, so the
      // body itself may be absent from received. {"x":1} is 7 bytes, hence Content-Length: 7.
      // Requests that should carry no body are given one all the same, and neither header may show
      // up.
      const bool body = c.body && i == 0;
      EXPECT_EQ(received[i].find("Content-Type: application/json") != std::string::npos, body)
          << name << " hop " << i;
      EXPECT_EQ(received[i].find("Content-Length: 7") != std::string::npos, body)
          << name << " hop " << i;
    }
  }
}

// The counterpart of the "two lengths" case: a repeated Content-Length that agrees leaves no doubt
// about where the body ends, so the answer is taken.
TEST(CurlTransportTest, SameLengthTwiceIsAnAnswer) {
  OneShotServer server("HTTP/1.1 200 X\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}", false);
  auto transport =
      NewCurlTransport(Environment(), {.limit = milliseconds(2000), .bearer = "", .headers = {}});
  Result<Response> response = transport->RoundTrip({.method = Method::kGet,
                                                    .url = *ParseURL(server.URL("/a")),
                                                    .content_type = "",
                                                    .content_encoding = "",
                                                    .body = "",
                                                    .use = {}});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "{}");
}

}  // namespace
}  // namespace lintrace::http
