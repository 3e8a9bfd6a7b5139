/*
 * Turns one event into one HTTP POST and its answer into success or a Failure. The constructor
 * parses the target URL once and keeps either the URL or the error in target_, which each Send
 * checks before it builds a request. The transient flag of a Failure steers Flush: true stops the
 * sending and keeps the file, false moves that file to refused/ and goes on.
 */
#include "delivery/http_event_transport.h"

#include "http/gzip.h"
#include "http/retry_after.h"
#include "http/url.h"
#include "json/json.h"
#include "openlineage/marquez_client.h"

namespace lintrace::delivery {

bool IsTransientAnswer(int status, std::string_view body) {
  if (!http::IsTransientStatus(status)) return false;
  if (status != 500) return true;
  // The server's sign that the event itself could not be read.
  Result<json::Value> answer = json::Decode(body);
  // A 500 whose body is not a JSON object says nothing about the event, so it stays transient.
  if (!answer || !answer->is_object()) return true;
  const json::Value* code = answer->Find("code");
  return code == nullptr || code->kind() != json::Value::Kind::kNumber || code->AsNumber() != 400;
}

HttpEventTransport::HttpEventTransport(HttpEvents where, std::unique_ptr<http::Transport> transport,
                                       Clock now)
    : where_(std::move(where)),
      target_(http::ParseURL(where_.base_url + where_.path)),
      transport_(std::move(transport)),
      now_(std::move(now)) {
  if (!target_) target_ = std::unexpected(Error::Wrap("failed to create request", target_.error()));
  auto base = http::ParseURL(where_.base_url);
  // Parsed without where_.path, which would otherwise count as a path of the base; a base that
  // does not parse leaves this false.
  base_has_path_ = base && !base->path.empty();
}

Delivered HttpEventTransport::Send(std::string_view event) {
  if (!target_) return std::unexpected(Failure{target_.error(), false, {}});
  http::Request request;
  request.method = http::Method::kPost;
  request.url = *target_;
  request.content_type = "application/json";
  request.body = std::string(event);
  if (where_.gzip) {
    auto packed = http::Gzip(request.body);
    if (!packed) {
      return std::unexpected(
          Failure{Error::Wrap("failed to create request", packed.error()), false, {}});
    }
    request.body = std::move(*packed);
    request.content_encoding = "gzip";
  }
  request.use = http::BodyUse::SkipOnSuccess();
  request.deadline = deadline_;

  Result<http::Response> answer = transport_->RoundTrip(request);
  if (!answer) {
    Error error = Error::Wrap("failed to send request", std::move(answer.error()));
    // Read before the move into the Failure below empties the error.
    const bool transient = error.transient();
    return std::unexpected(Failure{std::move(error), transient, {}});
  }
  // One comparison covers both ends: 199 gives -1, which wraps to a huge unsigned value, and 300
  // gives 100.
  if (static_cast<unsigned>(answer->status - 200) < 100) return {};
  Failure failure{AnswerError(*answer, base_has_path_, where_.has_api_key),
                  IsTransientAnswer(answer->status, answer->body),
                  {}};
  if (answer->status == 429 || answer->status == 503) {
    failure.wait = http::ParseRetryAfter(answer->retry_after, now_());
  }
  return std::unexpected(std::move(failure));
}

std::string HttpEventTransport::Destination() const {
  std::string url = http::RedactPassword(where_.base_url + where_.path);
  // Destinations that differ only in query or fragment thus compare equal in Flush.
  if (const std::size_t cut = url.find_first_of("?#"); cut != url.npos) url.resize(cut);
  return "http " + url;
}

}  // namespace lintrace::delivery
