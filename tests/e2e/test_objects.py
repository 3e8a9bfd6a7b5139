"""One object at a time, end to end against the stand-in: show, tags, soft
deletes and versions of datasets, jobs and namespaces, in the text and the
JSON forms, and the server's answers for objects it does not know."""

import json
import unittest
import urllib.request

from harness import E2ETestCase
from test_reads import event, facet, schema, tool_json

RUN_A = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
RUN_B = "0b6f1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d"
DAG_RUN = "7d4e2f10-0a1b-4c2d-8e3f-405162738495"
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(method, url, body=None):
    req = urllib.request.Request(url, data=body, method=method)
    with _DIRECT.open(req, timeout=10) as answer:
        return json.loads(answer.read())


def not_found(message):
    return json.dumps({"code": 404, "message": message}, separators=(",", ":"))


class ObjectsTest(E2ETestCase):

    def setUp(self):
        self.server = self.start_server()
        self.base = self.server.url + "/api/v1"
        self.ns = self.base + "/namespaces/sales"
        fields = facet(fields=[{"name": "id", "type": "INTEGER", "description": "row key"},
                               {"name": "email", "type": "STRING"}])
        quality = facet(assertions=[{"assertion": "not_null", "success": True, "column": "id"},
                                    {"assertion": "row_count", "success": False}])
        for body in (
            event("START", RUN_A, "load", "2024-05-01T08:30:00Z", ["orders"], ["customers"],
                  dataset_facets={"customers": {"schema": fields}}),
            event("COMPLETE", RUN_A, "load", "2024-05-01T08:31:00Z", ["orders"], ["customers"]),
            event("START", RUN_B, "load", "2024-05-02T08:30:00Z", ["orders"], ["customers"],
                  dataset_facets={"orders": {"dataQualityAssertions": quality}}),
            event("FAIL", RUN_B, "load", "2024-05-02T08:31:00Z", ["orders"], ["customers"],
                  run_facets={"errorMessage": facet(message="disk full",
                                                    programmingLanguage="python")}),
            event("START", "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", "task1",
                  "2024-05-03T10:00:00Z",
                  run_facets={"parent": facet(job={"namespace": "sales", "name": "the_dag"},
                                              run={"runId": DAG_RUN})}),
        ):
            self.server.store.add_event(body)

    def env(self, **extra):
        return self.server.env(MARQUEZ_NAMESPACE="sales", **extra)

    def test_show_in_text(self):
        version = call("GET", self.ns + "/datasets/customers")["currentVersion"]
        self.assertRun(["dataset", "show", "-name", "customers"], self.env(), stdout=(
            "Dataset 'sales/customers':\n\n"
            "  Type: DB_TABLE\n"
            "  Source: default\n"
            f"  Current version: {version}\n"
            "  Description: -\n"
            "  Tags: -\n"
            "  Facets: schema\n"
            "  Fields:\n"
            "    • id INTEGER - row key\n"
            "    • email STRING\n"), stderr="", status=0)
        orders = self.lintrace(["dataset", "show", "-name", "orders"], self.env())
        self.assertIn(b"  Fields: -\n  Quality:\n    \xe2\x80\xa2 not_null (id): pass\n"
                      b"    \xe2\x80\xa2 row_count: fail\n", orders.stdout)
        self.assertRun(["job", "show", "-name", "load"], self.env(), stdout=(
            "Job 'sales/load':\n\n"
            "  Type: BATCH\n"
            "  Location: -\n"
            "  Description: -\n"
            "  Parent job: -\n"
            "  Tags: -\n"
            f"  Latest run: {RUN_B} [FAILED]\n"
            "    Started: 2024-05-02T08:30:00.000000Z\n"
            "    Ended: 2024-05-02T08:31:00.000000Z\n"
            "    Error: disk full\n"
            "  Inputs:\n    • sales/orders\n"
            "  Outputs:\n    • sales/customers\n"), stderr="", status=0)
        child = self.lintrace(["job", "show", "-name", "the_dag.task1"], self.env())
        self.assertIn(b"  Parent job: the_dag\n", child.stdout)
        self.assertRun(["namespace", "show", "-name", "sales"], self.env(), stdout=(
            "Namespace 'sales':\n\n"
            "  Owner: anonymous\n"
            "  Description: -\n"
            "  Hidden: no\n"), stderr="", status=0)

    def test_json_forms_are_the_answers(self):
        cases = [  # (command, what the server answers: a path, or a path and a list key)
            (["dataset", "show", "-name", "customers"], "/namespaces/sales/datasets/customers"),
            (["job", "show", "-name", "load"], "/namespaces/sales/jobs/load"),
            (["namespace", "show", "-name", "sales"], "/namespaces/sales"),
            (["dataset", "versions", "-name", "customers"],
             ("/namespaces/sales/datasets/customers/versions", "versions")),
            (["job", "versions", "-name", "load"], ("/namespaces/sales/jobs/load/versions",
                                                    "versions")),
            (["tag", "list"], ("/tags", "tags")),
        ]
        call("PUT", self.base + "/tags/PII", b'{"description":"personal"}')
        for args, answer in cases:
            with self.subTest(args=args):
                if isinstance(answer, tuple):
                    expected = call("GET", self.base + answer[0])[answer[1]]
                else:
                    expected = call("GET", self.base + answer)
                self.assertRun(args + ["-format", "json"], self.env(),
                               stdout=tool_json(expected) + "\n", stderr="", status=0)

    def test_unknown_objects_answer_the_servers_404(self):
        hint = "hint: the server files a job run under a parent as <parent>.<job>: try"
        cases = [  # (command, what failed, the server's message[, the hint's line])
            (["dataset", "show", "-name", "gone"], "getting dataset", "Dataset 'gone' not found."),
            (["job", "show", "-name", "task1"], "getting job", "Job 'task1' not found.",
             f"{hint} -name the_dag.task1\n"),
            (["job", "delete", "-name", "task1", "-yes"], "deleting job", "Job 'task1' not found.",
             f"{hint} -name the_dag.task1\n"),
            (["namespace", "show", "-name", "nowhere"], "getting namespace",
             "Namespace 'nowhere' not found."),
            (["dataset", "versions", "-name", "gone"], "getting dataset versions",
             "Dataset 'gone' not found."),
            (["job", "versions", "-name", "gone", "-format", "json"], "getting job versions",
             "Job 'gone' not found."),
            (["dataset", "tag", "-name", "gone", "PII"], "tagging dataset",
             "Dataset 'gone' not found."),
            (["dataset", "tag", "-name", "customers", "-field", "nope", "PII"],
             "tagging dataset", "Field 'nope' not found for dataset 'customers'."),
            (["job", "untag", "-name", "gone", "PII"], "untagging job", "Job 'gone' not found."),
            (["dataset", "delete", "-name", "gone", "-yes"], "deleting dataset",
             "Dataset 'gone' not found."),
            (["job", "delete", "-name", "load", "-namespace", "nowhere", "-yes"],
             "deleting job", "Namespace 'nowhere' not found."),
        ]
        for args, what, message, *hinted in cases:
            with self.subTest(args=args):
                self.assertRun(args, self.env(), stdout="", status=1, stderr=(
                    f"Error {what}: API error (status 404): {not_found(message)}\n" +
                    "".join(hinted)))

    def test_tags_of_datasets_fields_and_jobs(self):
        self.assertRun(["tag", "list"], self.env(), stdout="No tags found\n", stderr="", status=0)
        self.assertRun(["tag", "create", "PII", "-description", "personal data"], self.env(),
                       stdout="Tag 'PII': personal data\n", stderr="", status=0)
        # Without -description the tag keeps its own.
        self.assertRun(["tag", "create", "-format", "json", "PII"], self.env(),
                       stdout='{\n  "description": "personal data",\n  "name": "PII"\n}\n',
                       stderr="", status=0)
        tagged = self.lintrace(["dataset", "tag", "-name", "customers", "-field", "email",
                                "pii"], self.env())
        self.assertEqual((tagged.status, tagged.stderr), (0, b""))
        self.assertIn(b"    \xe2\x80\xa2 email STRING [PII]\n", tagged.stdout)
        tagged = self.lintrace(["dataset", "tag", "Gold", "-name", "customers"], self.env())
        self.assertIn(b"  Tags: Gold\n", tagged.stdout)
        job = self.lintrace(["job", "tag", "-name", "load", "ops", "-format", "json"], self.env())
        self.assertEqual(json.loads(job.stdout)["tags"], ["ops"])
        untagged = self.lintrace(["dataset", "untag", "-name", "customers", "Gold"], self.env())
        self.assertIn(b"  Tags: -\n", untagged.stdout)
        self.assertRun(["tag", "list"], self.env(), stdout=(
            "Tags:\n\n  • Gold\n  • PII - personal data\n  • ops\n"), stderr="", status=0)
        self.assertEqual(
            [(r.method, r.target) for r in self.server.requests if r.method != "GET"],
            [("PUT", "/api/v1/tags/PII"), ("PUT", "/api/v1/tags/PII"),
             ("POST", "/api/v1/namespaces/sales/datasets/customers/fields/email/tags/pii"),
             ("POST", "/api/v1/namespaces/sales/datasets/customers/tags/Gold"),
             ("POST", "/api/v1/namespaces/sales/jobs/load/tags/ops"),
             ("DELETE", "/api/v1/namespaces/sales/datasets/customers/tags/Gold")])
        self.assertEqual([r.body for r in self.server.requests if r.method == "PUT"],
                         [b'{"description":"personal data"}', b"{}"])
        for args in (["tag", "create"], ["job", "tag", "-name", "load"],
                     ["job", "tag", "-name", "load", "a", "b"]):
            with self.subTest(args=args):
                self.assertEqual(self.lintrace(args, self.env()).status, 2)

    def test_deletes_send_nothing_without_yes(self):
        cases = [  # (command, what it hides, how it comes back)
            (["dataset", "delete", "-name", "customers"], "dataset 'sales/customers'",
             "the next event that names it brings it back"),
            (["job", "delete", "-name", "load"], "job 'sales/load'",
             "the next event that names it brings it back"),
            (["namespace", "delete", "-name", "sales"],
             "namespace 'sales' and all its jobs and datasets",
             "the next event in it brings back the namespace and what that event names"),
        ]
        for args, what, back in cases:
            with self.subTest(args=args):
                self.assertRun(args, self.env(), stdout="", status=2, stderr=(
                    f"Error: -yes is required: this hides {what} from reads and listings; "
                    f"{back}\n"))
        self.assertEqual(self.server.requests, [])

    def test_deletes_with_yes_hide_what_they_name(self):
        was = call("GET", self.ns + "/jobs/load")
        done = self.lintrace(["job", "delete", "-name", "load", "-yes", "-format", "json"],
                             self.env())
        self.assertEqual((done.status, done.stderr), (0, b""))
        # The job as it was, without its runs.
        was.pop("latestRuns")
        self.assertEqual(json.loads(done.stdout), {**was, "latestRun": None})
        self.assertRun(["dataset", "delete", "-name", "customers", "-yes"], self.env(),
                       stdout="Deleted dataset 'sales/customers': hidden until an event names "
                              "it again\n", stderr="", status=0)
        self.assertRun(["list", "datasets"], self.env(),
                       stdout="Datasets in namespace 'sales':\n  • orders\n", stderr="",
                       status=0)
        self.assertRun(["namespace", "delete", "-name", "sales", "-yes"], self.env(),
                       stdout="Deleted namespace 'sales' and all its jobs and datasets: hidden "
                              "until events name them again\n", stderr="", status=0)
        self.assertRun(["list", "jobs"], self.env(), stdout="Jobs in namespace 'sales':\n",
                       stderr="", status=0)
        self.assertEqual([(r.method, r.target) for r in self.server.requests
                          if r.method == "DELETE"],
                         [("DELETE", "/api/v1/namespaces/sales/jobs/load"),
                          ("DELETE", "/api/v1/namespaces/sales/datasets/customers"),
                          ("DELETE", "/api/v1/namespaces/sales")])

    def test_versions_one_line_each(self):
        versions = call("GET", self.ns + "/datasets/customers/versions")["versions"]
        self.assertRun(["dataset", "versions", "-name", "customers"], self.env(), stdout=(
            "Versions of dataset 'sales/customers':\n\n"
            f"  • {versions[0]['version']} - 2024-05-02T08:30:00.000000Z - 0 fields\n"
            f"  • {versions[1]['version']} - 2024-05-01T08:30:00.000000Z - 2 fields\n"),
            stderr="", status=0)
        # Both runs had the same datasets: one version, the later run's.
        version = call("GET", self.ns + "/jobs/load/versions")["versions"][0]["version"]
        self.assertRun(["job", "versions", "-name", "load"], self.env(), stdout=(
            "Versions of job 'sales/load':\n\n"
            f"  • {version} - 2024-05-01T08:31:00.000000Z - FAILED\n"), stderr="", status=0)
        # A job whose runs have only started has none.
        self.assertRun(["job", "versions", "-name", "the_dag.task1"], self.env(),
                       stdout="No versions found for job 'sales/the_dag.task1'\n", stderr="",
                       status=0)


if __name__ == "__main__":
    unittest.main()
