#include "main/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lintrace {
namespace {

ChildCommand shell(std::string script, std::size_t tail = 0) {
  return {{"sh", "-c", std::move(script)}, {"PATH=/usr/bin:/bin"}, tail};
}

// Standard error sent to a file for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() {
    char name[] = "/tmp/lintrace-stderr-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    Restore();
    close(fd_);
    unlink(path_.c_str());
  }
  std::string Text() {
    Restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

TEST(RunCommandTest, EndingsTheirTextsAndStatuses) {
  char dir[] = "/tmp/lintrace-run-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string not_executable = std::string(dir) + "/script";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  chmod(not_executable.c_str(), 0644);

  struct Case {
    ChildCommand child;
    std::string text;
    int status;
  } cases[] = {
      {{{"true"}, {}, 0}, "command exited with status 0", 0},
      {shell("exit 3"), "command exited with status 3", 3},
      {shell("exit 255"), "command exited with status 255", 255},
      {shell("kill -KILL $$"), "command killed by signal 9 (SIGKILL)", 137},
      {shell("kill -TERM $$"), "command killed by signal 15 (SIGTERM)", 143},
      {{{"lintrace-no-such-command", "x"}, {}, 0},
       "command not found: lintrace-no-such-command",
       127},
      {{{not_executable}, {}, 0},
       "command could not be run: " + not_executable + ": Permission denied",
       126},
  };
  for (const Case& c : cases) {
    const CommandOutcome outcome = RunCommand(c.child);
    EXPECT_EQ(DescribeOutcome(outcome, c.child.argv[0]), c.text);
    EXPECT_EQ(ExitStatusOf(outcome), c.status) << c.text;
  }
  unlink(not_executable.c_str());
  rmdir(dir);
}

TEST(RunCommandTest, TheCommandGetsItsEnvironmentAndDefaultSigpipe) {
  // The tool ignores SIGPIPE; the command must not inherit that.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  CapturedStderr captured;
  ChildCommand child = shell(
      "printf '%s|%s|' \"$FOO\" \"${HOME-unset}\" >&2; "
      "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status >&2",
      256);
  child.env.push_back("FOO=a b");
  const CommandOutcome outcome = RunCommand(child);
  sigaction(SIGPIPE, &old, nullptr);
  captured.Text();

  const std::string text = outcome.stderr_tail;
  ASSERT_EQ(text.substr(0, 10), "a b|unset|") << text;
  const unsigned long long ignored = std::strtoull(text.c_str() + 10, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
}

TEST(RunCommandTest, PassesSignalsOnAndKeepsWaiting) {
  // The command asks the tool (its parent) to be sent SIGTERM; the tool
  // passes it on, and the command's trap decides how it ends.
  const CommandOutcome outcome =
      RunCommand(shell("trap 'exit 7' TERM; kill -TERM $PPID; i=0; "
                       "while [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; exit 1"));
  EXPECT_EQ(outcome.kind, CommandOutcome::Kind::kExited);
  EXPECT_EQ(outcome.code, 7);
}

TEST(RunCommandTest, SignalsReachTheToolWhicheverThreadTakesThem) {
  // A thread started before the command, as a library's name lookup is,
  // with no signal blocked: the command's end and a signal the command
  // sends the tool must still reach the tool, not that thread. Each case
  // runs in a process of its own, given 10 s.
  struct Case {
    std::string script;
    int code;
  } cases[] = {
      {"sleep 0.1; exit 3", 3},
      {"exit 4", 4},
      {"trap 'exit 7' TERM; kill -TERM $PPID; i=0; "
       "while [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done; exit 1",
       7},
  };
  for (const Case& c : cases) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Busy, so that it is the first to take what comes.
      std::thread([] {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             std::chrono::steady_clock::now() < end;) {
        }
      }).detach();
      const CommandOutcome outcome = RunCommand(shell(c.script));
      _exit(outcome.kind == CommandOutcome::Kind::kExited ? outcome.code : 100);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) usleep(50000);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << c.script << ": the tool still waits after 10 s";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status)) << c.script << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.script;
  }
}

TEST(RunCommandTest, LookedUpInPathAsAShellDoes) {
  char dir[] = "/tmp/lintrace-path-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string denied = std::string(dir) + "/denied", runs = std::string(dir) + "/runs";
  for (const std::string& d : {denied, runs}) {
    mkdir(d.c_str(), 0700);
    // Without "#!": /bin/sh runs it, with its path and words.
    std::ofstream(d + "/step") << "printf '%s %s' \"$0\" \"$1\" >&2\n";
  }
  chmod((denied + "/step").c_str(), 0644);
  chmod((runs + "/step").c_str(), 0755);
  struct Case {
    std::string path;
    std::string text;
    std::string tail;
  } cases[] = {
      {denied + ":" + runs, "command exited with status 0", runs + "/step word"},
      {denied, "command could not be run: step: Permission denied", ""},
      {runs + "/missing", "command not found: step", ""},
  };
  for (const Case& c : cases) {
    CapturedStderr captured;
    const CommandOutcome outcome = RunCommand({{"step", "word"}, {"PATH=" + c.path}, 256});
    captured.Text();
    EXPECT_EQ(DescribeOutcome(outcome, "step"), c.text) << c.path;
    EXPECT_EQ(outcome.stderr_tail, c.tail) << c.path;
  }
  for (const std::string& d : {denied, runs}) {
    unlink((d + "/step").c_str());
    rmdir(d.c_str());
  }
  rmdir(dir);
}

TEST(RunCommandTest, StandardErrorIsCopiedWholeAndItsTailKept) {
  // 300000 numbered lines: nothing lost or reordered on the way through.
  const std::string script =
      "i=0; while [ $i -lt 30000 ]; do echo \"line $i of the standard error stream\"; "
      "i=$((i+1)); done >&2; printf 'last' >&2";
  std::string expected;
  for (int i = 0; i < 30000; ++i) {
    expected += "line " + std::to_string(i) + " of the standard error stream\n";
  }
  expected += "last";
  CapturedStderr captured;
  const CommandOutcome outcome = RunCommand(shell(script, 1000));
  const std::string copied = captured.Text();
  EXPECT_EQ(copied.size(), expected.size());
  EXPECT_TRUE(copied == expected);
  EXPECT_EQ(outcome.stderr_tail, expected.substr(expected.size() - 1000));
}

TEST(TailBufferTest, KeepsTheLastBytesInWholeCharacters) {
  struct Case {
    std::size_t limit;
    std::vector<std::string> pieces;
    std::string tail;
  } cases[] = {
      {4, {"ab"}, "ab"},
      {4, {"ab", "cd", "ef"}, "cdef"},
      {4, {"abcdefgh"}, "efgh"},
      {2, {"x\xc3\xa9y"}, "y"},               // é cut in two: its second byte goes
      {3, {"x\xc3\xa9y"}, "\xc3\xa9y"},       // whole
      {4, {"\x80\x80"}, "\x80\x80"},          // nothing cut: stray bytes stay
      {5, {"\xf0\x9f\x98\x80", "ab"}, "ab"},  // a 4-byte character cut after its first byte
      {2, {"a", "b", "c", "d", "e"}, "de"},
  };
  for (const Case& c : cases) {
    TailBuffer tail(c.limit);
    for (const std::string& p : c.pieces) tail.Append(p);
    EXPECT_EQ(tail.Text(), c.tail) << c.limit << " " << c.pieces.size();
  }
}

TEST(EndBySignalTest, EndsByTheSignalWithoutCore) {
  for (int signal : {SIGTERM, SIGQUIT, SIGUSR1}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      EndBySignal(signal);
      _exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(WCOREDUMP(status)) << signal;
  }
  // SIGWINCH's default is to do nothing: the caller goes on.
  const pid_t pid = fork();
  if (pid == 0) {
    EndBySignal(SIGWINCH);
    _exit(42);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
}

}  // namespace
}  // namespace lintrace
