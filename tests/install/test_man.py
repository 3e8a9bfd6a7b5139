"""The manual pages: they render without warnings, and every command, option
and default of the help text and of the option summaries appears in them,
each option under its own command."""

import os
import re
import subprocess
import unittest

from common import COMMANDS, GRAPH, SOURCE, option_summary, run, word_list

PAGES = [os.path.join(SOURCE, "doc", name) for name in ("lintrace.1", "lintrace-graph.1")]


def render(page):
    """The page as plain text, one line per paragraph, nothing hyphenated."""
    got = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=300n", "-rHY=0", page],
                         capture_output=True, check=True)
    return got.stdout.decode("ascii")


def subsections(text):
    """{subsection heading: its text} of the COMMANDS section."""
    body = text.split("\nCOMMANDS\n", 1)[1]
    body = re.split(r"\n(?=\S)", body, maxsplit=1)[0]  # up to the next section
    parts = re.split(r"^   (?=\S)", body, flags=re.M)[1:]
    return {part.split("\n", 1)[0].strip(): part for part in parts}


class ManPageTest(unittest.TestCase):
    def test_renders_without_warnings(self):
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                got = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True)
                self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))

    def test_has_the_sections(self):
        text = render(PAGES[0])
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "ENVIRONMENT",
                        "EXIT STATUS", "EXAMPLES", "SEE ALSO"]:
            self.assertRegex(text, "(?m)^%s$" % section)

    def test_help_text_commands_and_variables_appear(self):
        with open(os.path.join(SOURCE, "tests", "e2e", "help.txt")) as f:
            help_text = f.read()
        commands = help_text.split("COMMANDS:\n", 1)[1].split("\nEXAMPLES:", 1)[0]
        words = re.findall(r"(?m)^ {2,4}([a-z]+) ", commands)
        self.assertIn("runs", words)
        variables = re.findall(r"(?m)^  ([A-Z_]+)(?: |$)",
                               help_text.split("ENVIRONMENT VARIABLES:")[1])
        self.assertEqual(variables, ["MARQUEZ_URL", "MARQUEZ_NAMESPACE", "MARQUEZ_API_KEY",
                                     "MARQUEZ_TIMEOUT", "MARQUEZ_RETRIES", "LINTRACE_OUTBOX",
                                     "OPENLINEAGE_PARENT_ID", "OPENLINEAGE_ROOT_PARENT_ID",
                                     "OPENLINEAGE_CONTEXT", "OPENLINEAGE_CONFIG",
                                     "OPENLINEAGE_URL", "OPENLINEAGE_ENDPOINT",
                                     "OPENLINEAGE_API_KEY", "OPENLINEAGE_NAMESPACE",
                                     "OPENLINEAGE__TRANSPORT__TYPE", "OPENLINEAGE_DISABLED",
                                     "LINTRACE_TRACE"])
        text = render(PAGES[0])
        headings = " ".join(subsections(text))
        for word in words:
            with self.subTest(word=word):
                self.assertRegex(text, r"\b%s\b" % word)
        # Every option set has its subsection, and so has every command without
        # one ("version").
        records = word_list()
        commands = [r[1] for r in records if r[0] == "command"]
        sets = [r[1] for r in records if r[0] == "options"]
        alone = [c for c in commands if " " not in c and c not in sets and
                 not any(other.startswith(c + " ") for other in commands)]
        self.assertIn("outbox list", sets)
        self.assertIn("version", alone)
        for command in sets + alone:
            with self.subTest(command=command):
                self.assertIn("lintrace " + command, headings)
        environment = text.split("\nENVIRONMENT\n", 1)[1].split("\nEXIT STATUS\n", 1)[0]
        for variable in variables + ["MARQUEZ_API_KEY", "MARQUEZ_TIMEOUT", "HTTP_PROXY",
                                     "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                                     "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"]:
            with self.subTest(variable=variable):
                self.assertRegex(environment, r"(?m)^       .*\b%s\b" % variable)

    def test_every_option_and_default_under_its_command(self):
        text = render(PAGES[0])
        sections = subsections(text)
        options_section = text.split("\nOPTIONS\n", 1)[1].split("\nCOMMANDS\n", 1)[0]
        for words, set_name in COMMANDS:
            heading = next(h for h in sections if h.startswith("lintrace " + set_name + " ") or
                           h == "lintrace " + set_name)
            section = sections[heading]
            for name, kind, help_line in option_summary(words, set_name):
                with self.subTest(command=set_name, option=name):
                    self.assertRegex(section, r"(?m)^       (?:\S+, )*%s\b" % re.escape(name))
                    default = re.search(r'\(default "?(.*?)"?\)$', help_line)
                    if default:
                        where = options_section if name in ("-marquez", "-namespace") else section
                        self.assertIn(default.group(1), where)

    def test_exit_status_tells_lost_output(self):
        # Output that cannot be written changes the status: the page says so.
        for page, words in ((PAGES[0], ["Error writing output", "SIGPIPE"]),
                            (PAGES[1], ["written", "SIGPIPE"])):
            status = render(page).split("\nEXIT STATUS\n", 1)[1].split("\nEXAMPLES\n", 1)[0]
            for word in words + ["standard output"]:
                with self.subTest(page=os.path.basename(page), word=word):
                    self.assertIn(word, status)

    def test_graph_page_names_its_options(self):
        text = render(PAGES[1])
        records = word_list(GRAPH)
        options = [r[2] for r in records if r[0] == "option"]
        self.assertIn("-focus", options)
        for option in options + [r[3] for r in records if r[0] == "value"]:
            with self.subTest(option=option):
                self.assertRegex(text, r"(?m)^       %s\b" % option if option[0] == "-" else option)


if __name__ == "__main__":
    unittest.main()
