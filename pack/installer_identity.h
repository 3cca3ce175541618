// What `kez sfx` writes into its copy of the module to give an installer its
// own identity: the vendor's icon, version strings and the manifest with the
// elevation the installer asks for. Inputs come from the command line and
// the files it names; each is checked here, and the reasons are phrases for
// "INPUT: reason".
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "pack/pe_resources.h"

// The icon group the module's windows and Explorer show.
constexpr u16 kModuleIconGroup = 100;
// An icon file holds at most this many images.
constexpr usize kMaxIconImages = 64;

struct IconImage {
  u8 width, height, colors;
  u16 planes, bitCount;
  ByteVector data;  // the image as the file holds it (a DIB or a PNG)
};

// The images of a .ico file, in its order. False with *reason for a bad
// directory, no image or more than 64, or an image beyond the file.
bool ParseIconFile(const ByteVector& file, std::vector<IconImage>* images, std::string* reason);

// Replaces icon group 100 and the icons it named with images (numbered from
// the lowest free icon number up).
void SetIcon(PeImage* image, const std::vector<IconImage>& images);

// The keys --version-info takes.
extern const char* const kVersionKeys[8];

// Checks one KEY=VALUE: a known key, a value of valid UTF-8 of at most 255
// characters without a zero byte, and for FileVersion and ProductVersion one
// that starts with 1 to 4 dot-separated numbers up to 65535. False with
// *reason.
bool ParseVersionSetting(const std::string& setting, std::pair<std::string, std::string>* out,
                         std::string* reason);

// Sets the strings of the version resource's first string table (made when
// there is none), and the fixed numbers of FileVersion and ProductVersion.
// False with *reason when the module's version resource is damaged.
bool SetVersionInfo(PeImage* image, const std::vector<std::pair<std::string, std::string>>& values,
                    std::string* reason);

// The execution levels a manifest can request.
extern const char* const kElevationLevels[3];

// The level an installer asks for when none is given: requireAdministrator
// when the script's destination (its last "Path") lies under Program Files,
// asInvoker otherwise. *why says which rule chose it.
std::string DefaultElevation(const std::string& script, std::string* why);

// The installer's manifest: the level, the Windows versions it was tested
// on (Vista to 11), per-monitor DPI awareness, long paths and common
// controls 6.
std::string InstallerManifest(const std::string& level);

// Writes the manifest into resource 1 of type manifest (replacing it).
void SetManifest(PeImage* image, const std::string& manifest);

// The level requested by the manifest of the module at the start of bytes
// (an installer's first bytes; what follows the image does not matter), or
// "" when it has none that kez can read.
std::string RequestedElevation(const ByteVector& bytes);
