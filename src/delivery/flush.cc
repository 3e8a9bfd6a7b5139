#include "delivery/flush.h"

#include "delivery/event_check.h"

namespace lintrace::delivery {

Result<FlushReport> Flush(OutboxStore& store, EventTransport& transport, const FlushHooks& hooks,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const SteadyClock& steady, bool any_destination) {
  // A temporary file an hour old has lost its writer.
  store.RemoveStale(std::chrono::hours(1));
  Result<std::vector<std::string>> names = store.List();
  if (!names) return std::unexpected(std::move(names.error()));
  const std::string here = transport.Destination();
  FlushReport report;
  auto refuse = [&](const std::string& name, const Error& why, bool damaged) -> Status {
    Result<std::string> moved = store.Refuse(name, why.text());
    if (!moved) return std::unexpected(std::move(moved.error()));
    ++report.refused;
    if (hooks.refused) hooks.refused(name, *moved, why, damaged);
    return {};
  };
  transport.SetDeadline(deadline);
  Status done = [&]() -> Status {
    for (std::size_t i = 0; i < names->size(); ++i) {
      const std::string& name = (*names)[i];
      if (deadline && steady() >= *deadline) {
        report.out_of_time = true;
        report.kept += names->size() - i;
        return {};
      }
      Result<KeptFile> kept = store.Read(name);
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (kept->gone) continue;  // delivered by a sender before the lock was ours
      if (!kept->rejected.empty()) {
        if (Status moved = refuse(name, Error("not an event file: " + kept->rejected), true);
            !moved) {
          return moved;
        }
        continue;
      }
      if (Status checked = CheckEvent(kept->event); !checked) {
        if (Status moved = refuse(name, Error::Wrap("damaged", std::move(checked.error())), true);
            !moved) {
          return moved;
        }
        continue;
      }
      if (!any_destination && !kept->destination.empty() && kept->destination != here) {
        ++report.kept;
        if (report.elsewhere++ == 0) report.elsewhere_to = kept->destination;
        continue;
      }
      Delivered sent = transport.Send(kept->event);
      if (sent) {
        if (Status removed = store.Remove(name); !removed) return removed;
        ++report.sent;
        if (hooks.sent) hooks.sent(name);
        continue;
      }
      if (sent.error().transient) {
        report.stopped = std::move(sent.error());
        report.kept += names->size() - i;
        return {};
      }
      if (Status moved = refuse(name, sent.error().error, false); !moved) return moved;
    }
    return {};
  }();
  transport.SetDeadline(std::nullopt);
  if (!done) return std::unexpected(std::move(done.error()));
  return report;
}

}  // namespace lintrace::delivery
