#!/usr/bin/env python3
"""kez a --times: how finely modification times are kept and what that
costs in each file's header, solid and not. For a time that fits the DOS
stamp (even second), an odd second, and one to 100 ns, under full, second
and dos: the header is as short as the time as kept allows, and kez l,
kez x and the independent reader give back exactly that time.
Usage: times_test.py KEZ WORKDIR INDEPENDENT_READER"""
import json
import os
import shutil
import subprocess
import sys

kez, work = os.path.abspath(sys.argv[1]), sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[3])))
import independent_reader  # noqa: E402

os.environ["TZ"] = "UTC"  # DOS stamps are local time
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "in"))
os.chdir(work)

BASE = 1704164640  # 2024-01-02 03:04:00 UTC
# name: seconds past BASE and 100 ns units.
FILES = {"even.txt": (6, 0), "odd.txt": (5, 0), "fraction.txt": (6, 1234567),
         "odd-fraction.txt": (5, 1234567)}
# precision: (name: (second, 100 ns, extended time bytes)).
CASES = {
    "full": {"even.txt": (6, 0, 0), "odd.txt": (5, 0, 2), "fraction.txt": (6, 1234567, 5),
             "odd-fraction.txt": (5, 1234567, 5)},
    "second": {"even.txt": (6, 0, 0), "odd.txt": (5, 0, 2), "fraction.txt": (6, 0, 0),
               "odd-fraction.txt": (5, 0, 2)},
    "dos": {"even.txt": (6, 0, 0), "odd.txt": (4, 0, 0), "fraction.txt": (6, 0, 0),
            "odd-fraction.txt": (4, 0, 0)},
}
for name, (sec, units) in FILES.items():
    path = os.path.join("in", name)
    with open(path, "wb") as f:
        f.write(b"some text that codes to fewer bytes, some text that codes\n" * 3)
    ns = (BASE + sec) * 10**9 + units * 100
    os.utime(path, ns=(ns, ns))

failures = []
for precision, want in CASES.items():
    for solid in ([], ["-s"]):
        what = f"--times {precision} {' '.join(solid)}".strip()
        archive = f"{precision}{''.join(solid)}.kez"
        args = [kez, "a", "-q", "-m3", *solid, archive, "in"]
        if precision != "full":
            args.insert(2, "--times=" + precision)
        p = subprocess.run(args, capture_output=True, text=True)
        if p.returncode != 0:
            failures.append(f"{what}: exit {p.returncode}: {p.stderr}")
            continue
        times = {}
        independent_reader.walk(archive, times=times)
        listed = {e["name"]: e["modified"] for e in json.loads(
            subprocess.run([kez, "l", "--json", archive], capture_output=True, text=True,
                           check=True).stdout)["entries"]}
        out = f"out-{archive}"
        subprocess.run([kez, "x", "-q", "-o", out, archive], check=True)
        for name, (sec, units, extra) in want.items():
            stored = "in\\" + name
            got, size = times[stored]
            if got != (2024, 1, 2, 3, 4, sec, units):
                failures.append(f"{what}: {name}: the independent reader reads {got}")
            if size != 32 + len(stored) + extra:
                failures.append(f"{what}: {name}: header of {size} bytes, "
                                f"not {32 + len(stored) + extra}")
            text = f"2024-01-02T03:04:{sec:02d}.{units:07d}"
            if listed.get("in/" + name) != text:
                failures.append(f"{what}: {name}: kez l says {listed.get('in/' + name)}, not {text}")
            ns = os.stat(os.path.join(out, "in", name)).st_mtime_ns
            if ns != (BASE + sec) * 10**9 + units * 100:
                failures.append(f"{what}: {name}: extracted with time {ns}")

# A wrong value is a usage error, and kez u compares times as they are kept.
p = subprocess.run([kez, "a", "--times=minute", "bad.kez", "in"], capture_output=True, text=True)
if p.returncode != 7 or os.path.exists("bad.kez"):
    failures.append(f"--times=minute: exit {p.returncode}")
p = subprocess.run([kez, "u", "--times=second", "second.kez", "in"], capture_output=True, text=True)
if p.returncode != 0 or "Nothing to update" not in p.stdout:
    failures.append(f"kez u --times=second of an unchanged tree: {p.stdout} {p.stderr}")

for f in failures:
    print("FAIL:", f)
print("kez a --times:", "all checks passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
