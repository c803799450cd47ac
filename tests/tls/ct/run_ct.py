#!/usr/bin/env python3
"""Runs a constant-time check program under valgrind, twice.

memcheck:  the program marks its secrets undefined and counts memcheck's reports itself (it
           first makes sure that a branch on undefined data is reported at all); its exit code
           is the verdict.
callgrind: the program dumps the instruction count of each case on its own ("check <group>
           padding <n> <fault>" and two "canary" dumps). Every case of a group must cost the same,
           and the canaries, whose work depends on their secret, must not.
"""
import collections
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    program = sys.argv[1]
    valgrind = shutil.which("valgrind")
    if not valgrind:
        fail("valgrind is not installed (scripts/setup installs it)")

    print("== memcheck (the canary's report below is expected)", flush=True)
    run = subprocess.run([valgrind, "--tool=memcheck", "--quiet", "--track-origins=yes",
                          program, "memcheck"])
    if run.returncode != 0:
        fail("memcheck: a branch or address depends on the record, or a wrong answer")

    print("== callgrind", flush=True)
    with tempfile.TemporaryDirectory(prefix="lorq_ct_") as folder:
        out = os.path.join(folder, "cg.out")
        run = subprocess.run([valgrind, "--tool=callgrind", "--collect-atstart=no",
                              "--callgrind-out-file=" + out, program, "callgrind"],
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            fail("callgrind run failed")
        counts = {}
        for path in glob.glob(out + "*"):
            desc = total = None
            with open(path, errors="replace") as f:
                for line in f:
                    if line.startswith("desc: Trigger: Client Request: "):
                        desc = line.split(": ", 3)[3].strip()
                    elif line.startswith(("summary:", "totals:")):
                        total = int(line.split()[1])
            if desc is not None and total is not None:
                counts[desc] = total

    canaries = [counts.get("canary 0"), counts.get("canary 9")]
    if None in canaries:
        fail("callgrind: the canary counts are missing")
    if canaries[0] == canaries[1]:
        fail("callgrind: the canary costs the same for both secrets; the counts prove nothing")

    groups = collections.defaultdict(dict)
    pattern = re.compile(r"^check (.+) padding (\d+) (\S+)$")
    for desc, total in counts.items():
        m = pattern.match(desc)
        if m:
            groups[m.group(1)][(int(m.group(2)), m.group(3))] = total
    if not groups:
        fail("callgrind: no check counts found")
    bad = False
    for name in sorted(groups):
        values = collections.Counter(groups[name].values())
        print("%-28s %4d records  instructions %s" % (
            name, len(groups[name]), ", ".join("%d (x%d)" % kv for kv in values.items())))
        if len(values) != 1:
            bad = True
            common = values.most_common(1)[0][0]
            for case, total in sorted(groups[name].items()):
                if total != common:
                    print("   differs: padding %d %s: %d" % (case[0], case[1], total))
    if bad:
        fail("callgrind: the check's cost depends on the record")
    print("PASS")


if __name__ == "__main__":
    main()
