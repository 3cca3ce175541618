#!/usr/bin/env python3
"""kez l --json, parsed: a plain archive, a volume set with a file split
over its volumes, an archive with encrypted files, one with encrypted
headers, and an installer. Each case names the archive-wide fields it must
have and what its entries must show.
Usage: json_list_test.py KEZ WORKDIR MODULE"""
import json
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_image  # noqa: E402

kez, work, module = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "in/sub"))
os.chdir(work)
with open("in/a.txt", "w") as f:
    f.write("alpha\n" * 100)
with open("in/sub/random.bin", "wb") as f:
    f.write(random.Random(5).randbytes(30000))
with open("pw.txt", "w") as f:
    f.write("secret\n")
with open("comment.txt", "w") as f:
    f.write("Title=Test\n")
os.utime("in/a.txt", (1700000000, 1700000000))
failures = []


def kez_run(*args):
    return subprocess.run([kez, *args], capture_output=True, text=True)


def by_name(doc):
    return {e["name"]: e for e in doc["entries"]}


# (archive, how it is made, archive-wide fields, a check over the entries)
cases = [
    ("plain.kez", ["a", "-m3", "-z", "comment.txt", "plain.kez", "in"],
     {"installer": False, "solid": False, "encryptedHeaders": False, "comment": True, "volumes": 1,
      "files": 2, "folders": 2},
     lambda e: e["in/a.txt"]["size"] == 600 and e["in/a.txt"]["method"] == "m3"
     and e["in/a.txt"]["crc32"] == "%08X" % (__import__("zlib").crc32(b"alpha\n" * 100))
     and e["in"]["directory"] and e["in/a.txt"]["modified"].startswith("2023-11-1")
     and not e["in/a.txt"]["encrypted"] and e["in/a.txt"]["parts"] == 1),
    ("set.part1.kez", ["a", "-m0", "-s", "-v", "12k", "set.kez", "in"],
     {"solid": True, "volumes": 3, "newVolumeNames": True, "files": 2},
     lambda e: e["in/sub/random.bin"]["parts"] == 3 and e["in/sub/random.bin"]["size"] == 30000
     and not e["in/sub/random.bin"]["continuesInNext"] and e["in/sub/random.bin"]["method"] == "stored"),
    ("files.kez", ["a", "--password-file", "pw.txt", "files.kez", "in"],
     {"encryptedHeaders": False},
     lambda e: e["in/a.txt"]["encrypted"] and not e["in"]["encrypted"]),
    ("heads.kez", ["a", "--password-file", "pw.txt", "-hp", "heads.kez", "in"],
     {"encryptedHeaders": True, "files": 2},
     lambda e: e["in/sub/random.bin"]["encrypted"]),
]
if os.path.isfile(module):
    cases.append(("setup.exe", ["sfx", "--module", module, "setup.exe", "in"],
                  # The module's copy, with its resources rebuilt.
                  {"installer": True, "moduleSize": lambda: pe_image.image_end(open("setup.exe", "rb").read()),
                   "files": 2},
                  lambda e: e["in/a.txt"]["host"] in (2, 3)))

for archive, make, fields, check in cases:
    r = kez_run(*make)
    if r.returncode != 0:
        failures.append(f"{archive}: kez {' '.join(make)}: exit {r.returncode}, {r.stderr}")
        continue
    listing = ["l", "--json", archive] + (["--password-file", "pw.txt"] if archive == "heads.kez" else [])
    r = kez_run(*listing)
    try:
        doc = json.loads(r.stdout)
    except json.JSONDecodeError as e:
        failures.append(f"{archive}: not JSON ({e}): {r.stdout[:200]!r}")
        continue
    if r.returncode != 0:
        failures.append(f"{archive}: exit {r.returncode}, {r.stderr}")
    fields = {k: v() if callable(v) else v for k, v in fields.items()}
    wrong = {k: doc.get(k) for k, v in fields.items() if doc.get(k) != v}
    if wrong:
        failures.append(f"{archive}: {wrong}, want {fields}")
    try:
        ok = check(by_name(doc))
    except KeyError as e:
        ok = False
        failures.append(f"{archive}: no entry {e}")
    if not ok:
        failures.append(f"{archive}: the entries are wrong: {json.dumps(doc['entries'], indent=1)[:1500]}")

# Encrypted headers without the password: no document, the message and code.
r = kez_run("l", "--json", "heads.kez")
if r.returncode != 2 or "needs a password" not in r.stderr:
    failures.append(f"l --json of heads.kez without a password: exit {r.returncode}, {r.stderr!r}")

for f in failures:
    print("FAIL:", f)
print(f"kez l --json: {len(cases)} archives,", "all passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
