"""The front end, run events and registrations, end to end: the real binary
against the test server, comparing outputs, statuses and requests."""

import json
import os
import re
import tempfile
import unittest

from harness import Answer, E2ETestCase

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "help.txt"), "rb") as f:
    HELP = f.read()

RUN_ID = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"


def report(event_type, job, run_id="<uuid>", inputs=0, outputs=0):
    lines = ["✓ Run event sent successfully", f"  Event Type: {event_type}",
             f"  Job: {job}", f"  Run ID: {run_id}"]
    if inputs:
        lines.append(f"  Inputs: {inputs} dataset(s)")
    if outputs:
        lines.append(f"  Outputs: {outputs} dataset(s)")
    return "\n".join(lines) + "\n"


class EntryTest(E2ETestCase):
    def test_help_is_help_txt(self):
        self.assertRun(["help", "x"], stdout=HELP, stderr="", status=0)

    def test_dispatch_through_the_entry(self):
        # One row per kind of answer; the other words are pinned in-process.
        cases = [
            ([], HELP, b"", 1),
            (["-help"], HELP, b"Unknown command: -help\n\n", 1),
            (["version", "x"], b"lintrace version 1.0.0\n", b"", 0),
            (["dataset"],
             b"Usage: lintrace dataset [register|get|show|versions|tag|untag|delete] [options]\n",
             b"", 1),
            (["job", "run"], b"", b"Unknown job action: run\n", 1),
        ]
        for args, stdout, stderr, status in cases:
            with self.subTest(args=args):
                self.assertRun(args, stdout=stdout, stderr=stderr, status=status)

    def test_help_names_every_variable_the_tool_reads(self):
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
        names = set()
        for folder, _, files in os.walk(src):
            for name in files:
                if name.endswith((".cc", ".h")) and not name.endswith("_test.cc"):
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        names.update(re.findall(r'"((?:MARQUEZ|OPENLINEAGE|LINTRACE)_[A-Z_]*'
                                                r'[A-Z]|[A-Z]+_PROXY|SSL_CERT_[A-Z]+)"', f.read()))
        # The nested forms are named as a family, and the retry base serves the
        # tool's own tests only.
        names = {n for n in names if not n.startswith("OPENLINEAGE__")} - {
            "LINTRACE_TEST_RETRY_BASE_MS"}
        self.assertIn("OPENLINEAGE_ROOT_PARENT_ID", names)
        missing = sorted(n for n in names if n.encode() not in HELP)
        self.assertEqual(missing, [])
        self.assertIn(b"  OPENLINEAGE__...", HELP)

    def test_streams_on_one_pipe_come_in_the_order_written(self):
        # The error line is written before the help; standard output is
        # buffered, so only flushing it in the right places keeps that order.
        done = self.lintrace(["x"], merge_streams=True)
        self.assertEqual(done.status, 1)
        self.assertBytesEqual(done.stdout, b"Unknown command: x\n\n" + HELP)

    def test_option_problems_print_the_summary(self):
        server = self.start_server()
        summary = ("Usage of run:\n"
                   "  -assert value\n    \tData quality assertion on an input as"
                   " NAME:ASSERTION[:COLUMN]=pass|fail (repeatable)\n"
                   "  -bytes value\n    \tBytes read from an input or written to an output as"
                   " NAME=N (repeatable)\n"
                   "  -column-lineage value\n    \tColumn lineage of an output as"
                   " OUT#COL=IN#COL[,IN#COL...] (repeatable)\n"
                   "  -dataset-facets value\n    \tFacets of a dataset as NAME=JSON, NAME=@FILE"
                   " or NAME=@- (placed by their schema) (repeatable)\n"
                   "  -description string\n    \tJob description\n"
                   "  -dry-run\n    \tPrint the event on standard output instead of sending it\n"
                   "  -error-message string\n    \tError message of the run\n"
                   "  -event-time string\n    \tEvent time (RFC 3339 with its offset, defaults to now)\n"
                   "  -format string\n    \tReport format: text or json (default \"text\")\n"
                   "  -input-namespace string\n    \tNamespace of the inputs (default: the job's)\n"
                   "  -inputs string\n    \tComma-separated list of input datasets\n"
                   "  -job string\n    \tJob name (required)\n"
                   "  -job-facets string\n"
                   "    \tJob facets as a JSON object, @FILE or @- (standard input)\n"
                   "  -job-type string\n"
                   "    \tJob type as PROCESSING/INTEGRATION/TYPE, e.g. BATCH/AIRFLOW/TASK\n"
                   "  -junit string\n    \tJUnit XML report to send as the run's test results\n"
                   "  -junit-dataset string\n    \tInput that the -junit report's tests check\n"
                   f"  -marquez string\n    \tMarquez URL (default \"{server.url}\")\n"
                   "  -namespace string\n    \tJob namespace (default \"ferrowick\")\n"
                   "  -nominal-end string\n    \tNominal end time (RFC 3339)\n"
                   "  -nominal-start string\n    \tNominal start time (RFC 3339)\n"
                   "  -output-namespace string\n"
                   "    \tNamespace of the outputs (default: the job's)\n"
                   "  -outputs string\n    \tComma-separated list of output datasets\n"
                   "  -owner value\n    \tOwner of the job as NAME or NAME:TYPE (repeatable)\n"
                   "  -parent string\n    \tParent run as NAMESPACE/JOB/RUNID (default: from"
                   " OPENLINEAGE_CONTEXT or OPENLINEAGE_PARENT_ID)\n"
                   "  -parent-job string\n    \tParent job name (instead of -parent)\n"
                   "  -parent-namespace string\n    \tParent job namespace (instead of -parent)\n"
                   "  -parent-run-id string\n    \tParent run ID (instead of -parent)\n"
                   "  -producer string\n    \tProducer URI (default \"lintrace\")\n"
                   "  -root string\n    \tRoot run of the parent's chain as NAMESPACE/JOB/RUNID\n"
                   "  -root-job string\n    \tRoot job name (instead of -root)\n"
                   "  -root-namespace string\n    \tRoot job namespace (instead of -root)\n"
                   "  -root-run-id string\n    \tRoot run ID (instead of -root)\n"
                   "  -rows value\n    \tRows read from an input or written to an output as"
                   " NAME=N (repeatable)\n"
                   "  -run-facets string\n"
                   "    \tRun facets as a JSON object, @FILE or @- (standard input)\n"
                   "  -run-id string\n    \tRun ID (auto-generated if not provided)\n"
                   "  -schema value\n    \tFields of a dataset as NAME=COL:TYPE,COL:TYPE"
                   " (repeatable)\n"
                   "  -source-url string\n    \tURL of the job's source code (git)\n"
                   "  -sql string\n    \tSQL query of the job\n"
                   "  -tag value\n    \tTag of the job as KEY=VALUE or KEY=VALUE:SOURCE"
                   " (repeatable)\n")
        # The option parser's messages are pinned in-process; here the
        # statuses through the entry and the run command's whole summary.
        cases = [
            (["-job", "j", "-h"], "", 0),
            (["-Job", "j"], "flag provided but not defined: -Job\n", 2),
        ]
        for args, message, status in cases:
            with self.subTest(args=args):
                self.assertRun(["run", "start", *args], server.env(), stdout="",
                               stderr=message + summary, status=status)
        self.assertEqual(server.requests, [])

    def test_password_in_default_url_is_hidden_in_summary(self):
        self.assertRun(["job", "register", "-h"],
                       {"MARQUEZ_URL": "http://alice:s3cret@127.0.0.1:9"}, stdout="",
                       stderr="Usage of job register:\n"
                              "  -description string\n    \tJob description\n"
                              "  -dry-run\n    \tPrint the event on standard output instead of"
                              " sending it\n"
                              "  -format string\n    \tReport format: text or json (default"
                              " \"text\")\n"
                              "  -inputs string\n    \tComma-separated list of input datasets"
                              " (with -static)\n"
                              "  -job-facets string\n    \tJob facets as a JSON object, @FILE or"
                              " @- (standard input)\n"
                              "  -job-type string\n    \tJob type as PROCESSING/INTEGRATION/TYPE,"
                              " e.g. BATCH/AIRFLOW/TASK\n"
                              "  -marquez string\n    \tMarquez URL (default "
                              "\"http://alice:***@127.0.0.1:9\")\n"
                              "  -name string\n    \tJob name (required)\n"
                              "  -namespace string\n    \tJob namespace (default \"ferrowick\")\n"
                              "  -outputs string\n    \tComma-separated list of output datasets"
                              " (with -static)\n"
                              "  -owner value\n    \tOwner of the job as NAME or NAME:TYPE"
                              " (repeatable)\n"
                              "  -run-id string\n    \tRun ID (auto-generated if not provided)\n"
                              "  -source-url string\n    \tURL of the job's source code (git)\n"
                              "  -sql string\n    \tSQL query of the job\n"
                              "  -static\n    \tSend a static event without a run (servers 0.43"
                              " and later)\n"
                              "  -tag value\n    \tTag of the job as KEY=VALUE or KEY=VALUE:SOURCE"
                              " (repeatable)\n",
                       status=0)


class RunTest(E2ETestCase):
    def test_start_sends_one_valid_event(self):
        server = self.start_server()
        self.assertRun(["run", "start", "-job", "nightly_load", "-inputs", "api://source",
                        "-outputs", "postgres://table"], server.env(),
                       stdout=report("START", "ferrowick/nightly_load", inputs=1, outputs=1),
                       stderr="", status=0, normalised=True)
        [request] = server.requests
        # The headers are checked with the transport (test_http.py).
        self.assertEqual((request.method, request.target), ("POST", "/api/v1/lineage"))
        from harness import validate_event
        event = validate_event(request.body)
        self.assertEqual(list(event), ["eventType", "eventTime", "producer", "schemaURL", "job",
                                       "run", "inputs", "outputs"])
        self.assertEqual(event["schemaURL"], "https://openlineage.io/spec/1-0-5/OpenLineage.json")
        self.assertEqual(event["inputs"], [{"namespace": "ferrowick", "name": "api://source"}])
        self.assertEqual(event["outputs"], [{"namespace": "ferrowick", "name": "postgres://table"}])
        self.assertRegex(event["eventTime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$")
        self.assertNotRegex(event["eventTime"], r"\.\d*0Z$")

    def test_given_values_go_out_unchanged(self):
        self.unchecked_formats("an empty -producer goes out as given, though it is no URI")
        server = self.start_server(script=[Answer(status=201)])
        # A run ID and a time that keep their rules go out as typed.
        run_id, time = "3F2A9C1E-7B4D-4E8A-9C21-5D6E7F809A1B", "2024-05-01t10:00:00.50+02:00"
        self.assertRun(["run", "abort", "-job", "j", "-run-id", run_id, "-event-time", time,
                        "-producer", "", "-namespace", "", "-inputs", " a , ,b,",
                        "-outputs", ","], server.env(),
                       stdout=report("ABORT", "/j", run_id, inputs=2), stderr="", status=0)
        self.assertEqual(server.requests[0].body,
                         b'{"eventType":"ABORT","eventTime":"' + time.encode() + b'","producer":"",'
                         b'"schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",'
                         b'"job":{"namespace":"","name":"j"},"run":{"runId":"' + run_id.encode() +
                         b'"},'
                         b'"inputs":[{"namespace":"","name":"a"},{"namespace":"","name":"b"}]}')

    def test_action_word_is_upper_cased_by_code_point(self):
        server = self.start_server(script=[Answer(status=201)])
        cases = [(b"Start", b"START"), (b"running", b"RUNNING"), (b"oTHer", b"OTHER"),
                 ("\u017ftart".encode(), b"START")]
        for word, event_type in cases:
            with self.subTest(word=word):
                self.assertRun(["run", word, "-job", "j", "-run-id", RUN_ID], server.env(),
                               stdout=report(event_type.decode(), "ferrowick/j", RUN_ID),
                               stderr="", status=0)
                self.assertEqual(json.loads(server.requests[-1].body)["eventType"],
                                 event_type.decode())

    def test_escapes_and_trimming_on_the_wire(self):
        server = self.start_server(script=[Answer(status=204)])
        job = "<a>&\"\\\t\x01\x7f\u2028é"
        # The report shows the control characters as escapes; the event
        # carries them JSON-escaped.
        self.assertRun(["run", "complete", "-job", job, "-run-id", RUN_ID,
                        "-event-time", "2024-05-01T10:00:00Z",
                        "-outputs", "\u00a0my table\u3000,x\u00a0y"], server.env(),
                       stdout=report("COMPLETE", "ferrowick/<a>&\"\\\\x09\\x01\\x7f\u2028é", RUN_ID,
                                     outputs=2),
                       stderr="", status=0)
        self.assertEqual(
            server.requests[0].body,
            b'{"eventType":"COMPLETE","eventTime":"2024-05-01T10:00:00Z","producer":"lintrace",'
            b'"schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",'
            b'"job":{"namespace":"ferrowick",'
            b'"name":"\\u003ca\\u003e\\u0026\\"\\\\\\t\\u0001\x7f\\u2028\xc3\xa9"},'
            b'"run":{"runId":"' + RUN_ID.encode() + b'"},'
            b'"outputs":[{"namespace":"ferrowick","name":"my table"},'
            b'{"namespace":"ferrowick","name":"x\xc2\xa0y"}]}')

    def test_missing_job_sends_nothing(self):
        server = self.start_server()
        self.assertRun(["run", "start"], server.env(), stdout="",
                       stderr="Error: -job is required\n", status=1)
        self.assertEqual(server.requests, [])

    def test_server_answers_decide_success(self):
        server = self.start_server(script=[Answer(status=200)])
        for status in (200, 201, 204, 299):
            server.set_script([Answer(status=status, body="ignored")])
            with self.subTest(status=status):
                self.assertRun(["run", "start", "-job", "j", "-run-id", RUN_ID], server.env(),
                               stdout=report("START", "ferrowick/j", RUN_ID), stderr="", status=0)
        # Other failure statuses and bodies are pinned in-process; this one
        # comes compressed over the wire.
        server.set_script([Answer(status=400, body='{"code":400}', gzip=True)])
        self.assertRun(["run", "start", "-job", "j"], server.env(), stdout="",
                       stderr='Error sending event: API error (status 400): {"code":400}\n',
                       status=1)

    def test_bad_base_urls(self):
        cases = [
            ("localhost:5000", 'failed to send request: Post "localhost:5000/api/v1/lineage": '
                               'unsupported protocol scheme "localhost"'),
            ("127.0.0.1:5000", 'failed to create request: parse "127.0.0.1:5000/api/v1/lineage": '
                               'first path segment in URL cannot contain colon'),
            ("http://127.0.0.1:5000:1", 'failed to send request: Post '
                                        '"http://127.0.0.1:5000:1/api/v1/lineage": dial tcp: '
                                        'address 127.0.0.1:5000:1: too many colons in address'),
        ]
        for url, text in cases:
            with self.subTest(url=url):
                self.assertRun(["run", "start", "-job", "j", "-marquez", url], stdout="",
                               stderr=f"Error sending event: {text}\n", status=1)

    def test_base_url_path_and_trailing_slash_are_kept(self):
        server = self.start_server(script=[Answer(status=201)])
        for base, target in (("/", "//api/v1/lineage"), ("/prefix", "/prefix/api/v1/lineage"),
                             ("/a/../b/./c", "/a/../b/./c/api/v1/lineage")):
            with self.subTest(base=base):
                done = self.lintrace(["run", "start", "-job", "j", "-marquez", server.url + base])
                self.assertEqual(done.status, 0, done.stderr)
                self.assertEqual(server.requests[-1].target, target)


class RefusedBeforeSendingTest(E2ETestCase):
    """Values no server would take are option problems: status 2, and nothing
    is sent, printed or kept, whatever the transport."""

    def refused(self, args, env, first_line, summary_of):
        done = self.lintrace(args, env)
        self.assertEqual((done.status, done.stdout), (2, b""), done.stderr)
        self.assertEqual(done.stderr.split(b"\n")[0].decode(), first_line)
        if summary_of:
            self.assertIn(f"\nUsage of {summary_of}:\n".encode(), done.stderr)

    def test_only_the_protocols_event_types(self):
        server = self.start_server()
        usage = "Usage: lintrace run [start|complete|fail|running] [options]\n"
        cases = [
            ("completed", 'Unknown run action: completed (did you mean "complete"?)'),
            ("failed", 'Unknown run action: failed (did you mean "fail"?)'),
            ("strat", 'Unknown run action: strat (did you mean "start"?)'),
            ("Runing", 'Unknown run action: Runing (did you mean "running"?)'),
            ("finish",
             "Unknown run action: finish (want start, running, complete, abort, fail or other)"),
            ("", "Unknown run action:  (want start, running, complete, abort, fail or other)"),
        ]
        for word, line in cases:
            with self.subTest(word=word):
                self.assertRun(["run", word, "-job", "j"], server.env(), stdout="",
                               stderr=line + "\n" + usage, status=2)
        self.assertEqual(server.requests, [])

    def test_run_ids_and_event_times_the_server_would_refuse(self):
        server = self.start_server()
        outbox = self.enterContext(tempfile.TemporaryDirectory())
        time_line = 'invalid value "{}" for flag -event-time: not an RFC 3339 date-time'
        cases = [
            (["run", "start", "-job", "j", "-run-id", "r1"], "run",
             'invalid value "r1" for flag -run-id: not a UUID'),
            (["run", "complete", "-job", "j", "-run-id", RUN_ID[:-1]], "run",
             f'invalid value "{RUN_ID[:-1]}" for flag -run-id: not a UUID'),
            (["run", "start", "-job", "j", "-event-time", "2024-05-01T10:00:00"], "run",
             time_line.format("2024-05-01T10:00:00")),
            (["run", "start", "-job", "j", "-event-time", "now"], "run", time_line.format("now")),
            (["dataset", "register", "-name", "d", "-run-id", "r"], "dataset register",
             'invalid value "r" for flag -run-id: not a UUID'),
            (["job", "register", "-name", "n", "-run-id", "r"], "job register",
             'invalid value "r" for flag -run-id: not a UUID'),
            (["exec", "-job", "j", "-run-id", "r", "--", "true"], "exec",
             'invalid value "r" for flag -run-id: not a UUID'),
        ]
        # Over HTTP with an outbox, on the console, and as a dry run.
        envs = [{**server.env(), "LINTRACE_OUTBOX": outbox},
                {"OPENLINEAGE__TRANSPORT__TYPE": "console"}]
        for args, summary_of, line in cases:
            for env in envs:
                with self.subTest(args=args, env=env):
                    self.refused(args, env, line, summary_of)
            with self.subTest(args=args, dry_run=True):
                first = next(i for i, a in enumerate(args) if a.startswith("-"))
                self.refused(args[:first] + ["-dry-run"] + args[first:], server.env(), line,
                             summary_of)
        self.assertEqual(server.requests, [])
        self.assertEqual(os.listdir(outbox), [])

    def test_a_stray_word_in_a_sending_command(self):
        server = self.start_server()
        cases = [
            (["run", "start", "-job", "j", "-inputs", "a", "b", "-outputs", "c"], "run",
             'unexpected word "b" (lists are comma-separated: -inputs a,b)'),
            (["run", "start", "-job", "j", "-outputs=c", "d"], "run",
             'unexpected word "d" (lists are comma-separated: -outputs c,d)'),
            (["run", "start", "-job", "j", "--", "-inputs", "a"], "run",
             'unexpected word "-inputs"'),
            (["dataset", "register", "-name", "my", "table"], "dataset register",
             'unexpected word "table"'),
            (["job", "register", "-name", "n", "extra"], "job register",
             'unexpected word "extra"'),
            (["event", "send", "events.jsonl"], "event send", 'unexpected word "events.jsonl"'),
            (["exec", "-job", "j", "-outputs", "a", "b", "--", "true"], "exec",
             'unexpected word "b" (lists are comma-separated: -outputs a,b)'),
            (["exec", "-job", "j", "true"], "exec",
             'unexpected argument "true": the command goes after --'),
        ]
        for args, summary_of, line in cases:
            with self.subTest(args=args):
                self.refused(args, server.env(), line, summary_of)
        self.assertEqual(server.requests, [])
        # The reads keep their rule: the options end at the first other word.
        server.set_script([Answer.json({"jobs": [], "totalCount": 0})])
        self.assertRun(["job", "get", "extra", "-namespace", "a"], server.env(),
                       stdout="No jobs found in namespace 'ferrowick'\n", stderr="", status=0)


class RegistrationTest(E2ETestCase):
    def test_dataset_registration(self):
        server = self.start_server()
        self.assertRun(["dataset", "register", "-name", "a,b ", "-run-id", RUN_ID], server.env(),
                       stdout="✓ Dataset registered successfully\n  Namespace: ferrowick\n"
                              "  Name: a,b \n", stderr="", status=0)
        self.assertRun(["dataset", "register", "-name", "orders", "-job", "loader"],
                       server.env(MARQUEZ_NAMESPACE="sales"),
                       stdout="✓ Dataset registered successfully\n  Namespace: sales\n"
                              "  Name: orders\n", stderr="", status=0)
        from harness import validate_event
        first = validate_event(server.requests[0].body, formats=("date-time",))
        second = validate_event(server.requests[1].body)
        self.assertEqual(first["eventType"], "COMPLETE")
        self.assertEqual(first["job"], {"namespace": "ferrowick", "name": "dataset-registration"})
        self.assertEqual(first["outputs"], [{"namespace": "ferrowick", "name": "a,b "}])
        self.assertNotIn("inputs", first)
        self.assertEqual(second["job"], {"namespace": "sales", "name": "loader"})
        self.assertEqual(second["producer"], "lintrace")

    def test_job_registration(self):
        server = self.start_server()
        done = self.assertRun(["job", "register", "-name", "nightly"], server.env(),
                              stdout="✓ Job registered successfully\n  Namespace: ferrowick\n"
                                     "  Name: nightly\n  Run ID: <uuid>\n",
                              stderr="", status=0, normalised=True)
        again = self.lintrace(["job", "register", "-name", "nightly"], server.env())
        from harness import validate_event
        events = [validate_event(r.body) for r in server.requests]
        self.assertEqual([e["eventType"] for e in events], ["START", "START"])
        self.assertNotIn("inputs", events[0])
        self.assertNotIn("outputs", events[0])
        run_id = events[0]["run"]["runId"]
        self.assertEqual(done.stdout.decode(), "✓ Job registered successfully\n"
                         f"  Namespace: ferrowick\n  Name: nightly\n  Run ID: {run_id}\n")
        self.assertNotEqual(events[0]["run"]["runId"], events[1]["run"]["runId"])
        self.assertEqual(again.status, 0)

    def test_registration_failure(self):
        # The required names and the job's failure are pinned in-process.
        server = self.start_server(script=[Answer(status=422, body='{"code":422}')])
        self.assertRun(["dataset", "register", "-name", "d"], server.env(), stdout="",
                       stderr='Error registering dataset: API error (status 422): {"code":422}\n',
                       status=1)


if __name__ == "__main__":
    unittest.main()
