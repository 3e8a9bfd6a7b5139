#!/usr/bin/env python3
"""Load check: many event commands at once against the stand-in server.

Two rounds, each against a fresh stand-in in this process on 127.0.0.1:

1. clean: N `run start` commands start together, each with its own job name
   and run ID. Every one must exit 0 with the success report on standard
   output and nothing on standard error, and the store must hold each event
   exactly once (and nothing else).
2. faults: the same with the stand-in meeting every Nth request (default 5)
   with a fault, its kind drawn by a seeded generator: the connection reset
   before an answer, a 500, a 503, or the event stored and the connection
   reset without an answer. Every process that printed the success report
   must have its event stored exactly once; every other one must have exited
   1 with exactly one error line on standard error and nothing on standard
   output. An event stored though its command failed is the stored-then-reset
   fault at work: it is counted, and the count must match the faults dealt.

Everything is bounded: each process is killed after --timeout seconds, and
the whole check gives up after --deadline seconds. The figures of each round
(wall time, per-process times, peak memory of a process, outcomes, faults)
are printed; the exit status is 0 when every check held, else 1.

Usage: load_check.py [--processes N] [--fail-every N] [--seed S]
                     [--timeout SECONDS] [--deadline SECONDS] [BINARY]
The binary defaults to $LINTRACE_BIN.
"""

import argparse
import collections
import dataclasses
import os
import re
import signal
import statistics
import sys
import tempfile
import time
import uuid

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "e2e"))

from lineage_server import start_server  # noqa: E402  (needs the path above)

NAMESPACE = "ferrowick"  # the tool's default namespace
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
_POLL = 0.01  # seconds between looks for ended processes


@dataclasses.dataclass
class Outcome:
    job: str
    run_id: str
    pid: int
    started: float
    ended: float = None
    status: int = None  # exit status; -N for a signal
    killed: bool = False  # ran past its time-out
    max_rss_kb: int = 0
    cpu: float = 0.0
    stdout: bytes = b""
    stderr: bytes = b""

    @property
    def seconds(self):
        return self.ended - self.started

    def success_report(self):
        return ("✓ Run event sent successfully\n  Event Type: START\n"
                f"  Job: {NAMESPACE}/{self.job}\n  Run ID: {self.run_id}\n").encode()


def _environment():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({k: os.environ[k] for k in _PASSED_THROUGH if k in os.environ})
    return env


def _spawn_all(binary, url, count, workdir, label, outcomes):
    env = _environment()
    for i in range(count):
        job = f"load-{label}-{i:04d}"
        run_id = str(uuid.uuid4())
        out = os.path.join(workdir, f"{job}.out")
        err = os.path.join(workdir, f"{job}.err")
        flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
        argv = [binary, "run", "start", "-job", job, "-run-id", run_id, "-marquez", url]
        pid = os.posix_spawn(binary, argv, env, file_actions=[
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, out, flags, 0o600),
            (os.POSIX_SPAWN_OPEN, 2, err, flags, 0o600)])
        outcomes[pid] = Outcome(job, run_id, pid, time.monotonic())


def run_round(binary, url, count, timeout, deadline, workdir, label):
    """Starts `count` commands at once and waits for them; returns the outcomes,
    the round's wall time and the time the starting took. Processes past
    `timeout` or the overall `deadline` (a monotonic time) are killed."""
    outcomes = {}
    started = time.monotonic()
    try:
        _spawn_all(binary, url, count, workdir, label, outcomes)
    except BaseException:
        for pid in outcomes:  # none may outlive a round that could not start
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        raise
    spawned = time.monotonic() - started

    pending = set(outcomes)
    while pending:
        pid, wait_status, usage = os.wait4(-1, os.WNOHANG)
        now = time.monotonic()
        if pid == 0:
            for p in pending:
                o = outcomes[p]
                if not o.killed and (now - o.started > timeout or now > deadline):
                    o.killed = True
                    os.kill(p, signal.SIGKILL)  # our own child, by its pid
            time.sleep(_POLL)
            continue
        if pid not in pending:
            continue
        pending.discard(pid)
        o = outcomes[pid]
        o.ended = now
        o.status = os.waitstatus_to_exitcode(wait_status)
        o.max_rss_kb = usage.ru_maxrss
        o.cpu = usage.ru_utime + usage.ru_stime
    wall = time.monotonic() - started

    for o in outcomes.values():
        base = os.path.join(workdir, o.job)
        with open(base + ".out", "rb") as f:
            o.stdout = f.read()
        with open(base + ".err", "rb") as f:
            o.stderr = f.read()
        os.unlink(base + ".out")
        os.unlink(base + ".err")
    return list(outcomes.values()), wall, spawned


_PORT = re.compile(r"127\.0\.0\.1:\d+")


def _cause(stderr):
    """An error line with the server's port masked, for tallying causes."""
    return _PORT.sub("127.0.0.1:PORT", stderr.decode("utf-8", "replace").rstrip("\n"))


def check_round(outcomes, server, faults_expected):
    """The problems found (a list of text) and the round's tallies."""
    problems = []
    stored = collections.Counter(e.get("run", {}).get("runId") for e in server.store.events)
    ours = {o.run_id for o in outcomes}
    for run_id in set(stored) - ours:
        problems.append(f"an event nobody sent was stored: run ID {run_id!r}")
    tallies = collections.Counter()
    causes = collections.Counter()
    for o in outcomes:
        copies = stored[o.run_id]
        if copies > 1:
            problems.append(f"{o.job}: its event was stored {copies} times")
        if o.killed:
            problems.append(f"{o.job}: killed after {o.seconds:.1f} s")
            tallies["killed"] += 1
        elif o.status == 0:
            tallies["success"] += 1
            if (o.stdout, o.stderr) != (o.success_report(), b""):
                problems.append(f"{o.job}: status 0 with stdout {o.stdout!r}, stderr {o.stderr!r}")
            if copies != 1:
                problems.append(f"{o.job}: reported success but its event was not stored")
        elif o.status == 1:
            tallies["failure"] += 1
            causes[_cause(o.stderr)] += 1
            if copies:
                tallies["failure, event stored"] += 1
            one_line = o.stderr.endswith(b"\n") and o.stderr.count(b"\n") == 1
            if o.stdout or not one_line or not o.stderr.startswith(b"Error sending event: "):
                problems.append(f"{o.job}: status 1 with stdout {o.stdout!r}, stderr {o.stderr!r}")
        else:
            tallies[f"status {o.status}"] += 1
            problems.append(f"{o.job}: status {o.status}, stdout {o.stdout!r}, "
                            f"stderr {o.stderr[:300]!r}")

    dealt = server.fault_counts
    if not faults_expected and tallies["failure"]:
        problems.append(f"{tallies['failure']} commands failed against a server without faults")
    if faults_expected:
        if tallies["failure"] != sum(dealt.values()):
            problems.append(f"{tallies['failure']} commands failed but {sum(dealt.values())}"
                            " faults were dealt")
        if tallies["failure, event stored"] != dealt["stored-then-reset"]:
            problems.append(f"{tallies['failure, event stored']} failed commands had their event"
                            f" stored but {dealt['stored-then-reset']} stored-then-reset faults"
                            " were dealt")
    return problems, tallies, causes, dealt


def report(label, outcomes, wall, spawned, tallies, causes, dealt):
    ended = [o for o in outcomes if o.ended is not None]
    times = sorted(o.seconds for o in ended)
    p95 = times[min(len(times) - 1, int(0.95 * len(times)))] if times else 0.0
    print(f"== {label}: {len(outcomes)} processes, started in {spawned:.2f} s, "
          f"all ended after {wall:.2f} s")
    if times:
        print(f"   per process: median {statistics.median(times):.3f} s, p95 {p95:.3f} s,"
              f" max {times[-1]:.3f} s; peak RSS of one process"
              f" {max(o.max_rss_kb for o in ended) / 1024:.1f} MiB;"
              f" CPU {sum(o.cpu for o in ended):.2f} s in all")
    print("   outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(tallies.items())))
    if dealt:
        print("   faults dealt: " + ", ".join(f"{k} {v}" for k, v in sorted(dealt.items())))
    for cause, n in causes.most_common():
        print(f"   {n:4d} x {cause}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.environ.get("LINTRACE_BIN"),
                        help="the lintrace binary (default: $LINTRACE_BIN)")
    parser.add_argument("--processes", type=int, default=500,
                        help="commands started at once in each round (default 500)")
    parser.add_argument("--fail-every", type=int, default=5,
                        help="in the second round, every Nth request meets a fault (default 5)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the fault kinds (default 1)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds a process may run before it is killed (default 60)")
    parser.add_argument("--deadline", type=float, default=300.0,
                        help="seconds the whole check may take (default 300)")
    args = parser.parse_args(argv)
    if not args.binary:
        parser.error("name the lintrace binary, or set LINTRACE_BIN")
    if not 1 <= args.processes <= 5000:
        parser.error("--processes must be between 1 and 5000")
    if args.fail_every < 1:
        parser.error("--fail-every must be at least 1")
    binary = os.path.abspath(args.binary)
    deadline = time.monotonic() + args.deadline

    problems = []
    rounds = (("clean", {}), (f"faults (one request in {args.fail_every})",
                              {"fail_every": args.fail_every, "fail_seed": args.seed}))
    with tempfile.TemporaryDirectory(prefix="lintrace-load-") as workdir:
        for n, (label, faults) in enumerate(rounds):
            server = start_server("127.0.0.1", 0, **faults)
            try:
                outcomes, wall, spawned = run_round(binary, f"http://127.0.0.1:{server.port}",
                                                    args.processes, args.timeout, deadline,
                                                    workdir, f"r{n}")
                found, tallies, causes, dealt = check_round(outcomes, server, bool(faults))
            finally:
                server.stop()
            report(label, outcomes, wall, spawned, tallies, causes, dealt)
            problems += [f"{label}: {p}" for p in found]

    for problem in problems[:50]:
        print("PROBLEM " + problem)
    if len(problems) > 50:
        print(f"PROBLEM ... and {len(problems) - 50} more")
    print("load check " + ("failed" if problems else "passed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
