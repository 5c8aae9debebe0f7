// The WebDAV module's operations against apache's mod_dav on loopback:
// existence is found, absent or unknown (never "absent" on an error),
// missing collections are made from the top, a file sent is checked on
// the server, and a rename replaces an existing file whole.

#include "DmWebDAV.h"
#include "PeerScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

class DmWebDAVApache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
            GTEST_SKIP() << "apache2 is not installed";
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Dav = Peer.ReadyValue(QStringLiteral("dav"));
        Url = QStringLiteral("http://127.0.0.1:%1/dav/").arg(Peer.Port());
        M.Username = QStringLiteral("cx");
        ASSERT_TRUE(M.SetEncUserPassword(QStringLiteral("secret")));
        M.OnLog = [this](int, const QString& text) { Lines << text; };
        if (qEnvironmentVariableIsSet("CX_TEST_TRACE"))
            M.Http.OnTrace = [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };
        QString error;
        ASSERT_TRUE(M.ConnectWebDAV(Url, error)) << error.toStdString();
    }
    int Open(const QByteArray& data)
    {
        T.Write(QStringLiteral("f"), data);
        return ::open(QFile::encodeName(T.File(QStringLiteral("f"))).constData(), O_RDONLY);
    }

    TPeerScript Peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("basic")}};
    TTempDir T;
    TDmWebDAV M;
    QString Dav, Url;
    QStringList Lines;
};

}  // namespace

TEST_F(DmWebDAVApache, ExistsAbsentOrUnknown)
{
    QString error;
    const int fd = Open("content");
    ASSERT_TRUE(M.UploadFileWebDAV(fd, 7, Url + QStringLiteral("there.txt"), error)) << error.toStdString();
    ::close(fd);
    EXPECT_EQ(M.FileExistsWebDAV(Url + QStringLiteral("there.txt")), TExistProbe::Taken);
    EXPECT_EQ(M.FileExistsWebDAV(Url + QStringLiteral("absent.txt")), TExistProbe::Free);
    // A refused login tells nothing about the file: the attempt must fail.
    TDmWebDAV wrong;
    wrong.Username = QStringLiteral("cx");
    ASSERT_TRUE(wrong.SetEncUserPassword(QStringLiteral("wrong")));
    ASSERT_TRUE(wrong.ConnectWebDAV(Url, error));
    EXPECT_EQ(wrong.FileExistsWebDAV(Url + QStringLiteral("absent.txt")), TExistProbe::Failed);
    EXPECT_EQ(wrong.FileExistsWebDAV(Url + QStringLiteral("there.txt")), TExistProbe::Failed);
}

TEST_F(DmWebDAVApache, MissingCollectionsAreMadeFromTheTop)
{
    QString error;
    ASSERT_TRUE(M.AddPathWebDAV(Url, QStringLiteral("a/b c/d"), error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(Dav + QStringLiteral("/a/b c/d")).isDir());
    EXPECT_TRUE(M.PathExistsWebDAV(Url + QStringLiteral("a/b%20c/d/")));
    EXPECT_FALSE(M.AddPathWebDAV(Url, QStringLiteral("a/../x"), error));
}

TEST_F(DmWebDAVApache, RenameReplacesAnExistingFileWhole)
{
    QString error;
    int fd = Open("old");
    ASSERT_TRUE(M.UploadFileWebDAV(fd, 3, Url + QStringLiteral("r.txt"), error));
    ::close(fd);
    const QByteArray data(200000, 'n');
    fd = Open(data);
    ASSERT_TRUE(M.UploadFileWebDAV(fd, data.size(), Url + QStringLiteral("r.txt.tmp"), error));
    ::close(fd);
    ASSERT_TRUE(M.RenameFileWebDAV(Url + QStringLiteral("r.txt.tmp"), Url + QStringLiteral("r.txt")));
    EXPECT_EQ(ReadAll(Dav + QStringLiteral("/r.txt")), data);
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/r.txt.tmp")));
}

// The size announced must be what the file gives; the server's size is
// checked after the upload.
TEST_F(DmWebDAVApache, UploadOfAShorterFileFails)
{
    QString error;
    const int fd = Open("12345");
    EXPECT_FALSE(M.UploadFileWebDAV(fd, 10, Url + QStringLiteral("short.txt"), error));
    ::close(fd);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DmWebDAVApache, LegacyVersionsAreRefusedClearly)
{
    // SSL 2 (no longer in the library) and TLS 1.0 / 1.1 (refused): the
    // request fails, saying why.
    for (int legacy : {2, 4, 5}) {
        Lines.clear();
        M.SSLVersions = legacy;
        QString error;
        ASSERT_TRUE(M.ConnectWebDAV(Url, error));
        EXPECT_EQ(M.FileExistsWebDAV(Url + QStringLiteral("x")), TExistProbe::Failed) << legacy;
        EXPECT_TRUE(Lines.join('\n').contains(QStringLiteral("before 1.2, which are refused"))) << legacy;
    }
}

namespace {

// The stand-in store of http_bad_peer.py, which refuses every MOVE onto an
// existing name and answers PROPPATCH with a 207 of its own verdict.
class DmWebDAVStrict : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Url = QStringLiteral("http://127.0.0.1:%1/strict/").arg(Peer.Port());
        M.OnLog = [this](int, const QString& text) { Lines << text; };
        QString error;
        ASSERT_TRUE(M.ConnectWebDAV(Url, error)) << error.toStdString();
    }
    bool Send(const QString& name, const QByteArray& data)
    {
        T.Write(QStringLiteral("up"), data);
        const int fd = ::open(QFile::encodeName(T.File(QStringLiteral("up"))).constData(), O_RDONLY);
        QString error;
        const bool ok = M.UploadFileWebDAV(fd, data.size(), Url + name, error);
        ::close(fd);
        return ok;
    }
    QByteArray Fetch(const QString& name)
    {
        const QByteArray path = QFile::encodeName(T.File(QStringLiteral("down")));
        ::unlink(path.constData());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        qint64 got = 0;
        QString error;
        const bool ok = M.DownloadWebDAV(Url + name, fd, got, error);
        ::close(fd);
        return ok ? ReadAll(T.File(QStringLiteral("down"))) : QByteArray("<missing>");
    }

    TPeerScript Peer{QStringLiteral("http_bad_peer.py"), {}};
    TTempDir T;
    TDmWebDAV M;
    QString Url;
    QStringList Lines;
};

}  // namespace

// Overwrite refused: the old file moves aside, the new one in, and the old
// one goes last; nothing but the new file is left.
TEST_F(DmWebDAVStrict, RenameOverARefusingServerReplacesTheFileWhole)
{
    ASSERT_TRUE(Send(QStringLiteral("r.txt"), "old"));
    const QByteArray data(150000, 'n');
    ASSERT_TRUE(Send(QStringLiteral("r.txt.tmp"), data));
    ASSERT_TRUE(M.RenameFileWebDAV(Url + QStringLiteral("r.txt.tmp"), Url + QStringLiteral("r.txt")))
        << Lines.join('\n').toStdString();
    EXPECT_EQ(Fetch(QStringLiteral("r.txt")), data);
    EXPECT_EQ(M.Probe(Url + QStringLiteral("r.txt.tmp")), TDavKind::Absent);
    EXPECT_EQ(M.Probe(Url + QStringLiteral("r.txt.old1")), TDavKind::Absent);
}

// A PROPPATCH answered 207 sets the time only where its propstat says 200.
TEST_F(DmWebDAVStrict, TimeIsSetOnlyWhereThePropstatSaysSo)
{
    const struct {
        const char* Name;
        bool Set;
    } cases[] = {{"settable.txt", true}, {"refused.txt", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Send(QString::fromLatin1(c.Name), "x"));
        QString error;
        EXPECT_EQ(M.SetLastModifiedWebDAV(Url + QString::fromLatin1(c.Name), 1700000000, error), c.Set)
            << error.toStdString();
        EXPECT_EQ(error.contains(QStringLiteral("403")), !c.Set) << error.toStdString();
    }
}

// UseUrlEncoding off: a name is taken as URL-encoded already, so an escape
// in it is not encoded again.
TEST_F(DmWebDAVApache, UrlEncodingOffTakesNamesAsEncoded)
{
    struct {
        bool Encode;
        const char* File;
        const char* Folder;
    } cases[] = {{true, "p%41.txt", "q%41"}, {false, "pA.txt", "qA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        M.UseUrlEncoding = c.Encode;
        QString error;
        const int fd = Open("enc");
        // What a delivery makes of the names "p%41.txt" and "q%41".
        ASSERT_TRUE(M.UploadFileWebDAV(fd, 3, Url + QStringLiteral("p%2541.txt"), error)) << error.toStdString();
        ::close(fd);
        ASSERT_TRUE(M.AddPathWebDAV(Url, QStringLiteral("q%41"), error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo(Dav + QLatin1Char('/') + QLatin1String(c.File)).isFile())
            << QDir(Dav).entryList().join(' ').toStdString();
        EXPECT_TRUE(QFileInfo(Dav + QLatin1Char('/') + QLatin1String(c.Folder)).isDir());
        std::vector<TDavItem> items;
        ASSERT_TRUE(M.ListWebDAV(Url, items, error)) << error.toStdString();
        bool listed = false;
        for (const TDavItem& i : items) listed |= i.Name == QLatin1String(c.File);
        EXPECT_TRUE(listed);
        QFile::remove(Dav + QLatin1Char('/') + QLatin1String(c.File));
        QDir(Dav + QLatin1Char('/') + QLatin1String(c.Folder)).removeRecursively();
    }
}

// With an owner text the upload runs under a write lock in that name,
// which another client sees meanwhile; afterwards the file is free again.
TEST_F(DmWebDAVApache, OwnerTextHoldsALockWhileTheUploadRuns)
{
    M.OwnerRes = QStringLiteral("CorventaX <rule 7>");
    const QString file = Url + QStringLiteral("locked.bin");
    THttpSession other;
    THttpOptions o;
    o.User = "cx";
    o.Password = "secret";
    other.SetOptions(o);
    std::string seen;
    M.Http.OnProgress = [&](int64_t, int64_t total) {
        // During the upload itself, not its LOCK.
        if (!seen.empty() || total < (1 << 20)) return;
        THttpRequest r;
        r.Method = "PROPFIND";
        r.Url = file.toStdString();
        r.Headers = {"Depth: 0", "Content-Type: application/xml"};
        r.Body = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:lockdiscovery/></D:prop></D:propfind>";
        seen = other.Perform(r).Body;
    };
    const QByteArray data(2 << 20, 'l');
    const int fd = Open(data);
    QString error;
    ASSERT_TRUE(M.UploadFileWebDAV(fd, data.size(), file, error)) << error.toStdString();
    ::close(fd);
    M.Http.OnProgress = nullptr;
    EXPECT_NE(seen.find("CorventaX &lt;rule 7&gt;"), std::string::npos) << seen << Lines.join('\n').toStdString();
    EXPECT_EQ(ReadAll(Dav + QStringLiteral("/locked.bin")), data);
    // Unlocked: another client may write it.
    THttpRequest put;
    put.Method = "PUT";
    put.Url = file.toStdString();
    put.Body = "after";
    EXPECT_EQ(other.Perform(put).Code / 100, 2);
}

// A certificate the client refuses ends the handshake with the client's
// alert, which the module tells at once as its error line.
TEST(DmWebDAVTls, RefusedCertificateIsToldAsTheClientsAlert)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
    TPeerScript peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--tls"), QStringLiteral("--auth"), QStringLiteral("none")}};
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    qunsetenv("SSL_CERT_FILE");  // the system's roots know nothing of the peer
    const QString url = QStringLiteral("https://127.0.0.1:%1/dav/").arg(peer.Port());
    TDmWebDAV m;
    QStringList logged;
    m.OnLog = [&](int level, const QString& text) {
        if (level == 1) logged << text;
    };
    QString error;
    ASSERT_TRUE(m.ConnectWebDAV(url, error)) << error.toStdString();
    EXPECT_FALSE(m.PathExistsWebDAV(url));
    const QString line = QStringLiteral("Errorcode: 48, Fatal: -1, Remote: 0");
    EXPECT_TRUE(m.CtrlInfo.GetText().contains(line)) << m.CtrlInfo.GetText().toStdString();
    EXPECT_TRUE(logged.contains(line)) << logged.join('\n').toStdString();
}
