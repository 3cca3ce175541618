// The AES ciphers in the reader's and the data path's decryption slots. The
// slots start empty so that code which never decrypts links without AES and
// SHA-1; a front end that reads encrypted archives installs them once at
// start-up.
#pragma once

void InstallAesDecryptors();
// Wipes the last header key and every cached derivation with its password,
// for the end of the run.
void WipeAesDecryptors();
