"""Paths and helpers shared by the install tests. CTest passes the built
programs and the source tree in the environment."""

import os
import subprocess

SOURCE = os.path.abspath(os.environ.get(
    "LINTRACE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("LINTRACE_BUILD_DIR", os.path.join(SOURCE, "build", "test"))
LINTRACE = os.environ.get("LINTRACE_BIN", os.path.join(BUILD, "lintrace"))
GRAPH = os.environ.get("LINTRACE_GRAPH_BIN", os.path.join(BUILD, "lintrace-graph"))

# Every option set: the words that reach it, and its name.
COMMANDS = [("run start", "run"), ("dataset register", "dataset register"),
            ("dataset get", "dataset get"), ("job register", "job register"),
            ("job get", "job get"), ("job runs", "job runs"), ("lineage", "lineage"),
            ("list jobs", "list"), ("exec", "exec"), ("run get", "run get"),
            ("search", "search"), ("events", "events")]

# The environment of a user who has set none of the tool's variables.
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith("MARQUEZ_")}


def run(args, input=None, env=None, timeout=120):
    return subprocess.run(args, input=input, capture_output=True, env=env or CLEAN_ENV,
                          timeout=timeout)


def option_summary(words, set_name):
    """[(option name, kind, help line)] of the option summary that the
    binary prints for `words` followed by -h."""
    got = run([LINTRACE, *words.split(), "-h"])
    lines = got.stderr.decode().splitlines()
    if got.returncode != 0 or lines[:1] != ["Usage of %s:" % set_name]:
        raise AssertionError("no option summary for %r: %r" % (words, got))
    options = []
    for head, help_line in zip(lines[1::2], lines[2::2]):
        # A switch has no kind word.
        name, _, kind = head.strip().partition(" ")
        options.append((name, kind or "bool", help_line.strip()))
    return options
