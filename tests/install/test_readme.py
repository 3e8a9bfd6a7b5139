"""The README against the tree: what it names exists, and what the tree has
that a reader looks for there (the fuzz targets, the exit statuses) is named."""

import glob
import os
import re
import unittest

from common import SOURCE


def readme():
    with open(os.path.join(SOURCE, "README.md")) as f:
        return f.read()


class ReadmeTest(unittest.TestCase):
    def test_names_every_fuzz_target(self):
        text = readme()
        targets = sorted(os.path.basename(p)[:-3]
                         for p in glob.glob(os.path.join(SOURCE, "fuzz", "*_fuzzer.cc")))
        self.assertTrue(targets)
        for target in targets:
            with self.subTest(target=target):
                self.assertTrue("`%s`" % target in text, target)

    def test_named_files_exist(self):
        # Paths in code spans that lead into the tree: scripts, tests, docs.
        paths = set(re.findall(r"`(?:bash |python3 |source )?((?:scripts|tests|bench|doc|docs|fuzz|"
                               r"completion|src)/[\w./-]+?)/?[`\s]", readme()))
        self.assertIn("scripts/demo.sh", paths)
        for path in sorted(paths):
            with self.subTest(path=path):
                self.assertTrue(os.path.exists(os.path.join(SOURCE, path)), path)

    def test_exit_statuses_include_lost_output(self):
        text = readme()
        for word in ("Error writing output", "141"):
            self.assertTrue(word in text, word)


if __name__ == "__main__":
    unittest.main()
