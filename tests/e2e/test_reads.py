"""The read side for scripts, end to end against the stand-in: the JSON form of
every listing, one run, the lineage of a job and of columns, search, and the
events the server received."""

import json
import os
import subprocess
import unittest
import urllib.parse
import urllib.request

from harness import Answer, E2ETestCase

RUN_A = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
RUN_B = "0b6f1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def tool_json(value, indent=2):
    """`value` in the tool's JSON form: sorted keys, two spaces a level (or
    compact with indent=None), and its escapes of < > & U+2028 U+2029, which
    only strings can hold."""
    if indent is None:
        text = json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(",", ":"))
    else:
        text = json.dumps(value, sort_keys=True, ensure_ascii=False, indent=indent)
    for raw, escaped in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                         ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(raw, escaped)
    return text


def get_json(url):
    with _DIRECT.open(url, timeout=10) as answer:
        return json.loads(answer.read())


def facet(**members):
    return {"_producer": "https://example.com/p", "_schemaURL": "https://example.com/f.json",
            **members}


def event(event_type, run_id, job, time, inputs=(), outputs=(), namespace="sales",
          run_facets=None, dataset_facets=None):
    def ref(name):
        item = {"namespace": namespace, "name": name}
        if dataset_facets and name in dataset_facets:
            item["facets"] = dataset_facets[name]
        return item

    body = {"eventType": event_type, "eventTime": time, "producer": "https://example.com/p",
            "schemaURL": "https://openlineage.io/spec/1-0-5/OpenLineage.json",
            "job": {"namespace": namespace, "name": job},
            "run": {"runId": run_id, **({"facets": run_facets} if run_facets else {})},
            "inputs": [ref(n) for n in inputs], "outputs": [ref(n) for n in outputs]}
    return body


def schema(*names):
    return facet(fields=[{"name": n, "type": "STRING"} for n in names])


def columns(**fields):
    """A columnLineage facet: each output field from "dataset.field" inputs."""
    return facet(fields={out: {"inputFields": [
        {"namespace": "sales", "name": i.split(".")[0], "field": i.split(".")[1]}
        for i in inputs]} for out, inputs in fields.items()})


class ReadsTest(E2ETestCase):

    def setUp(self):
        self.server = self.start_server()
        self.base = self.server.url + "/api/v1"
        for body in (
            event("START", RUN_A, "load", "2024-05-01T08:30:00Z", ["orders"], ["totals"],
                  run_facets={"nominalTime": facet(nominalStartTime="2024-05-01T00:00:00Z",
                                                   nominalEndTime="2024-05-02T00:00:00Z")},
                  dataset_facets={"orders": {"schema": schema("id", "amount")},
                                  "totals": {"schema": schema("sum"),
                                             "columnLineage": columns(sum=["orders.amount"])}}),
            event("COMPLETE", RUN_A, "load", "2024-05-01T08:31:00.5Z", outputs=["totals"]),
            event("START", RUN_B, "report<1>", "2024-05-02T09:00:00Z", ["totals"], ["pdf"],
                  dataset_facets={"pdf": {"schema": schema("page"),
                                          "columnLineage": columns(page=["totals.sum"])}}),
        ):
            self.server.store.add_event(body)

    def env(self, **extra):
        return self.server.env(MARQUEZ_NAMESPACE="sales", **extra)

    def test_listings_as_json_are_the_answers_items(self):
        cases = [  # (command, answer path, envelope key)
            (["list", "namespaces"], "/namespaces", "namespaces"),
            (["list", "jobs"], "/namespaces/sales/jobs", "jobs"),
            (["list", "datasets"], "/namespaces/sales/datasets", "datasets"),
            (["job", "get"], "/namespaces/sales/jobs", "jobs"),
            (["dataset", "get"], "/namespaces/sales/datasets", "datasets"),
            (["job", "runs", "-name", "load"], "/namespaces/sales/jobs/load/runs", "runs"),
        ]
        for args, path, key in cases:
            with self.subTest(args=args):
                items = get_json(self.base + path)[key]
                self.assertRun(args + ["-format", "json"], self.env(),
                               stdout=tool_json(items) + "\n", stderr="", status=0)
        # Nothing found is an empty array; text stays the default.
        self.assertRun(["job", "get", "-namespace", "nowhere", "-format", "json"], self.env(),
                       stdout="[]\n", stderr="", status=0)
        self.assertRun(["job", "get", "-namespace", "nowhere", "-format", "text"], self.env(),
                       stdout="No jobs found in namespace 'nowhere'\n", stderr="", status=0)

    def test_every_page_goes_into_one_array(self):
        for i in range(1234):
            self.server.store.add_event(event("COMPLETE", f"00000000-0000-4000-8000-{i:012d}",
                                              f"job{i:04d}", "2024-06-01T00:00:00Z",
                                              namespace="big"))
        result = self.lintrace(["list", "jobs", "-namespace", "big", "-format", "json"],
                               self.env())
        self.assertEqual((result.status, result.stderr), (0, b""))
        jobs = json.loads(result.stdout)
        self.assertEqual([j["name"] for j in jobs], [f"job{i:04d}" for i in reversed(range(1234))])
        self.assertEqual([r.target.split("?")[-1] for r in self.server.requests],
                         ["/api/v1/namespaces/big/jobs", "limit=1000&offset=100",
                          "limit=1000&offset=1100"])

    def test_a_page_that_fails_leaves_the_array_open(self):
        self.server.set_script([Answer.json({"runs": [{"id": "r1"}], "totalCount": 2}),
                                Answer(500, body="down")])
        self.assertRun(["job", "runs", "-name", "load", "-format", "json"], self.env(),
                       stdout='[\n  {\n    "id": "r1"\n  }',
                       stderr="Error getting job runs: API error (status 500): down\n", status=1)

    def test_other_formats_are_option_problems(self):
        for args in (["list", "jobs"], ["job", "runs", "-name", "x"], ["dataset", "get"],
                     ["run", "get", "-run-id", RUN_A], ["events"], ["search", "x"]):
            with self.subTest(args=args):
                result = self.lintrace(args + ["-format", "JSON"], self.env())
                self.assertEqual(result.status, 2)
                self.assertTrue(result.stderr.startswith(
                    b'invalid value "JSON" for flag -format: want text or json\nUsage of '),
                    result.stderr)
        # lineage keeps its rule: anything but "json" is the text report.
        result = self.lintrace(["lineage", "-name", "orders", "-format", "JSON"], self.env())
        self.assertEqual(result.status, 0)
        self.assertTrue(result.stdout.startswith(b"Lineage for dataset 'sales/orders':"))
        self.assertEqual([r.method for r in self.server.requests], ["GET"])

    def test_one_run(self):
        self.assertRun(["run", "get", "-run-id", RUN_A], self.env(),
                       stdout=f"Run '{RUN_A}':\n\n"
                              f"  Run ID: {RUN_A}\n"
                              "  State: COMPLETED\n"
                              "  Created: 2024-05-01T08:30:00.000000Z\n"
                              "  Started: 2024-05-01T08:30:00.000000Z\n"
                              "  Ended: 2024-05-01T08:31:00.500000Z\n"
                              "  Duration: 60500 ms\n"
                              "  Nominal start: 2024-05-01T00:00:00Z\n"
                              "  Nominal end: 2024-05-02T00:00:00Z\n"
                              "  Job: sales/load\n"
                              f"  Job version: {get_json(self.base + '/jobs/runs/' + RUN_A)['jobVersion']['version']}\n"
                              "  Facets: nominalTime\n",
                       stderr="", status=0)
        self.assertRun(["run", "get", "-run-id", RUN_A, "-format", "json"], self.env(),
                       stdout=tool_json(get_json(self.base + "/jobs/runs/" + RUN_A)) + "\n",
                       stderr="", status=0)
        self.assertEqual(self.server.requests[0].target, f"/api/v1/jobs/runs/{RUN_A}")
        unknown = "00000000-0000-4000-8000-000000000000"
        cases = [
            (["run", "get", "-run-id", unknown], 1,
             "Error getting run: API error (status 404): "
             f"{{\"code\":404,\"message\":\"Run '{unknown}' not found.\"}}\n"),
            (["run", "get", "-run-id", "a/b"], 1,
             'Error getting run: API error (status 404): '
             '{"code":404,"message":"HTTP 404 Not Found"}\n'),
            (["run", "get"], 1, "Error: -run-id is required\n"),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                self.assertRun(args, self.env(), stdout="", stderr=stderr, status=status)
        self.assertEqual(self.server.requests[-1].target, "/api/v1/jobs/runs/a%2Fb")

    def test_a_failed_run_shows_its_error(self):
        # The errorMessage facet's message and the top of its stack trace;
        # a run without the facet keeps its lines (test_one_run).
        trace = "".join(f"  at step{i} (job.py:{i})\r\n" for i in range(8))
        cases = [
            (facet(message="division by zero", programmingLanguage="python",
                   stackTrace="Traceback:\n" + trace),
             "  Error: division by zero\n  Stack trace:\n    Traceback:\n"
             + "".join(f"      at step{i} (job.py:{i})\n" for i in range(4))
             + "    (4 more lines)\n"),
            (facet(message="bad\x1b]0;title\x07", programmingLanguage="sql",
                   stackTrace="one\ntwo\n\n"),
             "  Error: bad\\x1b]0;title\\x07\n  Stack trace:\n    one\n    two\n"),
            (facet(message=["no text"], programmingLanguage="sh"), "  Error: -\n"),
        ]
        for i, (error, lines) in enumerate(cases):
            run_id = f"00000000-0000-4000-8000-{i:012d}"
            self.server.store.add_event(event("FAIL", run_id, "broken", "2024-05-03T10:00:00Z",
                                              run_facets={"errorMessage": error}))
            with self.subTest(error=error):
                result = self.lintrace(["run", "get", "-run-id", run_id], self.env())
                self.assertEqual((result.status, result.stderr), (0, b""))
                self.assertTrue(result.stdout.decode().endswith(
                    "  Facets: errorMessage\n" + lines), result.stdout.decode())

    def test_a_child_job_named_alone(self):
        # The server files task1, run under the_dag, as the_dag.task1: a 404
        # for task1 names it, from one search.
        parent = facet(run={"runId": RUN_A}, job={"namespace": "sales", "name": "the_dag"})
        for job in ("task1", "task10", "other.task1x"):
            self.server.store.add_event(event("START", RUN_B, job, "2024-05-03T10:00:00Z",
                                              run_facets={"parent": parent}))
        not_found = ("Error getting job runs: API error (status 404): "
                     "{\"code\":404,\"message\":\"Job 'task1' not found.\"}\n")
        for form in ([], ["-format", "json"]):
            with self.subTest(form=form):
                before = len(self.server.requests)
                self.assertRun(["job", "runs", "-name", "task1", *form], self.env(), stdout="",
                               stderr=not_found + "hint: the server files a job run under a "
                                      "parent as <parent>.<job>: try -name the_dag.task1\n",
                               status=1)
                self.assertEqual([r.target for r in self.server.requests[before:]],
                                 ["/api/v1/namespaces/sales/jobs/task1/runs",
                                  "/api/v1/search?q=task1&filter=JOB&limit=100&namespace=sales"])
        # No child of that name, or another namespace: the 404 alone.
        self.assertRun(["job", "runs", "-name", "task2"], self.env(), stdout="", status=1,
                       stderr="Error getting job runs: API error (status 404): "
                              "{\"code\":404,\"message\":\"Job 'task2' not found.\"}\n")
        self.assertRun(["job", "runs", "-name", "task1", "-namespace", "elsewhere"], self.env(),
                       stdout="", status=1,
                       stderr="Error getting job runs: API error (status 404): "
                              "{\"code\":404,\"message\":\"Namespace 'elsewhere' not found.\"}\n")

    def test_a_pipeline_step_read_back(self):
        # A step run through exec, then its run as JSON: the server's Run.
        done = self.lintrace(["exec", "-job", "nightly", "-nominal-start", "2024-05-01T00:00:00Z",
                              "--", "sh", "-c", "exit 0"], self.env())
        self.assertEqual(done.status, 0, done.stderr)
        run_id = self.server.events[-1]["run"]["runId"]
        self.assertEqual([e["eventType"] for e in self.server.events[-2:]], ["START", "COMPLETE"])
        result = self.lintrace(["run", "get", "-run-id", run_id, "-format", "json"], self.env())
        self.assertEqual((result.status, result.stderr), (0, b""))
        run = json.loads(result.stdout)
        self.assertEqual(result.stdout.decode(),
                         tool_json(get_json(self.base + "/jobs/runs/" + run_id)) + "\n")
        self.assertEqual((run["id"], run["state"], run["facets"]["nominalTime"]["nominalStartTime"]),
                         (run_id, "COMPLETED", "2024-05-01T00:00:00Z"))

    def test_lineage_of_a_job(self):
        answer = get_json(self.base + "/lineage?nodeId=job:sales:report%3C1%3E&depth=10")
        self.assertRun(["lineage", "-job", "report<1>", "-format", "json"], self.env(),
                       stdout=tool_json(answer) + "\n", stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/lineage?nodeId=job:sales:report%3C1%3E&depth=10")
        self.assertRun(["lineage", "-job", "load", "-depth", "0"], self.env(),
                       stdout="Lineage for job 'sales/load':\n\n"
                              "📦 Datasets (2):\n  • dataset:sales:orders\n  • dataset:sales:totals\n"
                              "\n⚙️  Jobs (1):\n  • job:sales:load\n"
                              "    ← Inputs:\n      - dataset:sales:orders\n"
                              "    → Outputs:\n      - dataset:sales:totals\n\n",
                       stderr="", status=0)
        self.assertRun(["lineage", "-job", "nobody"], self.env(), stdout="",
                       stderr="Error getting lineage: API error (status 404): "
                              "{\"code\":404,\"message\":\"Job 'nobody' not found.\"}\n",
                       status=1)

    def test_column_lineage(self):
        self.assertRun(["lineage", "-column", "-name", "pdf"], self.env(),
                       stdout="Column lineage for dataset 'sales/pdf':\n\n"
                              "  • datasetField:sales:pdf:page\n"
                              "    ← datasetField:sales:totals:sum\n\n"
                              "  • datasetField:sales:totals:sum\n"
                              "    ← datasetField:sales:orders:amount\n\n",
                       stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/column-lineage?nodeId=dataset:sales:pdf&depth=10"
                         "&withDownstream=false")
        answer = get_json(self.base + "/column-lineage?nodeId=datasetField:sales:orders:amount"
                          "&depth=10&withDownstream=true")
        self.assertRun(["lineage", "-column", "-name", "orders", "-field", "amount", "-downstream",
                        "-format", "json"], self.env(),
                       stdout=tool_json(answer) + "\n", stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/column-lineage?nodeId=datasetField:sales:orders:amount"
                         "&depth=10&withDownstream=true")
        missing = ('Error getting column lineage: API error (status 404): '
                   '{"code":404,"message":"Could not find node"}\n')
        for args in (["-name", "nothing"], ["-name", "orders", "-field", "id"]):
            with self.subTest(args=args):
                self.assertRun(["lineage", "-column"] + args, self.env(), stdout="",
                               stderr=missing, status=1)

    def test_lineage_option_problems(self):
        cases = [
            (["-name", "a", "-job", "b"], "-name and -job cannot be given together"),
            (["-name", "a", "-field", "f"], "-field needs -column"),
            (["-name", "a", "-downstream"], "-downstream needs -column"),
            (["-column", "-job", "a", "-field", "f"], "-field needs -name, not -job"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.lintrace(["lineage"] + args, self.env())
                self.assertEqual(result.status, 2)
                self.assertTrue(result.stderr.startswith(message.encode() + b"\nUsage of lineage:"),
                                result.stderr)
        self.assertRun(["lineage", "-column"], self.env(), stdout="",
                       stderr="Error: -name is required\n", status=1)
        self.assertEqual(self.server.requests, [])

    def test_search(self):
        self.assertRun(["search", "TOTAL"], self.env(),
                       stdout="Search results for 'TOTAL':\n\n"
                              "  • sales/totals [DATASET] - dataset:sales:totals\n",
                       stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target, "/api/v1/search?q=TOTAL&limit=10")
        answer = get_json(self.base + "/search?q=o&filter=JOB&limit=1&namespace=sales")
        self.assertRun(["search", "-type", "job", "-limit", "1", "-namespace", "sales",
                        "-format", "json", "o"], self.env(),
                       stdout=tool_json(answer["results"]) + "\n", stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/search?q=o&filter=JOB&limit=1&namespace=sales")
        self.assertRun(["search", "nothing like it"], self.env(),
                       stdout="No results found for 'nothing like it'\n", stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/search?q=nothing%20like%20it&limit=10")
        self.assertRun(["search"], self.env(), stdout="",
                       stderr="Error: a search text is required\n", status=1)
        result = self.lintrace(["search", "-type", "stream", "x"], self.env())
        self.assertEqual(result.status, 2)
        self.assertRun(["search", "-limit", "-1", "x"], self.env(), stdout="",
                       stderr='Error getting search results: API error (status 400): '
                              '{"errors":["query param limit must be greater than or equal to 0"]}\n',
                       status=1)

    def test_events_read_back_what_was_sent(self):
        # What the tool sends, it reads back, one compact object a line.
        sent = self.server.store.events
        self.assertRun(["events"], self.env(),
                       stdout="".join(tool_json(e, None) + "\n" for e in sent), stderr="",
                       status=0)
        self.assertEqual(self.server.requests[-1].target, "/api/v1/events/lineage?sortDirection=asc")
        self.assertRun(["events", "-format", "json"], self.env(), stdout=tool_json(sent) + "\n",
                       stderr="", status=0)
        self.assertRun(["events", "-after", "2024-05-01T08:31:00+00:00", "-before",
                        "2024-05-02T09:00:00Z", "-limit", "5"], self.env(),
                       stdout=tool_json(sent[1], None) + "\n", stderr="", status=0)
        self.assertEqual(self.server.requests[-1].target,
                         "/api/v1/events/lineage?sortDirection=asc"
                         "&after=2024-05-01T08%3A31%3A00%2B00%3A00"
                         "&before=2024-05-02T09%3A00%3A00Z&limit=5&offset=0")
        self.assertRun(["events", "-after", "yesterday"], self.env(), stdout="",
                       stderr='Error getting events: API error (status 404): '
                              '{"code":404,"message":"HTTP 404 Not Found"}\n', status=1)

    def test_events_replayed_into_another_server_give_the_same_lineage(self):
        # lintrace events | lintrace event send, from the stand-in to a fresh one.
        second = self.start_server()
        binary = os.environ["LINTRACE_BIN"]
        env = {"PATH": os.environ.get("PATH", ""), "MARQUEZ_NAMESPACE": "sales",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        reader = subprocess.Popen([binary, "events", "-marquez", self.server.url],
                                  stdout=subprocess.PIPE, env=env)
        sender = subprocess.run([binary, "event", "send", "-marquez", second.url],
                                stdin=reader.stdout, capture_output=True, env=env, timeout=30)
        reader.stdout.close()
        self.assertEqual((reader.wait(timeout=30), sender.returncode, sender.stderr), (0, 0, b""))
        self.assertEqual(second.events, self.server.events)
        for path in ("/lineage?nodeId=dataset:sales:totals&depth=5",
                     "/column-lineage?nodeId=dataset:sales:pdf&depth=5",
                     "/namespaces/sales/jobs/load/runs"):
            with self.subTest(path=path):
                self.assertEqual(get_json(second.url + "/api/v1" + path),
                                 get_json(self.base + path))

    def test_events_are_all_or_nothing(self):
        # Servers that ignore the paging keys, or fail part way: the text
        # form prints nothing but the whole history, so a replay through a
        # pipe under pipefail copies nothing and fails.
        events = [event("RUNNING", RUN_B, "many", f"2025-01-01T00:{i // 60:02d}:{i % 60:02d}Z")
                  for i in range(150)]

        def page(request, ignore_offset=False, ignore_limit=False, total=True):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.target).query)
            limit = 150 if ignore_limit else int(query.get("limit", ["100"])[0])
            offset = 0 if ignore_offset else int(query.get("offset", ["0"])[0])
            body = {"events": events[offset:offset + limit]}
            if total:
                body["totalCount"] = len(events)
            return Answer.json(body)

        repeats = ("Error getting events: the server repeats items: "
                   "it ignores the offset of a page\n")
        cases = [
            ("the offset ignored", [lambda r: page(r, ignore_offset=True)], 1, "", repeats),
            ("both keys ignored, no totalCount",
             [lambda r: page(r, ignore_offset=True, ignore_limit=True, total=False)], 0,
             "".join(tool_json(e, None) + "\n" for e in events), ""),
            ("the second page fails", [page, Answer(500, body="down")], 1, "",
             "Error getting events: API error (status 500): down\n"),
        ]
        for what, script, status, stdout, stderr in cases:
            self.server.set_script(script)
            with self.subTest(what):
                self.assertRun(["events"], self.env(), stdout=stdout, stderr=stderr,
                               status=status)
        self.server.set_script([page, Answer(500, body="down")])
        second = self.start_server()
        binary = os.environ["LINTRACE_BIN"]
        env = {"PATH": os.environ.get("PATH", ""), "MARQUEZ_NAMESPACE": "sales",
               **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}}
        replay = subprocess.run(
            ["bash", "-c", 'set -o pipefail; "$0" events -marquez "$1" | "$0" event send '
             '-marquez "$2"', binary, self.server.url, second.url],
            capture_output=True, env=env, timeout=30)
        self.assertEqual(replay.returncode, 1, replay.stderr)
        self.assertEqual(second.events, [])

    def test_events_page_through_their_total_count(self):
        for i in range(1500):
            self.server.store.add_event(event("RUNNING", RUN_B, "many",
                                              f"2025-01-01T00:{i // 60:02d}:{i % 60:02d}Z"))
        result = self.lintrace(["events", "-after", "2025-01-01T00:00:00Z"], self.env())
        self.assertEqual((result.status, result.stderr), (0, b""))
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1500)
        self.assertEqual(json.loads(lines[-1])["eventTime"], "2025-01-01T00:24:59Z")
        self.assertEqual([r.target for r in self.server.requests],
                         ["/api/v1/events/lineage?sortDirection=asc&after=2025-01-01T00%3A00%3A00Z"
                          + page for page in ("", "&limit=1000&offset=100",
                                              "&limit=1000&offset=1100")])
        result = self.lintrace(["events", "-limit", "1200", "-format", "json"], self.env())
        self.assertEqual(len(json.loads(result.stdout)), 1200)


if __name__ == "__main__":
    unittest.main()
