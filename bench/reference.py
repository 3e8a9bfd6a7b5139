"""What lintrace must print for an answer, rendered independently.

Used by the benchmark to check the tool's output before timing it, and as the
"curl | python3" rows (reading the answer on standard input):

    python3 bench/reference.py json < answer
    python3 bench/reference.py text NAMESPACE NAME < answer
    python3 bench/reference.py job-get NAMESPACE < answer
    python3 bench/reference.py list-jobs NAMESPACE < answer
    python3 bench/reference.py jobs-json < answer

The JSON form: two spaces of indentation, keys sorted byte by byte, every
number through a double and written as its shortest round-trip decimal (plain
from 1e-6 up to below 1e21, exponent form outside), "<", ">", "&", U+2028 and
U+2029 escaped as \\u sequences, other non-ASCII characters unchanged.
"""

import decimal
import json
import re
import sys


def _number(x):
    if x == 0:
        return "0"
    sign = "-" if x < 0 else ""
    x = abs(x)
    d = decimal.Decimal(repr(x)).normalize()
    if 1e-6 <= x < 1e21:
        return sign + format(d, "f")
    _, digits, exp = d.as_tuple()
    s = "".join(map(str, digits))
    e10 = exp + len(s) - 1
    mantissa = s[0] + ("." + s[1:] if len(s) > 1 else "")
    return f"{sign}{mantissa}e{'-' if e10 < 0 else '+'}{abs(e10)}"


# A whole line of the indented form whose value is a number: the optional key
# (a JSON string and ": "), the number, an optional comma. Strings never span
# lines, so a number inside a string cannot match.
_NUMBER_LINE = re.compile(r'^( *(?:"(?:[^"\\\n]|\\.)*": )?)(-?[0-9][0-9.eE+-]*)(,?)$', re.M)
_ESCAPES = {"<": "\\u003c", ">": "\\u003e", "&": "\\u0026", "\u2028": "\\u2028", "\u2029": "\\u2029"}


def json_form(body):
    """The tool's JSON form of an answer, as bytes (with the final line break)."""
    value = json.loads(body, parse_int=float)
    # ensure_ascii=False leaves every non-ASCII character as it is and escapes
    # quotes, backslashes and control characters as the tool does; sort_keys
    # orders by code point, which is the order of the UTF-8 bytes.
    text = json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False)
    text = _NUMBER_LINE.sub(lambda m: m.group(1) + _number(float(m.group(2))) + m.group(3), text)
    # These characters can only stand inside strings in the output.
    text = re.sub("[<>&\u2028\u2029]", lambda m: _ESCAPES[m.group(0)], text)
    return (text + "\n").encode()


def _text(obj, key):
    value = obj.get(key) if isinstance(obj, dict) else None
    return value if isinstance(value, str) else ""


def text_report(body, namespace, name):
    """The text report, with datasets and jobs in the order first seen."""
    value = json.loads(body)
    out = [f"Lineage for dataset '{namespace}/{name}':\n\n"]
    graph = value.get("graph") if isinstance(value, dict) else None
    if not isinstance(graph, list) or not graph:
        out.append("No lineage information found\n")
        return "".join(out).encode()
    datasets, jobs = {}, {}
    for node in graph:
        if not isinstance(node, dict):
            continue
        kind, node_id = _text(node, "type"), _text(node, "id")
        if kind == "DATASET":
            datasets[node_id] = True
        elif kind == "JOB":
            jobs[node_id] = node
    out.append(f"📦 Datasets ({len(datasets)}):\n")
    out.extend(f"  • {d}\n" for d in datasets)
    out.append(f"\n⚙️  Jobs ({len(jobs)}):\n")
    for job_id, node in jobs.items():
        out.append(f"  • {job_id}\n")
        for key, title, end in (("inEdges", "← Inputs", "origin"), ("outEdges", "→ Outputs", "destination")):
            edges = node.get(key)
            if isinstance(edges, list) and edges:
                out.append(f"    {title}:\n")
                out.extend(f"      - {_text(e, end)}\n" for e in edges if isinstance(e, dict))
        out.append("\n")
    return "".join(out).encode()


def _items(body, key):
    value = json.loads(body)
    items = None
    for k, v in (value or {}).items():
        if k.lower() == key:
            items = v
    return [item if isinstance(item, dict) else {} for item in items or []]


def job_get(body, namespace):
    items = _items(body, "jobs")
    if not items:
        return f"No jobs found in namespace '{namespace}'\n".encode()
    lines = [f"Jobs in namespace '{namespace}':\n\n"]
    lines.extend(f"  • {_text(j, 'name')} [{_text(j, 'type')}]\n" for j in items)
    return "".join(lines).encode()


def list_jobs(body, namespace):
    lines = [f"Jobs in namespace '{namespace}':\n"]
    lines.extend(f"  • {_text(j, 'name')}\n" for j in _items(body, "jobs"))
    return "".join(lines).encode()


def normalise_report(data):
    """The text report with the dataset lines and the job blocks sorted, the
    two orders that are left open."""
    lines = data.decode("utf-8", "replace").split("\n")
    try:
        jobs_at = next(i for i, line in enumerate(lines) if line.startswith("⚙️  Jobs ("))
        ds_at = next(i for i, line in enumerate(lines) if line.startswith("📦 Datasets ("))
    except StopIteration:
        return lines
    head = lines[: ds_at + 1]
    ds_lines = sorted(lines[ds_at + 1 : jobs_at - 1])
    blocks, current = [], []
    for line in lines[jobs_at + 1 :]:
        current.append(line)
        if line == "":
            blocks.append(current)
            current = []
    blocks.sort()
    tail = current
    return head + ds_lines + [lines[jobs_at - 1], lines[jobs_at]] + [x for b in blocks for x in b] + tail


def jobs_json(body):
    """`job get -format json`: the items of the listing as one array."""
    value = json.loads(body)
    items = next((v for k, v in (value or {}).items() if k.lower() == "jobs"), None) or []
    return json_form(json.dumps(items).encode())


def main(argv):
    body = sys.stdin.buffer.read()
    kind = argv[1]
    if kind == "json":
        out = json_form(body)
    elif kind == "text":
        out = text_report(body, argv[2], argv[3])
    elif kind == "job-get":
        out = job_get(body, argv[2])
    elif kind == "list-jobs":
        out = list_jobs(body, argv[2])
    elif kind == "jobs-json":
        out = jobs_json(body)
    else:
        sys.exit(f"unknown rendering {kind}")
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main(sys.argv)
