// kez sfx --sign-*: the installer signed by osslsigncode, which kez runs as
// a child process (an argument vector, no shell) before the installer takes
// its name. The signature goes after the archive, where the reader, looking
// for the archive's own blocks, never reaches it.
#pragma once
#include <filesystem>
#include <string>

struct SigningSettings {
  std::string cert, key;  // PEM or DER certificate (chain) and its private key
  std::string pkcs12;     // or both in one PKCS#12 file
  std::string passFile;   // the password of the key or the PKCS#12 file, or none

  bool Wanted() const { return !cert.empty() || !key.empty() || !pkcs12.empty(); }
};

// osslsigncode on PATH and readable inputs; fills *tool. Returns 0, or the
// exit code after a message naming what is missing.
int PrepareSigning(const SigningSettings& settings, std::filesystem::path* tool);

// Signs `file` in place (through a temporary file beside it). False with
// *subject (the input to name) and *reason; a key that does not match the
// certificate names the key.
bool SignFile(const std::filesystem::path& tool, const SigningSettings& settings,
              const std::filesystem::path& file, std::string* subject, std::string* reason);
