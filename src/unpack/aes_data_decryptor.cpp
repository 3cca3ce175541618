#include "unpack/aes_data_decryptor.h"

#include "crypto/aes.h"
#include "crypto/key_derivation.h"
#include "platform/memory.h"

namespace {

class AesDataDecryptor final : public DataDecryptor {
 public:
  AesDataDecryptor() : aes{} {}

  // Items below version 29 use a cipher this build does not have: their
  // key stays wiped, so they fail their checksum as a wrong password would,
  // instead of decrypting under the previous item's key.
  void Key(const char* password, const u8* salt, bool newDerivation, bool oldDerivation) override {
    AesWipe(&aes);
    DeriveKey(&aes, password, salt, newDerivation, oldDerivation);
  }
  void DecryptInPlace(u8* data, usize length) override {
    AesDecryptCbc(&aes, data, static_cast<isize>(length));
  }
  void Destroy() override {
    AesWipe(&aes);
    FreeObject(this);
  }

 private:
  AesDecryptor aes;
};

}  // namespace

DataDecryptor* NewAesDataDecryptor() { return NewObject<AesDataDecryptor>(); }
