#pragma once

#include <QByteArray>
#include <QString>

// Password-based encrypted files: salt (8 bytes), IV (the cipher's block
// size; none for RC4), then the data at its plain length. Nothing in the file
// names the cipher, mode, hash or passphrase, and there is no check value: a
// wrong passphrase decrypts to wrong bytes without any error.
constexpr int KCryptoSaltSize = 8;
constexpr int KCryptoPieceSize = 8192;

// Salt plus IV.
int CryptoHeaderSize(int cipherIndex);

// hash(salt, passphrase as UTF-16LE), cut to the cipher's key length.
QByteArray DerivePassphraseKey(int hashIndex, int cipherIndex, const QByteArray& salt,
                               const QString& passphrase);

// Streams between open descriptors. Encryption writes the given salt and IV
// (callers pass fresh random ones) and then length bytes of input; decryption
// reads the header and then everything up to the end of input.
bool EncryptStream(int inFd, qint64 length, int outFd, int hashIndex, const QString& passphrase,
                   int cipherIndex, int modeIndex, const QByteArray& salt, const QByteArray& iv,
                   QString* error = nullptr);
bool DecryptStream(int inFd, qint64 length, int outFd, int hashIndex, const QString& passphrase,
                   int cipherIndex, int modeIndex, QString* error = nullptr);

// Whole files. The target is created (or truncated) with mode 0600 and never
// followed through a symbolic link. Encryption refuses an empty passphrase;
// decryption accepts one, since older files may have been made with it. On
// failure a partly written target is left for the caller to remove.
bool EncryptFileWithPassphrase(const QString& sourceFile, const QString& targetFile, int hashIndex,
                               const QString& passphrase, int cipherIndex, int modeIndex,
                               QString* error = nullptr);
bool DecryptFileWithPassphrase(const QString& sourceFile, const QString& targetFile, int hashIndex,
                               const QString& passphrase, int cipherIndex, int modeIndex,
                               QString* error = nullptr);
