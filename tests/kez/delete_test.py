#!/usr/bin/env python3
"""kez d: deletes entries by name, folder or wildcard, copying the rest as
it is (an encrypted archive needs no password for it); the file's service
blocks go with it, the comment stays; the result checks under kez t and
under the independent reader. Archives kez d does not change are refused
and left byte for byte.
Usage: delete_test.py KEZ WORKDIR READER MODULE"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kez_case import fresh_folder, runner, write_tree, finish  # noqa: E402

kez, work, reader = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
module = os.path.abspath(sys.argv[4])
fresh_folder(work)
tree = {"t/a.txt": "alpha\n" * 50, "t/b.c": "int b;\n" * 40, "t/sub/c.txt": "gamma\n" * 30,
        "t/sub/deep/d.bin": "delta" * 300, "t/z.c": "z\n"}
write_tree(tree)
with open("comment.txt", "w") as f:
    f.write("Title=Kept\n")
with open("pw.txt", "w") as f:
    f.write("secret\n")
failures = []
kez_run = runner(kez)


def independent(archive):
    r = subprocess.run([sys.executable, reader, archive], capture_output=True, text=True)
    return r.returncode, sorted(line.split()[1].replace("\\", "/") for line in r.stdout.splitlines())


every = sorted(list(tree) + ["t", "t/sub", "t/sub/deep"])
# (how the archive is made, names to delete, what stays)
cases = [
    (["-m3"], ["t/a.txt"], [p for p in every if p != "t/a.txt"]),
    (["-m3"], ["t/sub"], [p for p in every if not p.startswith("t/sub")]),
    (["-m0"], ["*.c"], [p for p in every if not p.endswith(".c")]),
    (["-m5"], ["t/sub/deep/*", "t/z.c"], [p for p in every if p not in ("t/sub/deep/d.bin", "t/z.c")]),
    (["--password-file", "pw.txt"], ["*.txt"], [p for p in every if not p.endswith(".txt")]),
]
for n, (options, names, stays) in enumerate(cases):
    archive = f"d{n}.kez"
    kez_run("a", "-q", "-z", "comment.txt", *options, archive, "t")
    r = kez_run("d", archive, *names)
    if r.returncode != 0:
        failures.append(f"kez d {' '.join(names)} ({' '.join(options)}): exit {r.returncode}, {r.stderr}")
        continue
    password = ["--password-file", "pw.txt"] if "pw.txt" in options else []
    t = kez_run("t", *password, archive)
    if t.returncode != 0:
        failures.append(f"{archive}: kez t: exit {t.returncode}, {t.stderr}")
    if kez_run("c", archive).stdout != "Title=Kept\n":
        failures.append(f"{archive}: the comment is gone")
    if not password:
        rc, got = independent(archive)
        if rc != 0 or got != stays:
            failures.append(f"{archive}: the independent reader: exit {rc}, {got}, want {stays}")
    if os.path.exists(archive + ".kez-tmp"):
        failures.append(f"{archive}: a temporary file is left")

# Refused or unchanged: (how it is made, the archive, exit code, message)
refusals = [
    (["a", "-q", "-s", "solid.kez", "t"], "solid.kez", ["t/a.txt"], 2, "solid"),
    (["a", "-q", "-m0", "-v", "4k", "vol.kez", "t"], "vol.part1.kez", ["t/a.txt"], 2, "volume"),
    (["a", "-q", "--password-file", "pw.txt", "-hp", "hp.kez", "t"], "hp.kez", ["t/a.txt"], 2, "encrypted"),
    (["a", "-q", "plain.kez", "t"], "plain.kez", ["nothing"], 1, "no entry matches"),
]
if os.path.isfile(module):
    refusals.append((["sfx", "-q", "--module", module, "setup.exe", "t"], "setup.exe", ["t/a.txt"], 2, "installer"))
for make, archive, names, code, message in refusals:
    kez_run(*make)
    before = open(archive, "rb").read()
    r = kez_run("d", "--password-file", "pw.txt", archive, *names)
    if r.returncode != code or message not in r.stderr or open(archive, "rb").read() != before:
        failures.append(f"kez d {archive}: exit {r.returncode} (want {code}), {r.stderr!r}")

finish(f"kez d: {len(cases)} deletions, {len(refusals)} refusals,", failures)
