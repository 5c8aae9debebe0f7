// Client-side protection of S3 objects against s3rver: what is stored is
// not the clear text (small objects and one in parts), a module holding
// the key (PEM, or a PKCS#12 file behind a password) gets the file back
// whole, and a changed byte, a foreign protection format, a module without
// the key or a read that does not ask for the protection all fail.

#include "DmAWSS3.h"
#include "PeerScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kBucket = QStringLiteral("one");
const QString kObject = QStringLiteral("._S3rver_object");

class DmAWSS3Protect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Data = Peer.ReadyValue(QStringLiteral("data")) + QLatin1Char('/') + kBucket + QLatin1Char('/');
        Cert = T.File(QStringLiteral("cert.pem"));
        Key = T.File(QStringLiteral("key.pem"));
        Pfx = T.File(QStringLiteral("both.p12"));
        ASSERT_TRUE(MakeTestCertificate(QStringLiteral("/CN=CorventaX protection test"), Cert, Key, Pfx,
                                        QStringLiteral("p12 secret")));
    }
    void Account(TDmAWSS3& m) const
    {
        m.Region = 0;
        m.BaseUrl = QStringLiteral("127.0.0.1:%1").arg(Peer.Port());
        m.UseSSL = false;
        ASSERT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
        ASSERT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
        m.InitAWSS3();
    }
    bool Put(TDmAWSS3& m, const QString& key, const QByteArray& data, QString& error)
    {
        const QString file = T.Write(QStringLiteral("up"), data);
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        const bool ok = m.UploadFdAWSS3(fd, data.size(), kBucket, key, false, error);
        ::close(fd);
        return ok;
    }
    // The object's stored bytes into a local file; its protection in info.
    bool Fetch(TDmAWSS3& m, const QString& key, const QString& file, QByteArray* info, QString& error)
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        return m.ReadObjectAWSS3(
            kBucket, key, [&](const char* d, size_t n) { return f.write(d, qint64(n)) == qint64(n); }, error,
            info);
    }
    QByteArray Stored(const QString& key) const { return ReadAll(Data + key + kObject); }

    TPeerScript Peer{QStringLiteral("s3rver_peer.py"), {QStringLiteral("--bucket"), kBucket}};
    TTempDir T;
    QString Data, Cert, Key, Pfx;
};

}  // namespace

TEST_F(DmAWSS3Protect, ProtectedObjectsComeBackOnlyWithTheKey)
{
    TDmAWSS3 up;
    up.UseProtection = true;
    up.CertFile = Cert;
    up.MultipartThreshold = 5 << 20;
    up.PartSize = 5 << 20;
    Account(up);
    const QByteArray small = QByteArray("the clear text, repeated. ").repeated(40);
    const QByteArray large = TestBytes((6 << 20) + 3, 7);
    QString error;
    ASSERT_TRUE(Put(up, QStringLiteral("small.txt"), small, error)) << error.toStdString();
    ASSERT_TRUE(Put(up, QStringLiteral("large.bin"), large, error)) << error.toStdString();
    ASSERT_TRUE(Put(up, QStringLiteral("empty"), QByteArray(), error)) << error.toStdString();
    // A temporary name's object copied over the final one keeps its protection.
    ASSERT_TRUE(Put(up, QStringLiteral("renamed.tmp"), small, error)) << error.toStdString();
    ASSERT_TRUE(up.RenameObjectAWSS3(kBucket, QStringLiteral("renamed.tmp"), QStringLiteral("renamed")));
    // Stored: as long as the file, and not its text.
    EXPECT_EQ(Stored(QStringLiteral("small.txt")).size(), small.size());
    EXPECT_FALSE(Stored(QStringLiteral("small.txt")).contains("clear text"));
    EXPECT_EQ(Stored(QStringLiteral("large.bin")).size(), large.size());
    EXPECT_NE(Stored(QStringLiteral("large.bin")).left(4096), large.left(4096));

    // The key from a PKCS#12 file behind its password.
    TDmAWSS3 down;
    down.CertFile = Pfx;
    down.PrivateKeyFile = Pfx;
    ASSERT_TRUE(down.SetEncCertFilePassword(QStringLiteral("p12 secret")));
    ASSERT_TRUE(down.SetEncPrivateKeyFilePassword(QStringLiteral("p12 secret")));
    Account(down);
    ASSERT_TRUE(down.Protection.CanUnprotect());
    struct {
        QString Key;
        QByteArray Clear;
    } objects[] = {{QStringLiteral("small.txt"), small},
                   {QStringLiteral("large.bin"), large},
                   {QStringLiteral("empty"), QByteArray()},
                   {QStringLiteral("renamed"), small}};
    for (const auto& o : objects) {
        SCOPED_TRACE(o.Key.toStdString());
        const QString file = T.File(QStringLiteral("got"));
        QByteArray info;
        ASSERT_TRUE(Fetch(down, o.Key, file, &info, error)) << error.toStdString();
        ASSERT_FALSE(info.isEmpty());
        ASSERT_TRUE(down.UnprotectFileAWSS3(info, file, error)) << error.toStdString();
        EXPECT_EQ(ReadAll(file), o.Clear);
    }
    EXPECT_TRUE(down.CtrlInfo.GetText().contains(QStringLiteral("Issuer: /CN=CorventaX protection test")))
        << down.CtrlInfo.GetText().toStdString();
    EXPECT_TRUE(down.CtrlInfo.GetText().contains(QStringLiteral("Key encryption algorithm: rsaesOaep")))
        << down.CtrlInfo.GetText().toStdString();

    const QString file = T.File(QStringLiteral("bad"));
    QByteArray info;
    // A read that does not ask for the protection gets no ciphertext.
    EXPECT_FALSE(Fetch(down, QStringLiteral("small.txt"), file, nullptr, error));
    // One changed byte of the stored object.
    ASSERT_TRUE(Fetch(down, QStringLiteral("small.txt"), file, &info, error));
    QByteArray bytes = ReadAll(file);
    bytes[100] = char(bytes[100] ^ 1);
    T.Write(QStringLiteral("bad"), bytes);
    error.clear();
    EXPECT_FALSE(down.UnprotectFileAWSS3(info, file, error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not authenticate"))) << error.toStdString();
    EXPECT_EQ(ReadAll(file), bytes) << "a failed unprotect leaves the file as it was";
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".clear")));
    // Another format under the same metadata entry.
    ASSERT_TRUE(Fetch(down, QStringLiteral("small.txt"), file, &info, error));
    error.clear();
    EXPECT_FALSE(down.UnprotectFileAWSS3(QByteArray("\x30\x03\x02\x01\x00", 5), file, error));
    EXPECT_TRUE(error.contains(QStringLiteral("format"))) << error.toStdString();
    // The certificate without its key.
    TDmAWSS3 nokey;
    nokey.CertFile = Cert;
    Account(nokey);
    error.clear();
    EXPECT_FALSE(nokey.UnprotectFileAWSS3(info, file, error));
    EXPECT_TRUE(error.contains(QStringLiteral("private key"))) << error.toStdString();
}

// Protection asked for without a certificate that loads: nothing goes out,
// and the load's failure is logged at Init.
TEST_F(DmAWSS3Protect, NoCertificateNothingSent)
{
    TDmAWSS3 up;
    QStringList lines;
    up.OnLog = [&](int, const QString& text) { lines << text; };
    up.UseProtection = true;
    up.CertFile = T.Write(QStringLiteral("not-a-cert.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n");
    Account(up);
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("InitAWSS3 Cert LoadFromFile Error: ")))
        << lines.join('\n').toStdString();
    QString error;
    EXPECT_FALSE(Put(up, QStringLiteral("plain"), "clear", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(Data + QStringLiteral("plain") + kObject));
}
