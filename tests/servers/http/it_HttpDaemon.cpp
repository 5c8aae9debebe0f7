// The library layer on its own: a failing handler answers 500 and the
// server goes on, no second server can take a port in use, and requests
// the library refuses by itself leave nothing behind.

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

// Each request on a connection of its own, sent whole, then half-closed;
// prints the status line of each answer ("closed" without one).
const QString KEach = QStringLiteral(R"(
import sys, socket, binascii
port = int(sys.argv[1])
for hexed in sys.argv[2:]:
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    s.sendall(binascii.unhexlify(hexed))
    s.shutdown(socket.SHUT_WR)
    buf = b''
    while True:
        d = s.recv(65536)
        if not d:
            break
        buf += d
    s.close()
    print(buf.split(b'\r\n')[0].decode('latin-1') if buf else 'closed')
)");

}  // namespace

TEST(HttpDaemon, AFailingHandlerAnswers500AndTheServerGoesOn)
{
    THttpDaemon d(
        [](const THttpServerRequest& request, THttpReply& reply) {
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
    const auto handler = [](const THttpServerRequest&, THttpReply& reply) { reply.Body = "first"; };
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
    THttpDaemon d([](const THttpServerRequest& request, THttpReply& reply) { reply.Body = request.RemoteAddress.toUtf8(); },
                  {});
    QString error;
    if (!d.Start(QStringLiteral("::1"), 0, THttpLimits(), error)) GTEST_SKIP() << "no IPv6 loopback: " << error.toStdString();
    QProcess p;
    p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("60"),
                                     QStringLiteral("http://[::1]:%1/").arg(d.Port())});
    ASSERT_TRUE(p.waitForFinished(90000));
    EXPECT_EQ(p.readAllStandardOutput(), "::1");
}

// A query of many arguments outgrows the connection's memory while the
// library reads the request line, after it reported the target: it answers
// by itself and never calls the handler or tells the request's end.
TEST(HttpDaemon, RequestsTheLibraryRefusesLeaveNoStateBehind)
{
    THttpDaemon d([](const THttpServerRequest&, THttpReply& reply) { reply.Body = "fine"; }, {});
    QString error;
    ASSERT_TRUE(d.Start(QStringLiteral("127.0.0.1"), 0, THttpLimits(), error)) << error.toStdString();
    const QByteArray plain = "GET /x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray requests[] = {
        "GET /x?" + QByteArray(2000, '&') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /x?" + QByteArray("b=c&").repeated(500) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /x?" + QByteArray(2000, '&') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // ends amid the headers
        "GET /x?" + QByteArray(2000, '&') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + plain,  // one pipelined
        plain,
    };
    QStringList args{QString::number(d.Port())};
    for (const QByteArray& r : requests) args << QString::fromLatin1(r.toHex());
    QByteArray out;
    ASSERT_EQ(RunPython(KEach, args, out), 0) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << out.toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(lines[i].startsWith("HTTP/1.1 200")) << lines[i].toStdString();
    EXPECT_EQ(lines[4], "HTTP/1.1 200 OK");
    // The stop ends every connection: no request may still hold its state.
    d.Stop();
    EXPECT_EQ(d.OpenRequests(), 0u);
}
