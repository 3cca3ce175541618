"""kez a -z and kez sfx -z: a UTF-8 comment goes into the comment's UTF-16
form, ASCII and code-page bytes stay narrow, and kez c prints the comment as
UTF-8. kez sfx --lang with --lang-codepage: a UTF-8 translation block in
each family of ANSI code pages, byte for byte as Python's own code-page
tables give it, and the blocks that are refused with no output left.
Usage: text_encoding_test.py KEZ WORKDIR MODULE."""
import os
import struct
import subprocess
import sys

from kez_case import finish, fresh_folder, runner, write_tree
from pe_image import image_end

kez, work, module = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
if not os.path.exists(module):
    print("skipped:", module, "not built (cmake --build --preset win32)")
    sys.exit(77)
fresh_folder(work)
run = runner(kez)
failures = []
write_tree({"in/a.txt": "one\n"})
BOM = b"\xef\xbb\xbf"
MARKER = b"Kez!\x1a\x07\x00"


def comment_block(path):
    """(attributes, data) of the "CMT" block after the main block, or None."""
    data = open(path, "rb").read()
    pos = data.find(MARKER) + len(MARKER)
    while pos + 7 <= len(data):
        btype, flags, size = struct.unpack_from("<BHH", data, pos + 2)
        if btype == 0x7A:
            packed = struct.unpack_from("<I", data, pos + 7)[0]
            nlen, attr = struct.unpack_from("<HI", data, pos + 26)
            if data[pos + 32:pos + 32 + nlen] == b"CMT":
                return attr, data[pos + size:pos + size + packed]
        if btype == 0x74:
            return None
        pos += size + (struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0)
    return None


def printed_comment(*args):
    """What kez c prints, as bytes."""
    return subprocess.run([kez, "c", *args], capture_output=True).stdout


german = "Title=Installation für Grüße\nText\n{\nSie dürfen jetzt installieren.\n}\n"
# name: (file bytes, what kez c prints, UTF-16 form stored)
comments = {
    "ascii": (b"Title=plain\n", b"Title=plain\n", False),
    "ascii after a mark": (BOM + b"Title=plain\n", b"Title=plain\n", False),
    "utf8": (german.encode(), german.encode(), True),
    "utf8 after a mark": (BOM + german.encode(), german.encode(), True),
    "beyond the BMP": ("Title=Notes \U0001F3B5\n".encode(), "Title=Notes \U0001F3B5\n".encode(),
                       True),
    "code-page bytes": ("Title=Grüße\n".encode("cp1252"), "Title=Grüße\n".encode("cp1252"), False),
}
for command, out in (("a", "c.kez"), ("sfx", "c.exe")):
    for name, (raw, printed, utf16) in comments.items():
        with open("comment.txt", "wb") as f:
            f.write(raw)
        args = [command, "-f", "-z", "comment.txt", out, "in"]
        if command == "sfx":
            args[1:1] = ["--module", module]
        r = run(*args)
        if r.returncode != 0:
            failures.append(f"kez {command} -z ({name}): exit {r.returncode}: {r.stderr}")
            continue
        block = comment_block(out)
        text = printed.decode("utf-8" if utf16 else "latin-1")
        want = (1, text.encode("utf-16-le")) if utf16 else (0, printed)
        if block != want:
            failures.append(f"kez {command} -z ({name}): block {block!r}, expected {want!r}")
        got = printed_comment(out)
        if got != printed:
            failures.append(f"kez c ({command}, {name}) printed {got!r}, expected {printed!r}")

# With encrypted headers the UTF-16 form is sealed like any block and comes
# back with the password.
with open("comment.txt", "wb") as f:
    f.write(german.encode())
r = run("a", "-hpsecret", "-z", "comment.txt", "sealed.kez", "in")
got = printed_comment("-psecret", "sealed.kez")
if r.returncode != 0 or got != german.encode():
    failures.append(f"encrypted headers: exit {r.returncode} {r.stderr}, kez c printed {got!r}")

with open("bad.txt", "wb") as f:
    f.write(BOM + b"Title=\xfc\n")
for args in (["a", "-z", "bad.txt", "bad.kez", "in"],
             ["sfx", "--module", module, "-z", "bad.txt", "bad.exe", "in"]):
    r = run(*args)
    if r.returncode != 6 or "bad.txt: begins with a UTF-8 byte-order mark, but the byte at offset 9" not in r.stderr:
        failures.append(f"kez {args[0]} -z with a mark and no UTF-8: exit {r.returncode}: {r.stderr}")
if os.path.exists("bad.kez") or os.path.exists("bad.exe"):
    failures.append("an archive was left for a comment that is not UTF-8")

# The translation block: the marker line, then entries, in UTF-8.
head = b"***messages**\n"


def block_in(installer):
    """The block after kez's copy of the module, whose resources it rebuilds."""
    data = open(installer, "rb").read()
    size = image_end(data)
    return data[size:data.index(b"\0", size)]


# code page: (Python's name for its table, the translated text)
families = {
    874: ("cp874", "กำลังแตกไฟล์ %s"),
    932: ("cp932", "展開しています %s"),
    936: ("gbk", "正在解压 %s"),
    949: ("cp949", "압축 해제 중 %s"),
    950: ("cp950", "正在解壓縮 %s"),
    1250: ("cp1250", "Rozpakowywanie %s – łódź"),
    1251: ("cp1251", "Распаковка %s"),
    1252: ("cp1252", "Entpacke %s – Grüße €"),
    1253: ("cp1253", "Αποσυμπίεση %s"),
    1254: ("cp1254", "Açılıyor %s ğş"),
    1255: ("cp1255", "מחלץ %s"),
    1256: ("cp1256", "جاري فك %s"),
    1257: ("cp1257", "Išskleidžiama %s"),
    1258: ("cp1258", "Đôi ơ ư %s"),
}
for cp, (table, text) in families.items():
    body = f'; comment line\r\nc2f7663d="{text}"\r\n'
    for mark in (b"", BOM):
        with open("block.txt", "wb") as f:
            f.write(mark + head + body.encode())
        r = run("sfx", "-f", "--module", module, "--lang", "block.txt", "--lang-codepage", str(cp),
                "setup.exe", "in")
        want = head + body.encode(table)
        if r.returncode != 0 or block_in("setup.exe") != want:
            failures.append(f"code page {cp}{' after a mark' if mark else ''}: exit "
                            f"{r.returncode} {r.stderr}, block {block_in('setup.exe')!r}")

# Blocks refused: (name, block bytes, code page or None, exit code, message)
refused = [
    ("no code page for UTF-8", head + 'c2f7663d="Grüße"\n'.encode(), None, 7,
     "block.txt: is UTF-8 with characters beyond ASCII: --lang-codepage N"),
    ("a character the code page lacks", head + b'; one\nc2f7663d="\xd7\x90"\n', 1252, 6,
     "block.txt:3: U+05D0 \u05d0 is not in code page 1252"),
    ("lines ending in CR LF and CR", head.replace(b"\n", b"\r\n") + b"; two\r; three\r\n"
     b'c2f7663d="\xd7\x90"\r\n', 1253, 6, "block.txt:4: U+05D0"),
    ("a mark, then bytes that are not UTF-8", BOM + head + b'c2f7663d="\xfc"\n', 1252, 6,
     "block.txt: begins with a UTF-8 byte-order mark, but the byte at offset 27 is not UTF-8"),
    ("a second byte that is a backslash before a quote", head + 'c2f7663d="表"\n'.encode(), 932,
     6, "block.txt:2: U+8868 \u8868 ends in code page 932 in a backslash"),
]
for name, raw, cp, code, message in refused:
    with open("block.txt", "wb") as f:
        f.write(raw)
    args = ["sfx", "--module", module, "--lang", "block.txt", "refused.exe", "in"]
    if cp:
        args += ["--lang-codepage", str(cp)]
    r = run(*args)
    if r.returncode != code or message not in r.stderr:
        failures.append(f"{name}: exit {r.returncode} (want {code}): {r.stderr}")
    if os.path.exists("refused.exe"):
        failures.append(f"{name}: an installer was written")
        os.remove("refused.exe")

# The code page is checked with the command line, and only goes with --lang.
for args, message in ((["--lang", "block.txt", "--lang-codepage", "1200"], "not one of the code pages"),
                      (["--lang-codepage", "1252"], "--lang-codepage requires --lang")):
    r = run("sfx", "--module", module, *args, "refused.exe", "in")
    if r.returncode != 7 or message not in r.stderr or os.path.exists("refused.exe"):
        failures.append(f"{args}: exit {r.returncode}: {r.stderr}")

finish("UTF-8 comments and translation blocks:", failures)
