// The service runs the built-in FTP and HTTP servers by their stored switches
// and stops them with everything else.

#include "AppStorage.h"
#include "Config.h"
#include "DmFTPSrv.h"
#include "DmHTTPSrv.h"
#include "TestSupport.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {

// Tells whether something listens on the port of the loopback address. A completed TCP connection
// is enough; no byte is exchanged, so it says nothing about the protocol or the login. If no
// socket can be had, connect fails on -1 and the answer is false.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Stores settings and switch, lets a real FTP client upload one file, and expects the port to be
// closed once the service has ended.
TEST(ServiceServers, TheStoredSwitchRunsTheFtpServerUntilTheStop)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
        GTEST_SKIP() << "the service program is not built";
    TTempDir temp;
    const QString state = MakeStateFolder(temp);
    const QString home = temp.Path() + "/drop";
    QDir().mkpath(home);
    // The port is chosen at run time, so the test does not depend on a fixed one being unused.
    const int port = FreeTcpPort();
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TDmFTPSrv settings;
        settings.SetPort(port);
        settings.SetHomePath(home);
        settings.SetUsername("cx");
        settings.SetEncUserPassword("secret");
        // The server's settings and the switch that runs it are stored under separate keys; the
        // test needs both.
        ASSERT_TRUE(config->WriteObj2DBConfig("Quillorex\\DmFTPSrv", &settings));
        ASSERT_TRUE(config->AppDBStore().WriteBoolean("Quillorex\\DmServers\\UseFTPSrv", true));
    }
    // No notify socket is passed here: the server counts as ready when its port accepts a
    // connection.
    TServiceProcess srv(state);
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(WaitFor([&] { return Accepts(port); })) << srv.Output().toStdString();

    QProcess client;
    // The script goes to python3 as one argument without a shell, so its quotes and line breaks
    // arrive unchanged. An error in ftplib raises an exception, which makes the exit code
    // non-zero.
    client.start("python3",
                 {"-c", QString("import ftplib, io\n"
                                "f = ftplib.FTP(); f.connect('127.0.0.1', %1); f.login('cx', 'secret')\n"
                                "f.storbinary('STOR in.txt', io.BytesIO(b'dropped'))\n"
                                "f.quit()\n")
                            .arg(port)});
    // This also fails when python3 could not be started.
    ASSERT_TRUE(client.waitForFinished(60000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    EXPECT_EQ(ReadAll(home + "/in.txt"), "dropped");

    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_FALSE(Accepts(port));
}

// The server must ask for the login on its root page: no login and a wrong password both give 401,
// and only the right pair gives 200.
TEST(ServiceServers, TheStoredSwitchRunsTheHttpStatusServerBehindItsLogin)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
        GTEST_SKIP() << "the service program is not built";
    TTempDir temp;
    const QString state = MakeStateFolder(temp);
    const int port = FreeTcpPort();
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TDmHTTPSrv settings;
        settings.SetPort(port);
        settings.SetUsername("cx");
        ASSERT_TRUE(settings.SetEncUserPassword("secret"));
        ASSERT_TRUE(config->WriteObj2DBConfig("Quillorex\\DmHTTPSrv", &settings));
        ASSERT_TRUE(config->AppDBStore().WriteBoolean("Quillorex\\DmServers\\UseHTTPSrv", true));
    }
    TServiceProcess srv(state);
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(WaitFor([&] { return Accepts(port); })) << srv.Output().toStdString();

    // The status code curl saw, for a request with or without the login.
    const auto status = [&](const QStringList& extra) {
        // The page itself is thrown away and -w prints the status code alone, so the output can be
        // compared as it is. Without an HTTP answer curl prints 000, which matches none of the
        // expected codes.
        QProcess curl;
        curl.start("curl", QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}"} + extra +
                               QStringList{QString("http://127.0.0.1:%1/").arg(port)});
        curl.waitForFinished(60000);
        return QString::fromLatin1(curl.readAllStandardOutput());
    };
    EXPECT_EQ(status({}), "401");
    EXPECT_EQ(status({"-u", "cx:wrong"}), "401");
    EXPECT_EQ(status({"-u", "cx:secret"}), "200");

    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    // With the process gone, nothing may listen on the port any more.
    EXPECT_FALSE(Accepts(port));
}
