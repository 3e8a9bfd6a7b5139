// The retry link of the delivery chain: an event whose delivery failed for a
// transient cause is sent again, the same bytes, as the policy allows.
#ifndef LINTRACE_DELIVERY_RETRY_H_
#define LINTRACE_DELIVERY_RETRY_H_

#include <chrono>
#include <optional>

#include "base/retry.h"
#include "delivery/event_transport.h"

namespace lintrace::delivery {

class RetryingTransport final : public EventTransport {
 public:
  // `next` must outlive this link.
  RetryingTransport(EventTransport& next, RetryPolicy policy)
      : next_(next), policy_(std::move(policy)) {}

  // Tries until `next` takes the event, fails for good, or the retries run
  // out; the failure is the last try's, its text ending in " (after K
  // attempts)" when there were several.
  [[nodiscard]] Delivered Send(std::string_view event) override;

  std::string Destination() const override { return next_.Destination(); }

  // No wait that would end past `deadline` is begun (nullopt: none), and
  // `next` is given the same deadline for its exchanges.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
    next_.SetDeadline(deadline);
  }

 private:
  EventTransport& next_;
  RetryPolicy policy_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_RETRY_H_
