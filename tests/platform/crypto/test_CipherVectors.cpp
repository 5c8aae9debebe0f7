#include <gtest/gtest.h>

#include "CipherTable.h"
#include "CryptoFileFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <set>

#include <sys/mman.h>
#include <unistd.h>

// Whole encrypted files made by the cipher library of earlier releases, with
// salt 01..08, IV 10 11 12 ... and plain byte i = i mod 251. The fixture is a
// subset of the full set: every cipher x mode with SHA-1 at 0, 1, 13, 16 and
// 17 bytes, the 8195-byte files of RC4 and of one cipher per mode (Rijndael
// CBC, Blowfish 8-bit CFB, Twofish block CFB, ICE OFB, MARS CTR), every hash
// with Rijndael and Blowfish in CBC, MARS with MD4 and the empty passphrase.

namespace {

struct TVector {
    int Cipher = 0;
    QString Name;
    int Mode = 0;
    int Hash = 0;
    QString Passphrase;
    qint64 PlainLen = 0;
    int KeyBits = 0;
    QByteArray File;
};

QString FixturePath()
{
    return QString::fromUtf8(CX_TEST_SOURCE_DIR) + QStringLiteral("/data/encrypted-file-vectors.tsv");
}

std::vector<TVector> LoadVectors()
{
    std::vector<TVector> rows;
    QFile f(FixturePath());
    if (!f.open(QIODevice::ReadOnly)) return rows;
    f.readLine();  // column names
    while (!f.atEnd()) {
        const QList<QByteArray> c = f.readLine().trimmed().split('\t');
        if (c.size() < 8) continue;
        TVector v;
        v.Cipher = c[0].toInt();
        v.Name = QString::fromUtf8(c[1]);
        v.Mode = c[2] == "-" ? 0 : c[2].toInt();
        v.Hash = c[3].toInt();
        v.Passphrase = QString::fromUtf8(c[4]);
        v.PlainLen = c[5].toLongLong();
        v.KeyBits = c[6].toInt();
        v.File = QByteArray::fromHex(c[7]);
        rows.push_back(v);
    }
    return rows;
}

QByteArray Plain(qint64 n)
{
    QByteArray b(n, '\0');
    for (qint64 i = 0; i < n; ++i) b[i] = char(i % 251);
    return b;
}

// A descriptor over memory holding data, positioned at its start.
int MemFd(const QByteArray& data)
{
    const int fd = memfd_create("cx-vector", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (!data.isEmpty() && ::write(fd, data.constData(), size_t(data.size())) != data.size()) return -1;
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

QByteArray FdContents(int fd)
{
    QByteArray out;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, r);
    return out;
}

QString Describe(const TVector& v)
{
    return QStringLiteral("%1 mode %2 hash %3 len %4").arg(v.Name).arg(v.Mode).arg(v.Hash).arg(v.PlainLen);
}

}  // namespace

TEST(CipherVectors, FixtureCoversEveryCipherModeAndHash)
{
    const auto rows = LoadVectors();
    ASSERT_FALSE(rows.empty()) << FixturePath().toStdString();
    std::set<std::pair<int, int>> cipherModes;
    std::set<int> hashes;
    for (const auto& v : rows) {
        cipherModes.insert({v.Cipher, v.Cipher == KCipherRc4 ? 0 : v.Mode});
        hashes.insert(v.Hash);
    }
    EXPECT_EQ(cipherModes.size(), size_t(18 * 5 + 1));
    EXPECT_EQ(hashes.size(), size_t(10));
}

TEST(CipherVectors, EveryFileReproducesEncryptingAndDecrypting)
{
    const auto rows = LoadVectors();
    ASSERT_FALSE(rows.empty());
    for (const auto& v : rows) {
        const int header = CryptoHeaderSize(v.Cipher);
        ASSERT_EQ(v.File.size(), header + v.PlainLen) << Describe(v).toStdString();
        const QByteArray salt = v.File.left(KCryptoSaltSize);
        QByteArray iv = v.File.mid(KCryptoSaltSize, header - KCryptoSaltSize);
        if (iv.isEmpty()) iv = QByteArray(16, '\0');
        EXPECT_EQ(int(DerivePassphraseKey(v.Hash, v.Cipher, salt, v.Passphrase).size()) * 8, v.KeyBits)
            << Describe(v).toStdString();

        const QByteArray plain = Plain(v.PlainLen);
        const int in = MemFd(plain), out = MemFd(QByteArray());
        ASSERT_TRUE(in >= 0 && out >= 0);
        QString error;
        EXPECT_TRUE(
            EncryptStream(in, v.PlainLen, out, v.Hash, v.Passphrase, v.Cipher, v.Mode, salt, iv, &error))
            << error.toStdString();
        const QByteArray made = FdContents(out);
        ::close(in);
        ::close(out);
        if (made != v.File) ADD_FAILURE() << "encrypt " << Describe(v).toStdString();

        const int cin = MemFd(v.File), pout = MemFd(QByteArray());
        EXPECT_TRUE(DecryptStream(cin, v.File.size(), pout, v.Hash, v.Passphrase, v.Cipher, v.Mode, &error))
            << error.toStdString();
        if (FdContents(pout) != plain) ADD_FAILURE() << "decrypt " << Describe(v).toStdString();
        ::close(cin);
        ::close(pout);
    }
}
