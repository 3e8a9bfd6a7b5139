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
import time
import unittest
import unittest.mock
import urllib.error
import urllib.request
import zlib

from harness import (Answer, LineageServer, ProxyServer, normalise, run_lintrace,
                     validate_event)
from lineage_server import (FAULT_KINDS, crc32_repeated, gzip_bomb, repeated_body,
                            start_server)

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


def post_events(base, *bodies):
    for body in bodies:
        status, _, answer = request(base + "/lineage", body)
        assert (status, answer) == (201, b""), (status, answer)


class StandInTest(unittest.TestCase):

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        post_events(
            self.base,
            event("START", RUN_A, "load", "2024-05-01T08:30:15.12Z", ["orders"], ["totals"]),
            event("COMPLETE", RUN_A, "load", "2024-05-01T08:31:00Z"),
            event("START", RUN_B, "load", "2024-05-02T08:30:00Z", ["orders"]),
            event("START", RUN_B, "report", "2024-05-02T09:00:00Z", ["totals"], ["pdf"]),
        )

    def test_jobs_and_runs_read_back_in_the_server_shapes(self):
        status, jobs = get_json(self.base + "/namespaces/sales/jobs")
        self.assertEqual(status, 200)
        self.assertEqual(([j["name"] for j in jobs["jobs"]], jobs["totalCount"]),
                         (["report", "load"], 2))
        load = jobs["jobs"][1]
        self.assertEqual((load["id"], load["type"], load["name"]),
                         ({"namespace": "sales", "name": "load"}, "BATCH", "load"))
        self.assertEqual(load["inputs"], [{"namespace": "sales", "name": "orders"}])
        self.assertEqual(load["outputs"], [{"namespace": "sales", "name": "totals"}])
        self.assertEqual(load["latestRun"]["id"], RUN_B)

        _, runs = get_json(self.base + "/namespaces/sales/jobs/load/runs")
        self.assertEqual([(r["id"], r["state"], r["createdAt"]) for r in runs["runs"]],
                         [(RUN_B, "RUNNING", "2024-05-02T08:30:00.000000Z"),
                          (RUN_A, "COMPLETED", "2024-05-01T08:30:15.120000Z")])
        self.assertEqual((runs["runs"][1]["durationMs"], runs["totalCount"]), (44880, 2))

        _, datasets = get_json(self.base + "/namespaces/sales/datasets")
        self.assertEqual([(d["name"], d["type"], d["fields"]) for d in datasets["datasets"]],
                         [("orders", "DB_TABLE", []), ("pdf", "DB_TABLE", []),
                          ("totals", "DB_TABLE", [])])
        self.assertEqual(datasets["totalCount"], 3)
        self.assertEqual(get_json(self.base + "/namespaces"),
                         (200, {"namespaces": [unittest.mock.ANY]}))

    def test_error_answers(self):
        generic = b'{"code":404,"message":"HTTP 404 Not Found"}'
        good = json.loads(event("START", RUN_A, "load", "2024-05-01T08:30:15Z", ["orders"]))

        def altered(**members):
            body = {**good, **members}
            return json.dumps({k: v for k, v in body.items() if v is not ...}).encode()

        unreadable = b'{"code":400,"message":"Unable to process JSON"}'
        cases = [  # (path, body to POST or None, status, answer)
            ("/namespaces/sales/jobs?limit=-1", None, 400,
             b'{"errors":["query param limit must be greater than or equal to 0"]}'),
            ("/namespaces/sales/datasets?offset=-5&limit=-1", None, 400,
             b'{"errors":["query param limit must be greater than or equal to 0",'
             b'"query param offset must be greater than or equal to 0"]}'),
            ("/namespaces?limit=x", None, 404, generic),
            ("/namespaces/sales/jobs?offset=2147483648", None, 404, generic),
            ("/namespaces/sales/jobs/load/runs?limit=1.5", None, 404, generic),
            ("/lineage?nodeId=dataset:sales:orders&depth=ten", None, 404, generic),
            ("/lineage?nodeId=orders", None, 404, generic),
            ("/lineage?depth=1", None, 400,
             b'{"errors":["query param nodeId must not be null"]}'),
            ("/lineage?nodeId=dataset:sales:nothing", None, 404,
             b'{"code":404,"message":"Dataset \'nothing\' not found."}'),
            ("/lineage?nodeId=job:sales:Load", None, 404,
             b'{"code":404,"message":"Job \'Load\' not found."}'),
            ("/namespaces/nowhere/jobs", None, 200, b'{"jobs":[],"totalCount":0}'),
            ("/namespaces/Sales/datasets", None, 404,
             b'{"code":404,"message":"Namespace \'Sales\' not found."}'),
            ("/namespaces/nowhere/jobs/load/runs", None, 404,
             b'{"code":404,"message":"Namespace \'nowhere\' not found."}'),
            ("/namespaces/sales/jobs/nobody/runs", None, 404,
             b'{"code":404,"message":"Job \'nobody\' not found."}'),
            # A namespace in the path that breaks the naming rule, or an empty
            # segment, is not converted: the generic 404, ahead of the 400s.
            ("/namespaces//jobs", None, 404, generic),
            ("/namespaces/has%20space/jobs?limit=-1", None, 404, generic),
            ("/namespaces/has%20space/datasets", None, 404, generic),
            ("/namespaces/" + "n" * 1025 + "/jobs", None, 404, generic),
            ("/namespaces/sales/jobs//runs", None, 404, generic),
            ("/lineage", b"", 422, b'{"errors":["The request body must not be null"]}'),
            ("/lineage", b" null ", 422, b'{"errors":["The request body must not be null"]}'),
            ("/lineage", b"not json", 500, unreadable),
            ("/lineage", b"[]", 500, unreadable),
            ("/lineage", altered(run="r1"), 500, unreadable),
            ("/lineage", altered(run=..., producer=None, inputs=[{"name": "x"}]), 422,
             b'{"errors":["inputs[0].namespace must not be null","producer must not be null",'
             b'"run must not be null"]}'),
            ("/lineage", altered(job={"namespace": "has space", "name": "j"}), 400, b""),
            ("/lineage", altered(inputs=[{"namespace": "", "name": "x"}]), 400, b""),
            ("/lineage", altered(eventType=..., schemaURL=...), 201, b""),
        ]
        for path, body, status, answer in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(request(self.base + path, body)[::2], (status, answer))
        self.assertEqual(len(self.server.events), 5)

    def test_gzip_bodies_are_inflated_and_unknown_types_are_running(self):
        # As the server: a gzip body is inflated before it is read, and a run
        # whose first event has a type outside the protocol's list is RUNNING.
        run = "5d1e2f3a-4b5c-4d6e-8f7a-8b9c0d1e2f3a"
        zipped = {"Content-Type": "application/json", "Content-Encoding": "gzip"}
        cases = [
            (gzip.compress(event("FAILED", run, "zipped", "2024-05-03T00:00:00Z")), zipped,
             201, b""),
            (b"\x1f\x8b not gzip", zipped, 400,
             b'{"code":400,"message":"HTTP 400 Bad Request"}'),
        ]
        for body, headers, status, answer in cases:
            self.assertEqual(request(self.base + "/lineage", body, headers)[::2],
                             (status, answer))
        self.assertEqual(len(self.server.events), 5)
        _, got = get_json(self.base + "/jobs/runs/" + run)
        self.assertEqual((got["state"], got["startedAt"]),
                         ("RUNNING", "2024-05-03T00:00:00.000000Z"))

    def test_encoded_segments_are_decoded_after_splitting_the_path(self):
        body = event("COMPLETE", RUN_A, "a/b job", "2024-05-01T08:30:15Z", ["s3://x/y"],
                     namespace="postgres://db:5432")
        self.assertEqual(request(self.base + "/lineage", body)[0], 201)
        ns = "postgres%3A%2F%2Fdb%3A5432"
        status, runs = get_json(f"{self.base}/namespaces/{ns}/jobs/a%2Fb%20job/runs")
        self.assertEqual((status, [r["id"] for r in runs["runs"]]), (200, [RUN_A]))
        node = f"dataset:{ns}:s3%3A%2F%2Fx%2Fy"
        status, answer = get_json(f"{self.base}/lineage?nodeId={node}&depth=1")
        self.assertEqual([n["id"] for n in answer["graph"]],
                         ["dataset:postgres://db:5432:s3://x/y", "job:postgres://db:5432:a/b job"])


class PagingTest(unittest.TestCase):

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        bodies = [event("START", f"r{i}", f"j{i}", f"2024-05-0{i + 1}T00:00:00Z",
                        outputs=[f"d{4 - i}"], namespace="paged") for i in range(5)]
        bodies += [event("START", "r5", "j1", "2024-06-01T00:00:00Z", namespace="paged"),
                   event("START", "r6", "j0", "2024-04-01T00:00:00Z", namespace="paged"),
                   event("START", "r7", "j0", "2024-04-02T00:00:00Z", namespace="paged"),
                   event("START", "r8", "other", "2024-04-02T00:00:00Z", namespace="other")]
        post_events(self.base, *bodies)

    def test_limit_offset_and_total_count(self):
        cases = [  # (path, names on the page, totalCount)
            ("/namespaces/paged/jobs", ["j1", "j4", "j3", "j2", "j0"], 5),
            ("/namespaces/paged/jobs?limit=2&offset=1", ["j4", "j3"], 5),
            ("/namespaces/paged/jobs?limit=0", [], 5),
            ("/namespaces/paged/jobs?offset=4&limit=", ["j0"], 5),
            ("/namespaces/paged/jobs?offset=9", [], 5),
            ("/namespaces/paged/jobs?limit=%2B1&limit=3", ["j1"], 5),
            ("/namespaces/paged/datasets?limit=2&offset=3", ["d3", "d4"], 5),
            ("/namespaces/paged/jobs/j0/runs?limit=2", ["r0", "r7"], 3),
            ("/namespaces/paged/jobs/j0/runs?offset=2", ["r6"], 3),
            ("/namespaces?offset=1", ["paged"], None),
            ("/namespaces?limit=1", ["other"], None),
        ]
        for path, names, total in cases:
            with self.subTest(path=path):
                status, answer = get_json(self.base + path)
                self.assertEqual(status, 200)
                key = path.split("?")[0].rsplit("/", 1)[1]
                self.assertEqual([item.get("name", item.get("id")) for item in answer[key]],
                                 names)
                self.assertEqual(answer.get("totalCount"), total)
                self.assertEqual(len(answer), 1 if total is None else 2)

    def test_thousands_of_jobs_page_cheaply(self):
        store = self.server.store
        for i in range(2500):
            store.add_event(json.loads(event("START", f"b{i}", f"bulk{i:04}",
                                             "2024-05-01T00:00:00Z", namespace="bulk")))
        seen = []
        for offset in (0, 1000, 2000, 3000):
            _, page = get_json(f"{self.base}/namespaces/bulk/jobs?limit=1000&offset={offset}")
            self.assertEqual(page["totalCount"], 2500)
            seen += [job["name"] for job in page["jobs"]]
        # Equal update times: the later arrival first.
        self.assertEqual(seen, [f"bulk{i:04}" for i in reversed(range(2500))])
        _, page = get_json(f"{self.base}/namespaces/bulk/jobs")
        self.assertEqual(len(page["jobs"]), 100)


class LineageGraphTest(unittest.TestCase):
    """A: x -> y, then D: y, a -> v (posted before B), B: y -> z, C: z -> w, each
    from a run that ended."""

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        post_events(self.base,
                    event("COMPLETE", "r1", "A", "2024-05-01T00:00:00Z", ["x"], ["y"], namespace="g"),
                    event("COMPLETE", "r2", "D", "2024-05-01T00:00:00Z", ["y", "a"], ["v"],
                          namespace="g"),
                    event("COMPLETE", "r3", "B", "2024-05-01T00:00:00Z", ["y"], ["z"], namespace="g"),
                    event("COMPLETE", "r4", "C", "2024-05-01T00:00:00Z", ["z"], ["w"], namespace="g"))

    def graph(self, query):
        status, answer = get_json(f"{self.base}/lineage?{query}")
        self.assertEqual(status, 200)
        return {node["id"].replace(":g:", " "): node for node in answer["graph"]}

    def test_depth_counts_hops_between_jobs(self):
        everything = ["dataset a", "dataset v", "dataset w", "dataset x", "dataset y",
                      "dataset z", "job A", "job B", "job C", "job D"]
        cases = [
            ("nodeId=dataset:g:y&depth=0", ["dataset x", "dataset y", "job A"]),  # its writer
            ("nodeId=dataset:g:x&depth=-3", ["dataset x", "dataset y", "job A"]),  # its reader
            ("nodeId=dataset:g:y&depth=1", ["dataset a", "dataset v", "dataset x", "dataset y",
                                            "dataset z", "job A", "job B", "job D"]),
            ("nodeId=job:g:C&depth=1", ["dataset w", "dataset y", "dataset z", "job B", "job C"]),
            ("nodeId=job:g:C&depth=2", everything),
            ("nodeId=dataset:g:w", everything),  # 20 by default
        ]
        for query, ids in cases:
            with self.subTest(query=query):
                self.assertEqual(list(self.graph(query)), ids)

    def test_edges_come_from_the_run_that_ended_last(self):
        post_events(self.base,
                    # Started only: no version, so no edge yet.
                    event("START", "r5", "E", "2024-05-02T00:00:00Z", ["w"], ["u"],
                          namespace="g"),
                    # C's next run no longer writes w, and an event of an
                    # unknown type makes no version.
                    event("START", "r6", "C", "2024-05-02T00:00:00Z", ["z"], namespace="g"),
                    event("FAILED", "r6", "C", "2024-05-02T00:01:00Z", namespace="g"),
                    event("FAIL", "r6", "C", "2024-05-02T00:02:00Z", namespace="g"))
        self.assertEqual(list(self.graph("nodeId=job:g:E&depth=1")), ["job E"])
        self.assertEqual(list(self.graph("nodeId=dataset:g:u")), ["dataset u"])
        self.assertEqual(list(self.graph("nodeId=dataset:g:w")), ["dataset w"])
        self.assertEqual(list(self.graph("nodeId=job:g:C&depth=0")), ["dataset z", "job C"])
        _, job = get_json(f"{self.base}/namespaces/g/jobs/C")
        self.assertEqual((job["inputs"], job["outputs"]), ([{"namespace": "g", "name": "z"}], []))

    def test_edges_stay_in_the_graph_and_are_sorted(self):
        graph = self.graph("nodeId=dataset:g:y&depth=0")
        self.assertEqual((graph["dataset y"]["inEdges"], graph["dataset y"]["outEdges"]),
                         ([{"origin": "job:g:A", "destination": "dataset:g:y"}], []))
        graph = self.graph("nodeId=dataset:g:y&depth=1")
        self.assertEqual(graph["dataset y"]["outEdges"],
                         [{"origin": "dataset:g:y", "destination": "job:g:B"},
                          {"origin": "dataset:g:y", "destination": "job:g:D"}])
        self.assertEqual(graph["job D"]["inEdges"],
                         [{"origin": "dataset:g:a", "destination": "job:g:D"},
                          {"origin": "dataset:g:y", "destination": "job:g:D"}])
        self.assertEqual(graph["job D"]["data"]["name"], "D")


def facet(**members):
    return {"_producer": "lintrace", "_schemaURL": "https://example.com/f.json", **members}


def with_facets(body, run=None, outputs=None):
    """The event `body` with run facets and facets of its outputs by name."""
    value = json.loads(body)
    if run:
        value["run"]["facets"] = run
    for item in value.get("outputs", []):
        item["facets"] = (outputs or {}).get(item["name"], {})
    for item in value.get("inputs", []):
        item["facets"] = (outputs or {}).get(item["name"], {})
    return json.dumps(value).encode()


def schema(*names):
    return facet(fields=[{"name": n, "type": "STRING"} for n in names])


def column_lineage(**fields):
    """columnLineage with each output field from "dataset.field" inputs."""
    return facet(fields={out: {"inputFields": [
        {"namespace": "sales", "name": i.split(".")[0], "field": i.split(".")[1]}
        for i in inputs]} for out, inputs in fields.items()})


class MoreReadsTest(unittest.TestCase):
    """One run, column lineage, search and the received events."""

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        nominal = facet(nominalStartTime="2024-05-01T00:00:00Z")
        self.sent = [
            # Raw bytes keep their spacing and escapes: the events answer
            # gives them back as they came.
            with_facets(event("START", RUN_A, "load", "2024-05-01T08:30:00Z", ["orders"],
                              ["totals"]), run={"nominalTime": nominal, "x": {"v": 1}},
                        outputs={"orders": {"schema": schema("id", "amount")},
                                 "totals": {"schema": schema("sum"),
                                            "columnLineage": column_lineage(sum=["orders.amount"])}}),
            b' {"eventType": "COMPLETE", "eventTime": "2024-05-01T08:31:00Z", "producer": "p",'
            b' "job": {"namespace": "sales", "name": "load"}, "run": {"runId": "' +
            RUN_A.encode() + b'", "facets": {"x": {"v": 2}}}, "outputs": [{"namespace": "sales",'
            b' "name": "totals", "facets": {}}], "note": "a\\u003cb"}',
            with_facets(event("START", RUN_B, "Report_Totals", "2024-05-02T09:00:00Z",
                              ["totals"], ["pdf"]),
                        outputs={"pdf": {"schema": schema("page"),
                                         "columnLineage": column_lineage(page=["totals.sum"])}}),
        ]
        post_events(self.base, *self.sent)

    def test_one_run_with_its_merged_facets(self):
        status, run = get_json(f"{self.base}/jobs/runs/{RUN_A}")
        self.assertEqual(status, 200)
        self.assertEqual((run["id"], run["state"], run["durationMs"], run["nominalStartTime"]),
                         (RUN_A, "COMPLETED", 60000, None))
        self.assertEqual(run["facets"]["x"], {"v": 2})
        self.assertEqual(run["args"], {"nominal_start_time": "2024-05-01T00:00:00.000000Z"})
        self.assertEqual(sorted(run["facets"]), ["nominalTime", "x"])
        unknown = RUN_B.replace("0b", "0c", 1)
        for path, status, answer in [
            (f"/jobs/runs/{unknown}", 404,
             b'{"code":404,"message":"Run \'%s\' not found."}' % unknown.encode()),
            ("/jobs/runs/not-a-uuid", 404, b'{"code":404,"message":"HTTP 404 Not Found"}'),
        ]:
            with self.subTest(path=path):
                self.assertEqual(request(self.base + path)[::2], (status, answer))

    def test_events_come_back_as_they_arrived(self):
        status, _, body = request(self.base + "/events/lineage")
        self.assertEqual(status, 200)
        raw = [b.strip() for b in self.sent]
        self.assertEqual(body, b'{"events":[' + b",".join(raw[::-1]) + b'],"totalCount":3}')
        cases = [  # (query, events by index into sent, totalCount)
            ("?sortDirection=asc", [0, 1, 2], 3),
            ("?limit=1&offset=1", [1], 3),
            ("?after=2024-05-01T08:31:00Z&before=2024-05-02T09:00:00Z", [1], 1),
            ("?after=2024-05-01T10:31:00%2B02:00&sortDirection=asc", [1, 2], 2),
        ]
        for query, which, total in cases:
            with self.subTest(query=query):
                _, answer = get_json(self.base + "/events/lineage" + query)
                self.assertEqual((answer["events"], answer["totalCount"]),
                                 ([json.loads(self.sent[i]) for i in which], total))
        for query, status in [("?limit=-1", 400), ("?after=yesterday", 404),
                              ("?sortDirection=up", 404)]:
            with self.subTest(query=query):
                self.assertEqual(request(self.base + "/events/lineage" + query)[0], status)

    def test_search_matches_names_without_regard_to_case(self):
        cases = [  # (query, [(type, name, nodeId)])
            ("?q=TOTAL", [("JOB", "Report_Totals", "job:sales:Report_Totals"),
                          ("DATASET", "totals", "dataset:sales:totals")]),
            ("?q=total&filter=DATASET", [("DATASET", "totals", "dataset:sales:totals")]),
            ("?q=o&limit=2", [("JOB", "Report_Totals", "job:sales:Report_Totals"),
                              ("JOB", "load", "job:sales:load")]),
            ("?q=o&namespace=other", []),
            ("?q=o&filter=JOB&before=2024-05-02", [("JOB", "load", "job:sales:load")]),
        ]
        for query, results in cases:
            with self.subTest(query=query):
                status, answer = get_json(self.base + "/search" + query)
                self.assertEqual(status, 200)
                self.assertEqual([(r["type"], r["name"], r["nodeId"])
                                  for r in answer["results"]], results)
                self.assertEqual(answer["totalCount"], len(results))
        for query, status, answer in [
            ("", 400, b'{"errors":["query param q must not be null"]}'),
            ("?q=a&filter=job", 404, b'{"code":404,"message":"HTTP 404 Not Found"}'),
            ("?q=a&limit=-1", 400,
             b'{"errors":["query param limit must be greater than or equal to 0"]}'),
        ]:
            with self.subTest(query=query):
                self.assertEqual(request(self.base + "/search" + query)[::2], (status, answer))

    def test_column_lineage_follows_input_fields(self):
        def graph(query):
            status, answer = get_json(self.base + "/column-lineage?" + query)
            self.assertEqual(status, 200)
            return {n["id"]: ([e["origin"] for e in n["inEdges"]],
                              [e["destination"] for e in n["outEdges"]]) for n in answer["graph"]}

        amount, total, page = ("datasetField:sales:orders:amount", "datasetField:sales:totals:sum",
                               "datasetField:sales:pdf:page")
        self.assertEqual(graph("nodeId=dataset:sales:pdf"),
                         {page: ([total], []), total: ([amount], [page]), amount: ([], [total])})
        self.assertEqual(graph("nodeId=datasetField:sales:totals:sum&depth=0"),
                         {total: ([amount], []), amount: ([], [total])})
        self.assertEqual(set(graph("nodeId=datasetField:sales:orders:amount&withDownstream=true")),
                         {amount, total, page})
        _, answer = get_json(self.base + "/column-lineage?nodeId=job:sales:load")
        node = answer["graph"][1]
        self.assertEqual((node["type"], node["data"]["field"], node["data"]["fieldType"],
                          node["data"]["inputFields"]),
                         ("DATASET_FIELD", "sum", "STRING",
                          [{"namespace": "sales", "dataset": "orders", "field": "amount"}]))
        missing = b'{"code":404,"message":"Could not find node"}'
        for query, status, answer in [
            ("nodeId=dataset:sales:nothing", 404, missing),
            ("nodeId=datasetField:sales:orders:id", 404, missing),  # a field with no lineage
            ("nodeId=column:x", 404, b'{"code":404,"message":"HTTP 404 Not Found"}'),
            ("depth=1", 400, b'{"errors":["query param nodeId must not be null"]}'),
        ]:
            with self.subTest(query=query):
                self.assertEqual(request(self.base + "/column-lineage?" + query)[::2],
                                 (status, answer))


RUN_C = "5a1d2c3b-4e5f-4071-8a9b-0c1d2e3f4a5b"


def call(method, url, body=None):
    """(status, decoded answer or None) of one request with any method."""
    req = urllib.request.Request(url, data=body, method=method,
                                 headers={"Content-Type": "application/json"} if body else {})
    try:
        with _DIRECT.open(req, timeout=10) as answer:
            status, data = answer.status, answer.read()
    except urllib.error.HTTPError as e:
        with e:
            status, data = e.code, e.read()
    return status, json.loads(data) if data else None


def with_parent(body, job, run_id, namespace="sales"):
    value = json.loads(body)
    value["run"]["facets"] = {"parent": facet(job={"namespace": namespace, "name": job},
                                              run={"runId": run_id})}
    return json.dumps(value).encode()


class ManagementTest(unittest.TestCase):
    """One object, tags, soft deletes, versions and parent jobs."""

    def setUp(self):
        self.server = LineageServer()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.base = self.server.url + "/api/v1"
        self.ns = self.base + "/namespaces/sales"
        post_events(
            self.base,
            with_facets(event("START", RUN_A, "load", "2024-05-01T08:30:00Z", ["orders"],
                              ["totals"]), outputs={"totals": {"schema": schema("sum")}}),
            event("COMPLETE", RUN_A, "load", "2024-05-01T08:31:00Z", ["orders"], ["totals"]),
            event("START", RUN_B, "load", "2024-05-02T08:30:00Z", ["orders"], ["totals"]),
            event("FAIL", RUN_B, "load", "2024-05-02T08:31:00Z", ["orders"], ["totals"]),
        )

    def test_unknown_objects_answer_the_servers_messages(self):
        cases = [
            ("GET", "/namespaces/nowhere/datasets/orders", "Namespace 'nowhere' not found."),
            ("DELETE", "/namespaces/nowhere", "Namespace 'nowhere' not found."),
            ("GET", "/namespaces/sales/datasets/gone", "Dataset 'gone' not found."),
            ("DELETE", "/namespaces/sales/datasets/gone", "Dataset 'gone' not found."),
            ("GET", "/namespaces/sales/datasets/gone/versions", "Dataset 'gone' not found."),
            ("POST", "/namespaces/sales/datasets/gone/tags/PII", "Dataset 'gone' not found."),
            ("POST", "/namespaces/sales/datasets/totals/fields/nope/tags/pii",
             "Field 'nope' not found for dataset 'totals'."),
            ("GET", "/namespaces/sales/jobs/gone", "Job 'gone' not found."),
            ("DELETE", "/namespaces/sales/jobs/gone", "Job 'gone' not found."),
            ("GET", "/namespaces/sales/jobs/gone/versions", "Job 'gone' not found."),
            ("POST", "/namespaces/sales/jobs/gone/tags/PII", "Job 'gone' not found."),
        ]
        for method, path, message in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(call(method, self.base + path),
                                 (404, {"code": 404, "message": message}))

    def test_one_dataset_and_job_with_tags(self):
        status, dataset = call("GET", self.ns + "/datasets/totals")
        self.assertEqual((status, dataset["name"], [f["name"] for f in dataset["fields"]]),
                         (200, "totals", ["sum"]))
        self.assertEqual(call("GET", self.base + "/tags"), (200, {"tags": []}))
        self.assertEqual(call("PUT", self.base + "/tags/PII", b'{"description":"personal"}'),
                         (200, {"name": "PII", "description": "personal"}))
        self.assertEqual(call("PUT", self.base + "/tags/PII", b"{}")[1]["description"],
                         "personal")
        _, tagged = call("POST", self.ns + "/datasets/totals/tags/Gold")
        self.assertEqual(tagged["tags"], ["Gold"])
        _, tagged = call("POST", self.ns + "/datasets/totals/fields/sum/tags/pii")
        self.assertEqual(tagged["fields"][0]["tags"], ["PII"])
        _, untagged = call("DELETE", self.ns + "/datasets/totals/tags/Gold")
        self.assertEqual(untagged["tags"], [])
        self.assertEqual(call("DELETE", self.ns + "/datasets/totals/tags/Gold")[0], 200)
        self.assertEqual([t["name"] for t in call("GET", self.base + "/tags")[1]["tags"]],
                         ["Gold", "PII"])
        status, job = call("POST", self.ns + "/jobs/load/tags/ops")
        self.assertEqual((status, job["tags"], job["latestRun"]), (200, ["ops"], None))
        status, job = call("GET", self.ns + "/jobs/load")
        self.assertEqual((status, job["latestRun"]["state"], len(job["latestRuns"])),
                         (200, "FAILED", 2))

    def test_soft_deletes_hide_until_the_next_event(self):
        status, gone = call("DELETE", self.ns + "/datasets/orders")
        self.assertEqual((status, gone["name"]), (200, "orders"))
        self.assertEqual(call("GET", self.ns + "/datasets/orders")[0], 404)
        self.assertEqual([d["name"] for d in get_json(self.ns + "/datasets")[1]["datasets"]],
                         ["totals"])
        status, gone = call("DELETE", self.ns + "/jobs/load")
        self.assertEqual((status, gone["name"], gone["latestRun"]), (200, "load", None))
        for path in ("/jobs/load", "/jobs/load/runs", "/jobs/load/versions"):
            self.assertEqual(call("GET", self.ns + path)[0], 404, path)
        self.assertEqual(get_json(f"{self.base}/jobs/runs/{RUN_A}")[0], 200)
        post_events(self.base, event("START", RUN_C, "load", "2024-05-03T08:00:00Z", ["orders"]))
        self.assertEqual(call("GET", self.ns + "/jobs/load")[0], 200)
        self.assertEqual(call("GET", self.ns + "/datasets/orders")[0], 200)

        status, space = call("DELETE", self.ns)
        self.assertEqual((status, space["isHidden"]), (200, False))
        self.assertEqual(call("DELETE", self.ns)[0], 200)
        self.assertEqual(get_json(self.ns)[1]["isHidden"], True)
        self.assertEqual(get_json(self.ns + "/jobs")[1], {"jobs": [], "totalCount": 0})
        self.assertEqual(get_json(self.ns + "/datasets")[1], {"datasets": [], "totalCount": 0})
        post_events(self.base, event("START", RUN_C, "load", "2024-05-03T09:00:00Z"))
        self.assertEqual(get_json(self.ns)[1]["isHidden"], False)
        self.assertEqual([j["name"] for j in get_json(self.ns + "/jobs")[1]["jobs"]], ["load"])
        self.assertEqual(get_json(self.ns + "/datasets")[1]["totalCount"], 0)

    def test_versions_newest_first(self):
        _, versions = call("GET", self.ns + "/datasets/totals/versions")
        self.assertEqual(versions["totalCount"], 2)
        self.assertEqual([(v["createdAt"], v["createdByRun"]["id"], len(v["fields"]))
                          for v in versions["versions"]],
                         [("2024-05-02T08:30:00.000000Z", RUN_B, 0),
                          ("2024-05-01T08:30:00.000000Z", RUN_A, 1)])
        self.assertEqual(call("GET", self.ns + "/datasets/totals")[1]["currentVersion"],
                         versions["versions"][0]["version"])
        self.assertEqual(call("GET", self.ns + "/datasets/totals/versions?limit=-1")[0], 500)
        # Both runs read and wrote the same datasets: one version, whose
        # latest run is the last that ended in it.
        _, versions = call("GET", self.ns + "/jobs/load/versions")
        self.assertEqual(list(versions), ["versions"])
        self.assertEqual([(v["inputs"], v["latestRun"]["id"]) for v in versions["versions"]],
                         [([{"namespace": "sales", "name": "orders"}], RUN_B)])

    def test_values_the_server_derives_from_each_event(self):
        documented = with_facets(
            event("START", RUN_C, "load", "2024-05-03T08:00:00Z", outputs=["totals"]),
            outputs={"totals": {"documentation": facet(description="sums"),
                                "lifecycleStateChange": facet(lifecycleStateChange="drop")}})
        post_events(self.base, documented)
        _, dataset = call("GET", self.ns + "/datasets/totals")
        self.assertEqual((dataset["description"], dataset["deleted"],
                          dataset["lastLifecycleState"]), ("sums", True, "drop"))
        post_events(self.base,
                    event("COMPLETE", RUN_C, "load", "2024-05-03T08:01:00Z", outputs=["totals"]))
        _, dataset = call("GET", self.ns + "/datasets/totals")
        self.assertEqual((dataset["description"], dataset["deleted"]), (None, False))
        # A child's event without the parent facet keeps the parent but not
        # the short name.
        post_events(self.base,
                    with_parent(event("START", RUN_C, "t", "2024-05-03T09:00:00Z"), "dag",
                                "7d4e2f10-0a1b-4c2d-8e3f-405162738495"),
                    event("COMPLETE", RUN_C, "dag.t", "2024-05-03T09:01:00Z"))
        _, job = call("GET", self.ns + "/jobs/dag.t")
        self.assertEqual((job["simpleName"], job["parentJobName"]), ("dag.t", "dag"))

    def test_static_events_make_versions_without_runs(self):
        schema_defs = "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/"
        dataset_event = json.dumps({
            "eventTime": "2024-05-04T10:00:00Z", "producer": "p", "schemaURL": schema_defs + "DatasetEvent",
            "dataset": {"namespace": "sales", "name": "static", "facets": {"schema": schema("a")}}})
        job_event = json.dumps({
            "eventTime": "2024-05-04T10:00:00Z", "producer": "p", "schemaURL": schema_defs + "JobEvent",
            "job": {"namespace": "sales", "name": "load"},
            "inputs": [{"namespace": "sales", "name": "static"}]}).encode()
        # The same content twice makes one version.
        post_events(self.base, dataset_event.encode(), dataset_event.encode(), job_event)
        _, versions = call("GET", self.ns + "/datasets/static/versions")
        self.assertEqual([(v["createdByRun"], [f["name"] for f in v["fields"]])
                          for v in versions["versions"]], [(None, ["a"])])
        _, versions = call("GET", self.ns + "/jobs/load/versions")
        self.assertEqual([(v["inputs"], v["outputs"], v["latestRun"] and v["latestRun"]["id"])
                          for v in versions["versions"]],
                         [([{"namespace": "sales", "name": "static"}],
                           [{"namespace": "sales", "name": "totals"}], None),
                          ([{"namespace": "sales", "name": "orders"}],
                           [{"namespace": "sales", "name": "totals"}], RUN_B)])
        # Its inputs replace the job's edges; the side it leaves empty keeps them.
        self.assertEqual(sorted(self.graph_ids("job:sales:load")),
                         ["dataset:sales:static", "dataset:sales:totals", "job:sales:load"])
        # The events query lists none of them, but counts each one sent.
        for query, types, total in [
                ("?sortDirection=asc", ["START", "COMPLETE", "START", "FAIL"], 7),
                ("?after=2024-05-04T00:00:00Z", [], 3)]:
            with self.subTest(query=query):
                _, answer = get_json(self.base + "/events/lineage" + query)
                self.assertEqual(([e["eventType"] for e in answer["events"]],
                                  answer["totalCount"]), (types, total))

    def graph_ids(self, node):
        _, answer = get_json(f"{self.base}/lineage?nodeId={node}&depth=0")
        return [n["id"] for n in answer["graph"]]

    def test_parent_jobs_as_the_server_files_them(self):
        parent_run = "7d4e2f10-0a1b-4c2d-8e3f-405162738495"
        post_events(
            self.base,
            with_parent(event("START", RUN_C, "task1", "2024-05-03T10:00:00Z"), "the_dag",
                        parent_run),
            # A grandchild names the child by its stored name and run.
            with_parent(event("COMPLETE", "6b5a4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d", "spark",
                              "2024-05-03T10:01:00Z"), "the_dag.task1", RUN_C),
            # The old form names the child's own job: the parent is its head.
            with_parent(event("START", "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", "dag2.task",
                              "2024-05-03T10:02:00Z"), "dag2.task", "not-a-uuid"),
        )
        jobs = {j["name"]: j for j in get_json(self.ns + "/jobs")[1]["jobs"]}
        shown = {name: (j["simpleName"], j["parentJobName"]) for name, j in jobs.items()}
        self.assertEqual(shown, {"load": ("load", None), "the_dag": ("the_dag", None),
                                 "the_dag.task1": ("task1", "the_dag"),
                                 "the_dag.task1.spark": ("spark", "the_dag.task1"),
                                 "dag2": ("dag2", None), "dag2.task": ("task", "dag2")})
        self.assertEqual((jobs["the_dag"]["parentJobUuid"] is None,
                          jobs["the_dag.task1"]["parentJobUuid"] is None), (True, False))
        self.assertEqual((jobs["the_dag"]["currentVersion"], jobs["the_dag"]["latestRun"]["id"],
                          jobs["the_dag"]["latestRun"]["state"]), (None, parent_run, "RUNNING"))
        self.assertEqual(call("GET", self.ns + "/jobs/task1")[0], 404)
        # The non-UUID parent run ID became a name-based one.
        dag2_run = jobs["dag2"]["latestRun"]["id"]
        self.assertNotEqual(dag2_run, "not-a-uuid")
        self.assertRegex(dag2_run, r"^[0-9a-f]{8}-[0-9a-f]{4}-5")
        # The server finds a job to tag by its simple name: a child breaks it.
        self.assertEqual(call("POST", self.ns + "/jobs/the_dag.task1/tags/x")[0], 500)


class ApiKeyTest(unittest.TestCase):

    def test_only_the_right_bearer_token_passes(self):
        server = start_server(require_api_key="k3y")
        self.addCleanup(server.stop)
        url = f"http://127.0.0.1:{server.port}/api/v1/namespaces"
        refused = (401, "Bearer", b'{"code":401,"message":"HTTP 401 Unauthorized"}')
        cases = [
            ({}, refused),
            ({"Authorization": "Bearer k3y2"}, refused),
            ({"Authorization": "Bearer  k3y"}, refused),
            ({"Authorization": "Basic azN5Og=="}, refused),
            ({"Authorization": "Bearer k3y"}, (200, None, b'{"namespaces":[]}')),
            ({"Authorization": "bearer k3y"}, (200, None, b'{"namespaces":[]}')),
        ]
        for headers, (status, challenge, body) in cases:
            with self.subTest(headers=headers):
                answer = request(url, headers=headers)
                self.assertEqual((answer[0], answer[1]["WWW-Authenticate"], answer[2]),
                                 (status, challenge, body))
        # Every route is behind the key, the event POST too, and nothing is stored.
        status, _, _ = request(url.replace("namespaces", "lineage"), b"{}",
                               {"Content-Type": "application/json"})
        self.assertEqual((status, server.store.events), (401, []))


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


class GeneratedBodyTest(unittest.TestCase):

    def test_repeated_body_and_gzip_bomb_carry_their_length(self):
        size = 3 * (1 << 20) + 5  # whole chunks and a rest
        script = [Answer(400, body=repeated_body(size, b"y")),
                  Answer(400, [("Content-Encoding", "gzip")], gzip_bomb(size))]
        with LineageServer(script) as server:
            plain = raw_exchange(server.port, b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n")
            zipped = raw_exchange(server.port, b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n")
        head, body = plain.split(b"\r\n\r\n", 1)
        self.assertIn(f"Content-Length: {size}\r\n".encode(), head + b"\r\n")
        self.assertEqual(body, b"y" * size)
        head, body = zipped.split(b"\r\n\r\n", 1)
        self.assertIn(b"Content-Encoding: gzip\r\n", head + b"\r\n")
        self.assertIn(f"Content-Length: {len(body)}\r\n".encode(), head + b"\r\n")
        self.assertEqual(gzip.decompress(body), b"x" * size)  # the trailer's CRC is checked

    def test_a_four_gigabyte_bomb_is_a_few_megabytes_made_of_nothing_large(self):
        for data, count in ((b"ab", 5), (b"x" * 1000, 7), (b"q", 1), (b"z", 0)):
            self.assertEqual(crc32_repeated(data, count), zlib.crc32(data * count))
        bomb = gzip_bomb(4 << 30)
        self.assertLess(bomb.length, 5 << 20)
        chunks = bomb.chunks()
        inflate = zlib.decompressobj(31)
        out = inflate.decompress(next(chunks) + next(chunks), 1 << 24)
        self.assertEqual(out, b"x" * len(out))
        self.assertGreater(len(out), 1 << 23)


class WireFaultTest(unittest.TestCase):

    def test_trickle_spaces_out_the_body(self):
        with LineageServer([Answer(200, body=b"abcd", trickle=(1, 0.1))]) as server:
            started = time.monotonic()
            self.assertEqual(request(server.url + "/")[2], b"abcd")
            self.assertGreaterEqual(time.monotonic() - started, 0.3)

    def test_reset_ends_the_connection_without_an_answer(self):
        with LineageServer([Answer(reset=True)]) as server:
            with self.assertRaises(ConnectionResetError):
                raw_exchange(server.port, b"GET / HTTP/1.1\r\n\r\n")
            self.assertEqual([r.target for r in server.requests], ["/"])

    def test_every_nth_request_meets_a_fault_and_stored_events_are_kept(self):
        server = start_server(fail_every=2, fail_seed=7)
        self.addCleanup(server.stop)
        outcomes = []
        for n in range(40):
            body = event("START", f"00000000-0000-4000-8000-{n:012d}", f"job{n}",
                         "2024-05-01T08:30:00Z")
            try:
                outcomes.append(request(f"http://127.0.0.1:{server.port}/api/v1/lineage", body)[0])
            except (ConnectionError, urllib.error.URLError, http.client.HTTPException):
                outcomes.append("reset")
        self.assertEqual(outcomes[0::2], [201] * 20)
        counts = server.fault_counts
        self.assertEqual(sum(counts.values()), 20)
        self.assertEqual(set(counts), set(FAULT_KINDS))  # 20 draws of 4 kinds, seed 7
        self.assertEqual([o for o in outcomes[1::2] if o != "reset"],
                         [o for o in outcomes[1::2] if o in (500, 503)])
        self.assertEqual(outcomes.count(500) + outcomes.count(503),
                         counts["500"] + counts["503"])
        # The events of the successes and of the stored-then-reset faults.
        self.assertEqual(len(server.store.events), 20 + counts["stored-then-reset"])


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
        process = subprocess.Popen([sys.executable, script, "--port", "0",
                                    "--require-api-key", "k3y", "--fail-every", "3"],
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            line = process.stdout.readline().decode()
            self.assertRegex(line, r"^listening on http://127\.0\.0\.1:\d+\n$")
            url = line.split()[-1] + "/api/v1/namespaces"
            self.assertEqual(request(url)[0], 401)
            self.assertEqual(request(url, headers={"Authorization": "Bearer k3y"})[0], 200)
            try:  # the third request meets the fault that --fail-every 3 promises
                status = request(url, headers={"Authorization": "Bearer k3y"})[0]
            except (ConnectionError, urllib.error.URLError, http.client.HTTPException):
                status = "reset"
            self.assertIn(status, (500, 503, "reset"))
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=10), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
            process.stdout.close()


if __name__ == "__main__":
    unittest.main()
