#include "http/testing/fake_transport.h"

#include <string_view>
#include <utility>

namespace lintrace::http::testing {

Response Reply(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Cut(std::string body, std::string why) {
  Response r = Reply(200, std::move(body));
  r.body_error = Error(std::move(why));
  return r;
}

Result<Response> FakeTransport::RoundTrip(const Request& request) {
  log_->push_back(request);
  if (answers_->empty()) return Reply(201);
  Result<Response> answer = std::move(answers_->front());
  answers_->pop_front();
  if (answer && answer->status == 200 && request.use.feed) {
    for (std::size_t at = 0; at < answer->body.size(); at += kPiece) {
      if (request.use.feed(std::string_view(answer->body).substr(at, kPiece))) break;
    }
  }
  return answer;
}

Result<Response> InstantTransport::RoundTrip(const Request& request) {
  log_->push_back(request);
  return request.method == Method::kPost ? Reply(201) : Reply(200, "{}");
}

}  // namespace lintrace::http::testing
