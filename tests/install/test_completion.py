"""Shell completion: the bash function driven with COMP_WORDS/COMP_CWORD for a
table of partial command lines, its option lists checked against the
binary's option summaries, and the zsh function checked for syntax and for
the same options."""

import os
import re
import shlex
import subprocess
import tempfile
import unittest

from common import BUILD, COMMANDS, SOURCE, option_summary, run

BASH = os.path.join(SOURCE, "completion", "lintrace.bash")
ZSH = os.path.join(SOURCE, "completion", "_lintrace")


def complete(line):
    """The candidates bash offers for `line` (words split at spaces; a
    trailing space starts an empty word), or for a list of words as the
    shell splits them."""
    words = line if isinstance(line, list) else line.split(" ")
    function = "_lintrace_graph" if words[0] == "lintrace-graph" else "_lintrace"
    script = "source %s\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\n%s\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" % (
        shlex.quote(BASH), " ".join(shlex.quote(w) for w in words), len(words) - 1, function)
    got = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True,
                         timeout=30)
    if got.returncode != 0 or got.stderr:
        raise AssertionError("bash failed for %r: %r" % (line, got))
    return [w for w in got.stdout.decode().split("\n") if w]


RUN_OPTIONS = ["-assert", "-bytes", "-column-lineage", "-dataset-facets", "-description", "-dry-run", "-error-message", "-event-time", "-format",
               "-input-namespace", "-inputs", "-job", "-job-facets", "-job-type", "-junit",
               "-junit-dataset", "-marquez", "-namespace", "-nominal-end", "-nominal-start",
               "-output-namespace", "-outputs", "-owner", "-parent", "-parent-job",
               "-parent-namespace", "-parent-run-id", "-producer", "-root", "-root-job",
               "-root-namespace", "-root-run-id", "-rows", "-run-facets", "-run-id", "-schema",
               "-source-url", "-sql", "-tag"]
LINEAGE_OPTIONS = ["-column", "-depth", "-downstream", "-field", "-format", "-job", "-marquez",
                   "-name", "-namespace"]
COMMON = ["-marquez", "-namespace"]
LISTING = ["-format", "-marquez", "-namespace"]


class BashCompletionTest(unittest.TestCase):
    CASES = [
        ("lintrace ", ["run", "dataset", "job", "event", "outbox", "lineage", "list", "search",
                       "events", "exec", "version", "help"]),
        ("lintrace outbox ", ["list", "flush"]),
        ("lintrace event send -", ["-file", "-marquez"]),
        ("lintrace outbox flush -", ["-marquez"]),
        ("lintrace l", ["lineage", "list"]),
        ("lintrace run ", ["start", "complete", "fail", "running", "get"]),
        ("lintrace run get -", ["-format", "-marquez", "-run-id"]),
        ("lintrace run get -run-id x -format ", ["text", "json"]),
        ("lintrace job runs -format j", ["json"]),
        ("lintrace search -type ", ["dataset", "job"]),
        ("lintrace events -a", ["-after"]),
        # A switch takes no value: an option comes next.
        ("lintrace lineage -column -f", ["-field", "-format"]),
        ("lintrace run f", ["fail"]),
        ("lintrace dataset ", ["register", "get"]),
        ("lintrace job r", ["register", "runs"]),
        ("lintrace list ", ["namespaces", "jobs", "datasets"]),
        ("lintrace run start ", RUN_OPTIONS),
        ("lintrace run abort -", RUN_OPTIONS),
        ("lintrace run start --inp", ["--input-namespace", "--inputs"]),
        ("lintrace run start -job load -outputs", ["-outputs"]),
        # The value of an option: nothing to offer, not even file names.
        ("lintrace run start -job ", []),
        # "-inputs" is the value of -job, so an option comes next.
        ("lintrace run start -job -inputs -ev", ["-event-time"]),
        ("lintrace run start -job=load -pr", ["-producer"]),
        # A switch takes no value: an option comes next.
        ("lintrace run start -dry-run -pr", ["-producer"]),
        ("lintrace run start -format ", ["text", "json"]),
        ("lintrace dataset register -d", ["-dataset-facets", "-description", "-dry-run"]),
        ("lintrace dataset get -", LISTING),
        ("lintrace job register -s", ["-source-url", "-sql", "-static"]),
        ("lintrace exec -quiet -st", ["-stderr-tail", "-strict"]),
        # After "--", the command that exec runs.
        ("lintrace exec -job j -- lintrace-no-such-comman", []),
        # (the completion's own functions are commands too)
        ("lintrace exec -job j -- _lintrace_rep", ["_lintrace_reply"]),
        ("lintrace job get -", LISTING),
        ("lintrace job runs -n", ["-name", "-namespace"]),
        ("lintrace list datasets -", LISTING),
        ("lintrace lineage ", LINEAGE_OPTIONS),
        ("lintrace lineage -name x -format ", ["text", "json"]),
        ("lintrace lineage -format j", ["json"]),
        (["lintrace", "lineage", "-format", "=", ""], ["text", "json"]),
        (["lintrace", "lineage", "-format", "=", "t"], ["text"]),
        (["lintrace", "lineage", "-format", "=", "json", "-de"], ["-depth"]),
        # The tool stops reading options at the first other word, and so does
        # the completion.
        ("lintrace lineage orders -", []),
        ("lintrace run start -job j -- -", []),
        ("lintrace version ", []),
        ("lintrace help ", []),
        ("lintrace bogus -", []),
        ("lintrace dataset bogus -", []),
        ("lintrace job run -", []),
        ("lintrace-graph ", ["-downstream", "-focus", "-format", "-upstream"]),
        ("lintrace-graph -upstream -f", ["-focus", "-format"]),
        ("lintrace-graph --fo", ["--focus", "--format"]),
        ("lintrace-graph -format ", ["dot", "mermaid"]),
        ("lintrace-graph -focus ", []),
    ]

    def test_candidates(self):
        for line, want in self.CASES:
            with self.subTest(line=line):
                self.assertEqual(complete(line), want)

    def test_options_match_the_option_summaries(self):
        for words, set_name in COMMANDS:
            with self.subTest(command=words):
                want = [name for name, _, _ in option_summary(words, set_name)]
                self.assertEqual(complete("lintrace %s -" % words), want)

    def test_no_file_name_fallback(self):
        got = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                              "source %s; complete -p lintrace lintrace-graph" % shlex.quote(BASH)],
                             capture_output=True, check=True)
        self.assertEqual(got.stdout.decode(), "complete -F _lintrace lintrace\n"
                                              "complete -F _lintrace_graph lintrace-graph\n")


class ZshCompletionTest(unittest.TestCase):
    def test_syntax(self):
        got = subprocess.run(["zsh", "-n", ZSH], capture_output=True)
        self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))

    def test_names_every_option(self):
        with open(ZSH) as f:
            text = f.read()
        self.assertTrue(text.startswith("#compdef lintrace lintrace-graph\n"))
        for words, set_name in COMMANDS:
            for name, _, help_line in option_summary(words, set_name):
                with self.subTest(command=words, option=name):
                    self.assertRegex(text, r"'%s\[" % re.escape(name[1:]))

    def test_installed_where_zsh_looks(self):
        # `cmake --install --prefix P` as a user runs it (P=/usr/local), and as
        # CPack runs it for the package (P=/usr): the directory it writes must
        # be on this system's zsh's fpath.
        fpath = subprocess.run(["zsh", "-fc", "print -l $fpath"], capture_output=True,
                               check=True).stdout.decode().splitlines()
        for prefix in ("/usr/local", "/usr"):
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as destdir:
                got = run(["cmake", "--install", BUILD, "--prefix", prefix],
                          env={**os.environ, "DESTDIR": destdir})
                self.assertEqual(got.returncode, 0, got.stderr.decode())
                found = [os.path.relpath(d, destdir) for d, _, names in os.walk(destdir)
                         if "_lintrace" in names]
                self.assertEqual(len(found), 1, found)
                self.assertIn("/" + found[0], fpath)


if __name__ == "__main__":
    unittest.main()
