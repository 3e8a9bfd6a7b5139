#include "delivery/http_event_transport.h"

#include "http/retry_after.h"
#include "http/url.h"
#include "json/json.h"

namespace lintrace::delivery {

bool IsTransientAnswer(int status, std::string_view body) {
  if (!http::IsTransientStatus(status)) return false;
  if (status != 500) return true;
  // The server's sign that the event itself could not be read.
  Result<json::Value> answer = json::Decode(body);
  if (!answer || !answer->is_object()) return true;
  const json::Value* code = answer->Find("code");
  return code == nullptr || code->kind() != json::Value::Kind::kNumber || code->AsNumber() != 400;
}

Delivered HttpEventTransport::Send(std::string_view event) {
  Result<http::Response> answer = client_.PostEvent(event, deadline_);
  if (!answer) {
    const bool transient = answer.error().transient();
    return std::unexpected(Failure{std::move(answer.error()), transient, {}});
  }
  if (static_cast<unsigned>(answer->status - 200) < 100) return {};
  Failure failure{
      client_.AnswerError(*answer), IsTransientAnswer(answer->status, answer->body), {}};
  if (answer->status == 429 || answer->status == 503) {
    failure.wait = http::ParseRetryAfter(answer->retry_after, now_());
  }
  return std::unexpected(std::move(failure));
}

std::string HttpEventTransport::Destination() const {
  std::string url = http::RedactPassword(client_.BaseURL + client_.EventPath);
  if (const std::size_t cut = url.find_first_of("?#"); cut != url.npos) url.resize(cut);
  return "http " + url;
}

}  // namespace lintrace::delivery
