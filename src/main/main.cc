// The entry: reserves the standard descriptors, gathers the arguments, the
// environment and the two streams and hands them to the dispatch, whose
// result is the exit status unless the output could not be written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "base/output.h"
#include "main/child_process.h"
#include "main/command_table.h"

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

}  // namespace

int main(int argc, char** argv) {
  const unsigned closed = ReserveStandardDescriptors();
  lintrace::NoteInheritedDescriptors();
  if (closed & 2u) {
    // Whatever the command printed would be lost, so it does not start.
    if (!(closed & 4u)) lintrace::WriteStandardError("Error: standard output is closed\n");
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
  int end_signal = 0;  // the signal that killed exec's command
  try {
    std::vector<std::string> args(argv, argv + argc);
    const lintrace::Environment env = lintrace::Environment::FromProcess();
    lintrace::Context ctx{.args = args, .env = env, .out = out, .err = std::cerr};
    // A closed standard input is not an empty one: what reads it says so.
    if (!(closed & 1u)) ctx.in = &std::cin;
    ctx.err_is_terminal = isatty(STDERR_FILENO) == 1;
    status = lintrace::runMain(ctx);
    end_signal = ctx.end_signal;
  } catch (const std::bad_alloc&) {
    out.flush();
    lintrace::WriteStandardError("Error: out of memory\n");
    status = lintrace::kExitFailure;
  }

  // The output must have reached its descriptor before the status says
  // anything about it.
  if (!lintrace::FinishOutput(out_buffer)) return lintrace::kExitFailure;
  // A wrapped command that was killed ends the tool the same way, so that
  // whoever waits for the tool sees what happened to the command.
  if (end_signal != 0) lintrace::EndBySignal(end_signal);
  return status;
}
