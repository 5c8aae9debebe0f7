// The library layer on its own: a failing handler answers 500 and the
// server goes on, and no second server can take a port in use.

#include "HttpDaemon.h"

#include "support_HttpServer.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

int CurlStatus(quint16 port, const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                     QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                                     QStringLiteral("60"), QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
    if (!p.waitForFinished(90000)) return -1;
    return p.readAllStandardOutput().toInt();
}

}  // namespace

TEST(HttpDaemon, AFailingHandlerAnswers500AndTheServerGoesOn)
{
    THttpDaemon d(
        [](const THttpRequest& request, THttpReply& reply) {
            if (request.Path == "/throw") throw std::runtime_error("broken");
            if (request.Path == "/int") throw 42;
            reply.ContentType = "text/plain";
            reply.Body = "fine";
        },
        {});
    QString error;
    ASSERT_TRUE(d.Start(QStringLiteral("127.0.0.1"), 0, THttpLimits(), error)) << error.toStdString();
    EXPECT_EQ(CurlStatus(d.Port(), QStringLiteral("/throw")), 500);
    EXPECT_EQ(CurlStatus(d.Port(), QStringLiteral("/int")), 500);
    EXPECT_EQ(CurlStatus(d.Port(), QStringLiteral("/")), 200);
    d.Stop();
    EXPECT_FALSE(d.Running());
    EXPECT_EQ(CurlStatus(d.Port(), QStringLiteral("/")), 0) << "nothing listens after the stop";
}

TEST(HttpDaemon, APortInUseIsNotShared)
{
    const auto handler = [](const THttpRequest&, THttpReply& reply) { reply.Body = "first"; };
    THttpDaemon first(handler, {}), second(handler, {});
    QString error;
    ASSERT_TRUE(first.Start(QStringLiteral("127.0.0.1"), 0, THttpLimits(), error));
    EXPECT_FALSE(second.Start(QStringLiteral("127.0.0.1"), first.Port(), THttpLimits(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
    EXPECT_FALSE(second.Start(QStringLiteral("localhost"), 0, THttpLimits(), error)) << "an IP address only";
    // After a stop the port is free again at once.
    const quint16 port = first.Port();
    first.Stop();
    EXPECT_TRUE(second.Start(QStringLiteral("127.0.0.1"), port, THttpLimits(), error)) << error.toStdString();
}

TEST(HttpDaemon, ServesOnIpv6Loopback)
{
    THttpDaemon d([](const THttpRequest& request, THttpReply& reply) { reply.Body = request.RemoteAddress.toUtf8(); },
                  {});
    QString error;
    if (!d.Start(QStringLiteral("::1"), 0, THttpLimits(), error)) GTEST_SKIP() << "no IPv6 loopback: " << error.toStdString();
    QProcess p;
    p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("http://[::1]:%1/").arg(d.Port())});
    ASSERT_TRUE(p.waitForFinished(90000));
    EXPECT_EQ(p.readAllStandardOutput(), "::1");
}
