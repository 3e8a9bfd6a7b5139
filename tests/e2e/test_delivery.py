"""Retries, the outbox and `event send`, end to end against the scripted server.

Waits are shortened with LINTRACE_TEST_RETRY_BASE_MS (a setting for the
tool's own tests) except where the real bounds are measured.
"""

import email.utils
import glob
import json
import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import FACETS_DIR, Answer, E2ETestCase

FAST = {"LINTRACE_TEST_RETRY_BASE_MS": "20"}
CREATED = Answer(201)
EXAMPLES = os.path.join(FACETS_DIR, "facet-examples")


def free_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def event_line(n, event_type="START", run_id=None, **extra):
    event = {"eventType": event_type, "eventTime": "2024-05-01T08:30:15Z", "producer": "lintrace",
             "schemaURL": "https://openlineage.io/spec/1-0-5/OpenLineage.json",
             "job": {"namespace": "ns", "name": f"job{n}"},
             "run": {"runId": run_id or f"00000000-0000-4000-8000-{n:012d}"}}
    event.update(extra)
    return json.dumps(event, separators=(",", ":"))


class DeliveryCase(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lintrace-delivery-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.outbox = os.path.join(self.dir, "outbox")

    def posts(self, server):
        return [r.body for r in server.requests if r.method == "POST"]

    def kept(self):
        return sorted(glob.glob(os.path.join(self.outbox, "*.json")))


class RetryTest(DeliveryCase):
    def test_transient_causes_are_tried_again_with_the_same_bytes(self):
        stall = Answer(201, delay_head=3)
        causes = {
            "408": Answer(408), "429": Answer(429), "500": Answer(500, body="db down"),
            "502": Answer(502), "503": Answer(503), "504": Answer(504),
            "reset": Answer(reset=True), "stall": stall,
        }
        for name, cause in causes.items():
            with self.subTest(cause=name):
                server = self.start_server([cause, cause, CREATED])
                done = self.lintrace(["run", "start", "-job", "j"], server.env(
                    MARQUEZ_RETRIES="2", MARQUEZ_TIMEOUT="0.5", **FAST))
                self.assertEqual(done.status, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("✓ Run event sent successfully\n".encode()))
                bodies = self.posts(server)
                self.assertEqual(len(bodies), 3)
                self.assertEqual(len(set(bodies)), 1)

    def test_final_causes_are_not_tried_again(self):
        code400 = Answer.json({"code": 400, "message": "Unable to process JSON"}, status=500)
        loop = Answer(302, location="/api/v1/lineage")
        for name, cause in {"400": Answer(400), "404": Answer(404), "422": Answer(422),
                            "500 code 400": code400, "redirects": loop}.items():
            with self.subTest(cause=name):
                server = self.start_server([cause])
                done = self.lintrace(["run", "start", "-job", "j"],
                                     server.env(MARQUEZ_RETRIES="3", **FAST))
                self.assertEqual(done.status, 1)
                self.assertNotIn(b"attempts", done.stderr)
                expected = 10 if name == "redirects" else 1
                self.assertEqual(len(self.posts(server)), expected, done.stderr)

    def test_untrusted_certificate_is_final(self):
        server = self.start_server([CREATED], tls=True)
        done = self.lintrace(["run", "start", "-job", "j"], server.env(MARQUEZ_RETRIES="3", **FAST))
        self.assertEqual(done.status, 1)
        self.assertIn(b"tls: failed to verify certificate", done.stderr)
        self.assertNotIn(b"attempts", done.stderr)

    def test_last_failure_names_the_attempts_and_waits_stay_in_bounds(self):
        server = self.start_server([Answer(503, body="busy")])
        start = time.monotonic()
        done = self.lintrace(["run", "start", "-job", "j"], server.env(MARQUEZ_RETRIES="2"))
        elapsed = time.monotonic() - start
        self.assertEqual(done.status, 1)
        self.assertTrue(done.stderr.endswith(
            b"Error sending event: API error (status 503): busy (after 3 attempts)\n"), done.stderr)
        self.assertEqual(len(self.posts(server)), 3)
        self.assertLess(elapsed, 0.5 + 1.0 + 2.0)  # the two bounds, and start-up slack

    def test_retry_after_in_seconds_and_as_a_date(self):
        for value, least in (("1", 0.9), (None, 1.0)):
            with self.subTest(value=value):
                value = value or email.utils.formatdate(time.time() + 2, usegmt=True)
                server = self.start_server([Answer(503, headers=[("Retry-After", value)]),
                                            CREATED])
                start = time.monotonic()
                done = self.lintrace(["run", "start", "-job", "j"],
                                     server.env(MARQUEZ_RETRIES="1", **FAST))
                self.assertEqual(done.status, 0, done.stderr)
                self.assertGreaterEqual(time.monotonic() - start, least)

    def test_refused_settings_fail_before_any_request(self):
        for value in ("11", "-1", "x", "1.5"):
            with self.subTest(value=value):
                server = self.start_server([CREATED])
                for args in (["run", "start", "-job", "j"], ["list", "namespaces"]):
                    self.assertRun(args, server.env(MARQUEZ_RETRIES=value), stdout=b"", status=1,
                                   stderr=f'Error: invalid MARQUEZ_RETRIES "{value}": want a whole'
                                          f' number from 0 to 10\n')
                self.assertEqual(server.requests, [])

    def test_a_listing_reads_its_failed_third_page_again(self):
        def page(offset, count):
            jobs = [{"name": f"job{i:04d}", "type": "BATCH"} for i in range(offset, offset + count)]
            return Answer.json({"jobs": jobs, "totalCount": 2100})
        script = [page(0, 100), page(100, 1000), Answer(503), page(1100, 1000)]
        server = self.start_server(script)
        done = self.lintrace(["job", "get", "-namespace", "ns"],
                             server.env(MARQUEZ_RETRIES="1", **FAST))
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout.count(b"  \xe2\x80\xa2 job"), 2100)
        targets = [r.target for r in server.requests]
        self.assertEqual(len(targets), 4)
        self.assertEqual(targets[2], targets[3])
        self.assertIn("offset=1100", targets[3])


class OutboxTest(DeliveryCase):
    def env(self, url, **extra):
        return {"MARQUEZ_URL": url, "LINTRACE_OUTBOX": self.outbox, **FAST, **extra}

    def test_kept_while_down_then_flushed_in_order(self):
        port = free_port()
        down = f"http://127.0.0.1:{port}"
        run_id = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
        start = self.lintrace(["run", "start", "-job", "j", "-run-id", run_id], self.env(down))
        self.assertEqual(start.status, 0, start.stderr)
        self.assertTrue(start.stdout.startswith("✓ Run event kept for later delivery\n".encode()))
        files = self.kept()
        self.assertEqual(len(files), 1)
        self.assertRegex(start.stderr.decode(),
                         r"\AWarning: event not sent \(failed to send request: Post .*connect: "
                         r"connection refused\); kept in " + files[0] + r"\n\Z")
        self.assertEqual(os.stat(self.outbox).st_mode & 0o777, 0o700)
        # The run's next event goes behind the kept one, while the server is still down.
        done = self.lintrace(["run", "complete", "-job", "j", "-run-id", run_id], self.env(down))
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(len(self.kept()), 2)
        listing = self.lintrace(["outbox", "list"], self.env(down))
        lines = listing.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, listing.stdout)
        self.assertIn("START  ferrowick/j  " + run_id, lines[2])
        self.assertIn("COMPLETE  ferrowick/j  " + run_id, lines[3])
        kept_bytes = []
        for name in self.kept():
            with open(name, "rb") as f:
                kept_bytes.append(f.read())

        # Back up: a new event sends the outbox in order, its own last.
        server = self.start_server([CREATED], port=port)
        done = self.lintrace(["dataset", "register", "-name", "d"], self.env(server.url))
        self.assertEqual(done.status, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("✓ Dataset registered successfully\n".encode()))
        bodies = self.posts(server)
        self.assertEqual(bodies[:2], kept_bytes)
        self.assertEqual([json.loads(b)["eventType"] for b in bodies], ["START", "COMPLETE",
                                                                         "COMPLETE"])
        self.assertEqual(self.kept(), [])
        self.assertRun(["outbox", "flush"], self.env(server.url),
                       stdout="Outbox flushed: 0 sent, 0 kept, 0 refused\n", status=0)

    def test_flush_stops_at_a_transient_failure_and_moves_refused_and_damaged_aside(self):
        port = free_port()
        down = f"http://127.0.0.1:{port}"
        for n in range(4):
            self.assertEqual(self.lintrace(["run", "start", "-job", f"j{n}"], self.env(down)).status, 0)
        names = self.kept()
        with open(names[1], "w") as f:
            f.write("[not an event")
        server = self.start_server([CREATED, Answer(422, body="bad"), Answer(503, body="busy")],
                                   port=port)
        done = self.lintrace(["outbox", "flush"], self.env(server.url))
        self.assertEqual(done.status, 1)
        self.assertEqual(done.stdout, b"Outbox flushed: 1 sent, 1 kept, 2 refused\n")
        refused = os.path.join(self.outbox, "refused")
        err = done.stderr.decode()
        self.assertIn("Warning: kept event is damaged: ", err)
        self.assertIn("Warning: kept event refused (API error (status 422): bad); moved to "
                      + os.path.join(refused, os.path.basename(names[2])), err)
        self.assertTrue(err.endswith("Error sending kept event: API error (status 503): busy"
                                     " (after 3 attempts)\n") or
                        err.endswith("Error sending kept event: API error (status 503): busy\n"),
                        err)
        self.assertEqual(self.kept(), [names[3]])
        with open(os.path.join(refused, os.path.basename(names[2]) + ".answer")) as f:
            self.assertEqual(f.read(), "API error (status 422): bad\n")

    def test_own_event_refused_behind_kept_ones_is_not_left_aside(self):
        # The command's event goes out behind an older kept one; refused,
        # it fails as it would have at once, and refused/ does not keep it.
        port = free_port()
        down = f"http://127.0.0.1:{port}"
        self.assertEqual(self.lintrace(["run", "start", "-job", "old"], self.env(down)).status, 0)
        server = self.start_server([CREATED, Answer(422, body="no")], port=port)
        self.assertRun(["run", "start", "-job", "j"], self.env(server.url), stdout=b"",
                       stderr=b"Error sending event: API error (status 422): no\n", status=1)
        self.assertEqual([json.loads(b)["job"]["name"] for b in self.posts(server)], ["old", "j"])
        self.assertEqual(self.kept(), [])
        refused = os.path.join(self.outbox, "refused")
        self.assertEqual(os.listdir(refused) if os.path.isdir(refused) else [], [])

    def test_refused_event_is_never_kept(self):
        server = self.start_server([Answer(422, body="no")])
        self.assertRun(["run", "start", "-job", "j"], self.env(server.url, MARQUEZ_RETRIES="2"),
                       stdout=b"", stderr=b"Error sending event: API error (status 422): no\n",
                       status=1)
        self.assertEqual(self.kept(), [])

    def test_keeping_that_fails_names_both_causes(self):
        down = f"http://127.0.0.1:{free_port()}"
        binary = os.environ["LINTRACE_BIN"]
        env = {"PATH": "/usr/bin:/bin", **self.env(down)}
        os.makedirs(self.outbox, mode=0o700)
        full = subprocess.run(["sh", "-c", 'ulimit -f 0; exec "$0" run start -job j', binary],
                              env=env, capture_output=True, timeout=30)
        # No permission: the folder is the user's own but cannot be written.
        os.chmod(self.dir, 0o755)
        os.chmod(self.outbox, 0o755)
        if os.geteuid() == 0:
            os.chown(self.outbox, 65534, 65534)
            os.chmod(self.outbox, 0o500)
        denied = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 binary, "run", "start", "-job", "j"] if os.geteuid() == 0 else
                                ["sh", "-c", f'chmod 500 "{self.outbox}"; exec "$0" run start -job j',
                                 binary], env=env, capture_output=True, timeout=30)
        if os.geteuid() == 0:
            os.chown(self.outbox, 0, 0)
        os.chmod(self.outbox, 0o700)
        for done, reason in ((full, b"file too large"), (denied, b"ermission denied")):
            self.assertEqual(done.status if hasattr(done, "status") else done.returncode, 1)
            self.assertEqual(done.stdout, b"")
            self.assertRegex(done.stderr, rb"\AError sending event: failed to send request: Post .*"
                             rb"connection refused(; could not keep it: cannot keep event in .*"
                             rb")" + reason + rb"\n\Z")
            self.assertEqual(self.kept(), [])

    def test_outbox_commands_need_the_variable(self):
        for action in ("list", "flush"):
            self.assertRun(["outbox", action], {"LINTRACE_OUTBOX": None}, stdout=b"", status=1,
                           stderr=b"Error: LINTRACE_OUTBOX is not set: it names the outbox folder\n")


class CompositeTest(DeliveryCase):
    """The server and a file for audit: each member gets every event, and the
    outbox keeps an event only for the member that did not take it."""

    RUN_ID = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"

    def env(self, url, **transport):
        self.log = os.path.join(self.dir, "audit.log")
        members = [{"type": "http"}, {"type": "file", "log_file_path": self.log, "append": True}]
        return {"MARQUEZ_URL": url, "LINTRACE_OUTBOX": self.outbox, **FAST,
                "OPENLINEAGE__TRANSPORT": json.dumps(
                    {"type": "composite", "transports": members, **transport})}

    def audit(self):
        with open(self.log, "rb") as f:
            return f.read().splitlines()

    def test_every_member_gets_the_same_bytes(self):
        server = self.start_server([CREATED])
        done = self.lintrace(["run", "start", "-job", "j", "-run-id", self.RUN_ID],
                             self.env(server.url))
        self.assertEqual((done.status, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith("✓ Run event sent successfully\n".encode()))
        self.assertEqual(self.audit(), self.posts(server))

    def test_kept_for_the_member_that_did_not_take_it_then_flushed_to_it_alone(self):
        down = f"http://127.0.0.1:{free_port()}"
        for action in ("start", "complete"):
            done = self.lintrace(["run", action, "-job", "j", "-run-id", self.RUN_ID],
                                 self.env(down))
            self.assertEqual(done.status, 0, done.stderr)
            self.assertTrue(done.stdout.startswith("✓ Run event sent successfully\n".encode()))
            kept = sorted(glob.glob(os.path.join(self.outbox, "http", "*.json")))
            self.assertRegex(done.stderr.decode(),
                             r"\AWarning: event not sent to http \(failed to send request: Post "
                             r".*connection refused\); kept in " + kept[-1] + r"\n\Z")
        self.assertEqual(len(kept), 2)
        self.assertEqual(os.listdir(os.path.join(self.outbox, "file")), [])
        listing = self.lintrace(["outbox", "list"], self.env(down)).stdout.decode().splitlines()
        self.assertEqual(listing[0], f"Events kept in {self.outbox}/http (oldest first):")
        self.assertEqual(listing[-1], f"No events kept in {self.outbox}/file")
        audit = self.audit()
        self.assertEqual([json.loads(line)["eventType"] for line in audit], ["START", "COMPLETE"])

        server = self.start_server([CREATED])
        self.assertRun(["outbox", "flush", "-any-destination"], self.env(server.url),
                       stdout="Outbox flushed: 2 sent, 0 kept, 0 refused\n", status=0)
        self.assertEqual(self.posts(server), audit)
        self.assertEqual(self.audit(), audit)

    def test_the_command_fails_when_every_member_failed_or_at_the_first_failure(self):
        down = f"http://127.0.0.1:{free_port()}"
        refusing = self.start_server([Answer(400, body="bad")])
        cases = [
            # (server, transport settings, a line in the audit file)
            (refusing.url, {}, True),
            (down, {"continue_on_failure": False}, False),
        ]
        for url, transport, audited in cases:
            with self.subTest(url=url, transport=transport):
                env = self.env(url, **transport)
                env.pop("LINTRACE_OUTBOX")
                if os.path.exists(self.log):
                    os.remove(self.log)
                done = self.lintrace(["run", "start", "-job", "j"], env)
                self.assertEqual(done.status, 0 if audited else 1, done.stderr)
                self.assertEqual(os.path.exists(self.log), audited)
                if audited:
                    self.assertEqual(done.stderr.decode(), "Warning: event not sent to http "
                                     "(API error (status 400): bad)\n")
                else:
                    self.assertRegex(done.stderr.decode(), r"\AError sending event: http: failed "
                                     r"to send request: Post .*connection refused\n\Z")
        # The file alone cannot be written: every member failed.
        env = self.env(refusing.url)
        env["OPENLINEAGE__TRANSPORT"] = json.dumps({"type": "composite", "transports": [
            {"type": "http"}, {"type": "file", "log_file_path": self.dir + "/no/such/audit"}]})
        env.pop("LINTRACE_OUTBOX")
        done = self.lintrace(["run", "start", "-job", "j"], env)
        self.assertEqual(done.status, 1)
        self.assertRegex(done.stderr.decode(), r"\AError sending event: http: API error \(status "
                         r"400\): bad; file: .+\n\Z")


def as_nobody(*command):
    """`command` run as user 65534, as another user of the machine would."""
    return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           *command], capture_output=True, timeout=30)


class OutboxTrustTest(DeliveryCase):
    """The outbox is trusted only as the user's own folder of the user's own files."""

    def env(self, url, **extra):
        return {"MARQUEZ_URL": url, "LINTRACE_OUTBOX": self.outbox, **FAST, **extra}

    def keep_one(self, port, job="j"):
        done = self.lintrace(["run", "start", "-job", job], self.env(f"http://127.0.0.1:{port}"))
        self.assertEqual(done.status, 0, done.stderr)
        return self.kept()[-1]

    def test_a_folder_another_user_made_or_others_may_write_is_refused(self):
        server = self.start_server([CREATED])
        me = os.geteuid()
        cases = [
            ("made by another user, open to all", "nobody", 0o777,
             f"belongs to uid 65534, not to you (uid {me}): use a folder of your own, or make it"
             f" yours with: chown {me} {self.outbox}"),
            ("another user's, closed", "nobody", 0o700,
             f"belongs to uid 65534, not to you (uid {me}): use a folder of your own, or make it"
             f" yours with: chown {me} {self.outbox}"),
            ("the user's own, shared with all", "me", 0o777,
             f"may be written by others (mode 0777): make it private with: chmod 700 {self.outbox}"),
            ("the user's own, shared with the group", "me", 0o770,
             f"may be written by others (mode 0770): make it private with: chmod 700 {self.outbox}"),
        ]
        for what, owner, mode, problem in cases:
            with self.subTest(what):
                shutil.rmtree(self.outbox, True)
                if owner == "nobody":
                    if me != 0:
                        continue  # making another user's folder needs root
                    os.chmod(self.dir, 0o777)
                    made = as_nobody("mkdir", "-m", oct(mode)[2:], self.outbox)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    # The other user's event, waiting for this user's key.
                    planted = as_nobody("sh", "-c", f'printf %s \'{event_line(9)}\' > '
                                        f'"{self.outbox}/20240501T083015.123456Z-0000000001-'
                                        f'00000000.json"')
                    self.assertEqual(planted.returncode, 0, planted.stderr)
                else:
                    os.makedirs(self.outbox)
                    os.chmod(self.outbox, mode)
                before = len(server.requests)
                error = f"Error: outbox {self.outbox} {problem}\n".encode()
                for args in (["run", "start", "-job", "j"], ["outbox", "flush"],
                             ["outbox", "list"]):
                    self.assertRun(args, self.env(server.url, MARQUEZ_API_KEY="k3y"),
                                   stdout=b"", stderr=error, status=1)
                self.assertEqual(len(server.requests), before)  # nothing sent, nothing kept
                self.assertEqual([n for n in os.listdir(self.outbox) if "0000000001" not in n],
                                 [])

    def test_planted_files_are_moved_aside_and_never_sent(self):
        port = free_port()
        real = self.keep_one(port)
        own = os.path.join(self.dir, "own.json")  # the user's own private JSON file
        with open(own, "w") as f:
            f.write(event_line(7))
        os.chmod(own, 0o600)

        def planted(n):
            return real[:-len("00000000.json")] + f"fffffff{n}.json"

        def other_users(path):
            with open(path, "w") as f:
                f.write(event_line(8))
            os.chown(path, 65534, 65534)

        cases = [
            ("a link to the user's own file", lambda p: os.symlink(own, p),
             "a symbolic link"),
            ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p), "a symbolic link"),
            ("a FIFO", os.mkfifo, "a FIFO, not a regular file"),
            ("a folder", os.mkdir, "a folder, not a regular file"),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's event", other_users,
                          "belongs to uid 65534, not to uid 0"))
        for n, (_, plant, _) in enumerate(cases):
            plant(planted(n))
        # Listed without waiting on the FIFO, each for what it is.
        listing = self.lintrace(["outbox", "list"], self.env(f"http://127.0.0.1:{port}"),
                                timeout=20)
        self.assertEqual(listing.status, 0, listing.stderr)
        lines = listing.stdout.decode().splitlines()[2:]
        self.assertEqual(len(lines), 1 + len(cases), listing.stdout)
        for n, (what, _, reason) in enumerate(cases):
            with self.subTest(what):
                self.assertIn(os.path.basename(planted(n)) + "  not an event file: " + reason,
                              lines[1 + n])

        server = self.start_server([CREATED], port=port)
        done = self.lintrace(["outbox", "flush"],
                             self.env(server.url, MARQUEZ_API_KEY="k3y"), timeout=20)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout, f"Outbox flushed: 1 sent, 0 kept, {len(cases)} refused\n"
                         .encode())
        self.assertEqual(len(self.posts(server)), 1)  # the user's own event alone
        self.assertEqual(json.loads(self.posts(server)[0])["job"]["name"], "j")
        refused = os.path.join(self.outbox, "refused")
        for n, (what, _, reason) in enumerate(cases):
            with self.subTest(what):
                name = os.path.basename(planted(n))
                self.assertIn(f"Warning: kept event is not an event file: {reason}; moved to "
                              f"{os.path.join(refused, name)}\n", done.stderr.decode())
                self.assertTrue(os.path.lexists(os.path.join(refused, name)))
                with open(os.path.join(refused, name + ".answer")) as f:
                    self.assertEqual(f.read(), f"not an event file: {reason}\n")
        self.assertEqual(self.kept(), [])

    def test_a_refusal_killed_part_way_blocks_no_later_flush(self):
        port = free_port()
        name = os.path.basename(self.keep_one(port))
        refused = os.path.join(self.outbox, "refused")
        os.mkdir(refused, 0o700)
        # What a kill while the refusal wrote its answer leaves behind.
        with open(os.path.join(refused, f".tmp-{name}.answer"), "w") as f:
            f.write("API err")
        server = self.start_server([Answer(422, body="no")], port=port)
        self.assertRun(["outbox", "flush"], self.env(server.url), status=0,
                       stdout=b"Outbox flushed: 0 sent, 0 kept, 1 refused\n",
                       stderr=f"Warning: kept event refused (API error (status 422): no); moved to "
                              f"{os.path.join(refused, name)}\n")
        self.assertEqual(sorted(os.listdir(refused)),
                         [name, name + ".answer", name[:-len(".json")] + ".to"])

    def test_list_shows_names_with_their_control_characters_escaped(self):
        port = free_port()
        self.keep_one(port, job="t\x1b]0;owned\x07\x1b[2J\u009b")
        listing = self.lintrace(["outbox", "list"], self.env(f"http://127.0.0.1:{port}"))
        self.assertEqual(listing.status, 0, listing.stderr)
        line = listing.stdout.decode().splitlines()[2]
        self.assertIn("  START  ferrowick/t\\x1b]0;owned\\x07\\x1b[2J\\u009b  ", line)
        self.assertNotIn("\x1b", listing.stdout.decode())

    def test_a_kept_event_goes_only_where_it_was_going_unless_asked(self):
        port = free_port()
        kept_url = f"http://user:pw-s3cret@127.0.0.1:{port}"
        done = self.lintrace(["run", "start", "-job", "j"], self.env(kept_url))
        self.assertEqual(done.status, 0, done.stderr)
        [name] = self.kept()
        destination = f"http http://user:***@127.0.0.1:{port}/api/v1/lineage"
        with open(name[:-len(".json")] + ".to") as f:
            self.assertEqual(f.read(), destination + "\n")  # never the password
        listing = self.lintrace(["outbox", "list"], self.env(kept_url))
        self.assertTrue(listing.stdout.decode().splitlines()[2].endswith("  → " + destination),
                        listing.stdout)

        elsewhere = self.start_server([CREATED])
        here = f"http {elsewhere.url}/api/v1/lineage"
        self.assertRun(["outbox", "flush"], self.env(elsewhere.url), status=1,
                       stdout=b"Outbox flushed: 0 sent, 1 kept, 0 refused\n",
                       stderr=f"Warning: 1 kept event is for another destination ({destination}),"
                              f" not {here}: not sent; -any-destination sends them here\n")
        # A new event there does not carry it along either.
        done = self.lintrace(["run", "complete", "-job", "j"], self.env(elsewhere.url))
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual([json.loads(b)["eventType"] for b in self.posts(elsewhere)], ["COMPLETE"])
        self.assertEqual(self.kept(), [name])
        self.assertRun(["outbox", "flush", "-any-destination"], self.env(elsewhere.url), status=0,
                       stdout=b"Outbox flushed: 1 sent, 0 kept, 0 refused\n", stderr=b"")
        self.assertEqual([json.loads(b)["eventType"] for b in self.posts(elsewhere)],
                         ["COMPLETE", "START"])
        self.assertEqual(os.listdir(self.outbox), [])

    def test_the_inline_drain_ends_within_its_10_s(self):
        # A server that takes the connection and never answers.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(64)
        url = f"http://127.0.0.1:{silent.getsockname()[1]}"
        silent.close()
        for n in range(3):
            self.assertEqual(self.lintrace(["run", "start", "-job", f"j{n}"], self.env(url)).status,
                             0)
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        silent.bind(("127.0.0.1", int(url.rsplit(":", 1)[1])))
        silent.listen(64)
        started = time.monotonic()
        done = self.lintrace(["run", "start", "-job", "late"], self.env(url, MARQUEZ_TIMEOUT="30"),
                             timeout=60)
        took = time.monotonic() - started
        self.assertEqual(done.status, 0, done.stderr)
        self.assertRegex(done.stderr.decode(), r"\AWarning: event not sent \(sending the outbox took"
                         r" longer than 10 s\); kept in .*\n\Z")
        self.assertLess(took, 20)  # the drain's 10 s, not the exchange's 30
        self.assertEqual(len(self.kept()), 4)


class EventSendTest(DeliveryCase):
    def write(self, lines):
        path = os.path.join(self.dir, "events.jsonl")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def test_facet_examples_are_sent_unchanged_in_order(self):
        lines = []
        for n, name in enumerate(sorted(os.listdir(EXAMPLES))):
            with open(os.path.join(EXAMPLES, name)) as f:
                facet = json.load(f)
            where = name.split("-")[0]
            extra = {}
            if where.endswith("RunFacet"):
                extra["run"] = {"runId": f"00000000-0000-4000-8000-{n:012d}", "facets": facet}
            elif where.endswith("JobFacet"):
                extra["job"] = {"namespace": "ns", "name": f"job{n}", "facets": facet}
            else:
                extra["outputs"] = [{"namespace": "ns", "name": "d", "facets": facet}]
            lines.append(event_line(n, "COMPLETE", **extra))
        lines.insert(3, "   ")
        server = self.start_server()
        done = self.lintrace(["event", "send", "-file", self.write(lines)], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout, f"✓ Sent {len(lines) - 1} events\n".encode())
        self.assertEqual(self.posts(server), [l.encode() for l in lines if l.strip()])

    def test_a_bad_line_stops_after_the_lines_before_it(self):
        path = self.write([event_line(1), event_line(2), "[1,2]", event_line(4)])
        server = self.start_server([CREATED])
        self.assertRun(["event", "send", "-file", path], server.env(), stdout=b"", status=1,
                       stderr=b"Error: line 3: not a JSON object (found array) (2 events sent"
                              b" before it)\n")
        self.assertEqual(len(self.posts(server)), 2)

    def test_input_that_cannot_be_read_and_what_went_before_an_error(self):
        # Each error line says how many events were sent, and kept, before it.
        good = [event_line(1), event_line(2)]
        over = event_line(3)[:-1] + ',"pad":"' + "x" * (16 << 20) + '"}'
        down = {"MARQUEZ_URL": f"http://127.0.0.1:{free_port()}", "LINTRACE_OUTBOX": self.outbox}
        cases = [
            ("<&-", {}, b"Error reading events: standard input is closed\n"),
            ("< /", {},
             b"Error reading events: line 1: is a directory (0 events sent before it)\n"),
            ([*good, over, event_line(4)], {},
             b"Error reading events: line 3: longer than 16777216 bytes (2 events sent before"
             b" it)\n"),
            # Several in flight: the same lines.
            (("-parallel 2", [*good, over, event_line(4)]), {},
             b"Error reading events: line 3: longer than 16777216 bytes (2 events sent before"
             b" it)\n"),
            (("-parallel 2", [*good, "[1]"]), {},
             b"Error: line 3: not a JSON object (found array) (2 events sent before it)\n"),
            ([*good, "{"], down,
             b"Error: line 3: unexpected EOF (0 events sent and 2 kept before"
             b" it)\n"),
        ]
        server = self.start_server()
        # Kept behind an event an earlier command kept at a 503, then
        # refused by the drain that sends both.
        box = os.path.join(self.dir, "second")
        refusing = self.start_server([Answer(503), CREATED, Answer(400, body="no")])
        kept = self.lintrace(["event", "send", "-file", self.write(good[:1])],
                             {**refusing.env(), "LINTRACE_OUTBOX": box})
        self.assertEqual(kept.status, 0, kept.stderr)
        cases.append((good[1:], {**refusing.env(), "LINTRACE_OUTBOX": box},
                      b"Error sending event: API error (status 400): no (1 event refused, in " +
                      box.encode() + b"/refused; 0 events sent)\n"))
        for given, env, last in cases:
            with self.subTest(last=last):
                options, given = given if isinstance(given, tuple) else ("", given)
                redirect = given if isinstance(given, str) else f"< '{self.write(given)}'"
                redirect = f"{options} {redirect}"
                done = subprocess.run(["sh", "-c", f'exec "$0" event send {redirect}',
                                       os.environ["LINTRACE_BIN"]],
                                      env={"PATH": os.environ["PATH"], **server.env(), **env},
                                      capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                self.assertEqual(done.stderr.splitlines(keepends=True)[-1], last)
        # The two lines before the one too long, once alone and twice in flight.
        self.assertEqual(len(self.posts(server)), 6)

    def test_many_lines_over_a_connection_the_server_closes_every_100_requests(self):
        count = int(os.environ.get("LINTRACE_EVENT_SEND_LINES", "5000"))
        served = [0]
        closing = Answer(raw=b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

        def answer(request):
            served[0] += 1
            return closing if served[0] % 100 == 0 else CREATED
        path = self.write([event_line(n) for n in range(count)])
        server = self.start_server([answer])
        with open(path, "rb") as f:
            done = subprocess.run([os.environ["LINTRACE_BIN"], "event", "send"], stdin=f,
                                  env={"PATH": "/usr/bin:/bin", **server.env()},
                                  capture_output=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"✓ Sent {count} events\n".encode())
        bodies = self.posts(server)
        self.assertEqual(len(bodies), count)
        self.assertEqual([json.loads(b)["job"]["name"] for b in bodies],
                         [f"job{n}" for n in range(count)])

    def test_kept_when_the_server_is_down_and_counted(self):
        path = self.write([event_line(n) for n in range(5)])
        env = {"MARQUEZ_URL": f"http://127.0.0.1:{free_port()}", "LINTRACE_OUTBOX": self.outbox}
        done = self.lintrace(["event", "send", "-file", path], env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout, b"\xe2\x9c\x93 Sent 0 events, 5 kept for later delivery\n")
        self.assertEqual(done.stderr.count(b"Warning: event not sent"), 1)
        kept = []
        for name in self.kept():
            with open(name) as f:
                kept.append(f.read())
        self.assertEqual(kept, [event_line(n) for n in range(5)])


class ParallelSendTest(DeliveryCase):
    """`event send -parallel N`: N connections, every event once, each run's
    events in the file's order, against a server that answers out of order."""

    RUNS, PER_RUN = 24, 12

    def lines(self):
        # The runs' events interleaved, as a replayed history has them.
        return [event_line(r, run_id=f"00000000-0000-4000-8000-{r:012d}", seq=k)
                for k in range(self.PER_RUN) for r in range(self.RUNS)]

    def path(self, lines):
        path = os.path.join(self.dir, "events.jsonl")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def server(self, answer_for=lambda body: Answer(201)):
        """A server whose answers come after a random pause, recording the
        connection (its handler's thread) of each request and what it said."""
        threads, answered = set(), []
        lock = threading.Lock()
        rng = random.Random(7)

        def answer(request):
            with lock:
                threads.add(threading.get_ident())
                pause = rng.random() * 0.01
            time.sleep(pause)
            chosen = answer_for(request.body)
            with lock:
                answered.append((request.body, chosen.status))
            return chosen
        return self.start_server([answer]), threads, answered

    def test_eight_connections_every_event_once_each_run_in_order(self):
        lines = self.lines()
        server, threads, answered = self.server()
        done = self.lintrace(["event", "send", "-parallel", "8", "-file", self.path(lines)],
                             server.env())
        self.assertEqual((done.status, done.stdout, done.stderr),
                         (0, f"✓ Sent {len(lines)} events\n".encode(), b""))
        self.assertEqual(len(threads), 8)
        bodies = [b.decode() for b in self.posts(server)]
        self.assertEqual(sorted(bodies), sorted(lines))
        for r in range(self.RUNS):
            seqs = [json.loads(b)["seq"] for b in bodies if json.loads(b)["job"]["name"] == f"job{r}"]
            self.assertEqual(seqs, list(range(self.PER_RUN)), f"run {r}")
        self.assertNotEqual(bodies, lines, "the answers came in the file's order: nothing passed")

    def test_a_refusal_tells_what_was_sent_and_where_to_resume(self):
        lines = self.lines()
        refused = lines[100]
        server, _, answered = self.server(
            lambda body: Answer(400, body="bad") if body.decode() == refused else Answer(201))
        path = self.path(lines)
        done = self.lintrace(["event", "send", "-parallel", "8", "-file", path], server.env())
        self.assertEqual(done.status, 1)
        took = sum(1 for _, status in answered if status == 201)
        delivered = {body.decode() for body, status in answered if status == 201}
        first = next(n for n, line in enumerate(lines, 1) if line not in delivered)
        self.assertEqual(done.stderr.decode(),
                         f"Error sending event: line 101: API error (status 400): bad ({took} events"
                         f" sent; the first line not sent is {first}: -from-line {first} resumes"
                         f" there)\n")
        self.assertLessEqual(first, 101)
        # Nothing of the refused run after the refused event was sent.
        run = json.loads(refused)["run"]["runId"]
        later = [line for line in lines[101:] if json.loads(line)["run"]["runId"] == run]
        self.assertFalse(delivered & set(later))

        server.set_script([Answer(201)])
        before = len(server.requests)
        done = self.lintrace(["event", "send", "-parallel", "8", "-from-line", str(first),
                              "-file", path], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        resent = sorted(r.body.decode() for r in server.requests[before:])
        self.assertEqual(resent, sorted(lines[first - 1:]))

    def test_undelivered_lines_are_kept_in_order_for_a_passing_cause(self):
        lines = self.lines()
        busy = lines[60]
        server, _, answered = self.server(
            lambda body: Answer(503) if body.decode() == busy else Answer(201))
        done = self.lintrace(["event", "send", "-parallel", "8", "-file", self.path(lines)],
                             {**server.env(), "LINTRACE_OUTBOX": self.outbox})
        self.assertEqual(done.status, 0, done.stderr)
        delivered = [body.decode() for body, status in answered if status == 201]
        kept = []
        for name in self.kept():
            with open(name) as f:
                kept.append(f.read())
        self.assertEqual(done.stdout.decode(),
                         f"✓ Sent {len(delivered)} events, {len(kept)} kept for later delivery\n")
        self.assertEqual(sorted(delivered + kept), sorted(lines))
        self.assertEqual(kept, [line for line in lines if line not in set(delivered)])
        self.assertEqual(done.stderr.count(b"Warning: event not sent (API error (status 503)"), 1)

    def test_the_outbox_flushed_over_eight_connections_each_run_in_order(self):
        lines = self.lines()
        down = {"MARQUEZ_URL": f"http://127.0.0.1:{free_port()}", "LINTRACE_OUTBOX": self.outbox}
        kept = self.lintrace(["event", "send", "-file", self.path(lines)], down)
        self.assertEqual(kept.status, 0, kept.stderr)
        server, threads, _ = self.server()
        self.assertRun(["outbox", "flush", "-any-destination", "-parallel", "8"],
                       {**server.env(), "LINTRACE_OUTBOX": self.outbox},
                       stdout=f"Outbox flushed: {len(lines)} sent, 0 kept, 0 refused\n", status=0)
        self.assertEqual(len(threads), 8)
        bodies = [b.decode() for b in self.posts(server)]
        self.assertEqual(sorted(bodies), sorted(lines))
        for r in range(self.RUNS):
            seqs = [json.loads(b)["seq"] for b in bodies if json.loads(b)["job"]["name"] == f"job{r}"]
            self.assertEqual(seqs, list(range(self.PER_RUN)), f"run {r}")
        self.assertEqual(self.kept(), [])
        self.assertFalse(os.path.exists(os.path.join(self.outbox, ".delivered")))

    def test_a_line_that_is_no_event_ends_the_input_after_the_lines_before_it(self):
        lines = self.lines()
        server, _, _ = self.server()
        done = self.lintrace(["event", "send", "-parallel", "8", "-file",
                              self.path(lines[:50] + ["[1, 2]"] + lines[50:])], server.env())
        self.assertEqual(done.status, 1)
        self.assertRegex(done.stderr.decode(), r"\AError: line 51: .+\n\Z")
        self.assertEqual(sorted(b.decode() for b in self.posts(server)), sorted(lines[:50]))

    def test_values_out_of_range_are_option_problems(self):
        for flag, value, want in (("parallel", "0", "1 to 64"), ("parallel", "65", "1 to 64"),
                                  ("from-line", "0", "1 or more")):
            done = self.lintrace(["event", "send", f"-{flag}", value], {})
            self.assertEqual(done.status, 2)
            self.assertIn(f'invalid value {value} for flag -{flag}: want {want}',
                          done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
