#!/usr/bin/env python3
"""Fails a CI run in which a test was skipped, unless the test itself named
the skip impossible on this machine (an instruction set the CPU lacks).

Reads the JUnit file ctest wrote (the test presets name it) and prints every
accepted skip with its reason, so the CI log shows which paths did run.

    check_skips.py <build-dir>...
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

MARK = "impossible on this machine: "
JUNIT = "ctest-junit.xml"


def reason(case):
    """The skip's own line from the test's output, or its first lines."""
    out = case.findtext("system-out") or ""
    for line in out.splitlines():
        if MARK in line:
            return line[line.index(MARK):].strip()
    lines = [l.strip() for l in out.splitlines() if l.strip() and not l.startswith("[")]
    # gtest prints "<file>:<line>: Skipped" and the reason on the next line.
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped"):
            return f"{lines[i + 1]} ({line[:-len(': Skipped')]})"
    return " | ".join(lines[-3:]) or "(no output)"


def check(build):
    path = Path(build) / JUNIT
    if not path.is_file():
        print(f"{path}: missing (did ctest run with the preset's JUnit output?)")
        return False
    cases = ET.parse(path).getroot().iter("testcase")
    ran = accepted = 0
    refused = []
    for case in cases:
        status = case.get("status", "")
        name = case.get("name", "?")
        if status in ("run", "fail"):
            ran += 1
            continue
        why = reason(case)
        if case.find("skipped") is not None and MARK in why:
            accepted += 1
            print(f"{build}: skipped {name}: {why}")
        else:
            refused.append(f"{name} ({status}): {why}")
    for line in refused:
        print(f"{build}: NOT ALLOWED IN CI: {line}")
    print(f"{build}: {ran} ran, {accepted} skipped as impossible here, {len(refused)} skipped otherwise")
    return not refused


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    ok = True
    for build in argv[1:]:
        ok = check(build) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
