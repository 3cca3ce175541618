#!/usr/bin/env python3
"""The order of a solid stream: by default executables first, then text,
then the rest, identical files next to each other and the folders after
their files; --order name keeps the inputs' order. Either way the archive
passes kez t and the independent reader (without PPM), extracts to the same tree, and
the folders keep their stored attributes; reordered, their times survive
extraction too. The same bytes on every run and thread count; an order\nthat does not exist is a usage error.
Usage: order_test.py KEZ WORKDIR READER"""
import filecmp
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kez_case import fresh_folder, runner, finish  # noqa: E402

kez, work, reader = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
fresh_folder(work)
failures = []
kez_run = runner(kez)

random.seed(5)
noise = bytes(random.getrandbits(8) for _ in range(30000))
words = "".join(random.choice(["order ", "stream ", "folder ", "time\n"]) for _ in range(3000))
tree = {
    "in/a-notes.txt": words.encode(),
    "in/b/copy.bin": noise,
    "in/b/deep/prog.exe": b"MZ\x90\x00" + bytes(range(256)) * 40,
    "in/b/other.bin": bytes(random.getrandbits(8) for _ in range(20000)),
    "in/c/noise.bin": noise,
    "in/c/readme.txt": ("read me\n" * 400).encode(),
}
for path, data in tree.items():
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
os.makedirs("in/c/empty")
# Deepest first, so that making one does not change its parent's time.
folders = ["in/c/empty", "in/b/deep", "in/b", "in/c", "in"]
for n, folder in enumerate(folders):
    when = 1500000000 + 86400 * n
    os.utime(folder, (when, when))


def listing(archive):
    r = kez_run("l", "--json", archive)
    return json.loads(r.stdout)["entries"] if r.returncode == 0 else []


def folder_fields(entries):
    return {e["name"]: (e["attributes"], e["modified"]) for e in entries if e["directory"]}


content = ["in/b/deep/prog.exe", "in/a-notes.txt", "in/c/readme.txt", "in/b/copy.bin",
           "in/c/noise.bin", "in/b/other.bin", "in/c/empty", "in/c", "in/b/deep", "in/b", "in"]
by_name = ["in", "in/a-notes.txt", "in/b", "in/b/copy.bin", "in/b/deep", "in/b/deep/prog.exe",
           "in/b/other.bin", "in/c", "in/c/empty", "in/c/noise.bin", "in/c/readme.txt"]
# (archive, options, the order of its entries)
cases = [("content.kez", ["-m3"], content),
         ("content5.kez", ["-m5", "-t", "1"], content),
         ("name.kez", ["-m3", "--order", "name"], by_name)]
stored = {}
for archive, options, order in cases:
    r = kez_run("a", "-q", "-s", *options, archive, "in")
    if r.returncode != 0:
        failures.append(f"{archive}: kez a exit {r.returncode}: {r.stderr}")
        continue
    entries = listing(archive)
    if [e["name"] for e in entries] != order:
        failures.append(f"{archive}: order {[e['name'] for e in entries]}")
    stored[archive] = folder_fields(entries)
    if kez_run("t", archive).returncode != 0:
        failures.append(f"{archive}: kez t fails")
    # The reader has no PPM model, which -m5 uses here.
    rc = 0 if "-m5" in options else subprocess.run([sys.executable, reader, archive],
                                                   capture_output=True).returncode
    if rc != 0:
        failures.append(f"{archive}: the independent reader fails (exit {rc})")
    out = archive + ".out"
    kez_run("x", "-o", out, archive)
    for path, data in tree.items():
        try:
            with open(os.path.join(out, path), "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            failures.append(f"{archive}: {path} is not extracted as it was")
    if not os.path.isdir(os.path.join(out, "in/c/empty")):
        failures.append(f"{archive}: the empty folder is not extracted")
    if order is content:
        for folder in folders:
            had, got = os.stat(folder).st_mtime, os.stat(os.path.join(out, folder)).st_mtime
            if abs(had - got) > 2:
                failures.append(f"{archive}: {folder} extracted with time {got}, not {had}")
if len(set(map(lambda f: json.dumps(f, sort_keys=True), stored.values()))) > 1:
    failures.append(f"the folders' stored attributes or times differ by order: {stored}")

# Same bytes on another run and thread count.
again = kez_run("a", "-q", "-s", "-m3", "-t", "8", "again.kez", "in")
if again.returncode != 0 or not filecmp.cmp("content.kez", "again.kez", shallow=False):
    failures.append("content order: another run with -t 8 gives other bytes")

r = kez_run("a", "-q", "-s", "--order", "size", "bad.kez", "in")
if r.returncode != 7 or os.path.exists("bad.kez"):
    failures.append(f"--order size: exit {r.returncode}, {r.stderr!r}")

finish("order:", failures)
