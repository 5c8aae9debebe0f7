#pragma once

#include "PGP.h"
#include "Persistent.h"

#include <QString>
#include <functional>
#include <memory>

// The encryption step of one destination: its settings (stored with the
// destination module as its "Crypto" object) and the OpenPGP module made
// from them. Passphrases are held scrambled; GetDec/SetEnc convert.
class TDmCrypto : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Passphrase,PGPKeyPassphrase,PGPDataPassphrase")
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(int EncDec READ EncDec WRITE SetEncDec)
    Q_PROPERTY(QString Passphrase READ Passphrase WRITE SetPassphrase)
    Q_PROPERTY(int HashAlg READ HashAlg WRITE SetHashAlg)
    Q_PROPERTY(int CipherAlg READ CipherAlg WRITE SetCipherAlg)
    Q_PROPERTY(int CipherMode READ CipherMode WRITE SetCipherMode)
    Q_PROPERTY(QString Extention READ Extention WRITE SetExtention)
    Q_PROPERTY(bool ContinueOnError READ ContinueOnError WRITE SetContinueOnError)
    Q_PROPERTY(int PGPEncryptionType READ PGPEncryptionType WRITE SetPGPEncryptionType)
    Q_PROPERTY(QString PGPPublicKeyFile READ PGPPublicKeyFile WRITE SetPGPPublicKeyFile)
    Q_PROPERTY(QString PGPPrivateKeyFile READ PGPPrivateKeyFile WRITE SetPGPPrivateKeyFile)
    Q_PROPERTY(QString PGPKeyPassphrase READ PGPKeyPassphrase WRITE SetPGPKeyPassphrase)
    Q_PROPERTY(QString PGPDataPassphrase READ PGPDataPassphrase WRITE SetPGPDataPassphrase)
    Q_PROPERTY(int PGPHashAlgorithm READ PGPHashAlgorithm WRITE SetPGPHashAlgorithm)
    Q_PROPERTY(int PGPSymKeyAlgorithm READ PGPSymKeyAlgorithm WRITE SetPGPSymKeyAlgorithm)
    Q_PROPERTY(bool PGPCompress READ PGPCompress WRITE SetPGPCompress)
    Q_PROPERTY(bool PGPTextCompatibilityMode READ PGPTextCompatibilityMode WRITE SetPGPTextCompatibilityMode)
    Q_PROPERTY(bool PGPUseNewFeatures READ PGPUseNewFeatures WRITE SetPGPUseNewFeatures)
    Q_PROPERTY(bool PGPUseOldPackets READ PGPUseOldPackets WRITE SetPGPUseOldPackets)
    Q_PROPERTY(bool PGPInputIsText READ PGPInputIsText WRITE SetPGPInputIsText)
    Q_PROPERTY(bool PGPUseArmor READ PGPUseArmor WRITE SetPGPUseArmor)
public:
    Q_INVOKABLE explicit TDmCrypto(QObject* parent = nullptr);
    ~TDmCrypto() override;

    bool Active() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    int EncDec() const { return FEncDec; }
    void SetEncDec(int v) { FEncDec = v; }
    QString Passphrase() const { return FPassphrase; }
    void SetPassphrase(const QString& v) { FPassphrase = v; }
    int HashAlg() const { return FHashAlg; }
    void SetHashAlg(int v) { FHashAlg = v; }
    int CipherAlg() const { return FCipherAlg; }
    void SetCipherAlg(int v) { FCipherAlg = v; }
    int CipherMode() const { return FCipherMode; }
    void SetCipherMode(int v) { FCipherMode = v; }
    QString Extention() const { return FExtention; }
    // Trimmed; a "." is put in front of a value that does not start with one.
    void SetExtention(const QString& v);
    bool ContinueOnError() const { return FContinueOnError; }
    void SetContinueOnError(bool v) { FContinueOnError = v; }
    int PGPEncryptionType() const { return FPGPEncryptionType; }
    void SetPGPEncryptionType(int v) { FPGPEncryptionType = v; }
    QString PGPPublicKeyFile() const { return FPGPPublicKeyFile; }
    void SetPGPPublicKeyFile(const QString& v) { FPGPPublicKeyFile = v; }
    QString PGPPrivateKeyFile() const { return FPGPPrivateKeyFile; }
    void SetPGPPrivateKeyFile(const QString& v) { FPGPPrivateKeyFile = v; }
    QString PGPKeyPassphrase() const { return FPGPKeyPassphrase; }
    void SetPGPKeyPassphrase(const QString& v) { FPGPKeyPassphrase = v; }
    QString PGPDataPassphrase() const { return FPGPDataPassphrase; }
    void SetPGPDataPassphrase(const QString& v) { FPGPDataPassphrase = v; }
    int PGPHashAlgorithm() const { return FPGPHashAlgorithm; }
    void SetPGPHashAlgorithm(int v) { FPGPHashAlgorithm = v; }
    int PGPSymKeyAlgorithm() const { return FPGPSymKeyAlgorithm; }
    void SetPGPSymKeyAlgorithm(int v) { FPGPSymKeyAlgorithm = v; }
    bool PGPCompress() const { return FPGPCompress; }
    void SetPGPCompress(bool v) { FPGPCompress = v; }
    bool PGPTextCompatibilityMode() const { return FPGPTextCompatibilityMode; }
    void SetPGPTextCompatibilityMode(bool v) { FPGPTextCompatibilityMode = v; }
    bool PGPUseNewFeatures() const { return FPGPUseNewFeatures; }
    void SetPGPUseNewFeatures(bool v) { FPGPUseNewFeatures = v; }
    bool PGPUseOldPackets() const { return FPGPUseOldPackets; }
    void SetPGPUseOldPackets(bool v) { FPGPUseOldPackets = v; }
    bool PGPInputIsText() const { return FPGPInputIsText; }
    void SetPGPInputIsText(bool v) { FPGPInputIsText = v; }
    bool PGPUseArmor() const { return FPGPUseArmor; }
    void SetPGPUseArmor(bool v) { FPGPUseArmor = v; }

    QString GetDecPassphrase() const;
    QString GetDecPGPKeyPassphrase() const;
    QString GetDecPGPDataPassphrase() const;
    // False (the stored value left as it was) when the text holds a character
    // the stored form cannot carry.
    bool SetEncPassphrase(const QString& plain, QString* error = nullptr);
    bool SetEncPGPKeyPassphrase(const QString& plain, QString* error = nullptr);
    bool SetEncPGPDataPassphrase(const QString& plain, QString* error = nullptr);

    // Makes DmPGP ready from the settings; InfoStr gets a progress and error
    // text for the caller's log. Once it succeeded, later calls return true
    // at once. After a failed key load every later call loads the keys again
    // and keeps failing until all of them load, so nothing is ever encrypted
    // without its recipients.
    bool InitDmPGP(QString& InfoStr);
    bool IsPGP() const;

    // Runs the step on one file: source into target (a work file). log
    // receives the lines for the caller's log (never a passphrase), with a
    // warning the first time new files are written with a weak choice.
    // Passphrases are unscrambled for the one operation and wiped after it.
    // A failed step's output is removed with removeFailedOutput (the rule's
    // delete method); without it, OpenPGP removes it plainly and the
    // passphrase method leaves it to the caller.
    bool ExecuteStep(const QString& sourceFile, const QString& targetFile, QString& log,
                     const std::function<bool(const QString& fileName)>& removeFailedOutput = {});
    // What is weak about writing new files with these settings (DES, RC4,
    // TEA, 64-bit blocks, MD4 or MD5 as key hash); empty when nothing is.
    QString WeakEncryptionText() const;

    std::unique_ptr<TDmPGP> DmPGP;

private:
    bool ExecuteStepUnguarded(const QString& sourceFile, const QString& targetFile, QString& log,
                              const std::function<bool(const QString& fileName)>& removeFailedOutput);

    bool FActive = false;
    int FEncDec = 0;
    QString FPassphrase;
    int FHashAlg = 0;
    int FCipherAlg = 19;
    int FCipherMode = 0;
    QString FExtention;
    bool FContinueOnError = false;
    int FPGPEncryptionType = 2;
    QString FPGPPublicKeyFile;
    QString FPGPPrivateKeyFile;
    QString FPGPKeyPassphrase;
    QString FPGPDataPassphrase;
    int FPGPHashAlgorithm = 0;
    // New settings write AES-256; a stored choice keeps its meaning.
    int FPGPSymKeyAlgorithm = 7;
    bool FPGPCompress = true;
    bool FPGPTextCompatibilityMode = true;
    bool FPGPUseNewFeatures = true;
    bool FPGPUseOldPackets = false;
    bool FPGPInputIsText = false;
    bool FPGPUseArmor = false;
    bool FPGPReady = false;
    QString FWeakWarned;  // the weak choice last named in the log
};

// The OpenPGP tables of the settings: index to RFC 4880 number.
int PGPHashAlgorithmNumber(int index);
int PGPSymKeyAlgorithmNumber(int index);
