// Running the command that `exec` wraps: start it, pass signals on, copy its
// standard error when asked, wait for it, and say how it ended.
#ifndef LINTRACE_MAIN_CHILD_PROCESS_H_
#define LINTRACE_MAIN_CHILD_PROCESS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lintrace {

struct ChildCommand {
  // argv[0] is looked up in the PATH of `env` (unset: /bin:/usr/bin) unless
  // it holds a "/", as a shell's exec does; the words go to the command as
  // they are, no shell in between. An executable text without "#!" is run
  // by /bin/sh, as a shell runs it.
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "NAME=value" entries, the command's whole environment
  // 0: the command's standard error is the tool's own. Otherwise it goes
  // through a pipe, is copied to the tool's standard error as it arrives,
  // and its last so many bytes are kept.
  std::size_t stderr_tail = 0;
};

struct CommandOutcome {
  enum class Kind {
    kExited,          // code: the exit status
    kKilled,          // code: the signal
    kNotFound,        // code: the errno of the search
    kNotRunnable,     // code: the errno
    kBadInterpreter,  // code: the errno of the "#!" line's program, named in `interpreter`
  };
  Kind kind = Kind::kExited;
  int code = 0;
  // Whether the command started at all.
  bool Ran() const { return kind == Kind::kExited || kind == Kind::kKilled; }
  std::string stderr_tail;       // whole UTF-8 characters: a character cut at the front is dropped
  std::string interpreter = {};  // kBadInterpreter: the program its "#!" line names
};

// The signals passed on to the command while it runs: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGWINCH. The tool keeps waiting
// meanwhile. One that the kernel sent (a terminal's Ctrl-C, Ctrl-\, window
// change or hang-up) is not passed on: the terminal sends it to its whole
// foreground process group, the command included, so it would arrive twice.
//
// The command gets the tool's signal mask and dispositions as they were
// before, except SIGPIPE and SIGCHLD, which are set to their defaults (the
// tool ignores SIGPIPE for its own writes), and descriptors 0-2 and those
// the tool was given (NoteInheritedDescriptors) alone: every other one it
// holds (its connections, the pipes of the libraries it uses) is closed in
// the command. Once the command has ended,
// what is already in the pipe of its standard error is copied and the pipe
// closed: a process it left behind does not hold the tool up.
//
// The signals are caught through a SignalScope, the caller's when one is
// open, else one of its own for the time the command runs.
CommandOutcome RunCommand(const ChildCommand& child);

// Notes the descriptors above 2 open now, before the tool has opened any:
// its caller's, which go on to the command as a shell passes them on (a
// make jobserver's pipe, sockets handed down by a service manager). Called
// once, first thing in the entry; without it only 0-2 are passed on.
void NoteInheritedDescriptors();

// While one is open, the signals passed on to the command, and SIGCHLD, go
// to a handler of the tool's, whichever of the process's threads the kernel
// gives them to (a thread a library started has its own signal mask, and
// would otherwise take them: a SIGCHLD taken there is lost, and the tool
// would wait for a command that has ended). A signal the tool ignored when
// the scope opened stays ignored. Those that come while no command runs, and
// whose default action ends a process, are kept for EndingSignal: `exec`
// holds one open from before its command until its closing event is out, so
// that a SIGTERM then ends the tool only after the event was sent or kept.
// One scope at a time; a second one opened inside it is the same scope.
class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

  // The first signal that came while no command ran and would have ended
  // the tool (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2); 0 when
  // none did.
  int EndingSignal();

 private:
  bool outer_;
};

// "command exited with status 3", "command killed by signal 9 (SIGKILL)",
// "command not found: NAME", "command could not be run: NAME: Permission
// denied", "command could not be run: NAME: /usr/bin/python9: bad
// interpreter: No such file or directory".
std::string DescribeOutcome(const CommandOutcome& outcome, std::string_view name);

// The status a shell gives: the exit status; 128 + the signal; 127 when the
// command was not found; 126 when it was found but could not be run (its
// "#!" program missing included).
int ExitStatusOf(const CommandOutcome& outcome);

// Ends the process by `signal`'s default action, without a core file.
// Returns only where that action does not end it.
void EndBySignal(int signal);

// The last `limit` bytes of what was appended, keeping at most twice that.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t limit) : limit_(limit) {}
  void Append(std::string_view bytes);
  // Without the continuation bytes of a character whose start was cut off.
  std::string Text() const;

 private:
  std::size_t limit_;
  std::string kept_;
  bool cut_ = false;
};

}  // namespace lintrace

#endif  // LINTRACE_MAIN_CHILD_PROCESS_H_
