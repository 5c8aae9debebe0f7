/*
 * Drives a FUSE file system, run by a Python script in a child process, on which tests can stage a
 * power loss. Mount forks the script and waits until it answers; cuts, fsync faults and statistics
 * then go to it as single text lines over a Unix socket. Unmount ends the child but leaves the
 * state file, which the next Mount loads, so a remount continues from the saved state. The free
 * functions at the end create files and folders with the fsyncs they need to outlast a cut.
 */
#include "PowerFs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CX_PEERS_DIR
#error "CX_PEERS_DIR must name tests/peers"
#endif

namespace {

const char* const kPython = "/usr/bin/python3";  // python3 on PATH may be a per-user shim
constexpr long kFuseSuperMagic = 0x65735546;
// A child that ends at start with this status marks the file system as unavailable, so the test is
// skipped; any other early end is a failure.
constexpr int kUnavailableExit = 77;

QString Script()
{
    return QStringLiteral(CX_PEERS_DIR "/powerfs.py");
}

const char* CutName(TPowerFs::TCut mode)
{
    switch (mode) {
    case TPowerFs::TCut::Drop:
        return "drop";
    case TPowerFs::TCut::Keep:
        return "keep";
    case TPowerFs::TCut::Random:
        break;
    }
    return "random";
}

// The mount folder exists before anything is mounted on it, so only the file system type shows
// that the mount is in place.
bool IsFuseMount(const QString& path)
{
    struct statfs st {};
    return ::statfs(QFile::encodeName(path).constData(), &st) == 0 && long(st.f_type) == kFuseSuperMagic;
}

// The log is opened for appending, so its last 2000 bytes belong to the latest run. A log that
// cannot be read gives an empty text.
QString Tail(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QByteArray all = f.readAll();
    return QString::fromLocal8Bit(all.right(2000)).trimmed();
}

// One write may take less than it was given: if 4 of 10 bytes go out, the loop moves on by 4 and
// offers the other 6.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

// The socket, state and log lie beside the mount point rather than in it, so they can be reached
// while nothing is mounted.
TPowerFs::TPowerFs(const QString& workFolder)
    : FWork(workFolder),
      FRoot(workFolder + QStringLiteral("/mnt")),
      FSocket(workFolder + QStringLiteral("/ctl")),
      FState(workFolder + QStringLiteral("/durable.state")),
      FLog(workFolder + QStringLiteral("/powerfs.log"))
{
    QDir().mkpath(FRoot);
}

// When Unmount fails it has already killed the child and reset FPid, so the Kill here then returns
// at once.
TPowerFs::~TPowerFs()
{
    QString ignored;
    if (FPid > 0 && !Unmount(ignored)) Kill();
}

// Opens the device instead of looking for its name, since the node can exist and still refuse
// access. An empty text means available.
QString TPowerFs::WhyUnavailable()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("FUSE is not available here (/dev/fuse: %1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    if (::access(kPython, X_OK) != 0) return QStringLiteral("FUSE tests need /usr/bin/python3");
    if (!QFile::exists(Script())) return QStringLiteral("the power-loss file system is missing: ") + Script();
    return QString();
}

// While the child runs, another call returns true and ignores failFsync. Linux ties the
// parent-death signal to the forking thread, so call this from a thread that outlives the file
// system.
bool TPowerFs::Mount(QString& errorText, const QString& failFsync)
{
    FUnavailable = false;
    if (FPid > 0) return true;
    const QString why = WhyUnavailable();
    if (!why.isEmpty()) {
        FUnavailable = true;
        errorText = why;
        return false;
    }
    QDir().mkpath(FRoot);
    // A socket file left by an earlier run would block a new bind to the same path and make the
    // wait below see a file with nobody behind it.
    QFile::remove(FSocket);
    std::vector<QByteArray> args = {kPython, QFile::encodeName(Script()), QFile::encodeName(FRoot),
                                    QFile::encodeName(FSocket), QFile::encodeName(FState)};
    if (QFile::exists(FState)) args.push_back("--load");
    if (!failFsync.isEmpty()) {
        args.push_back("--fail-fsync");
        args.push_back(failFsync.toUtf8());
    }
    // The arguments and the log name are prepared before the fork, because a child forked from a
    // threaded process must not allocate memory before execv. The pointers refer to the buffers in
    // args, which must not change from here on.
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray log = QFile::encodeName(FLog);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        errorText = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        // Ends with the test process, whatever way that goes (libfuse unmounts on SIGTERM).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the signal would not come; the changed
        // parent id shows that case.
        if (::getppid() != parent) ::_exit(1);
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(kPython, argv.data());
        ::_exit(127);
    }
    FPid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int status = 0;
        // This also reaps the child, so FPid is reset at once: the number may later belong to
        // another process.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = 0;
            FUnavailable = WIFEXITED(status) && WEXITSTATUS(status) == kUnavailableExit;
            errorText = QStringLiteral("the power-loss file system ended at start: ") + Tail(FLog);
            return false;
        }
        QString ignored;
        // An answer alone is not enough: without the mount in place, a test would write into the
        // plain folder underneath.
        if (QFile::exists(FSocket) && Command(QStringLiteral("ping"), ignored) == QLatin1String("ok") &&
            IsFuseMount(FRoot))
            return true;
        if (std::chrono::steady_clock::now() > deadline) {
            Kill();
            errorText = QStringLiteral("the power-loss file system did not start: ") + Tail(FLog);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TPowerFs::Unmount(QString& errorText)
{
    if (FPid <= 0) return true;
    // An orderly shutdown writes everything, as umount does; after a cut
    // the state of the cut stays.
    const auto stats = Stats();
    // Stats gives an empty map when the socket does not answer; this step is then skipped as well.
    if (stats.count(QStringLiteral("frozen")) && stats.at(QStringLiteral("frozen")) == 0) {
        QString ignored;
        Command(QStringLiteral("cut clean 0"), ignored);
    }
    const QByteArray root = QFile::encodeName(FRoot);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool unmounted = false;
    while (!unmounted) {
        // EINVAL and ENOENT mean that nothing is mounted there, which is the goal. EBUSY is
        // retried for ten seconds; any other error goes straight to the lazy detach.
        if (::umount2(root.constData(), 0) == 0 || errno == EINVAL || errno == ENOENT) {
            unmounted = true;
        } else if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) {
            ::umount2(root.constData(), MNT_DETACH);
            unmounted = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a closing file still holds it
        }
    }
    // The child is expected to end by itself once unmounted. It has until 15 seconds after the
    // start of the unmounting, then it is killed. ECHILD means it was already reaped elsewhere.
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid || (r < 0 && errno == ECHILD)) {
            FPid = 0;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) {
            errorText = QStringLiteral("the power-loss file system did not end: ") + Tail(FLog);
            Kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// No fsync pattern is passed on, so one given to the first Mount is not repeated here.
bool TPowerFs::Remount(QString& errorText)
{
    return Unmount(errorText) && Mount(errorText);
}

// SIGKILL leaves the script no chance to unmount, so the folder is detached here; it would
// otherwise remain a dead mount point.
void TPowerFs::Kill()
{
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    ::umount2(QFile::encodeName(FRoot).constData(), MNT_DETACH);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = 0;
}

// Opens a new connection for each command and returns the reply line without its newline. A reply
// that does not begin with "ok" is still returned, with errorText set; an empty result means that
// no reply came.
QString TPowerFs::Command(const QString& line, QString& errorText)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        errorText = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(FSocket);
    // The path needs room for its closing zero byte: with the 108 bytes Linux has here, 107 fit
    // and 108 are refused.
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        ::close(fd);
        errorText = QStringLiteral("control socket path too long: ") + FSocket;
        return QString();
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Limits each read to two minutes, so a WaitFrozen with a longer timeout can come back false
    // too early.
    timeval timeout {120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray reply;
    const QByteArray request = line.toUtf8() + '\n';
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !WriteAll(fd, request.constData(), size_t(request.size()))) {
        errorText = QStringLiteral("control socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return QString();
    }
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        reply.append(c);
    }
    ::close(fd);
    const QString text = QString::fromUtf8(reply);
    if (!text.startsWith(QLatin1String("ok")))
        errorText = QStringLiteral("power-loss file system: ") + line + QStringLiteral(" -> ") + text;
    return text;
}

bool TPowerFs::Cut(TCut mode, quint32 seed, QString& errorText)
{
    return Command(QStringLiteral("cut %1 %2").arg(QLatin1String(CutName(mode))).arg(seed), errorText) ==
           QLatin1String("ok");
}

// The arguments go out in this order: 5 changes, Random and seed 7 give "cut-after 5 random 7".
bool TPowerFs::CutAfter(qint64 changes, TCut mode, quint32 seed, QString& errorText)
{
    return Command(QStringLiteral("cut-after %1 %2 %3")
                       .arg(changes)
                       .arg(QLatin1String(CutName(mode)))
                       .arg(seed),
                   errorText) == QLatin1String("ok");
}

bool TPowerFs::WaitFrozen(std::chrono::milliseconds timeout)
{
    QString ignored;
    // The script is sent seconds: 1500 ms becomes 1.5.
    return Command(QStringLiteral("wait-frozen %1").arg(double(timeout.count()) / 1000.0), ignored) ==
           QLatin1String("ok");
}

bool TPowerFs::FailFsync(const QString& pattern, QString& errorText)
{
    return Command(QStringLiteral("fail-fsync ") + pattern, errorText) == QLatin1String("ok");
}

// A reply of "ok frozen=0" gives one entry, frozen with 0. Items without a name before "=" are
// dropped, and a value that is not a number becomes 0.
std::map<QString, qint64> TPowerFs::Stats()
{
    std::map<QString, qint64> out;
    QString ignored;
    const QString reply = Command(QStringLiteral("stats"), ignored);
    if (!reply.startsWith(QLatin1String("ok"))) return out;
    for (const QString& pair : reply.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0) out[pair.left(eq)] = pair.mid(eq + 1).toLongLong();
    }
    return out;
}

// GTEST_SKIP returns from the function it stands in and needs that to be void, hence the lambda.
// The test itself goes on, so the caller must return when it gets false.
bool MountForTest(TPowerFs& fs, const QString& failFsync)
{
    QString why;
    if (fs.Mount(why, failFsync)) return true;
    if (fs.Unavailable())
        [&] { GTEST_SKIP() << why.toStdString(); }();
    else
        ADD_FAILURE() << why.toStdString();
    return false;
}

// Opening read-only works for folders too, and syncing a folder is what makes new names in it
// durable. The descriptor is closed even when fsync fails.
bool SyncPath(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Works upwards to the first existing folder, then creates downwards: with only /a present, /a/b/c
// makes b and syncs /a, then makes c and syncs /a/b. An existing folder is accepted without a
// sync, a file of that name is refused.
bool MakeFolderDurably(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(clean).path();
    if (!MakeFolderDurably(parent)) return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0755) != 0 && errno != EEXIST) return false;
    return SyncPath(parent);
}

// The content is synced first and the folder last, since fsync on a file does not promise that its
// name in the folder survives.
bool WriteDurably(const QString& path, const QByteArray& data)
{
    const QString folder = QFileInfo(path).path();
    if (!MakeFolderDurably(folder)) return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.constData(), size_t(data.size())) && ::fsync(fd) == 0;
    // Close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    return ok && SyncPath(folder);
}
