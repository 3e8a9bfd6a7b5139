// A transport for tests: it records each request and plays back scripted
// answers, handing the body of a status-200 answer to the request's reader
// in small pieces, as it would arrive.
#ifndef LINTRACE_HTTP_TESTING_FAKE_TRANSPORT_H_
#define LINTRACE_HTTP_TESTING_FAKE_TRANSPORT_H_

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/transport.h"

namespace lintrace::http::testing {

// An answer with `status` and `body`.
Response Reply(int status, std::string body = "");

// A status-200 answer whose body broke off after `body` with `why`.
Response Cut(std::string body, std::string why);

class FakeTransport : public Transport {
 public:
  // Requests are appended to `*log`; answers are taken from the front of
  // `*answers`, and once those are used up every request gets status 201
  // without a body. Both must outlive the transport.
  FakeTransport(std::vector<Request>* log, std::deque<Result<Response>>* answers)
      : log_(log), answers_(answers) {}

  // The body of an answer with status 200 reaches the request's
  // body_complete, when it has one, in pieces of kPiece bytes until it says
  // the body is complete.
  static constexpr std::size_t kPiece = 5;

  Result<Response> RoundTrip(const Request& request) override;

 private:
  std::vector<Request>* log_;
  std::deque<Result<Response>>* answers_;
};

// Answers every request at once, as a server that takes everything: 201 to
// a POST, 200 with an empty object to a GET (the body is not fed to the
// request's reader). Requests are appended to `*log`, which must outlive
// the transport.
class InstantTransport : public Transport {
 public:
  explicit InstantTransport(std::vector<Request>* log) : log_(log) {}
  Result<Response> RoundTrip(const Request& request) override;

 private:
  std::vector<Request>* log_;
};

}  // namespace lintrace::http::testing

#endif  // LINTRACE_HTTP_TESTING_FAKE_TRANSPORT_H_
