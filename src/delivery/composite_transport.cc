/*
 * Hands one event to the members in order, sorts their answers into taken, kept and failed, and
 * folds these into one outcome after the loop. A failure that stopped the loop outranks a member
 * that took the event, and taking outranks keeping. Warnings wait until after the loop, because
 * only then is it known whether the event failed as a whole.
 */
#include "delivery/composite_transport.h"

#include <optional>
#include <utility>

namespace lintrace::delivery {

Delivered CompositeTransport::Send(std::string_view event) {
  std::optional<Outcome> taken, kept;
  std::string kept_by;
  std::vector<std::pair<const Member*, Failure>> failed;
  std::vector<std::pair<const Member*, Outcome>> kept_also;
  bool stopped_by_failure = false;
  for (const Member& member : members_) {
    Delivered sent = member.link->Send(event);
    if (!sent) {
      failed.emplace_back(&member, std::move(sent.error()));
      if (!continue_on_failure_) {
        stopped_by_failure = true;
        break;
      }
      continue;
    }
    if (sent->kept()) {
      if (!kept) {
        // A copy, since the member's name belongs only in the returned cause; the original moves
        // to kept_also with its bare cause, for a warning that names the member itself.
        kept = *sent;
        kept->cause = member.name + ": " + kept->cause;
      }
      kept_also.emplace_back(&member, std::move(*sent));
      continue;
    }
    if (!taken) taken = std::move(*sent);
    if (!continue_on_success_) break;
  }
  if (stopped_by_failure || (!taken && !kept)) {
    // Empty only when there are no members, as each answer is a failure, a kept event or a taken
    // one.
    if (failed.empty())
      return std::unexpected(Failure{Error("no transport to send to"), false, {}});
    Failure all = std::move(failed.front().second);
    std::string text = failed.front().first->name + ": " + all.error.text();
    for (std::size_t i = 1; i < failed.size(); ++i) {
      text += "; " + failed[i].first->name + ": " + failed[i].second.error.text();
      // One final failure makes the whole final: "down" (transient) and "no" (final) give "a:
      // down; b: no", not transient.
      all.transient = all.transient && failed[i].second.transient;
    }
    all.error = Error(std::move(text));
    return std::unexpected(std::move(all));
  }
  if (!taken) {
    // Kept, and told as kept once by the caller; the others that failed
    // are told here.
    for (const auto& [member, failure] : failed) {
      err_ << "Warning: event not sent to " << member->name << " (" << failure.error.text()
           << ")\n";
    }
    return std::move(*kept);
  }
  for (const auto& [member, failure] : failed) {
    err_ << "Warning: event not sent to " << member->name << " (" << failure.error.text() << ")\n";
  }
  for (const auto& [member, outcome] : kept_also) {
    err_ << "Warning: event not sent to " << member->name << " (" << outcome.cause << "); kept in "
         << outcome.file << '\n';
  }
  return std::move(*taken);
}

}  // namespace lintrace::delivery
