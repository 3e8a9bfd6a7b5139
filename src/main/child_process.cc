#include "main/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

namespace lintrace {
namespace {

constexpr std::array kForwarded = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH};
// Where a command is looked up when the environment has no PATH.
constexpr char kDefaultPath[] = "/bin:/usr/bin";

// The system's own text for an errno, as it stands ("Permission denied").
std::string errnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// What the signal handler writes to the scope's pipe: one record a signal,
// small enough that a write of one is never split.
struct Caught {
  int signal;
  int code;  // si_code: SI_KERNEL for one a terminal sent
};

// The state of the one SignalScope. The pipe is made at the first scope and
// kept for the life of the process: a handler still running in another
// thread when a scope closes must never write to a descriptor that has been
// closed, and perhaps opened again for something else.
struct ScopeState {
  int read_fd = -1;
  int write_fd = -1;
  int pipe_error = 0;  // why the pipe could not be made
  bool open = false;
  int ending = 0;
  sigset_t old_mask;
  std::array<struct sigaction, kForwarded.size()> old_forwarded{};
  std::array<bool, kForwarded.size()> caught{};
  struct sigaction old_chld {};
  struct sigaction old_pipe {};
};
ScopeState scope_state;
// Read by the handler, which may run in any thread.
volatile sig_atomic_t handler_fd = -1;

extern "C" void onSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const Caught caught{signal, info != nullptr ? info->si_code : SI_USER};
  const int fd = handler_fd;
  // A full pipe drops the record; the reader is awake then in any case.
  if (fd >= 0) (void)!write(fd, &caught, sizeof caught);
  errno = saved;
}

bool endsByDefault(int signal) { return signal != SIGWINCH && signal != SIGCHLD; }

// Reads the records the pipe holds now into `out`, at most its size; how
// many.
std::size_t readCaught(std::span<Caught> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    const ssize_t got = read(scope_state.read_fd, &out[n], sizeof(Caught));
    if (got == sizeof(Caught)) {
      ++n;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return n;
}

// Empties the pipe, as far as the handler lets it.
void dropCaught() {
  if (scope_state.read_fd < 0) return;
  std::array<Caught, 64> records;
  for (int i = 0; i < 1024 && readCaught(records) == records.size(); ++i) {
  }
}

void noteEnding(int signal) {
  if (scope_state.ending == 0 && endsByDefault(signal)) scope_state.ending = signal;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Whatever is wrong with the tool's standard error, the command's must
    // still be read, or the command would stop on a full pipe.
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads what the pipe holds now into standard error and the tail, in at
// most `reads` reads; false at its end.
bool copyAvailable(int fd, TailBuffer& tail, int reads) {
  char buffer[65536];
  while (reads-- > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      writeAll(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
      tail.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The caller's descriptors above 2, in order (NoteInheritedDescriptors).
std::vector<int> inherited;

// Closes in the command every descriptor above 2 but the caller's. Those
// the tool opened are close-on-exec as far as it can tell them to be; this
// catches the ones a library opened otherwise.
void closeOwnDescriptors(posix_spawn_file_actions_t& actions) {
  if (inherited.empty()) {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    return;
  }
  const int top = inherited.back();
  for (int fd = STDERR_FILENO + 1; fd < top; ++fd) {
    if (!std::binary_search(inherited.begin(), inherited.end(), fd) && fcntl(fd, F_GETFD) != -1) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, top + 1);
}

CommandOutcome spawnFailure(int error) {
  CommandOutcome outcome;
  outcome.kind =
      error == ENOENT ? CommandOutcome::Kind::kNotFound : CommandOutcome::Kind::kNotRunnable;
  outcome.code = error;
  return outcome;
}

// The file a command's name stands for, found as a shell's exec finds it:
// a name with a "/" as it is, else the first executable regular file of
// that name in a directory of PATH (an empty entry is the current one).
// Otherwise the errno: EACCES when only files that cannot be run were
// found, ENOENT when none was.
struct Found {
  std::string path;
  int error = 0;
};

Found findCommand(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return {name, 0};
  if (name.empty()) return {"", ENOENT};
  std::string_view path = kDefaultPath;
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) path = std::string_view(entry).substr(5);
  }
  bool denied = false;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    const std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {"", denied ? EACCES : ENOENT};
}

// Why an existing file could not be run though the system says ENOENT:
// the program its "#!" line names is missing.
CommandOutcome missingInterpreter(const std::string& path) {
  CommandOutcome outcome;
  outcome.kind = CommandOutcome::Kind::kNotRunnable;
  outcome.code = ENOENT;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return outcome;
  char head[256];
  ssize_t n;
  while ((n = read(fd, head, sizeof head)) < 0 && errno == EINTR) {
  }
  close(fd);
  std::string_view line(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!line.starts_with("#!")) return outcome;
  line.remove_prefix(2);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  const std::size_t end = line.find_first_of(" \t\r\n");
  line = line.substr(0, end);
  if (line.empty()) return outcome;
  outcome.kind = CommandOutcome::Kind::kBadInterpreter;
  outcome.interpreter = std::string(line);
  return outcome;
}

}  // namespace

void NoteInheritedDescriptors() {
  inherited.clear();
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > STDERR_FILENO && fd != dirfd(dir)) inherited.push_back(fd);
    }
    closedir(dir);
  } else {
    // Without /proc: a look at each number up to the process's limit.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t top = std::min<rlim_t>(files.rlim_cur, 65536);
    for (int fd = STDERR_FILENO + 1; static_cast<rlim_t>(fd) < top; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) inherited.push_back(fd);
    }
  }
  std::sort(inherited.begin(), inherited.end());
}

SignalScope::SignalScope() : outer_(!scope_state.open) {
  if (!outer_) return;
  ScopeState& s = scope_state;
  s.open = true;
  s.ending = 0;
  if (s.read_fd < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      s.read_fd = fds[0];
      s.write_fd = fds[1];
    } else {
      s.pipe_error = errno;
    }
  }
  // What a handler of the last scope wrote while that scope closed.
  dropCaught();
  handler_fd = s.write_fd;
  struct sigaction handler {};
  handler.sa_sigaction = onSignal;
  handler.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&handler.sa_mask);
  sigset_t caught;
  sigemptyset(&caught);
  for (std::size_t i = 0; i < kForwarded.size(); ++i) {
    sigaction(kForwarded[i], nullptr, &s.old_forwarded[i]);
    // Ignored, it stays so, for the tool and for the command.
    s.caught[i] =
        (s.old_forwarded[i].sa_flags & SA_SIGINFO) != 0 || s.old_forwarded[i].sa_handler != SIG_IGN;
    if (!s.caught[i]) continue;
    sigaction(kForwarded[i], &handler, nullptr);
    sigaddset(&caught, kForwarded[i]);
  }
  // An ignored SIGCHLD would have the child reaped unseen.
  handler.sa_flags |= SA_NOCLDSTOP;
  sigaction(SIGCHLD, &handler, &s.old_chld);
  sigaddset(&caught, SIGCHLD);
  // Writes to a closed standard error fail with EPIPE instead.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &s.old_pipe);
  // A mask the tool inherited would keep them from this thread; the
  // command gets that mask back.
  pthread_sigmask(SIG_UNBLOCK, &caught, &s.old_mask);
}

SignalScope::~SignalScope() {
  if (!outer_) return;
  ScopeState& s = scope_state;
  pthread_sigmask(SIG_SETMASK, &s.old_mask, nullptr);
  sigaction(SIGPIPE, &s.old_pipe, nullptr);
  sigaction(SIGCHLD, &s.old_chld, nullptr);
  for (std::size_t i = 0; i < kForwarded.size(); ++i) {
    if (s.caught[i]) sigaction(kForwarded[i], &s.old_forwarded[i], nullptr);
  }
  handler_fd = -1;
  dropCaught();  // nobody asks for them now
  s.open = false;
}

int SignalScope::EndingSignal() {
  if (scope_state.read_fd >= 0) {
    std::array<Caught, 64> records;
    // Bounded: the handler can add records as fast as they are read.
    for (int i = 0; i < 1024; ++i) {
      const std::size_t n = readCaught(records);
      for (std::size_t k = 0; k < n; ++k) noteEnding(records[k].signal);
      if (n < records.size()) break;
    }
  }
  return scope_state.ending;
}

CommandOutcome RunCommand(const ChildCommand& child) {
  if (child.argv.empty()) return spawnFailure(ENOENT);
  std::vector<char*> argv, envp;
  for (const std::string& word : child.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : child.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  SignalScope signals;
  if (scope_state.read_fd < 0) return spawnFailure(scope_state.pipe_error);
  const Found found = findCommand(child.argv[0], child.env);
  if (found.error != 0) return spawnFailure(found.error);
  int pipe_fds[2] = {-1, -1};
  if (child.stderr_tail > 0 && pipe2(pipe_fds, O_CLOEXEC) != 0) return spawnFailure(errno);

  pid_t pid = -1;
  int spawned;
  CommandOutcome failure;
  {
    SpawnSetup setup;
    if (child.stderr_tail > 0) {
      // dup2 clears close-on-exec on descriptor 2; both pipe ends close.
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDERR_FILENO);
    }
    // Whatever a library opened without close-on-exec (a connection, the
    // pipes of its threads) stays the tool's.
    closeOwnDescriptors(setup.actions);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &scope_state.old_mask);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    spawned = posix_spawn(&pid, found.path.c_str(), &setup.actions, &setup.attr, argv.data(),
                          envp.data());
    if (spawned == ENOEXEC) {
      // Executable text without "#!": a shell's own script.
      std::vector<char*> sh_argv = {const_cast<char*>("/bin/sh"),
                                    const_cast<char*>(found.path.c_str())};
      sh_argv.insert(sh_argv.end(), argv.begin() + 1, argv.end());
      spawned =
          posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attr, sh_argv.data(), envp.data());
      if (spawned != 0) {
        failure.kind = CommandOutcome::Kind::kNotRunnable;
        failure.code = spawned;
      }
    } else if (spawned == ENOENT) {
      struct stat st {};
      failure = stat(found.path.c_str(), &st) == 0 ? missingInterpreter(found.path)
                                                   : spawnFailure(ENOENT);
    } else if (spawned != 0) {
      failure = spawnFailure(spawned);
    }
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return failure;
  }

  TailBuffer tail(child.stderr_tail);
  int pipe_fd = pipe_fds[0];
  if (pipe_fd >= 0) fcntl(pipe_fd, F_SETFL, fcntl(pipe_fd, F_GETFL) | O_NONBLOCK);
  int status = 0;
  bool ended = false;
  std::array<Caught, 64> records;
  while (!ended) {
    pollfd fds[2] = {{scope_state.read_fd, POLLIN, 0}, {pipe_fd, POLLIN, 0}};
    if (poll(fds, pipe_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the wait below still ends it
    }
    if (pipe_fd >= 0 && fds[1].revents != 0 && !copyAvailable(pipe_fd, tail, 16)) {
      close(pipe_fd);
      pipe_fd = -1;
    }
    if (fds[0].revents == 0) continue;
    const std::size_t n = readCaught(records);
    for (std::size_t k = 0; k < n; ++k) {
      const Caught& c = records[k];
      if (ended) {
        noteEnding(c.signal);  // after the command's end: for the tool
      } else if (c.signal == SIGCHLD) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      } else if (c.code != SI_KERNEL) {
        kill(pid, c.signal);
      }
    }
    // A SIGCHLD whose record found the pipe full still woke the loop.
    if (!ended && n == records.size() && waitpid(pid, &status, WNOHANG) == pid) ended = true;
  }
  if (!ended) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pipe_fd >= 0) {
    // A pipe holds at most 1 MiB; a process the command left behind may
    // go on writing, but is not waited for.
    copyAvailable(pipe_fd, tail, 17);
    close(pipe_fd);
  }

  CommandOutcome outcome;
  if (WIFSIGNALED(status)) {
    outcome.kind = CommandOutcome::Kind::kKilled;
    outcome.code = WTERMSIG(status);
  } else {
    outcome.code = WEXITSTATUS(status);
  }
  if (child.stderr_tail > 0) outcome.stderr_tail = tail.Text();
  return outcome;
}

std::string DescribeOutcome(const CommandOutcome& outcome, std::string_view name) {
  switch (outcome.kind) {
    case CommandOutcome::Kind::kExited:
      return "command exited with status " + std::to_string(outcome.code);
    case CommandOutcome::Kind::kKilled: {
      std::string text = "command killed by signal " + std::to_string(outcome.code);
      if (const char* abbrev = sigabbrev_np(outcome.code)) {
        text += " (SIG";
        text += abbrev;
        text += ')';
      }
      return text;
    }
    case CommandOutcome::Kind::kNotFound:
      return "command not found: " + std::string(name);
    case CommandOutcome::Kind::kBadInterpreter:
      return "command could not be run: " + std::string(name) + ": " + outcome.interpreter +
             ": bad interpreter: " + errnoText(outcome.code);
    case CommandOutcome::Kind::kNotRunnable:
      break;
  }
  return "command could not be run: " + std::string(name) + ": " + errnoText(outcome.code);
}

int ExitStatusOf(const CommandOutcome& outcome) {
  switch (outcome.kind) {
    case CommandOutcome::Kind::kExited:
      return outcome.code;
    case CommandOutcome::Kind::kKilled:
      return 128 + outcome.code;
    case CommandOutcome::Kind::kNotFound:
      return 127;
    case CommandOutcome::Kind::kNotRunnable:
    case CommandOutcome::Kind::kBadInterpreter:
      break;
  }
  return 126;
}

void EndBySignal(int signal) {
  // The limit alone does not stop a core piped to a collector program; a
  // process that is not dumpable leaves no core at all.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void TailBuffer::Append(std::string_view bytes) {
  if (limit_ == 0) return;
  if (bytes.size() >= limit_) {
    cut_ = cut_ || bytes.size() > limit_ || !kept_.empty();
    kept_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  kept_ += bytes;
  if (kept_.size() > 2 * limit_) {
    kept_.erase(0, kept_.size() - limit_);
    cut_ = true;
  }
}

std::string TailBuffer::Text() const {
  std::string_view text(kept_);
  bool cut = cut_;
  if (text.size() > limit_) {
    text.remove_prefix(text.size() - limit_);
    cut = true;
  }
  if (cut) {
    // A character's continuation bytes (10xxxxxx), at most three.
    for (int i = 0; i < 3 && !text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80;
         ++i) {
      text.remove_prefix(1);
    }
  }
  return std::string(text);
}

}  // namespace lintrace
