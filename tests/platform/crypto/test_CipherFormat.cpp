/*
 * Checks the encrypted file layout of salt, IV and data, and the passphrase functions that write
 * and read it. The stream tests run on in-memory descriptors with a chosen salt and IV, which
 * makes the output predictable; the file tests work in a temporary folder, where salt and IV are
 * random and must be read back from the result. Ciphers, modes and hashes are passed as plain
 * indices, and the same three must be given again to decrypt, as the layout has no room for them.
 */
#include <gtest/gtest.h>

#include "CipherTable.h"
#include "CryptoFileFormat.h"
#include "TestSupport.h"

#include <QFile>

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Repeatable test data: Pattern(100, 1) starts 1, 8, 15. As 7 and 256 share no factor, 256
// consecutive bytes are all different, so a lost or swapped block shows up.
QByteArray Pattern(int n, int seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((i * 7 + seed) % 256);
    return b;
}

// A descriptor over memory holding data, positioned at its start.
int MemFd(const QByteArray& data)
{
    // The write leaves the offset at the end, so without the rewind below a reader would see an
    // empty input.
    const int fd = memfd_create("cx-format", MFD_CLOEXEC);
    if (fd >= 0 && !data.isEmpty() && ::write(fd, data.constData(), size_t(data.size())) != data.size())
        return -1;
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Rewinds first, so it returns the whole content wherever the last writer stopped, and leaves the
// offset at the end.
QByteArray FdContents(int fd)
{
    QByteArray out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, r);
    return out;
}

QByteArray Random(int n)
{
    QByteArray b(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n);
    return b;
}

}  // namespace

// Every cipher x mode x a few hashes, at the sizes around a block and a piece:
// the output is salt, IV and exactly as many data bytes as the input, and it
// decrypts back.
TEST(CipherFormat, EveryCipherModeAndHashRoundTripsWithTheHeaderLayout)
{
    const QString pass = QStringLiteral("pässword \u20ac");
    const int hashes[] = {0, 3, 4, 9};
    for (int cipher = 0; cipher <= 18; ++cipher) {
        const int b = CipherInfo(cipher).BlockBytes;
        // A cipher without blocks reports 0; 8 stands in for it so that blk - 1 does not become a
        // size of -1.
        const int blk = b ? b : 8;
        for (int mode = 0; mode <= 4; ++mode) {
            for (int hash : hashes) {
                for (int size : {0, 1, blk - 1, blk, blk + 1, KCryptoPieceSize + 3}) {
                    const std::string what = QStringLiteral("cipher %1 mode %2 hash %3 size %4")
                                                 .arg(cipher)
                                                 .arg(mode)
                                                 .arg(hash)
                                                 .arg(size)
                                                 .toStdString();
                    const QByteArray plain = Pattern(size, cipher + mode + hash);
                    // The IV is 16 bytes for every cipher, but only its first b bytes are stored:
                    // 8 for an 8-byte block, none for RC4.
                    const QByteArray salt = Random(KCryptoSaltSize), iv = Random(16);
                    const int in = MemFd(plain), out = MemFd(QByteArray());
                    QString error;
                    ASSERT_TRUE(EncryptStream(in, size, out, hash, pass, cipher, mode, salt, iv, &error))
                        << what << error.toStdString();
                    const QByteArray file = FdContents(out);
                    ::close(in);
                    ::close(out);
                    // No mode pads the data. With a 16-byte block, 17 bytes of input give 8 + 16 +
                    // 17 = 41.
                    ASSERT_EQ(file.size(), KCryptoSaltSize + b + size) << what;
                    EXPECT_EQ(file.left(KCryptoSaltSize), salt) << what;
                    EXPECT_EQ(file.mid(KCryptoSaltSize, b), iv.left(b)) << what;
                    // Very short output can equal the input by chance: always at size 0, once in
                    // 256 at size 1. From 4 bytes on the odds are one in 2^32.
                    if (size >= 4) {
                        EXPECT_NE(file.mid(KCryptoSaltSize + b), plain) << what;
                    }
                    const int cin = MemFd(file), pout = MemFd(QByteArray());
                    // The size passed here counts salt and IV too, whereas EncryptStream takes the
                    // size of the plain data alone.
                    ASSERT_TRUE(DecryptStream(cin, file.size(), pout, hash, pass, cipher, mode, &error))
                        << what << error.toStdString();
                    ASSERT_EQ(FdContents(pout), plain) << what;
                    ::close(cin);
                    ::close(pout);
                }
            }
        }
    }
}

// Whole files: a fresh random salt and IV each time, the data being what the
// stream gives for them.
TEST(CipherFormat, FilesCarryRandomSaltAndIvAndDecrypt)
{
    TTempDir dir;
    const QByteArray plain = Pattern(KCryptoPieceSize + 3, 5);
    const QString src = dir.Write(QStringLiteral("p"), plain);
    for (int cipher = 0; cipher <= 18; ++cipher) {
        const int b = CipherInfo(cipher).BlockBytes;
        // The names are reused for every cipher, so from the second pass on the functions must
        // also replace an existing target.
        const QString a = dir.File(QStringLiteral("a")), a2 = dir.File(QStringLiteral("a2"));
        // cipher % 5 spreads the five modes over the ciphers, so cipher 7 runs in mode 2, without
        // trying every pair again.
        ASSERT_TRUE(EncryptFileWithPassphrase(src, a, 1, QStringLiteral("k"), cipher, cipher % 5));
        ASSERT_TRUE(EncryptFileWithPassphrase(src, a2, 1, QStringLiteral("k"), cipher, cipher % 5));
        const QByteArray file = ReadAll(a), file2 = ReadAll(a2);
        ASSERT_EQ(file.size(), KCryptoSaltSize + b + plain.size());
        EXPECT_NE(file.left(KCryptoSaltSize + b), file2.left(KCryptoSaltSize + b)) << cipher;

        QByteArray iv = file.mid(KCryptoSaltSize, b);
        // RC4 stores no IV, so the slice is empty and a 16-byte filler is passed instead; its
        // bytes do not appear in the output.
        if (iv.isEmpty()) iv = QByteArray(16, '\0');
        const int in = MemFd(plain), out = MemFd(QByteArray());
        // With salt and IV fixed the result is fully determined, so encrypting again with the
        // header taken from the file must reproduce it byte for byte. This ties the file function
        // to the stream function.
        ASSERT_TRUE(EncryptStream(in, plain.size(), out, 1, QStringLiteral("k"), cipher, cipher % 5,
                                  file.left(KCryptoSaltSize), iv));
        EXPECT_EQ(FdContents(out), file) << cipher;
        ::close(in);
        ::close(out);
        ASSERT_TRUE(DecryptFileWithPassphrase(a, dir.File(QStringLiteral("d")), 1, QStringLiteral("k"),
                                              cipher, cipher % 5));
        EXPECT_EQ(ReadAll(dir.File(QStringLiteral("d"))), plain) << cipher;
    }
}

// The rows hit both limits. Cipher 9 gets 128 bits from hash 4 but 512 from hash 3, where the
// digest decides; cipher 0 stops at 448 with that same hash 3, where the cipher decides.
TEST(CipherFormat, KeyLengthIsTheShorterOfCipherAndDigest)
{
    const QByteArray salt("12345678");
    struct {
        int Hash, Cipher, Bits;
    } rows[] = {{0, 15, 160}, {3, 0, 448}, {4, 9, 128}, {3, 9, 512}, {6, 4, 192}, {1, 3, 64}, {3, 12, 512}};
    for (const auto& r : rows)
        EXPECT_EQ(DerivePassphraseKey(r.Hash, r.Cipher, salt, QStringLiteral("x")).size() * 8, r.Bits)
            << r.Hash << " " << r.Cipher;
}

TEST(CipherFormat, OutOfRangeIndicesFallBackToBlowfishCbcAndSha1)
{
    TTempDir dir;
    const QString src = dir.Write(QStringLiteral("p"), Pattern(100, 1));
    const QString a = dir.File(QStringLiteral("a")), b = dir.File(QStringLiteral("b"));
    EXPECT_EQ(CipherInfo(19).Name, CipherInfo(0).Name);
    EXPECT_EQ(CipherInfo(-3).Name, CipherInfo(0).Name);
    ASSERT_TRUE(EncryptFileWithPassphrase(src, a, 12, QStringLiteral("k"), 19, 7));
    // 19 and 7 and 12 read as Blowfish, CBC and SHA-1.
    const QByteArray file = ReadAll(a);
    // 8 bytes of salt, 8 of IV for Blowfish's block, and 100 of data. The decryption below with
    // indices 0, 0, 0 then confirms which algorithms were used.
    EXPECT_EQ(file.size(), 8 + 8 + 100);
    ASSERT_TRUE(DecryptFileWithPassphrase(a, b, 0, QStringLiteral("k"), 0, 0));
    EXPECT_EQ(ReadAll(b), Pattern(100, 1));
}

TEST(CipherFormat, EmptyPassphraseIsRefusedForEncryptionButDecrypts)
{
    TTempDir dir;
    const QString src = dir.Write(QStringLiteral("p"), Pattern(17, 0));
    QString error;
    // The refusal must come with a message and leave no target file behind.
    EXPECT_FALSE(EncryptFileWithPassphrase(src, dir.File(QStringLiteral("e")), 0, QString(), 15, 0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("e"))));

    // A file of an earlier release made with an empty passphrase (Rijndael,
    // CBC, SHA-1; plain byte i = i mod 251).
    const QString old = dir.Write(QStringLiteral("old"),
                                  QByteArray::fromHex("0102030405060708101112131415161718191a1b1c1d1e1f"
                                                      "68fbc82e7880ed0aad0aa41767544f1041"));
    // The stored bytes split into 8 of salt, 16 of IV and 17 of data, one more than a block, so
    // the handling of a partial last block is pinned too. Decryption must go on accepting an empty
    // passphrase, or such files become unreadable.
    ASSERT_TRUE(DecryptFileWithPassphrase(old, dir.File(QStringLiteral("d")), 0, QString(), 15, 0, &error))
        << error.toStdString();
    QByteArray plain(17, '\0');
    for (int i = 0; i < 17; ++i) plain[i] = char(i);
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("d"))), plain);
}

TEST(CipherFormat, WrongPassphraseGoesUndetected)
{
    // The format has no check value: a wrong passphrase yields other bytes.
    TTempDir dir;
    const QByteArray plain = Pattern(64, 3);
    const QString src = dir.Write(QStringLiteral("p"), plain);
    const QString e = dir.File(QStringLiteral("e")), d = dir.File(QStringLiteral("d"));
    ASSERT_TRUE(EncryptFileWithPassphrase(src, e, 1, QStringLiteral("right"), 16, 4));
    // True means only that the file was read and written, so callers cannot use the result to test
    // a passphrase.
    EXPECT_TRUE(DecryptFileWithPassphrase(e, d, 1, QStringLiteral("wrong"), 16, 4));
    EXPECT_NE(ReadAll(d), plain);
}

TEST(CipherFormat, FailuresReturnFalse)
{
    TTempDir dir;
    QString error;
    EXPECT_FALSE(EncryptFileWithPassphrase(dir.File(QStringLiteral("missing")), dir.File(QStringLiteral("o")),
                                           0, QStringLiteral("k"), 15, 0, &error));
    EXPECT_FALSE(error.isEmpty());

    // Shorter than salt plus IV.
    const QString shortFile = dir.Write(QStringLiteral("short"), QByteArray(20, 'x'));
    // Rijndael needs at least 8 + 16 = 24 bytes of header, and the file has 20.
    EXPECT_FALSE(
        DecryptFileWithPassphrase(shortFile, dir.File(QStringLiteral("o2")), 0, QStringLiteral("k"), 15, 0));
    // RC4 has no IV: 8 bytes are a complete empty file.
    const QString rc4 = dir.Write(QStringLiteral("rc4"), QByteArray(8, 'x'));
    EXPECT_TRUE(
        DecryptFileWithPassphrase(rc4, dir.File(QStringLiteral("o3")), 0, QStringLiteral("k"), 12, 0));
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("o3"))).size(), 0);

    // The target is never written through a symbolic link.
    const QString src = dir.Write(QStringLiteral("p"), Pattern(10, 0));
    const QString victim = dir.Write(QStringLiteral("victim"), QByteArray("keep"));
    ASSERT_TRUE(QFile::link(victim, dir.File(QStringLiteral("link"))));
    // Source and passphrase are valid, so the link is the only reason to fail. Reading the victim
    // afterwards shows that it was not truncated either.
    EXPECT_FALSE(
        EncryptFileWithPassphrase(src, dir.File(QStringLiteral("link")), 0, QStringLiteral("k"), 15, 0));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep"));
}

TEST(CipherFormat, AFullDiskIsReportedWithTheSystemsReason)
{
    // Opening /dev/full works, but each write to it fails with ENOSPC, which imitates a full disk
    // without filling one.
    const int out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (out < 0) GTEST_SKIP() << "no /dev/full";
    const int in = MemFd(Pattern(100000, 3));
    ASSERT_GE(in, 0);
    QString error;
    EXPECT_FALSE(EncryptStream(in, 100000, out, 0, QStringLiteral("k"), 15, 0, QByteArray(KCryptoSaltSize, 's'),
                               QByteArray(16, 'v'), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("write failed: "))) << error.toStdString();
    // The reason is compared with strerror's own text, because its wording depends on the system
    // and locale.
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(strerror(ENOSPC)))) << error.toStdString();
    ::close(in);
    ::close(out);
}
