"""Prints every test a ctest run skipped, with its reason, from the JUnit
report that `ctest --output-junit FILE` writes: the tests ctest did not run
(a skip status, with the last line the test printed as its reason) and the
tests and classes Python's unittest skipped inside a test file (from the
verbose lines, "test_x (module.Class.test_x) ... skipped 'why'").

    python3 scripts/skipped.py build/werror/ctest-report.xml

It prints nothing when nothing was skipped, and always exits 0: a skip is
shown, not judged.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# A verbose unittest line that names a test (or a class's set-up), and the
# skip at its end or on a later line, after what the test printed itself.
HEADER = re.compile(r"^\s*(\w+ \([\w.]+\)(?: \(.*?\))?) \.\.\. ")
SKIP = re.compile(r"skipped (['\"])(.*)\1\s*$")


def skips(report):
    """[(ctest test, what was skipped, why)] of the report."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        if case.get("status") == "notrun":
            printed = [line for line in output.splitlines() if line.strip()]
            why = printed[-1].strip() if printed else case.find("skipped").get("message", "")
            found.append((name, "", why))
            continue
        current = ""
        for line in output.splitlines():
            header = HEADER.match(line)
            if header:
                current = header.group(1)
            skip = SKIP.search(line)
            if skip and current:
                found.append((name, current, skip.group(2)))
                current = ""
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: python3 scripts/skipped.py CTEST_JUNIT_REPORT", file=sys.stderr)
        return 2
    found = skips(argv[1])
    for test, what, why in found:
        print("skipped: %s%s: %s" % (test, " " + what if what else "", why))
    if found:
        print("(%d skipped in %s)" % (len(found), argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
