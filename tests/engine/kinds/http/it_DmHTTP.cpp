// The HTTP module's requests against apache on loopback: a POST of a text
// and of a file, a multipart form and a PUT arrive whole at the CGI script
// that keeps them; a form whose named file is missing is not sent, one that
// names no file carries its fields; a refused
// code fails the request.

#include "DmHTTP.h"
#include "PeerScript.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

class DmHTTPApache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        Posted = Peer.ReadyValue(QStringLiteral("posted"));
        Cgi = QStringLiteral("http://127.0.0.1:%1/cgi-bin/keep.cgi").arg(Peer.Port());
        QString error;
        ASSERT_TRUE(M.ConnectHTTP(error)) << error.toStdString();
    }
    QStringList Kept() const { return QDir(Posted).entryList({QStringLiteral("*.body")}, QDir::Files, QDir::Name); }
    QByteArray Body(int i) const { return ReadAll(Posted + QStringLiteral("/%1.body").arg(i, 4, 10, QLatin1Char('0'))); }
    QByteArray Meta(int i) const { return ReadAll(Posted + QStringLiteral("/%1.meta").arg(i, 4, 10, QLatin1Char('0'))); }

    TPeerScript Peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("none")}};
    TTempDir T;
    TDmHTTP M;
    QString Posted, Cgi;
};

}  // namespace

TEST_F(DmHTTPApache, PostPutAndFormArriveWhole)
{
    QByteArray data(300000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7 % 251);
    T.Write(QStringLiteral("f.bin"), data);
    const QString file = T.File(QStringLiteral("f.bin"));
    M.ContentType = 0;
    ASSERT_TRUE(M.PostHTTP(Cgi, QStringLiteral("a text"), QString()));
    M.ContentType = 1;
    ASSERT_TRUE(M.PostHTTP(Cgi, QString(), file));
    ASSERT_TRUE(M.PutHTTP(Cgi, QString(), file));
    ASSERT_TRUE(M.PostHTTPWebFrm(Cgi, {QStringLiteral("who=cx")}, QStringLiteral("upload"), QStringLiteral("name.bin"),
                                 file, QStringLiteral("application/octet-stream")));
    ASSERT_EQ(Kept().size(), 4);
    EXPECT_EQ(Body(0), "a text");
    EXPECT_EQ(Body(1), data);
    EXPECT_EQ(Body(2), data);
    EXPECT_TRUE(Meta(2).startsWith("PUT"));
    const QByteArray form = Body(3);
    EXPECT_TRUE(Meta(3).contains("multipart/form-data"));
    EXPECT_TRUE(form.contains("name=\"who\"\r\n\r\ncx"));
    EXPECT_TRUE(form.contains("filename=\"name.bin\""));
    EXPECT_TRUE(form.contains(data));
}

// Without the file the form would be reported delivered with nothing in it.
TEST_F(DmHTTPApache, FormWithoutItsFileIsNotSent)
{
    EXPECT_FALSE(M.PostHTTPWebFrm(Cgi, {QStringLiteral("who=cx")}, QStringLiteral("upload"), QStringLiteral("x"),
                                  T.File(QStringLiteral("missing.bin")), QString()));
    M.ContentType = 1;
    EXPECT_FALSE(M.PutHTTP(Cgi, QString(), T.File(QStringLiteral("missing.bin"))));
    EXPECT_TRUE(Kept().isEmpty());
}

// A form that names no file carries its fields alone.
TEST_F(DmHTTPApache, FormWithoutAFileNamedSendsItsFields)
{
    ASSERT_TRUE(M.PostHTTPWebFrm(Cgi, {QStringLiteral("who=cx"), QStringLiteral("what=note")}, QStringLiteral("upload"),
                                 QStringLiteral("x"), QStringLiteral("  "), QString()));
    ASSERT_EQ(Kept().size(), 1);
    const QByteArray form = Body(0);
    EXPECT_TRUE(Meta(0).contains("multipart/form-data"));
    EXPECT_TRUE(form.contains("name=\"who\"\r\n\r\ncx"));
    EXPECT_TRUE(form.contains("name=\"what\"\r\n\r\nnote"));
    EXPECT_FALSE(form.contains("filename="));
}

TEST_F(DmHTTPApache, RefusedCodeFailsTheRequest)
{
    M.ContentType = 0;
    EXPECT_FALSE(M.PostHTTP(QStringLiteral("http://127.0.0.1:%1/nothing/here").arg(Peer.Port()), QStringLiteral("x"), QString()));
    M.SuccessCodeType = 1;
    M.SuccessCode = QStringLiteral("201");
    EXPECT_FALSE(M.PostHTTP(Cgi, QStringLiteral("x"), QString()));
}

// A POST, a PUT and a form that are redirected go again with their content,
// to another host too, where the login does not follow; a 303 is followed
// by a GET of the place it names.
TEST_F(DmHTTPApache, RedirectedRequestsArriveWhole)
{
    const QByteArray data(100000, 'r');
    T.Write(QStringLiteral("f.bin"), data);
    const QString file = T.File(QStringLiteral("f.bin"));
    auto url = [this](const char* prefix) {
        return QStringLiteral("http://127.0.0.1:%1/%2/cgi-bin/keep.cgi").arg(Peer.Port()).arg(QLatin1String(prefix));
    };
    QStringList trace;
    M.Http.OnTrace = [&](const std::string& line) { trace << QString::fromStdString(line); };
    M.Username = QStringLiteral("cx");
    ASSERT_TRUE(M.SetEncUserPassword(QStringLiteral("secret")));
    QString error;
    ASSERT_TRUE(M.ConnectHTTP(error)) << error.toStdString();
    M.ContentType = 1;
    ASSERT_TRUE(M.PostHTTP(url("moved-here"), QString(), file));
    ASSERT_TRUE(M.PutHTTP(url("moved-away"), QString(), file)) << trace.join('\n').toStdString();
    ASSERT_TRUE(M.PostHTTPWebFrm(url("moved-away"), {QStringLiteral("who=cx")}, QStringLiteral("upload"),
                                 QStringLiteral("n.bin"), file, QStringLiteral("application/octet-stream")));
    M.ContentType = 0;
    ASSERT_TRUE(M.PostHTTP(url("see-other"), QStringLiteral("taken"), QString()));
    ASSERT_EQ(Kept().size(), 4);
    EXPECT_EQ(Body(0), data);
    EXPECT_TRUE(Meta(0).startsWith("POST"));
    EXPECT_EQ(Body(1), data);
    EXPECT_TRUE(Meta(1).startsWith("PUT"));
    EXPECT_TRUE(Body(2).contains(data));
    EXPECT_TRUE(Meta(3).startsWith("GET"));
    EXPECT_TRUE(Body(3).isEmpty());
    // The login goes to 127.0.0.1 only, never after a redirect to localhost.
    bool away = false;
    int toOrigin = 0, toOther = 0;
    for (const QString& l : trace) {
        if (l.startsWith(QLatin1String("> Host: "))) {
            away = l.startsWith(QLatin1String("> Host: localhost"));
            ++(away ? toOther : toOrigin);
        }
        if (away) EXPECT_FALSE(l.startsWith(QLatin1String("> Authorization"))) << l.toStdString();
    }
    EXPECT_EQ(toOther, 2);  // the PUT and the form went on to localhost
}

// A certificate the client refuses ends the handshake with the client's
// alert, which the module tells at once as its error line; a trusted one
// tells nothing.
TEST(DmHTTPTls, RefusedCertificateIsToldAsTheClientsAlert)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
    TPeerScript peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--tls"), QStringLiteral("--auth"), QStringLiteral("none")}};
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QString url = QStringLiteral("https://127.0.0.1:%1/cgi-bin/keep.cgi").arg(peer.Port());
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        // Untrusted: the system's roots only, which know nothing of the peer.
        if (trusted)
            qputenv("SSL_CERT_FILE", QFile::encodeName(peer.ReadyValue(QStringLiteral("cert"))));
        else
            qunsetenv("SSL_CERT_FILE");
        TDmHTTP m;
        m.SSLMode = 1;
        QStringList logged;
        m.OnLog = [&](int level, const QString& text) {
            if (level == 1) logged << text;
        };
        QString error;
        ASSERT_TRUE(m.ConnectHTTP(error)) << error.toStdString();
        EXPECT_EQ(m.PostHTTP(url, QStringLiteral("x"), QString()), trusted);
        const QString line = QStringLiteral("Errorcode: 48, Fatal: -1, Remote: 0");
        EXPECT_EQ(m.CtrlInfo.GetText().contains(line), !trusted) << m.CtrlInfo.GetText().toStdString();
        EXPECT_EQ(logged.contains(line), !trusted) << logged.join('\n').toStdString();
    }
    qunsetenv("SSL_CERT_FILE");
}
