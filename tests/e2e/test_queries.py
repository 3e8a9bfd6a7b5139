"""Listings and the lineage report, end to end: scripted answers for the
byte-level cases, the stand-in server for a pipeline read back whole."""

import datetime
import json
import unittest
import urllib.parse

from harness import Answer, E2ETestCase

GRAPH = (b'{"graph":[{"id":"dataset:sales:orders","type":"DATASET","data":{"name":"orders"},'
         b'"inEdges":[],"outEdges":[{"origin":"dataset:sales:orders","destination":"job:sales:load"}]},'
         b'{"id":"job:sales:load","type":"JOB","data":{"id":{"namespace":"sales","name":"load"}},'
         b'"inEdges":[{"origin":"dataset:sales:orders","destination":"job:sales:load"}],'
         b'"outEdges":[{"origin":"job:sales:load","destination":"dataset:sales:totals"}]},'
         b'{"id":"dataset:sales:totals","type":"DATASET","data":{"name":"totals","n":12345678901234567890}}]}')


class ListingTest(E2ETestCase):
    def test_items_print_in_server_order_with_their_fields(self):
        # The forms of every listing are pinned in-process; here two GETs on
        # the wire, one with a name escaped in the path.
        server = self.start_server()
        cases = [
            (["dataset", "get", "-namespace", "sales"], "/api/v1/namespaces/sales/datasets",
             b'{"datasets":[{"name":"orders","type":"DB_TABLE"},{"name":"clicks"},null,'
             b'{"name":7,"type":"STREAM"}],"totalCount":4}',
             "Datasets in namespace 'sales':\n\n  • orders [DB_TABLE]\n  • clicks []\n  •  []\n"
             "  •  [STREAM]\n"),
            (["list", "jobs", "-namespace", "postgres://db:5432"],
             "/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs",
             b'{"Jobs":[{"name":"x","type":"BATCH"}]}',
             "Jobs in namespace 'postgres://db:5432':\n  • x\n"),
        ]
        for args, target, body, stdout in cases:
            server.set_script([Answer(status=200, body=body)])
            with self.subTest(args=args):
                self.assertRun(args, server.env(), stdout=stdout, stderr="", status=0)
                request = server.requests[-1]
                self.assertEqual((request.method, request.target, request.body),
                                 ("GET", target, b""))
                self.assertIsNone(request.header("Content-Type"))

    def test_empty_results(self):
        # The bodies that read as empty are pinned in-process.
        server = self.start_server(script=[Answer(body=b"{}")])
        self.assertRun(["dataset", "get"], server.env(),
                       stdout="No datasets found in namespace 'ferrowick'\n", stderr="", status=0)
        # Escaped dots and slashes reach the server as they were sent.
        server.set_script([Answer(body=b'{"runs":[]}')])
        self.assertRun(["job", "runs", "-name", "a/b?c", "-namespace", "."], server.env(),
                       stdout="No runs found for job './a/b?c'\n", stderr="", status=0)
        self.assertEqual(server.requests[-1].target, "/api/v1/namespaces/%2E/jobs/a%2Fb%3Fc/runs")

    def test_failures(self):
        # The statuses and decode errors are pinned in-process; here one of
        # each through the entry, one compressed and one cut short on the wire.
        server = self.start_server()
        cases = [
            (["dataset", "get", "-namespace", "x"],
             Answer(status=404, body='{"code":404,"message":"Namespace \'x\' not found."}'),
             "Error getting datasets: API error (status 404): "
             "{\"code\":404,\"message\":\"Namespace 'x' not found.\"}\n"),
            (["job", "runs", "-name", "j"], Answer(body=b'{"runs":[1]}', gzip=True),
             'Error getting job runs: failed to decode response: '
             'expected an object in "runs", found number\n'),
            (["job", "get"], Answer(body=b'{"jobs":[{"name":"a"}', cut_body=True),
             "Error getting jobs: failed to decode response: unexpected EOF\n"),
        ]
        for args, answer, stderr in cases:
            server.set_script([answer])
            with self.subTest(args=args, answer=answer):
                self.assertRun(args, server.env(), stdout="", stderr=stderr, status=1)

    def test_answer_is_taken_once_its_first_value_is_whole(self):
        # The rest of the body never comes: the listing must not wait for it.
        server = self.start_server(script=[Answer(body=b'{"namespaces":[{"name":"a"}]} ',
                                                  stall_after_body=True)])
        self.assertRun(["list", "namespaces"], server.env(), stdout="Namespaces:\n  • a\n",
                       stderr="", status=0, timeout=5)
        server.set_script([Answer(body=b'{"namespaces":[{"name":"a"}', stall_after_body=True)])
        self.assertRun(["list", "namespaces"], server.env(), stdout="",
                       stderr="Error getting namespaces: failed to decode response: "
                              "request canceled (timeout exceeded while reading body)\n",
                       status=1)

    def test_reading_stops_at_the_first_syntax_error(self):
        # Bytes that already rule out JSON, and then a connection kept open:
        # the command ends at once, with the syntax error as its cause.
        server = self.start_server()
        wrong_byte = "invalid character 'x' looking for beginning of value"
        empty_value = "invalid character '}' looking for beginning of value"
        cases = [
            (["list", "namespaces"], b"x", "namespaces", wrong_byte),
            (["lineage", "-name", "n"], b'{"a":}' + b" " * (1 << 20), "lineage", empty_value),
            (["lineage", "-name", "n"], b'{"a":[' + b"x" * (1 << 20), "lineage", wrong_byte),
            (["lineage", "-name", "n", "-format", "json"], b"xxxx" * 1000, "lineage",
             wrong_byte),
        ]
        for args, body, what, cause in cases:
            server.set_script([Answer(body=body, stall_after_body=True)])
            with self.subTest(args=args, body=body[:8]):
                self.assertRun(args, server.env(), stdout="",
                               stderr=f"Error getting {what}: failed to decode response: {cause}\n",
                               status=1, timeout=5)

    def test_refused_connection(self):
        self.assertRun(["list", "namespaces", "-marquez", "http://127.0.0.1:9"], stdout="",
                       stderr='Error getting namespaces: failed to get namespaces: '
                              'Get "http://127.0.0.1:9/api/v1/namespaces": '
                              'dial tcp 127.0.0.1:9: connect: connection refused\n',
                       status=1)

    def test_options_are_read_before_the_resource(self):
        # The usage line and the unknown resource are pinned in-process.
        server = self.start_server()
        summary = ("Usage of list:\n"
                   "  -format string\n    \tOutput format (text|json) (default \"text\")\n"
                   f"  -marquez string\n    \tMarquez URL (default \"{server.url}\")\n"
                   "  -namespace string\n    \tNamespace (default \"ferrowick\")\n")
        self.assertRun(["list", "bogus", "-nosuchoption"], server.env(), stdout="",
                       stderr="flag provided but not defined: -nosuchoption\n" + summary, status=2)
        self.assertRun(["list", "bogus", "-h"], server.env(), stdout="", stderr=summary, status=0)
        self.assertEqual(server.requests, [])


class PagingTest(E2ETestCase):
    """Listings read page after page; the rules of each page are pinned in-process."""

    def test_pages_by_total_count(self):
        jobs = "/base/api/v1/namespaces/postgres%3A%2F%2Fdb%3A5432/jobs"
        server = self.start_server(script=[
            Answer.json({"jobs": [{"name": "a"}, {"name": "b"}], "totalCount": 5}),
            Answer.json({"jobs": [{"name": "c"}, {"name": "d"}], "totalCount": 5}, gzip=True),
            Answer.json({"jobs": [{"name": "e"}], "totalCount": 5})])
        self.assertRun(["list", "jobs", "-namespace", "postgres://db:5432",
                        "-marquez", server.url + "/base"],
                       stdout="Jobs in namespace 'postgres://db:5432':\n"
                              "  • a\n  • b\n  • c\n  • d\n  • e\n", stderr="", status=0)
        self.assertEqual([(r.method, r.target) for r in server.requests],
                         [("GET", jobs), ("GET", jobs + "?limit=1000&offset=2"),
                          ("GET", jobs + "?limit=1000&offset=4")])

    def test_a_failed_second_page_prints_nothing(self):
        server = self.start_server()
        first = Answer.json({"runs": [{"id": "r1"}], "totalCount": 2})
        cases = [
            (Answer(500, body="down"), "Error getting job runs: API error (status 500): down\n"),
            (Answer(body=b'{"runs":[{"id":"r2"}'),
             "Error getting job runs: failed to decode response: unexpected EOF\n"),
        ]
        for second, stderr in cases:
            server.set_script([first, second])
            with self.subTest(second=second):
                self.assertRun(["job", "runs", "-name", "load"], server.env(), stdout="",
                               stderr=stderr, status=1)
                self.assertEqual(server.requests[-1].target,
                                 "/api/v1/namespaces/ferrowick/jobs/load/runs"
                                 "?limit=1000&offset=1")

    def test_servers_that_ignore_paging(self):
        def jobs(count):
            return [{"name": f"job{i:04d}", "type": "BATCH"} for i in range(count)]

        def whole(count):
            # The same list, whatever the query asks for.
            return lambda request: Answer.json({"jobs": jobs(count)})

        def without_offset(request):
            # The limit heeded (the first page is 100 long), the offset not.
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.target).query)
            limit = int(query.get("limit", ["100"])[0])
            return Answer.json({"jobs": jobs(5000)[:limit], "totalCount": 5000})

        server = self.start_server()
        listed = "Jobs in namespace 'ferrowick':\n"
        for count in (100, 999, 1500):
            server.set_script([whole(count)])
            before = len(server.requests)
            with self.subTest(whole=count):
                self.assertRun(["list", "jobs"], server.env(), stderr="", status=0,
                               stdout=listed + "".join(f"  • job{i:04d}\n" for i in range(count)))
                self.assertEqual(len(server.requests) - before, 2)
        server.set_script([without_offset])
        before = len(server.requests)
        self.assertRun(["list", "jobs"], server.env(), stdout="", status=1,
                       stderr="Error getting jobs: the server repeats items: "
                              "it ignores the offset of a page\n")
        self.assertEqual([r.target for r in server.requests[before:]],
                         ["/api/v1/namespaces/ferrowick/jobs",
                          "/api/v1/namespaces/ferrowick/jobs?limit=1000&offset=100"])

    def test_a_server_that_changes_between_pages(self):
        # Newest first: a job added while the first page is read pushes the
        # first page's last job onto the second page's head.
        names = [f"job{i:04d}" for i in reversed(range(150))]

        def changing():
            jobs = list(names)

            def answer(request):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(request.target).query)
                limit = int(query.get("limit", ["100"])[0])
                offset = int(query.get("offset", ["0"])[0])
                page = Answer.json({"jobs": [{"name": n, "type": "BATCH"}
                                             for n in jobs[offset:offset + limit]],
                                    "totalCount": len(jobs)})
                if offset == 0:
                    jobs.insert(0, "job0150")
                return page
            return answer

        server = self.start_server()
        server.set_script([changing()])
        self.assertRun(["list", "jobs"], server.env(), stderr="", status=0,
                       stdout="Jobs in namespace 'ferrowick':\n"
                              + "".join(f"  • {n}\n" for n in names))
        self.assertEqual([r.target for r in server.requests],
                         ["/api/v1/namespaces/ferrowick/jobs",
                          "/api/v1/namespaces/ferrowick/jobs?limit=1000&offset=100"])
        server.set_script([changing()])
        result = self.lintrace(["job", "get", "-format", "json"], server.env())
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual([job["name"] for job in json.loads(result.stdout)], names)

    def test_trace_counts_what_arrived(self):
        body = json.dumps({"jobs": [{"name": f"job{i:04d}", "type": "BATCH"}
                                    for i in range(400)], "totalCount": 400}).encode()
        self.assertGreater(len(body), 15000)
        server = self.start_server(script=[Answer(body=body)])
        for args in (["list", "jobs"], ["job", "get", "-format", "json"]):
            with self.subTest(args=args):
                result = self.lintrace(args, server.env(LINTRACE_TRACE="1"))
                self.assertEqual(result.status, 0)
                self.assertRegex(result.stderr.decode(),
                                 r"^trace: GET http://127\.0\.0\.1:\d+/api/v1/namespaces/"
                                 r"ferrowick/jobs 200, sent 0 bytes, received %d bytes, \d+ ms\n$"
                                 % len(body))

    def test_thousands_of_jobs_listed_whole(self):
        server = self.start_server()
        start = datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)
        for i in range(2500):
            moment = start + datetime.timedelta(seconds=i)
            server.store.add_event({
                "eventType": "COMPLETE", "eventTime": moment.isoformat().replace("+00:00", "Z"),
                "producer": "lintrace",
                "schemaURL": "https://openlineage.io/spec/1-0-5/OpenLineage.json",
                "job": {"namespace": "big", "name": f"job{i:04d}"},
                "run": {"runId": f"00000000-0000-4000-8000-{i:012d}"}})
        # Newest-updated first.
        names = [f"job{i:04d}" for i in reversed(range(2500))]
        env = server.env(MARQUEZ_NAMESPACE="big")
        self.assertRun(["list", "jobs"], env, stderr="", status=0,
                       stdout="Jobs in namespace 'big':\n" + "".join(f"  • {n}\n" for n in names))
        self.assertRun(["job", "get"], env, stderr="", status=0,
                       stdout="Jobs in namespace 'big':\n\n"
                              + "".join(f"  • {n} [BATCH]\n" for n in names))
        pages = ["/api/v1/namespaces/big/jobs"] + [
            f"/api/v1/namespaces/big/jobs?limit=1000&offset={k}" for k in (100, 1100, 2100)]
        self.assertEqual([r.target for r in server.requests], pages * 2)


class LineageTest(E2ETestCase):
    def test_text_report(self):
        server = self.start_server(script=[Answer(body=GRAPH)])
        self.assertRun(["lineage", "-namespace", "sales", "-name", "orders"], server.env(),
                       stdout="Lineage for dataset 'sales/orders':\n\n"
                              "📦 Datasets (2):\n  • dataset:sales:orders\n  • dataset:sales:totals\n"
                              "\n⚙️  Jobs (1):\n  • job:sales:load\n"
                              "    ← Inputs:\n      - dataset:sales:orders\n"
                              "    → Outputs:\n      - dataset:sales:totals\n\n",
                       stderr="", status=0)
        self.assertEqual(server.requests[0].target,
                         "/api/v1/lineage?nodeId=dataset:sales:orders&depth=10")

    def test_json_form(self):
        server = self.start_server(script=[Answer(body=b'{"b":[1,0.5,0.000001,1e21,1.5e-7,-0.0,'
                                                       b'100000000000000000000],"a":"x<y>&\\u2028/",'
                                                       b'"c":{},"d":[],"e":null,"f":true}')])
        self.assertRun(["lineage", "-name", "n", "-format", "json"], server.env(),
                       stdout='{\n  "a": "x\\u003cy\\u003e\\u0026\\u2028/",\n  "b": [\n    1,\n'
                              '    0.5,\n    0.000001,\n    1e+21,\n    1.5e-7,\n    -0,\n'
                              '    100000000000000000000\n  ],\n  "c": {},\n  "d": [],\n'
                              '  "e": null,\n  "f": true\n}\n',
                       stderr="", status=0)

    def test_depth_and_names_in_the_request(self):
        server = self.start_server(script=[Answer(body=b"{}")])
        # Other depths and their forms are pinned in-process.
        for depth, sent in (("0", "0"), ("1_000", "1000")):
            with self.subTest(depth=depth):
                self.assertRun(["lineage", "-name", "public.orders", "-depth", depth],
                               server.env(), stdout="Lineage for dataset 'ferrowick/public.orders'"
                               ":\n\nNo lineage information found\n", status=0)
                self.assertEqual(server.requests[-1].target,
                                 f"/api/v1/lineage?nodeId=dataset:ferrowick:public.orders&depth={sent}")
        self.lintrace(["lineage", "-namespace", "postgres://db:5432", "-name", "a&b=c#d"],
                      server.env())
        self.assertEqual(server.requests[-1].target,
                         "/api/v1/lineage?nodeId=dataset:postgres%3A%2F%2Fdb%3A5432:a%26b%3Dc%23d"
                         "&depth=10")
        # Dots matter only as path segments; in the query they stay.
        self.lintrace(["lineage", "-namespace", ".", "-name", ".."], server.env())
        self.assertEqual(server.requests[-1].target,
                         "/api/v1/lineage?nodeId=dataset:.:..&depth=10")

    def test_failures(self):
        # The missing name and the other decode errors are pinned in-process.
        server = self.start_server()
        self.assertRun(["lineage", "-name", "n", "-depth", "ten"], server.env(), stdout="",
                       stderr='invalid value "ten" for flag -depth: parse error\n'
                              "Usage of lineage:\n"
                              "  -column\n    \tColumn lineage of the dataset (or job) instead\n"
                              "  -depth int\n    \tLineage depth (default 10)\n"
                              "  -downstream\n    \tWith -column: the columns made from it too\n"
                              "  -field string\n    \tWith -column: only this field of the dataset\n"
                              "  -format string\n"
                              "    \tOutput format (text|json) (default \"text\")\n"
                              "  -job string\n    \tJob name, in place of -name\n"
                              f"  -marquez string\n    \tMarquez URL (default \"{server.url}\")\n"
                              "  -name string\n    \tDataset name (required)\n"
                              "  -namespace string\n"
                              "    \tDataset namespace (default \"ferrowick\")\n",
                       status=2)
        self.assertEqual(server.requests, [])
        server.set_script([Answer(body=b'"text"')])
        self.assertRun(["lineage", "-name", "n"], server.env(), stdout="",
                       stderr="Error getting lineage: failed to decode response: "
                              "expected an object or null, found string\n", status=1)


class PipelineTest(E2ETestCase):
    """A small pipeline run against the stand-in, then read back through every listing."""

    def test_pipeline_read_back(self):
        server = self.start_server()
        env = server.env(MARQUEZ_NAMESPACE="shop")

        def ok(*args):
            done = self.lintrace(list(args), env)
            self.assertEqual(done.status, 0, done.stderr)
            return done.stdout.decode()

        started = ok("run", "start", "-job", "load", "-inputs", "raw.orders",
                     "-outputs", "public.orders")
        run_id = started.split("  Run ID: ")[1].split("\n")[0]
        ok("run", "complete", "-job", "load", "-run-id", run_id, "-inputs", "raw.orders",
           "-outputs", "public.orders")
        ok("run", "start", "-job", "totals", "-run-id", "11111111-1111-4111-8111-111111111111",
           "-event-time", "2024-05-01T08:30:15Z", "-inputs", "public.orders",
           "-outputs", "public.totals")
        ok("run", "fail", "-job", "totals", "-run-id", "11111111-1111-4111-8111-111111111111",
           "-event-time", "2024-05-01T08:31:00Z")
        ok("dataset", "register", "-name", "public.customers")
        ok("job", "register", "-name", "report")

        # The server lists jobs newest-updated first (the totals run carries
        # an old event time), datasets and namespaces by name.
        self.assertEqual(ok("list", "namespaces"), "Namespaces:\n  • shop\n")
        self.assertEqual(ok("list", "jobs"),
                         "Jobs in namespace 'shop':\n  • report\n  • dataset-registration\n"
                         "  • load\n  • totals\n")
        self.assertEqual(ok("job", "get"),
                         "Jobs in namespace 'shop':\n\n  • report [BATCH]\n"
                         "  • dataset-registration [BATCH]\n  • load [BATCH]\n  • totals [BATCH]\n")
        self.assertEqual(ok("dataset", "get"),
                         "Datasets in namespace 'shop':\n\n  • public.customers [DB_TABLE]\n"
                         "  • public.orders [DB_TABLE]\n  • public.totals [DB_TABLE]\n"
                         "  • raw.orders [DB_TABLE]\n")
        self.assertEqual(ok("job", "runs", "-name", "totals"),
                         "Runs for job 'shop/totals':\n\n  • 11111111-1111-4111-8111-111111111111"
                         " [FAILED] - 2024-05-01T08:30:15.000000Z\n")
        self.assertRegex(ok("job", "runs", "-name", "load"),
                         r"^Runs for job 'shop/load':\n\n  • " + run_id +
                         r" \[COMPLETED\] - \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\n$")
        self.assertEqual(ok("lineage", "-name", "public.orders", "-depth", "1"),
                         "Lineage for dataset 'shop/public.orders':\n\n"
                         "📦 Datasets (3):\n  • dataset:shop:public.orders\n"
                         "  • dataset:shop:public.totals\n  • dataset:shop:raw.orders\n\n"
                         "⚙️  Jobs (2):\n"
                         "  • job:shop:load\n    ← Inputs:\n      - dataset:shop:raw.orders\n"
                         "    → Outputs:\n      - dataset:shop:public.orders\n\n"
                         "  • job:shop:totals\n    ← Inputs:\n      - dataset:shop:public.orders\n"
                         "    → Outputs:\n      - dataset:shop:public.totals\n\n")
        graph = json.loads(ok("lineage", "-name", "public.orders", "-format", "json"))
        self.assertEqual(sorted(node["id"] for node in graph["graph"]),
                         ["dataset:shop:public.orders", "dataset:shop:public.totals",
                          "dataset:shop:raw.orders", "job:shop:load", "job:shop:totals"])
        self.assertRun(["job", "runs", "-name", "nosuch"], env, stdout="", status=1,
                       stderr="Error getting job runs: API error (status 404): "
                              "{\"code\":404,\"message\":\"Job 'nosuch' not found.\"}\n")


class ControlCharacterTest(E2ETestCase):
    """Names holding control characters, kept by the stand-in and read back."""

    def test_names_cannot_add_lines_or_terminal_sequences(self):
        server = self.start_server()
        env = server.env(MARQUEZ_NAMESPACE="ops")
        forged = "nightly\n  \u2022 forged_job"
        title = "t\x1b]0;owned\x07\x1b[2J\u009b"
        for name in (forged, title):
            done = self.lintrace(["job", "register", "-name", name, "-run-id",
                                  "11111111-1111-4111-8111-111111111111"], env)
            self.assertEqual(done.status, 0, done.stderr)
        self.assertBytesEqual(done.stdout,
                              "✓ Job registered successfully\n  Namespace: ops\n"
                              "  Name: t\\x1b]0;owned\\x07\\x1b[2J\\u009b\n"
                              "  Run ID: 11111111-1111-4111-8111-111111111111\n".encode())
        listed = sorted(["  • nightly\\x0a  • forged_job\n",
                         "  • t\\x1b]0;owned\\x07\\x1b[2J\\u009b\n"])
        done = self.lintrace(["list", "jobs"], env)
        self.assertEqual(done.status, 0, done.stderr)
        lines = done.stdout.decode().splitlines(keepends=True)
        self.assertEqual(lines[0], "Jobs in namespace 'ops':\n")
        self.assertEqual(sorted(lines[1:]), listed)

        # A dataset name in the lineage report.
        done = self.lintrace(["dataset", "register", "-name", "in\x08put"], env)
        self.assertEqual(done.status, 0, done.stderr)
        done = self.lintrace(["lineage", "-name", "in\x08put"], env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(
            b"Lineage for dataset 'ops/in\\x08put':\n\n\xf0\x9f\x93\xa6 Datasets (1):\n"
            b"  \xe2\x80\xa2 dataset:ops:in\\x08put\n"), done.stdout)

        # A NUL reaches the report only from the server.
        scripted = self.start_server(
            script=[Answer(body=b'{"namespaces":[{"name":"a\\u0000b"}]}')])
        self.assertRun(["list", "namespaces"], scripted.env(),
                       stdout="Namespaces:\n  • a\\x00b\n", stderr="", status=0)

    def test_error_lines_that_quote_the_server(self):
        # A body that would retitle and clear the terminal, for a read and for
        # a send (the outbox's reason file reads the same); one without control
        # characters keeps its bytes.
        hostile = b"no\x1b]0;owned\x07\x1b[2J\r\n\xc2\x9b\xc3\xa9\x00"
        shown = "no\\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0a\\u009b\u00e9\\x00"
        for body, text in ((hostile, shown), ("plain \u00e9 {\"a\":1}".encode(), None)):
            text = text if text is not None else body.decode()
            server = self.start_server(script=[Answer(422, body=body)])
            self.assertRun(["list", "namespaces"], server.env(), stdout="", status=1,
                           stderr=f"Error getting namespaces: API error (status 422): {text}\n")
            self.assertRun(["run", "start", "-job", "j"], server.env(), stdout="", status=1,
                           stderr=f"Error sending event: API error (status 422): {text}\n")


if __name__ == "__main__":
    unittest.main()
