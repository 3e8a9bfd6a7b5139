// What one invocation works with: its arguments, its environment, its two
// output streams, the way to make the HTTP transport, the clock and the
// random source. main() fills it from the process; tests fill it with their
// own values, a fake transport, a fixed clock and fixed random bytes.
#ifndef LINTRACE_MAIN_CONTEXT_H_
#define LINTRACE_MAIN_CONTEXT_H_

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "base/environment.h"
#include "base/retry.h"
#include "base/system.h"
#include "config/config.h"
#include "http/transport.h"
#include "main/child_process.h"

namespace lintrace {

struct Context {
  std::span<const std::string> args;  // element 0 is the program's path
  const Environment& env;
  std::ostream& out;
  std::ostream& err;
  // Called at most once, by the handler that talks to the server, with the
  // settings it took from the environment.
  std::function<std::unique_ptr<http::Transport>(const Environment&, const http::TransportOptions&)>
      make_transport = [](const Environment& vars, const http::TransportOptions& options) {
        return http::NewCurlTransport(vars, options);
      };
  // The event time of an event that has none.
  Clock now = SystemNow;
  // The bytes of generated run IDs, and the random part of retry waits and
  // of outbox file names.
  RandomSource random = SystemRandom;
  // Waiting between tries, and the time that bounds it.
  Sleeper sleep = SystemSleep;
  SteadyClock steady = SteadyNow;
  // How the configuration file is read, and the configuration once
  // resolved (by `configuration` in handler_steps.h, at its first use).
  config::FileReader read_config = config::ReadSystemFile;
  std::optional<Result<config::Configuration>> config{};
  // Standard input (recorded events, an option value of "@-"), when the
  // command reads it.
  std::istream* in = nullptr;
  // Whether standard error is a terminal (a live progress line is drawn).
  bool err_is_terminal = false;
  // Runs the command of `exec`.
  std::function<CommandOutcome(const ChildCommand&)> run_command = RunCommand;
  // Set by `exec` when its command was killed by a signal: the entry ends
  // the process by the same signal once its output is out.
  int end_signal = 0;
};

// Exit statuses: 0 success (and help), 1 a failure a handler reports, 2 an
// option problem found by the parser.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace lintrace

#endif  // LINTRACE_MAIN_CONTEXT_H_
