"""Configuration: which source wins, checked on the wire; the http transport's
options; OPENLINEAGE_DISABLED; the file and console transports; refused settings."""

import concurrent.futures
import fcntl
import gzip
import json
import os
import tempfile
import time
import unittest

from harness import Answer, E2ETestCase

RUN_ID = "11111111-2222-4333-8444-555555555555"
RUN = ["run", "start", "-job", "j", "-run-id", RUN_ID, "-event-time", "2024-05-01T10:00:00Z"]
SENT = ("✓ Run event sent successfully\n  Event Type: START\n  Job: {ns}/j\n"
        f"  Run ID: {RUN_ID}\n")


class ConfigCase(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.home = os.path.join(self.dir.name, "home")
        self.cwd = os.path.join(self.dir.name, "work")
        os.makedirs(self.home)
        os.makedirs(self.cwd)

    def run_with(self, args, env, file=None):
        """Runs in a fresh folder with HOME set; `file` becomes ./openlineage.yml."""
        path = os.path.join(self.cwd, "openlineage.yml")
        if file is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(file)
        return self.lintrace(args, {"HOME": self.home, **env}, cwd=self.cwd)


class PrecedenceTest(ConfigCase):
    """Each row: the sources that give a value, strongest first; the strongest wins."""

    def test_which_source_wins(self):
        server = self.start_server([Answer(status=201)])
        base = server.url
        # (setting, source, how the source gives `value`)
        sources = {
            "url": [
                ("option", lambda v: ({}, None, ["-marquez", base + v])),
                ("MARQUEZ_URL", lambda v: ({"MARQUEZ_URL": base + v}, None, [])),
                ("file", lambda v: ({}, f"transport:\n  url: {base}{v}\n", [])),
                ("nested", lambda v: ({"OPENLINEAGE__TRANSPORT__URL": base + v}, None, [])),
                ("plain", lambda v: ({"OPENLINEAGE_URL": base + v}, None, [])),
            ],
            "endpoint": [
                ("file", lambda v: ({}, f"transport:\n  endpoint: {v}\n", [])),
                ("nested", lambda v: ({"OPENLINEAGE__TRANSPORT__ENDPOINT": v}, None, [])),
                ("plain", lambda v: ({"OPENLINEAGE_ENDPOINT": v}, None, [])),
            ],
            "api key": [
                ("MARQUEZ_API_KEY", lambda v: ({"MARQUEZ_API_KEY": v}, None, [])),
                ("file", lambda v: ({}, f"transport:\n  auth:\n    type: api_key\n"
                                        f"    apiKey: {v}\n", [])),
                ("nested", lambda v: ({"OPENLINEAGE__TRANSPORT__AUTH": json.dumps(
                    {"type": "api_key", "apiKey": v})}, None, [])),
                ("plain", lambda v: ({"OPENLINEAGE_API_KEY": v}, None, [])),
            ],
            "namespace": [
                ("option", lambda v: ({}, None, ["-namespace", v])),
                ("MARQUEZ_NAMESPACE", lambda v: ({"MARQUEZ_NAMESPACE": v}, None, [])),
                ("file", lambda v: ({}, f"namespace: {v}\n", [])),
                ("nested", lambda v: ({"OPENLINEAGE__NAMESPACE": v}, None, [])),
                ("plain", lambda v: ({"OPENLINEAGE_NAMESPACE": v}, None, [])),
            ],
        }

        def seen(setting, request):
            event = json.loads(request.body)
            return {
                "url": request.target.split("/api/")[0],
                "endpoint": request.target,
                "api key": request.header("Authorization"),
                "namespace": event["job"]["namespace"],
            }[setting]

        want = {
            "url": lambda i: f"/src{i}",
            "endpoint": lambda i: f"/src{i}/events",
            "api key": lambda i: f"Bearer key{i}",
            "namespace": lambda i: f"ns{i}",
        }
        value = {
            "url": lambda i: f"/src{i}",
            "endpoint": lambda i: f"src{i}/events",
            "api key": lambda i: f"key{i}",
            "namespace": lambda i: f"ns{i}",
        }
        for setting, levels in sources.items():
            # The strongest of levels[k:] gives the value; all weaker ones give theirs too.
            for k in range(len(levels)):
                env, file, args = {}, None, []
                for i in range(k, len(levels)):
                    e, f, a = levels[i][1](value[setting](i))
                    env.update(e)
                    args += a
                    if f is not None:
                        file = (file or "") + f if file is None else file
                if setting == "url" and not any(a == "-marquez" for a in args) \
                        and "MARQUEZ_URL" not in env:
                    pass
                if setting != "url":
                    env.setdefault("MARQUEZ_URL", base)
                with self.subTest(setting=setting, winner=levels[k][0]):
                    before = len(server.requests)
                    done = self.run_with(RUN + args, env, file)
                    self.assertEqual(done.status, 0, done.stderr)
                    self.assertEqual(len(server.requests), before + 1)
                    self.assertEqual(seen(setting, server.requests[-1]), want[setting](k))

    def test_timeout_from_each_source(self):
        server = self.start_server([Answer(status=201, delay_head=1.5)])
        env = server.env()
        timed_out = "request canceled (timeout exceeded while awaiting headers)"
        cases = [
            ("MARQUEZ_TIMEOUT", {"MARQUEZ_TIMEOUT": "0.5"}, "transport:\n  timeout: 30\n"),
            ("file", {"OPENLINEAGE__TRANSPORT__TIMEOUT": "30"}, "transport:\n  timeout: 0.5\n"),
            ("nested", {"OPENLINEAGE__TRANSPORT__TIMEOUT": "0.5"}, None),
        ]
        for name, extra, file in cases:
            with self.subTest(winner=name):
                done = self.run_with(RUN, {**env, **extra}, file)
                self.assertEqual(done.status, 1)
                self.assertIn(timed_out, done.stderr.decode())


class HttpOptionsTest(ConfigCase):
    def test_gzip_and_custom_headers(self):
        server = self.start_server([Answer(status=201),
                                    Answer(status=200, body='{"namespaces":[]}')])
        file = ("transport:\n  type: http\n  compression: gzip\n"
                "  custom_headers:\n    X-Team: lineage\n")
        done = self.run_with(RUN, server.env(), file)
        self.assertEqual(done.stdout.decode(), SENT.format(ns="ferrowick"), done.stderr)
        request = server.requests[-1]
        self.assertEqual(request.header("Content-Encoding"), "gzip")
        self.assertEqual(request.header("X-Team"), "lineage")
        self.assertEqual(json.loads(gzip.decompress(request.body))["run"]["runId"], RUN_ID)
        # Reads carry the headers too, and keep their /api/v1 paths.
        done = self.run_with(["list", "namespaces"], server.env(), file)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(server.requests[-1].target, "/api/v1/namespaces")
        self.assertEqual(server.requests[-1].header("X-Team"), "lineage")

    def test_custom_headers_stay_with_their_origin(self):
        # Like the API key, a header may carry a secret: it follows a
        # redirect on the same server, never one to another.
        other = self.start_server([Answer(status=201)])
        server = self.start_server([
            Answer(307, location="/again"),
            Answer(307, location=f"http://127.0.0.1:{other.port}/moved")])
        file = "transport:\n  custom_headers:\n    X-Team: lineage\n"
        done = self.run_with(RUN, server.env(), file)
        self.assertEqual(done.stdout.decode(), SENT.format(ns="ferrowick"), done.stderr)
        self.assertEqual([(r.target, r.header("X-Team")) for r in server.requests],
                         [("/api/v1/lineage", "lineage"), ("/again", "lineage")])
        [moved] = other.requests
        self.assertEqual((moved.target, moved.header("X-Team")), ("/moved", None))

    def test_refused_settings_fail_before_any_request(self):
        server = self.start_server()
        cases = [
            ("transport:\n  custom_headers:\n    X-A: \"hush\\r\\nX-B: 1\"\n", {},
             'Error: invalid setting in openlineage.yml: transport.custom_headers: header "X-A":'
             " a line break or a control character in its name or value, or a colon or a blank"
             " in its name\n"),
            ("transport: [", {},
             "Error: cannot read openlineage.yml: line 1, column 1: end of sequence flow not"
             " found\n"),
            (None, {"OPENLINEAGE__TRANSPORT__TIMEOUT": "soon"},
             "Error: invalid setting in OPENLINEAGE__TRANSPORT__TIMEOUT: transport.timeout: want"
             " a number of seconds greater than 0 and at most 86400\n"),
            (None, {"OPENLINEAGE__TRANSPORT__TYPE": "kafka"},
             "Error: invalid setting in OPENLINEAGE__TRANSPORT__TYPE: transport.topic: the kafka"
             " transport needs one\n"),
        ]
        for file, extra, stderr in cases:
            for args in (RUN, ["list", "namespaces"]):
                if "kafka" in stderr and args[0] == "list":
                    continue  # reads do not use the kafka transport
                with self.subTest(stderr=stderr, command=args[0]):
                    done = self.run_with(args, server.env(**extra), file)
                    self.assertEqual((done.status, done.stdout, done.stderr.decode()),
                                     (1, b"", stderr))
        self.assertEqual(server.requests, [])

    def test_files_that_could_hold_or_exhaust_the_command(self):
        # A FIFO held every command, reads included; nine levels of aliases in
        # a few hundred bytes took all the memory; a NUL cut a value short.
        server = self.start_server()
        fifo = os.path.join(self.dir.name, "fifo.yml")
        os.mkfifo(fifo)
        laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
            f"{c}: &{c} [{', '.join(['*' + chr(ord(c) - 1)] * 10)}]\n" for c in "bcdefghij")
        cases = [  # (./openlineage.yml, variables, the error line)
            (None, {"OPENLINEAGE_CONFIG": fifo}, f"cannot read {fifo}: not a regular file"),
            (laughs, {}, "cannot read openlineage.yml: more than 65536 nodes or 4 MiB of text,"
                         " its aliases expanded"),
            ("namespace: a\0b\n", {}, "cannot read openlineage.yml: line 1, column 13: a NUL byte"),
        ]
        for file, extra, line in cases:
            for args in (RUN, ["list", "namespaces"]):
                with self.subTest(line=line, command=args[0]):
                    done = self.run_with(args, server.env(**extra), file)
                    self.assertEqual((done.status, done.stdout, done.stderr.decode()),
                                     (1, b"", f"Error: {line}\n"))
        os.remove(os.path.join(self.cwd, "openlineage.yml"))
        os.mkfifo(os.path.join(self.cwd, "openlineage.yml"))
        done = self.lintrace(["list", "namespaces"], {"HOME": self.home, **server.env()},
                             cwd=self.cwd, timeout=10)
        self.assertEqual((done.status, done.stderr.decode()),
                         (1, "Error: cannot read openlineage.yml: not a regular file\n"))
        self.assertEqual(server.requests, [])

    def test_hint_for_a_url_with_api_v1(self):
        server = self.start_server([Answer(status=404, body="not found")])
        done = self.run_with(RUN, {"MARQUEZ_URL": server.url + "/api/v1"})
        self.assertEqual(done.stderr.decode(),
                         "Error sending event: API error (status 404): not found\n"
                         "hint: the server URL should be its root (like http://marquez:5000),"
                         " without /api/v1\n")
        done = self.run_with(RUN, {"MARQUEZ_URL": server.url})
        self.assertEqual(done.stderr.decode(),
                         "Error sending event: API error (status 404): not found\n")

    def test_trace_one_line_per_exchange_without_secrets(self):
        server = self.start_server([Answer(status=201)])
        url = f"http://alice:s3cret@127.0.0.1:{server.port}"
        done = self.run_with(RUN, {"MARQUEZ_URL": url, "LINTRACE_TRACE": "1",
                                   "MARQUEZ_API_KEY": "lt-4pi-k3y"})
        self.assertEqual(done.status, 0)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^trace: POST http://127\.0\.0\.1:\d+"
                                   r"/api/v1/lineage 201, sent \d+ bytes, received 0 bytes,"
                                   r" \d+ ms$")


class DisabledAndLocalTransportsTest(ConfigCase):
    def test_disabled_sends_nothing(self):
        server = self.start_server()
        for value in ("true", "TRUE"):
            with self.subTest(value=value):
                done = self.run_with(RUN, server.env(OPENLINEAGE_DISABLED=value),
                                     "transport: [broken")
                self.assertEqual((done.status, done.stdout, done.stderr),
                                 (0, b"", b"Event not sent: OPENLINEAGE_DISABLED is set\n"))
        self.assertEqual(server.requests, [])

    def test_file_transport_appends_lines(self):
        log = os.path.join(self.dir.name, "events.log")
        env = {"OPENLINEAGE__TRANSPORT": json.dumps(
            {"type": "file", "log_file_path": log, "append": True})}
        run_ids = [RUN_ID, "22222222-3333-4444-8555-666666666666"]
        for run_id in run_ids:
            done = self.run_with(["run", "start", "-job", "j", "-run-id", run_id], env)
            self.assertEqual(done.status, 0, done.stderr)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual([json.loads(line)["run"]["runId"] for line in lines], run_ids)

    def test_file_transport_appends_wait_for_the_files_lock(self):
        # While another writer holds the file's lock, nothing is written; the
        # line goes in once the lock is free.
        log = os.path.join(self.dir.name, "events.log")
        env = {"OPENLINEAGE__TRANSPORT": json.dumps(
            {"type": "file", "log_file_path": log, "append": True})}
        with open(log, "w") as held, concurrent.futures.ThreadPoolExecutor(1) as pool:
            fcntl.flock(held, fcntl.LOCK_EX)
            writer = pool.submit(self.run_with, RUN, env)
            waiter = ":%d " % os.fstat(held.fileno()).st_ino
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not writer.done():
                with open("/proc/locks") as f:
                    if any("->" in line and waiter in line for line in f):
                        break
                time.sleep(0.01)
            self.assertFalse(writer.done(), "wrote without waiting for the lock")
            self.assertLess(time.monotonic(), deadline, "never waited for the lock")
            self.assertEqual(os.path.getsize(log), 0)
            fcntl.flock(held, fcntl.LOCK_UN)
            done = writer.result(timeout=30)
        self.assertEqual(done.status, 0, done.stderr)
        with open(log) as f:
            self.assertEqual(json.loads(f.read())["run"]["runId"], RUN_ID)

    def test_file_transport_concurrent_appends_never_interleave(self):
        log = os.path.join(self.dir.name, "events.log")
        env = {"OPENLINEAGE__TRANSPORT": json.dumps(
            {"type": "file", "log_file_path": log, "append": True})}
        writers, events = 6, 40
        pad = "x" * 100000  # far more than one write of a pipe or socket takes at once
        files = []
        for w in range(writers):
            path = os.path.join(self.dir.name, "events%d.jsonl" % w)
            with open(path, "w") as f:
                for e in range(events):
                    f.write(json.dumps({
                        "eventType": "START", "eventTime": "2024-05-01T10:00:00Z",
                        "producer": "https://example.com/recorder",
                        "schemaURL": "https://openlineage.io/spec/2-0-2/OpenLineage.json",
                        "job": {"namespace": "n", "name": "j"},
                        "run": {"runId": "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},
                        "w": w, "e": e, "pad": pad}) + "\n")
            files.append(path)
        with concurrent.futures.ThreadPoolExecutor(writers) as pool:
            runs = list(pool.map(lambda p: self.run_with(["event", "send", "-file", p], env),
                                 files))
        for done in runs:
            self.assertEqual(done.status, 0, done.stderr)
        lines = []
        with open(log) as f:
            for line in f.read().split("\n")[:-1]:
                try:
                    lines.append(json.loads(line))
                except ValueError:
                    self.fail("not one whole event: %r ... %r" % (line[:60], line[-60:]))
        self.assertEqual(sorted((e["w"], e["e"]) for e in lines),
                         [(w, e) for w in range(writers) for e in range(events)])
        # Each writer's events stay in its order.
        for w in range(writers):
            self.assertEqual([e["e"] for e in lines if e["w"] == w], list(range(events)))

    def test_file_transport_one_file_per_event(self):
        prefix = os.path.join(self.dir.name, "ev")
        done = self.run_with(RUN, {}, f"transport:\n  type: file\n  log_file_path: {prefix}\n")
        self.assertEqual(done.status, 0, done.stderr)
        names = [n for n in os.listdir(self.dir.name) if n.startswith("ev-")]
        self.assertEqual(len(names), 1)
        self.assertRegex(names[0], r"^ev-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\.json$")

    def test_console_transport_prints_only_the_events(self):
        """Standard output holds the event lines, as -dry-run prints them, and
        nothing else: no report, whichever command sends."""
        console = {"OPENLINEAGE__TRANSPORT__TYPE": "console"}
        events = os.path.join(self.dir.name, "events.jsonl")
        with open(events, "w") as f:
            for event_type in ("START", "COMPLETE"):
                f.write(json.dumps({
                    "eventType": event_type, "eventTime": "2024-05-01T10:00:00Z",
                    "producer": "https://example.com/recorder",
                    "schemaURL": "https://openlineage.io/spec/2-0-2/OpenLineage.json",
                    "run": {"runId": "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"},
                    "job": {"namespace": "n", "name": "x"}}) + "\n")
        # (args, event types on stdout, the command's own stdout lines)
        cases = [
            (RUN, ["START"], []),
            (RUN + ["-format", "json"], ["START"], []),
            (["dataset", "register", "-name", "d"], ["COMPLETE"], []),
            (["job", "register", "-name", "j"], ["START"], []),
            (["event", "send", "-file", events], ["START", "COMPLETE"], []),
        ]
        for args, types, own in cases:
            with self.subTest(args=args):
                done = self.run_with(args, console)
                self.assertEqual(done.status, 0, done.stderr)
                lines = done.stdout.decode().splitlines()
                self.assertEqual([line for line in lines if not line.startswith("{")], own)
                self.assertEqual([json.loads(line)["eventType"] for line in lines
                                  if line.startswith("{")], types)
                self.assertEqual(done.stderr, b"")
        # Under exec standard output is the command's: the event lines go to
        # standard error with the tool's own.
        done = self.run_with(["exec", "-job", "j", "-format", "json", "--", "sh", "-c",
                              "echo out"], console)
        self.assertEqual((done.status, done.stdout), (0, b"out\n"), done.stderr)
        start, started, end, sent, rest = done.stderr.decode().split("\n", 4)
        self.assertEqual((json.loads(start)["eventType"], json.loads(end)["eventType"], rest),
                         ("START", "COMPLETE", ""))
        self.assertRegex(started, r"^lintrace: started run ")
        self.assertRegex(sent, r"^lintrace: sent COMPLETE for run ")
        # The bytes are those of -dry-run.
        dry = self.run_with(RUN + ["-dry-run"], {})
        self.assertEqual(self.run_with(RUN, console).stdout, dry.stdout)

    def test_console_transport_flushes_the_outbox_to_stdout(self):
        outbox = os.path.join(self.dir.name, "outbox")
        down = self.start_server()
        url = down.url
        down.stop()
        kept = self.run_with(RUN, {"MARQUEZ_URL": url, "LINTRACE_OUTBOX": outbox})
        self.assertEqual(kept.status, 0, kept.stderr)
        [name] = [n for n in os.listdir(outbox) if n.endswith(".json")]
        with open(os.path.join(outbox, name), "rb") as f:
            event = f.read()
        # Kept for the server, sent to the console: another destination.
        done = self.run_with(["outbox", "flush", "-any-destination"], {"LINTRACE_OUTBOX": outbox,
                                                   "OPENLINEAGE__TRANSPORT__TYPE": "console"})
        self.assertEqual((done.status, done.stdout, done.stderr),
                         (0, event.rstrip(b"\n") + b"\n",
                          b"Outbox flushed: 1 sent, 0 kept, 0 refused\n"))
        self.assertEqual(os.listdir(outbox), [])

    def test_exec_when_disabled_runs_the_command_and_sends_nothing(self):
        server = self.start_server()
        step = ["exec", "-job", "j", "--", "sh", "-c", "echo out; echo err >&2; exit 3"]
        for extra in ([], ["-strict"], ["-dry-run"]):
            with self.subTest(extra=extra):
                # A broken file is not read: no event is made.
                done = self.run_with(step[:3] + extra + step[3:],
                                     server.env(OPENLINEAGE_DISABLED="true"), "transport: [broken")
                self.assertEqual((done.status, done.stdout, done.stderr),
                                 (3, b"out\n",
                                  b"Event not sent: OPENLINEAGE_DISABLED is set\nerr\n"))
        self.assertEqual(server.requests, [])

if __name__ == "__main__":
    unittest.main()
