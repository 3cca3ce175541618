#include "extract/service_restore.h"

#include "archive/format.h"
#include "extract/service_data.h"
#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/safe_name.h"
#include "platform/security.h"
#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace {

// Has no text: a descriptor that cannot be applied sets the warning code
// and shows nothing.
constexpr int kMsgSecurityFailed = 996;

// The bits of the Windows SECURITY_INFORMATION mask; the one for the system access list stands
// apart because setting that list needs a privilege.
constexpr u32 kSecurityOwnerGroupDacl = 0x1 | 0x2 | 0x4;
constexpr u32 kSecuritySacl = 0x8;

// One more than the longest stream path: the target and the stream name.
constexpr u32 kStreamPathCapacity = 1026;

struct PrivilegeState {
  bool tried;
  bool securityHeld;  // system access lists may be set
};
PrivilegeState g_privileges;

wchar16 Upper(wchar16 c) { return (c >= 'a' && c <= 'z') ? static_cast<wchar16>(c - 32) : c; }

// Only units is folded, so ascii must be given in capitals. Both must end together: "CO" against
// "CON" stops at i = 2 with 'N' left over and fails.
bool EqualsIgnoringCase(const wchar16* units, u32 count, const char* ascii) {
  u32 i = 0;
  for (; i < count && ascii[i]; i++)
    if (Upper(units[i]) != static_cast<wchar16>(ascii[i])) return false;
  return i == count && ascii[i] == 0;
}

bool NamePartIsPlain(const wchar16* name, u32 count) {
  if (count == 0 || count > kStreamNameMax) return false;
  bool onlyDots = true;
  for (u32 i = 0; i < count; i++) {
    const wchar16 c = name[i];
    if (c < 32 || c == 127) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '<':
      case '>':
      case '|':
      case '"':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c != '.') onlyDots = false;
  }
  if (onlyDots) return false;
  const wchar16 last = name[count - 1];
  if (last == '.' || last == ' ') return false;
  return !IsDeviceNameW(name, count);
}

// The units of the stream name in the block's service data, at most
// kStreamPathCapacity of them.
u32 ReadStreamName(ArchiveReader& reader, wchar16* units) {
  const FileBlock& block = reader.serviceBlock;
  u32 count = block.serviceDataSize / 2;
  // Data reaching past the header bytes give count 0, an empty name that StreamNameIsPlain
  // refuses.
  if (static_cast<u32>(block.serviceDataOffset) + block.serviceDataSize > reader.headerBytes.count)
    count = 0;
  if (count > kStreamPathCapacity) count = kStreamPathCapacity;
  const u8* bytes = reader.headerBytes.items + block.serviceDataOffset;
  for (u32 i = 0; i < count; i++)
    units[i] = static_cast<wchar16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  while (count > 0 && units[count - 1] == 0) count--;
  return count;
}

}  // namespace

bool StreamNameIsPlain(const wchar16* units, u32 count) {
  while (count > 0 && units[count - 1] == 0) count--;
  if (count < 2 || units[0] != ':') return false;
  const wchar16* name = units + 1;
  u32 length = count - 1;
  u32 colon = 0;
  while (colon < length && name[colon] != ':') colon++;
  // ":abc:$data" gives length 9 and colon 3; the five units behind that colon match the type, and
  // length becomes 3. "::$DATA", the file's own data, ends with length 0 and is refused by
  // NamePartIsPlain.
  if (colon < length) {
    if (!EqualsIgnoringCase(name + colon + 1, length - colon - 1, "$DATA")) return false;
    length = colon;
  }
  return NamePartIsPlain(name, length);
}

void EnablePrivileges() {
  if (g_privileges.tried) return;
  // Set before the attempt, so that a refusal is not asked for again with each descriptor.
  g_privileges.tried = true;
  g_privileges.securityHeld = EnableSecurityPrivileges();
}

void RestoreServiceData(ExtractCommand& command, const char* target, ArchiveReader& reader,
                        const wchar16* targetW) {
  const char* name = reader.serviceBlock.oemName;
  if (command.restoreSecurity && StrEqual(name, kServiceSecurity) == 0)
    RestoreSecurity(reader, target, targetW);
  if (StrEqual(name, kServiceStream) == 0) RestoreStream(reader, target, targetW);
}

void RestoreSecurity(ArchiveReader& reader, const char* target, const wchar16* targetW) {
  if (!SecuritySupported()) return;
  ByteArray descriptor;
  if (!UnpackServiceData(reader, &descriptor, nullptr) || descriptor.count == 0) return;
  EnablePrivileges();
  u32 info = kSecurityOwnerGroupDacl;
  if (g_privileges.securityHeld) info |= kSecuritySacl;
  if (!ApplySecurityDescriptor(target, targetW, descriptor.items, info)) {
    ReportWithExitCode(kMsgSecurityFailed, nullptr, kExitWarning);
  }
}

void RestoreStream(ArchiveReader& reader, const char* target, const wchar16* targetW) {
  wchar16 streamName[kStreamPathCapacity];
  const u32 nameLength = ReadStreamName(reader, streamName);
  // Checked before anything else so that an archive meets the same refusal
  // on every system.
  if (!StreamNameIsPlain(streamName, nameLength)) {
    ReportWithExitCode(kMsgUnsafeStream, target, kExitWarning);
    return;
  }
  if (!StreamsSupported()) return;

  wchar16 path[kStreamPathCapacity + 2];
  if (targetW && targetW[0]) {
    if (WideLen(targetW) >= kStreamPathCapacity) {
      SetExitCode(kExitDamaged);
      return;
    }
    WideCopy(path, targetW);
  } else if (!AnsiToWide(target, path, kStreamPathCapacity)) {
    SetExitCode(kExitDamaged);
    return;
  }
  u32 length = static_cast<u32>(WideLen(path));
  // "a:s" would name drive A:.
  if (length == 1) {
    path[2] = path[0];
    path[0] = '.';
    path[1] = '\\';
    length = 3;
  }
  if (length + nameLength >= kStreamPathCapacity) {
    SetExitCode(kExitDamaged);
    return;
  }
  for (u32 i = 0; i < nameLength; i++) path[length + i] = streamName[i];
  path[length + nameLength] = 0;

  char narrow[kPathCapacity];
  if (!WideToAnsi(path, narrow, kPathCapacity)) narrow[0] = 0;
  // Elsewhere (FAT, exFAT, some emulated drives) "file:name" is refused or
  // becomes a file of that name.
  if (!VolumeHasNamedStreams(target)) {
    if (!reader.streamsSkipped) ReportError(LoadMessage(kMsgSkipping), narrow);
    reader.streamsSkipped = true;
    SetExitCode(kExitWarning);
    return;
  }

  FoundEntry* found = nullptr;
  FoundEntry entry;
  if (LookUpFile(target, targetW, &entry)) found = &entry;
  const bool readOnly = found && (found->attributes & kAttrReadOnly);
  if (readOnly) WriteAttributes(target, targetW, found->attributes & ~kAttrReadOnly);

  DiskFile stream;
  if (stream.CreateOrFail(narrow, path) && UnpackServiceData(reader, nullptr, &stream))
    stream.CloseFile();
  if (found) {
    DiskFile file;
    if (file.OpenExisting(target, targetW, true, true))
      file.SetTimes(&found->modified, &found->created, &found->accessed);
  }
  if (readOnly) WriteAttributes(target, targetW, found->attributes);
  // A stream left open failed its data; its destructor deletes it.
}
