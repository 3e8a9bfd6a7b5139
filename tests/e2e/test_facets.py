"""Facets on the sending commands, -dry-run and -format json, end to end.
Every event the stand-in receives has its facets checked against their
schemas when a test ends (harness.validate_facets)."""

import json
import os
import subprocess
import unittest

from harness import FACETS_DIR, E2ETestCase, normalise

RUN_ID = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
ROOT_ID = "a0000000-3c3c-4a1a-8b2b-c1b95c24ff11"
PRODUCER = "https://example.com/lintrace"


def posted(server):
    return [json.loads(r.body) for r in server.requests if r.method == "POST"]


class FacetOptionsTest(E2ETestCase):

    def test_every_named_option(self):
        server = self.start_server()
        done = self.lintrace(
            ["run", "complete", "-job", "task1", "-run-id", RUN_ID, "-producer", PRODUCER,
             "-parent", f"sched/the_dag/{ROOT_ID}", "-root", f"sched/the_dag/{ROOT_ID}",
             "-error-message", "late", "-nominal-start", "2024-05-01T00:00:00Z",
             "-nominal-end", "2024-05-01T01:00:00+01:00", "-job-type", "BATCH/AIRFLOW/TASK",
             "-sql", "select 1", "-description", "Loads orders", "-source-url",
             "https://git.example.com/etl", "-inputs", "public.orders",
             "-input-namespace", "postgres://db:5432", "-outputs", "orders.parquet",
             "-output-namespace", "s3://lake"], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        [event] = posted(server)
        base = {"_producer": PRODUCER}
        run_facets = event["run"]["facets"]
        self.assertEqual(list(run_facets), ["errorMessage", "nominalTime", "parent"])
        self.assertEqual(run_facets["parent"], {
            **base, "_schemaURL": "https://openlineage.io/spec/facets/1-2-0/ParentRunFacet.json"
                                  "#/$defs/ParentRunFacet",
            "run": {"runId": ROOT_ID}, "job": {"namespace": "sched", "name": "the_dag"},
            "root": {"run": {"runId": ROOT_ID}, "job": {"namespace": "sched",
                                                        "name": "the_dag"}}})
        self.assertEqual(run_facets["errorMessage"]["message"], "late")
        self.assertEqual(run_facets["nominalTime"]["nominalEndTime"],
                         "2024-05-01T01:00:00+01:00")
        job_facets = event["job"]["facets"]
        self.assertEqual(list(job_facets), ["documentation", "jobType", "sourceCodeLocation", "sql"])
        self.assertEqual(job_facets["sourceCodeLocation"]["type"], "git")
        self.assertEqual(event["inputs"], [{"namespace": "postgres://db:5432",
                                            "name": "public.orders"}])
        self.assertEqual(event["outputs"], [{"namespace": "s3://lake", "name": "orders.parquet"}])
        # As the server shows it: the child job under its parent, the job's
        # description and location, the run's nominal times.
        jobs = {j["name"]: j for j in server.store.jobs("ferrowick")[0]}
        # The unknown parent run made its job, in the child's namespace.
        self.assertEqual(sorted(jobs), ["the_dag", "the_dag.task1"])
        job = jobs["the_dag.task1"]
        self.assertEqual((job["name"], job["simpleName"], job["parentJobName"]),
                         ("the_dag.task1", "task1", "the_dag"))
        self.assertEqual((job["description"], job["location"]),
                         ("Loads orders", "https://git.example.com/etl"))
        self.assertEqual(job["latestRun"]["args"],
                         {"nominal_start_time": "2024-05-01T00:00:00.000000Z",
                          "nominal_end_time": "2024-05-01T00:00:00.000000Z"})
        runs = self.lintrace(["job", "runs", "-name", "the_dag.task1"], server.env())
        self.assertIn(f"{RUN_ID} [COMPLETED]".encode(), runs.stdout)
        self.assertEqual(self.lintrace(["job", "runs", "-name", "task1"], server.env()).status, 1)

    def test_registrations(self):
        server = self.start_server()
        done = self.lintrace(["dataset", "register", "-name", "public.orders", "-description",
                              "Orders", "-schema", "id:INTEGER, note:TEXT", "-format", "json"],
                             server.env())
        self.assertEqual(done.status, 0, done.stderr)
        self.assertRegex(done.stdout.decode(),
                         r'^\{"eventType":"COMPLETE","job":\{"namespace":"ferrowick","name":'
                         r'"dataset-registration"\},"runId":"[0-9a-f-]{36}"\}\n$')
        dataset = server.store.datasets("ferrowick")[0][0]
        self.assertEqual(dataset["description"], "Orders")
        self.assertEqual([(f["name"], f["type"]) for f in dataset["fields"]],
                         [("id", "INTEGER"), ("note", "TEXT")])
        done = self.lintrace(["job", "register", "-name", "report", "-job-type",
                              "STREAMING/FLINK/JOB", "-sql", "select 1"], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(list(posted(server)[1]["job"]["facets"]), ["jobType", "sql"])

    def test_protocol_examples_go_through_unchanged(self):
        folder = os.path.join(FACETS_DIR, "facet-examples")
        server = self.start_server()
        for name in sorted(os.listdir(folder)):
            with self.subTest(example=name):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    want = json.load(f)
                if "RunFacet" in name:
                    args = ["run", "start", "-job", "j", "-run-facets", "@" + path]
                    where = lambda e: e["run"]["facets"]  # noqa: E731
                elif "JobFacet" in name:
                    args = ["run", "start", "-job", "j", "-job-type", "", "-job-facets", "@-"]
                    where = lambda e: e["job"]["facets"]  # noqa: E731
                elif name.startswith(("DataQualityAssertions", "DataQualityMetricsInput")):
                    # An input's own facets go where their schema puts them.
                    args = ["run", "start", "-job", "j", "-inputs", "d", "-dataset-facets", "d=@-"]
                    where = lambda e: e["inputs"][0]["inputFacets"]  # noqa: E731
                elif "OutputDatasetFacet" in name:
                    args = ["run", "start", "-job", "j", "-outputs", "d", "-dataset-facets",
                            "d=@" + path]
                    where = lambda e: e["outputs"][0]["outputFacets"]  # noqa: E731
                else:
                    args = ["dataset", "register", "-name", "d", "-dataset-facets", "@" + path]
                    where = lambda e: e["outputs"][0]["facets"]  # noqa: E731
                done = self._with_input(args, server, path)
                self.assertEqual(done.status, 0, done.stderr)
                self.assertEqual(where(posted(server)[-1]), want)

    def _with_input(self, args, server, path):
        import subprocess
        with open(path, "rb") as f:
            done = subprocess.run([os.environ["LINTRACE_BIN"], *args], stdin=f,
                                  env={"PATH": os.environ["PATH"], **server.env()},
                                  capture_output=True, timeout=30)
        done.status = done.returncode
        return done

    def test_json_facets_get_base_members_and_named_options_win(self):
        server = self.start_server()
        done = self.lintrace(["run", "start", "-job", "j", "-producer", PRODUCER,
                              "-run-facets", '{"mine":{"n":12345678901234567890,"b":1.50}}',
                              "-job-facets", '{"sql":{"query":"old"},"ownership":{"owners":[]}}',
                              "-sql", "new"], server.env())
        self.assertEqual(done.status, 0, done.stderr)
        body = server.requests[0].body
        # Numbers as written, base members first for a facet without them.
        self.assertIn(b'"mine":{"_producer":"' + PRODUCER.encode() + b'","_schemaURL":'
                      b'"https://openlineage.io/spec/2-0-2/OpenLineage.json#/$defs/RunFacet",'
                      b'"n":12345678901234567890,"b":1.50}', body)
        event = json.loads(body)
        self.assertEqual(event["job"]["facets"]["sql"]["query"], "new")
        self.assertEqual(event["job"]["facets"]["ownership"]["_schemaURL"],
                         "https://openlineage.io/spec/facets/1-0-1/OwnershipJobFacet.json"
                         "#/$defs/OwnershipJobFacet")

    def test_parent_from_the_environment(self):
        server = self.start_server()
        context = json.dumps({"parent": {"run": {"runId": RUN_ID},
                                         "job": {"namespace": "sched", "name": "dag"}},
                              "root": {"run": {"runId": ROOT_ID},
                                       "job": {"namespace": "sched", "name": "top"}}})
        cases = [
            ({"OPENLINEAGE_PARENT_ID": f"sched/dag/{RUN_ID}"}, None),
            ({"OPENLINEAGE_CONTEXT": context, "OPENLINEAGE_PARENT_ID": "ignored"},
             {"run": {"runId": ROOT_ID}, "job": {"namespace": "sched", "name": "top"}}),
        ]
        for env, root in cases:
            with self.subTest(env=list(env)):
                done = self.lintrace(["run", "start", "-job", "t"], server.env(**env))
                self.assertEqual(done.status, 0, done.stderr)
                parent = posted(server)[-1]["run"]["facets"]["parent"]
                self.assertEqual(parent["job"], {"namespace": "sched", "name": "dag"})
                self.assertEqual(parent.get("root"), root)
        for env, message in [
            ({"OPENLINEAGE_PARENT_ID": "sched/dag"},
             'Error: invalid OPENLINEAGE_PARENT_ID "sched/dag": want NAMESPACE/JOB/RUNID\n'),
            ({"OPENLINEAGE_CONTEXT": "{}"},
             "Error: invalid OPENLINEAGE_CONTEXT: parent is missing or not an object\n"),
        ]:
            with self.subTest(env=env):
                before = len(server.requests)
                self.assertRun(["run", "start", "-job", "t"], server.env(**env), stdout="",
                               stderr=message, status=1)
                self.assertEqual(len(server.requests), before)

    def test_bad_values_send_nothing(self):
        server = self.start_server()
        cases = [
            (["run", "start", "-job", "j", "-nominal-start", "yesterday"],
             'invalid value "yesterday" for flag -nominal-start: not an RFC 3339 date-time'),
            (["run", "start", "-job", "j", "-job-type", "BATCH"],
             'invalid value "BATCH" for flag -job-type: want PROCESSING/INTEGRATION/TYPE'),
            (["run", "start", "-job", "j", "-run-facets", "@/nonexistent.json"],
             "invalid value for flag -run-facets: open /nonexistent.json: no such file or "
             "directory"),
            (["run", "start", "-job", "j", "-run-facets", "@/"],
             "invalid value for flag -run-facets: read /: is a directory"),
            (["job", "register", "-name", "j", "-job-facets", '{"a":1}'],
             'invalid value for flag -job-facets: facet "a" is not an object'),
            (["run", "complete", "-job", "j", "-run-id", ""], "-run-id is empty"),
            (["run", "start", "-job", "j", "-format", "yaml"],
             'invalid value "yaml" for flag -format: want text or json'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.lintrace(args, server.env())
                self.assertEqual((done.status, done.stdout), (2, b""))
                self.assertTrue(done.stderr.startswith(message.encode() + b"\nUsage of "),
                                done.stderr)
        self.assertEqual(server.requests, [])

    def test_every_option_naming_standard_input_takes_the_same_text(self):
        # Read once: the dataset's options get what the run's and job's got.
        server = self.start_server()
        text = b'{"mine":{"a":1}}'
        cases = [
            ["run", "start", "-job", "j", "-inputs", "a", "-run-facets", "@-",
             "-dataset-facets", "a=@-"],
            ["exec", "-job", "j", "-outputs", "a", "-job-facets", "@-", "-dataset-facets",
             "a=@-", "--", "true"],
        ]
        for args in cases:
            with self.subTest(args=args):
                done = subprocess.run([os.environ["LINTRACE_BIN"], *args], input=text,
                                      env={"PATH": os.environ["PATH"], **server.env()},
                                      capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)
                event = posted(server)[-1]
                first = event["run"] if "-run-facets" in args else event["job"]
                dataset = (event.get("inputs") or event["outputs"])[0]
                self.assertEqual((first["facets"]["mine"]["a"], dataset["facets"]["mine"]["a"]),
                                 (1, 1))

    def test_standard_input_that_cannot_be_read(self):
        # A directory, where every read fails, and a closed descriptor: an
        # option problem that names the option, and nothing sent.
        server = self.start_server()
        cases = [
            (["run", "start", "-job", "j", "-run-facets", "@-"], "< /", "run-facets",
             "cannot read standard input: is a directory"),
            (["exec", "-job", "j", "-job-facets", "@-", "--", "true"], "< /", "job-facets",
             "cannot read standard input: is a directory"),
            (["run", "start", "-job", "j", "-job-facets", "@-"], "<&-", "job-facets",
             "standard input is closed"),
        ]
        for args, redirect, option, why in cases:
            with self.subTest(args=args, redirect=redirect):
                done = subprocess.run(["sh", "-c", f'exec "$0" "$@" {redirect}',
                                       os.environ["LINTRACE_BIN"], *args],
                                      env={"PATH": os.environ["PATH"], **server.env()},
                                      capture_output=True, timeout=30)
                self.assertEqual((done.returncode, done.stdout), (2, b""), done.stderr)
                self.assertTrue(done.stderr.startswith(
                    f"invalid value for flag -{option}: {why}\nUsage of ".encode()), done.stderr)
        self.assertEqual(server.requests, [])

    def test_the_server_refuses_a_job_type_without_its_three_parts(self):
        server = self.start_server()
        self.assertRun(["run", "start", "-job", "j", "-job-type", "", "-job-facets",
                        '{"jobType":{"processingType":"BATCH","integration":"X"}}'],
                       server.env(), stdout="", status=1,
                       stderr='Error sending event: API error (status 422): {"errors":'
                              '["job.facets.jobType.jobType must not be null"]}\n')

    def test_dry_run_and_json_report(self):
        done = self.lintrace(["run", "start", "-dry-run", "-job", "j", "-run-id", RUN_ID],
                             {"MARQUEZ_URL": "http://127.0.0.1:1", "MARQUEZ_TIMEOUT": "bad"})
        self.assertEqual((done.status, done.stderr), (0, b""))
        self.assertEqual(normalise(done.stdout),
                         b'{"eventType":"START","eventTime":"<time>","producer":"lintrace",'
                         b'"schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",'
                         b'"job":{"namespace":"ferrowick","name":"j"},'
                         b'"run":{"runId":"<uuid>"}}\n')
        server = self.start_server()
        done = self.lintrace(["run", "start", "-format", "json", "-job", "j"], server.env())
        report = json.loads(done.stdout)
        self.assertEqual(report["runId"], posted(server)[0]["run"]["runId"])
        self.assertEqual(list(report), ["eventType", "job", "runId"])


if __name__ == "__main__":
    unittest.main()
