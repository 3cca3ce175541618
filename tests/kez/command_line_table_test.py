#!/usr/bin/env python3
"""kez's command line as a table: every command with its options before,
between and after several paths, "--", unknown options, and the faults a
new user meets, each with its message and the exit code its help gives.
Usage: command_line_table_test.py KEZ WORKDIR MODULE"""
import os
import re
import shutil
import subprocess
import sys

kez, work, module = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
for folder, name, text in [("docs", "a.txt", "alpha\n"), ("photos", "b.txt", "beta\n")]:
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)
with open("pw.txt", "w") as f:
    f.write("secret\n")
os.makedirs("ro")
failures = []


def run(args, stdin=subprocess.DEVNULL, user=None):
    return subprocess.run([kez] + args, stdin=stdin, capture_output=True, text=True, user=user)


def listed(archive):
    return run(["l", archive]).stdout


def both_paths(archive):
    out = listed(archive)
    return "docs/a.txt" in out and "photos/b.txt" in out


def corrupt_main_block(source, target):
    data = bytearray(open(source, "rb").read())
    data[7] ^= 0xFF  # the main block's CRC, right behind the 7-byte marker
    open(target, "wb").write(data)
    return True


have_module = os.path.isfile(module)
# (name, arguments, exit code, stderr pattern or None, a check afterwards)
cases = [
    # Options before, between and after several paths.
    ("-m before paths", ["a", "-m1", "a1.kez", "docs", "photos"], 0, None, lambda: both_paths("a1.kez")),
    ("-s -m before paths", ["a", "-s", "-m1", "a2.kez", "docs", "photos"], 0, None,
     lambda: both_paths("a2.kez") and "solid" in listed("a2.kez")),
    ("-m between paths", ["a", "a3.kez", "docs", "-m", "1", "photos"], 0, None, lambda: both_paths("a3.kez")),
    ("options after paths", ["a", "a4.kez", "docs", "photos", "-m0", "-s"], 0, None,
     lambda: "stored" in listed("a4.kez") and "solid" in listed("a4.kez")),
    ("two -m: a level and a coder", ["a", "-m5", "a5.kez", "docs", "-m", "lz", "photos"], 0, None,
     lambda: both_paths("a5.kez")),
    ("--unpack-speed any", ["a", "-m5", "--unpack-speed", "any", "us1.kez", "docs"], 0, None,
     lambda: "docs/a.txt" in listed("us1.kez")),
    ("--unpack-speed budget", ["a", "us2.kez", "--unpack-speed=budget", "-m5", "docs"], 0, None,
     lambda: "docs/a.txt" in listed("us2.kez")),
    ("--unpack-speed unknown", ["a", "-m5", "--unpack-speed", "fast", "us3.kez", "docs"], 7,
     "budget and any", lambda: not os.path.exists("us3.kez")),
    ("-- ends the options", ["a", "--", "-dash.kez", "docs"], 0, None, lambda: os.path.isfile("-dash.kez")),
    ("unknown option", ["a", "--frobnicate", "u.kez", "docs"], 7, "--frobnicate", lambda: not os.path.exists("u.kez")),
    ("unknown option of x", ["x", "-Q", "a1.kez"], 7, "-Q", None),
    ("a bad method", ["a", "-m", "9", "b.kez", "docs"], 7, "no method 9", None),
    ("-v between paths", ["a", "v.kez", "docs", "-v", "1k", "photos", "-m0"], 0, None,
     lambda: os.path.isfile("v.part1.kez")),
    ("x with options after the archive", ["x", "a1.kez", "-o", "out1", "-y"], 0, None,
     lambda: open("out1/photos/b.txt").read() == "beta\n"),
    ("t after -p", ["t", "-psecret", "a1.kez"], 0, None, None),
    ("l -v after the archive", ["l", "a1.kez", "-v"], 0, None, None),
    ("u with options between paths", ["u", "a1.kez", "docs", "-m", "0", "photos", "-q"], 0, None,
     lambda: both_paths("a1.kez")),
    ("d with options after the names", ["d", "a3.kez", "docs", "photos/b.txt", "-q"], 0, None,
     lambda: "docs/a.txt" not in listed("a3.kez") and "photos/b.txt" not in listed("a3.kez")),
    ("d without a name", ["d", "a4.kez"], 7, "NAME is required", None),
    ("unknown option of d", ["d", "--all", "a4.kez", "docs"], 7, "--all", None),
    # -pPASSWORD on kez c, as its help offers.
    ("c -pPASSWORD", ["c", "-psecret", "a1.kez"], 0, None, None),
    ("c --password-file", ["c", "--password-file", "pw.txt", "a1.kez"], 0, None, None),
    # "-" is no file name.
    ("a - as archive", ["a", "-", "docs"], 7, "'-' would be standard input or output", lambda: not os.path.exists("-.kez")),
    ("a - as path", ["a", "m.kez", "-"], 7, "'-' would be", lambda: not os.path.exists("m.kez")),
    ("x -o -", ["x", "-o", "-", "a1.kez"], 7, "--output: '-' would be", lambda: not os.path.exists("-")),
    ("t -", ["t", "-"], 7, "'-' would be", None),
    ("./- names a file", ["a", "-m0", "./-", "docs"], 0, None, lambda: os.path.isfile("-.kez")),
    # Messages that name the file and the reason.
    ("c of no archive", ["c", "/etc/services"], 2, r"^kez: error: /etc/services: The archive is either in unknown format", None),
    ("l of no archive", ["l", "/etc/services"], 2, r"/etc/services: The archive is either", None),
    ("x into a folder that cannot be made", ["x", "-o", "ro/sub/deeper", "a1.kez"], 9, r"ro/sub/deeper: ", None),
    # A damaged main block: reported, and the rest read on.
    ("x of a damaged main block", ["x", "-o", "out2", "badmain.kez"], 1,
     r"badmain.kez: The archive header is corrupt", lambda: open("out2/docs/a.txt").read() == "alpha\n"),
    ("t of a damaged main block", ["t", "badmain.kez"], 1, r"The archive header is corrupt", None),
    ("l of a damaged main block", ["l", "badmain.kez"], 1, r"The archive header is corrupt",
     lambda: both_paths("badmain.kez")),
    # Encrypted headers and no password: say how to give one.
    ("l -hp without a password", ["l", "hp.kez"], 2, r"needs a password.*--password-file FILE", None),
    ("x -hp without a password", ["x", "-o", "out3", "hp.kez"], 2, r"needs a password.*--password-file FILE", None),
]
if have_module:
    cases += [
        ("sfx -m before paths", ["sfx", "--module", module, "-m5", "s.exe", "docs", "photos"], 0, None,
         lambda: both_paths("s.exe")),
        ("sfx --module of no module", ["sfx", "--module", "/etc/services", "n.exe", "docs"], 6,
         r"/etc/services: not a module", lambda: not os.path.exists("n.exe")),
        ("sfx --module of an installer", ["sfx", "--module", "s.exe", "n2.exe", "docs"], 6,
         r"s.exe: holds an archive already", lambda: not os.path.exists("n2.exe")),
    ]


def prepare(name):
    if name == "x of a damaged main block":
        corrupt_main_block("a1.kez", "badmain.kez")
    if name == "l -hp without a password":
        run(["a", "--password-file", "pw.txt", "-hp", "hp.kez", "docs"])
    if name == "x into a folder that cannot be made":
        os.chmod("ro", 0o555)


for name, args, want, pattern, after in cases:
    prepare(name)
    # As root the read-only folder is writable: that case runs as nobody.
    user = "nobody" if name == "x into a folder that cannot be made" and os.geteuid() == 0 else None
    if user:
        os.chmod(".", 0o755)
    r = run(args, user=user)
    problems = []
    if r.returncode != want:
        problems.append(f"exit {r.returncode}, want {want}")
    if pattern and not re.search(pattern, r.stderr, re.M):
        problems.append(f"stderr lacks /{pattern}/")
    if pattern is None and r.returncode == 0 and r.stderr:
        problems.append("stderr not empty")
    if after and not after():
        problems.append("the result is wrong")
    if problems:
        failures.append(f"{name}: kez {' '.join(args)}: {'; '.join(problems)}\n  stderr: {r.stderr.strip()}")

# What each line of x and t says: Testing, Extracting, Skipping.
r = run(["t", "a1.kez"])
if "Testing docs/a.txt" not in r.stdout or "Extracting" in r.stdout:
    failures.append(f"kez t says: {r.stdout!r}")
run(["x", "-o", "out4", "a1.kez"])
r = run(["x", "-o", "out4", "a1.kez"])  # everything exists: kept, nobody asked
if "Skipping docs/a.txt" not in r.stdout or "Extracting docs/a.txt" in r.stdout:
    failures.append(f"kez x over existing files says: {r.stdout!r}")

# -q: nothing but problems.
for command in (["t", "-q", "a1.kez"], ["x", "-q", "-y", "-o", "out6", "a1.kez"], ["a", "-q", "q.kez", "docs"]):
    r = run(command)
    if r.returncode != 0 or r.stdout or r.stderr:
        failures.append(f"kez {' '.join(command)}: exit {r.returncode}, printed {r.stdout + r.stderr!r}")

# A volume that is not there: said so, with the code for a missing volume.
with open("big.txt", "w") as f:
    f.write("".join(f"line {i}\n" for i in range(4000)))
run(["a", "-m0", "-v", "8k", "set.kez", "big.txt"])
os.rename("set.part2.kez", "away.kez")
for command in (["t", "set.part1.kez"], ["x", "-o", "out5", "set.part1.kez"]):
    r = run(command)
    if r.returncode != 1 or "the next volume is missing" not in r.stderr or "CRC failed" in r.stderr:
        failures.append(f"kez {' '.join(command)} with a volume missing: exit {r.returncode}\n  {r.stderr.strip()}")

for f in failures:
    print("FAIL:", f)
print(f"kez command-line table: {len(cases)} cases, {len(failures)} failures")
sys.exit(1 if failures else 0)
