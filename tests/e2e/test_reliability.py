"""Hostile answers and careless callers: each fault once found, as a case
that runs the real binary and compares its outputs, status and the requests
the server saw. Large bodies are made while they are sent (a repeated byte,
a gzip bomb), so no case holds them in memory here."""

import os
import re
import resource
import subprocess
import tempfile
import time
import unittest

from harness import Answer, E2ETestCase, gzip_bomb, repeated_body

GiB = 1 << 30
KEPT = 65536  # bytes of an error body kept

RUN_ID = "11111111-2222-4333-8444-555555555555"
RUN = ["run", "start", "-job", "j", "-run-id", RUN_ID, "-event-time", "2024-05-01T10:00:00Z"]
LIST = ["list", "namespaces"]
SENT = f"✓ Run event sent successfully\n  Event Type: START\n  Job: ferrowick/j\n  Run ID: {RUN_ID}\n"


def shown(body):
    """An error body as an error line shows it: C1 controls (in UTF-8) as
    \\u00NN, C0 controls and DEL as \\xNN."""
    body = re.sub(rb"\xc2([\x80-\x9f])", lambda m: b"\\u00%02x" % m.group(1)[0], body)
    return re.sub(rb"[\x00-\x1f\x7f]", lambda m: b"\\x%02x" % m.group()[0], body)


def folded(status):
    """An answer whose first header line continues a header that is not there."""
    return Answer(raw=f"HTTP/1.1 {status} X\r\n Folded: v\r\nContent-Length: 2\r\n\r\n{{}}".encode())


def sanitized(binary):
    """Whether the binary carries AddressSanitizer (which cannot run under a
    memory limit and aborts on a failed allocation instead of reporting it)."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def run_with(args, env, stdout=None, close=(), memory=None, timeout=30):
    """Runs the binary with standard output on `stdout` (a file object; None:
    a pipe read here), the descriptors in `close` closed, and an address-space
    limit of `memory` bytes. Returns (status, stdout bytes, stderr bytes,
    seconds); a signal gives a negative status."""
    binary = os.environ["LINTRACE_BIN"]
    clean = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **env}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            clean[key] = os.environ[key]

    def child_setup():
        if memory is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        for fd in close:
            os.close(fd)

    with tempfile.TemporaryFile() as err:
        started = time.monotonic()
        done = subprocess.run([binary, *args], env=clean, stdin=subprocess.DEVNULL,
                              stdout=stdout if stdout is not None else subprocess.PIPE,
                              stderr=err, preexec_fn=child_setup, timeout=timeout)
        seconds = time.monotonic() - started
        err.seek(0)
        return done.returncode, done.stdout or b"", err.read(), seconds


class HostileAnswerTest(E2ETestCase):
    """F1, F4, D8 and the malformed answers: one table, each answer for the
    command that meets it, with the exact error line."""

    def test_table(self):
        server = self.start_server()
        url = server.url
        post = f'Error sending event: failed to send request: Post "{url}'
        get = f'Error getting namespaces: failed to get namespaces: Get "{url}'
        redirect = Answer(302, reason="X", location="/b")
        varied = bytes(range(256)) * 300  # every byte value, past the 64 KiB kept
        cases = [
            # F1: the second hop on the handle of the first crashed.
            ("F1 folded line after a redirect, POST", [redirect, folded(201)], RUN,
             f'{post}/b": malformed HTTP response\n'),
            ("F1 folded line after a redirect, GET", [redirect, folded(200)], LIST,
             f'{get}/b": malformed HTTP response\n'),
            ("folded first line", [folded(201)], RUN,
             f'{post}/api/v1/lineage": malformed HTTP response\n'),
            # F4 and D8: error bodies are kept to 64 KiB, compressed or not.
            ("F4 gzip bomb of 4 GiB, status 400",
             [Answer(400, [("Content-Encoding", "gzip")], gzip_bomb(4 * GiB))], RUN,
             "Error sending event: API error (status 400): " + "x" * KEPT + " [truncated]\n"),
            ("F4 plain error body of 4 GiB", [Answer(400, body=repeated_body(4 * GiB))], LIST,
             "Error getting namespaces: API error (status 400): " + "x" * KEPT
             + " [truncated]\n"),
            ("D8 error body of exactly 64 KiB", [Answer(500, body=varied[:KEPT])], RUN,
             b"Error sending event: API error (status 500): " + shown(varied[:KEPT]) + b"\n"),
            ("D8 error body one byte longer", [Answer(500, body=varied[:KEPT + 1])], RUN,
             b"Error sending event: API error (status 500): " + shown(varied[:KEPT])
             + b" [truncated]\n"),
            ("D8 gzip error body", [Answer(404, body=varied, gzip=True)], LIST,
             b"Error getting namespaces: API error (status 404): " + shown(varied[:KEPT])
             + b" [truncated]\n"),
            # Malformed answers.
            ("two different lengths",
             [Answer(201, [("Content-Length", "0"), ("Content-Length", "5")])], RUN,
             f'{post}/api/v1/lineage": malformed HTTP response\n'),
            ("the same length twice", [Answer(201, [("Content-Length", "0")] * 2)], RUN, None),
            ("length of 2^64", [Answer(201, [("Content-Length", "18446744073709551616")])], RUN,
             f'{post}/api/v1/lineage": malformed HTTP response\n'),
            ("status line HTTP/2", [Answer(raw=b"HTTP/2 201\r\nContent-Length: 0\r\n\r\n")], RUN,
             f'{post}/api/v1/lineage": malformed HTTP response\n'),
            ("status line HTTP/2, GET",
             [Answer(raw=b"HTTP/2 200\r\nContent-Length: 2\r\n\r\n{}")], LIST,
             f'{get}/api/v1/namespaces": malformed HTTP response\n'),
            ("1 MiB header line", [Answer(201, [("X-Big", "a" * (1 << 20))])], RUN,
             f'{post}/api/v1/lineage": response header line longer than 102400 bytes\n'),
            ("head of 400 KiB", [Answer(201, [("X-Many", "a" * 1000)] * 400)], LIST,
             f'{get}/api/v1/namespaces": response head longer than 307200 bytes\n'),
        ]
        for name, script, args, stderr in cases:
            server.set_script(script)
            with self.subTest(name):
                started = time.monotonic()
                if stderr is None:
                    self.assertRun(args + ["-marquez", url], stdout=SENT, stderr="", status=0)
                else:
                    self.assertRun(args + ["-marquez", url], stdout="", stderr=stderr, status=1)
                # Well inside the 10-second limit: nothing is read past 64 KiB.
                self.assertLess(time.monotonic() - started, 5)


class OutputTest(E2ETestCase):
    """F2: output that cannot be written is an error, reported after the fact."""

    def test_full_disk(self):
        server = self.start_server()
        for args, stored in ((["help"], 0), (["version"], 0),
                             (RUN + ["-marquez", server.url], 1),
                             (["list", "jobs", "-marquez", server.url], 1)):
            with self.subTest(args=args[:2]), open("/dev/full", "wb") as full:
                status, _, stderr, _ = run_with(args, {}, stdout=full)
                self.assertEqual((status, stderr),
                                 (1, b"Error writing output: no space left on device\n"))
        # The event was stored although the report of it was lost.
        self.assertEqual(len(server.events), 1)

    def test_reader_gone(self):
        # Before a request (help) and after one (the event is stored, then the
        # report meets the closed pipe): the end of the default SIGPIPE, no
        # message.
        server = self.start_server()
        for args in (["help"], RUN + ["-marquez", server.url]):
            read_end, write_end = os.pipe()
            os.close(read_end)
            with self.subTest(args=args[:2]), os.fdopen(write_end, "wb") as pipe:
                status, _, stderr, _ = run_with(args, {}, stdout=pipe)
                self.assertEqual((status, stderr), (-13, b""))
        self.assertEqual(len(server.events), 1)


class DescriptorTest(E2ETestCase):
    """F5: closed standard descriptors never lend their numbers."""

    def test_closed_descriptors(self):
        server = self.start_server(script=[Answer(500, body="boom")])
        args = ["list", "jobs", "-marquez", server.url]
        # Standard output closed: nothing is tried.
        self.assertEqual(run_with(args, {}, close=(1,))[:3],
                         (1, b"", b"Error: standard output is closed\n"))
        self.assertEqual(run_with(args, {}, close=(0, 1, 2))[:3], (1, b"", b""))
        self.assertEqual(server.requests, [])
        # Standard input and error closed: the error line goes nowhere, and
        # in particular not into the server connection.
        self.assertEqual(run_with(args, {}, close=(0, 2))[:3], (1, b"", b""))
        self.assertEqual([(r.method, r.target) for r in server.requests],
                         [("GET", "/api/v1/namespaces/ferrowick/jobs")])


class MemoryTest(E2ETestCase):
    """F3: an allocation that fails is the command's error, not an abort."""

    def test_out_of_memory(self):
        binary = os.environ["LINTRACE_BIN"]
        if sanitized(binary):
            self.skipTest("the sanitizer runtime cannot run under an address-space limit")
        server = self.start_server()
        # A 200 answer that never ends its first value: 2 GiB of spaces, plain
        # and as a gzip bomb. The JSON form of the lineage keeps its answer
        # and runs out of memory; a listing reads its answer as it arrives
        # and keeps only what it prints, so it comes to the answer's end.
        # And the 1 GiB error body of the first report.
        lineage = ["lineage", "-name", "x", "-format", "json"]
        lineage_url = f"{server.url}/api/v1/lineage?nodeId=dataset:ferrowick:x&depth=10"
        cases = [
            ([Answer(200, body=repeated_body(2 * GiB, b" "))], lineage,
             f'Error getting lineage: failed to get lineage: Get "{lineage_url}": out of memory\n'),
            ([Answer(200, [("Content-Encoding", "gzip")], gzip_bomb(2 * GiB, b" "))], lineage,
             f'Error getting lineage: failed to get lineage: Get "{lineage_url}": out of memory\n'),
            ([Answer(200, body=repeated_body(2 * GiB, b" "))], LIST,
             "Error getting namespaces: failed to decode response: EOF\n"),
            ([Answer(200, [("Content-Encoding", "gzip")], gzip_bomb(2 * GiB, b" "))], LIST,
             "Error getting namespaces: failed to decode response: EOF\n"),
            ([Answer(400, body=repeated_body(GiB))], ["list", "jobs"],
             "Error getting jobs: API error (status 400): " + "x" * KEPT + " [truncated]\n"),
        ]
        for script, args, stderr in cases:
            server.set_script(script)
            with self.subTest(args=args, answer=script[0].status):
                # Reading 2 GiB takes a few seconds: room for a slow machine.
                status, stdout, err, _ = run_with(args + ["-marquez", server.url],
                                                  {"MARQUEZ_TIMEOUT": "60"},
                                                  memory=800_000 * 1024, timeout=90)
                self.assertEqual((status, stdout), (1, b""))
                self.assertBytesEqual(err, stderr, "stderr")


if __name__ == "__main__":
    unittest.main()
