/* Runs one command, or a pipeline of commands, and reports its wall time
 * and peak memory.
 *
 *   runner [-i IN] [-o OUT] CMD ARGS... [--|-- CMD ARGS...]... [--;-- CMD ...]...
 *
 * The first command reads IN (default /dev/null), the last writes OUT
 * (default /dev/null); a "--|--" word joins two commands with a pipe; after a
 * "--;--" word the next command starts once every command before it has
 * ended, reading IN and writing OUT as a command of its own (a shell's ";"
 * without the shell). Every
 * command inherits the runner's environment and standard error. The clock
 * starts right before the first command is spawned and stops when the last
 * one has been reaped. One line goes to standard output:
 *
 *   <wall nanoseconds> <sum of the commands' peak resident KiB> <exit status>...
 *
 * where a command killed by a signal shows 128 plus the signal number. The
 * runner's own status is 0 when it could run everything, 125 otherwise. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { kMaxCommands = 8 };

/* Waits for `pid`; its status (128 + the signal when killed) and its peak
 * resident KiB added to *rss_kib. -1 when waiting failed. */
static int reap(pid_t pid, int *code, long *rss_kib) {
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("runner: wait4");
      return -1;
    }
  }
  *rss_kib += ru.ru_maxrss;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

static void usage(void) {
  fprintf(stderr, "usage: runner [-i IN] [-o OUT] CMD ARGS... [--|-- CMD ARGS...]... [--;-- ...]\n");
  exit(125);
}

int main(int argc, char **argv) {
  const char *in_path = "/dev/null", *out_path = "/dev/null";
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] && !argv[i][2]; i += 2) {
    if (argv[i][1] == 'i') in_path = argv[i + 1];
    else if (argv[i][1] == 'o') out_path = argv[i + 1];
    else usage();
  }
  if (i >= argc) usage();

  char **cmds[kMaxCommands];
  int after[kMaxCommands] = {0};  /* 1: starts after the commands before it have ended */
  int n = 0;
  cmds[n++] = &argv[i];
  for (int j = i; j < argc; ++j) {
    const int seq = strcmp(argv[j], "--;--") == 0;
    if (!seq && strcmp(argv[j], "--|--") != 0) continue;
    argv[j] = NULL;
    if (j + 1 >= argc || n == kMaxCommands) usage();
    after[n] = seq;
    cmds[n++] = &argv[j + 1];
  }

  int in_fd = open(in_path, O_RDONLY | O_CLOEXEC);
  int out_fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in_fd < 0 || out_fd < 0) {
    perror("runner: open");
    return 125;
  }

  struct timespec t0, t1;
  pid_t pids[kMaxCommands];
  long rss_kib = 0;
  int status_codes[kMaxCommands];
  int reaped = 0;
  int prev_read = in_fd;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int k = 0; k < n; ++k) {
    if (after[k]) {
      for (; reaped < k; ++reaped) {
        if (reap(pids[reaped], &status_codes[reaped], &rss_kib) != 0) return 125;
      }
    }
    int pipe_fds[2] = {-1, -1};
    int out = out_fd;
    if (k + 1 < n && !after[k + 1]) {
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        perror("runner: pipe");
        return 125;
      }
      out = pipe_fds[1];
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, prev_read, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    int rc = posix_spawnp(&pids[k], cmds[k][0], &fa, NULL, cmds[k], environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      fprintf(stderr, "runner: cannot run %s: %s\n", cmds[k][0], strerror(rc));
      return 125;
    }
    if (prev_read != in_fd) close(prev_read);
    prev_read = in_fd;
    if (pipe_fds[1] >= 0) {
      close(pipe_fds[1]);
      prev_read = pipe_fds[0];
    }
  }
  for (; reaped < n; ++reaped) {
    if (reap(pids[reaped], &status_codes[reaped], &rss_kib) != 0) return 125;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);

  long long ns = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  printf("%lld %ld", ns, rss_kib);
  for (int k = 0; k < n; ++k) printf(" %d", status_codes[k]);
  printf("\n");
  return 0;
}
