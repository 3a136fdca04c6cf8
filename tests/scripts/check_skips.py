#!/usr/bin/env python3
"""Fails a CI run in which a test was skipped, unless the test itself named
the skip impossible on this machine (an instruction set the CPU lacks, an
ability a peer lacks).

Reads the JUnit file ctest wrote (the test presets name it) and prints every
accepted skip with its reason, so the CI log shows which paths did run. A
test that ran may have left rows of its own out the same way (the interop
rows, a table of peers): those lines are counted by what the peer lacks, and
the rows that ran with the other stack in a lacking one's place are counted
too.

    check_skips.py [--rows] <build-dir>...     --rows: every such row too
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict
from pathlib import Path

MARK = "impossible on this machine: "
JUNIT = "ctest-junit.xml"
# "<peer> lacks <what> (<how the probe failed>)", one or more in a reason
LACKS = re.compile(r"((?:openssl|gnutls|the stand-in peer \(Python's ssl\)) lacks [^;]*?)(?: \(|;|$)")
MOVED = re.compile(r": moved to '")
GIVEN = "peers' configuration given:"  # harness.GIVEN
# tests/scripts/without_peer_abilities.sh took them away for the whole run
GIVEN_HERE = bool(os.environ.get("TIRN_PEER_OPENSSL_CONF") or os.environ.get("TIRN_PEER_GNUTLS_PRIORITY_FILE"))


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


def check(build, rows=False):
    path = Path(build) / JUNIT
    if not path.is_file():
        print(f"{path}: missing (did ctest run with the preset's JUnit output?)")
        return False
    cases = ET.parse(path).getroot().iter("testcase")
    ran = accepted = 0
    refused = []
    lacking = defaultdict(set)  # what a peer lacks -> the tests it kept from running rows
    taken = defaultdict(set)  # the same in a test that took the peers' abilities away itself
    moves, taken_moves = defaultdict(set), defaultdict(set)  # what a peer lacks -> tests that used the other
    abilities = []  # what the peer_abilities test found absent
    inner = moved = inner_taken = 0
    for case in cases:
        status = case.get("status", "")
        name = case.get("name", "?")
        if status in ("run", "fail"):
            ran += 1
            out = case.findtext("system-out") or ""
            # interop_reduced names the peers' configuration it was given
            given = out.startswith(GIVEN) and not GIVEN_HERE
            bucket = taken if given else lacking
            if name == "peer_abilities":
                abilities = [l.strip() for l in out.splitlines() if l.startswith("  ")]
            for line in out.splitlines():
                if MOVED.search(line):
                    moved += 1
                    for what in LACKS.findall(line[MOVED.search(line).end():]):
                        (taken_moves if given else moves)[what].add(name)
                elif MARK in line:
                    inner_taken += given
                    inner += not given
                    for what in LACKS.findall(line[line.index(MARK):]):
                        bucket[what].add(name)
                    if rows:
                        print(f"{build}: {name}: {line.strip()}")
            continue
        why = reason(case)
        if case.find("skipped") is not None and MARK in why:
            accepted += 1
            print(f"{build}: skipped {name}: {why}")
            for what in LACKS.findall(why):
                lacking[what].add(name)
        else:
            refused.append(f"{name} ({status}): {why}")
    for line in abilities:
        print(f"{build}: peer_abilities: {line}")
    for what, tests in sorted(lacking.items()):
        print(f"{build}: impossible here because {what}: {', '.join(sorted(tests))}")
    for what, tests in sorted(moves.items()):
        print(f"{build}: moved to the other stack because {what}: {', '.join(sorted(tests))}")
    for what, tests in sorted(taken.items()):
        print(f"{build}: impossible with the abilities taken away because {what}: {', '.join(sorted(tests))}")
    for what, tests in sorted(taken_moves.items()):
        print(f"{build}: moved with the abilities taken away because {what}: {', '.join(sorted(tests))}")
    for line in refused:
        print(f"{build}: NOT ALLOWED IN CI: {line}")
    print(f"{build}: {ran} ran, {accepted} skipped as impossible here, {len(refused)} skipped otherwise; "
          f"in tests that ran, {inner} rows impossible here, {inner_taken} with the abilities taken away, "
          f"{moved} moved to the other stack")
    return not refused


def main(argv):
    rows = "--rows" in argv[1:]
    builds = [a for a in argv[1:] if a != "--rows"]
    if not builds:
        print(__doc__.strip())
        return 2
    ok = True
    if GIVEN_HERE:
        print("peers' abilities taken away for this run: TIRN_PEER_OPENSSL_CONF=%s TIRN_PEER_GNUTLS_PRIORITY_FILE=%s"
              % (os.environ.get("TIRN_PEER_OPENSSL_CONF", ""), os.environ.get("TIRN_PEER_GNUTLS_PRIORITY_FILE", "")))
    for build in builds:
        ok = check(build, rows) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
