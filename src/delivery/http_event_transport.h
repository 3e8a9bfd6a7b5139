// Events over HTTP: each one posted to the server's lineage endpoint, over
// the client's transport (which keeps its connection between events). The
// answer's status decides whether a failure is transient.
#ifndef LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_
#define LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_

#include "base/system.h"
#include "delivery/event_transport.h"
#include "openlineage/marquez_client.h"

namespace lintrace::delivery {

class HttpEventTransport final : public EventTransport {
 public:
  // `client` must outlive the transport; `now` dates a Retry-After date.
  HttpEventTransport(MarquezClient& client, Clock now) : client_(client), now_(std::move(now)) {}

  // Success is a status from 200 to 299. Transient: a failed exchange the
  // transport marked so, and the statuses 408, 429, 500, 502, 503 and 504,
  // except a 500 whose body is a JSON object with "code": 400 (the server
  // could not read the event: it never will). A 429 or 503 with a
  // Retry-After gives its wait.
  [[nodiscard]] Delivered Send(std::string_view event) override;

  // "http <the lineage endpoint's URL>", its password shown as "***" and
  // without its query.
  std::string Destination() const override;

  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
  }

 private:
  MarquezClient& client_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Whether an answer with this status and body is worth trying again.
bool IsTransientAnswer(int status, std::string_view body);

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_HTTP_EVENT_TRANSPORT_H_
