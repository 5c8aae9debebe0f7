// The service running stored S3 rules against s3rver on loopback, in plain
// HTTP (V2 signatures, which s3rver checks) and in HTTPS (V4, unsigned
// payloads) with the peer's certificate trusted through SSL_CERT_FILE:
// objects of two buckets moved to a folder, a folder moved to a bucket
// (a large file in parts), and a kill in the middle of a move that loses
// nothing.

#include "AppStorage.h"
#include "Config.h"
#include "DmAWSS3.h"
#include "PeerScript.h"
#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace {

// Runs the service program as a child process against a local S3 server and checks that objects
// and files arrive whole. The fixture starts the server, can store one rule in the service's
// settings and has an S3 client of its own for seeding buckets. Each test writes the rule and the
// source data before it starts the service, waits for the ready message and polls until the move
// is complete. Results are read from disk: the local folder, and the server's data folder for the
// buckets.
QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    // The i term gives each file its own content, and k / 4099 shifts the 256-byte cycle so that
    // misplaced blocks can show. Byte 0 of file 1 is 7, byte 1 is 38. The int arithmetic holds for
    // the largest size used, 68157443 bytes, where k * 31 reaches 2112880702; at 70 million bytes
    // it would overflow.
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 31 + i * 7 + k / 4099) & 0xff);
    return data;
}

using cxroad::Tree;

QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// s3rver's file for an object's body is named by the key plus this suffix: key a.dat is stored as
// a.dat._S3rver_object.
const QString kObject = QStringLiteral("._S3rver_object");

class ServiceAWSS3 : public ::testing::TestWithParam<bool> {
protected:
    bool Tls() const { return GetParam(); }

    void SetUp() override
    {
        // The skip returns before a peer exists, and TearDown still runs, so TearDown must not
        // rely on peer.
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built";
        QStringList args{QStringLiteral("--bucket"), QStringLiteral("one"),      QStringLiteral("--bucket"),
                         QStringLiteral("two"),      QStringLiteral("--bucket"), QStringLiteral("back")};
        if (Tls()) args << QStringLiteral("--tls");
        peer = std::make_unique<TPeerScript>(QStringLiteral("s3rver_peer.py"), args);
        ASSERT_TRUE(peer->Started()) << peer->Error().toStdString();
        data = peer->ReadyValue(QStringLiteral("data"));
        // Serves the client in this process and must be set before it connects; the service gets
        // the same path from Service().
        if (Tls()) qputenv("SSL_CERT_FILE", QFile::encodeName(peer->ReadyValue(QStringLiteral("cert"))));
        state = MakeStateFolder(t);
        QDir().mkpath(local);
        Account(client);
    }
    void TearDown() override { qunsetenv("SSL_CERT_FILE"); }

    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(peer->Port()); }
    void Account(TDmAWSS3& m) const
    {
        m.Region = 0;
        m.BaseUrl = Host();
        m.UseSSL = Tls();
        m.UseVersion4Signatures = Tls();
        ASSERT_TRUE(m.SetEncKeyID(QStringLiteral("S3RVER")));
        ASSERT_TRUE(m.SetEncAccessKey(QStringLiteral("S3RVER")));
        m.InitAWSS3();
    }
    // The keys of a bucket, as s3rver keeps them on disk.
    QStringList Keys(const QString& bucket) const
    {
        QStringList keys;
        // Parts of uploads in progress lie below ._S3rver_uploads and aren't objects yet, so they
        // are left out. Removing the suffix turns sub/b.dat._S3rver_object into the key sub/b.dat.
        for (const QString& f : Tree(data + QLatin1Char('/') + bucket))
            if (f.endsWith(kObject) && !f.contains(QStringLiteral("._S3rver_uploads")))
                keys << f.chopped(kObject.size());
        return keys;
    }
    QByteArray Object(const QString& bucket, const QString& key) const
    {
        return ReadAll(data + QLatin1Char('/') + bucket + QLatin1Char('/') + key + kObject);
    }
    void Put(const QString& bucket, const QString& key, const QByteArray& bytes)
    {
        // The scratch file is reused by each call and lies outside the local folder, so the
        // service doesn't take it for a file to move.
        const QString file = t.Write(QStringLiteral("put.tmp"), bytes);
        QString error;
        ASSERT_TRUE(client.UploadFileAWSS3(file, bucket, key, error)) << error.toStdString();
    }

    // fetch: both buckets moved into the local folder (each bucket a
    // folder); else the local folder moved to the bucket "back".
    void WriteRule(bool fetch)
    {
        // The store is held open only until this method returns, which is before the tests start
        // the service on the same folder.
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        // The text takes the form [AWSS3]bucket@host:port. When fetching it names bucket one only;
        // the BucketInclName list below brings in two as well.
        const QString s3 = QStringLiteral("[AWSS3]") +
                           (fetch ? QStringLiteral("one") : QStringLiteral("back")) + QLatin1Char('@') +
                           Host();
        const QString folder = QStringLiteral("[WIN]") + local;
        ASSERT_NO_FATAL_FAILURE(WriteOnlyRule(s, 5, fetch ? "From the buckets" : "To the bucket",
                                              fetch ? s3 : folder, fetch ? folder : s3));
        const QString root = QStringLiteral("Quillorex\\RuleID5\\");
        ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
        ASSERT_TRUE(s.WriteBoolean(root + "DmDF\\IncSub", true));
        // Settings sit under the side of the rule that uses them: S3 is the source when fetching
        // and destination ID1 when sending, and the DmWIN path goes to the other side.
        const QString module = fetch ? root + "DmAWSS3Get\\" : root + "DmAWSS3PutID1\\";
        ASSERT_NO_FATAL_FAILURE(cxroad::WriteS3Account(s, module, Host(), Tls()));
        if (fetch) {
            ASSERT_TRUE(s.WriteInteger(module + "BucketId", 1));
            ASSERT_TRUE(s.WriteString(module + "BucketInclName", "one;two"));
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", local));
        } else {
            ASSERT_TRUE(s.WriteString(module + "BucketName", "back"));
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", local));
            ASSERT_TRUE(s.WriteBoolean(module + "UseTempExt", true));
        }
    }

    std::unique_ptr<TServiceProcess> Service(TNotifySocket& notify)
    {
        auto srv = std::make_unique<TServiceProcess>(state, notify.Path());
        if (Tls()) {
            // A changed copy is put back, which keeps the variables already there. QProcess passes
            // on what it has when it starts, so this must come before Start().
            QProcessEnvironment env = srv->Process.processEnvironment();
            env.insert(QStringLiteral("SSL_CERT_FILE"), peer->ReadyValue(QStringLiteral("cert")));
            srv->Process.setProcessEnvironment(env);
        }
        return srv;
    }

    std::string Logs() const
    {
        QString out;
        QDirIterator it(state, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.endsWith(QLatin1String(".log"), Qt::CaseInsensitive))
                out += file + QLatin1Char('\n') + QString::fromUtf8(ReadAll(file)).right(6000);
        }
        return out.toStdString();
    }

    // Declared ahead of local, whose initializer calls t.File. Members are destroyed in reverse,
    // so t also outlives peer and client.
    TTempDir t;
    std::unique_ptr<TPeerScript> peer;
    TDmAWSS3 client;
    QString state, data;
    const QString local = t.File(QStringLiteral("local"));
};

}  // namespace

TEST_P(ServiceAWSS3, MovesObjectsFromTwoBuckets)
{
    WriteRule(true);
    Put(QStringLiteral("one"), QStringLiteral("a.dat"), Content(1, 100001));
    Put(QStringLiteral("one"), QStringLiteral("sub/b.dat"), Content(2, 100002));
    Put(QStringLiteral("two"), QStringLiteral("a.dat"), Content(3, 100003));
    Put(QStringLiteral("two"), QStringLiteral("x/y/c.dat"), Content(4, 100004));
    Put(QStringLiteral("back"), QStringLiteral("stays.dat"), Content(5, 10));
    // The order matters: names[i] pairs with Content(i + 1, 100001 + i) below, so one/sub/b.dat at
    // index 1 is checked against Content(2, 100002).
    const QStringList names{QStringLiteral("one/a.dat"), QStringLiteral("one/sub/b.dat"),
                            QStringLiteral("two/a.dat"), QStringLiteral("two/x/y/c.dat")};
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // Both ends are tested, since a file can be in both places between its arrival and the
    // deletion of its source. The result is asserted only after the stop, so that a failure prints
    // the finished output and logs.
    const bool moved = WaitFor([&] {
        return Keys(QStringLiteral("one")).isEmpty() && Keys(QStringLiteral("two")).isEmpty() &&
               Tree(local) == Sorted(names);
    });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadAll(local + QLatin1Char('/') + names[i]), Content(i + 1, 100001 + i)) << i;
    EXPECT_EQ(Keys(QStringLiteral("back")), QStringList{QStringLiteral("stays.dat")});
}

TEST_P(ServiceAWSS3, MovesAFolderToABucket)
{
    WriteRule(false);
    const QStringList names{QStringLiteral("u0.dat"), QStringLiteral("sub/u1.dat"),
                            QStringLiteral("big.bin")};
    t.Write(QStringLiteral("local/u0.dat"), Content(0, 200000));
    t.Write(QStringLiteral("local/sub/u1.dat"), Content(1, 200001));
    // Above the part threshold.
    const QByteArray big = Content(2, (65 << 20) + 3);
    // 65 MiB and 3 bytes, 68157443 in all; being odd, the size is no multiple of an even part
    // size, so a short last part is covered.
    t.Write(QStringLiteral("local/big.bin"), big);
    // An older object of one name is replaced whole.
    Put(QStringLiteral("back"), QStringLiteral("u0.dat"), "old");
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    const bool moved = WaitFor([&] {
        QStringList keys = Keys(QStringLiteral("back"));
        // A key for the folder itself may exist and isn't one of the moved files, so it is dropped
        // before comparing. If there is none, nothing changes.
        keys.removeAll(QStringLiteral("sub/"));
        return Tree(local).isEmpty() && keys == Sorted(names);
    });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(moved) << srv->Output().toStdString() << Logs() << Tree(local).join(' ').toStdString()
                       << " | " << Keys(QStringLiteral("back")).join(' ').toStdString();
    EXPECT_EQ(Object(QStringLiteral("back"), QStringLiteral("u0.dat")), Content(0, 200000));
    EXPECT_EQ(Object(QStringLiteral("back"), QStringLiteral("sub/u1.dat")), Content(1, 200001));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 65 MiB of data.
    EXPECT_TRUE(Object(QStringLiteral("back"), QStringLiteral("big.bin")) == big);
}

// Killed while moving from the buckets: right after the kill each object
// is whole in its bucket or in the folder; after a restart every object
// arrives whole and the buckets are empty.
TEST_P(ServiceAWSS3, KillDuringFetchLosesNothing)
{
    WriteRule(true);
    const int count = 10, size = 3 * 1024 * 1024;
    for (int i = 0; i < count; ++i)
        Put(QStringLiteral("one"), QStringLiteral("big%1.bin").arg(i), Content(i, size));
    {
        TNotifySocket notify(t.File(QStringLiteral("notify1.sock")));
        auto srv = Service(notify);
        ASSERT_TRUE(srv->Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
        // Waits for the first sign of progress, a local file or a missing object. With 10 objects
        // of 3 MiB the kill is then likely to fall within the move.
        ASSERT_TRUE(
            WaitFor([&] { return !Tree(local).isEmpty() || Keys(QStringLiteral("one")).size() < count; }));
        // SIGKILL can't be caught, so the service has no chance to finish or tidy up.
        srv->Signal(SIGKILL);
        ASSERT_TRUE(srv->WaitForExit());
    }
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("big%1.bin").arg(i);
        const bool there = Keys(QStringLiteral("one")).contains(name);
        // Only the final name counts as arrived. An object may be in both places, copied but not
        // yet deleted from the bucket; then both copies must be whole.
        const bool here = QFileInfo::exists(local + "/one/" + name);
        EXPECT_TRUE(there || here) << name.toStdString();
        if (there) {
            EXPECT_TRUE(Object(QStringLiteral("one"), name) == Content(i, size)) << name.toStdString();
        }
        if (here) {
            EXPECT_TRUE(ReadAll(local + "/one/" + name) == Content(i, size)) << name.toStdString();
        }
    }
    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    auto srv = Service(notify);
    ASSERT_TRUE(srv->Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv->Output().toStdString();
    // The file count must be exactly 10, so a partial file left under another name by the killed
    // run also keeps this false.
    const bool done =
        WaitFor([&] { return Keys(QStringLiteral("one")).isEmpty() && Tree(local).size() == count; });
    srv->Signal(SIGTERM);
    ASSERT_TRUE(srv->WaitForExit());
    ASSERT_TRUE(done) << Logs() << "\nlocal: " << Tree(local).join(' ').toStdString()
                      << "\nbucket: " << Keys(QStringLiteral("one")).join(' ').toStdString()
                      << "\nstate: " << Tree(state).join(' ').toStdString();
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(ReadAll(QStringLiteral("%1/one/big%2.bin").arg(local).arg(i)) == Content(i, size)) << i;
}

// Bool() yields false and true, so each test runs once as Plain and once as Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServiceAWSS3, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });
