#!/usr/bin/env python3
"""Memory and time of printing a large lineage answer as JSON.

Serves a generated lineage answer of about SIZE_MB megabytes on 127.0.0.1 and
runs, side by side, `lintrace lineage -format json` and a reference that does
the same job in Python (fetch, decode, print indented with sorted keys). It
prints each run's peak resident memory as a multiple of the answer's size and
the ratio of their wall times. The target: lintrace stays within about three
times the answer's size.

    python3 bench/lineage_json.py build/release/lintrace [SIZE_MB]
"""

import http.server
import json
import os
import subprocess
import sys
import threading
import time


def lineage_document(size):
    parts, total, i = [], 0, 0
    while total < size:
        ds = f"dataset:food_delivery:public.table_{i}"
        job = f"job:food_delivery:etl_{i}"
        for node in (
            {"id": ds, "type": "DATASET",
             "data": {"id": {"namespace": "food_delivery", "name": f"public.table_{i}"},
                      "type": "DB_TABLE", "name": f"public.table_{i}",
                      "createdAt": "2019-05-09T19:49:24.201361Z", "fields": [], "tags": [],
                      "description": None, "facets": {}, "deleted": False},
             "inEdges": [], "outEdges": [{"origin": ds, "destination": job}]},
            {"id": job, "type": "JOB",
             "data": {"id": {"namespace": "food_delivery", "name": f"etl_{i}"}, "type": "BATCH",
                      "inputs": [{"namespace": "food_delivery", "name": f"public.table_{i}"}],
                      "outputs": [], "latestRun": None, "durationMs": 4250894125},
             "inEdges": [{"origin": ds, "destination": job}], "outEdges": []},
        ):
            text = json.dumps(node, separators=(",", ":"))
            parts.append(text)
            total += len(text) + 1
        i += 1
    return ('{"graph":[' + ",".join(parts) + "]}").encode()


REFERENCE = r"""
import json, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(sys.argv[1] + "/api/v1/lineage?nodeId=dataset:x:y&depth=10") as r:
    value = json.loads(r.read())
json.dump(value, sys.stdout, indent=2, sort_keys=True)
sys.stdout.write("\n")
"""


def measure(argv, env):
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        proc = subprocess.Popen(argv, env=env, stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: {proc.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss * 1024


def main():
    binary = sys.argv[1]
    size = int(float(sys.argv[2]) * 1e6) if len(sys.argv) > 2 else 100_000_000
    body = lineage_document(size)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    try:
        ours = measure([binary, "lineage", "-name", "y", "-format", "json", "-marquez", url], env)
        ref = measure([sys.executable, "-c", REFERENCE, url], env)
    finally:
        server.shutdown()
        server.server_close()
    mb = len(body) / 1e6
    print(f"answer: {mb:.1f} MB")
    print(f"lintrace:  {ours[0]:.2f} s, peak {ours[1] / len(body):.2f} x the answer")
    print(f"reference: {ref[0]:.2f} s, peak {ref[1] / len(body):.2f} x the answer")
    print(f"time ratio lintrace/reference: {ours[0] / ref[0]:.2f}")


if __name__ == "__main__":
    main()
