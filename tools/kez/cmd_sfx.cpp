// kez sfx [options] OUT.exe PATH...: an installer, the module tolvex.sfx
// followed by the archive of PATH...
#include <algorithm>
#include <cstdio>
#include <memory>

#include "pack/host_file.h"
#include "pack/installer_identity.h"
#include "tools/kez/add_options.h"
#include "tools/kez/module_file.h"
#include "tools/kez/signing.h"
#include "tools/kez/support.h"
#include "tools/kez/text_encoding.h"
#include "ui/report.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr char kModuleName[] = "tolvex.sfx";

struct SfxSettings {
  AddSettings add;
  std::string module;
  std::string lang;
  // The installer's identity; empty: the module's own.
  std::string icon;
  std::vector<std::string> versionInfo;
  std::string elevation;
  u32 langCodePage = 0;  // for a UTF-8 translation block; 0: none given
  SigningSettings signing;
};

// Icon files are small; this bounds what is read of a wrong one.
constexpr u64 kMaxIconFile = 16 << 20;

// Gives the path of the running program, or an empty path when the system does not tell: on
// Windows the returned length is then 0, elsewhere the error_code form returns an empty path
// instead of throwing.
fs::path OwnExecutable() {
#ifdef _WIN32
  // Extended Windows paths reach 32,767 characters, and one more holds the terminator. The
  // returned n leaves the terminator out, so resize(n) trims the string to the path itself.
  std::wstring name(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return fs::path(name);
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

// Next to kez, then where the build trees put it (build/host/kez beside
// build/win32/tolvex.sfx), then where an installation does.
std::vector<fs::path> ModuleCandidates() {
  const fs::path dir = OwnExecutable().parent_path();
  // The order is the priority, as LoadModuleFile takes the first that exists. For /b/host/kez
  // these come to /b/host/tolvex.sfx, /b/win32/tolvex.sfx and /b/share/tolvex/tolvex.sfx.
  return {dir / kModuleName, dir / ".." / "win32" / kModuleName,
          dir / ".." / "share" / "tolvex" / kModuleName};
}

// Reads the whole file at path, of at most limit bytes (beyond it: "too
// large" and what). False after a message.
bool ReadWholeFile(const fs::path& path, u64 limit, ByteVector* bytes, const char* what = "") {
  std::string reason;
  HostFileInfo info;
  if (!ExamineHostFile(path, &info, &reason)) {
    PrintProblem(DisplayPath(path), reason);
    return false;
  }
  if (info.size > limit) {
    PrintProblem(DisplayPath(path),
                 std::string("too large") + what + " (" + std::to_string(info.size) + " bytes)");
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenHostFile(path, false, &reason),
                                                    std::fclose);
  if (!f) {
    PrintProblem(DisplayPath(path), "cannot open: " + reason);
    return false;
  }
  bytes->resize(static_cast<usize>(info.size));
  if (std::fread(bytes->data(), 1, bytes->size(), f.get()) != bytes->size()) {
    PrintProblem(DisplayPath(path), "cannot read: " + LastErrorText());
    return false;
  }
  return true;
}

// Anything far beyond the marker search window is not a module.
bool ReadModule(const fs::path& path, ByteVector* bytes) {
  return ReadWholeFile(path, 4 * kMarkerSearchWindow, bytes, " to be the module");
}

// The module runs as a 32-bit Windows program: a DOS header whose e_lfanew
// leads to "PE\0\0", an i386 file header and a PE32 optional header. (That
// it holds no archive yet is checked beside it.)
bool IsPe32Image(const ByteVector& b) {
  auto u16At = [&b](u64 at) { return static_cast<u32>(b[at] | b[at + 1] << 8); };
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  const u64 pe = u16At(0x3C) | static_cast<u64>(u16At(0x3E)) << 16;
  if (pe + 26 > b.size()) return false;
  return b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0 &&
         u16At(pe + 4) == 0x14C && u16At(pe + 24) == 0x10B;
}

// Gives the copy of the module the installer's icon, version strings and
// manifest. *level and *why tell the elevation chosen ("" when the module
// has no resources to hold it and nothing was asked). False after a message.
bool ApplyIdentity(const SfxSettings& s, const std::string& moduleName, ByteVector* bytes,
                   std::string* level, std::string* why) {
  const bool asked = !s.icon.empty() || !s.versionInfo.empty() || !s.elevation.empty();
  PeImage image;
  std::string reason;
  if (!image.Parse(*bytes, &reason)) {
    if (image.noResources && !asked) return true;
    PrintProblem(moduleName, reason);
    return false;
  }
  if (!s.icon.empty()) {
    ByteVector file;
    std::vector<IconImage> images;
    if (!ReadWholeFile(ArgumentPath(s.icon), kMaxIconFile, &file)) return false;
    if (!ParseIconFile(file, &images, &reason)) {
      PrintProblem(s.icon, reason);
      return false;
    }
    SetIcon(&image, images);
  }
  if (!s.versionInfo.empty()) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& setting : s.versionInfo) {
      values.emplace_back();
      if (!ParseVersionSetting(setting, &values.back(), &reason)) {
        PrintProblem("--version-info", reason);
        return false;
      }
    }
    if (!SetVersionInfo(&image, values, &reason)) {
      PrintProblem(moduleName, reason);
      return false;
    }
  }
  if (!s.elevation.empty()) {
    *level = s.elevation;
    *why = "--elevation";
  } else {
    ByteVector script;
    if (!s.add.commentFile.empty()) {
      std::error_code ec;
      const fs::path comment = ArgumentPath(s.add.commentFile);
      // One that cannot be read is reported when the archive is written.
      if (fs::is_regular_file(comment, ec) && !ReadWholeFile(comment, kMaxIconFile, &script))
        return false;
    }
    *level = DefaultElevation(std::string(script.begin(), script.end()), why);
  }
  SetManifest(&image, InstallerManifest(*level));
  *bytes = image.Build();
  return true;
}

int RunSfx(const SfxSettings& s) {
  ByteVector bytes;
  std::string moduleName;
  if (!LoadModuleFile(s.module, &bytes, &moduleName)) return kExitOpen;
  if (!IsPe32Image(bytes)) {
    PrintProblem(moduleName, "not a module: no 32-bit Windows program (PE32) in it");
    return kExitOpen;
  }
  if (std::search(bytes.begin(), bytes.end(), kMarker, kMarker + kMarkerSize) != bytes.end()) {
    PrintProblem(moduleName, "holds an archive already, so it cannot be the module");
    return kExitOpen;
  }
  std::string level, why;
  if (!ApplyIdentity(s, moduleName, &bytes, &level, &why)) return kExitOpen;
  if (!s.lang.empty()) {
    if (const int code = AppendTranslationBlock(s.lang, s.langCodePage, &bytes)) return code;
  }
  AddSettings add = s.add;
  fs::path tool;
  if (s.signing.Wanted()) {
    // The signature covers one file; a volume set's further volumes would
    // stay unsigned.
    if (s.add.writer.volumeSize != 0) {
      PrintProblem("", "an installer split into volumes (-v) cannot be signed");
      return kExitUsage;
    }
    if (const int code = PrepareSigning(s.signing, &tool)) return code;
  }
  // On the finished temporary file, before it takes its name: the checksum
  // over the whole installer first, as the signature is computed around it.
  const bool checksum = !level.empty();
  add.writer.finish = [checksum, &tool, &s](const fs::path& file, Problem* problem) {
    if (checksum && !UpdateFileChecksum(file, &problem->reason)) {
      problem->exitCode = kExitWrite;
      return false;
    }
    if (!s.signing.Wanted() || SignFile(tool, s.signing, file, &problem->file, &problem->reason))
      return true;
    problem->exitCode = kExitOpen;
    return false;
  };
  const int rc = WriteArchive(add, bytes, moduleName, ".exe");
  if (!level.empty() && !s.add.quiet && (rc == kExitSuccess || rc == kExitWarning))
    std::printf("Elevation: %s (%s)\n", level.c_str(), why.c_str());
  return rc;
}

// --lang-codepage and the signing options.
void AddLanguageAndSigningOptions(CLI::App* command, SfxSettings& s) {
  command
      ->add_option("--lang-codepage", s.langCodePage,
                   "the ANSI code page a UTF-8 translation block is stored in (needed for one "
                   "with characters beyond ASCII): " +
                       AnsiCodePageList())
      ->type_name("N")
      ->needs(command->get_option("--lang"))
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            const bool digits = !value.empty() && value.size() <= 5 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (digits && IsAnsiCodePage(static_cast<u32>(std::stoul(value)))) return "";
            return "'" + value + "' is not one of the code pages " + AnsiCodePageList();
          },
          "", "code page"));
  command
      ->add_option("--sign-cert", s.signing.cert,
                   "sign the installer with osslsigncode (on PATH): the certificate (chain), PEM "
                   "or DER, with --sign-key")
      ->type_name("FILE");
  command->add_option("--sign-key", s.signing.key, "the private key of --sign-cert")
      ->type_name("FILE");
  command
      ->add_option("--sign-pkcs12", s.signing.pkcs12,
                   "sign with the certificate and key of a PKCS#12 file instead")
      ->type_name("FILE");
  command
      ->add_option("--sign-pass-file", s.signing.passFile,
                   "the password of the key or the PKCS#12 file, read from FILE")
      ->type_name("FILE");
}

}  // namespace

bool LoadModuleFile(const std::string& given, ByteVector* bytes, std::string* displayName) {
  fs::path module;
  if (!given.empty()) {
    // A module named by the user is taken as it is, with no fallback to the candidates; ReadModule
    // reports one that is missing.
    module = ArgumentPath(given);
  } else {
    std::string looked;
    for (const fs::path& candidate : ModuleCandidates()) {
      std::error_code ec;
      // With ec a missing candidate counts as no file and the search goes on; the overload without
      // it could throw.
      if (fs::is_regular_file(candidate, ec)) {
        module = candidate;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + DisplayPath(candidate.lexically_normal());
    }
    if (module.empty()) {
      PrintProblem(kModuleName, "not found (looked at " + looked + "); --module FILE names one");
      return false;
    }
  }
  *displayName = DisplayPath(module);
  return ReadModule(module, bytes);
}

CommandRun DefineSfx(CLI::App* command) {
  auto settings = std::make_shared<SfxSettings>();
  AddArchiveOptions(command, settings->add);
  command
      ->add_option("--module", settings->module,
                   "the module to put in front (default: tolvex.sfx next to kez, in the build "
                   "tree's win32 folder, or in ../share/tolvex)")
      ->type_name("FILE");
  command
      ->add_option("--lang", settings->lang,
                   "a translation block (see kez lang-template) to put between the module and "
                   "the archive")
      ->type_name("FILE");
  // The installer's identity.
  command
      ->add_option("--icon", settings->icon,
                   "the installer's icon: every image of FILE replaces the module's icon")
      ->type_name("FILE.ico");
  command
      ->add_option("--version-info", settings->versionInfo,
                   "a version string (repeatable): FileDescription, ProductName, CompanyName, "
                   "FileVersion, ProductVersion, LegalCopyright, OriginalFilename or Comments; "
                   "FileVersion and ProductVersion (\"1.2.3.4\") also set the numeric version")
      ->type_name("KEY=VALUE")
      ->check(CLI::Validator(
          [](std::string& setting) {
            std::pair<std::string, std::string> value;
            std::string reason;
            return ParseVersionSetting(setting, &value, &reason) ? std::string() : reason;
          },
          "KEY=VALUE"));
  command
      ->add_option("--elevation", settings->elevation,
                   "the rights the installer asks for: asInvoker, highestAvailable or "
                   "requireAdministrator (default: requireAdministrator when the script's Path "
                   "lies under Program Files, else asInvoker)")
      ->type_name("LEVEL")
      ->check(CLI::IsMember({kElevationLevels[0], kElevationLevels[1], kElevationLevels[2]}));
  AddLanguageAndSigningOptions(command, *settings);
  command
      ->add_option("OUT", settings->add.archive,
                   "the installer to create (\".exe\" is added to a name without extension)")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->add_option("PATH", settings->add.paths, "files and folders to store")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->footer(std::string(kAddFooter) +
                  "\n\nWith volumes the first is OUT.exe (old names: OUT.k00, OUT.k01 follow) or\n"
                  "OUT.part1.exe (then OUT.part2.kez, ...); the module counts in its size.\n\n"
                  "A translation block the module could not read as meant (a character its code\n"
                  "page lacks, with the line; a byte-order mark before bytes that are not UTF-8):\n"
                  "6; a UTF-8 block without --lang-codepage: 7.\n\n"
                  "Signing: the finished installer is signed before it takes its name, and the\n"
                  "signature follows the archive. osslsigncode missing: 2; a certificate, key or\n"
                  "PKCS#12 file that cannot be used (a key that does not match): 6; no output\n"
                  "is left either way.");
  return [settings] { return RunSfx(*settings); };
}
