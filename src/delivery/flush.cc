/*
 * Drains the outbox in name order, one file at a time: read, check, send, then remove on success
 * or move to refused/ on a lasting failure. A transient failure or a passed deadline ends the run
 * and leaves the rest for a later one. A file goes after its event was taken, so a crash in
 * between means the event is sent again, not lost.
 */
#include "delivery/flush.h"

#include "delivery/event_check.h"

namespace lintrace::delivery {

Result<FlushReport> Flush(OutboxStore& store, EventTransport& transport, const FlushHooks& hooks,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const SteadyClock& steady) {
  // A temporary file an hour old has lost its writer.
  store.RemoveStale(std::chrono::hours(1));
  Result<std::vector<std::string>> names = store.List();
  if (!names) return std::unexpected(std::move(names.error()));
  FlushReport report;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    // The time is looked at between events, so a send under way is not cut short here. With 5
    // names and the limit passed at i = 2, kept is 3.
    if (deadline && steady() >= *deadline) {
      report.out_of_time = true;
      report.kept = names->size() - i;
      break;
    }
    Result<std::optional<std::string>> event = store.Read(name);
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) continue;  // delivered by a sender before the lock was ours
    if (Status checked = CheckEvent(**event); !checked) {
      Error why = Error::Wrap("damaged", std::move(checked.error()));
      Result<std::string> moved = store.Refuse(name, why.text());
      if (!moved) return std::unexpected(std::move(moved.error()));
      ++report.refused;
      if (hooks.refused) hooks.refused(name, *moved, why, true);
      continue;
    }
    Delivered sent = transport.Send(**event);
    if (sent) {
      if (Status removed = store.Remove(name); !removed) {
        return std::unexpected(std::move(removed.error()));
      }
      ++report.sent;
      if (hooks.sent) hooks.sent(name);
      continue;
    }
    // Going on would let later events overtake this one; i still points at it, so it counts as
    // kept.
    if (sent.error().transient) {
      report.stopped = std::move(sent.error());
      report.kept = names->size() - i;
      break;
    }
    Result<std::string> moved = store.Refuse(name, sent.error().error.text());
    if (!moved) return std::unexpected(std::move(moved.error()));
    ++report.refused;
    if (hooks.refused) hooks.refused(name, *moved, sent.error().error, false);
  }
  return report;
}

}  // namespace lintrace::delivery
