// Events on standard output: the event line, as -dry-run shows it, and
// nothing else; for looking at what would be sent, or for a log collector
// that reads the step's output.
#ifndef LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_
#define LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_

#include <ostream>

#include "delivery/event_transport.h"

namespace lintrace::delivery {

class ConsoleTransport final : public EventTransport {
 public:
  explicit ConsoleTransport(std::ostream& out) : out_(out) {}

  // The event and a line break, flushed; fails when the stream does.
  [[nodiscard]] Delivered Send(std::string_view event) override {
    out_ << event << '\n';
    out_.flush();
    if (!out_) return std::unexpected(Failure{Error("console: cannot write the event"), false, {}});
    return {};
  }

  std::string Destination() const override { return "console"; }

 private:
  std::ostream& out_;
};

}  // namespace lintrace::delivery

#endif  // LINTRACE_DELIVERY_CONSOLE_TRANSPORT_H_
