"""scripts/skipped.py, which test.sh runs after each build's tests: every
skip of a CTest report is printed with its reason, whether CTest did not run
the test or Python's unittest skipped something inside it."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "skipped.py")

# A report as `ctest --output-junit` writes it, with each kind of skip.
REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="3" failures="0" disabled="0" skipped="1">
  <testcase name="install.debian13" classname="install.debian13" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>debian13: skipped: debootstrap is not installed
</system-out>
  </testcase>
  <testcase name="e2e.test_http" classname="e2e.test_http" status="run">
    <system-out>test_a (test_http.T.test_a) ... ok
test_b (test_http.T.test_b) ... printed by the test
skipped 'no IPv6 here'
test_c (test_http.T.test_c) ...
  test_c (test_http.T.test_c) (port=1) ... skipped "the port's in use"
setUpClass (test_http.U) ... skipped 'no kcat'

OK (skipped=3)
</system-out>
  </testcase>
  <testcase name="unit.Passes" classname="unit.Passes" status="run">
    <system-out>ok, nothing was skipped: 'x'
</system-out>
  </testcase>
</testsuite>
"""


class SkippedTest(unittest.TestCase):
    def listing(self, report):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
            f.write(report)
            f.flush()
            got = subprocess.run([sys.executable, SCRIPT, f.name], capture_output=True,
                                 timeout=30)
        self.assertEqual((got.returncode, got.stderr), (0, b""))
        return got.stdout.decode().replace(f.name, "REPORT")

    def test_every_kind_of_skip_with_its_reason(self):
        self.assertEqual(self.listing(REPORT), "\n".join([
            "skipped: install.debian13: debian13: skipped: debootstrap is not installed",
            "skipped: e2e.test_http test_b (test_http.T.test_b): no IPv6 here",
            "skipped: e2e.test_http test_c (test_http.T.test_c) (port=1): the port's in use",
            "skipped: e2e.test_http setUpClass (test_http.U): no kcat",
            "(4 skipped in REPORT)", ""]))

    def test_nothing_skipped_prints_nothing(self):
        self.assertEqual(self.listing(REPORT.split("  <testcase", 1)[0] + "</testsuite>\n"), "")


if __name__ == "__main__":
    unittest.main()
