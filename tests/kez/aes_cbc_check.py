#!/usr/bin/env python3
"""What kez a -p and -hp write is standard AES-128 in CBC mode: keys and
vectors come from a derivation written here with hashlib alone, and every
header and file is decrypted by openssl, not by the engine. Checks the
encrypted headers' checksums, the files' flags, salts (8 bytes, all
different), unpack version 36, the padding to 16-byte units, and that the
stored files decrypt to their inputs.

Usage: aes_cbc_check.py KEZ WORKDIR. Exit 0 when everything checks, 77 when
openssl is missing."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zlib

MARKER = b"Kez!\x1a\x07\x00"
PASSWORD = "Tr\u00e8s-long password, more than 32 characters: \u2603"

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def derive(password, salt):
    """Key and vector of the derivation for version 36: 2^18 SHA-1 rounds
    over the password as UTF-16LE (at most 127 units), the salt and a
    3-byte round counter; a vector byte every 2^14 rounds."""
    units = password.encode("utf-16-le")[: 127 * 2]
    s = units + salt
    sha = hashlib.sha1()
    iv = bytearray(16)
    for i in range(0x40000):
        sha.update(s)
        sha.update(bytes((i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF)))
        if i % 0x4000 == 0:
            iv[i // 0x4000] = sha.copy().digest()[19]
    d = sha.digest()
    # Each of the first four words, least significant byte first.
    key = bytes(d[4 * k + 3 - n] for k in range(4) for n in range(4))
    return key, bytes(iv)


cache = {}


def decrypt(data, salt):
    if salt not in cache:
        cache[salt] = derive(PASSWORD, salt)
    key, iv = cache[salt]
    if len(data) % 16:
        fail("%d bytes of cipher text are not whole units" % len(data))
        return b""
    run = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), "-nopad"],
                         input=data, capture_output=True)
    if run.returncode != 0:
        fail("openssl: " + run.stderr.decode(errors="replace"))
        return b""
    return run.stdout


def header_ok(h):
    return struct.unpack_from("<H", h, 0)[0] == zlib.crc32(h[2:]) & 0xFFFF


def file_fields(h):
    flags, = struct.unpack_from("<H", h, 3)
    packed, unpacked = struct.unpack_from("<II", h, 7)
    version, method, name_len = h[24], h[25], struct.unpack_from("<H", h, 26)[0]
    at = 32
    if flags & 0x0100:
        hi_p, hi_u = struct.unpack_from("<II", h, 32)
        packed |= hi_p << 32
        unpacked |= hi_u << 32
        at = 40
    name = h[at:at + name_len]
    at += name_len
    salt = h[at:at + 8] if flags & 0x0400 else None
    return dict(flags=flags, packed=packed, unpacked=unpacked, version=version, method=method,
                name=name.split(b"\0")[0].decode("latin-1"), salt=salt)


def walk(path, encrypted_headers):
    """Yields (type, fields, data) for every block after the main block."""
    raw = open(path, "rb").read()
    start = raw.find(MARKER)
    pos = start + 7
    size, = struct.unpack_from("<H", raw, pos + 5)
    main = raw[pos:pos + size]
    mflags, = struct.unpack_from("<H", main, 3)
    if not header_ok(main):
        fail("%s: main block checksum" % path)
    if encrypted_headers:
        if not mflags & 0x0080 or not mflags & 0x0200 or size != 14 or main[13] != 36:
            fail("%s: main block flags %04X, size %d: no encrypted headers of version 36" % (path, mflags, size))
    elif mflags & 0x0080:
        fail("%s: headers marked encrypted" % path)
    pos += size
    while pos < len(raw):
        if encrypted_headers:
            salt = raw[pos:pos + 8]
            first = decrypt(raw[pos + 8:pos + 24], salt)
            size, = struct.unpack_from("<H", first, 5)
            units = (size + 15) // 16 * 16
            h = decrypt(raw[pos + 8:pos + 8 + units], salt)[:size]
            pos += 8 + units
        else:
            size, = struct.unpack_from("<H", raw, pos + 5)
            h = raw[pos:pos + size]
            pos += size
        if not header_ok(h):
            fail("%s: checksum of the header at %d" % (path, pos))
            return
        kind = h[2]
        if kind == 0x7B:
            yield kind, None, None
            return
        f = file_fields(h)
        yield kind, f, raw[pos:pos + f["packed"]]
        pos += f["packed"]


def check_archive(path, encrypted_headers, inputs, comment=None):
    salts = []
    seen = set()
    ended = False
    for kind, f, data in walk(path, encrypted_headers):
        if kind == 0x7B:
            ended = True
            continue
        if kind == 0x7A:
            if f["name"] == "CMT" and comment is not None:
                if encrypted_headers:
                    text = decrypt(data, f["salt"])[:f["unpacked"]]
                else:
                    text = data
                if text != comment:
                    fail("%s: the comment reads %r" % (path, text))
                seen.add("CMT")
            continue
        name = f["name"].replace("\\", "/")
        directory = f["flags"] & 0xE0 == 0xE0
        if directory:
            if f["flags"] & 0x0004:
                fail("%s: directory %s marked encrypted" % (path, name))
            continue
        seen.add(name)
        if f["flags"] & 0x0404 != 0x0404 or f["salt"] is None or len(f["salt"]) != 8:
            fail("%s: %s is not encrypted with a salt (flags %04X)" % (path, name, f["flags"]))
            continue
        if f["version"] != 36:
            fail("%s: %s has unpack version %d" % (path, name, f["version"]))
        salts.append(f["salt"])
        if f["packed"] != (f["unpacked"] + 15) // 16 * 16:
            fail("%s: %s: packed %d for %d bytes, not padded to whole units" % (path, name, f["packed"], f["unpacked"]))
        if f["method"] == 0x30 and name in inputs:
            plain = decrypt(data, f["salt"]) if data else b""
            if plain[:f["unpacked"]] != inputs[name]:
                fail("%s: %s does not decrypt to its input" % (path, name))
    if not ended:
        fail("%s: no end block" % path)
    missing = set(inputs) - seen
    if comment is not None:
        missing |= {"CMT"} - seen
    if missing:
        fail("%s: not found: %s" % (path, sorted(missing)))
    if len(set(salts)) != len(salts):
        fail("%s: files share a salt" % path)


def main():
    if shutil.which("openssl") is None:
        print("SKIPPED: no openssl")
        return 77
    kez, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "in", "sub"))
    inputs = {
        "in/sixteen.bin": bytes(range(16)),
        "in/odd.txt": b"seventeen bytes!\n",
        "in/one.bin": b"x",
        "in/sub/big.bin": os.urandom(70001),
    }
    for name, data in inputs.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    comment = b"Title=encrypted\r\n"
    with open(os.path.join(work, "comment.txt"), "wb") as f:
        f.write(comment)
    password_file = os.path.join(work, "password")
    with open(password_file, "wb") as f:
        f.write(PASSWORD.encode("utf-8") + b"\n")
    for option, archive in (("-p", "files.kez"), ("-hp", "headers.kez")):
        run = subprocess.run([kez, "a", option, "--password-file", password_file, "-z", "comment.txt", archive, "in"],
                             cwd=work, capture_output=True)
        if run.returncode != 0:
            fail("kez a %s: exit %d: %s" % (option, run.returncode, run.stderr.decode(errors="replace")))
            continue
        headers = option == "-hp"
        check_archive(os.path.join(work, archive), headers, inputs, comment if headers else None)
    if not failures:
        print("encrypted archives: every header and file is AES-128-CBC under the derived keys")
    return 1 if failures else 0


sys.exit(main())
