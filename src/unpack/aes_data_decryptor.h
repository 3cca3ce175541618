// The data cipher over AES-128, and the factory UnpackIO makes it with.
#pragma once
#include "unpack/unpack_io.h"

// A fresh AES data decryptor on the heap, null when memory runs out; the
// value g_dataDecryptorFactory takes.
DataDecryptor* NewAesDataDecryptor();
