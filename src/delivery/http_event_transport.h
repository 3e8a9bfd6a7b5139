// Events over HTTP: each one posted to the server's lineage endpoint over
// one transport, which keeps its connection between events. The answer's
// status decides whether a failure is transient.
#ifndef LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_
#define LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_

#include <memory>
#include <string>

#include "base/system.h"
#include "delivery/event_transport.h"
#include "http/transport.h"

namespace lintrace::delivery {

// Where and how the events are posted.
struct HttpEvents {
  std::string base_url;  // the server's root, as given
  std::string path;      // of the events below it, with its leading "/"
  bool gzip = false;     // bodies sent with Content-Encoding: gzip
  // Whether the requests carry an API key: a 401 or 403 then gets no hint
  // to set one.
  bool has_api_key = false;
};

class HttpEventTransport final : public EventTransport {
 public:
  // The URL base_url + path is parsed here, once for every event; `now`
  // dates a Retry-After date.
  HttpEventTransport(HttpEvents where, std::unique_ptr<http::Transport> transport, Clock now);

  // Success is a status from 200 to 299. Transient: a failed exchange the
  // transport marked so, and the statuses 408, 429, 500, 502, 503 and 504,
  // except a 500 whose body is a JSON object with "code": 400 (the server
  // could not read the event: it never will). A 429 or 503 with a
  // Retry-After gives its wait. A URL that does not parse fails every event
  // ("failed to create request: ..."), as a body that cannot be compressed
  // does; an exchange that fails is "failed to send request: ...".
  [[nodiscard]] Delivered Send(std::string_view event) override;

  // "http <the lineage endpoint's URL>", its password shown as "***" and
  // without its query.
  std::string Destination() const override;

  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
  }

 private:
  HttpEvents where_;
  Result<http::URL> target_;
  bool base_has_path_ = false;
  std::unique_ptr<http::Transport> transport_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Whether an answer with this status and body is worth trying again.
bool IsTransientAnswer(int status, std::string_view body);

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_
