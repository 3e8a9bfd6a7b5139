// `outbox list` and `outbox flush`: the events kept for later delivery.
#include <ostream>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "delivery/chain.h"
#include "delivery/event_check.h"
#include "delivery/flush.h"
#include "json/json.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// "42s", "5m", "3h", "2d": the largest whole unit.
std::string age(std::chrono::system_clock::duration d) {
  // A negative span, as when the clock was set back, counts as 0s. Division drops the remainder:
  // 3599 seconds give 59m and 90000 give 1d.
  const auto s =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

constexpr char kNoOutbox[] = "Error: LINTRACE_OUTBOX is not set: it names the outbox folder\n";

// The outbox folders of the configuration: its outbox, or for a composite
// transport each member's folder within it. Empty, after the error line,
// when none is set or one cannot be opened.
std::vector<delivery::OutboxStore> openOutboxes(Context& ctx) {
  std::vector<delivery::OutboxStore> stores;
  const config::Configuration* c = configuration(ctx);
  if (c == nullptr) return stores;
  if (c->delivery.outbox.empty()) {
    ctx.err << kNoOutbox;
    return stores;
  }
  std::vector<std::string> dirs;
  if (c->type == config::TransportType::kComposite) {
    for (const auto& m : c->composite.members) dirs.push_back(c->delivery.outbox + "/" + m.name);
  } else {
    dirs.push_back(c->delivery.outbox);
  }
  for (std::string& dir : dirs) {
    auto store = delivery::OutboxStore::Open(std::move(dir), ctx.now, ctx.random);
    if (!store) {
      ctx.err << "Error: " << store.error().text() << '\n';
      return {};
    }
    stores.push_back(std::move(*store));
  }
  return stores;
}

bool listOne(Context& ctx, delivery::OutboxStore& store) {
  auto names = store.List();
  if (!names) {
    ctx.err << "Error: " << names.error().text() << '\n';
    return false;
  }
  if (names->empty()) {
    ctx.out << "No events kept in " << store.dir() << '\n';
    return true;
  }
  const auto now = ctx.now();
  ChunkedOutput lines(ctx.out);
  lines << "Events kept in " << store.dir() << " (oldest first):\n\n";
  for (const std::string& name : *names) {
    auto kept = store.Read(name);
    if (kept && kept->gone) continue;  // sent meanwhile
    std::string when = "?";
    if (auto at = delivery::OutboxStore::KeptAt(name)) when = age(now - *at);
    lines << "  • " << name << "  ";
    // Whatever a kept file says is shown with its control characters as
    // escapes: a name must not write to the terminal.
    if (!kept) {
      lines << "damaged: " << Visible{kept.error().text()} << "  " << when << "\n";
      continue;
    }
    if (!kept->rejected.empty()) {
      lines << "not an event file: " << Visible{kept->rejected} << "  " << when << "\n";
      continue;
    }
    if (Status checked = delivery::CheckEvent(kept->event); !checked) {
      lines << "damaged: " << Visible{checked.error().text()} << "  " << when << "\n";
      continue;
    }
    const json::Value event = *json::Decode(kept->event);
    const json::Value* job = event.ObjectAt("job");
    const json::Value* run = event.ObjectAt("run");
    lines << Visible{event.TextAt("eventType")} << "  "
          << Visible{job ? job->TextAt("namespace") : ""} << "/"
          << Visible{job ? job->TextAt("name") : ""} << "  "
          << Visible{run ? run->TextAt("runId") : ""} << "  " << when << "  → "
          << Visible{kept->destination.empty() ? "?" : kept->destination} << "\n";
  }
  return true;
}

}  // namespace

int listOutbox(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  if (auto status = set.parse(call.args)) return *status;
  auto stores = openOutboxes(ctx);
  if (stores.empty()) return kExitFailure;
  for (delivery::OutboxStore& store : stores) {
    if (!listOne(ctx, store)) return kExitFailure;
  }
  return kExitOk;
}

int flushOutbox(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  bool& any_destination =
      set.addBool("any-destination", "also send events kept for another destination, to this one");
  // Resolved by configuredURL above; a refusal is told once it is used.
  std::int64_t& parallel =
      set.addInt("parallel", *ctx.config ? (*ctx.config)->delivery.parallel : 1,
                 "Events in flight together, 1 to 64 (each run's stay in order; outbox.parallel)",
                 {1, delivery::kMaxParallel, "want 1 to 64"});
  if (auto status = set.parse(call.args)) return *status;
  auto chain = openDelivery(ctx, {.url = marquez, .parallel = static_cast<int>(parallel)}, ctx.out);
  if (!chain) return kExitFailure;
  if (chain->skips()) return kExitOk;
  delivery::FlushReport total;
  bool any = false;
  for (const auto& lane : chain->lanes()) {
    if (lane->outbox() == nullptr) continue;
    any = true;
    delivery::OutboxStore& store = *lane->outbox();
    // Another flush may be sending: it ends in bounded time, and then this
    // one sends what it left.
    auto lock = store.LockFolder();
    if (!lock) {
      ctx.err << "Error: " << lock.error().text() << '\n';
      return kExitFailure;
    }
    delivery::FlushHooks hooks;
    hooks.refused = [&ctx](const std::string&, const std::string& moved_to, const Error& why,
                           bool damaged) {
      delivery::WarnRefused(ctx.err, moved_to, why, damaged);
    };
    hooks.trace = [&ctx](const std::string& text) { ctx.err << text; };
    // The members of a composite transport send one event at a time.
    std::vector<delivery::ParallelSender::Worker> workers;
    if (!chain->composite()) workers = chain->workers();
    auto report = delivery::Flush(store, lane->retrying(), hooks, std::nullopt, ctx.steady,
                                  any_destination, workers);
    if (!report) {
      ctx.err << "Error flushing outbox: " << report.error().text() << '\n';
      return kExitFailure;
    }
    if (report->elsewhere != 0) {
      ctx.err << "Warning: " << report->elsewhere << " kept event"
              << (report->elsewhere == 1 ? " is" : "s are") << " for another destination ("
              << Visible{report->elsewhere_to} << "), not " << lane->retrying().Destination()
              << ": not sent; -any-destination sends them here\n";
    }
    if (report->stopped) {
      ctx.err << "Error sending kept event: ";
      if (!lane->name().empty()) ctx.err << lane->name() << ": ";
      ctx.err << report->stopped->error.text() << '\n';
    }
    total.sent += report->sent;
    total.kept += report->kept;
    total.refused += report->refused;
  }
  if (!any) {
    ctx.err << kNoOutbox;
    return kExitFailure;
  }
  // On the console transport standard output holds the events alone.
  std::ostream& summary = chain->prints() ? ctx.err : ctx.out;
  summary << "Outbox flushed: " << total.sent << " sent, " << total.kept << " kept, "
          << total.refused << " refused\n";
  return total.kept == 0 ? kExitOk : kExitFailure;
}

}  // namespace lintrace
