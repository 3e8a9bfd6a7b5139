// The entry: reserves the standard descriptors, gathers the arguments, the
// environment and the two streams and hands them to the dispatch, whose
// result is the exit status unless the output could not be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "main/commands.h"

namespace {

// Opens /dev/null on each of descriptors 0-2 that is closed, so that no
// socket or file the command opens takes its number and receives what was
// meant for the terminal. Returns which were closed.
unsigned ReserveStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number is taken, which is this one: those below it
    // are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
  return closed;
}

void WriteError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends the process as the default action of SIGPIPE does, whatever the
// action was: the reader of standard output has gone.
[[noreturn]] void EndByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned closed = ReserveStandardDescriptors();
  if (closed & 2u) {
    // Whatever the command printed would be lost, so it does not start.
    if (!(closed & 4u)) WriteError("Error: standard output is closed\n");
    return lintrace::kExitFailure;
  }

  // Standard output is buffered (a long listing must not cost a system call
  // per line) and its write errors are kept; standard error stays
  // unbuffered and is tied to standard output, so whatever was printed
  // before an error line comes out first.
  std::ios::sync_with_stdio(false);
  lintrace::FdWriter out_buffer(STDOUT_FILENO);
  std::ostream out(&out_buffer);
  std::cerr.tie(&out);
  // Untied before `out` goes: standard error is flushed once more at exit.
  struct Untie {
    ~Untie() { std::cerr.tie(nullptr); }
  } untie;

  int status = lintrace::kExitFailure;
  try {
    std::vector<std::string> args(argv, argv + argc);
    const lintrace::Environment env = lintrace::Environment::FromProcess();
    lintrace::Context ctx{.args = args, .env = env, .out = out, .err = std::cerr};
    status = lintrace::runMain(ctx);
  } catch (const std::bad_alloc&) {
    out.flush();
    WriteError("Error: out of memory\n");
    status = lintrace::kExitFailure;
  }

  // The output must have reached its descriptor before the status says
  // anything about it.
  if (!out_buffer.Flush()) {
    const int error = out_buffer.error();
    if (error == EPIPE) EndByBrokenPipe();
    WriteError("Error writing output: " + lintrace::SystemErrorText(error) + "\n");
    return lintrace::kExitFailure;
  }
  return status;
}
