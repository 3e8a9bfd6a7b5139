/*
 * Repeats an event until it is taken, fails finally or the policy refuses another wait; WaitBefore
 * is asked after transient failures alone.
 */
#include "delivery/retry.h"

namespace lintrace::delivery {

Delivered RetryingTransport::Send(std::string_view event) {
  for (int attempts = 1;; ++attempts) {
    Delivered sent = next_.Send(event);
    if (sent) return sent;
    Failure& failure = sent.error();
    if (!failure.transient || !policy_.WaitBefore(attempts, failure.wait, deadline_)) {
      failure.error = AfterAttempts(std::move(failure.error), attempts);
      return sent;
    }
  }
}

}  // namespace lintrace::delivery
