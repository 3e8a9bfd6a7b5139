// `outbox list` and `outbox flush`: the events kept for later delivery.
#include <ostream>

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
  const auto s =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

constexpr char kNoOutbox[] = "Error: LINTRACE_OUTBOX is not set: it names the outbox folder\n";

// The outbox of the configuration; nullopt, after the error line, when
// none is set or it cannot be opened.
std::optional<delivery::OutboxStore> openOutbox(Context& ctx) {
  const config::Configuration* c = configuration(ctx);
  if (c == nullptr) return std::nullopt;
  if (c->delivery.outbox.empty()) {
    ctx.err << kNoOutbox;
    return std::nullopt;
  }
  auto store = delivery::OutboxStore::Open(c->delivery.outbox, ctx.now, ctx.random);
  if (!store) {
    ctx.err << "Error: " << store.error().text() << '\n';
    return std::nullopt;
  }
  return std::move(*store);
}

}  // namespace

int listOutbox(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  if (auto status = set.parse(call.args)) return *status;
  auto store = openOutbox(ctx);
  if (!store) return kExitFailure;
  auto names = store->List();
  if (!names) {
    ctx.err << "Error: " << names.error().text() << '\n';
    return kExitFailure;
  }
  if (names->empty()) {
    ctx.out << "No events kept in " << store->dir() << '\n';
    return kExitOk;
  }
  const auto now = ctx.now();
  ChunkedOutput lines(ctx.out);
  lines << "Events kept in " << store->dir() << " (oldest first):\n\n";
  for (const std::string& name : *names) {
    auto kept = store->Read(name);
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
  return kExitOk;
}

int flushOutbox(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string url = configuredURL(ctx);
  std::string shown = http::RedactPassword(url);
  std::string& marquez = set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
  bool& any_destination =
      set.addBool("any-destination", "also send events kept for another destination, to this one");
  if (auto status = set.parse(call.args)) return *status;
  auto chain = openDelivery(ctx, {.url = marquez}, ctx.out);
  if (!chain) return kExitFailure;
  if (chain->skips()) return kExitOk;
  if (chain->outbox() == nullptr) {
    ctx.err << kNoOutbox;
    return kExitFailure;
  }
  delivery::OutboxStore& store = *chain->outbox();
  // Another flush may be sending: it ends in bounded time, and then this
  // one sends what it left.
  auto lock = store.LockFolder();
  if (!lock) {
    ctx.err << "Error: " << lock.error().text() << '\n';
    return kExitFailure;
  }
  delivery::FlushHooks hooks;
  hooks.refused = [&ctx](const std::string&, const std::string& moved_to, const Error& why,
                         bool damaged) { delivery::WarnRefused(ctx.err, moved_to, why, damaged); };
  auto report =
      delivery::Flush(store, chain->retrying(), hooks, std::nullopt, ctx.steady, any_destination);
  if (!report) {
    ctx.err << "Error flushing outbox: " << report.error().text() << '\n';
    return kExitFailure;
  }
  if (report->elsewhere != 0) {
    ctx.err << "Warning: " << report->elsewhere << " kept event"
            << (report->elsewhere == 1 ? " is" : "s are") << " for another destination ("
            << Visible{report->elsewhere_to} << "), not " << chain->retrying().Destination()
            << ": not sent; -any-destination sends them here\n";
  }
  if (report->stopped) {
    ctx.err << "Error sending kept event: " << report->stopped->error.text() << '\n';
  }
  // On the console transport standard output holds the events alone.
  std::ostream& summary = chain->prints() ? ctx.err : ctx.out;
  summary << "Outbox flushed: " << report->sent << " sent, " << report->kept << " kept, "
          << report->refused << " refused\n";
  return report->kept == 0 ? kExitOk : kExitFailure;
}

}  // namespace lintrace
