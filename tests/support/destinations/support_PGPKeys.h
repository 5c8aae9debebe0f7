#pragma once

#include <QString>

// Makes a fresh OpenPGP key pair with RNP (EdDSA primary, Curve25519
// encryption subkey) and writes the public and secret key files. An empty
// passphrase leaves the secret key unprotected. False when RNP refuses.
bool MakePGPKeyPair(const QString& publicFile, const QString& secretFile, const QString& userId,
                    const QString& passphrase, bool armored = false);
