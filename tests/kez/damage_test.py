#!/usr/bin/env python3
"""Damage never passes as success: archives kez made (plain, solid, a volume
set, an installer) are cut at every block boundary and have each header's
type byte changed; kez t and kez x of every such archive end with a message
and a non-zero exit code, so no file is ever missing after exit 0.
Usage: damage_test.py KEZ WORKDIR MODULE"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kez_case import fresh_folder, finish  # noqa: E402

kez, work, module = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
fresh_folder(work)
MARKER = b"Kez!\x1a\x07\x00"
END = 0x7B


def blocks(data):
    """(start, type) of every block in one volume, from the marker on."""
    at = data.find(MARKER) + len(MARKER)
    found = []
    while at + 7 <= len(data):
        kind, flags, size = data[at + 2], *struct.unpack_from("<HH", data, at + 3)
        end = at + size
        if kind in (0x74, 0x7A):
            end += struct.unpack_from("<I", data, at + 7)[0]
            if flags & 0x100:
                end += struct.unpack_from("<I", data, at + 32)[0] << 32
        elif kind != 0x73 and flags & 0x8000:
            end += struct.unpack_from("<I", data, at + 7)[0]
        found.append((at, kind))
        at = end
    return found


def run(*args):
    return subprocess.run([kez, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL)


def write_files():
    os.makedirs("t/sub", exist_ok=True)
    for i in range(7):
        # Text that packs, of sizes that put blocks at unlike offsets.
        with open(f"t/{'sub/' if i % 2 else ''}f{i}.txt", "w") as f:
            f.write("".join(f"line {j} of file {i}: {j * j % 977}\n" for j in range(300 + 400 * i)))


write_files()
failures = []
made = {
    "plain": (["a", "-m3", "plain.kez", "t"], ["plain.kez"]),
    "solid": (["a", "-m3", "-s", "solid.kez", "t"], ["solid.kez"]),
    "volumes": (["a", "-m0", "-v", "100k", "vol.kez", "t"], None),
    "installer": (["sfx", "--module", module, "-m3", "setup.exe", "t"], ["setup.exe"]),
}
for kind, (args, parts) in made.items():
    r = run(*args)
    if r.returncode != 0:
        failures.append(f"{kind}: kez {' '.join(args)} exit {r.returncode}: {r.stderr}")
        continue
    if parts is None:
        parts = sorted(p for p in os.listdir(".") if p.startswith("vol.part"))
        if len(parts) < 3:
            failures.append(f"volumes: {parts} is not a set of three or more")
    os.makedirs(kind)
    for p in parts:
        os.rename(p, os.path.join(kind, p))

    for damaged_part in parts:
        with open(os.path.join(kind, damaged_part), "rb") as f:
            intact = f.read()
        found = blocks(intact)
        if found[-1][1] != END:
            failures.append(f"{kind} {damaged_part}: the walk did not end at the end block")
        # Cut right before every block: only the marker is left, then the
        # main block, and so on up to the archive without its end block.
        variants = [(f"cut before block {i}", intact[:at]) for i, (at, _) in enumerate(found)]
        for i, (at, kind_byte) in enumerate(found):
            for other in (END, 0x74, 0x7A, 0x99):
                if other != kind_byte:
                    changed = bytearray(intact)
                    changed[at + 2] = other
                    variants.append((f"block {i} type {kind_byte:#x} -> {other:#x}", bytes(changed)))
        for what, data in variants:
            case = os.path.join("case", kind)
            shutil.rmtree("case", ignore_errors=True)
            shutil.copytree(kind, case)
            with open(os.path.join(case, damaged_part), "wb") as f:
                f.write(data)
            first = os.path.join(case, parts[0])
            for command in (["t", first], ["x", "-o", os.path.join("case", "out"), first], ["l", first]):
                r = run(*command)
                label = f"{kind} {damaged_part} {what}: kez {command[0]}"
                if r.returncode == 0:
                    failures.append(f"{label} exit 0: {r.stdout}{r.stderr}")
                elif not r.stderr.strip():
                    failures.append(f"{label} exit {r.returncode} without a message")
                if "All OK" in r.stdout:
                    failures.append(f"{label} says All OK")

# An intact set is still all OK: every volume ends with its end block.
r = run("t", os.path.join("volumes", "vol.part1.kez"))
if r.returncode != 0 or "All OK" not in r.stdout:
    failures.append(f"intact volume set: exit {r.returncode}: {r.stderr}")

# A file block whose header checksum fails is still written when its data
# checks out, and the messages say which check failed; with its data
# damaged as well, nothing is written and the data check is what fails.
if run("a", "-m0", "stored.kez", "t/f0.txt").returncode != 0:
    failures.append("kez a -m0 stored.kez failed")
with open("stored.kez", "rb") as f:
    intact = f.read()
at = blocks(intact)[1][0]
bad_header = bytearray(intact)
bad_header[at] ^= 0xFF
bad_both = bytearray(bad_header)
bad_both[intact.rfind(b"line 5 of file 0")] ^= 0x01
for what, data, code, says, kept in [
        ("header checksum", bad_header, 1, "Only the header CRC failed in", True),
        ("header checksum and data", bad_both, 3, "CRC failed in", False)]:
    shutil.rmtree("one", ignore_errors=True)
    os.makedirs("one")
    with open("one/a.kez", "wb") as f:
        f.write(data)
    r = run("x", "-o", "one/out", "one/a.kez")
    if r.returncode != code:
        failures.append(f"{what}: exit {r.returncode}, not {code}: {r.stderr}")
    if "header is corrupt" not in r.stderr or says not in r.stderr:
        failures.append(f"{what}: the messages do not say which check failed: {r.stderr}")
    if not kept and "Only the header" in r.stderr:
        failures.append(f"{what}: says only the header failed: {r.stderr}")
    if os.path.isfile("one/out/f0.txt") != kept:
        failures.append(f"{what}: the file was {'not ' if kept else ''}written")

finish("damage:", failures)
