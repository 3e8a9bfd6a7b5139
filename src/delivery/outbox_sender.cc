/*
 * Sends events through next_ and falls back to the outbox when that fails for the moment. The
 * first Send looks for kept events with the same destination and sets ahead_ and behind_; while
 * behind_ is set, Send keeps each event without trying, so that none overtakes an older one. Drain
 * acts only on ahead_, so a backlog that starts with a failed Send is not retried by it.
 */
#include "delivery/outbox_sender.h"

#include <algorithm>

namespace lintrace::delivery {
namespace {

constexpr char kWaiting[] = "older kept events are waiting";
constexpr std::chrono::milliseconds kMoment{100};

}  // namespace

Delivered OutboxSender::Send(std::string_view event) {
  if (store_ == nullptr) {
    return next_.Send(event);
  }
  if (!looked_) {
    looked_ = true;
    Result<std::vector<std::string>> names = store_->List();
    if (!names) return std::unexpected(Failure{std::move(names.error()), false, {}});
    // Only events bound where this sender sends (or kept without a
    // destination) are ahead of its own: the others wait for their own.
    const std::string here = next_.Destination();
    // A record that is missing or unreadable counts as ahead, since its event may be bound for
    // here. The search stops at the first match.
    ahead_ = behind_ = std::any_of(names->begin(), names->end(), [&](const std::string& name) {
      const std::string there = store_->DestinationOf(name);
      return there.empty() || there == here;
    });
  }
  std::string cause = kWaiting;
  if (!behind_) {
    Delivered sent = next_.Send(event);
    if (sent) return sent;
    // A lasting failure goes back to the caller without keeping the event, and behind_ stays
    // unset.
    if (!sent.error().transient) return std::unexpected(std::move(sent.error()));
    cause = sent.error().error.text();
    Result<std::string> kept = store_->Keep(event, next_.Destination());
    if (!kept) {
      // Built from the send failure so that its other fields survive; the text then names both
      // causes.
      Failure both = std::move(sent.error());
      both.error = Error(both.error.text() + "; could not keep it: " + kept.error().text());
      both.transient = false;
      return std::unexpected(std::move(both));
    }
    behind_ = true;
    return Outcome{Outcome::Kind::kKept, store_->PathOf(*kept), std::move(cause)};
  }
  Result<std::string> kept = store_->Keep(event, next_.Destination());
  if (!kept) {
    return std::unexpected(Failure{
        Error("event not sent (" + cause + ") and could not keep it: " + kept.error().text()),
        false,
        {}});
  }
  return Outcome{Outcome::Kind::kKept, store_->PathOf(*kept), std::move(cause)};
}

OutboxSender::Drained OutboxSender::Drain(std::chrono::milliseconds limit,
                                          const RefusedHook& others_refused) {
  Drained drained;
  if (store_ == nullptr || !ahead_) return drained;
  drained.kept_cause = kWaiting;
  const auto deadline = steady_() + limit;
  std::optional<OutboxStore::Lock> lock;
  while (true) {
    Result<std::optional<OutboxStore::Lock>> tried = store_->TryLockFolder();
    if (!tried) {
      drained.kept_cause = tried.error().text();
      return drained;
    }
    if (*tried) {
      lock.emplace(std::move(**tried));
      break;
    }
    // Gives up once another pause would pass the deadline, but tries at least once. With a limit
    // of 120 ms, tries fall at about 0, 50 and 100 ms.
    if (steady_() + std::chrono::milliseconds(50) > deadline) {
      drained.kept_cause = "another process is sending the outbox";
      return drained;
    }
    sleep_(std::chrono::milliseconds(50));
  }
  if (retry_ != nullptr) retry_->SetDeadline(deadline);
  FlushHooks hooks;
  hooks.sent = [&](const std::string& name) {
    // Flush may also send events of other processes; only those this store kept are counted.
    if (store_->KeptHere(name)) ++drained.sent;
  };
  hooks.refused = [&](const std::string& name, const std::string& moved_to, const Error& why,
                      bool damaged) {
    if (!store_->KeptHere(name)) {
      if (others_refused) others_refused(moved_to, why, damaged);
      return;
    }
    ++drained.refused;
    if (!drained.refusal) drained.refusal = why;
  };
  Result<FlushReport> report = Flush(*store_, next_, hooks, deadline, steady_, false, workers_);
  // Cleared so that sends after this call are not bound by a deadline already past.
  if (retry_ != nullptr) retry_->SetDeadline(std::nullopt);
  if (!report) {
    drained.kept_cause = report.error().text();
  } else if (report->stopped && steady_() + kMoment < deadline) {
    // With the deadline at 10000 ms, a stop at 9800 reports its own error, while one at 9950 is
    // put down to the time limit.
    drained.kept_cause = report->stopped->error.text();
  } else if (report->out_of_time || report->stopped) {
    // An exchange cut short at the deadline (its time limit is counted in
    // whole milliseconds, so it may end a little before) is the time
    // running out.
    drained.kept_cause =
        "sending the outbox took longer than " + std::to_string(limit.count() / 1000) + " s";
  }
  return drained;
}

}  // namespace lintrace::delivery
