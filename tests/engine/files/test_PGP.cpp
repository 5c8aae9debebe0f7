/*
 * Encrypts files with the OpenPGP module, decrypts them again and compares the bytes, for keys,
 * passphrases and both together. The fixture makes a key pair and a plain file for each test, and
 * its two helpers run every operation on a new module, so that nothing set for writing can help
 * the reading. They share fixed file names in one temporary folder, so a result has to be used
 * before the next call replaces it. Where reading back with the same code would prove too little,
 * gpg is run on the output, and those checks are skipped if it is not installed.
 */
#include <gtest/gtest.h>

#include "PGP.h"
#include "TestSupport.h"
#include "support_PGPKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The alphabet over and over, 20,000 bytes long and ending in f. It is the same at each call, so
// results can be compared with a new copy, and its repetition lets a test see whether compression
// took place.
QByteArray Payload()
{
    QByteArray b;
    for (int i = 0; i < 20000; ++i) b.append(char('a' + i % 26));
    return b;
}

// GoogleTest builds a new fixture for each test, so keys, folder and files are never shared
// between tests.
class PGPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without keys. The secret key is
        // locked with "alice-key", which decryption has to supply.
        ASSERT_TRUE(MakePGPKeyPair(Dir.File("a.pub"), Dir.File("a.sec"),
                                   QStringLiteral("alice <a@example.org>"), QStringLiteral("alice-key")));
        Plain = Dir.Write("plain.txt", Payload());
    }

    // Encrypts with a fresh module; returns the encrypted file's path.
    QString Encrypt(TPGPEncryptionType type, const QString& pass, bool armor = false, bool compress = true,
                    int cipher = 3, int hash = 0, QString* error = nullptr)
    {
        TDmPGP pgp;
        // For a passphrase alone no key is loaded, so success cannot come from a recipient that
        // slipped in.
        if (type != TPGPEncryptionType::Passphrase) {
            // The ASSERT macros return without a value and cannot be used in a function with a
            // result, so this helper and the next use EXPECT.
            EXPECT_TRUE(pgp.ElPGPKeyringEncrypt.AddPublicKey(Dir.File("a.pub"), nullptr));
        }
        pgp.ElPGPEncrypt.EncryptionType = type;
        // A null string means that no passphrase is added at all, which is how the public key
        // tests call this.
        if (!pass.isNull()) pgp.ElPGPEncrypt.Passphrases << pass;
        pgp.ElPGPEncrypt.Armor = armor;
        pgp.ElPGPEncrypt.Compress = compress;
        pgp.ElPGPEncrypt.SymmetricKeyAlgorithm = cipher;
        pgp.ElPGPEncrypt.HashAlgorithm = hash;
        // The name stored inside the message, set apart from the path the data is read from.
        pgp.ElPGPEncrypt.Filename = QStringLiteral("plain.txt");
        // Each call writes to this one path, so an earlier message is gone once the next is made.
        const QString out = Dir.File("enc.pgp");
        QFile::remove(out);  // the writer never replaces a file
        QString e;
        if (!pgp.ElPGPEncrypt.EncryptFile(Plain, out, &e)) {
            // The reason is handed over only on failure; the empty path returned with it is what
            // callers test for.
            if (error) *error = e;
            return QString();
        }
        return out;
    }

    // Decrypts with the given secret key file (may be empty) and passphrases.
    bool Decrypt(const QString& file, const QString& secretFile, const QString& keyPass,
                 const QString& dataPass, QString* error = nullptr)
    {
        // A new module has no keys or passphrases of an earlier call, so only the arguments can
        // open the message.
        TDmPGP pgp;
        if (!secretFile.isEmpty()) {
            EXPECT_TRUE(pgp.ElPGPKeyringDecrypt.AddSecretKey(secretFile, nullptr));
        }
        pgp.ElPGPDecrypt.KeyPassphrase = keyPass;
        pgp.ElPGPDecrypt.Passphrase = dataPass;
        pgp.ElPGPDecrypt.OutputFile = Dir.File("out.txt");
        // An output of an earlier run would block the reader, which does not overwrite content,
        // and would also make a failed run look as if it had written something.
        QFile::remove(pgp.ElPGPDecrypt.OutputFile);
        QFile::remove(pgp.ElPGPDecrypt.OutputFile);
        return pgp.ElPGPDecrypt.DecryptAndVerifyFile(file, error);
    }

    TTempDir Dir;
    // The path of the plain file, not its content. A test may point it at other data before it
    // encrypts.
    QString Plain;
};

}  // namespace

TEST_F(PGPTest, PublicKeyRoundTripsBinaryAndArmouredWithAndWithoutCompression)
{
    for (bool armor : {false, true})
        for (bool compress : {false, true}) {
            const QString enc = Encrypt(TPGPEncryptionType::PublicKey, QString(), armor, compress);
            ASSERT_FALSE(enc.isEmpty());
            const QByteArray data = ReadAll(enc);
            // Compared with the switch itself, so a binary message that comes out armoured fails
            // as well.
            EXPECT_EQ(data.startsWith("-----BEGIN PGP MESSAGE-----"), armor);
            if (compress) {
                // The limit suits both forms: armour adds about a third, and 20,000 repeating
                // bytes shrink far more than that.
                EXPECT_LT(data.size(), 5000);  // the payload repeats itself
            }
            QString error;
            ASSERT_TRUE(Decrypt(enc, Dir.File("a.sec"), QStringLiteral("alice-key"), QString(), &error))
                << error.toStdString();
            EXPECT_EQ(ReadAll(Dir.File("out.txt")), Payload());
        }
}

TEST_F(PGPTest, PassphraseAndBothKindsRoundTrip)
{
    const QString enc = Encrypt(TPGPEncryptionType::Passphrase, QStringLiteral("data pass"));
    ASSERT_FALSE(enc.isEmpty());
    EXPECT_TRUE(Decrypt(enc, QString(), QString(), QStringLiteral("data pass")));
    EXPECT_EQ(ReadAll(Dir.File("out.txt")), Payload());

    // This replaces the first message under the same name, which is why that one was decrypted
    // before.
    const QString both = Encrypt(TPGPEncryptionType::PublicKeyAndPassphrase, QStringLiteral("data pass"));
    ASSERT_FALSE(both.isEmpty());
    EXPECT_TRUE(Decrypt(both, QString(), QString(), QStringLiteral("data pass")));  // passphrase alone
    EXPECT_TRUE(Decrypt(both, Dir.File("a.sec"), QStringLiteral("alice-key"), QString()));  // key alone
    // Each decryption removes the old output first, so this content comes from the run with the
    // key alone.
    EXPECT_EQ(ReadAll(Dir.File("out.txt")), Payload());
}

TEST_F(PGPTest, EverySymmetricAlgorithmAndHashOfTheTableWorks)
{
    // Each symmetric algorithm of the table once, each hash beside one of them.
    const int ciphers[] = {1, 2, 3, 4, 7, 8, 9, 10};
    // The lists are paired by position: the fifth round, for example, runs cipher 7 with hash 9.
    // These are the OpenPGP numbers themselves, so 5 and 6 are absent from the ciphers.
    const int hashes[] = {1, 2, 3, 8, 9, 10, 11, 0};
    for (int i = 0; i < 8; ++i) {
        QString error;
        const QString enc = Encrypt(TPGPEncryptionType::Passphrase, QStringLiteral("p"), false, true,
                                    ciphers[i], hashes[i], &error);
        // A missing message ends the test at once, with the pair and the reason in the output,
        // because the decryption below would have nothing to read.
        ASSERT_FALSE(enc.isEmpty()) << ciphers[i] << " " << hashes[i] << " " << error.toStdString();
        EXPECT_TRUE(Decrypt(enc, QString(), QString(), QStringLiteral("p"))) << ciphers[i];
        EXPECT_EQ(ReadAll(Dir.File("out.txt")), Payload());
    }
}

TEST_F(PGPTest, WrongKeyWrongPassphraseOrDamagedFileFailAndLeaveNoOutput)
{
    // Bob's key has no passphrase, so its failure below can only mean that the message is not for
    // him.
    ASSERT_TRUE(MakePGPKeyPair(Dir.File("b.pub"), Dir.File("b.sec"), QStringLiteral("bob"), QString()));
    const QString enc = Encrypt(TPGPEncryptionType::PublicKey, QString());
    ASSERT_FALSE(enc.isEmpty());
    QString error;
    EXPECT_FALSE(Decrypt(enc, Dir.File("b.sec"), QString(), QString(), &error));
    EXPECT_FALSE(error.isEmpty());
    // The helper removed any earlier output before it began, so a file found here would be a
    // leftover of the failed run.
    EXPECT_FALSE(QFile::exists(Dir.File("out.txt")));
    EXPECT_FALSE(Decrypt(enc, Dir.File("a.sec"), QStringLiteral("not the key passphrase"), QString()));
    EXPECT_FALSE(QFile::exists(Dir.File("out.txt")));

    const QString sym = Encrypt(TPGPEncryptionType::Passphrase, QStringLiteral("right"));
    EXPECT_FALSE(Decrypt(sym, QString(), QString(), QStringLiteral("wrong")));
    EXPECT_FALSE(QFile::exists(Dir.File("out.txt")));

    // One flipped byte inside the encrypted data.
    for (bool compress : {false, true}) {
        // Both settings matter: compressed data may already fail to unpack, while uncompressed
        // data comes out as plausible text that only the integrity check can reject.
        const QString e = Encrypt(TPGPEncryptionType::Passphrase, QStringLiteral("right"), false, compress);
        QByteArray data = ReadAll(e);
        // The middle lies well inside the encrypted data, away from the packets at the start that
        // carry the passphrase parameters.
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x20);
        const QString damaged = Dir.Write("damaged.pgp", data);
        EXPECT_FALSE(Decrypt(damaged, QString(), QString(), QStringLiteral("right"))) << compress;
        EXPECT_FALSE(QFile::exists(Dir.File("out.txt")));
    }
    // Not an OpenPGP message at all.
    EXPECT_FALSE(Decrypt(Plain, Dir.File("a.sec"), QStringLiteral("alice-key"), QStringLiteral("x")));
}

TEST_F(PGPTest, NothingIsEncryptedWithoutARecipientOrWithAnEmptyPassphrase)
{
    // A new module with no key and no passphrase, so there is nobody the message could be for.
    TDmPGP pgp;
    QString error;
    EXPECT_FALSE(pgp.ElPGPEncrypt.EncryptFile(Plain, Dir.File("x.pgp"), &error));
    EXPECT_FALSE(error.isEmpty());
    pgp.ElPGPEncrypt.EncryptionType = TPGPEncryptionType::Passphrase;
    // The list is no longer empty but its one entry is, so counting the entries would not be
    // enough to refuse it.
    pgp.ElPGPEncrypt.Passphrases << QString();
    EXPECT_FALSE(pgp.ElPGPEncrypt.EncryptFile(Plain, Dir.File("x.pgp"), &error));
}

// The output is made new or is its caller's empty reservation: a file with
// content of that name is never truncated, by the writer nor the reader.
TEST_F(PGPTest, AnOutputWithContentIsNeverTruncatedAndAnEmptyReservationIsUsed)
{
    const QString enc = Encrypt(TPGPEncryptionType::Passphrase, QStringLiteral("p"));
    ASSERT_FALSE(enc.isEmpty());
    TDmPGP pgp;
    pgp.ElPGPEncrypt.EncryptionType = TPGPEncryptionType::Passphrase;
    pgp.ElPGPEncrypt.Passphrases << QStringLiteral("p");
    const QString taken = Dir.Write("taken.pgp", "somebody's file");
    QString error;
    EXPECT_FALSE(pgp.ElPGPEncrypt.EncryptFile(Plain, taken, &error));
    // Failing is not enough: the writer must refuse before it opens the file in a way that empties
    // it.
    EXPECT_EQ(ReadAll(taken), QByteArray("somebody's file"));

    // Message and passphrase are both right, so the refusal below can only come from the file
    // already at the output's path.
    pgp.ElPGPDecrypt.Passphrase = QStringLiteral("p");
    pgp.ElPGPDecrypt.OutputFile = Dir.Write("taken.txt", "another file");
    EXPECT_FALSE(pgp.ElPGPDecrypt.DecryptAndVerifyFile(enc, &error));
    EXPECT_EQ(ReadAll(Dir.File("taken.txt")), QByteArray("another file"));

    // An empty reservation (as the encryption step makes) takes the output.
    pgp.ElPGPDecrypt.OutputFile = Dir.Write("reserved.txt", QByteArray());
    EXPECT_TRUE(pgp.ElPGPDecrypt.DecryptAndVerifyFile(enc, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(Dir.File("reserved.txt")), Payload());
}

TEST_F(PGPTest, KeyFilesLoadArmouredAndBadOnesAreReported)
{
    // The last argument asks for armoured key files; the fixture's own pair is made without it.
    ASSERT_TRUE(
        MakePGPKeyPair(Dir.File("c.asc"), Dir.File("c.sec.asc"), QStringLiteral("carol"), QString(), true));
    EXPECT_TRUE(ReadAll(Dir.File("c.asc")).startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    TPGPKeyring ring;
    QString error;
    EXPECT_TRUE(ring.AddPublicKey(Dir.File("c.asc"), &error)) << error.toStdString();
    EXPECT_FALSE(ring.AddPublicKey(Dir.File("missing.asc"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ring.AddPublicKey(Dir.Write("junk.asc", "no key here"), &error));
    // A separate ring, so the public key loaded above has no part in what follows.
    TPGPKeyring secrets;
    // A key file that reads well is still refused if it holds no secret part. Accepting it would
    // only move the failure to the decryption.
    EXPECT_FALSE(secrets.AddSecretKey(Dir.File("a.pub"), &error));  // public only
    EXPECT_TRUE(secrets.AddSecretKey(Dir.File("c.sec.asc"), &error)) << error.toStdString();
}

// The armour carries the writer's header lines, one line each, and a
// checksum that GnuPG checks when it takes the armour off.
TEST_F(PGPTest, ArmourCarriesItsHeaderLinesAndAChecksumGnuPGAccepts)
{
    TDmPGP pgp;
    ASSERT_TRUE(pgp.ElPGPKeyringEncrypt.AddPublicKey(Dir.File("a.pub"), nullptr));
    pgp.ElPGPEncrypt.Armor = true;
    // The second header has a line break inside. Written as it is, it would put "b" on a line of
    // its own within the armour headers.
    pgp.ElPGPEncrypt.ArmorHeaders << QStringLiteral("Version: SecureBlackbox") << QStringLiteral("Comment: a\r\nb");
    const QString enc = Dir.File("armoured.asc");
    QString error;
    ASSERT_TRUE(pgp.ElPGPEncrypt.EncryptFile(Plain, enc, &error)) << error.toStdString();
    const QByteArray data = ReadAll(enc);
    // Splitting at the line feed leaves the carriage return on each line, which is why the
    // expected lines end with one.
    const QList<QByteArray> lines = data.split('\n');
    // Stops the test if the lines read by index below are not there.
    ASSERT_GT(lines.size(), 5);
    EXPECT_EQ(lines[0], "-----BEGIN PGP MESSAGE-----\r");
    EXPECT_EQ(lines[1], "Version: SecureBlackbox\r");
    // The break is dropped and the two halves are joined into one line.
    EXPECT_EQ(lines[2], "Comment: ab\r");
    // The empty line is what ends the headers and starts the body.
    EXPECT_EQ(lines[3], "\r");
    EXPECT_TRUE(data.endsWith("-----END PGP MESSAGE-----\r\n"));
    ASSERT_TRUE(Decrypt(enc, Dir.File("a.sec"), QStringLiteral("alice-key"), QString(), &error))
        << error.toStdString();
    EXPECT_EQ(ReadAll(Dir.File("out.txt")), Payload());

    // True only if gpg ended normally, reported success and left a file that is not empty.
    auto dearmor = [this](const QByteArray& armoured) {
        const QString in = Dir.Write("in.asc", armoured), out = Dir.File("out.bin");
        // In batch mode gpg does not overwrite an existing file, and the result of the first call
        // would otherwise pass for that of the second.
        QFile::remove(out);
        QDir().mkpath(Dir.File("gnupg"));
        // gpg complains about a home folder that others can enter, so it is closed to all but the
        // owner.
        QFile::setPermissions(Dir.File("gnupg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess gpg;
        gpg.start(QStringLiteral("gpg"), {QStringLiteral("--batch"), QStringLiteral("--homedir"), Dir.File("gnupg"),
                                          QStringLiteral("--dearmor"), QStringLiteral("-o"), out, in});
        gpg.waitForFinished(60000);
        return gpg.exitStatus() == QProcess::NormalExit && gpg.exitCode() == 0 && QFileInfo(out).size() > 0;
    };
    // The skip comes this late so that header lines and round trip are tested even without gpg.
    if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty()) GTEST_SKIP() << "gpg is not installed";
    EXPECT_TRUE(dearmor(data));
    // One character of the body changed: the checksum no longer holds.
    QByteArray bad = data;
    // The body starts behind the four bytes of the empty line; changing a header would not touch
    // the checksum.
    const qsizetype body = bad.indexOf("\r\n\r\n") + 4;
    // A and B are both valid in Base64, so the text stays readable as armour, and choosing between
    // them makes sure that the character really changes.
    bad[body + 10] = bad[body + 10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(dearmor(bad));
}

namespace {

// gpg on a private home folder; its exit code and what it printed.
int Gpg(const QString& home, const QStringList& args, QByteArray* output = nullptr)
{
    QDir().mkpath(home);
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess gpg;
    // gpg splits its listing and its messages between two channels; merged, a failed check can
    // print them together.
    gpg.setProcessChannelMode(QProcess::MergedChannels);
    gpg.start(QStringLiteral("gpg"), QStringList{QStringLiteral("--batch"), QStringLiteral("--homedir"), home} + args);
    gpg.waitForFinished(60000);
    if (output) *output = gpg.readAll();
    // A crash gives -1, which no caller can take for success.
    return gpg.exitStatus() == QProcess::NormalExit ? gpg.exitCode() : -1;
}

}  // namespace

// InputIsText and UseOldPackets shape the literal data packet and the
// compressed packet around it; GnuPG reads each message back whole.
TEST_F(PGPTest, TextAndOldPacketSwitchesShapeTheLiteralPacket)
{
    // Every case needs gpg to look into the packets, so the skip comes first here.
    if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty()) GTEST_SKIP() << "gpg is not installed";
    // The expected values are packet header bytes as gpg prints them. A new header is C0 plus the
    // tag, so tag 11 gives CB and tag 8 gives C8. An old one is 80 plus four times the tag plus a
    // length type: 80 + 2C + 2 = AE has a four-byte length, and 80 + 20 + 3 = A3 has none and runs
    // to the end. Compressed is null where no such packet is expected.
    struct {
        bool Text, Old, Compress, Large;
        const char* Mode;
        const char* Literal;
        const char* Compressed;
    } cases[] = {
        {true, false, false, false, "mode t", "ctb=cb tag=11", nullptr},
        {false, true, false, false, "mode b", "ctb=ae tag=11", nullptr},
        {true, true, true, false, "mode t", "ctb=ae tag=11", "ctb=a3 tag=8"},
        {true, false, true, false, "mode t", "ctb=cb tag=11", "ctb=c8 tag=8"},
        // Compressed data past one partial length of 8 KiB.
        {false, false, true, true, "mode b", "ctb=cb tag=11", "ctb=c8 tag=8"},
        {false, true, true, true, "mode b", "ctb=ae tag=11", "ctb=a3 tag=8"},
    };
    const QByteArray small = Payload();
    // The small payload packs into less than 5,000 bytes, as another test checks, and so never
    // fills a piece of 8 KiB.
    const QByteArray large = TestBytes(300000, 5);
    // Loopback mode lets gpg take the passphrase from the command line, where it would otherwise
    // ask for it in a dialog.
    const QStringList pass{QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                           QStringLiteral("pw")};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Literal << " large " << c.Large);
        const QByteArray content = c.Large ? large : small;
        Plain = Dir.Write("plain.txt", content);
        TDmPGP pgp;
        pgp.ElPGPEncrypt.EncryptionType = TPGPEncryptionType::Passphrase;
        pgp.ElPGPEncrypt.Passphrases << QStringLiteral("pw");
        pgp.ElPGPEncrypt.InputIsText = c.Text;
        pgp.ElPGPEncrypt.UseOldPackets = c.Old;
        pgp.ElPGPEncrypt.Compress = c.Compress;
        pgp.ElPGPEncrypt.Filename = QStringLiteral("plain.txt");
        const QString enc = Dir.File("shaped.pgp");
        QFile::remove(enc);
        QString error;
        ASSERT_TRUE(pgp.ElPGPEncrypt.EncryptFile(Plain, enc, &error)) << error.toStdString();
        QByteArray listing;
        // The listing needs the passphrase too, because the literal and compressed packets lie
        // inside the encrypted data.
        EXPECT_EQ(Gpg(Dir.File("g"), pass + QStringList{QStringLiteral("-vv"), QStringLiteral("--list-packets"), enc},
                      &listing),
                  0)
            << listing.toStdString();
        EXPECT_TRUE(listing.contains(c.Mode)) << listing.toStdString();
        EXPECT_TRUE(listing.contains(c.Literal)) << listing.toStdString();
        if (c.Compressed) EXPECT_TRUE(listing.contains(c.Compressed)) << listing.toStdString();
        EXPECT_TRUE(listing.contains("name=\"plain.txt\"")) << listing.toStdString();
        const QString out = Dir.File("gpg-out.txt");
        QFile::remove(out);
        EXPECT_EQ(Gpg(Dir.File("g"), pass + QStringList{QStringLiteral("-o"), out, QStringLiteral("-d"), enc}), 0);
        // Text mode may change line ends, but the text cases use the payload of letters only, so
        // the bytes can be compared in all cases.
        EXPECT_EQ(ReadAll(out), content);
        // The module's own reader has to understand the same four forms, old headers and open
        // lengths included.
        ASSERT_TRUE(Decrypt(enc, QString(), QString(), QStringLiteral("pw"), &error)) << error.toStdString();
        EXPECT_EQ(ReadAll(Dir.File("out.txt")), content);
    }
}
