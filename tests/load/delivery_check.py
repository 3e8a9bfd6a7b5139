#!/usr/bin/env python3
"""Delivery check: the outbox under load and under SIGKILL.

1. load: P `run start` commands at once against a server that is down, each
   with LINTRACE_OUTBOX set: every one must exit 0 and report its event
   kept. Then the server comes up on the same port and two `outbox flush`
   run at once: afterwards every event is stored at least once, the outbox
   is empty, and duplicates are counted (a flush never sends a file twice,
   so there must be none).
2. kill: sending commands against the down server and then flushes against
   the server that is up, each killed with SIGKILL at a random moment, K
   kills in all; then one flush to the end. Every event whose command said
   it was kept, and every file that had a final name, must be stored at
   least once; nothing may be left in the outbox, and nothing in refused/
   (a damaged file would go there). An event may go out again only for an
   interruption of its own: a flush sends the oldest file first, so the
   event a killed flush had in flight is the oldest one left after it; every
   event's copies beyond the first must be at most the kills that left it
   at the head of the outbox.

Usage: delivery_check.py [--processes P] [--kills K] [--seed S] [--answer-delay MS] [BINARY]
"""

import argparse
import collections
import glob
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "e2e"))

import lineage_server  # noqa: E402
from lineage_server import start_server  # noqa: E402

_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def environment(port, outbox):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "MARQUEZ_URL": f"http://127.0.0.1:{port}",
           "LINTRACE_OUTBOX": outbox, "MARQUEZ_RETRIES": "1", "LINTRACE_TEST_RETRY_BASE_MS": "10"}
    env.update({k: os.environ[k] for k in _PASSED_THROUGH if k in os.environ})
    return env


def sender(binary, env, run_id):
    return subprocess.Popen([binary, "run", "start", "-job", "load", "-run-id", run_id], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def flusher(binary, env):
    # The kill round keeps more events through a closed port while the
    # server is up: they are sent here by the switch.
    return subprocess.Popen([binary, "outbox", "flush", "-any-destination"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run_id_of(path):
    with open(path) as f:
        text = f.read()
    return text.split('"runId":"', 1)[1].split('"', 1)[0]


def oldest(outbox):
    """The run ID of the oldest kept event, or None. A file that a killed
    flush noted as delivered in .delivered is no longer kept: the next flush
    removes it unsent."""
    try:
        with open(os.path.join(outbox, ".delivered")) as f:
            delivered = set(f.read().split())
    except FileNotFoundError:
        delivered = set()
    names = sorted(n for n in glob.glob(os.path.join(outbox, "*.json"))
                   if os.path.basename(n) not in delivered)
    return run_id_of(names[0]) if names else None


def stored(server):
    return collections.Counter(e["run"]["runId"] for e in server.store.events)


def load_round(binary, processes, work):
    outbox = os.path.join(work, "load")
    port = free_port()
    env = environment(port, outbox)
    ids = [str(uuid.uuid4()) for _ in range(processes)]
    started = time.monotonic()
    procs = [sender(binary, env, i) for i in ids]
    problems = []
    for p, run_id in zip(procs, ids):
        out, err = p.communicate(timeout=120)
        if p.returncode != 0 or not out.startswith("✓ Run event kept".encode()):
            problems.append(f"{run_id}: status {p.returncode}, {out!r} {err!r}")
    kept_time = time.monotonic() - started
    server = start_server("127.0.0.1", port)
    try:
        started = time.monotonic()
        flushes = [flusher(binary, env) for _ in range(2)]
        outputs = [f.communicate(timeout=300) for f in flushes]
        flush_time = time.monotonic() - started
        counts = stored(server)
    finally:
        server.stop()
    lost = [i for i in ids if counts[i] == 0]
    duplicates = sum(c - 1 for c in counts.values() if c > 1)
    left = glob.glob(os.path.join(outbox, "*.json"))
    print(f"load: {processes} senders kept their events in {kept_time:.2f} s; two flushes"
          f" delivered {sum(counts.values())} in {flush_time:.2f} s"
          f" ({[o[0].decode().strip() for o in outputs]}); lost {len(lost)},"
          f" duplicates {duplicates}, left {len(left)}")
    if lost or left or duplicates:
        problems.append(f"lost {lost[:5]}, left {left[:5]}, duplicates {duplicates}")
    return problems


def kill_round(binary, kills, seed, work):
    rng = random.Random(seed)
    outbox = os.path.join(work, "kill")
    port = free_port()
    env = environment(port, outbox)
    claimed, done_kills, senders = set(), 0, 0
    # Senders against the down server, killed at random moments.
    while done_kills < kills // 2:
        run_id = str(uuid.uuid4())
        p = sender(binary, env, run_id)
        senders += 1
        time.sleep(rng.uniform(0, 0.03))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            done_kills += 1
        out, _ = p.communicate(timeout=60)
        if p.returncode == 0 and out.startswith("✓ Run event kept".encode()):
            claimed.add(run_id)
    files = set(glob.glob(os.path.join(outbox, "*.json")))
    with_file = {run_id_of(name) for name in files}
    # Flushes against the server that is up, killed at random moments.
    server = start_server("127.0.0.1", port)
    flushes = 0
    interrupted = collections.Counter()  # kills that left the event at the head
    try:
        while done_kills < kills:
            p = flusher(binary, env)
            flushes += 1
            time.sleep(rng.uniform(0, 0.05))
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                done_kills += 1
                p.communicate(timeout=120)
                head = oldest(outbox)
                if head is not None:
                    interrupted[head] += 1
            p.communicate(timeout=120)
            if not glob.glob(os.path.join(outbox, "*.json")):
                # Nothing left to interrupt: keep more events for the next flushes.
                for _ in range(20):
                    more = str(uuid.uuid4())
                    q = subprocess.run([binary, "run", "start", "-job", "load", "-run-id", more],
                                       env={**env, "MARQUEZ_URL": "http://127.0.0.1:1"},
                                       capture_output=True, timeout=60)
                    if q.returncode == 0:
                        claimed.add(more)
                        with_file.add(more)
        last = flusher(binary, env)
        out, err = last.communicate(timeout=300)
        counts = stored(server)
    finally:
        server.stop()
    must = claimed | with_file
    lost = [i for i in must if counts[i] == 0]
    left = glob.glob(os.path.join(outbox, "*.json"))
    refused = glob.glob(os.path.join(outbox, "refused", "*"))
    duplicates = sum(c - 1 for c in counts.values() if c > 1)
    most = max(counts.values(), default=0)
    foreign = {i: (c, interrupted[i]) for i, c in counts.items() if c - 1 > interrupted[i]}
    print(f"kill: {done_kills} kills ({senders} senders, {flushes} flushes); {len(must)} events"
          f" kept, {sum(counts.values())} deliveries, lost {len(lost)}, duplicates {duplicates}"
          f" (at most {most} copies of one event), re-sent without an interruption of their own"
          f" {len(foreign)}, left {len(left)}, refused/damaged {len(refused)}; last flush:"
          f" {out.decode().strip()}")
    problems = []
    if foreign:
        problems.append(f"re-sent without an interruption of their own (copies, interruptions):"
                        f" {list(foreign.items())[:5]}")
    if lost or left or refused or last.returncode != 0:
        problems.append(f"lost {lost[:5]}, left {left[:5]}, refused {refused[:5]},"
                        f" last flush {last.returncode} {err!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--processes", type=int, default=200)
    parser.add_argument("--kills", type=int, default=500)
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--answer-delay", type=int, default=0, metavar="MS",
                        help="the stand-in answers this long after it stored an event")
    parser.add_argument("binary", nargs="?", default=os.environ.get("LINTRACE_BIN"))
    args = parser.parse_args()
    if args.answer_delay:
        # A server slow to answer once it has stored: a kill then falls in
        # the exchange of the event at the head of the outbox more often.
        stand_in = lineage_server.standin_answer

        def late(*given, **named):
            answer = stand_in(*given, **named)
            time.sleep(args.answer_delay / 1000)
            return answer
        lineage_server.standin_answer = late
    work = tempfile.mkdtemp(prefix="lintrace-delivery-check-")
    try:
        problems = load_round(args.binary, args.processes, work)
        problems += kill_round(args.binary, args.kills, args.seed, work)
    finally:
        shutil.rmtree(work, True)
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
