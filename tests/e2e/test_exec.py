"""`lintrace exec` end to end: the real binary wraps real commands and sends
its two events to the stand-in server."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from harness import Answer, E2ETestCase, Private, normalise

BIN = os.environ.get("LINTRACE_BIN", "")
RUN_ID = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"


# A command that prints, on standard error, the descriptors above 2 it was
# given.
OPEN_DESCRIPTORS = [sys.executable, "-c", "import os, sys; print([fd for fd in range(3, 1024) "
                    "if os.path.exists(f'/proc/self/fd/{fd}')], file=sys.stderr)"]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def posted(server):
    return [json.loads(r.body) for r in server.requests if r.method == "POST"]


class ExecTest(E2ETestCase):

    def test_statuses_events_and_lines(self):
        server = self.start_server()
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        not_executable = os.path.join(folder, "step.sh")
        with open(not_executable, "w") as f:
            f.write("#!/bin/sh\n")
        self.addCleanup(os.unlink, not_executable)
        # As a shell runs them: a "#!" program that is missing, and a text
        # without "#!", which /bin/sh runs with its words.
        scripts = {"lost.sh": "#!/lintrace/no/such/sh -e\nexit 0\n",
                   "plain.sh": 'test "$1" = word && exit 5\nexit 1\n'}
        for name, text in scripts.items():
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
            self.addCleanup(os.unlink, path)
        lost, plain = (os.path.join(folder, name) for name in scripts)
        cases = [
            (["true"], 0, None),
            (["sh", "-c", "exit 1"], 1, "command exited with status 1"),
            (["sh", "-c", "exit 3"], 3, "command exited with status 3"),
            (["sh", "-c", "exit 255"], 255, "command exited with status 255"),
            ([not_executable], 126,
             f"command could not be run: {not_executable}: Permission denied"),
            (["lintrace-no-such-command"], 127, "command not found: lintrace-no-such-command"),
            ([lost], 126, f"command could not be run: {lost}: /lintrace/no/such/sh: bad"
                          " interpreter: No such file or directory"),
            ([plain, "word"], 5, "command exited with status 5"),
            # Killed: the tool ends by the same signal (Python shows it negative).
            (["sh", "-c", "kill -TERM $$"], -signal.SIGTERM,
             "command killed by signal 15 (SIGTERM)"),
            (["sh", "-c", "kill -KILL $$"], -signal.SIGKILL,
             "command killed by signal 9 (SIGKILL)"),
        ]
        for command, status, message in cases:
            with self.subTest(command=command):
                before = len(posted(server))
                done = self.lintrace(["exec", "-job", "step", "-outputs", "out", "--", *command],
                                     server.env())
                self.assertEqual(done.status, status, done.stderr)
                self.assertEqual(done.stdout, b"")
                start, end = posted(server)[before:]
                expected = "lintrace: started run <uuid> of ferrowick/step\n"
                if message and status in (126, 127):
                    expected += f"lintrace: {message}\n"
                expected += ("lintrace: sent COMPLETE for run <uuid>\n" if message is None
                             else f"lintrace: sent FAIL for run <uuid>: {message}\n")
                self.assertBytesEqual(normalise(done.stderr), expected.encode(), "stderr")
                self.assertEqual((start["eventType"], end["eventType"]),
                                 ("START", "COMPLETE" if message is None else "FAIL"))
                self.assertEqual(start["run"]["runId"], end["run"]["runId"])
                self.assertEqual(start["job"], end["job"])
                self.assertEqual(start["outputs"], end["outputs"])
                self.assertEqual(end["job"]["facets"]["jobType"]["jobType"], "COMMAND")
                self.assertNotIn("facets", start["run"])
                if message is None:
                    self.assertNotIn("facets", end["run"])
                else:
                    facet = end["run"]["facets"]["errorMessage"]
                    self.assertEqual((facet["message"], facet["programmingLanguage"]),
                                     (message, "shell"))
                    self.assertNotIn("stackTrace", facet)
                self.assertLessEqual(start["eventTime"], end["eventTime"])
        # The runs as the server shows them.
        runs = self.lintrace(["job", "runs", "-name", "step"], server.env())
        self.assertEqual(runs.stdout.count(b"[COMPLETED]"), 1)
        self.assertEqual(runs.stdout.count(b"[FAILED]"), 9)

    def test_signals_are_passed_on(self):
        # The command traps SIGTERM and ends well: the run completes.
        server = self.start_server()
        folder = tempfile.mkdtemp()
        ready = os.path.join(folder, "ready")
        self.addCleanup(lambda: (os.path.exists(ready) and os.unlink(ready), os.rmdir(folder)))
        script = (f"trap 'echo got TERM; exit 0' TERM; touch {ready}; i=0; "
                  "while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; exit 9")
        tool = subprocess.Popen([BIN, "exec", "-quiet", "-job", "trap", "--", "sh", "-c", script],
                                env={"PATH": os.environ["PATH"], **server.env()},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.02)
            tool.send_signal(signal.SIGTERM)
            out, err = tool.communicate(timeout=20)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        self.assertEqual((tool.returncode, out, err), (0, b"got TERM\n", b""))
        self.assertEqual([e["eventType"] for e in posted(server)], ["START", "COMPLETE"])

    def test_a_server_that_is_down_does_not_stop_the_command(self):
        env = {"MARQUEZ_URL": f"http://127.0.0.1:{closed_port()}"}
        done = self.lintrace(["exec", "-job", "j", "--", "sh", "-c", "echo ran; exit 3"], env)
        self.assertEqual((done.status, done.stdout), (3, b"ran\n"))
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("lintrace: Error sending START event: failed to send"
                                            " request: "), lines)
        self.assertTrue(lines[1].startswith("lintrace: Error sending FAIL event: "), lines)
        # -strict: a failed START stops before the command; a failed closing
        # event fails a command that succeeded.
        done = self.lintrace(["exec", "-strict", "-job", "j", "--", "sh", "-c", "echo ran"], env)
        self.assertEqual((done.status, done.stdout), (1, b""))

    def test_a_refused_closing_event(self):
        # START is taken, COMPLETE refused: the command's status stands,
        # unless -strict makes a failed closing event a failure.
        for strict, status in ((False, 0), (True, 1)):
            with self.subTest(strict=strict):
                server = self.start_server(script=[Answer(201), Answer(500, body="down")])
                done = self.lintrace(["exec", *(["-strict"] if strict else []), "-job", "j",
                                      "--", "true"], server.env())
                self.assertEqual(done.status, status)
                self.assertBytesEqual(
                    normalise(done.stderr),
                    b"lintrace: started run <uuid> of ferrowick/j\n"
                    b"lintrace: Error sending COMPLETE event: API error (status 500): down\n")

    def test_standard_error_tail_of_megabytes(self):
        server = self.start_server()
        script = ("import sys\n"
                  "for i in range(80000): sys.stderr.write(f'line {i} of the error stream\\n')\n"
                  "sys.stderr.write('end: caf\\u00e9')\n"
                  "print('out')\n"
                  "sys.exit(2)\n")
        expected = "".join(f"line {i} of the error stream\n" for i in range(80000))
        expected = (expected + "end: café").encode()
        done = self.lintrace(["exec", "-quiet", "-stderr-tail", "1000", "-job", "j", "--",
                              sys.executable, "-c", script], server.env())
        self.assertEqual((done.status, done.stdout), (2, b"out\n"))
        # Everything copied through, in order; -quiet leaves out the tool's lines.
        self.assertBytesEqual(done.stderr, expected, "stderr")
        facet = posted(server)[1]["run"]["facets"]["errorMessage"]
        self.assertEqual(facet["stackTrace"].encode(), expected[-1000:])
        self.assertGreater(len(expected), 2_000_000)

        # A cut through a character drops the part that was cut off.
        done = self.lintrace(["exec", "-quiet", "-stderr-tail", "1", "-job", "j", "--",
                              sys.executable, "-c", script], server.env())
        self.assertEqual(posted(server)[3]["run"]["facets"]["errorMessage"]["stackTrace"], "")

    def test_nested_runs_link_to_their_parents(self):
        server = self.start_server()
        scheduler = f"sched/nightly/{RUN_ID}"
        done = self.lintrace(["exec", "-quiet", "-parent", scheduler, "-job", "outer", "--",
                              BIN, "exec", "-quiet", "-job", "inner", "--",
                              "sh", "-c", 'printf "%s\\n" "$OPENLINEAGE_PARENT_ID"'], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        outer_start, inner_start, inner_end, outer_end = posted(server)
        outer_id = outer_start["run"]["runId"]
        inner_id = inner_start["run"]["runId"]
        # The innermost command sees the inner run as its parent.
        self.assertEqual(done.stdout.decode(), f"ferrowick/inner/{inner_id}\n")
        self.assertEqual(outer_start["run"]["facets"]["parent"]["job"],
                         {"namespace": "sched", "name": "nightly"})
        parent = inner_start["run"]["facets"]["parent"]
        self.assertEqual(parent["run"], {"runId": outer_id})
        self.assertEqual(parent["job"], {"namespace": "ferrowick", "name": "outer"})
        # The root is the outer run's parent, the scheduler's run.
        self.assertEqual(parent["root"], {"run": {"runId": RUN_ID},
                                          "job": {"namespace": "sched", "name": "nightly"}})
        self.assertEqual(inner_end["run"]["facets"]["parent"], parent)
        # The server names the child jobs under their parents.
        for name, run_id in (("nightly.outer", outer_id), ("outer.inner", inner_id)):
            runs = self.lintrace(["job", "runs", "-name", name], server.env())
            self.assertIn(f"{run_id} [COMPLETED]".encode(), runs.stdout, name)
        self.assertEqual(self.lintrace(["job", "runs", "-name", "inner"], server.env()).status, 1)

    def test_dry_run_prints_the_events_on_standard_error(self):
        """Standard output is the command's: the event lines go to standard
        error, START before the command's own lines and the end after them."""
        server = self.start_server()
        done = self.lintrace(["exec", "-dry-run", "-job", "j", "-run-id", RUN_ID, "--",
                              "sh", "-c", "echo out; echo err >&2; exit 4"], server.env())
        self.assertEqual((done.status, done.stdout), (4, b"out\n"))
        start, err, end, rest = done.stderr.split(b"\n", 3)
        self.assertEqual((err, rest), (b"err", b""))
        self.assertEqual((json.loads(start)["eventType"], json.loads(end)["eventType"]),
                         ("START", "FAIL"))
        self.assertEqual(server.requests, [])

    def test_console_events_stay_out_of_the_commands_output(self):
        """An openlineage.yml in the step's folder choosing the console:
        `exec ... > out.csv` gets the command's bytes alone."""
        folder = tempfile.mkdtemp()
        config = os.path.join(folder, "openlineage.yml")
        with open(config, "w") as f:
            f.write("transport:\n  type: console\n")
        self.addCleanup(lambda: (os.unlink(config), os.rmdir(folder)))
        done = self.lintrace(["exec", "-quiet", "-job", "j", "--", "printf", "a,b\\n1,2\\n"],
                             {"HOME": folder}, cwd=folder)
        self.assertEqual((done.status, done.stdout), (0, b"a,b\n1,2\n"), done.stderr)
        self.assertEqual([json.loads(line)["eventType"] for line in done.stderr.splitlines()],
                         ["START", "COMPLETE"])

    def test_a_lineage_setting_never_skips_the_command(self):
        """A setting of the environment or of a file that cannot be used is told
        on exec's own line; what can still be sent is, the command runs and
        its status stands. -strict refuses as before, running nothing."""
        server = self.start_server()
        folder = tempfile.mkdtemp()
        config = os.path.join(folder, "openlineage.yml")
        self.addCleanup(lambda: (os.path.exists(config) and os.unlink(config), os.rmdir(folder)))
        step = ["-job", "j", "--", "sh", "-c", "echo ran; exit 3"]
        # (environment, openlineage.yml, the error line, whether events still go)
        cases = [
            ({"OPENLINEAGE_PARENT_ID": "bad"}, None,
             'Error: invalid OPENLINEAGE_PARENT_ID "bad": ', True),
            ({"OPENLINEAGE_CONTEXT": "{"}, None, "Error: invalid OPENLINEAGE_CONTEXT: ", True),
            ({"MARQUEZ_TIMEOUT": "abc"}, None,
             'Error: invalid MARQUEZ_TIMEOUT "abc": want a number of seconds greater than 0 and'
             ' at most 86400', False),
            ({"MARQUEZ_RETRIES": "99"}, None,
             'Error: invalid MARQUEZ_RETRIES "99": want a whole number from 0 to 10', False),
            ({"LINTRACE_OUTBOX": "/dev/null/outbox"}, None, "Error: ", False),
            ({}, "transport: [broken", "Error: cannot read openlineage.yml: ", False),
            ({}, "transport: {type: carrier-pigeon}",
             "Error: invalid setting in openlineage.yml: transport.type: unknown transport", False),
            ({}, "transport: {auth: {type: basic}}",
             "Error: invalid setting in openlineage.yml: transport.auth.type: unknown type", False),
        ]
        for env, file, error, sends in cases:
            if file is None:
                if os.path.exists(config):
                    os.unlink(config)
            else:
                with open(config, "w") as f:
                    f.write(file)
            env = {**server.env(), "HOME": folder, **env}
            with self.subTest(env=env, file=file):
                before = len(posted(server))
                done = self.lintrace(["exec", *step], env, cwd=folder)
                self.assertEqual((done.status, done.stdout), (3, b"ran\n"), done.stderr)
                lines = normalise(done.stderr).decode().splitlines()
                self.assertTrue(lines[0].startswith("lintrace: " + error), lines)
                if sends:
                    self.assertEqual(lines[1:], [
                        "lintrace: started run <uuid> of ferrowick/j",
                        "lintrace: sent FAIL for run <uuid>: command exited with status 3"])
                    start, end = posted(server)[before:]
                    self.assertNotIn("facets", start["run"])
                else:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertEqual(len(posted(server)), before)
                strict = self.lintrace(["exec", "-strict", *step], env, cwd=folder)
                self.assertEqual((strict.status, strict.stdout), (1, b""))
                self.assertTrue(strict.stderr.decode().startswith(error), strict.stderr)
                self.assertEqual(len(posted(server)), before + (2 if sends else 0))

    def test_json_report_goes_to_standard_output_after_the_command(self):
        server = self.start_server()
        done = self.lintrace(["exec", "-quiet", "-format", "json", "-job", "j", "-run-id", RUN_ID,
                              "--", "echo", "out"], server.env())
        self.assertEqual((done.status, done.stderr), (0, b""))
        self.assertEqual(done.stdout, b'out\n{"eventType":"COMPLETE","job":{"namespace":'
                                      b'"ferrowick","name":"j"},"runId":"' + RUN_ID.encode() +
                         b'"}\n')

    def test_option_problems_send_nothing_and_run_nothing(self):
        server = self.start_server()
        cases = [
            (["-job", "j", "true"], 'unexpected argument "true": the command goes after --'),
            (["-job", "j"], "missing -- before the command"),
            (["-job", "j", "--"], "no command after --"),
            (["-job", "j", "-stderr-tail", "65537", "--", "true"],
             "invalid value 65537 for flag -stderr-tail: want 1 to 65536 bytes"),
            (["-job", "j", "-format", "xml", "--", "true"],
             'invalid value "xml" for flag -format: want text or json'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.lintrace(["exec", *args], server.env())
                self.assertEqual((done.status, done.stdout), (2, b""))
                self.assertTrue(done.stderr.startswith((message + "\nUsage of exec:\n").encode()),
                                done.stderr)
        done = self.lintrace(["exec", "--", "true"], server.env())
        self.assertEqual((done.status, done.stderr), (1, b"Error: -job is required\n"))
        self.assertEqual(server.requests, [])

    def test_the_command_ends_while_a_name_lookup_is_left_running(self):
        # The one name server never answers: each event's lookup is given up
        # at the limit and the resolver's thread is left behind, running
        # while the command ends. Every run must end; a run the tool did not
        # end within 20 s is killed and counted.
        self.skipUnlessNamespaces()
        env = {"PATH": os.environ["PATH"], "MARQUEZ_URL": "http://marquez.example:5000",
               "MARQUEZ_TIMEOUT": "1",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        command = [*Private(silent_dns=True).prefix(), "timeout", "-s", "KILL", "20",
                   BIN, "exec", "-quiet", "-job", "j", "--"]
        for step in (["true"], ["sleep", "0.3"]) * 3:
            with self.subTest(step=step):
                done = subprocess.run([*command, *step], env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr.count(b"timeout exceeded while resolving"), 2,
                                 done.stderr)

    def test_the_command_holds_no_descriptor_of_the_tool(self):
        # Not the connection to the server, not a pipe, not the outbox's
        # files, whatever carries the events.
        server = self.start_server()
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        by_file = {"OPENLINEAGE__TRANSPORT__TYPE": "file",
                   "OPENLINEAGE__TRANSPORT__LOG_FILE_PATH": os.path.join(folder, "events")}
        cases = [
            ("http", server.env(), []),
            ("http, standard error through a pipe", server.env(), ["-stderr-tail", "100"]),
            ("http, outbox", {**server.env(), "LINTRACE_OUTBOX": os.path.join(folder, "box")},
             []),
            ("file", by_file, []),
            ("console", {"OPENLINEAGE__TRANSPORT__TYPE": "console"}, []),
        ]
        for name, env, options in cases:
            with self.subTest(transport=name):
                done = self.lintrace(["exec", "-quiet", *options, "-job", "fds", "--",
                                      *OPEN_DESCRIPTORS], env)
                # The console transport's events come on either side of it.
                listed = [line for line in done.stderr.splitlines() if line.startswith(b"[")]
                self.assertEqual((done.status, listed), (0, [b"[]"]), done.stderr)
        # One the caller gave the tool goes on to the command, as a shell
        # passes it on.
        done = subprocess.run(["sh", "-c", 'exec "$0" "$@" 7</dev/null', BIN, "exec", "-quiet",
                               "-job", "fds", "--", *OPEN_DESCRIPTORS],
                              env={"PATH": os.environ["PATH"], **server.env()},
                              capture_output=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, b"[7]\n"))
        self.assertEqual(len(posted(server)), 8)

    def test_a_signal_while_the_closing_event_goes_out(self):
        # SIGTERM once the command has ended: the event still goes out, or
        # into the outbox when the server does not answer in time, and then
        # the tool ends by the signal.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        outbox = os.path.join(folder, "box")
        cases = [
            ("sent", 0.5, {}),
            ("kept", 5, {"LINTRACE_OUTBOX": outbox, "MARQUEZ_TIMEOUT": "1"}),
        ]
        for name, delay, env in cases:
            with self.subTest(name):
                server = self.start_server(script=[Answer(201)] +
                                           [Answer(201, delay_head=delay)] * 3)
                tool = subprocess.Popen([BIN, "exec", "-job", "j", "--", "true"],
                                        env={"PATH": os.environ["PATH"], **server.env(), **env},
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 10
                    while len(server.requests) < 2 and time.monotonic() < deadline:
                        time.sleep(0.01)
                    tool.send_signal(signal.SIGTERM)
                    out, err = tool.communicate(timeout=30)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                self.assertEqual((tool.returncode, out), (-signal.SIGTERM, b""), err)
                last = normalise(err).splitlines()[-1]
                if name == "sent":
                    self.assertEqual(last, b"lintrace: sent COMPLETE for run <uuid>")
                else:
                    self.assertEqual(last, b"lintrace: kept COMPLETE for run <uuid> for later"
                                           b" delivery")
                    [kept] = [f for f in os.listdir(outbox) if f.endswith(".json")]
                    with open(os.path.join(outbox, kept)) as f:
                        self.assertEqual(json.load(f)["eventType"], "COMPLETE")

    @unittest.skipUnless(os.path.exists("/dev/ptmx"), "needs a pseudo-terminal")
    def test_ctrl_c_reaches_the_command_once(self):
        import pty
        server = self.start_server()
        folder = tempfile.mkdtemp()
        log = os.path.join(folder, "log")
        ready = os.path.join(folder, "ready")
        self.addCleanup(lambda: ([os.unlink(p) for p in (log, ready) if os.path.exists(p)],
                                 os.rmdir(folder)))
        # Each SIGINT the command gets is one line; the second one ends it.
        script = (f"n=0; trap 'n=$((n+1)); echo INT >> {log}' INT; touch {ready}; i=0; "
                  "while [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done; exit $n")
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execve(BIN, [BIN, "exec", "-quiet", "-job", "tty", "--", "sh", "-c", script],
                          {"PATH": os.environ["PATH"], **server.env()})
            finally:
                os._exit(127)
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(ready) and time.monotonic() < deadline:
                time.sleep(0.02)
            os.write(master, b"\x03")
            status = None
            deadline = time.monotonic() + 20
            while status is None and time.monotonic() < deadline:
                try:
                    os.read(master, 4096)
                except OSError:
                    pass
                done_pid, raw = os.waitpid(pid, os.WNOHANG)
                if done_pid == pid:
                    status = raw
                else:
                    time.sleep(0.05)
        finally:
            os.close(master)
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        with open(log) as f:
            self.assertEqual(f.read(), "INT\n")
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)


if __name__ == "__main__":
    unittest.main()
