// The HTTP layer against a server that sends bad answers (short bodies,
// stalls, endless, off-host and downgrading redirects) and against apache
// through tinyproxy: every cut-short transfer fails, every refused redirect
// fails before any request goes to the new host, and a proxy is used only
// as configured.

#include "HttpClient.h"
#include "PeerScript.h"
#include "SilentListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

std::string BadUrl(const TPeerScript& peer, const char* path, bool tls = false)
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.Port()) + path;
}

THttpResponse Get(THttpSession& s, const std::string& url, int redirects = 0, int sink = -1)
{
    THttpRequest r;
    r.Url = url;
    r.MaxRedirects = redirects;
    r.SinkFd = sink;
    return s.Perform(r);
}

class HttpBadServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString(); }
    TPeerScript Peer{QStringLiteral("http_bad_peer.py"), {}};
};

struct TBadCase {
    const char* Path;
    int Redirects;
    EHttpError::TKind Kind;
};

// Each of these fails with the kind of fault it is, never as a response.
TEST_F(HttpBadServer, CutShortStalledAndRefusedTransfersFail)
{
    const TBadCase cases[] = {
        {"/short", 0, EHttpError::Short},      {"/stall", 0, EHttpError::Transport},
        {"/loop", 10, EHttpError::Refused},    {"/offhost", 10, EHttpError::Refused},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Path);
        THttpSession s;
        THttpOptions o;
        o.SocketTimeoutMs = 2000;
        s.SetOptions(o);
        try {
            Get(s, BadUrl(Peer, c.Path), c.Redirects);
            ADD_FAILURE() << "no error";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Kind, c.Kind) << e.what();
        }
    }
}

// A redirect on the same host is followed; without a redirect allowance
// the 3xx comes back as it is.
TEST_F(HttpBadServer, RedirectOnTheSameHostIsFollowed)
{
    THttpSession s;
    const THttpResponse plain = Get(s, BadUrl(Peer, "/file"));
    EXPECT_EQ(plain.Code, 200);
    EXPECT_EQ(Get(s, BadUrl(Peer, "/downgrade")).Code, 302);
    const THttpResponse followed = Get(s, BadUrl(Peer, "/downgrade"), 10);
    EXPECT_EQ(followed.Code, 200);
    EXPECT_EQ(followed.Body, plain.Body);
}

// An error page never reaches the file the body is written to.
TEST_F(HttpBadServer, ErrorPageIsNotWrittenToTheSink)
{
    TTempDir t;
    const QString path = t.File(QStringLiteral("sink"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    THttpSession s;
    const THttpResponse r = Get(s, BadUrl(Peer, "/missing"), 0, fd);
    ::close(fd);
    EXPECT_EQ(r.Code, 404);
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_NE(r.Body.find("not here"), std::string::npos);
}

// An error page is kept within the bound the request set for its body.
TEST_F(HttpBadServer, ErrorPageStaysWithinTheBodyBound)
{
    THttpSession s;
    THttpRequest r;
    r.Url = BadUrl(Peer, "/missing");
    r.MaxBody = 10;
    const THttpResponse a = s.Perform(r);
    EXPECT_EQ(a.Code, 404);
    EXPECT_EQ(a.Body, "<html><bod");
}

// A cancel from the progress callback's test ends the transfer as a failure.
TEST_F(HttpBadServer, CancelFailsTheTransfer)
{
    THttpSession s;
    s.ShouldCancel = [] { return true; };
    try {
        Get(s, BadUrl(Peer, "/stall"));
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind, EHttpError::Cancelled) << e.what();
    }
}

// A cancel is kept: set before a request it ends that request at once, and
// every later one, until the owner rearms the session; one set during a
// request to a silent server ends it long before the server's time-out.
TEST_F(HttpBadServer, ACancelIsKeptUntilTheOwnerRearms)
{
    TSilentListener silent;
    ASSERT_TRUE(silent.Listening());
    const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    THttpSession s;
    THttpOptions o;
    o.SocketTimeoutMs = 30000;
    s.SetOptions(o);
    auto cancelled = [&](const std::string& url) {
        try {
            Get(s, url);
            return false;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Kind, EHttpError::Cancelled) << e.what();
            return e.Kind == EHttpError::Cancelled;
        }
    };
    s.Cancel.store(true);
    for (int request = 0; request < 2; ++request) {
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(cancelled(quiet)) << "request " << request;
        EXPECT_LT(t.elapsed(), 5000) << "request " << request << ": not at once";
    }
    EXPECT_TRUE(cancelled(BadUrl(Peer, "/file"))) << "a working server too";

    s.Rearm();
    EXPECT_EQ(Get(s, BadUrl(Peer, "/file")).Code, 200);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.Cancel.store(true);
    });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(cancelled(quiet));
    canceller.join();
    EXPECT_LT(t.elapsed(), 10000) << "the silent server's time-out is 30 s";
    EXPECT_TRUE(cancelled(BadUrl(Peer, "/file"))) << "still set after the request it ended";
}

// A file that ends before the announced size fails the upload.
TEST_F(HttpBadServer, UploadOfAFileShorterThanAnnouncedFails)
{
    TTempDir t;
    t.Write(QStringLiteral("f"), QByteArray(1000, 'a'));
    const int fd = ::open(QFile::encodeName(t.File(QStringLiteral("f"))).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    THttpSession s;
    THttpRequest r;
    r.Method = "PUT";
    r.Url = BadUrl(Peer, "/file");
    r.BodyFd = fd;
    r.BodySize = 5000;
    try {
        s.Perform(r);
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind, EHttpError::Short) << e.what();
    }
    ::close(fd);
}

// The transcript of a request never holds the credentials.
TEST_F(HttpBadServer, TranscriptRedactsCredentials)
{
    THttpSession s;
    THttpOptions o;
    o.User = "cx";
    o.Password = "secret-word";
    s.SetOptions(o);
    std::string all;
    s.OnTrace = [&all](const std::string& line) { all += line + "\n"; };
    THttpRequest r;
    r.Url = BadUrl(Peer, "/headers");
    r.Headers = {"Cookie: session=abcdef"};
    const THttpResponse answer = s.Perform(r);
    EXPECT_NE(answer.Body.find("Authorization"), std::string::npos) << "credentials were not sent";
    EXPECT_NE(all.find("Authorization: ***"), std::string::npos) << all;
    EXPECT_EQ(all.find("secret-word"), std::string::npos) << all;
    EXPECT_EQ(all.find("Y3g6c2VjcmV0LXdvcmQ"), std::string::npos) << all;  // base64 of cx:secret-word
    EXPECT_EQ(all.find("abcdef"), std::string::npos) << all;
}

TEST(HttpTlsVersions, AutomaticMethodsMeanTls12AndLaterLegacyOnesAreRefused)
{
    long bits = 0, automatic = 0, old = 0;
    ASSERT_TRUE(HttpTlsRange(7, automatic));
    ASSERT_TRUE(HttpTlsRange(0, old));
    EXPECT_EQ(old, automatic);  // the old "SSL2 - SSL3 - TLS1" choice no longer reaches below TLS 1.2
    EXPECT_TRUE(HttpTlsRange(6, bits));
    EXPECT_EQ(bits & 0xffff, automatic & 0xffff);  // both start at TLS 1.2
    for (int v : {1, 2, 3, 4, 5, 8, -1}) EXPECT_FALSE(HttpTlsRange(v, bits)) << v;
    THttpSession s;
    THttpOptions o;
    o.SslVersions = 3;
    s.SetOptions(o);
    EXPECT_THROW(Get(s, "https://127.0.0.1:1/"), EHttpError);
}

class HttpsBadServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        ::setenv("SSL_CERT_FILE", Peer.ReadyValue(QStringLiteral("cert")).toLocal8Bit().constData(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
    TPeerScript Peer{QStringLiteral("http_bad_peer.py"), {QStringLiteral("--tls")}};
};

// From https a redirect to http is refused, whatever the host.
TEST_F(HttpsBadServer, DowngradingRedirectIsRefused)
{
    THttpSession s;
    EXPECT_EQ(Get(s, BadUrl(Peer, "/file", true)).Code, 200);
    try {
        Get(s, BadUrl(Peer, "/downgrade", true), 10);
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Kind, EHttpError::Refused) << e.what();
    }
}

// The certificate is for localhost and 127.0.0.1: another name for the same
// server is refused; without the certificate in the store, so is the server.
TEST_F(HttpsBadServer, CertificateIsCheckedAgainstTheStoreAndTheHost)
{
    THttpSession s;
    EXPECT_EQ(Get(s, BadUrl(Peer, "/file", true)).Code, 200);
    const std::string other = "https://127.0.0.2:" + std::to_string(Peer.Port()) + "/file";
    EXPECT_THROW(Get(s, other), EHttpError);
    ::setenv("SSL_CERT_FILE", "/nonexistent", 1);
    THttpSession fresh;
    EXPECT_THROW(Get(fresh, BadUrl(Peer, "/file", true)), EHttpError);
}

// Through tinyproxy: the request reaches apache only with the proxy set.
TEST(HttpProxy, RequestsGoThroughTheConfiguredProxy)
{
    if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable()) GTEST_SKIP() << "apache2 is not installed";
    TPeerScript apache(QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("none")});
    ASSERT_TRUE(apache.Started()) << apache.Error().toStdString();
    TPeerScript proxy(QStringLiteral("proxy_peer.py"), {QStringLiteral("--kind"), QStringLiteral("http-login")});
    ASSERT_TRUE(proxy.Started()) << proxy.Error().toStdString();
    QFile f(apache.ReadyValue(QStringLiteral("pages")) + QStringLiteral("/p.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("through the proxy");
    f.close();
    const std::string url = "http://127.0.0.1:" + std::to_string(apache.Port()) + "/pages/p.txt";
    THttpSession s;
    THttpOptions o;
    o.UseProxy = true;
    o.ProxyHost = "127.0.0.1";
    o.ProxyPort = proxy.Port();
    o.ProxyAuth = 1;
    o.ProxyUser = "cxproxy";
    o.ProxyPassword = "wrong";
    s.SetOptions(o);
    // tinyproxy refuses a wrong login with 401 (where 407 would be usual).
    const long refused = Get(s, url).Code;
    EXPECT_TRUE(refused == 407 || refused == 401) << refused;
    o.ProxyPassword = "pr0xy-pass";
    s.SetOptions(o);
    const THttpResponse r = Get(s, url);
    EXPECT_EQ(r.Code, 200);
    EXPECT_EQ(r.Body, "through the proxy");
}

}  // namespace
