/*
 * Fills the two global decryption slots, one with a shared object and one with a factory, and
 * wipes the keys they leave.
 */
#include "extract/decryptors.h"

#include "archive/aes_header_decryptor.h"
#include "archive/header_buffer.h"
#include "crypto/key_derivation.h"
#include "unpack/aes_data_decryptor.h"
#include "unpack/unpack_io.h"

void InstallAesDecryptors() {
  g_headerDecryptor = &g_aesHeaderDecryptor;
  g_dataDecryptorFactory = NewAesDataDecryptor;
}

void WipeAesDecryptors() {
  g_aesHeaderDecryptor.Wipe();
  WipeDerivedKeyCache();
}
