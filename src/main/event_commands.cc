// `event send`: recorded events, one JSON object a line, sent in order.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "base/output.h"
#include "delivery/event_check.h"
#include "main/commands.h"
#include "main/delivery_steps.h"
#include "main/handler_steps.h"

namespace lintrace {
namespace {

std::string eventCount(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " event" : " events");
}

// A live count on a terminal: drawn once the sending has taken a second,
// then at most ten times a second, and cleared at the end.
class Progress {
 public:
  Progress(Context& ctx) : ctx_(ctx), start_(ctx.steady()), next_(start_ + kFirst) {}
  ~Progress() {
    if (drawn_) ctx_.err << "\r\033[K" << std::flush;
  }
  void Update(std::size_t sent) {
    if (!ctx_.err_is_terminal) return;
    const auto now = ctx_.steady();
    if (now < next_) return;
    next_ = now + kEvery;
    const double seconds = std::chrono::duration<double>(now - start_).count();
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

}  // namespace

int sendEvents(Context& ctx, Invocation& call) {
  OptionSet& set = call.options;
  std::string url = configuredURL(ctx);
  std::string shown = http::RedactPassword(url);
  std::string& marquez = set.addText("marquez", std::move(url), "Marquez URL", std::move(shown));
  std::string& file =
      set.addText("file", "", "File of events, one JSON object a line (default: standard input)");
  set.setTakesFile("file");
  if (auto status = set.parse(call.args)) return *status;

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
    ctx.err << "Error reading events: no standard input\n";
    return kExitFailure;
  }

  // Kept events go out once the last line is read: one drain, in order.
  auto chain = openDelivery(ctx, {.url = marquez, .drain_each = false}, ctx.out);
  if (!chain) return kExitFailure;
  if (chain->skips()) return kExitOk;
  std::size_t sent = 0, kept = 0, number = 0;
  std::optional<int> failed;
  {
    Progress progress(ctx);
    std::string line;
    while (std::getline(*in, line)) {
      ++number;
      if (delivery::IsBlank(line)) continue;
      if (Status checked = delivery::CheckEvent(line); !checked) {
        ctx.err << "Error: line " << number << ": " << checked.error().text() << '\n';
        failed = kExitFailure;
        break;
      }
      auto outcome = chain->Send(line);
      if (!outcome) {
        ctx.err << "Error sending event: line " << number << ": " << outcome.error().error.text()
                << " (" << eventCount(sent) << " sent before it)\n";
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
    if (!failed && in->bad()) {
      ctx.err << "Error reading events: line " << number + 1 << ": " << SystemErrorText(errno)
              << '\n';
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
              << "/refused)\n";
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
