"""Paths and helpers shared by the install tests. CTest passes the built
programs and the source tree in the environment."""

import os
import subprocess

SOURCE = os.path.abspath(os.environ.get(
    "LINTRACE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("LINTRACE_BUILD_DIR", os.path.join(SOURCE, "build", "test"))
LINTRACE = os.environ.get("LINTRACE_BIN", os.path.join(BUILD, "lintrace"))
GRAPH = os.environ.get("LINTRACE_GRAPH_BIN", os.path.join(BUILD, "lintrace-graph"))

# The environment of a user who has set none of the tool's variables.
CLEAN_ENV = {k: v for k, v in os.environ.items() if not k.startswith("MARQUEZ_")}


def run(args, input=None, env=None, timeout=120):
    return subprocess.run(args, input=input, capture_output=True, env=env or CLEAN_ENV,
                          timeout=timeout)


def word_list(program=LINTRACE):
    """The records of the program's word list ("__words"), each a list of its
    tab-separated fields."""
    got = run([program, "__words"])
    if got.returncode != 0 or got.stderr:
        raise AssertionError("no word list from %s: %r" % (program, got))
    return [line.split("\t") for line in got.stdout.decode().splitlines()]


def option_sets():
    """Every option set of the program: [(the words that reach it, its name)],
    a command that reads its second word itself reached through the first one
    it names ("run start", "list jobs")."""
    records = word_list()
    commands = [r[1] for r in records if r[0] == "command"]
    sets = [(r[1], r[2]) for r in records if r[0] == "options"]
    own = {words for words, _ in sets}
    reached = []
    for words, name in sets:
        seconds = [c for c in commands if c.startswith(words + " ") and c not in own]
        reached.append((seconds[0] if " " not in words and seconds else words, name))
    return reached


# Every option set: the words that reach it, and its name.
COMMANDS = option_sets()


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
