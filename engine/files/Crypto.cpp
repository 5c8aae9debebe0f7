/*
 * Encrypts or decrypts one file per ExecuteStep call, either with a passphrase cipher or through
 * an OpenPGP module, as the object's settings say. ExecuteStep turns standard exceptions into log
 * text and adds the warning about weak choices; ExecuteStepUnguarded picks the route and does the
 * work. On the OpenPGP route InitDmPGP must succeed first; it builds the module once and reuses it
 * for later files. The passphrase fields hold scrambled text, which is unscrambled for a single
 * operation, and the plain copies are overwritten when their guard objects go out of scope.
 */
#include "Crypto.h"

#include "Cipher.h"
#include "CipherTable.h"
#include "CryptoFileFormat.h"
#include "GlobalLists.h"
#include "StringList.h"

#include <QStringList>

#include <QDateTime>

TDmCrypto::TDmCrypto(QObject* parent) : TPersistent(parent)
{
    SetExtention(QStringLiteral(".crypto"));
}

TDmCrypto::~TDmCrypto() = default;

// An empty value stays empty and gets no lone dot, while "gpg" becomes ".gpg".
void TDmCrypto::SetExtention(const QString& v)
{
    QString s = v.trimmed();
    if (!s.isEmpty() && !s.startsWith(QLatin1Char('.'))) s.prepend(QLatin1Char('.'));
    FExtention = s;
}

// This and the two getters below return plain text, so whoever calls them has to see to the
// wiping; ExecuteStepUnguarded does it with TPlain and TPGPPassphrases.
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

// The result goes into a local first, so a failed encoding leaves the field untouched.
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
    // Moved in, so that no second reference is left here: fill on a shared QString would detach
    // and overwrite only the new copy.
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

// The table bridges the gap in the standard's numbering, so index 4 gives 8. Index 0 and anything
// out of range give 0.
int PGPHashAlgorithmNumber(int index)
{
    static const int numbers[] = {0, 1, 2, 3, 8, 9, 10, 11};
    return index >= 1 && index <= 7 ? numbers[index] : 0;
}

// Index 7, the default setting, gives 9. An index out of range falls back to 3, which
// WeakEncryptionText reports as CAST5.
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
    // A ready module is returned as it was built; changes to the writer settings or key files made
    // since then are not read here.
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
    w.Compress = FPGPCompress;
    w.TextCompatibilityMode = FPGPTextCompatibilityMode;
    w.UseNewFeatures = FPGPUseNewFeatures;
    w.UseOldPackets = FPGPUseOldPackets;
    w.InputIsText = FPGPInputIsText;
    w.Armor = FPGPUseArmor;
    w.ArmorHeaders.clear();
    if (w.Armor) w.ArmorHeaders << QStringLiteral("Version: SecureBlackbox");
    w.HashAlgorithm = PGPHashAlgorithmNumber(FPGPHashAlgorithm);
    w.SymmetricKeyAlgorithm = PGPSymKeyAlgorithmNumber(FPGPSymKeyAlgorithm);
    // Stays in force for every type other than 0 and 1, the default 2 included. Type 0 adds a
    // passphrase to the keys and type 1 uses a passphrase alone.
    w.EncryptionType = TPGPEncryptionType::PublicKey;

    // Passphrases are handed over per operation (ExecuteStep), never kept here.
    if (FPGPEncryptionType == 0 || FPGPEncryptionType == 1)
        w.EncryptionType = FPGPEncryptionType == 0 ? TPGPEncryptionType::PublicKeyAndPassphrase
                                                   : TPGPEncryptionType::Passphrase;

    TStringList keys;
    SemicolonTextToStrings(FPGPPublicKeyFile, &keys);
    // A failed key does not end the loop, so the log names each key that would not load. Blank
    // entries are skipped but keep their place in the count: a key in third position is logged as
    // No3 even if the second is blank.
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

    const QString secret = FPGPPrivateKeyFile.trimmed();
    // Having no private key configured is not a failure.
    if (!secret.isEmpty()) {
        QString error;
        if (DmPGP->ElPGPKeyringDecrypt.AddSecretKey(secret, &error)) {
            InfoStr += QStringLiteral(", AddPrivateKey Successful");
        } else {
            result = false;
            InfoStr += QStringLiteral(", AddPrivateKey Exception: ") + error.trimmed();
        }
    }
    // The module object still exists after a failure; this flag is what makes the next call
    // discard it and start over.
    FPGPReady = result;
    return result;
}

bool TDmCrypto::ExecuteStep(const QString& sourceFile, const QString& targetFile, QString& log,
                            const std::function<bool(const QString& fileName)>& removeFailedOutput)
{
    bool ok = false;
    // The text of an exception replaces whatever the step had logged up to then.
    try {
        ok = ExecuteStepUnguarded(sourceFile, targetFile, log, removeFailedOutput);
    } catch (const std::exception& e) {
        log = (FEncDec == 0 ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) +
              QString::fromLocal8Bit(e.what());
        ok = false;
    }
    if (FEncDec == 0) {
        // Named once for each choice, not for every file written with it.
        const QString weak = WeakEncryptionText();
        if (!weak.isEmpty() && weak != FWeakWarned) {
            log = weak + (log.isEmpty() ? QString() : QLatin1Char('\n') + log);
        }
        // Stored even when empty, so going from DES to AES and back to DES brings the warning
        // again. It is also stored when the step itself failed.
        FWeakWarned = weak;
    }
    return ok;
}

QString TDmCrypto::WeakEncryptionText() const
{
    QStringList weak;
    if (IsPGP()) {
        // Uses the same mapping as InitDmPGP, so the warning speaks of the algorithm really set,
        // including the fallback for an index out of range.
        switch (PGPSymKeyAlgorithmNumber(FPGPSymKeyAlgorithm)) {
            case 1:
                weak << QStringLiteral("IDEA (64-bit block)");
                break;
            case 2:
                weak << QStringLiteral("Triple DES (64-bit block)");
                break;
            case 3:
                weak << QStringLiteral("CAST5 (64-bit block)");
                break;
            case 4:
                weak << QStringLiteral("Blowfish (64-bit block)");
                break;
            default:
                break;
        }
        if (PGPHashAlgorithmNumber(FPGPHashAlgorithm) == 1) weak << QStringLiteral("MD5 as hash");
    } else {
        const TCipherInfo& cipher = CipherInfo(FCipherAlg);
        const QString name = QString::fromLatin1(cipher.Name);
        // The ciphers with a text of their own are tested before the general 8-byte block case,
        // which would otherwise give DES and TEA the plain wording.
        if (cipher.Index == 3)
            weak << QStringLiteral("DES (56-bit key, 64-bit block)");
        else if (cipher.Index == KCipherRc4)
            weak << QStringLiteral("RC4 (biased key stream)");
        else if (cipher.Index == 17)
            weak << QStringLiteral("TEA (related keys, 64-bit block)");
        else if (cipher.BlockBytes == 8)
            weak << name + QStringLiteral(" (64-bit block)");
        // Independent of the cipher, so both can be named: "RC4 (biased key stream) and MD5 as key
        // hash".
        const THashKind hash = PassphraseHashKind(FHashAlg);
        if (hash == THashKind::Md4) weak << QStringLiteral("MD4 as key hash");
        if (hash == THashKind::Md5) weak << QStringLiteral("MD5 as key hash");
    }
    if (weak.isEmpty()) return QString();
    return QStringLiteral("Weak Encryption Warning: new files are written with ") +
           weak.join(QStringLiteral(" and ")) +
           QStringLiteral("; a cipher of 128-bit blocks (Rijndael/AES, Twofish, Serpent) with a SHA-2 hash "
                          "is advised");
}

namespace {

// The fill has to come first, since clear only lets go of the memory and leaves its content.
void WipeAndClear(QString& s)
{
    s.fill(QChar(0));
    s.clear();
}

// Plain passphrases live in the OpenPGP module only for one operation.
struct TPGPPassphrases {
    // A reference, so the module must outlive this guard and must not be reset while an operation
    // runs.
    TDmPGP& P;
    ~TPGPPassphrases()
    {
        for (QString& p : P.ElPGPEncrypt.Passphrases) p.fill(QChar(0));
        P.ElPGPEncrypt.Passphrases.clear();
        WipeAndClear(P.ElPGPDecrypt.Passphrase);
        WipeAndClear(P.ElPGPDecrypt.KeyPassphrase);
        // Dropped as well, because the callback may refer to objects of the caller that are gone
        // after this step.
        P.ElPGPDecrypt.RemoveFailedOutput = nullptr;
    }
};

}  // namespace

bool TDmCrypto::ExecuteStepUnguarded(const QString& sourceFile, const QString& targetFile, QString& log,
                                     const std::function<bool(const QString& fileName)>& removeFailedOutput)
{
    log.clear();
    // Any other direction fails with an empty log and touches no file.
    if (FEncDec != 0 && FEncDec != 1) return false;
    const bool encrypt = FEncDec == 0;
    QString error;
    if (!IsPGP()) {
        TPlain pass(GetDecPassphrase());
        const bool ok = encrypt ? EncryptFileWithPassphrase(sourceFile, targetFile, FHashAlg, pass.S,
                                                            FCipherAlg, FCipherMode, &error)
                                : DecryptFileWithPassphrase(sourceFile, targetFile, FHashAlg, pass.S,
                                                            FCipherAlg, FCipherMode, &error);
        if (!ok) {
            log = (encrypt ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) +
                  error;
            // What was written is no result: it goes the way the caller deletes.
            if (removeFailedOutput) removeFailedOutput(targetFile);
        }
        return ok;
    }
    QString info;
    const bool ready = InitDmPGP(info);
    // Holds the key loading report the first time and is empty once the module is ready, which is
    // why the error text below adds a line break only after existing text.
    log = info;
    if (!ready) return false;
    const bool withPassphrase = FPGPEncryptionType == 0 || FPGPEncryptionType == 1;
    // Set up before the first passphrase goes into the module, so every way out from here wipes
    // them, an exception included.
    TPGPPassphrases guard{*DmPGP};
    bool ok;
    if (encrypt) {
        TPGPWriter& w = DmPGP->ElPGPEncrypt;
        if (withPassphrase) w.Passphrases.append(GetDecPGPDataPassphrase());
        // The name without its folders, "a.txt" for "/data/in/a.txt". Without a slash lastIndexOf
        // gives -1, and mid(0) keeps the whole name.
        w.Filename = sourceFile.mid(sourceFile.lastIndexOf(QLatin1Char('/')) + 1);
        w.Timestamp = QDateTime::currentDateTime();
        ok = w.EncryptFile(sourceFile, targetFile, &error);
    } else {
        TPGPReader& r = DmPGP->ElPGPDecrypt;
        if (withPassphrase) r.Passphrase = GetDecPGPDataPassphrase();
        // Handed over for every encryption type, unlike the data passphrase, as a secret key may
        // be locked in either case.
        r.KeyPassphrase = GetDecPGPKeyPassphrase();
        r.RemoveFailedOutput = removeFailedOutput;
        // DecryptAndVerifyFile is given only the source, so the target and the callback must be
        // set before it runs.
        r.OutputFile = targetFile;
        ok = r.DecryptAndVerifyFile(sourceFile, &error);
    }
    if (!ok) {
        if (!log.isEmpty()) log += QLatin1Char('\n');
        log +=
            (encrypt ? QStringLiteral("Encrypt Exception: ") : QStringLiteral("Decrypt Exception: ")) + error;
    }
    return ok;
}
