"""What a dataset carries: the per-dataset options of run and exec, test
reports, tags and owners, and static registrations, end to end. Every event
the stand-in receives has its facets checked against their schemas, and
their places, when a test ends (harness.validate_facets)."""

import json
import os
import shutil
import sys
import tempfile
import unittest

from harness import E2ETestCase

REPORT = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest">
<testcase classname="tests.test_orders" name="test_total"/>
<testcase classname="tests.test_orders" name="test_ids"><failure type="AssertionError"/></testcase>
<testcase name="later"><skipped/></testcase>
</testsuite></testsuites>
"""


def posted(server):
    return [json.loads(r.body) for r in server.requests if r.method == "POST"]


class DatasetOptionsTest(E2ETestCase):

    def report(self, text=REPORT):
        folder = tempfile.mkdtemp(prefix="lintrace-report-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "report.xml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_each_option_puts_its_facet_in_its_place(self):
        server = self.start_server()
        done = self.lintrace(
            ["run", "complete", "-job", "load", "-inputs", "s3://b/day=1,orders",
             "-outputs", "totals", "-schema", "s3://b/day=1=id:INTEGER",
             "-schema", "totals=total:DECIMAL", "-rows", "totals=12", "-bytes", "totals=480",
             "-rows", "orders=3", "-column-lineage", "totals#total=orders#amount,other#x",
             "-dataset-facets",
             'orders={"dataQualityMetrics":{"_schemaURL":"https://openlineage.io/spec/facets/1-0-3/'
             'DataQualityMetricsInputDatasetFacet.json#/$defs/DataQualityMetricsInputDatasetFacet",'
             '"rowCount":3,"columnMetrics":{}},"storage":{"storageLayer":"delta"}}',
             "-assert", "s3://b/day=1:not_null:id=pass", "-junit", self.report(),
             "-junit-dataset", "orders", "-tag", "team=data", "-tag", "url=https://x:USER",
             "-owner", "user:jdoe", "-owner", "team:data:MAINTAINER"], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        [event] = posted(server)
        day, orders = event["inputs"]
        [totals] = event["outputs"]
        self.assertEqual(day["facets"]["schema"]["fields"], [{"name": "id", "type": "INTEGER"}])
        self.assertEqual(day["inputFacets"]["dataQualityAssertions"]["assertions"],
                         [{"assertion": "not_null", "success": True, "column": "id"}])
        self.assertEqual(orders["inputFacets"]["inputStatistics"]["rowCount"], 3)
        self.assertEqual(sorted(orders["inputFacets"]), ["dataQualityAssertions",
                                                         "dataQualityMetrics", "inputStatistics"])
        self.assertEqual(list(orders["facets"]), ["storage"])
        self.assertEqual(orders["inputFacets"]["dataQualityAssertions"]["assertions"],
                         [{"assertion": "tests.test_orders.test_total", "success": True},
                          {"assertion": "tests.test_orders.test_ids", "success": False}])
        self.assertEqual({k: v for k, v in totals["outputFacets"]["outputStatistics"].items()
                          if not k.startswith("_")}, {"rowCount": 12, "size": 480})
        self.assertEqual(totals["facets"]["columnLineage"]["fields"], {"total": {"inputFields": [
            {"namespace": "ferrowick", "name": "orders", "field": "amount"},
            {"namespace": "ferrowick", "name": "other", "field": "x"}]}})
        self.assertEqual([(t["name"], t["status"], t.get("type")) for t in
                          event["run"]["facets"]["test"]["tests"]],
                         [("tests.test_orders.test_total", "pass", None),
                          ("tests.test_orders.test_ids", "fail", "AssertionError"),
                          ("later", "skip", None)])
        job = event["job"]["facets"]
        self.assertEqual([(t["key"], t["value"], t.get("source")) for t in job["tags"]["tags"]],
                         [("team", "data", None), ("url", "https://x", "USER")])
        self.assertEqual(job["ownership"]["owners"],
                         [{"name": "user:jdoe"}, {"name": "team:data", "type": "MAINTAINER"}])
        # As the server shows them: the input's own facets with the dataset,
        # each side's with the run's dataset versions, the fields with both.
        datasets = {d["name"]: d for d in server.store.datasets("ferrowick")[0]}
        self.assertIn("dataQualityAssertions", datasets["orders"]["facets"])
        self.assertEqual([f["name"] for f in datasets["totals"]["fields"]], ["total"])
        run = server.store.run(event["run"]["runId"])
        self.assertEqual([list(v["facets"]) for v in run["outputDatasetVersions"]],
                         [["outputStatistics"]])
        self.assertEqual(sorted(run["inputDatasetVersions"][1]["facets"]),
                         ["dataQualityAssertions", "dataQualityMetrics", "inputStatistics"])

    def test_exec_column_lineage_reads_back(self):
        server = self.start_server()
        # The command writes the report: exec reads it once the command ends.
        report = self.report("")
        os.remove(report)
        write = f"open({report!r}, 'w').write({REPORT!r})"
        done = self.lintrace(
            ["exec", "-job", "sum", "-inputs", "orders", "-outputs", "totals",
             "-schema", "orders=amount:DECIMAL", "-schema", "totals=total:DECIMAL",
             "-column-lineage", "totals#total=orders#amount", "-junit", report, "--",
             sys.executable, "-c", write], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        start, end = posted(server)
        self.assertNotIn("test", start["run"].get("facets", {}))
        self.assertEqual(len(end["run"]["facets"]["test"]["tests"]), 3)
        lineage = self.lintrace(["lineage", "-column", "-name", "totals", "-format", "json"],
                                server.env())
        self.assertEqual(lineage.status, 0, lineage.stderr)
        self.assertIn(b"datasetField:ferrowick:orders:amount", lineage.stdout)

    def test_exec_keeps_its_status_when_the_report_is_missing(self):
        server = self.start_server()
        done = self.lintrace(["exec", "-job", "t", "-junit", "/nonexistent/report.xml", "--",
                              sys.executable, "-c", "raise SystemExit(3)"], server.env())
        self.assertEqual(done.status, 3)
        self.assertIn(b"lintrace: cannot read the test report: open /nonexistent/report.xml: "
                      b"no such file or directory\n", done.stderr)
        self.assertEqual([e["eventType"] for e in posted(server)], ["START", "FAIL"])
        done = self.lintrace(["run", "start", "-job", "t", "-junit", self.report("<html/>")],
                             server.env())
        self.assertEqual((done.status, done.stdout), (1, b""))
        self.assertIn(b"Error: cannot read the test report: ", done.stderr)
        self.assertIn(b"not a JUnit report: the root element is <html>\n", done.stderr)
        self.assertEqual(len(posted(server)), 2)

    def test_option_problems_send_nothing(self):
        server = self.start_server()
        base = ["run", "start", "-job", "j", "-inputs", "in", "-outputs", "out"]
        cases = [
            (["-schema", "nope=a:INT"],
             'invalid value "nope=a:INT" for flag -schema: no dataset "nope" among -inputs and '
             '-outputs'),
            (["-rows", "out=-1"], 'invalid value "out=-1" for flag -rows: want a count of 0 or more'),
            (["-column-lineage", "in#a=in#b"],
             'invalid value "in#a=in#b" for flag -column-lineage: no dataset "in" among -outputs'),
            (["-dataset-facets", 'out={"inputStatistics":{}}'],
             'invalid value for flag -dataset-facets: facet "inputStatistics" belongs to an input, '
             'and "out" is not among -inputs'),
            (["-assert", "out:x=pass"],
             'invalid value "out:x=pass" for flag -assert: no dataset "out" among -inputs'),
            (["-assert", "in:x=maybe"],
             'invalid value "in:x=maybe" for flag -assert: want NAME:ASSERTION[:COLUMN]=pass or '
             '=fail'),
            (["-junit-dataset", "in"], "-junit-dataset needs -junit"),
            (["-tag", "novalue"],
             'invalid value "novalue" for flag -tag: want KEY=VALUE or KEY=VALUE:SOURCE'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.lintrace(base + args, server.env())
                self.assertEqual((done.status, done.stdout), (2, b""))
                self.assertTrue(done.stderr.startswith(message.encode() + b"\nUsage of "),
                                done.stderr)
        self.assertEqual(server.requests, [])


    def test_registration_places_each_facet_by_its_schema(self):
        # The registered dataset is its run event's output; a static one has
        # only its own facets, so an input's or an output's facet is refused.
        server = self.start_server()
        facets = '{"outputStatistics":{"rowCount":3},"mine":{"a":1}}'
        register = ["dataset", "register", "-name", "d", "-dataset-facets"]
        done = self.lintrace(register + [facets], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        [out] = posted(server)[-1]["outputs"]
        self.assertEqual((list(out["facets"]), list(out["outputFacets"])),
                         (["mine"], ["outputStatistics"]))
        self.assertEqual(out["outputFacets"]["outputStatistics"]["rowCount"], 3)
        sent = len(server.requests)
        cases = [
            ([facets, "-static"], 'facet "outputStatistics" belongs to an output, and a static '
                                  'dataset has only its own facets'),
            (['{"inputStatistics":{}}'], 'facet "inputStatistics" belongs to an input, and the '
                                         'registered dataset is an output'),
            (['{"inputStatistics":{}}', "-static"], 'facet "inputStatistics" belongs to an '
                                                    'input, and a static dataset has only its '
                                                    'own facets'),
        ]
        for args, why in cases:
            with self.subTest(args=args):
                done = self.lintrace(register + args, server.env())
                self.assertEqual((done.status, done.stdout), (2, b""))
                self.assertTrue(done.stderr.startswith(
                    f"invalid value for flag -dataset-facets: {why}\nUsage of ".encode()),
                    done.stderr)
        self.assertEqual(len(server.requests), sent)


class StaticRegistrationTest(E2ETestCase):

    def test_static_datasets_share_no_job(self):
        server = self.start_server()
        for name in ("public.orders", "public.users"):
            done = self.lintrace(["dataset", "register", "-static", "-name", name, "-schema",
                                  "id:INTEGER", "-tag", "pii=false", "-owner", "team:data"],
                                 server.env())
            self.assertEqual(done.status, 0, done.stderr)
            self.assertEqual(done.stdout, b"\xe2\x9c\x93 Dataset registered successfully\n"
                                          b"  Namespace: ferrowick\n  Name: " + name.encode()
                             + b"\n")
        first = posted(server)[0]
        self.assertEqual(first["schemaURL"],
                         "https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/DatasetEvent")
        self.assertEqual(sorted(first), ["dataset", "eventTime", "producer", "schemaURL"])
        self.assertEqual(sorted(first["dataset"]["facets"]), ["ownership", "schema", "tags"])
        self.assertEqual(server.store.jobs("ferrowick")[0], [])
        graph = json.loads(self.lintrace(["lineage", "-name", "public.orders", "-format", "json"],
                                         server.env()).stdout)
        self.assertEqual([n["id"] for n in graph["graph"]], ["dataset:ferrowick:public.orders"])
        # The server counts static events it does not list: the events read
        # back are the run's, the count's extra page asked for and empty.
        self.assertEqual(self.lintrace(["run", "start", "-job", "j"], server.env()).status, 0)
        done = self.lintrace(["events", "-format", "json"], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual([e["eventType"] for e in json.loads(done.stdout)], ["START"])

    def test_static_job_and_the_configured_default(self):
        server = self.start_server()
        folder = tempfile.mkdtemp(prefix="lintrace-config-")
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "openlineage.yml")
        with open(config, "w") as f:
            f.write("registration: static\n")
        env = server.env(OPENLINEAGE_CONFIG=config)
        done = self.lintrace(["job", "register", "-name", "etl", "-inputs", "a", "-outputs", "b",
                              "-sql", "select 1", "-format", "json"], env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout, b'{"job":{"namespace":"ferrowick","name":"etl"}}\n')
        [event] = posted(server)
        self.assertEqual(sorted(event), ["eventTime", "inputs", "job", "outputs", "producer",
                                         "schemaURL"])
        [job] = server.store.jobs("ferrowick")[0]
        self.assertIsNone(job["latestRun"])
        self.assertEqual(list(job["facets"]), ["sql"])
        # -static=false gives the run event back; -run-id has no place in a static one.
        done = self.lintrace(["job", "register", "-name", "etl", "-static=false"], env)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(posted(server)[-1]["eventType"], "START")
        done = self.lintrace(["job", "register", "-name", "etl", "-run-id",
                              "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"], env)
        self.assertEqual(done.status, 2)
        self.assertTrue(done.stderr.startswith(b"-run-id has no place with -static\n"))


if __name__ == "__main__":
    unittest.main()
