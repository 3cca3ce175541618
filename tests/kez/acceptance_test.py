#!/usr/bin/env python3
"""kez a / kez sfx of a tree with nested folders, an empty file, a read-only
file and non-ASCII names: every volume passes the independent reader, which
finds exactly the tree's entries with their sizes and CRCs, and kez l lists
exactly those names.

Usage: acceptance_test.py KEZ WORKDIR [MODULE]"""
import os
import shutil
import stat
import subprocess
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import independent_reader  # noqa: E402
import pe_image  # noqa: E402

kez, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
module = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
if module and not os.path.exists(module):
    module = None

shutil.rmtree(work, ignore_errors=True)
tree = os.path.join(work, "tree")
files = {
    "top.txt": b"top level\n",
    "empty.bin": b"",
    "ro.txt": b"read only\n",
    "nested/a/b/deep.txt": b"deep\n" * 100,
    "nested/Привет мир.txt": "Привет".encode("utf-8"),
    "nested/日本語.txt": "日本語".encode("utf-8"),
    "nested/résumé.txt": b"accent",
    "big/blob.bin": bytes((i * 7919) & 0xFF for i in range(300000)),
}
for rel, content in files.items():
    p = os.path.join(tree, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(content)
os.makedirs(os.path.join(tree, "emptydir"))
os.chmod(os.path.join(tree, "ro.txt"), stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)

expected = set()
for root, dirs, names in os.walk(tree):
    rel = os.path.relpath(root, work).replace(os.sep, "\\")
    expected.add("D " + rel)
    for n in names:
        data = open(os.path.join(root, n), "rb").read()
        expected.add("F %s\\%s %d %08x" % (rel, n, len(data), zlib.crc32(data)))

failures = 0


def check(label, args, first):
    global failures
    r = subprocess.run([kez] + args, cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        print("FAIL %s: kez %s exited %d: %s" % (label, " ".join(args), r.returncode, r.stderr))
        failures += 1
        return
    got = set(independent_reader.walk(os.path.join(work, first)))
    if got != expected:
        print("FAIL %s: independent reader saw\n  missing: %s\n  extra: %s"
              % (label, sorted(expected - got), sorted(got - expected)))
        failures += 1
    listing = subprocess.run([kez, "l", first], cwd=work, capture_output=True, text=True)
    # Rows follow the title and the column heads; the name is the last column.
    listed = set()
    for line in listing.stdout.splitlines()[2:]:
        if line.lstrip().startswith(tuple("0123456789")) and ("files," in line):
            break
        listed.add(line.rstrip().rsplit("  ", 1)[-1].strip())
    want = {e.split(" ", 1)[1].rsplit(" ", 2)[0] if e[0] == "F" else e[2:] for e in expected}
    want = {w.replace("\\", "/") for w in want}
    if listing.returncode != 0 or listed != want:
        print("FAIL %s: kez l listed\n  missing: %s\n  extra: %s"
              % (label, sorted(want - listed), sorted(listed - want)))
        failures += 1
    print("ok   %s" % label)


check("single archive", ["a", "one.kez", "tree"], "one.kez")
check("volumes, new names", ["a", "-v", "64k", "vn.kez", "tree"], "vn.part1.kez")
check("volumes, old names", ["a", "-v", "64k", "--old-volume-names", "vo.kez", "tree"], "vo.kez")
if module:
    check("installer", ["sfx", "--module", module, "setup.exe", "tree"], "setup.exe")
    data = open(os.path.join(work, "setup.exe"), "rb").read()
    if not pe_image.carries_module(data, open(module, "rb").read()):
        print("FAIL installer: does not begin with the module")
        failures += 1
    # The first volume holds the module and a start of the archive, whatever
    # the module's size.
    first = (os.path.getsize(module) + 1023) // 1024 + 64
    check("installer volumes", ["sfx", "--module", module, "-v", f"{first}k", "--old-volume-names",
                                "setupv.exe", "tree"], "setupv.exe")
else:
    print("note: no module built (cmake --build --preset win32): the installer cases are skipped")
sys.exit(1 if failures else 0)
