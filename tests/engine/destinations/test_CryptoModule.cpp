/*
 * Checks the crypto step of a rule: its settings, symmetric and PGP encryption with the matching
 * decryption, key loading, and the private work files. Most tests set up a TDmCrypto, run
 * ExecuteStep from one file to another and compare the output bytes and the log text. The
 * direction is a setting of the object, so a round trip encrypts, switches EncDec to 1 and runs
 * again on the first output. PGP steps with public keys depend on InitDmPGP having loaded them,
 * and ExecuteStep reports a failed load in its own log. The last test needs no TDmCrypto and works
 * on the file system alone.
 */
#include <gtest/gtest.h>

#include "Cipher.h"
#include "Crypto.h"
#include "CryptoWorkFiles.h"
#include "Persistent.h"
#include "TestSupport.h"
#include "support_PGPKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits. If lstat fails, the zeroed struct gives 0, which matches neither
// 0600 nor 0700 in the tests.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(CryptoModule, PublishedPropertiesInOrderWithTheirDefaults)
{
    TDmCrypto c;
    QStringList names;
    for (const auto& p : Published::Properties(&c)) names << p.Name;
    // The joined string pins names and order together, so adding, renaming or moving a published
    // property fails here.
    EXPECT_EQ(names.join(','),
              QStringLiteral(
                  "Active,EncDec,Passphrase,HashAlg,CipherAlg,CipherMode,Extention,ContinueOnError,"
                  "PGPEncryptionType,PGPPublicKeyFile,PGPPrivateKeyFile,PGPKeyPassphrase,"
                  "PGPDataPassphrase,PGPHashAlgorithm,PGPSymKeyAlgorithm,PGPCompress,"
                  "PGPTextCompatibilityMode,PGPUseNewFeatures,PGPUseOldPackets,PGPInputIsText,PGPUseArmor"));
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.CipherAlg(), 19);
    EXPECT_EQ(c.Extention(), QStringLiteral(".crypto"));
    EXPECT_EQ(c.PGPEncryptionType(), 2);
    EXPECT_EQ(c.PGPSymKeyAlgorithm(), 7);  // AES-256 for new settings
    EXPECT_TRUE(c.PGPCompress() && c.PGPTextCompatibilityMode() && c.PGPUseNewFeatures());
    // Joined with or inside EXPECT_FALSE, this holds only if all three are off; the line above
    // needs all three on.
    EXPECT_FALSE(c.PGPUseOldPackets() || c.PGPInputIsText() || c.PGPUseArmor());
    EXPECT_EQ(c.DmPGP, nullptr);
}

TEST(CryptoModule, ExtentionGetsItsDotAndIsTrimmed)
{
    TDmCrypto c;
    struct {
        const char* In;
        const char* Out;
    } rows[] = {{"enc", ".enc"}, {"  .gpg  ", ".gpg"}, {"", ""}, {"   ", ""}, {".x.y", ".x.y"}};
    for (const auto& r : rows) {
        c.SetExtention(QString::fromUtf8(r.In));
        EXPECT_EQ(c.Extention(), QString::fromUtf8(r.Out)) << r.In;
    }
}

TEST(CryptoModule, PassphrasesAreStoredScrambledAndMaskedInDumps)
{
    TDmCrypto c;
    ASSERT_TRUE(c.SetEncPassphrase(QStringLiteral("geheim")));
    ASSERT_TRUE(c.SetEncPGPKeyPassphrase(QStringLiteral("keypass")));
    ASSERT_TRUE(c.SetEncPGPDataPassphrase(QStringLiteral("datapass")));
    EXPECT_NE(c.Passphrase(), QStringLiteral("geheim"));
    // The plain getter returns the stored, scrambled form; the GetDec getters turn it back into
    // the text that was set.
    EXPECT_EQ(c.Passphrase(), EncodePassword(QStringLiteral("geheim"), ScramblerKey()));
    EXPECT_EQ(c.GetDecPassphrase(), QStringLiteral("geheim"));
    EXPECT_EQ(c.GetDecPGPKeyPassphrase(), QStringLiteral("keypass"));
    EXPECT_EQ(c.GetDecPGPDataPassphrase(), QStringLiteral("datapass"));
    const QString dump = Published::Dump(&c).join('\n');
    // The scrambled form can be turned back as well, so a dump must show neither it nor the plain
    // text.
    EXPECT_FALSE(dump.contains(c.Passphrase()));
    EXPECT_FALSE(dump.contains(QStringLiteral("geheim")));
}

TEST(CryptoModule, SymmetricStepRoundTripsAndRefusesAnEmptyPassphrase)
{
    TTempDir dir;
    const QByteArray plain("plain text of the step");
    const QString src = dir.Write("in.txt", plain);
    TDmCrypto c;
    c.SetCipherAlg(18);
    c.SetCipherMode(4);
    c.SetHashAlg(9);
    QString log;
    // This must run before a passphrase is set: the step has to fail with a logged message instead
    // of encrypting with an empty one.
    EXPECT_FALSE(c.ExecuteStep(src, dir.File("enc"), log));  // no passphrase yet
    EXPECT_TRUE(log.startsWith(QStringLiteral("Encrypt Exception: ")));
    ASSERT_TRUE(c.SetEncPassphrase(QStringLiteral("secret")));
    ASSERT_TRUE(c.ExecuteStep(src, dir.File("enc"), log)) << log.toStdString();
    // The output is 24 bytes longer than the input: 22 bytes of text give a file of 46.
    EXPECT_EQ(ReadAll(dir.File("enc")).size(), 8 + 16 + plain.size());
    EXPECT_EQ(ModeOf(dir.File("enc")), mode_t(0600));
    // Cipher, mode, hash and passphrase stay as they were; only the direction changes, so the
    // second run can undo the first.
    c.SetEncDec(1);
    ASSERT_TRUE(c.ExecuteStep(dir.File("enc"), dir.File("dec"), log));
    EXPECT_EQ(ReadAll(dir.File("dec")), plain);
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));
    c.SetEncDec(2);  // no step
    EXPECT_FALSE(c.ExecuteStep(src, dir.File("x"), log));
}

TEST(CryptoModule, InitDmPGPReportsEachKeyAndSkipsEmptyItems)
{
    TTempDir dir;
    ASSERT_TRUE(
        MakePGPKeyPair(dir.File("a.pub"), dir.File("a.sec"), QStringLiteral("a"), QStringLiteral("ka")));
    ASSERT_TRUE(MakePGPKeyPair(dir.File("b.pub"), dir.File("b.sec"), QStringLiteral("b"), QString()));
    TDmCrypto c;
    // The double semicolon leaves an empty item between the two paths. It is skipped without using
    // up a number, so b.pub is reported as No2, not No3.
    c.SetPGPPublicKeyFile(dir.File("a.pub") + QStringLiteral(";;") + dir.File("b.pub"));
    c.SetPGPPrivateKeyFile(QStringLiteral("  ") + dir.File("a.sec") + QStringLiteral(" "));
    ASSERT_TRUE(c.SetEncPGPKeyPassphrase(QStringLiteral("ka")));
    QString info;
    ASSERT_TRUE(c.InitDmPGP(info)) << info.toStdString();
    EXPECT_EQ(info, QStringLiteral("InitDMPGP, AddPublicKey No1 Successful, AddPublicKey No2 Successful, "
                                   "AddPrivateKey Successful"));
    ASSERT_NE(c.DmPGP, nullptr);
    EXPECT_GE(c.DmPGP->ElPGPKeyringEncrypt.PublicKeyCount(), 4);  // two primaries with a subkey each
    // With the keys already loaded, a second call succeeds and has nothing to report, so the info
    // text comes back empty.
    EXPECT_TRUE(c.InitDmPGP(info));
    EXPECT_TRUE(info.isEmpty());

    // Public key only: both recipients, the step decrypts with a's secret key.
    QString log;
    const QString src = dir.Write("doc.txt", "to alice and bob");
    ASSERT_TRUE(c.ExecuteStep(src, dir.File("doc.pgp"), log)) << log.toStdString();
    // Only a's secret key was loaded, and its passphrase was set above, so a message meant for
    // both recipients must open with one of them.
    c.SetEncDec(1);
    ASSERT_TRUE(c.ExecuteStep(dir.File("doc.pgp"), dir.File("doc.out"), log)) << log.toStdString();
    EXPECT_EQ(ReadAll(dir.File("doc.out")), QByteArray("to alice and bob"));
}

TEST(CryptoModule, AFailedKeyLoadFailsEveryStepUntilTheKeysLoad)
{
    TTempDir dir;
    TDmCrypto c;
    // The file does not exist yet, which makes the first load fail; it is created further down to
    // show that the same object recovers.
    c.SetPGPPublicKeyFile(dir.File("later.pub"));
    QString info;
    EXPECT_FALSE(c.InitDmPGP(info));
    EXPECT_TRUE(info.startsWith(QStringLiteral("InitDMPGP, AddPublicKey No1 Exception: ")))
        << info.toStdString();
    // Asked again, it still fails: no file goes out without its recipient.
    EXPECT_FALSE(c.InitDmPGP(info));
    EXPECT_FALSE(info.isEmpty());
    QString log;
    const QString src = dir.Write("doc.txt", "x");
    // The step fails on the key load itself, and the log carries the same message as InitDmPGP.
    EXPECT_FALSE(c.ExecuteStep(src, dir.File("doc.pgp"), log));
    EXPECT_TRUE(log.contains(QStringLiteral("AddPublicKey No1 Exception")));

    ASSERT_TRUE(MakePGPKeyPair(dir.File("later.pub"), dir.File("later.sec"), QStringLiteral("l"), QString()));
    // No reset is needed in between: a failed load is tried again on the next call, and the step
    // then works with the key.
    EXPECT_TRUE(c.InitDmPGP(info)) << info.toStdString();
    EXPECT_TRUE(c.ExecuteStep(src, dir.File("doc.pgp"), log)) << log.toStdString();
}

TEST(CryptoModule, PGPWithoutAnyPublicKeyFailsTheStep)
{
    TTempDir dir;
    // Encryption type 2 is the default, so without key files there is no recipient and the step
    // has to fail, not write a file.
    TDmCrypto c;  // public key only, no key files
    QString log;
    EXPECT_FALSE(c.ExecuteStep(dir.Write("doc.txt", "x"), dir.File("doc.pgp"), log));
    EXPECT_TRUE(log.contains(QStringLiteral("Encrypt Exception: ")));
}

TEST(CryptoModule, PassphraseOnlyPGPStep)
{
    TTempDir dir;
    TDmCrypto c;
    c.SetPGPEncryptionType(1);
    c.SetPGPUseArmor(true);
    c.SetPGPSymKeyAlgorithm(7);
    c.SetPGPHashAlgorithm(4);
    ASSERT_TRUE(c.SetEncPGPDataPassphrase(QStringLiteral("shared secret")));
    QString log;
    ASSERT_TRUE(c.ExecuteStep(dir.Write("doc.txt", "hello"), dir.File("doc.asc"), log)) << log.toStdString();
    EXPECT_TRUE(ReadAll(dir.File("doc.asc")).startsWith("-----BEGIN PGP MESSAGE-----"));
    EXPECT_FALSE(log.contains(QStringLiteral("shared secret")));
    // A fresh object gets just the direction, the type and the passphrase. Armor is off by
    // default, so the armored input must be recognised from the data.
    TDmCrypto d;
    d.SetEncDec(1);
    d.SetPGPEncryptionType(1);
    ASSERT_TRUE(d.SetEncPGPDataPassphrase(QStringLiteral("shared secret")));
    ASSERT_TRUE(d.ExecuteStep(dir.File("doc.asc"), dir.File("doc.out"), log)) << log.toStdString();
    EXPECT_EQ(ReadAll(dir.File("doc.out")), QByteArray("hello"));
}

TEST(CryptoModule, WorkFilesArePrivateAndNeverFollowLinks)
{
    TTempDir dir;
    const QString folder = dir.File("work/CorventaX.crypto.7");
    QString error;
    const QString f = CreateCryptoWorkFile(folder, QStringLiteral("a.txt.crypto"), &error);
    ASSERT_FALSE(f.isEmpty()) << error.toStdString();
    EXPECT_EQ(ModeOf(folder), mode_t(0700));
    EXPECT_EQ(ModeOf(f), mode_t(0600));

    // A link planted under the work file's name is replaced, its target untouched.
    const QString victim = dir.Write("victim", "keep");
    ASSERT_TRUE(QFile::remove(f));
    // Creates a link at the work file's path that points to victim; writing through it would
    // change victim's content.
    ASSERT_TRUE(QFile::link(victim, f));
    const QString again = CreateCryptoWorkFile(folder, QStringLiteral("a.txt.crypto"), &error);
    ASSERT_EQ(again, f) << error.toStdString();
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(f).isSymLink());
    EXPECT_TRUE(RemoveCryptoWorkFile(f));
    EXPECT_FALSE(QFile::exists(f));
    // Removing a file that is already gone counts as success, so cleanup may run twice.
    EXPECT_TRUE(RemoveCryptoWorkFile(f));

    // A loose folder is tightened; a linked folder or a bad name is refused.
    ASSERT_TRUE(QDir().mkpath(dir.File("loose")));
    // The Qt flags use one hex digit each for owner, user, group and other, so 0x7777 opens the
    // folder to everyone (0777) before it is tightened to 0700.
    QFile::setPermissions(dir.File("loose"), QFileDevice::Permissions(0x7777));
    EXPECT_TRUE(PrepareCryptoWorkFolder(dir.File("loose")));
    EXPECT_EQ(ModeOf(dir.File("loose")), mode_t(0700));
    ASSERT_TRUE(QFile::link(dir.File("loose"), dir.File("linked")));
    // The link's target has just been set to 0700, so the refusal comes from the link and not from
    // loose permissions.
    EXPECT_FALSE(PrepareCryptoWorkFolder(dir.File("linked")));
    EXPECT_TRUE(CreateCryptoWorkFile(folder, QStringLiteral("../escape"), &error).isEmpty());
}
