#!/usr/bin/env python3
"""kez u: new files are added, changed ones (size or time) replaced, the
rest copied as it is; the result is extracted and compared with the tree,
checked with kez t and read by the independent reader. Archives it does not
change are refused and left byte for byte.
Usage: update_test.py KEZ WORKDIR READER"""
import filecmp
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kez_case import fresh_folder, runner, finish  # noqa: E402

kez, work, reader = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
fresh_folder(work)
failures = []
kez_run = runner(kez)


def write(path, text, when=1700000000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.utime(path, (when, when))


with open("pw.txt", "w") as f:
    f.write("secret\n")
with open("comment.txt", "w") as f:
    f.write("Title=Kept\n")
# (options of kez a and kez u, password for reading)
for n, (options, reading) in enumerate([(["-m3"], []), (["-m0"], []),
                                        (["--password-file", "pw.txt"], ["--password-file", "pw.txt"])]):
    tree = f"t{n}"
    write(f"{tree}/keep.txt", "keep\n" * 100)
    write(f"{tree}/sub/change.txt", "before\n" * 50)
    write(f"{tree}/sub/touch.txt", "same size\n")
    archive = f"u{n}.kez"
    kez_run("a", "-q", "-z", "comment.txt", *options, archive, tree)
    r = kez_run("u", *options, archive, tree)
    if r.returncode != 0 or "Nothing to update" not in r.stdout:
        failures.append(f"{archive}: an unchanged tree: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
    write(f"{tree}/sub/change.txt", "after, and longer\n" * 50)
    write(f"{tree}/sub/touch.txt", "same size\n", when=1700000100)
    write(f"{tree}/new/added.txt", "new\n")
    r = kez_run("u", *options, archive, tree)
    want = {f"Replacing {tree}/sub/change.txt", f"Replacing {tree}/sub/touch.txt",
            f"Adding {tree}/new", f"Adding {tree}/new/added.txt", "2 added, 2 replaced"}
    if r.returncode != 0 or set(r.stdout.splitlines()) != want:
        failures.append(f"{archive}: kez u: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
    if kez_run("t", *reading, archive).returncode != 0:
        failures.append(f"{archive}: kez t fails after kez u")
    if kez_run("c", archive).stdout != "Title=Kept\n":
        failures.append(f"{archive}: the comment is gone")
    out = f"out{n}"
    kez_run("x", *reading, "-o", out, archive)
    diff = filecmp.dircmp(tree, os.path.join(out, tree))
    if diff.diff_files or diff.left_only or diff.right_only or not filecmp.cmp(
            f"{tree}/sub/change.txt", f"{out}/{tree}/sub/change.txt", shallow=False):
        failures.append(f"{archive}: what kez x gives differs from the tree")
    if not reading:
        rc = subprocess.run([sys.executable, reader, archive], capture_output=True).returncode
        if rc != 0:
            failures.append(f"{archive}: the independent reader fails (exit {rc})")
    if os.path.exists(archive + ".kez-tmp") or os.path.exists(archive + ".kez-new"):
        failures.append(f"{archive}: a temporary file is left")

write("r/a.txt", "a\n")
refusals = [
    (["a", "-q", "-s", "solid.kez", "r"], ["u", "solid.kez", "r"], "solid.kez", 2, "solid"),
    (["a", "-q", "-m0", "-v", "1k", "vol.kez", "t0"], ["u", "vol.part1.kez", "r"], "vol.part1.kez", 2, "volume"),
    (["a", "-q", "plain.kez", "r"], ["u", "-s", "plain.kez", "r"], "plain.kez", 7, "no -v, -s or -z"),
]
for make, update, archive, code, message in refusals:
    kez_run(*make)
    before = open(archive, "rb").read()
    r = kez_run(*update)
    if r.returncode != code or message not in r.stderr or open(archive, "rb").read() != before:
        failures.append(f"kez {' '.join(update)}: exit {r.returncode} (want {code}), {r.stderr!r}")

finish(f"kez u: 3 archives, {len(refusals)} refusals,", failures)
