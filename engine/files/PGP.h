#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct rnp_ffi_st;

// OpenPGP (RFC 4880) for the encryption step, on RNP. Keys come from key
// files only: no agent, no keyring daemon, no home folder is read.

// A set of keys loaded from files.
class TPGPKeyring {
public:
    TPGPKeyring();
    ~TPGPKeyring();
    TPGPKeyring(const TPGPKeyring&) = delete;
    TPGPKeyring& operator=(const TPGPKeyring&) = delete;

    // Loads every key of a key file (binary or armoured). False, with the
    // reason, when the file cannot be read or holds no key of the kind.
    bool AddPublicKey(const QString& keyFile, QString* error);
    bool AddSecretKey(const QString& keyFile, QString* error);
    int PublicKeyCount() const;
    int SecretKeyCount() const;
    rnp_ffi_st* Ffi() const { return FFfi; }

private:
    bool Load(const QString& keyFile, bool secret, QString* error);
    rnp_ffi_st* FFfi = nullptr;
};

// How the writer encrypts.
enum class TPGPEncryptionType { PublicKey, Passphrase, PublicKeyAndPassphrase };

// Writes OpenPGP messages: encrypted to every key of EncryptingKeys and/or
// to the passphrases, always with an integrity check (MDC). InputIsText
// marks the literal data as text ('t'), UseOldPackets writes the literal
// and compressed packets with old-format headers (files below 4 GiB);
// TextCompatibilityMode and UseNewFeatures are kept with the settings (the
// integrity check is never left out). With Armor the message is armoured
// with the ArmorHeaders lines ("Name: value") in its header. An unknown
// SymmetricKeyAlgorithm (0 included) takes the library's default cipher.
class TPGPWriter {
public:
    bool Compress = true;
    bool TextCompatibilityMode = true;
    bool UseNewFeatures = true;
    bool UseOldPackets = false;
    bool InputIsText = false;
    bool Armor = false;
    QStringList ArmorHeaders;
    int HashAlgorithm = 0;          // RFC 4880 number, 0 = the library's default
    int SymmetricKeyAlgorithm = 3;  // RFC 4880 number
    TPGPEncryptionType EncryptionType = TPGPEncryptionType::PublicKey;
    QStringList Passphrases;
    QString Filename;
    QDateTime Timestamp;
    TPGPKeyring* EncryptingKeys = nullptr;

    ~TPGPWriter();
    // Encrypts source into target (created 0600, never through a link).
    bool EncryptFile(const QString& source, const QString& target, QString* error);
};

// Reads OpenPGP messages with the secret keys of DecryptingKeys or the
// passphrase. Any failure (no fitting key, wrong passphrase, damaged or
// tampered data, a message that is not encrypted) fails the call, and the
// output file is then removed: no partial plain text is left behind.
class TPGPReader {
public:
    QString Passphrase;
    QString KeyPassphrase;
    QString OutputFile;
    TPGPKeyring* DecryptingKeys = nullptr;
    // Removes the output of a failed decryption (empty: a plain unlink), so
    // the owner can have its partial plain text erased.
    std::function<bool(const QString& fileName)> RemoveFailedOutput;

    ~TPGPReader();
    bool DecryptAndVerifyFile(const QString& source, QString* error);
};

// RFC 4880 numbers to the names the library takes (nullptr when unknown).
const char* PGPHashName(int rfcNumber);
const char* PGPCipherName(int rfcNumber);

// The four parts of the OpenPGP module; the writer and reader are wired to
// their keyrings on creation.
class TDmPGP {
public:
    TDmPGP();
    TPGPReader ElPGPDecrypt;
    TPGPWriter ElPGPEncrypt;
    TPGPKeyring ElPGPKeyringDecrypt;
    TPGPKeyring ElPGPKeyringEncrypt;
};
