#!/usr/bin/env python3
"""Generates src/base/unicode_tables.inc from the Unicode Character Database.

Reads UnicodeData.txt (Debian's unicode-data package installs it under
/usr/share/unicode) and writes two tables for src/base/unicode.cc:

  kPrintRanges  sorted, disjoint [first, last] ranges of printable code
                points: general category L*, M*, N*, P* or S*, plus U+0020.
  kUpperRanges  the simple upper-case mapping (field 12) as sorted runs
                {first, last, stride, delta}: every code point first,
                first + stride, ..., last maps to itself + delta.

The output is committed, so building the project does not need the database;
run this again only to move to another Unicode version:

  scripts/gen_unicode_tables.py [--input UnicodeData.txt] [--output FILE]
"""

import argparse
import os
import re
import sys

DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.normpath(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "base",
    "unicode_tables.inc"))

PRINTABLE_MAJOR = ("L", "M", "N", "P", "S")


def read_records(path):
    """Yields (first, last, category, upper) for each entry of the file.

    A pair of "<..., First>" and "<..., Last>" lines stands for the whole
    range between them, all with the same properties; code points the file
    does not list are unassigned (category Cn, no mapping).
    """
    pending_first = None
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split(";")
            if len(fields) != 15:
                sys.exit(f"{path}:{lineno}: expected 15 fields, got {len(fields)}")
            code = int(fields[0], 16)
            name, category, upper = fields[1], fields[2], fields[12]
            if name.endswith(", First>"):
                pending_first = (code, name[:-len(", First>")])
                continue
            if name.endswith(", Last>"):
                if pending_first is None or pending_first[1] != name[:-len(", Last>")]:
                    sys.exit(f"{path}:{lineno}: range end without its start")
                first = pending_first[0]
                pending_first = None
            else:
                if pending_first is not None:
                    sys.exit(f"{path}:{lineno}: range start without its end")
                first = code
            yield first, code, category, (int(upper, 16) if upper else None)
    if pending_first is not None:
        sys.exit(f"{path}: range start without its end at end of file")


def merge_ranges(ranges):
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], last)
        else:
            merged.append([first, last])
    return merged


def upper_runs(pairs):
    """Packs sorted (code, upper) pairs into runs of equal delta and stride.

    Stride 2 catches the alternating upper/lower blocks (U+0100..U+017F and
    the like), where only every other code point has a mapping.
    """
    mapped = {code for code, _ in pairs}
    runs = []
    i = 0
    while i < len(pairs):
        first, up = pairs[i]
        delta = up - first
        stride = 1
        last = first
        j = i + 1
        if j < len(pairs) and pairs[j][1] - pairs[j][0] == delta:
            gap = pairs[j][0] - first
            if gap in (1, 2):
                stride = gap
                # A stride-2 run must not step over a mapped code point:
                # the runs stay disjoint, so a binary search finds the one.
                while (j < len(pairs) and pairs[j][0] == last + stride
                       and pairs[j][1] - pairs[j][0] == delta
                       and (stride == 1 or last + 1 not in mapped)):
                    last = pairs[j][0]
                    j += 1
        runs.append((first, last, stride if last != first else 1, delta))
        i = j if last != first else i + 1
    return runs


def check_runs(runs, pairs):
    for prev, run in zip(runs, runs[1:]):
        if run[0] <= prev[1]:
            sys.exit("internal error: upper-case runs overlap")
    mapping = dict(pairs)
    covered = {}
    for first, last, stride, delta in runs:
        for c in range(first, last + 1, stride):
            covered[c] = c + delta
    if covered != mapping:
        sys.exit("internal error: upper-case runs do not reproduce the mapping")


def unicode_version(input_path):
    readme = os.path.join(os.path.dirname(input_path), "ReadMe.txt")
    try:
        with open(readme, encoding="utf-8") as f:
            m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
            if m:
                return m.group(1)
    except OSError:
        pass
    return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", default=DEFAULT_INPUT)
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    printable = [(0x20, 0x20)]
    pairs = []
    for first, last, category, upper in read_records(args.input):
        if category[0] in PRINTABLE_MAJOR:
            printable.append((first, last))
        if upper is not None:
            if first != last:
                sys.exit(f"unexpected upper-case mapping on range {first:04X}..{last:04X}")
            pairs.append((first, upper))
    print_ranges = merge_ranges(printable)
    pairs.sort()
    runs = upper_runs(pairs)
    check_runs(runs, pairs)

    out = []
    out.append("// Generated by scripts/gen_unicode_tables.py from UnicodeData.txt,")
    out.append(f"// Unicode {unicode_version(args.input)}. Do not edit; run the script again.")
    out.append("// Included by src/base/unicode.cc, which defines the element types.")
    out.append("")
    out.append(f"// {len(print_ranges)} ranges: general category L*, M*, N*, P*, S*, and U+0020.")
    out.append("constexpr CodeRange kPrintRanges[] = {")
    for first, last in print_ranges:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    out.append("};")
    out.append("")
    out.append(f"// {len(runs)} runs covering {len(pairs)} simple upper-case mappings:")
    out.append("// {first, last, stride, delta}.")
    out.append("constexpr CaseRun kUpperRuns[] = {")
    for first, last, stride, delta in runs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {stride}, {delta}}},")
    out.append("};")
    text = "\n".join(out) + "\n"

    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"{args.output}: {len(print_ranges)} printable ranges, "
          f"{len(runs)} upper-case runs ({len(pairs)} mappings)")


if __name__ == "__main__":
    main()
