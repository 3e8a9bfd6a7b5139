"""Shell completion: the bash function driven with COMP_WORDS/COMP_CWORD for a
table of partial command lines, and the zsh function in a real interactive
zsh, typing a line and a tab; both read the program's word list, and the
options they offer are checked against the binary's option summaries."""

import os
import pty
import select
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

from common import BUILD, COMMANDS, GRAPH, LINTRACE, SOURCE, option_summary, run, word_list

BASH = os.path.join(SOURCE, "completion", "lintrace.bash")
ZSH = os.path.join(SOURCE, "completion", "_lintrace")
# The programs the completions ask for their words are found in PATH.
PATH = os.pathsep.join([os.path.dirname(os.path.abspath(LINTRACE)),
                        os.path.dirname(os.path.abspath(GRAPH)), os.environ["PATH"]])


def complete(line):
    """The candidates bash offers for `line` (words split at spaces; a
    trailing space starts an empty word), or for a list of words as the
    shell splits them."""
    words = line if isinstance(line, list) else line.split(" ")
    function = "_lintrace_graph" if words[0] == "lintrace-graph" else "_lintrace"
    script = "source %s\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\n%s\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" % (
        shlex.quote(BASH), " ".join(shlex.quote(w) for w in words), len(words) - 1, function)
    got = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True,
                         env={**os.environ, "PATH": PATH}, timeout=30)
    if got.returncode != 0 or got.stderr:
        raise AssertionError("bash failed for %r: %r" % (line, got))
    return [w for w in got.stdout.decode().split("\n") if w]


def summary_names(words, set_name):
    return [name for name, _, _ in option_summary(words, set_name)]


def help_commands():
    """The command words of the help text's command list."""
    help_text = run([LINTRACE, "help"]).stdout.decode()
    commands = help_text.split("COMMANDS:\n", 1)[1].split("\nEXAMPLES:", 1)[0]
    return [line.split()[0] for line in commands.splitlines() if line[2:3] not in (" ", "")]


# From the option summaries and the help text, so that a new option or
# command changes no line here.
RUN_OPTIONS = summary_names("run start", "run")
LINEAGE_OPTIONS = summary_names("lineage", "lineage")
LISTING = ["-format", "-marquez", "-namespace"]
COMMAND_WORDS = help_commands()


class BashCompletionTest(unittest.TestCase):
    CASES = [
        ("lintrace ", COMMAND_WORDS),
        ("lintrace outbox ", ["list", "flush"]),
        ("lintrace event send -", ["-file", "-from-line", "-marquez", "-parallel"]),
        ("lintrace outbox flush -", ["-any-destination", "-marquez", "-parallel"]),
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
        ("lintrace dataset ", ["register", "get", "show", "versions", "tag", "untag", "delete"]),
        ("lintrace tag ", ["list", "create"]),
        ("lintrace dataset delete -y", ["-yes"]),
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
        ("lintrace-graph ", ["-cluster", "-downstream", "-focus", "-format", "-upstream"]),
        ("lintrace-graph -cluster ", ["namespace", "none"]),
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
        # lintrace-graph's summary has the options after its usage lines.
        summary = run([GRAPH, "-h"]).stderr.decode()
        want = [line.split()[0] for line in summary.splitlines() if line.startswith("  -")]
        self.assertEqual(complete("lintrace-graph -"), want)

    def test_every_command_word(self):
        # The help text's command list, where a new command shows first.
        for first in COMMAND_WORDS:
            seconds = [c[1].split(" ")[1] for c in word_list()
                       if c[0] == "command" and c[1].startswith(first + " ")]
            if seconds:  # (a command without them offers its options)
                with self.subTest(command=first):
                    self.assertEqual(complete("lintrace %s " % first), seconds)

    def test_no_file_name_fallback(self):
        got = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                              "source %s; complete -p lintrace lintrace-graph" % shlex.quote(BASH)],
                             capture_output=True, check=True)
        self.assertEqual(got.stdout.decode(), "complete -F _lintrace lintrace\n"
                                              "complete -F _lintrace_graph lintrace-graph\n")


class InteractiveZsh:
    """An interactive zsh on a terminal of its own, with the completion on
    its fpath and every word the completion adds written to a file: a line
    is typed and completed with a tab, as a user does."""

    PROMPT = b"<ready>"

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.capture = os.path.join(self.dir.name, "capture")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe("zsh", ["zsh", "-f", "-i"],
                       {"PATH": PATH, "TERM": "dumb", "HOME": self.dir.name})
        self.out = b""
        self.prompts = 0
        # Each line waits for the prompt, so that nothing is typed before
        # the line editor reads it. No listing is shown (it would ask before
        # a long one), and compadd records what it is given.
        # (The prompt as typed, "<rea%{%}dy>", is not the prompt shown.)
        for line in ["PS1='<rea%{%}dy>'",
                     "fpath=(%s $fpath)" % shlex.quote(os.path.dirname(ZSH)),
                     "unsetopt auto_list auto_menu beep",
                     "autoload -U compinit && compinit -u -D",
                     "compadd() { if (( ${@[(I)-[ODA]*]} )); then builtin compadd \"$@\"; return; fi;"
                     " local -a hits; builtin compadd -O hits \"$@\";"
                     " print -rl -- $hits >> %s; builtin compadd \"$@\"; }" % self.capture]:
            self.type(line + "\n")

    def type(self, text, wait=True):
        os.write(self.fd, text.encode())
        if wait:
            self.prompts += 1
            self.read_until(lambda: self.out.count(self.PROMPT) >= self.prompts)

    def read_until(self, done):
        deadline = time.monotonic() + 30
        while not done() and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.1)[0]:
                self.out += os.read(self.fd, 65536)
        if not done():
            raise AssertionError("zsh stopped: %r" % self.out[-2000:])

    def complete(self, line):
        """The words the completion offers for `line`, in the order it adds
        them."""
        if os.path.exists(self.capture):
            os.unlink(self.capture)
        # The tab completes; Ctrl-U then clears the line, and an empty
        # command brings the next prompt once the completion is done.
        self.type(line + "\t", wait=False)
        self.type("\x15\n")
        if not os.path.exists(self.capture):
            return []
        with open(self.capture) as f:
            return [w for w in f.read().split("\n") if w]

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        self.dir.cleanup()


class ZshCompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zsh = InteractiveZsh()

    @classmethod
    def tearDownClass(cls):
        cls.zsh.close()

    def test_syntax(self):
        got = subprocess.run(["zsh", "-n", ZSH], capture_output=True)
        self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))
        with open(ZSH) as f:
            self.assertTrue(f.read().startswith("#compdef lintrace lintrace-graph\n"))

    CASES = [
        ("lintrace ", COMMAND_WORDS),
        # The second words, and what follows them.
        ("lintrace run ", ["start", "complete", "fail", "running", "get"]),
        ("lintrace job r", ["register", "runs"]),
        ("lintrace outbox ", ["list", "flush"]),
        ("lintrace run start --inp", ["--input-namespace", "--inputs"]),
        ("lintrace run start -format ", ["text", "json"]),
        ("lintrace run get -r", ["-run-id"]),
        ("lintrace search -type ", ["dataset", "job"]),
        ("lintrace lineage -column -col", []),
        ("lintrace exec -job j -- lintrace-gr", ["lintrace-graph"]),
        ("lintrace-graph -format ", ["dot", "mermaid"]),
        ("lintrace version ", []),
    ]

    def test_candidates(self):
        for line, want in self.CASES:
            with self.subTest(line=line):
                self.assertEqual(self.zsh.complete(line), want)

    def test_options_match_the_option_summaries(self):
        for words, set_name in COMMANDS:
            with self.subTest(command=words):
                want = [name for name, _, _ in option_summary(words, set_name)]
                # Each with one dash and with two (the words zsh is given
                # may leave the first dash to a prefix).
                got = self.zsh.complete("lintrace %s -" % words)
                self.assertEqual(sorted({w.lstrip("-") for w in got}),
                                 [name[1:] for name in want])
                if want:
                    self.assertIn("-" + want[0], got)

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
