#!/usr/bin/env python3
"""Benchmark of lintrace against curl, jq, Python and the machine's floors.

    python3 bench/bench.py --binary build/release/lintrace [--smoke] [...]

Usually started through bench/run.sh, which installs what is needed and
builds the binary. Serves generated answers from nginx on 127.0.0.1 (plain
http and https with a throwaway CA), checks the tool's output against an
independent rendering, then times every target's rows interleaved, round by
round, and prints a table of medians, peak memory and the targets' ratios
with PASS or FAIL. See bench/README.md.
"""

import argparse
import datetime
import http.client
import json
import os
import platform
import random
import re
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gen  # noqa: E402
import reference  # noqa: E402

NS = "bench"
MB = 1_000_000
MIB = 1024 * 1024
JQ_TEXT = r"""
"Lineage for dataset '$NS/$NAME':", "",
( if (.graph | type) != "array" or (.graph | length) == 0 then "No lineage information found"
  else
    [.graph[] | objects] as $nodes
    | ([$nodes[] | select(.type == "DATASET") | .id | strings] | unique) as $ds
    | (reduce ($nodes[] | select(.type == "JOB")) as $j ({}; .[$j.id] = $j)) as $jobs
    | "📦 Datasets (\($ds | length)):", ($ds[] | "  • \(.)"),
      "", "⚙️  Jobs (\($jobs | length)):",
      ($jobs | to_entries[]
       | "  • \(.key)",
         (.value.inEdges | if type == "array" and length > 0
            then "    ← Inputs:", (.[] | objects | "      - \(.origin // "")") else empty end),
         (.value.outEdges | if type == "array" and length > 0
            then "    → Outputs:", (.[] | objects | "      - \(.destination // "")") else empty end),
         "")
  end )
"""
PY_POST = (
    "import sys, urllib.request\n"
    "req = urllib.request.Request(sys.argv[1] + '/api/v1/lineage', data=sys.argv[2].encode(),"
    " headers={'Content-Type': 'application/json'})\n"
    "urllib.request.urlopen(req).read()\n"
)
PY_JSON = (
    "import json, sys\n"
    "v = json.load(sys.stdin.buffer)\n"
    "json.dump(v, sys.stdout, indent=2, sort_keys=True, ensure_ascii=False)\n"
    "sys.stdout.write('\\n')\n"
)
PY_LOOP = (
    "import http.client, sys\n"
    "conn = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]))\n"
    "headers = {'Content-Type': 'application/json'}\n"
    "with open(sys.argv[2], 'rb') as f:\n"
    "    for line in f:\n"
    "        conn.request('POST', '/api/v1/lineage', body=line.rstrip(b'\\n'), headers=headers)\n"
    "        r = conn.getresponse()\n"
    "        r.read()\n"
    "        if r.status != 201:\n"
    "            sys.exit(f'status {r.status}')\n"
)
# One curl process per event, as a shell loop over the file's lines.
SH_LOOP = ('while IFS= read -r line; do curl -sS --fail -o /dev/null -H "Content-Type: application/json" '
           '--data-binary "$line" "$1" || exit 1; done < "$2"')
EVENT = (
    '{"eventType":"START","eventTime":"2024-05-01T08:30:15.12Z","producer":"lintrace",'
    '"schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json#/$defs/RunEvent",'
    '"job":{"namespace":"bench","name":"j"},"run":{"runId":"3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"}}'
)


def log(msg):
    print(msg, file=sys.stderr, flush=True)


class Fail(Exception):
    pass


# ---------------------------------------------------------------- helpers


def compile_helpers(out):
    """The runner and the floor programs, built into `out`."""
    src = lambda *p: os.path.join(HERE, *p)
    jobs = [
        ("runner", ["gcc", "-O2", "-o", "runner", src("runner.c")]),
        ("sink", ["gcc", "-O2", "-pthread", "-o", "sink", src("sink.c")]),
        ("empty_c", ["gcc", "-O2", "-o", "empty_c", src("floors", "empty.c")]),
        ("empty_cxx", ["g++", "-O2", "-Wl,--no-as-needed", "-o", "empty_cxx", src("floors", "empty.cc")]),
        ("curl_only", ["gcc", "-O2", "-o", "curl_only", src("floors", "curl_only.c"), "-lcurl"]),
        ("simdjson_parse", ["g++", "-O2", "-std=c++17", "-o", "simdjson_parse",
                            src("floors", "simdjson_parse.cc"), "-lsimdjson"]),
    ]
    paths = {}
    for name, argv in jobs:
        r = subprocess.run(argv, cwd=out, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise Fail(f"cannot build {name}:\n{r.stderr}")
        paths[name] = os.path.join(out, name)
    return paths


def compile_kafka_mock(out):
    """The Kafka mock cluster of the kafka transport's tests, for target 10."""
    r = subprocess.run(["g++", "-O2", "-std=c++23", "-o", "kafka_mock", os.path.join(HERE, "..", "tests", "kafka",
                                                                      "mock_cluster.cc"), "-lrdkafka"],
                       cwd=out, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise Fail(f"cannot build the Kafka mock cluster (librdkafka-dev):\n{r.stderr}")
    return os.path.join(out, "kafka_mock")


class KafkaMock:
    """librdkafka's mock cluster, 3 brokers on loopback: prints its bootstrap
    address, serves until its standard input ends."""

    def __init__(self, path):
        self.path, self.proc, self.bootstrap = path, None, None

    def start(self):
        self.proc = subprocess.Popen([self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.bootstrap = self.proc.stdout.readline().strip()
        if not self.bootstrap.startswith("127.0.0.1:"):
            raise Fail(f"the Kafka mock cluster printed {self.bootstrap!r}")

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_ca(tmp):
    """A throwaway CA and a certificate for 127.0.0.1 and localhost signed by it."""
    def ssl(*argv):
        r = subprocess.run(["openssl", *argv], cwd=tmp, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise Fail(f"openssl {argv[0]} failed:\n{r.stderr}")

    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=lintrace bench CA")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(tmp, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return os.path.join(tmp, "ca.pem")


class Nginx:
    """nginx in the foreground on loopback, stopped by its pid."""

    def __init__(self, tmp, data, lineage_files, jobs_file, http_port, https_port):
        self.tmp = tmp
        self.proc = None
        cases = "\n".join(f'    "dataset:{NS}:{name}" /{os.path.basename(path)};'
                          for name, path in lineage_files.items())
        user = "user root;" if os.geteuid() == 0 else ""
        ssl_listen = ""
        if https_port:
            ssl_listen = (f"listen 127.0.0.1:{https_port} ssl;\n"
                          f"    ssl_certificate {tmp}/server.pem;\n"
                          f"    ssl_certificate_key {tmp}/server.key;")
        conf = f"""{user}
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
events {{ worker_connections 64; }}
http {{
  log_format bench '$request_method $uri $status';
  access_log {tmp}/nginx-access.log bench;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  sendfile on;
  tcp_nopush on;
  types {{ }}
  default_type application/json;
  map $arg_nodeId $lineage_file {{
    default /no-such-node;
{cases}
  }}
  server {{
    listen 127.0.0.1:{http_port};
    {ssl_listen}
    root {data};
    location = /api/v1/lineage {{
      if ($request_method = POST) {{ return 201; }}
      try_files $lineage_file =404;
    }}
    # Every page of the listing is the same file; it holds all items and a
    # totalCount equal to their number.
    location = /api/v1/namespaces/{NS}/jobs {{ try_files /{os.path.basename(jobs_file)} =404; }}
    location / {{ return 404; }}
  }}
}}
"""
        self.conf = os.path.join(tmp, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.ports = [p for p in (http_port, https_port) if p]

    def start(self):
        self.proc = subprocess.Popen(
            ["nginx", "-e", f"{self.tmp}/nginx-error.log", "-p", self.tmp, "-c", self.conf,
             "-g", "daemon off;"], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        for port in self.ports:
            while True:
                if self.proc.poll() is not None:
                    raise Fail("nginx exited: " + open(f"{self.tmp}/nginx-error.log").read())
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise Fail(f"nginx does not listen on port {port}")
                    time.sleep(0.05)

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)

    def access_log(self):
        with open(f"{self.tmp}/nginx-access.log") as f:
            return f.read().splitlines()


class Sink:
    """bench/sink.c on loopback: answers events with 201 on kept-alive
    connections and counts them; stopped by its pid."""

    def __init__(self, path, port):
        self.path, self.port, self.proc = path, port, None

    def start(self):
        self.proc = subprocess.Popen([self.path, str(self.port)], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            if self.proc.poll() is not None:
                raise Fail("the event sink exited")
            try:
                self.stats()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise Fail(f"the event sink does not listen on port {self.port}")
                time.sleep(0.05)

    def stats(self):
        """(events, connections, body bytes, CPU seconds) since start."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", "/stats")
            events, conns, size, cpu = conn.getresponse().read().split()
        finally:
            conn.close()
        return int(events), int(conns), int(size), int(cpu) / 1e6

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


# ---------------------------------------------------------------- data


# Test cases in the report of the exec -junit target.
JUNIT_CASES = 10000


def cached(cache, name, make):
    path = os.path.join(cache, name)
    if not os.path.exists(path):
        log(f"  generating {name}")
        data = make()
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)
    return path


def prepare_data(cache, seed, lineage_sizes, job_count):
    os.makedirs(cache, exist_ok=True)
    v = f"v{gen.VERSION}-s{seed}"
    lineage, refs = {}, {}
    for size in lineage_sizes:
        name = f"g{size}"
        answer = cached(cache, f"lineage-{v}-{size}mb.json",
                        lambda: gen.lineage(seed, size * MB, NS, name))
        lineage[name] = answer
        body = lambda: open(answer, "rb").read()
        refs[("json", name)] = cached(cache, f"lineage-{v}-{size}mb.ref-json",
                                      lambda: reference.json_form(body()))
        refs[("text", name)] = cached(cache, f"lineage-{v}-{size}mb.ref-text",
                                      lambda: reference.text_report(body(), NS, name))
    jobs = cached(cache, f"jobs-{v}-{job_count}.json", lambda: gen.job_list(seed, job_count, NS))
    body = lambda: open(jobs, "rb").read()
    refs["job-get"] = cached(cache, f"jobs-{v}-{job_count}.ref-job-get", lambda: reference.job_get(body(), NS))
    refs["list-jobs"] = cached(cache, f"jobs-{v}-{job_count}.ref-list-jobs",
                               lambda: reference.list_jobs(body(), NS))
    refs["jobs-json"] = cached(cache, f"jobs-{v}-{job_count}.ref-jobs-json",
                               lambda: reference.jobs_json(body()))
    refs["junit"] = cached(cache, f"junit-{v}-{JUNIT_CASES}.xml",
                           lambda: gen.junit_report(seed, JUNIT_CASES))
    return lineage, jobs, refs


def prepare_delivery(a, cache, tmp, sink, env):
    """The event files of targets 8 and 9 (cached), the curl configuration
    for the sink's port, and an outbox of kept events made by the tool
    itself against a port where nothing listens (so flushed with
    -any-destination to the sink)."""
    os.makedirs(cache, exist_ok=True)
    v = f"v{gen.VERSION}-s{a.seed}"
    events = cached(cache, f"events-{v}-{a.events}.ndjson", lambda: gen.events(a.seed, a.events))
    with open(events, "rb") as f:
        lines = f.read().split(b"\n")[:-1]
    d = {"sink": sink, "url": f"http://127.0.0.1:{sink.port}", "count": a.events,
         "flush_count": a.flush_events, "sample_count": a.sample, "events": events}
    for key, count in (("sample", a.sample), ("flush_events", a.flush_events)):
        d[key] = os.path.join(tmp, f"events-{count}.ndjson")
        with open(d[key], "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines[:count]))
    # A config file of one operation an event; within double quotes it
    # takes \\ and \" as escapes.
    d["config"] = os.path.join(tmp, "curl-events.cfg")
    url = d["url"] + "/api/v1/lineage"
    with open(d["config"], "wb") as f:
        for i, line in enumerate(lines):
            text = line.replace(b"\\", b"\\\\").replace(b'"', b'\\"')
            f.write((b"next\n" if i else b"") + b'url = "' + url.encode() + b'"\n'
                    b'header = "Content-Type: application/json"\noutput = "/dev/null"\nfail\n'
                    b'data-binary = "' + text + b'"\n')
    log(f"  keeping {a.flush_events} events in an outbox")
    d["outbox_template"] = os.path.join(tmp, "outbox-template")
    parent = tempfile.mkdtemp(prefix="lintrace-bench-outbox-", dir=a.outbox_parent) if a.outbox_parent else tmp
    d["outbox"] = os.path.join(parent, "outbox")
    d["outbox_parent"] = parent if a.outbox_parent else None
    r = subprocess.run([a.binary, "event", "send", "-file", d["flush_events"], "-marquez",
                        f"http://127.0.0.1:{free_port()}"],
                       env=dict(env, LINTRACE_OUTBOX=d["outbox_template"]), capture_output=True,
                       text=True, timeout=1800)
    want = f"✓ Sent 0 events, {a.flush_events} kept for later delivery\n"
    if r.returncode != 0 or r.stdout != want:
        raise Fail(f"keeping events in an outbox: status {r.returncode}\n{r.stdout}{r.stderr}")
    return d


# ---------------------------------------------------------------- rows


class Row:
    """One command line (or pipeline) timed in a target."""

    def __init__(self, key, label, cmds, env=None, status=0, expect=None, normalise=None,
                 stderr=None, stdin=None, scale=1, prepare=None, events=None, stdout=None,
                 want_connections=1):
        self.key, self.label, self.cmds = key, label, cmds
        self.want_connections = want_connections  # of a row that sends events
        self.stderr = stderr          # a pattern its standard error must match, if it writes any
        self.env = env or {}
        self.status = status
        self.expect = expect          # path of the output it must print, if checked
        self.normalise = normalise
        self.stdin = stdin            # file the first command reads (default /dev/null)
        self.scale = scale            # time of a sample, multiplied up to the whole work
        self.prepare = prepare        # run untimed before every run
        self.events = events          # (sink, events it must deliver) per run
        self.stdout = stdout          # the exact output it must print, if checked so
        self.times, self.peaks = [], []
        self.server_cpu, self.connections = [], None

    def argv(self, runner, out="/dev/null"):
        words = [runner, "-o", out]
        if self.stdin:
            words += ["-i", self.stdin]
        for k, cmd in enumerate(self.cmds):
            if k:
                words.append("--;--" if getattr(cmd, "after", False) else "--|--")
            words.extend(cmd)
        return words


def run_row(row, runner, base_env, out="/dev/null", timeout=600):
    env = dict(base_env, **row.env)
    if row.prepare:
        row.prepare()
    before = row.events[0].stats() if row.events else None
    r = subprocess.run(row.argv(runner, out), env=env, capture_output=True, text=True, timeout=timeout)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) < 3:
        raise Fail(f"{row.label}: runner failed ({r.returncode}): {r.stderr.strip()}")
    ns, kib, statuses = int(fields[0]), int(fields[1]), [int(x) for x in fields[2:]]
    want = [0] * (len(statuses) - 1) + [row.status]
    if statuses != want:
        raise Fail(f"{row.label}: exit statuses {statuses}, expected {want}\n{r.stderr.strip()}")
    if row.events:
        after = row.events[0].stats()
        got = after[0] - before[0]
        if got != row.events[1]:
            raise Fail(f"{row.label}: the sink received {got} events, expected {row.events[1]}")
        row.connections = after[1] - before[1] - 1  # less the one that asked for the counts
        row.server_cpu.append(after[3] - before[3])
    return ns / 1e9 * row.scale, kib * 1024, r.stderr


def first_difference(got, want):
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return f"line {i + 1}:\n  got:      {a!r}\n  expected: {b!r}"
    return f"lengths differ: got {len(got)} lines, expected {len(want)}"


def check_output(row, path, strict):
    """Compares what a row printed with its reference; raises Fail (strict) or warns."""
    got = open(path, "rb").read()
    want = open(row.expect, "rb").read()
    if row.normalise:
        same = row.normalise(got) == row.normalise(want)
        detail = lambda: first_difference(row.normalise(got), row.normalise(want))
    else:
        same = got == want
        detail = lambda: first_difference(got.split(b"\n"), want.split(b"\n"))
    if same:
        return True
    msg = f"{row.label}: output differs from the reference ({len(got)} vs {len(want)} bytes), {detail()}"
    if strict:
        raise Fail(msg)
    log("  warning: " + msg)
    return False


# ---------------------------------------------------------------- targets


class After(list):
    """A command of a row that starts once the commands before it have ended."""
    after = True


class Target:
    def __init__(self, key, title, rows, rounds, ratios):
        self.key, self.title, self.rows, self.rounds = key, title, rows, rounds
        # (description, numerator key, denominator key or bytes, limit, kind)
        self.ratios = ratios

    def row(self, key):
        return next(r for r in self.rows if r.key == key)


def build_targets(a, bins, urls, ca, lineage, jobs_file, refs, sizes_timed, delivery=None, kafka=None):
    tool = a.binary
    http, https = urls
    curl = ["curl", "-sS", "--fail"]
    targets = []

    def tool_post(url, env=None):
        return Row("tool", "lintrace run start -job j", [[tool, "run", "start", "-job", "j", "-namespace", NS,
                                                          "-marquez", url]], env=env)

    def curl_post(url, extra=()):
        return Row("curl", "curl POST", [[*curl, *extra, "-o", "/dev/null", "-H", "Content-Type: application/json",
                                         "--data-binary", EVENT, url + "/api/v1/lineage"]])

    def py_post(url, env=None):
        return Row("python", "python3 urllib POST", [["python3", "-c", PY_POST, url, EVENT]], env=env)

    floors = [
        Row("empty_c", "empty C program", [[bins["empty_c"]]]),
        Row("empty_cxx", "empty C++ program", [[bins["empty_cxx"]]]),
        Row("curl_only", "program linking libcurl only", [[bins["curl_only"]]]),
    ]
    targets.append(Target(
        "1", "run start over http", [tool_post(http), curl_post(http), py_post(http), *floors], a.rounds,
        [("time vs curl", "tool", "curl", 0.3, "time"),
         ("time vs empty C", "tool", "empty_c", 2.5, "time"),
         ("peak memory (MiB)", "tool", None, 5.0, "mib")]))

    if https:
        tls_env = {"SSL_CERT_FILE": ca}
        targets.append(Target(
            "2", "run start over https", [tool_post(https, tls_env), curl_post(https, ["--cacert", ca]),
                                          py_post(https, tls_env)], a.rounds,
            [("time vs curl", "tool", "curl", 0.5, "time")]))

    targets.append(Target(
        "3", "version, help, usage error",
        [Row("version", "lintrace version", [[tool, "version"]]),
         Row("help", "lintrace help", [[tool, "help"]]),
         Row("usage", "lintrace run (usage error)", [[tool, "run"]], status=1),
         Row("empty_c", "empty C program", [[bins["empty_c"]]]),
         Row("empty_cxx", "empty C++ program", [[bins["empty_cxx"]]])], a.rounds,
        [("version vs empty C", "version", "empty_c", 1.8, "time"),
         ("help vs empty C", "help", "empty_c", 1.5, "time"),
         ("usage error vs empty C", "usage", "empty_c", 1.5, "time")]))

    for size in sizes_timed:
        name = f"g{size}"
        url = f"{http}/api/v1/lineage?nodeId=dataset:{NS}:{name}&depth=10"
        answer = os.path.getsize(lineage[name])
        fetch = [*curl, url]
        receive = lambda: Row("receive", "curl -o /dev/null (bytes only)", [[*curl, "-o", "/dev/null", url]])
        simd = lambda: Row("simdjson", "curl | simdjson parse-only", [fetch, [bins["simdjson_parse"]]])
        lineage_args = ["lineage", "-namespace", NS, "-name", name, "-marquez", http]
        rounds = a.big_rounds if size >= 100 else a.rounds_mid
        has_target = size >= 10
        targets.append(Target(
            f"4/{size}MB", f"lineage -format json, {size} MB answer ({answer / MB:.1f} MB)",
            [Row("tool", "lintrace lineage -format json", [[tool, *lineage_args, "-format", "json"]],
                 expect=refs[("json", name)]),
             Row("jq", "curl | jq -S .", [fetch, ["jq", "-S", "."]]),
             Row("python", "curl | python3 json", [fetch, ["python3", "-c", PY_JSON]]),
             simd(), receive()], rounds,
            [("time vs jq -S .", "tool", "jq", 0.1, "time"),
             ("time vs simdjson floor", "tool", "simdjson", 1.5, "time"),
             ("peak memory vs answer", "tool", answer, 1.5, "bytes")] if has_target else []))
        norm = reference.normalise_report
        targets.append(Target(
            f"5/{size}MB", f"lineage text report, {size} MB answer",
            [Row("tool", "lintrace lineage", [[tool, *lineage_args]], expect=refs[("text", name)], normalise=norm),
             Row("jq", "curl | jq -r (report)", [fetch, ["jq", "-r", JQ_TEXT.replace("$NS", NS).replace("$NAME", name)]],
                 expect=refs[("text", name)], normalise=norm),
             Row("python", "curl | python3 (report)",
                 [fetch, ["python3", os.path.join(HERE, "reference.py"), "text", NS, name]],
                 expect=refs[("text", name)], normalise=norm),
             simd(), receive()], rounds,
            [("time vs simdjson floor", "tool", "simdjson", 1.0, "time"),
             ("peak memory vs answer", "tool", answer, 1.2, "bytes")] if has_target else []))

    # exec: one process that sends two events around its command, against
    # the two run calls a shell step would make instead.
    run_id = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
    complete = After([tool, "run", "complete", "-job", "j", "-run-id", run_id, "-namespace", NS,
                      "-marquez", http])
    targets.append(Target(
        "7", "exec around a command over http",
        [Row("tool", "lintrace exec -job j -- true",
             [[tool, "exec", "-job", "j", "-namespace", NS, "-marquez", http, "--", "true"]],
             stderr=r"lintrace: started run \S+ of bench/j\nlintrace: sent COMPLETE for run \S+\n"),
         Row("two_runs", "lintrace run start; lintrace run complete",
             [[tool, "run", "start", "-job", "j", "-run-id", run_id, "-namespace", NS,
               "-marquez", http], complete]),
         Row("true", "true", [["true"]])], a.rounds,
        [("time vs two run calls", "tool", "two_runs", 1.2, "time")]))

    # exec -junit: the report is read after the command, streamed through
    # the XML parser into the test facet of the closing event.
    report = refs["junit"]
    report_bytes = os.path.getsize(report)
    exec_plain = [tool, "exec", "-job", "j", "-namespace", NS, "-marquez", http]
    targets.append(Target(
        "11", f"exec -junit, a {JUNIT_CASES}-case report ({report_bytes / MB:.1f} MB)",
        [Row("tool", "lintrace exec -junit report.xml -- true",
             [[*exec_plain, "-junit", report, "--", "true"]],
             stderr=r"lintrace: started run \S+ of bench/j\nlintrace: sent COMPLETE for run \S+\n"),
         Row("plain", "lintrace exec -- true", [[*exec_plain, "--", "true"]],
             stderr=r"lintrace: started run \S+ of bench/j\nlintrace: sent COMPLETE for run \S+\n")],
        a.rounds,
        [("time vs exec without the report", "tool", "plain", 1.5, "time"),
         ("peak memory beyond exec without it, vs the report", "tool",
          ("plain", report_bytes), 2.0, "extra")]))

    jobs_url = f"{http}/api/v1/namespaces/{NS}/jobs"
    answer = os.path.getsize(jobs_file)
    fetch = [*curl, jobs_url]
    receive = lambda: Row("receive", "curl -o /dev/null (bytes only)", [[*curl, "-o", "/dev/null", jobs_url]])
    simd = lambda: Row("simdjson", "curl | simdjson parse-only", [fetch, [bins["simdjson_parse"]]])
    count = a.jobs
    for key, words, jq_prog, py_kind in (
        ("job-get", ["job", "get"], f"\"Jobs in namespace '{NS}':\", \"\", (.jobs[] | \"  • \\(.name) [\\(.type)]\")",
         "job-get"),
        ("list-jobs", ["list", "jobs"], f"\"Jobs in namespace '{NS}':\", (.jobs[] | \"  • \\(.name)\")", "list-jobs"),
    ):
        targets.append(Target(
            f"6/{key}", f"{' '.join(words)}, {count} jobs ({answer / MB:.1f} MB)",
            [Row("tool", f"lintrace {' '.join(words)}", [[tool, *words, "-namespace", NS, "-marquez", http]],
                 expect=refs[key]),
             Row("jq", "curl | jq -r", [fetch, ["jq", "-r", jq_prog]], expect=refs[key]),
             Row("python", "curl | python3", [fetch, ["python3", os.path.join(HERE, "reference.py"), py_kind, NS]],
                 expect=refs[key]),
             simd(), receive()], a.big_rounds,
            [("time vs jq", "tool", "jq", 0.1, "time"),
             ("time vs receiving the bytes", "tool", "receive", 4.0, "time"),
             ("peak memory vs answer", "tool", answer, 0.25, "bytes")]))
    # The JSON form writes each item as it is decoded: no more memory than
    # the text form's bound, and not much more time than it.
    job_get = [tool, "job", "get", "-namespace", NS, "-marquez", http]
    targets.append(Target(
        "6/job-get-json", f"job get -format json, {count} jobs ({answer / MB:.1f} MB)",
        [Row("tool", "lintrace job get -format json", [[*job_get, "-format", "json"]],
             expect=refs["jobs-json"]),
         Row("text", "lintrace job get (text form)", [job_get], expect=refs["job-get"]),
         Row("jq", "curl | jq -S .jobs", [fetch, ["jq", "-S", ".jobs"]]),
         Row("python", "curl | python3 json",
             [fetch, ["python3", os.path.join(HERE, "reference.py"), "jobs-json"]],
             expect=refs["jobs-json"]),
         receive()], a.big_rounds,
        [("time vs the text form", "tool", "text", 2.5, "time"),
         ("time vs curl | jq -S .jobs", "tool", "jq", 0.1, "time"),
         ("peak memory vs answer", "tool", answer, 0.25, "bytes")]))

    if delivery:
        targets.extend(delivery_targets(a, tool, delivery))
    if kafka:
        # The same event both ways; a fixed run ID makes the reports exact.
        run_id = "3f2a9c1e-7b4d-4e8a-9c21-5d6e7f809a1b"
        start = [tool, "run", "start", "-job", "j", "-namespace", NS, "-run-id", run_id]
        sent = (f"✓ Run event sent successfully\n  Event Type: START\n  Job: {NS}/j\n"
                f"  Run ID: {run_id}\n")
        transport = json.dumps({"type": "kafka", "topic": "events",
                                "config": {"bootstrap.servers": kafka.bootstrap}})
        targets.append(Target(
            "10", "run start through the kafka transport (mock cluster, 3 brokers)",
            [Row("tool", "lintrace run start -job j, kafka transport", [start],
                 env={"OPENLINEAGE__TRANSPORT": transport}, stdout=sent),
             Row("http", "lintrace run start -job j over http", [start + ["-marquez", http]], stdout=sent)],
            a.rounds,
            [("time vs run start over http", "tool", "http", 3.0, "time")]))
    return targets


def delivery_targets(a, tool, d):
    """Targets 8 (event send) and 9 (outbox flush), against the event sink."""
    sink, sink_url = d["sink"], d["url"]
    n, n_flush, n_sample = d["count"], d["flush_count"], d["sample_count"]
    lineage_url = sink_url + "/api/v1/lineage"
    sent = lambda k: f"✓ Sent {k} events\n"
    seven = Target(
        "8", f"event send, {n} events ({os.path.getsize(d['events']) / MB:.1f} MB)",
        [Row("tool", "lintrace event send < file", [[tool, "event", "send", "-marquez", sink_url]],
             stdin=d["events"], events=(sink, n), stdout=sent(n)),
         Row("tool8", "lintrace event send -parallel 8 < file",
             [[tool, "event", "send", "-parallel", "8", "-marquez", sink_url]],
             stdin=d["events"], events=(sink, n), stdout=sent(n), want_connections=8),
         Row("curl_loop", f"shell loop of curl, one process per event ({n_sample} events, times {n // n_sample})",
             [["bash", "-c", SH_LOOP, "sh", lineage_url, d["sample"]]], scale=n // n_sample,
             events=(sink, n_sample)),
         Row("python", "python3 http.client loop, one connection",
             [["python3", "-c", PY_LOOP, str(sink.port), d["events"]]], events=(sink, n)),
         Row("curl_config", "curl --config, one connection", [["curl", "-sS", "--config", d["config"]]],
             events=(sink, n))], a.big_rounds,
        [("time vs curl loop", "tool", "curl_loop", 0.05, "time"),
         ("time vs curl --config", "tool", "curl_config", 1.0, "time"),
         ("peak memory (MiB)", "tool", None, 8.0, "mib"),
         ("-parallel 8: time vs python3 http.client", "tool8", "python", 0.33, "time"),
         ("-parallel 8: time vs curl --config", "tool8", "curl_config", 0.33, "time"),
         ("-parallel 8: peak memory (MiB)", "tool8", None, 8.0, "mib")])

    def refill():
        shutil.rmtree(d["outbox"], ignore_errors=True)
        shutil.copytree(d["outbox_template"], d["outbox"])
        # Kept events were flushed to disk when kept: so are these copies.
        subprocess.run(["sync", "-f", d["outbox"]], check=True, timeout=300)

    eight = Target(
        "9", f"outbox flush, {n_flush} kept events",
        [Row("tool", "lintrace outbox flush", [[tool, "outbox", "flush", "-any-destination", "-marquez", sink_url]],
             env={"LINTRACE_OUTBOX": d["outbox"]}, prepare=refill, events=(sink, n_flush),
             stdout=f"Outbox flushed: {n_flush} sent, 0 kept, 0 refused\n"),
         Row("tool8", "lintrace outbox flush -parallel 8",
             [[tool, "outbox", "flush", "-any-destination", "-parallel", "8", "-marquez", sink_url]],
             env={"LINTRACE_OUTBOX": d["outbox"]}, prepare=refill, events=(sink, n_flush),
             stdout=f"Outbox flushed: {n_flush} sent, 0 kept, 0 refused\n", want_connections=8),
         Row("send", "lintrace event send < file (the same events)",
             [[tool, "event", "send", "-marquez", sink_url]], stdin=d["flush_events"],
             events=(sink, n_flush), stdout=sent(n_flush))], a.rounds_mid,
        [("time vs event send", "tool", "send", 1.5, "time"),
         ("-parallel 8: time vs event send", "tool8", "send", 1.5, "time")])
    return [seven, eight]


# ---------------------------------------------------------------- checks


def check_tool(a, targets, runner, env, tmp, nginx):
    """Runs every row of the tool once and checks its output; also the other
    rows that have a reference (those only warn, except in a smoke run, which
    is there to catch a row that has stopped doing its work)."""
    out = os.path.join(tmp, "out")
    for t in targets:
        for row in t.rows:
            _, _, err = run_row(row, runner, env, out)
            is_tool = row.cmds[0][0] == a.binary
            if is_tool and err and not (row.stderr and re.fullmatch(row.stderr, err)):
                raise Fail(f"{row.label}: wrote to standard error: {err.strip()}")
            # Events go over kept-alive connections: one, or one a worker.
            if is_tool and row.events and row.connections != row.want_connections:
                raise Fail(f"{row.label}: used {row.connections} connections, expected"
                           f" {row.want_connections}")
            if row.expect:
                check_output(row, out, strict=is_tool or a.smoke)
            elif is_tool:
                check_plain(t, row, open(out, "rb").read(), nginx)
    os.remove(out)


def check_plain(target, row, data, nginx):
    text = data.decode("utf-8", "replace")
    if row.stdout is not None:
        ok = text == row.stdout
    elif row.key == "version":
        ok = re.fullmatch(r"lintrace version \S+\n", text)
    elif row.key == "help":
        ok = text.startswith("lintrace - ") and "USAGE:" in text and "lintrace lineage" in text
    elif row.key == "usage":
        ok = text == "Usage: lintrace run [start|complete|fail|running] [options]\n"
    elif row.key == "tool" and target.key in ("1", "2"):
        ok = re.fullmatch(r"✓ Run event sent successfully\n  Event Type: START\n  Job: bench/j\n"
                          r"  Run ID: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n", text)
        last = nginx.access_log()[-1] if nginx.access_log() else ""
        ok = ok and last == "POST /api/v1/lineage 201"
    else:
        ok = True
    if not ok:
        raise Fail(f"{row.label}: unexpected output:\n{text[:2000]}")


# ---------------------------------------------------------------- timing and table


def time_targets(targets, runner, env, seed):
    order_rng = random.Random(seed)
    for t in targets:
        log(f"  target {t.key}: {t.rounds} round(s) of {len(t.rows)} rows")
        for row in t.rows:  # one untimed round warms caches
            run_row(row, runner, env)
        for _ in range(t.rounds):
            rows = list(t.rows)
            order_rng.shuffle(rows)
            for row in rows:
                secs, peak, _ = run_row(row, runner, env)
                row.times.append(secs)
                row.peaks.append(peak)


def hyperfine_check(targets, env, tmp, runs):
    """Times the single-process rows of targets 1 to 3 again with hyperfine,
    as a check on the runner's own figures (not interleaved)."""
    lines = ["### Cross-check with hyperfine (no shell, not interleaved)", "",
             "| target | row | hyperfine median | runner median |", "|---|---|---:|---:|"]
    for t in targets:
        if t.key not in ("1", "2", "3"):
            continue
        for row in t.rows:
            if len(row.cmds) != 1:
                continue
            out = os.path.join(tmp, "hyperfine.json")
            argv = ["hyperfine", "-N", "--style", "none", "--warmup", "3", "--runs", str(runs),
                    "--export-json", out, shlex.join(row.cmds[0])]
            if row.status:
                argv.insert(1, "-i")
            r = subprocess.run(argv, env=dict(env, **row.env), capture_output=True, text=True, timeout=600)
            if r.returncode != 0:
                raise Fail(f"hyperfine {row.label}: {r.stderr.strip()}")
            median = json.load(open(out))["results"][0]["median"]
            lines.append(f"| {t.key} | {row.label} | {fmt_time(median)} | {fmt_time(statistics.median(row.times))} |")
    return "\n".join(lines) + "\n"


def fmt_time(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"


def report(targets, smoke):
    lines, verdicts = [], []
    for t in targets:
        lines.append(f"### Target {t.key}: {t.title}")
        lines.append("")
        lines.append("| row | median | peak memory |")
        lines.append("|---|---:|---:|")
        for row in t.rows:
            med = statistics.median(row.times)
            lines.append(f"| {row.label.replace('|', chr(92) + '|')} | {fmt_time(med)} | {max(row.peaks) / MIB:.1f} MiB |")
        lines.append("")
        served = [row for row in t.rows if row.server_cpu]
        if served:
            lines.append("The event sink's CPU time per run (median) and the connections it was given:")
            lines.append("")
            for row in served:
                cpu = statistics.median(row.server_cpu)
                cpu *= row.scale
                share = cpu / statistics.median(row.times)
                lines.append(f"- {row.label}: {fmt_time(cpu)} ({share:.0%} of the row's time), "
                             f"{row.connections} connection{'s' if row.connections != 1 else ''}"
                             + (" for the sample" if row.scale > 1 else ""))
            lines.append("")
        for desc, num, den, limit, kind in [] if smoke else t.ratios:
            r = t.row(num)
            if kind == "time":
                value = statistics.median(r.times) / statistics.median(t.row(den).times)
                shown = f"{value:.2f}x (at most {limit}x)"
            elif kind == "mib":
                value = max(r.peaks) / MIB
                shown = f"{value:.1f} MiB (at most {limit} MiB)"
            elif kind == "extra":
                base, size = den
                value = (max(r.peaks) - max(t.row(base).peaks)) / size
                shown = f"{value:.2f}x the report (at most {limit}x)"
            else:
                value = max(r.peaks) / den
                shown = f"{value:.2f}x the answer (at most {limit}x)"
            verdict = "PASS" if value <= limit else "FAIL"
            lines.append(f"- {r.label}, {desc}: {shown} **{verdict}**")
            verdicts.append((t.key, desc, verdict))
        lines.append("")
    if verdicts and not smoke:
        passed = sum(v == "PASS" for *_, v in verdicts)
        lines.append(f"**{passed} of {len(verdicts)} target ratios PASS.**")
        lines.append("")
    return "\n".join(lines)


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return f"{platform.node()}: {cpu}, {os.cpu_count()} CPUs, {mem:.0f} GiB, Linux {platform.release()}"


# ---------------------------------------------------------------- main


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", required=True, help="the lintrace binary to measure")
    p.add_argument("--smoke", action="store_true",
                   help="smallest answers, one round, no https: checks output and rows, no verdicts")
    p.add_argument("--rounds", type=int, default=30, help="rounds of the small commands (targets 1-3)")
    p.add_argument("--rounds-mid", type=int, default=7, help="rounds of the 1 and 10 MB answers")
    p.add_argument("--big-rounds", type=int, default=3, help="rounds of the 100 MB answers and the job list")
    p.add_argument("--jobs", type=int, default=100_000, help="items in the job list")
    p.add_argument("--sizes", default="1,10,100", help="lineage answer sizes in MB")
    p.add_argument("--events", type=int, default=20_000, help="events sent in target 8")
    p.add_argument("--flush-events", type=int, default=10_000, help="kept events flushed in target 9")
    p.add_argument("--sample", type=int, default=1000,
                   help="events of the one-curl-per-event loop, whose time is scaled up to --events")
    p.add_argument("--outbox-parent", help="folder in which target 9 makes its outbox (default: the temporary"
                   " folder, on the file system of $TMPDIR)")
    p.add_argument("--seed", type=int, default=20240601)
    p.add_argument("--no-https", action="store_true")
    p.add_argument("--cache", default=os.path.join(HERE, "..", "build", "bench-data"),
                   help="where generated answers and their references are kept between runs")
    p.add_argument("--hyperfine", action="store_true",
                   help="also time the small commands with hyperfine, as a check on the runner")
    p.add_argument("--markdown", help="also write the table to this file")
    p.add_argument("--targets", help="only these targets, by number (comma-separated, e.g. 1,3,6)")
    a = p.parse_args()
    a.binary = os.path.abspath(a.binary)
    sizes = [int(s) for s in a.sizes.split(",")]
    if a.smoke:
        sizes, a.jobs, a.rounds, a.rounds_mid, a.big_rounds, a.no_https = [min(sizes)], 1000, 1, 1, 1, True
        a.events, a.flush_events, a.sample = 1000, 100, 10
    a.sample = min(a.sample, a.events)
    if a.events % a.sample or a.flush_events > a.events:
        sys.exit("bench: --sample must divide --events, and --flush-events be at most --events")
    if not os.access(a.binary, os.X_OK):
        sys.exit(f"bench: {a.binary} is not an executable")
    for exe in ("nginx", "curl", "jq", "openssl", "gcc", "g++"):
        if shutil.which(exe) is None:
            sys.exit(f"bench: {exe} is missing (bench/run.sh installs it)")

    tmp = tempfile.mkdtemp(prefix="lintrace-bench-")
    nginx = sink = delivery = kafka = None

    def on_signal(signum, _frame):
        raise SystemExit(128 + signum)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    try:
        log("bench: building the runner and the floors")
        bins = compile_helpers(tmp)
        log("bench: answers and references (cached in " + os.path.normpath(a.cache) + ")")
        lineage, jobs_file, refs = prepare_data(os.path.abspath(a.cache), a.seed, sizes, a.jobs)
        ca = None if a.no_https else make_ca(tmp)
        http_port = free_port()
        https_port = None if a.no_https else free_port()
        nginx = Nginx(tmp, os.path.abspath(a.cache), lineage, jobs_file, http_port, https_port)
        nginx.start()
        urls = (f"http://127.0.0.1:{http_port}", https_port and f"https://127.0.0.1:{https_port}")
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": tmp}
        if not a.targets or {"8", "9"} & {w.strip() for w in a.targets.split(",")}:
            sink = Sink(bins["sink"], free_port())
            sink.start()
            delivery = prepare_delivery(a, os.path.abspath(a.cache), tmp, sink, env)
        if not a.targets or "10" in {w.strip() for w in a.targets.split(",")}:
            kafka = KafkaMock(compile_kafka_mock(tmp))
            kafka.start()
        targets = build_targets(a, bins, urls, ca, lineage, jobs_file, refs, sizes, delivery, kafka)
        if a.targets:
            wanted = {w.strip() for w in a.targets.split(",")}
            targets = [t for t in targets if t.key.split("/")[0] in wanted]
            if not targets:
                raise Fail(f"--targets {a.targets}: no such target")
        log("bench: checking outputs")
        check_tool(a, targets, bins["runner"], env, tmp, nginx)
        log("bench: timing" + (" (smoke: one round)" if a.smoke else ""))
        started = datetime.datetime.now(datetime.timezone.utc)
        time_targets(targets, bins["runner"], env, a.seed)
        repo = os.path.dirname(HERE)
        shown = os.path.relpath(a.binary, repo) if a.binary.startswith(repo + os.sep) else a.binary
        commit = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True, timeout=30).stdout.strip() or "unknown"
        head = (f"Run {started:%Y-%m-%d %H:%M} UTC on {machine()}.\n"
                f"Binary: {shown} (checkout at {commit}). Medians of interleaved rounds; peak memory is the largest "
                f"maximum resident set seen, summed over a pipeline's processes.\n")
        table = head + "\n" + report(targets, a.smoke)
        if a.hyperfine and shutil.which("hyperfine"):
            log("bench: cross-checking targets 1-3 with hyperfine")
            table += "\n" + hyperfine_check(targets, env, tmp, max(a.rounds, 10))
        print(table)
        if a.markdown:
            with open(a.markdown, "w") as f:
                f.write(table)
        if a.smoke:
            log("bench: smoke run passed")
        return 0
    except Fail as e:
        log(f"bench: FAILED: {e}")
        return 1
    finally:
        if nginx:
            nginx.stop()
        if sink:
            sink.stop()
        if kafka:
            kafka.stop()
        if delivery and delivery["outbox_parent"]:
            shutil.rmtree(delivery["outbox_parent"], ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
