// Events on standard output (standard error under exec): the event line,
// as -dry-run shows it, and nothing else; for looking at what would be
// sent, or for a log collector that reads the step's output. And the link
// that sends nothing.
#ifndef LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_
#define LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_

#include <ostream>

#include "delivery/event_transport.h"

namespace lintrace::delivery {

class ConsoleTransport final : public EventTransport {
 public:
  // With `checked` false (-dry-run) a stream that fails is left to the
  // end of the command, where the output is checked as a whole.
  explicit ConsoleTransport(std::ostream& out, bool checked = true)
      : out_(out), checked_(checked) {}

  // The event and a line break, flushed: printed. Fails when the stream
  // does, if checked.
  [[nodiscard]] Delivered Send(std::string_view event) override {
    out_ << event << '\n';
    out_.flush();
    if (checked_ && !out_) {
      return std::unexpected(Failure{Error("console: cannot write the event"), false, {}});
    }
    return Outcome{Outcome::Kind::kPrinted, {}, {}};
  }

  std::string Destination() const override { return "console"; }

 private:
  std::ostream& out_;
  bool checked_;
};

// OPENLINEAGE_DISABLED: every event skipped.
class SkippingTransport final : public EventTransport {
 public:
  [[nodiscard]] Delivered Send(std::string_view) override {
    return Outcome{Outcome::Kind::kSkipped, {}, {}};
  }
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_
