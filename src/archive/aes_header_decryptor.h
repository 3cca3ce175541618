// The header cipher over AES-128: one object for every reader, keyed afresh
// for each encrypted header from the password and that header's salt.
#pragma once
#include "archive/header_buffer.h"
#include "crypto/aes.h"
#include "platform/types.h"

// There is one, and its key schedule lives in zeroed storage beside it:
// the object itself is only its table pointer, the one part that must be
// initialised data in an image without constructors.
class AesHeaderDecryptor final : public HeaderDecryptor {
 public:
  constexpr AesHeaderDecryptor() = default;

  // The previous header's key is wiped before the new one is set up.
  void Key(const char* password, const u8* salt, bool newDerivation) override;
  void DecryptInPlace(u8* data, usize length) override;
  // Wipes the key of the last header, for the end of the run.
  void Wipe();
};

extern constinit AesHeaderDecryptor g_aesHeaderDecryptor;
