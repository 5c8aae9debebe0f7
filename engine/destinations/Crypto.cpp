/*
 * Encrypts or decrypts one file, either with a passphrase cipher or, when FCipherAlg is
 * KCipherOpenPgp, through a PGP module. The passphrases are held scrambled: the SetEnc methods
 * scramble a plain one into its field and the GetDec methods undo that. ExecuteStep is the guarded
 * entry and turns exceptions into log text, while ExecuteStepUnguarded chooses the path. The PGP
 * path goes through InitDmPGP first, which loads the keys and keeps the module for later steps
 * once all of them have loaded.
 */
#include "Crypto.h"

#include "Cipher.h"
#include "CipherTable.h"
#include "CryptoFileFormat.h"
#include "GlobalLists.h"
#include "StringList.h"

#include <QDateTime>

TDmCrypto::TDmCrypto(QObject* parent) : TPersistent(parent)
{
    SetExtention(QStringLiteral(".crypto"));
}

TDmCrypto::~TDmCrypto() = default;

// Brings the extension into one form, with a leading dot or empty: " gpg " becomes ".gpg", ".gpg"
// stays, and blanks alone give an empty extension.
void TDmCrypto::SetExtention(const QString& v)
{
    QString s = v.trimmed();
    if (!s.isEmpty() && !s.startsWith(QLatin1Char('.'))) s.prepend(QLatin1Char('.'));
    FExtention = s;
}

QString TDmCrypto::GetDecPassphrase() const
{
    return DecodePassword(FPassphrase, ScramblerKey());
}

QString TDmCrypto::GetDecPGPKeyPassphrase() const
{
    return DecodePassword(FPGPKeyPassphrase, ScramblerKey());
}

QString TDmCrypto::GetDecPGPDataPassphrase() const
{
    return DecodePassword(FPGPDataPassphrase, ScramblerKey());
}

namespace {

// The field is written only after the scrambling succeeded, so a failed call leaves the passphrase
// stored before it intact.
bool StoreScrambled(QString& field, const QString& plain, QString* error)
{
    bool ok = false;
    const QString enc = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (!ok) return false;
    field = enc;
    return true;
}

// Overwrites a plain passphrase before its memory is given back.
struct TPlain {
    QString S;
    explicit TPlain(QString s) : S(std::move(s)) {}
    ~TPlain() { S.fill(QChar(0)); }
};

}  // namespace

bool TDmCrypto::SetEncPassphrase(const QString& plain, QString* error)
{
    return StoreScrambled(FPassphrase, plain, error);
}

bool TDmCrypto::SetEncPGPKeyPassphrase(const QString& plain, QString* error)
{
    return StoreScrambled(FPGPKeyPassphrase, plain, error);
}

bool TDmCrypto::SetEncPGPDataPassphrase(const QString& plain, QString* error)
{
    return StoreScrambled(FPGPDataPassphrase, plain, error);
}

// Turns a position in the settings' list into the number given to the PGP writer. Positions 1 to 3
// keep their value, then the numbers jump: 4 gives 8 and 7 gives 11. Any position outside 1 to 7
// gives 0.
int PGPHashAlgorithmNumber(int index)
{
    static const int numbers[] = {0, 1, 2, 3, 8, 9, 10, 11};
    return index >= 1 && index <= 7 ? numbers[index] : 0;
}

// Here position 0 is valid and the fallback is 3: 4 gives 4, 5 gives 7, 8 gives 10, while 9 or -1
// gives 3. The bound in the test has to follow the size of the table.
int PGPSymKeyAlgorithmNumber(int index)
{
    static const int numbers[] = {0, 1, 2, 3, 4, 7, 8, 9, 10};
    return index >= 0 && index <= 8 ? numbers[index] : 3;
}

bool TDmCrypto::IsPGP() const
{
    return FCipherAlg == KCipherOpenPgp;
}

bool TDmCrypto::InitDmPGP(QString& InfoStr)
{
    // A ready module is used again as it is, without reading the settings or keys anew. InfoStr
    // comes back empty then, so the key report is logged only by the step that built the module.
    if (DmPGP && FPGPReady) {
        InfoStr.clear();
        return true;
    }
    // A module whose keys did not all load is never used: start again.
    DmPGP.reset();
    FPGPReady = false;
    bool result = true;
    InfoStr = QStringLiteral("InitDMPGP");
    DmPGP = std::make_unique<TDmPGP>();
    TPGPWriter& w = DmPGP->ElPGPEncrypt;
    TPGPReader& r = DmPGP->ElPGPDecrypt;
    w.Compress = FPGPCompress;
    w.TextCompatibilityMode = FPGPTextCompatibilityMode;
    w.UseNewFeatures = FPGPUseNewFeatures;
    w.UseOldPackets = FPGPUseOldPackets;
    w.InputIsText = FPGPInputIsText;
    w.Armor = FPGPUseArmor;
    w.ArmorHeaders.clear();
    w.HashAlgorithm = PGPHashAlgorithmNumber(FPGPHashAlgorithm);
    w.SymmetricKeyAlgorithm = PGPSymKeyAlgorithmNumber(FPGPSymKeyAlgorithm);
    w.EncryptionType = TPGPEncryptionType::PublicKey;

    w.Passphrases.clear();
    r.Passphrase.clear();
    // Type 0 accepts a public key or the data passphrase, type 1 the passphrase alone; any other
    // value keeps the PublicKey type set above and leaves both passphrases empty.
    if (FPGPEncryptionType == 0 || FPGPEncryptionType == 1) {
        w.EncryptionType = FPGPEncryptionType == 0 ? TPGPEncryptionType::PublicKeyAndPassphrase
                                                   : TPGPEncryptionType::Passphrase;
        const QString pass = GetDecPGPDataPassphrase();
        w.Passphrases.append(pass);
        r.Passphrase = pass;
    }

    TStringList keys;
    SemicolonTextToStrings(FPGPPublicKeyFile, &keys);
    // A key that fails does not end the loop, so the log names every bad key at once. Blank
    // entries are skipped but still counted: with a blank second entry, the third is reported as
    // No3.
    for (int i = 0; i < keys.Count(); ++i) {
        const QString file = keys.Get(i).trimmed();
        if (file.isEmpty()) continue;
        QString error;
        if (DmPGP->ElPGPKeyringEncrypt.AddPublicKey(file, &error)) {
            InfoStr += QStringLiteral(", AddPublicKey No%1 Successful").arg(i + 1);
        } else {
            result = false;
            InfoStr += QStringLiteral(", AddPublicKey No%1 Exception: %2").arg(i + 1).arg(error.trimmed());
        }
    }

    r.KeyPassphrase = GetDecPGPKeyPassphrase();
    const QString secret = FPGPPrivateKeyFile.trimmed();
    // Having no private key file is no failure; only a named key that does not load makes the
    // module unusable.
    if (!secret.isEmpty()) {
        QString error;
        if (DmPGP->ElPGPKeyringDecrypt.AddSecretKey(secret, &error)) {
            InfoStr += QStringLiteral(", AddPrivateKey Successful");
        } else {
            result = false;
            InfoStr += QStringLiteral(", AddPrivateKey Exception: ") + error.trimmed();
        }
    }
    FPGPReady = result;
    return result;
}

// An exception becomes a false result, and its text replaces whatever the step had put in the log.
bool TDmCrypto::ExecuteStep(const QString& sourceFile, const QString& targetFile, QString& log)
{
    try {
        return ExecuteStepUnguarded(sourceFile, targetFile, log);
    } catch (const std::exception& e) {
        log = (FEncDec == 0 ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) +
              QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool TDmCrypto::ExecuteStepUnguarded(const QString& sourceFile, const QString& targetFile, QString& log)
{
    log.clear();
    if (FEncDec != 0 && FEncDec != 1) return false;
    const bool encrypt = FEncDec == 0;
    QString error;
    if (!IsPGP()) {
        // Lives to the end of this block, so the plain passphrase is overwritten on return and
        // also when the cipher call throws.
        TPlain pass(GetDecPassphrase());
        const bool ok = encrypt ? EncryptFileWithPassphrase(sourceFile, targetFile, FHashAlg, pass.S,
                                                            FCipherAlg, FCipherMode, &error)
                                : DecryptFileWithPassphrase(sourceFile, targetFile, FHashAlg, pass.S,
                                                            FCipherAlg, FCipherMode, &error);
        if (!ok)
            log = (encrypt ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) +
                  error;
        return ok;
    }
    QString info;
    const bool ready = InitDmPGP(info);
    // Taken over before the result is tested, so the log tells which key failed.
    log = info;
    if (!ready) return false;
    bool ok;
    if (encrypt) {
        // Only the last part of the path goes into the message: "/in/a.txt" gives "a.txt". Without
        // a slash lastIndexOf gives -1, and mid(0) takes the whole name.
        DmPGP->ElPGPEncrypt.Filename = sourceFile.mid(sourceFile.lastIndexOf(QLatin1Char('/')) + 1);
        DmPGP->ElPGPEncrypt.Timestamp = QDateTime::currentDateTime();
        ok = DmPGP->ElPGPEncrypt.EncryptFile(sourceFile, targetFile, &error);
    } else {
        DmPGP->ElPGPDecrypt.OutputFile = targetFile;
        ok = DmPGP->ElPGPDecrypt.DecryptAndVerifyFile(sourceFile, &error);
    }
    if (!ok) {
        if (!log.isEmpty()) log += QLatin1Char('\n');
        log +=
            (encrypt ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) + error;
    }
    return ok;
}
