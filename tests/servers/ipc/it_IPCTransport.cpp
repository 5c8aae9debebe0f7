// The socket rules of the IPC server: the file and its mode, one live
// server per path, the peer check, the path limit, and the client's
// behaviour when the server goes.

#include "IPCServer.h"
#include "IPCWireClient.h"
#include "IPCWireSocket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Uses lstat, so a symbolic link at the path would be reported as the link itself and not as its
// target. The result holds the file type as well as the permission bits, so the tests mask it with
// 07777. A failed lstat gives 0, which the tests read as "no such file".
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

// A server answering kind 1 on a folder of its own.
struct TServer {
    explicit TServer(const QString& folder, long sharedGroup = -1)
    {
        // The tests look for CorventaXSrv.sock in the folder, so this name and the file names in
        // them must change together.
        Module.SetServerName(QStringLiteral("CorventaXSrv"));
        Module.SetSocketFolder(folder);
        // The default of -1 means no shared group and gives a socket of mode 0600; with a group
        // number such as 12345 the mode is 0660.
        Module.SetSharedGroup(sharedGroup);
        // Always answers yes, so a start does not depend on an instance lock in the test process.
        // StartRefusedClearly replaces it with one that answers no.
        Module.SetInstanceLockCheck([] { return true; });
        Module.SetLogSink([this](const QString& line) {
            std::lock_guard lock(Lock);
            Lines << line;
        });
    }
    // Returns a copy made under the lock the sink also takes, so a test can search the lines while
    // the server may still log.
    QStringList Log()
    {
        std::lock_guard lock(Lock);
        return Lines;
    }
    TDmIPCServer Module;
    std::mutex Lock;
    QStringList Lines;
};

QString ClientProgram()
{
    // The client is looked up beside the test program, so both must be built into the same
    // directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ipc_request_client");
}

// Changing to another user needs root, and without root setpriv is not even tried. A setpriv that
// cannot be started gives a negative result from execute, so it counts as unusable too.
bool SetprivUsable()
{
    return ::geteuid() == 0 && QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--version")}) == 0;
}

}  // namespace

TEST(IPCSocket, FileInTheFolderWithItsModeAndGoneAfterTheStop)
{
    TTempDir t;
    {
        // The block ends this server's life before the one with a shared group starts on the same
        // folder and path.
        TServer s(t.Path());
        ASSERT_TRUE(s.Module.StartIPCServer()) << s.Module.LastError().toStdString();
        EXPECT_EQ(s.Module.SocketPath(), t.File("CorventaXSrv.sock"));
        const mode_t mode = ModeOf(t.File("CorventaXSrv.sock"));
        EXPECT_TRUE(S_ISSOCK(mode));
        // The mask drops the file type: a socket's 0140600 becomes 0600.
        EXPECT_EQ(mode & 07777, 0600u);
        // Nothing of the private folder it was made in is left.
        EXPECT_EQ(QDir(t.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 1);
        EXPECT_TRUE(s.Module.StopIPCServer());
        EXPECT_EQ(ModeOf(t.File("CorventaXSrv.sock")), 0u);
    }
    TServer shared(t.Path(), 12345);
    ASSERT_TRUE(shared.Module.StartIPCServer()) << shared.Module.LastError().toStdString();
    EXPECT_EQ(ModeOf(t.File("CorventaXSrv.sock")) & 07777, 0660u);
}

TEST(IPCSocket, OnlyAStaleSocketIsReplaced)
{
    TTempDir t;
    const QString path = t.File("CorventaXSrv.sock");
    TServer first(t.Path());
    ASSERT_TRUE(first.Module.StartIPCServer());
    TServer second(t.Path());
    // The refused start must also leave the first server's socket file in place, which the request
    // below shows by still getting an answer.
    EXPECT_FALSE(second.Module.StartIPCServer());
    EXPECT_TRUE(second.Module.LastError().contains("another server listens")) << second.Module.LastError().toStdString();
    TIPCClient client;
    client.SetServerPath(path);
    ASSERT_TRUE(client.ConnectClient(3000));
    TIPCMessage reply;
    EXPECT_TRUE(client.ExecuteRequest(TIPCMessage("2"), reply)) << "the first server still answers";
    first.Module.StopIPCServer();

    // A socket file nobody listens on (a host that crashed).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, QFile::encodeName(path).constData());
    // bind creates the file and fails if the path exists, so this also proves that the first
    // server removed its socket when it stopped. Closing the descriptor does not delete the file,
    // which leaves a socket with no listener behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    // The same object whose start was refused above is used again, so a failed start must not keep
    // it from starting later.
    EXPECT_TRUE(second.Module.StartIPCServer()) << second.Module.LastError().toStdString();
    second.Module.StopIPCServer();

    // A regular file at the path is not a leftover socket: the start must fail and the content
    // must stay untouched.
    t.Write("CorventaXSrv.sock", "not a socket");
    TServer third(t.Path());
    EXPECT_FALSE(third.Module.StartIPCServer());
    EXPECT_EQ(ReadAll(path), "not a socket");
}

TEST(IPCSocket, StartRefusedClearly)
{
    TTempDir t;
    // The 120 characters alone exceed the 108 bytes Linux has for a socket path, yet fit the usual
    // limit of 255 for a file name. So the folder can be created, and the refusal comes from the
    // length and not from a missing folder.
    TServer longPath(t.File(QString(120, QLatin1Char('d'))));
    QDir().mkpath(t.File(QString(120, QLatin1Char('d'))));
    EXPECT_FALSE(longPath.Module.StartIPCServer());
    EXPECT_TRUE(longPath.Module.LastError().contains("too long")) << longPath.Module.LastError().toStdString();
    EXPECT_TRUE(longPath.Log().join("\n").contains("too long"));

    TServer inTemp(QDir::tempPath());
    EXPECT_FALSE(inTemp.Module.StartIPCServer());
    EXPECT_TRUE(inTemp.Module.LastError().contains("temp folder")) << inTemp.Module.LastError().toStdString();

    TServer unlocked(t.Path());
    // Takes the place of the check set by the constructor. The refusal has to come before a socket
    // file is left in the folder, hence the mode of 0 below.
    unlocked.Module.SetInstanceLockCheck([] { return false; });
    EXPECT_FALSE(unlocked.Module.StartIPCServer());
    EXPECT_EQ(ModeOf(t.File("CorventaXSrv.sock")), 0u);
}

// The peer check decides even where the file's mode would let a peer in.
TEST(IPCSocket, PeersOfOtherUsersAreClosedAndLoggedOnce)
{
    if (!SetprivUsable()) GTEST_SKIP() << "needs root and setpriv";
    // Uid 65534 needs search permission on the folder to reach the socket at all; the 0711 set
    // here gives it that without letting it list the folder.
    TTempDir t;
    ::chmod(QFile::encodeName(t.Path()).constData(), 0711);
    // The peer has uid 65534 in each case, so only its groups differ. It is served when the server
    // shares group 12345 and the peer carries that group, and closed when no group is shared or it
    // carries 999 instead.
    struct TCase {
        long SharedGroup;
        const char* Groups;
        bool Served;
    } cases[] = {
        {-1, "--clear-groups", false},
        {12345, "--groups=12345", true},
        {12345, "--groups=999", false},
    };
    for (const TCase& c : cases) {
        TServer s(t.Path(), c.SharedGroup);
        // The mode is widened after the start because the start sets it. Connecting needs write
        // permission on the socket, so without 0666 the kernel would turn the peer away before the
        // server could check it.
        ASSERT_TRUE(s.Module.StartIPCServer());
        ::chmod(QFile::encodeName(s.Module.SocketPath()).constData(), 0666);
        // Two attempts by the same peer show that the second refusal adds no second log line.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QProcess p;
            p.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", QString::fromLatin1(c.Groups),
                                                ClientProgram(), s.Module.SocketPath(), "2"});
            ASSERT_TRUE(p.waitForFinished(30000));
            // The client's exit code tells whether it was served: 0 for yes, anything else for no.
            EXPECT_EQ(p.exitCode() == 0, c.Served) << c.Groups << ": " << p.readAllStandardError().toStdString();
        }
        const QStringList log = s.Log();
        EXPECT_EQ(log.filter("peer uid 65534").size(), c.Served ? 0 : 1) << log.join("\n").toStdString();
        s.Module.StopIPCServer();
    }
}

TEST(IPCSocket, ClientFailsWhenNobodyListensOrTheServerGoes)
{
    TTempDir t;
    TIPCClient client;
    client.SetServerPath(t.File("CorventaXSrv.sock"));
    EXPECT_FALSE(client.ConnectClient(300));
    EXPECT_NE(client.LastError(), 0);
    EXPECT_FALSE(client.ErrorDesc().isEmpty());
    TIPCMessage reply;
    EXPECT_FALSE(client.ExecuteRequest(TIPCMessage("1"), reply));
    EXPECT_FALSE(client.AnswerValid());

    // Held by pointer so that the test can destroy the server while the client is still connected.
    auto s = std::make_unique<TServer>(t.Path());
    ASSERT_TRUE(s->Module.StartIPCServer());
    ASSERT_TRUE(client.ConnectClient(3000));
    ASSERT_TRUE(client.ExecuteRequest(TIPCMessage("2"), reply));
    EXPECT_TRUE(client.AnswerValid());
    EXPECT_EQ(reply.Id(), "2");
    s.reset();
    // The client learns of the loss through this request: it fails, the earlier valid answer no
    // longer counts, and the client then reports itself as disconnected.
    EXPECT_FALSE(client.ExecuteRequest(TIPCMessage("2"), reply));
    EXPECT_FALSE(client.AnswerValid());
    EXPECT_FALSE(client.Connected());
}
