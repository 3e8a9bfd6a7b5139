"""Checks of the test server and the harness themselves; no lintrace binary needed."""

import gzip
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
import urllib.error
import urllib.request

from harness import (Answer, LineageServer, ProxyServer, normalise, run_lintrace,
                     validate_event)

RUN_A = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
RUN_B = "0b6f1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"
# Proxies of the machine must not catch the loopback requests of these tests.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def event(event_type, run_id, job, time, inputs=(), outputs=(), namespace="sales"):
    body = {
        "eventType": event_type,
        "eventTime": time,
        "producer": "lintrace",
        "schemaURL": "https://openlineage.io/spec/1-0-5/OpenLineage.json",
        "job": {"namespace": namespace, "name": job},
        "run": {"runId": run_id},
    }
    if inputs:
        body["inputs"] = [{"namespace": namespace, "name": n} for n in inputs]
    if outputs:
        body["outputs"] = [{"namespace": namespace, "name": n} for n in outputs]
    return json.dumps(body).encode()


def request(url, body=None, headers=None, opener=_DIRECT):
    """(status, headers, body) of one exchange; error statuses are answers too."""
    headers = headers or ({"Content-Type": "application/json"} if body is not None else {})
    req = urllib.request.Request(url, data=body, headers=headers)
    try:
        with opener.open(req, timeout=10) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as e:
        with e:
            return e.code, e.headers, e.read()


def get_json(url):
    status, _, body = request(url)
    return status, json.loads(body)


class StandInTest(unittest.TestCase):

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        events = [
            event("START", RUN_A, "load", "2024-05-01T08:30:15.12Z", ["orders"], ["totals"]),
            event("COMPLETE", RUN_A, "load", "2024-05-01T08:31:00Z"),
            event("START", RUN_B, "load", "2024-05-02T08:30:00Z", ["orders"]),
            event("START", RUN_B, "report", "2024-05-02T09:00:00Z", ["totals"], ["pdf"]),
        ]
        for body in events:
            status, _, answer = request(self.base + "/lineage", body)
            self.assertEqual((status, answer), (201, b""))

    def test_jobs_and_runs_read_back_in_the_server_shapes(self):
        status, jobs = get_json(self.base + "/namespaces/sales/jobs")
        self.assertEqual(status, 200)
        self.assertEqual(jobs["totalCount"], 2)
        load = jobs["jobs"][0]
        self.assertEqual((load["id"], load["type"], load["name"]),
                         ({"namespace": "sales", "name": "load"}, "BATCH", "load"))
        self.assertEqual(load["inputs"], [{"namespace": "sales", "name": "orders"}])
        self.assertEqual(load["outputs"], [{"namespace": "sales", "name": "totals"}])
        self.assertEqual(load["latestRun"]["id"], RUN_B)

        _, runs = get_json(self.base + "/namespaces/sales/jobs/load/runs")
        self.assertEqual([(r["id"], r["state"], r["createdAt"]) for r in runs["runs"]],
                         [(RUN_B, "RUNNING", "2024-05-02T08:30:00.000000Z"),
                          (RUN_A, "COMPLETED", "2024-05-01T08:30:15.120000Z")])
        self.assertEqual(runs["runs"][1]["durationMs"], 44880)

        _, datasets = get_json(self.base + "/namespaces/sales/datasets")
        self.assertEqual([(d["name"], d["type"], d["fields"]) for d in datasets["datasets"]],
                         [("orders", "DB_TABLE", []), ("pdf", "DB_TABLE", []),
                          ("totals", "DB_TABLE", [])])
        _, namespaces = get_json(self.base + "/namespaces")
        self.assertEqual([n["name"] for n in namespaces["namespaces"]], ["sales"])

    def test_lineage_holds_the_nodes_within_depth_each_once(self):
        _, answer = get_json(self.base + "/lineage?nodeId=dataset:sales:orders&depth=1")
        graph = {node["id"]: node for node in answer["graph"]}
        self.assertEqual(sorted(graph), ["dataset:sales:orders", "job:sales:load"])
        load = graph["job:sales:load"]
        self.assertEqual((load["type"], load["data"]["name"]), ("JOB", "load"))
        self.assertEqual(load["inEdges"], [{"origin": "dataset:sales:orders",
                                            "destination": "job:sales:load"}])
        self.assertEqual(load["outEdges"], [{"origin": "job:sales:load",
                                             "destination": "dataset:sales:totals"}])

        _, answer = get_json(self.base + "/lineage?nodeId=dataset:sales:orders&depth=10")
        self.assertEqual([n["id"] for n in answer["graph"]],
                         ["dataset:sales:orders", "dataset:sales:pdf", "dataset:sales:totals",
                          "job:sales:load", "job:sales:report"])

    def test_unknown_names_answer_404_with_a_json_body(self):
        cases = [
            ("/namespaces/nowhere/jobs", "Namespace 'nowhere' not found."),
            ("/namespaces/sales/jobs/nobody/runs", "Job 'nobody' not found."),
            ("/lineage?nodeId=dataset:sales:nothing&depth=2",
             "Node 'dataset:sales:nothing' not found."),
        ]
        for path, message in cases:
            with self.subTest(path):
                self.assertEqual(get_json(self.base + path),
                                 (404, {"code": 404, "message": message}))

    def test_paging(self):
        _, page = get_json(self.base + "/namespaces/sales/datasets?limit=1&offset=1")
        self.assertEqual(([d["name"] for d in page["datasets"]], page["totalCount"]), (["pdf"], 3))
        self.assertEqual(get_json(self.base + "/namespaces/sales/jobs?limit=x")[0], 400)

    def test_malformed_events_answer_400(self):
        good = json.loads(event("START", RUN_A, "load", "2024-05-01T08:30:15Z"))
        del good["run"]
        for body in (b"not json", b"[]", json.dumps(good).encode()):
            with self.subTest(body):
                status, _, answer = request(self.base + "/lineage", body)
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(answer)["code"], 400)

    def test_encoded_segments_are_decoded_after_splitting_the_path(self):
        body = event("START", RUN_A, "a/b job", "2024-05-01T08:30:15Z", ["s3://x/y"],
                     namespace="postgres://db:5432")
        self.assertEqual(request(self.base + "/lineage", body)[0], 201)
        ns = "postgres%3A%2F%2Fdb%3A5432"
        status, runs = get_json(f"{self.base}/namespaces/{ns}/jobs/a%2Fb%20job/runs")
        self.assertEqual((status, [r["id"] for r in runs["runs"]]), (200, [RUN_A]))
        node = f"dataset:{ns}:s3%3A%2F%2Fx%2Fy"
        status, answer = get_json(f"{self.base}/lineage?nodeId={node}&depth=1")
        self.assertEqual([n["id"] for n in answer["graph"]],
                         ["dataset:postgres://db:5432:s3://x/y", "job:postgres://db:5432:a/b job"])


def raw_exchange(port, data):
    """Sends `data` and returns every byte the server sends until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(data)
        chunks = []
        while chunk := sock.recv(65536):
            chunks.append(chunk)
        return b"".join(chunks)


class ScriptedTest(unittest.TestCase):

    def test_gzip_answer_is_compressed_and_marked(self):
        with LineageServer([Answer(200, [("Content-Type", "application/json")], '{"a":1}',
                                   gzip=True)]) as server:
            status, headers, body = request(server.url + "/x")
        self.assertEqual((status, headers["Content-Encoding"]), (200, "gzip"))
        self.assertEqual(gzip.decompress(body), b'{"a":1}')

    def test_redirect_chain_is_recorded_request_by_request(self):
        script = [Answer(302, location="/second"), Answer(307, location="/third?x=%2F"),
                  Answer(200, body="done")]
        with LineageServer(script) as server:
            self.assertEqual(request(server.url + "/first"), (200, unittest.mock.ANY, b"done"))
            targets = [(r.method, r.target) for r in server.requests]
        self.assertEqual(targets, [("GET", "/first"), ("GET", "/second"), ("GET", "/third?x=%2F")])

    def test_raw_answer_and_exact_request_recording(self):
        raw = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello-and-trailing-junk"
        with LineageServer([Answer(raw=raw)]) as server:
            sent = (b"POST //api/v1/lineage HTTP/1.1\r\nHost: h\r\nx-Odd-CASE:  v \r\n"
                    b"Content-Length: 3\r\n\r\nabc")
            self.assertEqual(raw_exchange(server.port, sent), raw)
            (recorded,) = server.requests
        self.assertEqual((recorded.method, recorded.target, recorded.body),
                         ("POST", "//api/v1/lineage", b"abc"))
        self.assertEqual(recorded.headers,
                         [("Host", "h"), ("x-Odd-CASE", "v"), ("Content-Length", "3")])
        self.assertEqual(recorded.header("x-odd-case"), "v")

    def test_cut_body_promises_more_than_it_sends(self):
        with LineageServer([Answer(200, body=b"partial", cut_body=True)]) as server:
            answer = raw_exchange(server.port, b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertIn(b"Content-Length: 107\r\n", answer)
        self.assertTrue(answer.endswith(b"\r\n\r\npartial"))

    def test_script_repeats_its_last_answer_and_can_be_replaced(self):
        with LineageServer([Answer(500), Answer(204)]) as server:
            statuses = [request(server.url + "/")[0] for _ in range(3)]
            server.set_script(None)
            statuses.append(request(server.url + "/api/v1/namespaces")[0])
        self.assertEqual(statuses, [500, 204, 204, 200])


class HarnessTest(unittest.TestCase):

    def test_tls_server_is_trusted_through_its_ca_file(self):
        with LineageServer(tls=True) as server:
            self.assertTrue(server.url.startswith("https://localhost:"))
            context = ssl.create_default_context(cafile=server.ca_file)
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                 urllib.request.HTTPSHandler(context=context))
            # By address: a bare machine may have no hosts entry for
            # "localhost" (the tool resolves it itself); the certificate
            # names both.
            url = server.url.replace("//localhost:", "//127.0.0.1:")
            status, _, body = request(url + "/api/v1/namespaces", opener=opener)
        self.assertEqual((status, body), (200, b'{"namespaces":[]}'))

    def test_proxy_records_absolute_targets_and_refuses_tunnels(self):
        with ProxyServer() as proxy:
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy.url}))
            status, _, body = request("http://lineage.example:5000/api/v1/lineage", b"{}",
                                      opener=opener)
            self.assertEqual((status, body), (201, b""))
            connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=10)
            connection.request("CONNECT", "lineage.example:443")
            self.assertEqual(connection.getresponse().status, 403)
            connection.close()
            targets = [(r.method, r.target) for r in proxy.requests]
        self.assertEqual(targets, [("POST", "http://lineage.example:5000/api/v1/lineage"),
                                   ("CONNECT", "lineage.example:443")])

    def test_validate_event_accepts_a_tool_event_and_names_what_is_wrong(self):
        good = event("START", RUN_A, "nightly_load", "2024-05-01T08:30:15.12Z",
                     ["api://source"], ["postgres://table"])
        self.assertEqual(validate_event(good)["run"]["runId"], RUN_A)
        for broken, formats in ((good.replace(b'"runId"', b'"id"'), ()),
                                (good.replace(b"2024-05-01T", b"yesterday "), ("date-time",))):
            with self.subTest(broken), self.assertRaises(AssertionError):
                validate_event(broken, formats)

    def test_normalise_masks_run_ids_and_times(self):
        text = f"  Run ID: {RUN_A}\n  at 2024-05-01T08:30:15.12Z and 2024-05-01T08:30:15Z\n"
        self.assertEqual(normalise(text.encode()),
                         b"  Run ID: <uuid>\n  at <time> and <time>\n")

    def _stand_in_binary(self, script):
        """Points LINTRACE_BIN at a shell script for the rest of the test."""
        directory = tempfile.mkdtemp(prefix="lintrace-fake-")
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "lintrace")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        patch = unittest.mock.patch.dict(os.environ, {"LINTRACE_BIN": path})
        patch.start()
        self.addCleanup(patch.stop)

    def test_every_run_fails_when_it_prints_a_test_password(self):
        # The script prints its first argument on standard output and its
        # second on standard error.
        self._stand_in_binary('printf "%s" "$1"; printf "%s" "$2" >&2\n')
        done = run_lintrace(["http://alice:***@h", "http://alice:***@h"])
        self.assertEqual((done.stdout, done.stderr, done.status),
                         (b"http://alice:***@h", b"http://alice:***@h", 0))
        for args in (["http://alice:s3cret@h", ""], ["", "http://alice:s3cret@h"],
                     ["", "p@ss"], ["http://pu:p%40ss@h", ""]):
            with self.subTest(args=args), self.assertRaises(AssertionError):
                run_lintrace(args)
            with self.subTest(args=args, merged=True), self.assertRaises(AssertionError):
                run_lintrace(args, merge_streams=True)

    def test_merged_streams_keep_the_order_of_writes(self):
        self._stand_in_binary("printf a; printf b >&2; printf c; exit 3\n")
        done = run_lintrace([], merge_streams=True)
        self.assertEqual((done.stdout, done.stderr, done.status), (b"abc", b"", 3))

    def test_standalone_server_announces_itself_and_ends_on_sigterm(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lineage_server.py")
        process = subprocess.Popen([sys.executable, script, "--port", "0"],
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            line = process.stdout.readline().decode()
            self.assertRegex(line, r"^listening on http://127\.0\.0\.1:\d+\n$")
            status, _ = get_json(line.split()[-1] + "/api/v1/namespaces")
            self.assertEqual(status, 200)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=10), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
            process.stdout.close()


if __name__ == "__main__":
    unittest.main()
