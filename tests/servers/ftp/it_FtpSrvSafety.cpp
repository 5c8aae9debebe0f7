// The built-in FTP server under hostile or broken clients: uploads that a
// watcher of the home folder never sees half done, clients that vanish,
// bad lines, limits, and settings changed while the server runs.

#include "support_FtpSrv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kLogin = QStringLiteral("f.login('cx', 'secret')\n");

int ConnectFrom(const char* localIp, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in l{};
    l.sin_family = AF_INET;
    ::inet_pton(AF_INET, localIp, &l.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&l), sizeof l);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PasvPort(const QString& reply)
{
    const QStringList n = reply.section('(', 1).section(')', 0, 0).split(',');
    return n.size() == 6 ? n[4].toInt() * 256 + n[5].toInt() : -1;
}

QString LoginRaw(TRawFtp& c)
{
    c.Reply();
    c.Send("USER cx\r\nPASS secret\r\n");
    c.Reply();
    return c.Reply();
}

}  // namespace

// A watcher reads the file under its final name all through a replacing
// upload: it sees the old content whole or the new content whole, never a
// mix or a part.
TEST(FtpSrvUpload, AWatcherNeverSeesHalfAFile)
{
    TFtpSrvFixture fx;
    const QByteArray oldBytes(1 << 20, 'A');
    const QString target = fx.Temp().Write("home/up.bin", oldBytes);
    const QString local = fx.Temp().Write("new.bin", TestBytes(16 << 20, 3));
    const QByteArray newBytes = ReadAll(local);
    ASSERT_TRUE(fx.Start());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seenNew{0}, reads{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const QByteArray now = ReadAll(target);
            ++reads;
            if (now == newBytes)
                ++seenNew;
            else if (now != oldBytes)
                ++torn;
        }
    });
    const TClientRun r = RunFtplib(fx.Port(), "plain",
                                   kLogin + QString("import time\n"
                                                    "class Slow:\n"
                                                    "    def __init__(s, p): s.f = open(p, 'rb')\n"
                                                    "    def read(s, n):\n"
                                                    "        time.sleep(0.01); return s.f.read(n)\n"
                                                    "print(f.storbinary('STOR up.bin', Slow('%1'), blocksize=262144))\n")
                                                .arg(local));
    done.store(true);
    watcher.join();
    EXPECT_TRUE(r.Out.contains("226")) << r.Out.toStdString();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(ReadAll(target), newBytes);
    EXPECT_EQ(QDir(fx.Home()).entryList(QDir::Files | QDir::Hidden), QStringList{"up.bin"});
}

// A client gone in the middle of an upload, by reset or by a TLS end without
// close_notify: the old file stays whole and nothing new gets a name. (A
// plain data connection closed in order is the end of the file in stream
// mode; the server can tell no more than that.)
TEST(FtpSrvUpload, AClientGoneMidTransferLeavesNothing)
{
    struct TCase {
        const char* Name;
        int SecType;
        const char* Mode;
        const char* Code;
    } cases[] = {
        {"reset", 0, "plain",
         "import socket, struct, os\n"
         "c = f.transfercmd('STOR %1')\n"
         "c.sendall(b'x' * 300000)\n"
         "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
         "c.close(); print(f.getresp())\n"},
        {"tls-cut", 2, "explicit",
         "import socket, struct\n"
         "f.prot_p()\n"
         "c = f.transfercmd('STOR %1')\n"
         "c.sendall(b'x' * 300000)\n"
         "raw = socket.socket(fileno=c.detach()); raw.shutdown(socket.SHUT_WR)\n"
         "print(f.getresp())\n"},
    };
    const TFtpSrvTestPki& pki = FtpSrvTestPki();
    for (const auto& c : cases) {
        for (const char* name : {"old.bin", "fresh.bin"}) {
            TFtpSrvFixture fx;
            fx.Srv().SetSecType(c.SecType);
            fx.Srv().SetCertKey(pki.ServerCert);
            fx.Srv().SetPrivateKey(pki.ServerKey);
            fx.Temp().Write("home/old.bin", "old content");
            ASSERT_TRUE(fx.Start());
            const TClientRun r = RunFtplib(fx.Port(), c.Mode, kLogin + QString(c.Code).arg(name), {pki.Ca});
            // The server ends the connection's work before it is asked again.
            TRawFtp probe(fx.Port());
            EXPECT_TRUE(WaitFor([&] { return fx.Srv().ConnectionCount() <= 1; }, std::chrono::seconds(30)));
            EXPECT_FALSE(r.Out.contains("226")) << c.Name << ": " << r.Out.toStdString();
            EXPECT_EQ(ReadAll(fx.Home() + "/old.bin"), "old content") << c.Name;
            EXPECT_EQ(QDir(fx.Home()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bin"}) << c.Name << " " << name;
        }
    }
}

TEST(FtpSrvUpload, AnAppendThatFailsTakesBackWhatItWrote)
{
    TFtpSrvFixture fx;
    const QString file = fx.Temp().Write("home/log.txt", "start.");
    ASSERT_TRUE(fx.Start());
    RunFtplib(fx.Port(), "plain",
              kLogin + "import socket, struct\n"
                       "c = f.transfercmd('APPE log.txt')\n"
                       "c.sendall(b'x' * 300000)\n"
                       "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
                       "c.close(); print(f.getresp())\n");
    EXPECT_TRUE(WaitFor([&] { return fx.Srv().ConnectionCount() == 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(ReadAll(file), "start.");
}

TEST(FtpSrvBadInput, BadLinesAreAnsweredAndBoundedInMemory)
{
    TFtpSrvFixture fx;
    ASSERT_TRUE(fx.Start());
    {
        TRawFtp c(fx.Port());
        c.Reply();
        c.Send("LIST\r\n");
        EXPECT_TRUE(c.Reply().startsWith("530")) << "a command before the login";
        c.Send("USER cx\r\nPASS secret\r\n");
        c.Reply();
        EXPECT_TRUE(c.Reply().startsWith("230"));
        c.Send(QByteArray("CWD a\0b\r\n", 9));
        EXPECT_TRUE(c.Reply().startsWith("501"));
        c.Send("PORT 10,1,2,3,200,10\r\n");
        EXPECT_TRUE(c.Reply().startsWith("500")) << "data only to the client itself";
        c.Send("EPRT |1|127.0.0.1|21|\r\n");
        EXPECT_TRUE(c.Reply().startsWith("500")) << "no privileged port";
        c.Send("NOOP\r\n");
        EXPECT_TRUE(c.Reply().startsWith("200"));
    }
    {
        TRawFtp c(fx.Port());
        c.Reply();
        c.Send(QByteArray(9000, 'A'));  // no line end at all
        EXPECT_TRUE(c.Reply().startsWith("500"));
        EXPECT_TRUE(c.ClosedByServer());
    }
    {
        TRawFtp c(fx.Port());
        c.Reply();
        c.Send("USER " + QByteArray(9000, 'A') + "\r\n");
        EXPECT_TRUE(c.Reply().startsWith("500"));
        EXPECT_TRUE(c.ClosedByServer());
    }
}

// What the client sent comes back in replies with its control bytes
// escaped: no CR LF that ends the reply early, no forged second reply, no
// terminal sequence.
TEST(FtpSrvBadInput, ControlBytesOfArgumentsAreEscapedInReplies)
{
    TFtpSrvFixture fx;
    ASSERT_TRUE(fx.Start());
    TRawFtp c(fx.Port());
    c.Reply();
    c.Send("USER a\rb\x1b[2J\x7f\r\n");
    const QString user = c.Reply();
    EXPECT_EQ(user, "331 Password required for a\\x0Db\\x1B[2J\\x7F.");
    c.Send("PASS x\r\n");  // its 530 is the first reply LoginRaw reads
    ASSERT_TRUE(LoginRaw(c).startsWith("230"));
    const QByteArray evil = "d\r226 forged\x01";
    struct TCase {
        QByteArray Command;
        const char* Shows;
    } cases[] = {
        {"MKD " + evil, "257 \"/d\\x0D226 forged\\x01\" directory created."},
        {"CWD " + evil, "250 CWD command successful. \"/d\\x0D226 forged\\x01\" is current directory."},
        {"PWD", "257 \"/d\\x0D226 forged\\x01\" is the current directory."},
        {"SIZE \x1b]0;x\x07", "550 \\x1B]0;x\\x07: No such file"},
        {"RNFR \t\x1f", "550 \\x09\\x1F: No such file or directory"},
        {"X\x1bY", "500 'X\\x1BY': command not understood."},
    };
    for (const auto& k : cases) {
        c.Send(k.Command + "\r\n");
        const QString reply = c.Reply();
        EXPECT_EQ(reply, QString(k.Shows)) << k.Command.toStdString();
    }
    c.Send("NOOP\r\n");
    EXPECT_TRUE(c.Reply().startsWith("200")) << "nothing forged is left to read";
}

TEST(FtpSrvBadInput, PassiveConnectionsOnlyFromTheClient)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("home/a.txt", "x");
    ASSERT_TRUE(fx.Start());
    TRawFtp c(fx.Port());
    ASSERT_TRUE(LoginRaw(c).startsWith("230"));
    c.Send("PASV\r\n");
    const int port = PasvPort(c.Reply());
    ASSERT_GT(port, 0);
    const int rogue = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(rogue, 0);
    c.Send("NLST\r\n");
    EXPECT_TRUE(c.Reply().startsWith("150"));
    // The stranger is shut out; the client's own connection is still awaited.
    pollfd p{rogue, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char buf[64];
    EXPECT_LE(::recv(rogue, buf, sizeof buf, 0), 0);
    ::close(rogue);
    const int own = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(own, 0);
    QByteArray got;
    for (;;) {
        const ssize_t n = ::recv(own, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
    }
    ::close(own);
    EXPECT_EQ(got, "a.txt\r\n");
    EXPECT_TRUE(c.Reply().startsWith("226"));
}

TEST(FtpSrvLimits, ConnectionsAreCappedInAllAndPerAddress)
{
    struct TCase {
        int MaxCon;
        int Allowed;
    } cases[] = {{2, 2}, {0, 8}};  // 0: the cap of 32 in all, 8 from one address
    for (const auto& c : cases) {
        TFtpSrvFixture fx;
        fx.Srv().SetMaxCon(c.MaxCon);
        ASSERT_TRUE(fx.Start());
        // Logged in: a session still waiting for its login would make room.
        std::vector<std::unique_ptr<TRawFtp>> open;
        for (int i = 0; i < c.Allowed; ++i) {
            open.push_back(std::make_unique<TRawFtp>(fx.Port()));
            EXPECT_TRUE(LoginRaw(*open.back()).startsWith("230")) << c.MaxCon << " #" << i;
        }
        TRawFtp extra(fx.Port());
        EXPECT_TRUE(extra.Reply().startsWith("421")) << c.MaxCon;
        EXPECT_TRUE(extra.ClosedByServer());
        open.pop_back();
        EXPECT_TRUE(WaitFor([&] { return fx.Srv().ConnectionCount() < c.Allowed; }));
        TRawFtp again(fx.Port());
        EXPECT_TRUE(again.Reply().startsWith("220")) << c.MaxCon;
    }
}

// Commands do not renew the login deadline: a session that keeps itself
// busy with NOOP is closed when its time from connect has run out, while a
// logged-in one goes on.
TEST(FtpSrvLimits, TheLoginDeadlineRunsFromConnectWhateverIsSent)
{
    TFtpSrvFixture fx;
    fx.Srv().SetLoginTimeoutMs(1500);
    ASSERT_TRUE(fx.Start());
    TRawFtp idle(fx.Port()), user(fx.Port());
    ASSERT_TRUE(idle.Reply().startsWith("220"));
    ASSERT_TRUE(LoginRaw(user).startsWith("230"));
    QString last;
    int answered = 0;
    for (int i = 0; i < 40 && !last.startsWith("421"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        idle.Send("NOOP\r\n");
        last = idle.Reply(5000);
        if (last.startsWith("200")) ++answered;
    }
    EXPECT_TRUE(last.startsWith("421 Login time-out")) << last.toStdString();
    EXPECT_GT(answered, 3) << "NOOPs are answered until the deadline";
    EXPECT_TRUE(idle.ClosedByServer());
    user.Send("NOOP\r\n");
    EXPECT_TRUE(user.Reply().startsWith("200")) << "the deadline ends with the login";
}

// Idle sessions from four addresses, kept busy with NOOP, hold at most the
// half of the connections that may wait for a login: a real user still gets
// in, and the oldest waiting session of the busiest address makes room.
TEST(FtpSrvLimits, SessionsWaitingForALoginDoNotKeepAUserOut)
{
    TFtpSrvFixture fx;
    fx.Srv().SetMaxCon(8);
    fx.Temp().Write("home/a.txt", "x");
    ASSERT_TRUE(fx.Start());
    std::vector<int> idle;
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 3; ++i) idle.push_back(ConnectFrom(ip, fx.Port()));
    for (int fd : idle) ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread noop([&] {
        while (!stop.load()) {
            for (int fd : idle) ::send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TClientRun r = RunFtplib(fx.Port(), "plain", kLogin + "print('LS', f.nlst())\n");
    EXPECT_TRUE(r.Out.contains("LS ['a.txt']")) << r.Out.toStdString();
    EXPECT_LE(fx.Srv().ConnectionCount(), 8);
    stop.store(true);
    noop.join();
    int evicted = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        QByteArray got;
        char buf[4096];
        // Each held session's bytes so far: closed ones end with a 421.
        while (::poll(&p, 1, 200) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, n);
        }
        if (got.contains("421 Too many connections waiting to log in")) ++evicted;
        ::close(fd);
    }
    EXPECT_GE(evicted, 8) << "twelve waiting sessions, at most four left";
}

TEST(FtpSrvLimits, AnIdleConnectionIsClosed)
{
    TFtpSrvFixture fx;
    fx.Srv().SetIdleTimeoutMs(300);
    ASSERT_TRUE(fx.Start());
    TRawFtp c(fx.Port());
    c.Reply();
    EXPECT_TRUE(c.Reply(20000).startsWith("421"));
    EXPECT_TRUE(c.ClosedByServer());
}

// Settings written while the server runs change nothing until the next
// InitServer; then they all take effect.
TEST(FtpSrvSettings, ARunningServerKeepsItsSnapshot)
{
    TFtpSrvFixture fx;
    fx.Temp().Write("home/a.txt", "A");
    fx.Temp().Write("other/b.txt", "B");
    ASSERT_TRUE(fx.Start());
    fx.Srv().SetHomePath(fx.Temp().Path() + "/other");
    fx.Srv().SetEncUserPassword("changed");
    fx.Srv().SetAllowRead(false);
    TClientRun r = RunFtplib(fx.Port(), "plain", kLogin + "print('LS', f.nlst())\n");
    EXPECT_TRUE(r.Out.contains("LS ['a.txt']")) << r.Out.toStdString();
    ASSERT_TRUE(fx.Start());
    r = RunFtplib(fx.Port(), "plain", "f.login('cx', 'changed')\nprint('LS', f.nlst())\n");
    EXPECT_TRUE(r.Out.contains("ERR 550 Requested action not taken. No Access.")) << r.Out.toStdString();
}

TEST(FtpSrvSettings, CloseServerEndsEveryConnection)
{
    TFtpSrvFixture fx;
    ASSERT_TRUE(fx.Start());
    TRawFtp a(fx.Port()), b(fx.Port());
    a.Reply();
    b.Reply();
    EXPECT_TRUE(WaitFor([&] { return fx.Srv().ConnectionCount() == 2; }));
    EXPECT_TRUE(fx.Srv().CloseServer());
    EXPECT_EQ(fx.Srv().ConnectionCount(), 0);
    EXPECT_TRUE(a.ClosedByServer());
    EXPECT_TRUE(b.ClosedByServer());
}
