#!/usr/bin/env python3
"""Hostile-server probes: one command against one scripted answer, measured.

Each case names the answers the scripted test server gives (in order), the
command, and how the command's standard descriptors are set up. The probe
prints the exit status (a signal as "signal N"), the wall time, the peak
resident memory of the process, the size and start of what it wrote, and the
requests the server received (an error line written into the server
connection shows up there).

Usage: probe.py [--list] [CASE ...] [--binary BINARY]
The binary defaults to $LINTRACE_BIN; with no case every case runs. The
large cases (names ending in "-large") need several gigabytes with the
current client; run them by name.
"""

import argparse
import dataclasses
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "e2e"))

from lineage_server import Answer, gzip_bomb, repeated_body, start_server  # noqa: E402

GiB = 1 << 30
REDIRECT = Answer(302, reason="X", location="/b")


def lineage_node(data):
    """A lineage answer of one dataset node carrying `data` (JSON text)."""
    return Answer(200, [("Content-Type", "application/json")],
                  b'{"graph":[{"id":"dataset:ferrowick:x","type":"DATASET","data":' + data
                  + b',"inEdges":[],"outEdges":[]}]}')


def job_pages(count, **kwargs):
    """`count` pages of one job each (all different), under a total the
    pages never reach."""
    return [Answer.json({"totalCount": 10**9, "jobs": [{"name": f"j{i}", "type": "BATCH"}]},
                        **kwargs) for i in range(count)]


def folded(status):
    return Answer(raw=f"HTTP/1.1 {status} X\r\n Folded: v\r\nContent-Length: 2\r\n\r\n{{}}".encode())


@dataclasses.dataclass(frozen=True)
class Case:
    script: list
    # "run": run start; "get": list namespaces; "jobs": list jobs; "lineage": lineage of x as
    # JSON; "help"
    command: str = "run"
    stdout: str = "file"  # "file", "full" (/dev/full) or "closed"
    close_in_err: bool = False  # standard input and error closed too
    memory_kb: int = None  # address-space limit of the process
    timeout: str = None  # MARQUEZ_TIMEOUT


CASES = {
    "f1-post": Case([REDIRECT, folded(201)]),
    "f1-get": Case([REDIRECT, folded(200)], "get"),
    "f2-help-full": Case([Answer(201)], "help", stdout="full"),
    "f2-run-full": Case([Answer(201)], stdout="full"),
    "f3-error-1g-memlimit": Case([Answer(400, body=repeated_body(GiB))], "jobs",
                                 memory_kb=800000),
    "f4-gzip-bomb-large": Case([Answer(400, [("Content-Encoding", "gzip")], gzip_bomb(4 * GiB))]),
    "f4-error-1g-large": Case([Answer(400, body=repeated_body(GiB))]),
    "f4-error-4g-large": Case([Answer(400, body=repeated_body(4 * GiB))]),
    "f5-all-closed": Case([Answer(500, body="boom")], "jobs", stdout="closed", close_in_err=True),
    "f5-stdout-closed": Case([Answer.json({"jobs": [], "totalCount": 0})], "jobs",
                             stdout="closed"),
    "two-content-lengths": Case([Answer(201, [("Content-Length", "0"), ("Content-Length", "5")])]),
    "content-length-2^64": Case([Answer(201, [("Content-Length", "18446744073709551616")])]),
    "status-line-http2": Case([Answer(raw=b"HTTP/2 201\r\nContent-Length: 0\r\n\r\n")]),
    "header-line-1m": Case([Answer(201, [("X-Big", "a" * (1 << 20))])]),
    "error-trickle": Case([Answer(400, body=repeated_body(1 << 20), trickle=(1024, 0.05))]),
    "error-stall": Case([Answer(400, body="partial", stall_after_body=True)]),
    "reset": Case([Answer(reset=True)]),
    "redirect-loop": Case([Answer(307, location="/again")]),
    # Left as they are: numbers are doubles; the indented form's size grows with
    # the square of the depth; the time limit is per page; at most 1,001 pages.
    "number-2^53+1": Case([lineage_node(b'{"n":9007199254740993}')], "lineage"),
    "number-1e400": Case([lineage_node(b'{"n":1e400}')], "lineage"),
    "nesting-8000": Case([lineage_node(b"[" * 8000 + b"]" * 8000)], "lineage"),
    "pages-1001": Case(job_pages(1002), "jobs"),
    "pages-slow": Case(job_pages(3, delay_head=0.8)[:2]
                       + [Answer.json({"totalCount": 3, "jobs": [{"name": "last"}]},
                                      delay_head=0.8)], "jobs", timeout="1"),
}


def _limit(memory_kb):
    if memory_kb is not None:
        resource.setrlimit(resource.RLIMIT_AS, (memory_kb * 1024, memory_kb * 1024))


def probe(binary, name, case):
    server = start_server(script=case.script)
    url = f"http://127.0.0.1:{server.port}"
    args = {"run": ["run", "start", "-job", "j", "-marquez", url],
            "get": ["list", "namespaces", "-marquez", url],
            "jobs": ["list", "jobs", "-marquez", url],
            "lineage": ["lineage", "-name", "x", "-format", "json", "-marquez", url],
            "help": ["help"]}[case.command]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        closed = [1] if case.stdout == "closed" else []
        closed += [0, 2] if case.close_in_err else []

        def child_setup():
            _limit(case.memory_kb)
            for fd in closed:
                os.close(fd)

        stdout = open(os.devnull if case.stdout == "closed" else "/dev/full", "wb") \
            if case.stdout != "file" else out
        started = time.monotonic()
        process = subprocess.Popen([binary, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=err, env={"PATH": os.environ.get("PATH", ""),
                                                    **({"MARQUEZ_TIMEOUT": case.timeout}
                                                       if case.timeout else {})},
                                   preexec_fn=child_setup)
        try:
            _, wait_status, usage = os.wait4(process.pid, 0)
        except BaseException:
            process.kill()
            process.wait()
            raise
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        seconds = time.monotonic() - started
        if stdout is not out:
            stdout.close()
        server.stop()
        sizes = []
        for label, f in (("stdout", out), ("stderr", err)):
            size = f.seek(0, os.SEEK_END)
            f.seek(0)
            sizes.append(f"{label} {size} B {f.read(160)!r}")
    code = process.returncode
    status = f"signal {-code} ({signal.Signals(-code).name})" if code < 0 else f"status {code}"
    print(f"{name}: {status}, {seconds:.2f} s, peak RSS {usage.ru_maxrss / 1024:.0f} MiB")
    for line in sizes:
        print(f"    {line}")
    requests = server.requests
    print(f"    {len(requests)} requests: "
          + ", ".join(f"{r.method} {r.target[:60]}" for r in requests[:4])
          + (" ..." if len(requests) > 4 else ""))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cases", nargs="*", metavar="CASE")
    parser.add_argument("--binary", default=os.environ.get("LINTRACE_BIN"))
    parser.add_argument("--list", action="store_true", help="list the cases and end")
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(CASES))
        return 0
    if not args.binary:
        parser.error("name the binary with --binary, or set LINTRACE_BIN")
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error(f"unknown cases {unknown}; --list shows them")
    names = args.cases or [n for n in CASES if not n.endswith("-large")]
    for name in names:
        probe(os.path.abspath(args.binary), name, CASES[name])
    return 0


if __name__ == "__main__":
    sys.exit(main())
