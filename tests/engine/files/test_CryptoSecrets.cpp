// Secrets of the encryption step: passphrases are plain only for the one
// operation that needs them, plain text of a failed decryption goes the way
// the rule deletes its files, and weak choices for new files are named in
// the log.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "Crypto.h"
#include "GlobalSystem.h"
#include "TestSupport.h"

namespace {

// No cipher is chosen here: the default already goes through OpenPGP, as the check of DmPGP after
// the first step shows.
TEST(CryptoSecrets, PGPPassphrasesArePlainOnlyDuringTheirOperation)
{
    TTempDir dir;
    TDmCrypto c;
    c.SetPGPEncryptionType(1);
    c.SetPGPSymKeyAlgorithm(7);
    ASSERT_TRUE(c.SetEncPGPDataPassphrase(QStringLiteral("data words")));
    ASSERT_TRUE(c.SetEncPGPKeyPassphrase(QStringLiteral("key words")));
    // It reads through c.DmPGP, so the null check after the first step has to come before the
    // first call.
    auto nothingKept = [&c] {
        EXPECT_TRUE(c.DmPGP->ElPGPEncrypt.Passphrases.isEmpty());
        EXPECT_TRUE(c.DmPGP->ElPGPDecrypt.Passphrase.isEmpty());
        EXPECT_TRUE(c.DmPGP->ElPGPDecrypt.KeyPassphrase.isEmpty());
    };
    QString log;
    ASSERT_TRUE(c.ExecuteStep(dir.Write("doc.txt", "hello"), dir.File("doc.pgp"), log)) << log.toStdString();
    ASSERT_NE(c.DmPGP, nullptr);
    nothingKept();
    // The same object now decrypts without being given its passphrases again. It must therefore
    // hold them in some other place than the module's fields, which were just found empty.
    c.SetEncDec(1);
    ASSERT_TRUE(c.ExecuteStep(dir.File("doc.pgp"), dir.File("doc.out"), log)) << log.toStdString();
    EXPECT_EQ(ReadAll(dir.File("doc.out")), "hello");
    nothingKept();
    // A failed operation keeps nothing either.
    EXPECT_FALSE(c.ExecuteStep(dir.Write("plain.txt", "not a message"), dir.File("bad.out"), log));
    nothingKept();
}

// A tampered message decrypts up to its integrity check: what was written
// is removed by the remover the caller gives (the rule's delete method).
TEST(CryptoSecrets, PlainTextOfATamperedMessageGoesThroughTheGivenRemover)
{
    TTempDir dir;
    TDmCrypto enc;
    enc.SetPGPEncryptionType(1);
    enc.SetPGPSymKeyAlgorithm(7);
    // Compressed data could make the unpacking fail at the changed byte. Uncompressed, the text
    // comes out and only the integrity check can object.
    enc.SetPGPCompress(false);
    ASSERT_TRUE(enc.SetEncPGPDataPassphrase(QStringLiteral("shared")));
    QByteArray plain;
    // The text comes to 948,890 bytes: 19 fixed bytes in each of 40,000 lines and 188,890 digits.
    // Nearly all of it lies before the damaged place.
    for (int i = 0; i < 40000; ++i) plain += "confidential line " + QByteArray::number(i) + '\n';
    QString log;
    ASSERT_TRUE(enc.ExecuteStep(dir.Write("big.txt", plain), dir.File("big.pgp"), log)) << log.toStdString();
    QByteArray message = ReadAll(dir.File("big.pgp"));
    // Flipping one bit changes the byte whatever its value, and the length stays the same, so the
    // packets can still be read up to the end.
    message[message.size() - 30] = char(message[message.size() - 30] ^ 0x40);
    dir.Write("big.pgp", message);

    // No cipher number is set for reading, since an OpenPGP message names its own.
    TDmCrypto dec;
    dec.SetEncDec(1);
    dec.SetPGPEncryptionType(1);
    ASSERT_TRUE(dec.SetEncPGPDataPassphrase(QStringLiteral("shared")));
    QStringList removed;
    const QString out = dir.File("big.out");
    // The remover notes the path before it deletes, so the test can tell its work from a deletion
    // made elsewhere.
    const bool ok = dec.ExecuteStep(dir.File("big.pgp"), out, log, [&](const QString& f) {
        removed << f;
        QString error;
        return DeleteFileByMethod(true, f, 1, &error);
    });
    EXPECT_FALSE(ok);
    // Exactly one call with the output's path. A step that deleted the file by itself would pass
    // the check below but leave this list empty.
    EXPECT_EQ(removed, QStringList{out});
    EXPECT_FALSE(QFileInfo::exists(out));
}

// One row of settings and the warning it should bring. Rows with cipher 19 are the OpenPGP ones
// and vary the last two numbers; the other rows vary the cipher and the key hash.
struct TWeakCase {
    const char* Name;
    int CipherAlg, HashAlg, PGPSym, PGPHash;
    const char* Warning;  // part of the warning, "" for none
};

TEST(CryptoSecrets, WeakChoicesForNewFilesAreNamedOnce)
{
    const TWeakCase cases[] = {
        {"DES", 3, 1, 0, 0, "DES"},
        {"RC4", 12, 1, 0, 0, "RC4"},
        {"TEA", 17, 1, 0, 0, "TEA"},
        {"Blowfish (64-bit block)", 0, 1, 0, 0, "64-bit block"},
        {"CAST-128 (64-bit block)", 1, 1, 0, 0, "64-bit block"},
        {"MD5 key hash", 15, 5, 0, 0, "MD5"},
        {"MD4 key hash", 15, 4, 0, 0, "MD4"},
        {"Rijndael with SHA-256", 15, 1, 0, 0, ""},
        {"OpenPGP CAST5", 19, 0, 3, 0, "CAST5"},
        {"OpenPGP Triple DES", 19, 0, 2, 0, "64-bit block"},
        {"OpenPGP MD5 hash", 19, 0, 7, 1, "MD5"},
        {"OpenPGP AES-256", 19, 0, 7, 4, ""},
    };
    for (const TWeakCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TTempDir dir;
        // Each row gets a new object, because a warning is given once per setting and an earlier
        // row must not use it up.
        TDmCrypto c;
        c.SetCipherAlg(k.CipherAlg);
        c.SetHashAlg(k.HashAlg);
        c.SetPGPSymKeyAlgorithm(k.PGPSym);
        c.SetPGPHashAlgorithm(k.PGPHash);
        c.SetPGPEncryptionType(1);
        // Both passphrases are set so that the same code serves the OpenPGP rows and the others.
        ASSERT_TRUE(c.SetEncPassphrase(QStringLiteral("words")));
        ASSERT_TRUE(c.SetEncPGPDataPassphrase(QStringLiteral("words")));
        const QString src = dir.Write("a.txt", "abc");
        QString log;
        ASSERT_TRUE(c.ExecuteStep(src, dir.File("a.enc"), log)) << log.toStdString();
        const QString warning = QString::fromLatin1(k.Warning);
        // Rows without a warning end here; the repeat and the reading below are run for the weak
        // choices only.
        if (warning.isEmpty()) {
            EXPECT_FALSE(log.contains(QStringLiteral("Warning"))) << log.toStdString();
            continue;
        }
        EXPECT_TRUE(log.contains(QStringLiteral("Weak Encryption Warning: ")) && log.contains(warning))
            << log.toStdString();
        // Once per setting, not once per file.
        ASSERT_TRUE(c.ExecuteStep(src, dir.File("b.enc"), log)) << log.toStdString();
        // This can hold only because ExecuteStep starts the log afresh: the same string held the
        // warning after the first file.
        EXPECT_FALSE(log.contains(QStringLiteral("Warning"))) << log.toStdString();
        // Reading old files is not writing new ones.
        c.SetEncDec(1);
        // A new object has not warned yet, so its silence comes from the direction of the work and
        // not from a warning already given. It gets the same weak numbers for the same reason.
        TDmCrypto reader;
        reader.SetEncDec(1);
        reader.SetCipherAlg(k.CipherAlg);
        reader.SetHashAlg(k.HashAlg);
        reader.SetPGPSymKeyAlgorithm(k.PGPSym);
        reader.SetPGPHashAlgorithm(k.PGPHash);
        reader.SetPGPEncryptionType(1);
        ASSERT_TRUE(reader.SetEncPassphrase(QStringLiteral("words")));
        ASSERT_TRUE(reader.SetEncPGPDataPassphrase(QStringLiteral("words")));
        ASSERT_TRUE(reader.ExecuteStep(dir.File("a.enc"), dir.File("a.out"), log)) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Warning"))) << log.toStdString();
        // A weak choice is only named, never refused: files written with it must still open.
        EXPECT_EQ(ReadAll(dir.File("a.out")), "abc");
    }
}

// New settings write AES-256; a stored choice keeps its meaning.
TEST(CryptoSecrets, NewSettingsDefaultToAes256)
{
    TDmCrypto c;
    EXPECT_EQ(c.PGPSymKeyAlgorithm(), 7);
    EXPECT_EQ(PGPSymKeyAlgorithmNumber(c.PGPSymKeyAlgorithm()), 9);  // AES-256
    // The stored number is a position in a list, not the OpenPGP number. The two agree from 0 to 4
    // and then part, because OpenPGP leaves 5 and 6 without a cipher: position 5 gives 7, and
    // position 8 gives 10.
    for (int stored : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        c.SetPGPSymKeyAlgorithm(stored);
        EXPECT_EQ(PGPSymKeyAlgorithmNumber(c.PGPSymKeyAlgorithm()),
                  (std::vector<int>{0, 1, 2, 3, 4, 7, 8, 9, 10}[size_t(stored)]));
    }
    // A number outside the list falls back to 3, which is CAST5, and not to the default of new
    // settings.
    EXPECT_EQ(PGPSymKeyAlgorithmNumber(99), 3);
}

}  // namespace
