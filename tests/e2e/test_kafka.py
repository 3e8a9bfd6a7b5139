"""The kafka transport end to end: the real binary produces to a 3-broker mock
cluster of librdkafka's own on loopback (tests/kafka/mock_cluster.cc, named by
LINTRACE_KAFKA_MOCK), and kcat reads the topic back.

Skipped when the mock cluster was not built (no librdkafka) or kcat is missing.
"""

import glob
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import E2ETestCase
from test_exec import OPEN_DESCRIPTORS

MOCK = os.environ.get("LINTRACE_KAFKA_MOCK", "")
KCAT = shutil.which("kcat")
BIN = os.environ.get("LINTRACE_BIN", "")
TOP = "0b4f6c2e-1d3a-4e5f-8a7b-9c0d1e2f3a4b"
RUN = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
TIMED_OUT = "kafka: Local: Message timed out"


class MockCluster:
    """The helper process: its bootstrap address, and orders to set its
    brokers down or up."""

    def __init__(self, down=False):
        self.process = subprocess.Popen([MOCK] + (["down"] if down else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.bootstrap = self._line()
        if not self.bootstrap.startswith("127.0.0.1:"):
            raise AssertionError(f"mock cluster printed {self.bootstrap!r}")

    def _line(self, timeout=10):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("mock cluster did not answer within %d s" % timeout)
        return self.process.stdout.readline().decode().strip()

    def order(self, what):
        self.process.stdin.write(what.encode() + b"\n")
        self.process.stdin.flush()
        answer = self._line()
        if answer != "ok":
            raise AssertionError(f"mock cluster answered {answer!r} to {what!r}")

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def messages(self):
        """Every message of the topic, as (key, partition, payload bytes),
        in each partition's order."""
        done = subprocess.run([KCAT, "-C", "-b", self.bootstrap, "-t", "events", "-o", "beginning",
                               "-e", "-q", "-J"], capture_output=True, timeout=30,
                              stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError(f"kcat failed: {done.stderr!r}")
        out = []
        for line in done.stdout.decode().splitlines():
            m = json.loads(line)
            out.append((m["key"], m["partition"], m["payload"].encode()))
        return out


@unittest.skipUnless(MOCK and os.access(MOCK, os.X_OK),
                     "the Kafka mock cluster was not built (librdkafka is missing)")
@unittest.skipUnless(KCAT, "kcat is not installed")
class KafkaTest(E2ETestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lintrace-kafka-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def cluster(self, down=False):
        """A mock cluster, stopped when the test ends; every message of its
        topic is checked against the schema then, as a server's events are."""
        cluster = MockCluster(down)
        self.addCleanup(cluster.stop)
        self.addCleanup(self.check_messages, cluster)
        return cluster

    def check_messages(self, cluster):
        for key, partition, payload in cluster.messages():
            self.check_event(payload, f"the message of key {key} in partition {partition}")

    def file_config(self, bootstrap, extra=""):
        path = os.path.join(self.dir, "openlineage.yml")
        with open(path, "w") as f:
            f.write("transport:\n  type: kafka\n  topic: events\n  config:\n"
                    f"    bootstrap.servers: \"{bootstrap}\"\n{extra}")
        return {"OPENLINEAGE_CONFIG": path}

    @staticmethod
    def nested_config(bootstrap):
        return {"OPENLINEAGE__TRANSPORT__TYPE": "kafka",
                "OPENLINEAGE__TRANSPORT__TOPIC": "events",
                "OPENLINEAGE__TRANSPORT__CONFIG": json.dumps({"bootstrap.servers": bootstrap})}

    def test_events_keys_and_partitions(self):
        cluster = self.cluster()
        by_file = self.file_config(cluster.bootstrap)
        by_vars = self.nested_config(cluster.bootstrap)
        run = ["-job", "a", "-namespace", "n", "-run-id", RUN, "-event-time",
               "2024-05-01T08:30:15Z"]
        expected = []  # (key, payload) in the order sent

        # run start and complete through openlineage.yml: the bytes of -dry-run.
        for action in ("start", "complete"):
            dry = self.lintrace(["run", action, *run, "-dry-run"])
            done = self.lintrace(["run", action, *run], by_file)
            self.assertEqual(done.status, 0, done.stderr)
            self.assertRegex(done.stdout.decode(), r"^✓ Run event sent successfully\n")
            expected.append(("run:n/a", dry.stdout.rstrip(b"\n")))

        # exec through OPENLINEAGE__TRANSPORT__ variables, with a parent, and a
        # step inside it: every event keyed by the chain's root job.
        done = self.lintrace(["exec", "-job", "outer", "-namespace", "n", "-parent",
                              f"top-ns/top/{TOP}", "--", BIN, "run", "start", "-job", "inner",
                              "-namespace", "n"], by_vars)
        self.assertEqual(done.status, 0, done.stderr)

        # event send: the recorded bytes as they are; root, then parent, then job.
        def recorded_event(parent=None):
            event = {"eventType": "START", "eventTime": "2024-05-01T08:30:15Z",
                     "producer": "https://example.com/p",
                     "schemaURL": "https://openlineage.io/spec/2-0-2/OpenLineage.json",
                     "job": {"namespace": "s", "name": "step"}, "run": {"runId": RUN}}
            if parent is not None:
                event["run"]["facets"] = {"parent": {
                    "_producer": "https://example.com/p",
                    "_schemaURL": "https://openlineage.io/spec/facets/1-2-0/ParentRunFacet.json"
                                  "#/$defs/ParentRunFacet", **parent}}
            return event

        parent = {"job": {"namespace": "pn", "name": "pj"}, "run": {"runId": TOP}}
        root = {"job": {"namespace": "rn", "name": "rj"}, "run": {"runId": TOP}}
        lines = [recorded_event({**parent, "root": root}), recorded_event(parent),
                 recorded_event()]
        recorded = [json.dumps(e, separators=(",", ":")).encode() for e in lines]
        path = os.path.join(self.dir, "events.jsonl")
        with open(path, "wb") as f:
            f.write(b"\n".join(recorded) + b"\n")
        done = self.lintrace(["event", "send", "-file", path], by_file)
        self.assertEqual((done.status, done.stdout, done.stderr),
                         (0, "✓ Sent 3 events\n".encode(), b""))

        messages = cluster.messages()
        self.assertEqual(len(messages), 8, messages)
        payloads = {payload: key for key, _, payload in messages}
        for key, payload in expected:
            self.assertEqual(payloads.get(payload), key)
        for key, payload in zip(["run:rn/rj", "run:pn/pj", "run:s/step"], recorded):
            self.assertEqual(payloads.get(payload), key)
        chain = [json.loads(p) for k, _, p in messages if k == "run:top-ns/top"]
        self.assertEqual(sorted((e["job"]["name"], e["eventType"]) for e in chain),
                         [("inner", "START"), ("outer", "COMPLETE"), ("outer", "START")])
        # One key, one partition; and in it the run's events in their order.
        for key in {k for k, _, _ in messages}:
            self.assertEqual(len({p for k, p, _ in messages if k == key}), 1, key)
        outer = [json.loads(p)["eventType"] for k, _, p in messages
                 if k == "run:top-ns/top" and json.loads(p)["job"]["name"] == "outer"]
        self.assertEqual(outer, ["START", "COMPLETE"])
        a = [json.loads(p)["eventType"] for k, _, p in messages if k == "run:n/a"]
        self.assertEqual(a, ["START", "COMPLETE"])

    def test_exec_command_holds_none_of_the_library_descriptors(self):
        cluster = self.cluster()
        done = self.lintrace(["exec", "-quiet", "-job", "fds", "-namespace", "n", "--",
                              *OPEN_DESCRIPTORS], self.nested_config(cluster.bootstrap))
        self.assertEqual((done.status, done.stderr), (0, b"[]\n"))
        self.assertEqual(len(cluster.messages()), 2)

    def test_librdkafka_is_loaded_only_for_the_kafka_transport(self):
        cluster = self.cluster()
        server = self.start_server()
        args = ["run", "start", "-job", "j"]
        loaded = {}
        for name, env in (("http", server.env()), ("kafka", self.nested_config(cluster.bootstrap))):
            done = self.lintrace(args, {**env, "LD_DEBUG": "files"})
            self.assertEqual(done.status, 0, done.stderr)
            loaded[name] = b"librdkafka.so" in done.stderr
        self.assertEqual(loaded, {"http": False, "kafka": True})
        self.assertEqual(len(server.requests), 1)

    def test_brokers_down_time_out_and_the_outbox_keeps_the_event(self):
        cluster = self.cluster(down=True)
        env = self.file_config(cluster.bootstrap, "    message.timeout.ms: 1500\n")
        args = ["run", "start", "-job", "a", "-namespace", "n", "-run-id", RUN]

        # The one error line; the library's own lines only with LINTRACE_TRACE.
        done = self.lintrace(args, env)
        self.assertEqual((done.status, done.stdout, done.stderr),
                         (1, b"", f"Error sending event: {TIMED_OUT}\n".encode()))
        done = self.lintrace(args, {**env, "LINTRACE_TRACE": "1"})
        lines = done.stderr.decode().splitlines()
        self.assertEqual((done.status, lines[-1]), (1, "Error sending event: " + TIMED_OUT))
        self.assertTrue(any(line.startswith("kafka: ") for line in lines), lines)
        for line in lines[:-1]:
            self.assertTrue(line.startswith(("kafka: ", "trace: ")), line)

        outbox = os.path.join(self.dir, "outbox")
        done = self.lintrace(args, {**env, "LINTRACE_OUTBOX": outbox})
        self.assertEqual(done.status, 0, done.stderr)
        self.assertRegex(done.stdout.decode(), r"^✓ Run event kept for later delivery\n")
        [kept] = glob.glob(os.path.join(outbox, "*.json"))
        self.assertEqual(done.stderr.decode().splitlines()[-1],
                         f"Warning: event not sent ({TIMED_OUT}); kept in {kept}")
        with open(kept, "rb") as f:
            event = f.read().rstrip(b"\n")

        cluster.order("up")
        deadline = time.monotonic() + 20
        while True:
            done = self.lintrace(["outbox", "flush"], {**env, "LINTRACE_OUTBOX": outbox})
            if done.status == 0 or time.monotonic() > deadline:
                break
        self.assertEqual((done.status, done.stdout),
                         (0, b"Outbox flushed: 1 sent, 0 kept, 0 refused\n"), done.stderr)
        self.assertEqual(glob.glob(os.path.join(outbox, "*.json")), [])
        [(key, _, payload)] = cluster.messages()
        self.assertEqual((key, payload), ("run:n/a", event))

    def test_a_missing_topic_is_named_and_not_kept(self):
        cluster = self.cluster()
        cluster.order("missing gone")
        env = {**self.nested_config(cluster.bootstrap), "OPENLINEAGE__TRANSPORT__TOPIC": "gone"}
        outbox = os.path.join(self.dir, "outbox")
        for extra in ({}, {"LINTRACE_OUTBOX": outbox}):
            self.assertRun(["run", "start", "-job", "a", "-run-id", RUN], {**env, **extra},
                           stdout=b"", status=1,
                           stderr='Error sending event: kafka: the topic "gone" does not exist '
                                  '(Broker: Unknown topic or partition)\n')
        self.assertEqual(glob.glob(os.path.join(outbox, "*.json")), [])


if __name__ == "__main__":
    unittest.main()
