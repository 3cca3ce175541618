#!/usr/bin/env python3
"""kez a's progress line and summary: on a terminal (a pseudo-terminal
here), or forced on with --progress, a line redrawn with carriage returns
that keeps moving while one large file is coded at -m5, and a summary at
the end; without a terminal no progress line; -q neither line.
Usage: progress_test.py KEZ WORKDIR"""
import os
import pty
import random
import re
import shutil
import subprocess
import sys

kez, work = os.path.abspath(sys.argv[1]), sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "big"))
os.chdir(work)
r = random.Random(3)
words = [bytes(r.choice(b"abcdefghij ") for _ in range(r.randint(2, 9))) for _ in range(3000)]
with open("big/words.txt", "wb") as f:
    f.write(b" ".join(r.choice(words) for _ in range(400000)))
failures = []
summary = re.compile(r"^1 file, 1 folder: [0-9.]+ (KiB|MiB) in [0-9.]+ (KiB|MiB) \(\d+%\), [0-9.]+ s$", re.M)

# On a terminal.
pid, fd = pty.fork()
if pid == 0:
    os.execv(kez, [kez, "a", "-m5", "tty.kez", "big"])
seen = b""
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
_, status = os.waitpid(pid, 0)
text = seen.decode(errors="replace")
lines = [l for l in text.split("\r") if "% read" in l]
if os.waitstatus_to_exitcode(status) != 0:
    failures.append(f"on a terminal: exit {os.waitstatus_to_exitcode(status)}")
if not lines or not re.search(r"\d+% read, [0-9.]+ (B|KiB|MiB) of [0-9.]+ MiB, .*/s, \d+:\d\d", lines[0]):
    failures.append(f"no progress line on the terminal: {text!r:.300}")
if len(set(lines)) < 2:
    failures.append(f"the progress line was drawn once only: {lines!r}")
if "big/words.txt" not in text:
    failures.append("the progress line does not name the file")
if not summary.search(text.replace("\r\n", "\n").split("\r")[-1]):
    failures.append(f"no summary at the end on the terminal: {text[-200:]!r}")

# Forced on without a terminal: the line is drawn again and again while the
# one large file is coded at -m5; -q still wins.
p = subprocess.run([kez, "a", "--progress", "-m5", "forced.kez", "big"], capture_output=True)
p.stderr = p.stderr.decode(errors="replace")  # bytes: a text pipe would turn \r into \n
drawn = [l for l in p.stderr.split("\r") if l.strip()]
if p.returncode != 0 or len(set(drawn)) < 2 or not any("big/words.txt" in l for l in drawn):
    failures.append(f"--progress off a terminal: exit {p.returncode}, {len(drawn)} updates: {p.stderr!r:.300}")
p = subprocess.run([kez, "a", "-q", "--progress", "-m1", "forced-quiet.kez", "big"], capture_output=True, text=True)
if p.returncode != 0 or p.stderr or p.stdout:
    failures.append(f"-q --progress: exit {p.returncode}, {p.stdout!r} {p.stderr!r}")

# Without a terminal, and quiet.
for args, want_summary in ((["a", "-m1", "pipe.kez", "big"], True), (["a", "-q", "-m1", "quiet.kez", "big"], False)):
    p = subprocess.run([kez] + args, capture_output=True, text=True)
    if p.returncode != 0 or p.stderr:
        failures.append(f"kez {' '.join(args)}: exit {p.returncode}, stderr {p.stderr!r}")
    if bool(summary.search(p.stdout)) != want_summary or (not want_summary and p.stdout):
        failures.append(f"kez {' '.join(args)}: stdout {p.stdout!r}")

for f in failures:
    print("FAIL:", f)
print("kez a progress and summary:", "all checks passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
