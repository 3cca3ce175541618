"""kez sfx --icon, --version-info and --elevation, read back from the
installer by an independent PE reader (pefile): the icon's images byte for
byte, every version string and the fixed version numbers, the manifest, and
the checksum over the whole file. Then the elevation chosen by default, what
kez l -v says, and the bad inputs: each refused with a message naming it and
no installer left behind.
Usage: identity_test.py KEZ WORKDIR MODULE. Exit 77: skipped."""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

try:
    import pefile
except ImportError:
    print("skipped: no pefile (Debian's python3-pefile)")
    sys.exit(77)

kez, work, module = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
if not os.path.isfile(module):
    print(f"skipped: {module} not built (cmake --build --preset win32)")
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(work, "in"))
os.chdir(work)
with open("in/a.txt", "w") as f:
    f.write("one\n")
failures = []
module_bytes = open(module, "rb").read()


def kez_run(*args):
    return subprocess.run([kez, *args], capture_output=True, text=True, encoding="utf-8",
                          errors="replace")


def png(size):
    """A small PNG image: icon files hold them for the larger sizes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes([x * 4 % 256, 80, 200, 255]) * size for x in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def icon_file(images):
    """An .ico of (width, height, bit count, bytes) images."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for w, h, bits, image in images:
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bits, len(image), offset + len(data))
        data += image
    return head + entries + data


# The module's own 32x32 and 16x16 images and a 256x256 PNG.
own = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../src/ui/win32/resources/tolvex.ico"),
           "rb").read()
own_images = []
for i in range(struct.unpack_from("<H", own, 4)[0]):
    w, h, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", own, 6 + 16 * i)
    own_images.append((w, h, bits, own[at:at + size]))
images = own_images + [(256, 256, 32, png(256))]
with open("app.ico", "wb") as f:
    f.write(icon_file(images))

versions = {
    "FileDescription": "Acme Tools Setup",
    "ProductName": "Acme Tools",
    "CompanyName": "Acme Corporation",
    "FileVersion": "3.14.159.26",
    "ProductVersion": "3.14 beta",
    "LegalCopyright": "\u00a9 2027 Acme Corporation",
    "OriginalFilename": "acme-setup.exe",
    "Comments": "Gr\u00fc\u00dfe, \u05e9\u05dc\u05d5\u05dd",
}
args = ["sfx", "-q", "--module", module, "--icon", "app.ico", "--elevation", "highestAvailable"]
for k, v in versions.items():
    args += ["--version-info", f"{k}={v}"]
r = kez_run(*args, "acme.exe", "in")
if r.returncode != 0:
    print(f"FAIL: kez sfx: exit {r.returncode}: {r.stderr}")
    sys.exit(1)

pe = pefile.PE("acme.exe")
data = open("acme.exe", "rb").read()
if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
    failures.append(f"checksum field {pe.OPTIONAL_HEADER.CheckSum:#x}, file {pe.generate_checksum():#x}")
if pe.sections[-1].Name.rstrip(b"\0") != b".rsrc":
    failures.append(f"the last section is {pe.sections[-1].Name}")
if pe.OPTIONAL_HEADER.SizeOfImage != pe.sections[-1].VirtualAddress + (
        (pe.sections[-1].Misc_VirtualSize + 0xFFF) & ~0xFFF):
    failures.append(f"SizeOfImage {pe.OPTIONAL_HEADER.SizeOfImage:#x} does not end with the resources")

resources = {}
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for n in t.directory.entries:
        for lang in n.directory.entries:
            e = lang.data.struct
            resources[(t.id, n.id if n.name is None else str(n.name))] = pe.get_data(e.OffsetToData, e.Size)

# Group 100 lists every image of the file; each of its icons is the image.
group = resources.get((pefile.RESOURCE_TYPE["RT_GROUP_ICON"], 100), b"")
count = struct.unpack_from("<H", group, 4)[0] if len(group) >= 6 else 0
if count != len(images):
    failures.append(f"icon group 100 holds {count} images, the file {len(images)}")
for i in range(min(count, len(images))):
    w, h, _, _, _, bits, size, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    icon = resources.get((pefile.RESOURCE_TYPE["RT_ICON"], number))
    if icon != images[i][3] or (w, h, bits) != (images[i][0] % 256, images[i][1] % 256, images[i][2]):
        failures.append(f"icon image {i + 1} differs from the file's")
icons = [k for k in resources if k[0] == pefile.RESOURCE_TYPE["RT_ICON"]]
if len(icons) != len(images):
    failures.append(f"{len(icons)} icons in the installer: the module's old ones stayed")

strings = {}
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
for k, v in versions.items():
    if strings.get(k) != v:
        failures.append(f"version string {k}: {strings.get(k)!r}, want {v!r}")
fixed = pe.VS_FIXEDFILEINFO[0]
if (fixed.FileVersionMS, fixed.FileVersionLS) != (3 << 16 | 14, 159 << 16 | 26):
    failures.append(f"FileVersion numbers {fixed.FileVersionMS:#x} {fixed.FileVersionLS:#x}")
if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (3 << 16 | 14, 0):
    failures.append(f"ProductVersion numbers {fixed.ProductVersionMS:#x} {fixed.ProductVersionLS:#x}")

manifest = resources.get((pefile.RESOURCE_TYPE["RT_MANIFEST"], 1), b"").decode("utf-8", "replace")
wanted = [
    r'<requestedExecutionLevel level="highestAvailable" uiAccess="false"/>',
    r'<supportedOS Id="\{e2011457-1546-43c5-a5fe-008deee3d3f0\}"/>',  # Vista
    r'<supportedOS Id="\{35138b9a-5d96-4fbd-8e2d-a2440225f93a\}"/>',  # 7
    r'<supportedOS Id="\{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38\}"/>',  # 8
    r'<supportedOS Id="\{1f676c76-80e1-4239-95bb-83d0f6d0da78\}"/>',  # 8.1
    r'<supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/>',  # 10 and 11
    r'<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>',
    r'<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, System<',
    r'<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>',
    r'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
]
for pattern in wanted:
    if not re.search(pattern, manifest):
        failures.append(f"the manifest lacks {pattern}")
try:
    import xml.dom.minidom
    xml.dom.minidom.parseString(manifest.encode())
except Exception as e:  # noqa: BLE001
    failures.append(f"the manifest is not XML: {e}")

r = kez_run("t", "acme.exe")
if r.returncode != 0:
    failures.append(f"kez t acme.exe: exit {r.returncode}")
r = kez_run("l", "-v", "acme.exe")
if "Installer requests: highestAvailable" not in r.stdout:
    failures.append(f"kez l -v does not say the level: {r.stdout[-300:]!r}")

# The default: the script's Path decides, and kez sfx says which it took.
for path, level in [(None, "asInvoker"), ("Acme\\Tools", "requireAdministrator"),
                    ("%ProgramFiles%\\Acme", "requireAdministrator"), ("%APPDATA%\\Acme", "asInvoker")]:
    with open("script.txt", "w") as f:
        f.write("Title=Acme\n" + (f"Path={path}\n" if path else ""))
    r = kez_run("sfx", "-f", "--module", module, "-z", "script.txt", "d.exe", "in")
    said = re.search(r"^Elevation: (\w+) \((.*)\)$", r.stdout, re.M)
    if r.returncode != 0 or not said or said.group(1) != level:
        failures.append(f"Path={path}: exit {r.returncode}, said {said and said.group(0)!r}, want {level}")
    listed = kez_run("l", "-v", "d.exe").stdout
    if f"Installer requests: {level}" not in listed:
        failures.append(f"Path={path}: kez l -v does not say {level}")

# Bad inputs: exit code, a message naming the input, and no installer.
with open("bad-dir.ico", "wb") as f:
    f.write(b"\0\0\2\0\1\0" + bytes(16))
with open("beyond.ico", "wb") as f:
    f.write(icon_file(own_images)[:-10])
with open("many.ico", "wb") as f:
    f.write(icon_file([own_images[1]] * 65))
damaged = bytearray(open(module, "rb").read())
root = pefile.PE(module).sections[-1].PointerToRawData
struct.pack_into("<H", damaged, root + 14, 0xFFFF)  # the root lists more entries than fit
with open("damaged.sfx", "wb") as f:
    f.write(damaged)
with open("appended.sfx", "wb") as f:
    f.write(open(module, "rb").read() + b"\0" * 512)
long_value = "x" * 256
bad = [
    (["--icon", "bad-dir.ico"], 6, "bad-dir.ico: not an icon file"),
    (["--icon", "beyond.ico"], 6, "beyond.ico: image 2 of 2 lies beyond the end of the file"),
    (["--icon", "many.ico"], 6, "many.ico: holds 65 images"),
    (["--icon", "missing.ico"], 6, "missing.ico"),
    (["--version-info", f"Comments={long_value}"], 7, "256 characters long; at most 255"),
    (["--version-info", "Comments=\udcff"], 7, "not UTF-8"),
    (["--version-info", "Flavour=x"], 7, "--version-info"),
    (["--version-info", "FileVersion=one"], 7, "FileVersion must start with"),
    (["--elevation", "root"], 7, "--elevation"),
    (["--module", "damaged.sfx"], 6, "damaged.sfx: damaged resources"),
    (["--module", "appended.sfx"], 6, "appended.sfx: its resources are not the last section"),
]
for extra, code, message in bad:
    argv = ["sfx"] + (["--module", module] if "--module" not in extra else []) + extra + ["bad.exe", "in"]
    r = subprocess.run([kez, *argv], capture_output=True,
                       errors="surrogateescape") if "\udcff" in "".join(extra) else kez_run(*argv)
    if r.returncode != code or message not in r.stderr or os.path.exists("bad.exe"):
        failures.append(f"{' '.join(extra)}: exit {r.returncode} (want {code}), stderr {r.stderr.strip()!r}"
                        f"{', bad.exe left' if os.path.exists('bad.exe') else ''}")

if open(module, "rb").read() != module_bytes:
    failures.append("the module file was changed")

for f in failures:
    print("FAIL:", f)
print("installer identity:", "all passed" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
