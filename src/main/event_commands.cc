// `event send`: recorded events, one JSON object a line, sent in order.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>

#include "base/line_reader.h"
#include "base/output.h"
#include "delivery/event_check.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

// The longest line read as one event: far above any real one, and the
// bound of what a line without an end can take.
constexpr std::size_t kMaxEventLine = 16 << 20;

std::string eventCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " event" : " events");
}

// What went out before an error line: " (3 events sent before it)", " (3
// events sent and 2 kept before it)".
std::string before(std::size_t sent, std::size_t kept) {
  std::string text = " (" + eventCount(sent) + " sent";
  if (kept > 0) text += " and " + std::to_string(kept) + " kept";
  return text + " before it)";
}

// A live count on a terminal: drawn once the sending has taken a second,
// then at most ten times a second, and cleared at the end.
class Progress {
 public:
  Progress(Context& ctx) : ctx_(ctx), start_(ctx.steady()), next_(start_ + kFirst) {}
  ~Progress() {
    // The carriage return goes back to the start of the line and the escape sequence erases to its
    // end. Nothing is written if no count was drawn.
    if (drawn_) ctx_.err << "\r\033[K" << std::flush;
  }
  void Update(std::size_t sent) {
    if (!ctx_.err_is_terminal) return;
    const auto now = ctx_.steady();
    if (now < next_) return;
    // Counted from this drawing and not from the time it was due, so a slow send is not followed
    // by a burst of redraws.
    next_ = now + kEvery;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The average since the start: 250 events after 2 seconds show as 125/s.
    const auto rate = static_cast<long long>(seconds > 0 ? sent / seconds : 0);
    ctx_.err << "\r\033[K"
             << "Sending: " << eventCount(sent) << " sent (" << rate << "/s)" << std::flush;
    drawn_ = true;
  }

 private:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::milliseconds kEvery{100};
  Context& ctx_;
  std::chrono::steady_clock::time_point start_, next_;
  bool drawn_ = false;
};

// What became of the lines of a parallel sending.
struct Tally {
  std::size_t sent = 0, kept = 0;
  // The first line not delivered, and the failure that stopped the
  // sending (the one of the earliest line when several failed at once).
  std::optional<std::size_t> first_undelivered;
  std::optional<std::size_t> failed_line;
  std::optional<delivery::Failure> failure;
  // Lines not delivered for a passing cause or not tried, to be kept.
  std::vector<std::pair<std::size_t, std::string>> undelivered;
};

void Count(Tally& tally, std::vector<delivery::ParallelSender::Done> done, Context& ctx) {
  for (auto& d : done) {
    if (!d.trace.empty()) ctx.err << d.trace;
    if (d.result && *d.result) {
      ++tally.sent;
      continue;
    }
    if (!tally.first_undelivered || d.tag < *tally.first_undelivered) {
      tally.first_undelivered = d.tag;
    }
    if (d.result) {
      // A refusal outweighs a passing cause, whatever the outbox; among
      // failures of one kind the earliest line is told.
      const bool refused = !d.result->error().transient;
      const bool told_refused = tally.failure && !tally.failure->transient;
      if (!tally.failure || (refused && !told_refused) ||
          (refused == told_refused && d.tag < *tally.failed_line)) {
        tally.failed_line = d.tag;
        tally.failure = d.result->error();
      }
    }
    tally.undelivered.emplace_back(d.tag, std::move(d.event));
  }
}

// The lines from `from_line` on, several in flight at once. A line is
// counted as sent only once its 2xx has arrived. At the first failure no
// further line is begun; the exchanges in flight end, and then either every
// line not delivered is kept, in order (with an outbox, when every failure
// may pass), with the lines after them, or the command fails, telling how
// many were sent and the first line that was not.
int sendInParallel(Context& ctx, delivery::Chain& chain, std::istream& in,
                   std::vector<delivery::ParallelSender::Worker> workers, std::size_t from_line) {
  const std::size_t window = workers.size() * 4;
  Tally tally;
  std::size_t number = 0;
  std::optional<std::string> bad_line;
  bool read_failed = false;
  LineReader lines(in, kMaxEventLine);
  std::string_view line;
  LineReader::Got got = LineReader::Got::kEnd;
  {
    Progress progress(ctx);
    delivery::ParallelSender sender(std::move(workers), window, true);
    while (!tally.failure && (got = lines.Next(line)) == LineReader::Got::kLine) {
      ++number;
      if (number < from_line || delivery::IsBlank(line)) continue;
      if (Status checked = delivery::CheckEvent(line); !checked) {
        bad_line = "Error: line " + std::to_string(number) + ": " + checked.error().text();
        break;
      }
      const std::string key = delivery::OrderKey(line);
      sender.Submit(number, key, std::string(line));
      Count(tally, sender.Take(false), ctx);
      progress.Update(tally.sent);
    }
    if (!tally.failure && !bad_line && got == LineReader::Got::kTooLong) {
      bad_line = "Error reading events: line " + std::to_string(number + 1) + ": longer than " +
                 std::to_string(kMaxEventLine) + " bytes";
    }
    if (!tally.failure && !bad_line && got == LineReader::Got::kFailed) read_failed = true;
    // A line that is no event, or a read that failed, ends the input: the
    // lines before it still go out, as they would one at a time.
    if (tally.failure) sender.Stop();
    while (sender.owed() > 0) {
      Count(tally, sender.Take(true), ctx);
      progress.Update(tally.sent);
    }
  }
  if (read_failed) {
    // The line the read failed on is the first not sent.
    if (!tally.first_undelivered) tally.first_undelivered = number + 1;
  }
  delivery::OutboxStore* outbox = chain.outbox();
  const bool keep =
      outbox != nullptr && tally.failure && tally.failure->transient && !bad_line && !read_failed;
  if (keep) {
    std::sort(tally.undelivered.begin(), tally.undelivered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string destination = chain.lanes()[0]->retrying().Destination();
    std::optional<delivery::Outcome> first;
    auto keepLine = [&](std::string_view event) -> bool {
      auto kept = outbox->Keep(event, destination);
      if (!kept) {
        ctx.err << "Error sending event: " << tally.failure->error.text()
                << "; could not keep it: " << kept.error().text() << " (" << eventCount(tally.sent)
                << " sent, " << eventCount(tally.kept) << " kept)\n";
        return false;
      }
      ++tally.kept;
      if (!first) {
        first = delivery::Outcome{delivery::Outcome::Kind::kKept, outbox->PathOf(*kept),
                                  tally.failure->error.text()};
        warnKept(ctx, *first);
      }
      return true;
    };
    for (const auto& [n, event] : tally.undelivered) {
      if (!keepLine(event)) return kExitFailure;
    }
    // The rest of the input goes behind them, unsent.
    while ((got = lines.Next(line)) == LineReader::Got::kLine) {
      ++number;
      if (delivery::IsBlank(line)) continue;
      if (Status checked = delivery::CheckEvent(line); !checked) {
        ctx.err << "Error: line " << number << ": " << checked.error().text()
                << before(tally.sent, tally.kept) << '\n';
        return kExitFailure;
      }
      if (!keepLine(line)) return kExitFailure;
    }
    if (got == LineReader::Got::kTooLong || got == LineReader::Got::kFailed) {
      ctx.err << "Error reading events: line " << number + 1 << ": "
              << (got == LineReader::Got::kFailed
                      ? SystemErrorText(lines.error())
                      : "longer than " + std::to_string(kMaxEventLine) + " bytes")
              << before(tally.sent, tally.kept) << '\n';
      return kExitFailure;
    }
    ctx.out << "✓ Sent " << eventCount(tally.sent) << ", " << tally.kept
            << " kept for later delivery\n";
    return kExitOk;
  }
  if (tally.failure) {
    ctx.err << "Error sending event: line " << *tally.failed_line << ": "
            << tally.failure->error.text() << " (" << eventCount(tally.sent)
            << " sent; the first line not sent is " << *tally.first_undelivered << ": -from-line "
            << *tally.first_undelivered << " resumes there)\n";
    return kExitFailure;
  }
  if (bad_line || read_failed) {
    if (bad_line) ctx.err << *bad_line << before(tally.sent, tally.kept) << '\n';
    if (read_failed) {
      ctx.err << "Error reading events: line " << number + 1 << ": "
              << SystemErrorText(lines.error()) << before(tally.sent, tally.kept) << '\n';
    }
    return kExitFailure;
  }
  ctx.out << "✓ Sent " << eventCount(tally.sent) << '\n';
  return kExitOk;
}

}  // namespace

int sendEvents(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string& marquez = addMarquezOption(set, ctx);
  std::string& file =
      set.addText("file", "", "File of events, one JSON object a line (default: standard input)");
  set.setTakesFile("file");
  std::int64_t& parallel =
      set.addInt("parallel", 1, "Events in flight together, 1 to 64 (each run's stay in order)",
                 {1, delivery::kMaxParallel, "want 1 to 64"});
  std::int64_t& from_line =
      set.addInt("from-line", 1, "First line to send (resumes a sending)",
                 {1, std::numeric_limits<std::int64_t>::max(), "want 1 or more"});
  if (auto status = set.parseAll(call.args)) return *status;

  std::ifstream opened;
  std::istream* in = ctx.in;
  if (!file.empty()) {
    opened.open(file, std::ios::binary);
    if (!opened) {
      ctx.err << "Error reading events: cannot open " << file << ": " << SystemErrorText(errno)
              << '\n';
      return kExitFailure;
    }
    in = &opened;
  }
  if (in == nullptr) {
    ctx.err << "Error reading events: standard input is closed\n";
    return kExitFailure;
  }

  // Kept events go out once the last line is read: one drain, in order.
  auto chain = openDelivery(
      ctx, {.url = marquez, .drain_each = false, .parallel = static_cast<int>(parallel)}, ctx.out);
  if (!chain) return kExitFailure;
  if (chain->skips()) return kExitOk;
  std::vector<delivery::ParallelSender::Worker> workers = chain->workers();
  // Older kept events go first, one after another, as without -parallel.
  if (!workers.empty() && chain->outbox() != nullptr) {
    auto names = chain->outbox()->List();
    if (!names || !names->empty()) workers.clear();
  }
  if (!workers.empty()) {
    return sendInParallel(ctx, *chain, *in, std::move(workers),
                          static_cast<std::size_t>(from_line));
  }
  std::size_t sent = 0, kept = 0, number = 0;
  std::optional<int> failed;
  {
    Progress progress(ctx);
    LineReader lines(*in, kMaxEventLine);
    std::string_view line;
    LineReader::Got got;
    while ((got = lines.Next(line)) == LineReader::Got::kLine) {
      ++number;
      if (number < static_cast<std::size_t>(from_line) || delivery::IsBlank(line)) continue;
      if (Status checked = delivery::CheckEvent(line); !checked) {
        ctx.err << "Error: line " << number << ": " << checked.error().text() << before(sent, kept)
                << '\n';
        failed = kExitFailure;
        break;
      }
      auto outcome = chain->Send(line);
      if (!outcome) {
        ctx.err << "Error sending event: line " << number << ": " << outcome.error().error.text()
                << before(sent, kept) << '\n';
        failed = kExitFailure;
        break;
      }
      if (outcome->kept()) {
        ++kept;
        // One line for the first: the rest go behind it for the same cause.
        if (kept == 1) warnKept(ctx, *outcome);
      } else {
        ++sent;
      }
      progress.Update(sent);
    }
    if (!failed && got == LineReader::Got::kTooLong) {
      ctx.err << "Error reading events: line " << number + 1 << ": longer than " << kMaxEventLine
              << " bytes" << before(sent, kept) << '\n';
      failed = kExitFailure;
    } else if (!failed && got == LineReader::Got::kFailed) {
      ctx.err << "Error reading events: line " << number + 1 << ": "
              << SystemErrorText(lines.error()) << before(sent, kept) << '\n';
      failed = kExitFailure;
    }
  }
  if (kept > 0) {
    // Behind older kept events: the outbox goes out in order now, ours with
    // it, as far as the time allows.
    auto drained = chain->DrainOutbox();
    sent += drained.sent;
    kept -= drained.sent + drained.refused;
    if (drained.refusal) {
      ctx.err << "Error sending event: " << drained.refusal->text() << " ("
              << eventCount(drained.refused) << " refused, in " << chain->outbox()->dir()
              << "/refused; " << eventCount(sent) << " sent";
      if (kept > 0) ctx.err << " and " << kept << " kept";
      ctx.err << ")\n";
      failed = kExitFailure;
    }
  }
  if (failed) return *failed;
  if (chain->prints()) return kExitOk;
  ctx.out << "✓ Sent " << eventCount(sent);
  if (kept > 0) ctx.out << ", " << kept << " kept for later delivery";
  ctx.out << '\n';
  return kExitOk;
}

}  // namespace lintrace
