"""lintrace-graph as a program: byte-exact pictures of two fixtures in both
forms, and Graphviz drawing a generated graph of 500 nodes."""

import json
import os
import subprocess
import tempfile
import unittest

from common import GRAPH, SOURCE, run

FIXTURES = os.path.join(SOURCE, "tests", "install", "graph")


def read(name, mode="rb"):
    with open(os.path.join(FIXTURES, name), mode) as f:
        return f.read()


class FixtureTest(unittest.TestCase):
    # sales: one namespace, the dataset asked about in focus. mixed:
    # namespaces with slashes and colons, long and awkward names, edges listed
    # from both ends, an edge leaving the graph, a column node, a node
    # without data.
    CASES = [
        ("sales.json", ["-focus", "dataset:sales:orders"], "sales.dot"),
        ("sales.json", ["-format", "mermaid", "-focus", "dataset:sales:orders"], "sales.mmd"),
        ("mixed.json", [], "mixed.dot"),
        ("mixed.json", ["-format", "mermaid"], "mixed.mmd"),
    ]

    def test_pictures(self):
        for fixture, args, expected in self.CASES:
            with self.subTest(expected=expected):
                got = run([GRAPH, *args], input=read(fixture))
                self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))
                self.assertEqual(got.stdout.decode(), read(expected, "r"))

    def test_graphviz_reads_the_fixtures(self):
        for name in ("sales.dot", "mixed.dot"):
            with self.subTest(name=name):
                got = run(["dot", "-Tsvg"], input=read(name))
                self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))


def generated_lineage(count):
    """`count` nodes in five namespaces: datasets and jobs taking turns in a
    chain, each job also reading the dataset two places back, as `lintrace
    lineage -format json` prints them."""
    ids = []
    for i in range(count):
        ns = "ns%d/part:%d" % (i % 5, i % 3)
        kind = "dataset" if i % 2 == 0 else "job"
        ids.append((kind, ns, "%s_%04d_with_a_long_descriptive_name.table" % (kind, i)))
    node_id = lambda k, ns, name: "%s:%s:%s" % (k, ns, name)
    edges = set()
    for i in range(1, count):
        edges.add((node_id(*ids[i - 1]), node_id(*ids[i])))
        if ids[i][0] == "job" and i >= 3:
            edges.add((node_id(*ids[i - 3]), node_id(*ids[i])))
    nodes = []
    for kind, ns, name in ids:
        me = node_id(kind, ns, name)
        nodes.append({
            "id": me, "type": kind.upper(),
            "data": {"namespace": ns, "name": name, "id": {"namespace": ns, "name": name}},
            "inEdges": [{"origin": o, "destination": d} for o, d in sorted(edges) if d == me],
            "outEdges": [{"origin": o, "destination": d} for o, d in sorted(edges) if o == me],
        })
    nodes.sort(key=lambda n: n["id"])
    return json.dumps({"graph": nodes}, indent=2, sort_keys=True).encode(), len(edges)


class UnreadableInputTest(unittest.TestCase):
    # Standard input that cannot be read (closed, a directory) is bad input
    # like any other: one error line, status 1, nothing on standard output.
    CASES = [
        ("closed", "<&-", "bad file descriptor"),
        ("a directory", "</", "is a directory"),
    ]

    def test_one_error_line(self):
        for label, redirect, reason in self.CASES:
            with self.subTest(stdin=label):
                got = run(["sh", "-c", 'exec "$0" ' + redirect, GRAPH])
                self.assertEqual(
                    (got.returncode, got.stdout, got.stderr.decode()),
                    (1, b"", "Error reading lineage: cannot read standard input: %s\n" % reason))

    def test_every_standard_descriptor_closed(self):
        got = run(["sh", "-c", 'exec "$0" <&- >&- 2>&-', GRAPH])
        self.assertEqual(got.returncode, 1)


class LostOutputTest(unittest.TestCase):
    # A picture that cannot be written is reported as lintrace reports lost
    # output: the reason and status 1, or the end by SIGPIPE when the reader
    # of a pipe has gone.
    def test_full_disk(self):
        got = run(["sh", "-c", 'exec "$0" >/dev/full', GRAPH], input=b"null")
        self.assertEqual((got.returncode, got.stderr.decode()),
                         (1, "Error writing output: no space left on device\n"))

    def test_reader_gone(self):
        document, _ = generated_lineage(500)  # a picture far beyond a pipe's buffer
        with tempfile.NamedTemporaryFile(suffix=".json") as f:
            f.write(document)
            f.flush()
            got = run(["bash", "-c", '"$0" <"$1" | head -c 1 >/dev/null; echo "${PIPESTATUS[0]}"',
                       GRAPH, f.name])
        self.assertEqual((got.stdout, got.stderr), (b"141\n", b""))


class LargeGraphTest(unittest.TestCase):
    def test_dot_draws_500_nodes(self):
        document, edge_count = generated_lineage(500)
        picture = run([GRAPH, "-focus", "dataset:ns0/part:0:dataset_0000_with_a_long_descriptive_name.table"],
                      input=document)
        self.assertEqual((picture.returncode, picture.stderr.decode()), (0, ""))
        self.assertEqual(picture.stdout.count(b" -> "), edge_count)
        svg = subprocess.run(["dot", "-Tsvg"], input=picture.stdout, capture_output=True,
                             timeout=300)
        self.assertEqual((svg.returncode, svg.stderr.decode()), (0, ""))
        self.assertEqual(svg.stdout.count(b'class="node"'), 500)
        self.assertEqual(svg.stdout.count(b'class="edge"'), edge_count)


if __name__ == "__main__":
    unittest.main()
