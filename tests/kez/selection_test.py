#!/usr/bin/env python3
"""Selection: kez a -x/--exclude/--exclude-from, and kez x and t with names
and wildcards, solid and not. Each case is a command and the entries (or
files) it must leave.
Usage: selection_test.py KEZ WORKDIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kez_case import fresh_folder, runner, write_tree, finish  # noqa: E402

kez, work = os.path.abspath(sys.argv[1]), sys.argv[2]
fresh_folder(work)
tree = {
    "t/README": "r", "t/src/a.c": "a", "t/src/b.c": "b", "t/src/obj/a.o": "o",
    "t/.git/HEAD": "h", "t/doc/old/x.txt": "x", "t/doc/new.txt": "n",
}
write_tree(tree)
with open("patterns.txt", "w") as f:
    f.write("README\r\n\n*.o\n")
failures = []
kez_run = runner(kez)


def entries(archive):
    out = kez_run("l", archive).stdout.splitlines()[2:-1]
    return sorted(line.split()[-1] for line in out if line.split()[-1].startswith("t"))


def files(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(found)


all_files = sorted(tree)
dirs = ["t", "t/.git", "t/doc", "t/doc/old", "t/src", "t/src/obj"]
# (arguments of kez a, the entries the archive holds)
add_cases = [
    ([], sorted(all_files + dirs)),
    (["-x", "*.o"], sorted(set(all_files + dirs) - {"t/src/obj/a.o"})),
    (["-x", ".git"], sorted(set(all_files + dirs) - {"t/.git", "t/.git/HEAD"})),
    (["--exclude", "t/doc/old"], sorted(set(all_files + dirs) - {"t/doc/old", "t/doc/old/x.txt"})),
    (["-x", "*.c", "-x", "obj"], sorted(set(all_files + dirs) - {"t/src/a.c", "t/src/b.c", "t/src/obj", "t/src/obj/a.o"})),
    (["--exclude-from", "patterns.txt"], sorted(set(all_files + dirs) - {"t/README", "t/src/obj/a.o"})),
    (["-x", "t/*/a.?"], sorted(set(all_files + dirs) - {"t/src/a.c"})),
    (["-x", "src/a.c"], sorted(all_files + dirs)),  # anchored at the top: no such path
]
for n, (options, want) in enumerate(add_cases):
    archive = f"a{n}.kez"
    r = kez_run("a", "-q", *options, archive, "t")
    got = entries(archive) if r.returncode == 0 else None
    if got != want:
        failures.append(f"kez a {' '.join(options)}: exit {r.returncode}, holds {got}, want {want}\n  {r.stderr}")
r = kez_run("a", "--exclude-from", "missing.txt", "m.kez", "t")
if r.returncode != 6 or "missing.txt: cannot open" not in r.stderr or os.path.exists("m.kez"):
    failures.append(f"--exclude-from of a missing file: exit {r.returncode}, {r.stderr!r}")

# (names given to kez x, the files extracted, exit code)
take_cases = [
    (["t/src/a.c"], ["t/src/a.c"], 0),
    (["t/doc"], ["t/doc/new.txt", "t/doc/old/x.txt"], 0),
    (["*.c"], ["t/src/a.c", "t/src/b.c"], 0),
    (["t/src/*.c", "t/README"], ["t/README", "t/src/a.c", "t/src/b.c"], 0),
    (["T/SRC/A.C"], ["t/src/a.c"], 0),
    (["nothing"], [], 1),
]
for solid in ([], ["-s"]):
    kez_run("a", "-q", "-f", *solid, "take.kez", "t")
    for n, (names, want, code) in enumerate(take_cases):
        out = f"x{len(solid)}{n}"
        r = kez_run("x", "-o", out, "take.kez", *names)
        got = files(out) if os.path.isdir(out) else []
        if r.returncode != code or got != want:
            failures.append(f"kez x {' '.join(solid)} {' '.join(names)}: exit {r.returncode}, got {got}, want {want}")
        r = kez_run("t", "take.kez", *names)
        tested = sorted(l.split(" ", 1)[1] for l in r.stdout.splitlines() if l.startswith("Testing "))
        if r.returncode != code or [t for t in tested if t in tree] != want:
            failures.append(f"kez t {' '.join(solid)} {' '.join(names)}: exit {r.returncode}, tested {tested}")
        if solid and names == ["t/src/a.c"] and "Skipping t/README" not in r.stdout:
            failures.append("kez t of a solid archive does not say what it passes over")

# -j/--flat: names still select by the stored path; no folder is made.
flat_cases = [
    ([], sorted(os.path.basename(f) for f in all_files)),
    (["t/doc"], ["new.txt", "x.txt"]),
    (["*.c"], ["a.c", "b.c"]),
]
for solid in ([], ["-s"]):
    kez_run("a", "-q", "-f", *solid, "take.kez", "t")
    for n, (names, want) in enumerate(flat_cases):
        out = f"j{len(solid)}{n}"
        r = kez_run("x", "-j", "-o", out, "take.kez", *names)
        got = sorted(os.listdir(out)) if os.path.isdir(out) else []
        folders = [f for f in got if os.path.isdir(os.path.join(out, f))]
        passed_folders = [l for l in r.stdout.splitlines()
                          if l.startswith("Skipping ") and l[9:] in {os.path.basename(d) for d in dirs}]
        if r.returncode != 0 or got != want or folders or passed_folders:
            failures.append(f"kez x -j {' '.join(solid)} {' '.join(names)}: exit {r.returncode}, got {got}, want {want}\n  {r.stdout}")

finish(f"kez selection: {len(add_cases)} exclusions, {len(take_cases)} selections and {len(flat_cases)} flat ones twice,", failures)
