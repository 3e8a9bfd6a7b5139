#include "main/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace lintrace {
namespace {

constexpr std::array kForwarded = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH};

// The system's own text for an errno, as it stands ("Permission denied").
std::string errnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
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

// What RunCommand changes in the process and puts back, on every path.
class SignalState {
 public:
  SignalState() {
    sigemptyset(&set_);
    for (int s : kForwarded) sigaddset(&set_, s);
    sigaddset(&set_, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    // An ignored SIGCHLD would have the child reaped unseen.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &old_chld_);
    // Writes to a closed standard error fail with EPIPE instead.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe_);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~SignalState() {
    if (fd_ >= 0) {
      // Signals that came after the command's end are dropped: the tool
      // has nothing left to pass them to.
      signalfd_siginfo info;
      while (read(fd_, &info, sizeof info) == sizeof info) {
      }
      close(fd_);
    }
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    sigaction(SIGCHLD, &old_chld_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SignalState(const SignalState&) = delete;
  SignalState& operator=(const SignalState&) = delete;

  int fd() const { return fd_; }
  const sigset_t& old_mask() const { return old_mask_; }

 private:
  sigset_t set_;
  sigset_t old_mask_;
  struct sigaction old_chld_ {};
  struct sigaction old_pipe_ {};
  int fd_ = -1;
};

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

CommandOutcome spawnFailure(int error) {
  CommandOutcome outcome;
  outcome.kind =
      error == ENOENT ? CommandOutcome::Kind::kNotFound : CommandOutcome::Kind::kNotRunnable;
  outcome.code = error;
  return outcome;
}

}  // namespace

CommandOutcome RunCommand(const ChildCommand& child) {
  if (child.argv.empty()) return spawnFailure(ENOENT);
  std::vector<char*> argv, envp;
  for (const std::string& word : child.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : child.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  SignalState signals;
  if (signals.fd() < 0) return spawnFailure(errno);
  int pipe_fds[2] = {-1, -1};
  if (child.stderr_tail > 0 && pipe2(pipe_fds, O_CLOEXEC) != 0) return spawnFailure(errno);

  pid_t pid = -1;
  int spawned;
  {
    SpawnSetup setup;
    if (child.stderr_tail > 0) {
      // dup2 clears close-on-exec on descriptor 2; both pipe ends close.
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], STDERR_FILENO);
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &signals.old_mask());
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    spawned = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  }
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (spawned != 0) {
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return spawnFailure(spawned);
  }

  TailBuffer tail(child.stderr_tail);
  int pipe_fd = pipe_fds[0];
  if (pipe_fd >= 0) fcntl(pipe_fd, F_SETFL, fcntl(pipe_fd, F_GETFL) | O_NONBLOCK);
  int status = 0;
  bool ended = false;
  while (!ended) {
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {pipe_fd, POLLIN, 0}};
    if (poll(fds, pipe_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the wait below still ends it
    }
    if (pipe_fd >= 0 && fds[1].revents != 0 && !copyAvailable(pipe_fd, tail, 16)) {
      close(pipe_fd);
      pipe_fd = -1;
    }
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info;
    while (read(signals.fd(), &info, sizeof info) == sizeof info) {
      const int signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGCHLD) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      } else if (info.ssi_code != SI_KERNEL) {
        kill(pid, signal);
      }
    }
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
