#include "NetworkMount.h"

#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {
std::mutex gLock;
TMountCommands& Store()
{
    static TMountCommands commands;
    return commands;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QString Unescape(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

struct MountEntry {
    QString Source;
    QString Target;
};

// Reads "/proc/self/mountinfo" lines (or the plain "source target type ..."
// form of /proc/mounts, told apart by the " - " separator).
QList<MountEntry> ReadMounts()
{
    QList<MountEntry> out;
    QFile f(MountCommands().MountTable);
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const int sep = int(fields.indexOf(QByteArray("-")));
        if (sep >= 5 && sep + 2 < fields.size()) {
            out.append({Unescape(fields[sep + 2]), Unescape(fields[4])});
        } else if (sep < 0 && fields.size() >= 2) {
            out.append({Unescape(fields[0]), Unescape(fields[1])});
        }
    }
    return out;
}

QString CleanMountPoint(const QString& p)
{
    return p.isEmpty() ? p : QDir::cleanPath(p);
}

const QLatin1String kCredentials("%CREDENTIALS%");

QStringList Expand(const QStringList& args, const QString& resource, const QString& mountPoint,
                   const QString& user, const QString& credentials = QString())
{
    const QString options = user.isEmpty() ? QStringLiteral("guest") : QStringLiteral("username=") + user;
    QStringList out;
    for (QString a : args) {
        a.replace(QLatin1String("%RESOURCE%"), resource);
        a.replace(QLatin1String("%MOUNTPOINT%"), mountPoint);
        a.replace(QLatin1String("%USER%"), user);
        a.replace(QLatin1String("%OPTIONS%"), options);
        a.replace(kCredentials, credentials);
        out.append(a);
    }
    return out;
}

bool NamesCredentials(const QStringList& args)
{
    for (const QString& a : args)
        if (a.contains(kCredentials)) return true;
    return false;
}

// The credentials file of one mount command: made in a folder of its own
// that no other user can enter, removed with its folder when it goes.
class TCredentialsFile {
public:
    TCredentialsFile() = default;
    TCredentialsFile(const TCredentialsFile&) = delete;
    TCredentialsFile& operator=(const TCredentialsFile&) = delete;
    ~TCredentialsFile() { Remove(); }

    const QString& Path() const { return FPath; }

    bool Make(const QString& base, const QString& user, const QString& password)
    {
        // mkdtemp makes the folder 0700 under a name nobody could have taken before.
        QByteArray folder = QFile::encodeName(QDir(base).filePath(QStringLiteral("cx-mount-XXXXXX")));
        if (!::mkdtemp(folder.data())) return false;
        FFolder = folder;
        FFile = folder + "/credentials";
        TUniqueFd fd(::open(FFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            FFile.clear();
            return false;
        }
        const QByteArray text = "username=" + user.toUtf8() + "\npassword=" + password.toUtf8() + "\n";
        qsizetype done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.Get(), text.constData() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        if (fd.Close() != 0) return false;
        FPath = QFile::decodeName(FFile);
        return true;
    }

    void Remove()
    {
        if (!FFile.isEmpty()) ::unlink(FFile.constData());
        if (!FFolder.isEmpty()) ::rmdir(FFolder.constData());
        FFile.clear();
        FFolder.clear();
        FPath.clear();
    }

private:
    QByteArray FFolder;
    QByteArray FFile;
    QString FPath;
};

QString CredentialsBase(const TMountCommands& c)
{
    if (!c.CredentialsFolder.isEmpty()) return c.CredentialsFolder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    return QDir::tempPath();
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

int PidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Our environment for the command, PASSWD replaced (or removed).
std::vector<QByteArray> CommandEnvironment(const QString& password)
{
    std::vector<QByteArray> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PASSWD=", 7) != 0) env.emplace_back(*e);
    if (!password.isEmpty()) env.push_back("PASSWD=" + password.toLocal8Bit());
    return env;
}

// Started in a group of its own: a kill reaches every process the command
// started (mount starts mount.cifs, a script its own children).
pid_t Spawn(const QStringList& argv, const QString& password)
{
    std::vector<QByteArray> args;
    for (const QString& a : argv) args.push_back(QFile::encodeName(a));
    std::vector<char*> argp;
    for (QByteArray& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<QByteArray> env = CommandEnvironment(password);
    std::vector<char*> envp;
    for (QByteArray& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // ignored by the service, not by the command
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argp[0], &files, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    return rc == 0 ? pid : -1;
}

// Waits for the child's end until the time is up or the token is cancelled;
// true with the wait status when it ended.
bool WaitForChild(pid_t pid, int pidFd, int timeoutMs, const TMountCancel* cancel, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) return true;
        if (w < 0 && errno != EINTR) {
            status = 1 << 8;  // reaped elsewhere: its outcome is unknown
            return true;
        }
        if (cancel && cancel->Cancelled()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        struct pollfd fds[2] = {{pidFd, POLLIN, 0}, {cancel ? cancel->WakeFd() : -1, POLLIN, 0}};
        // Without a process descriptor the exit is seen at the next look.
        ::poll(fds, 2, int(pidFd >= 0 ? left : std::min<long long>(left, 20)));
    }
}

// Kills the command's group; a process that does not go (stuck in the
// kernel) is left to a reaper of its own instead of holding the caller.
void KillGroup(pid_t pid, int pidFd)
{
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) return;
        struct pollfd fd = {pidFd, POLLIN, 0};
        ::poll(&fd, pidFd >= 0 ? 1 : 0, 20);
    }
    std::thread([pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int Run(const QStringList& argv, const QString& password, int timeoutMs, const TMountCancel* cancel)
{
    if (argv.isEmpty() || argv.first().isEmpty()) return kMountErrFileNotFound;
    if (cancel && cancel->Cancelled()) return kMountErrCancelled;
    const int limit = cancel ? cancel->Remaining(timeoutMs) : timeoutMs;
    if (limit <= 0) return kMountErrTimeout;
    const pid_t pid = Spawn(argv, password);
    if (pid <= 0) return kMountErrFileNotFound;
    TUniqueFd pidFd(PidFd(pid));
    int status = 0;
    if (!WaitForChild(pid, pidFd.Get(), limit, cancel, status)) {
        KillGroup(pid, pidFd.Get());
        return cancel && cancel->Cancelled() ? kMountErrCancelled : kMountErrTimeout;
    }
    if (!WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}
}  // namespace

TMountCancel::TMountCancel() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TMountCancel::~TMountCancel()
{
    if (FWakeFd >= 0) ::close(FWakeFd);
}

void TMountCancel::Cancel()
{
    FCancelled.store(true);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
}

void TMountCancel::Reset()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FDeadline = TClock::time_point::max();
    }
    FCancelled.store(false);
    if (FWakeFd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &value, sizeof value);
    }
}

void TMountCancel::SetDeadline(TClock::time_point deadline)
{
    std::lock_guard<std::mutex> g(FLock);
    FDeadline = deadline;
}

int TMountCancel::Remaining(int limitMs) const
{
    std::lock_guard<std::mutex> g(FLock);
    if (FDeadline == TClock::time_point::max()) return limitMs;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    return int(std::clamp<long long>(left, 0, limitMs));
}

TMountCommands MountCommands()
{
    std::lock_guard<std::mutex> g(gLock);
    return Store();
}

void SetMountCommands(const TMountCommands& commands)
{
    std::lock_guard<std::mutex> g(gLock);
    Store() = commands;
}

QString NormalizeNetworkResource(const QString& resource)
{
    QString r = resource.trimmed();
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (r.size() > 2 && r.endsWith(QLatin1Char('/'))) r.chop(1);
    return r;
}

QString MountedResource(const QString& mountPoint)
{
    const QString target = CleanMountPoint(mountPoint);
    if (target.isEmpty()) return QString();
    QString found;
    for (const MountEntry& e : ReadMounts())
        if (CleanMountPoint(e.Target) == target) found = e.Source;  // the last mount on top wins
    return found;
}

QStringList MountPointsOf(const QString& resource)
{
    const QString r = NormalizeNetworkResource(resource);
    QStringList out;
    if (r.isEmpty()) return out;
    for (const MountEntry& e : ReadMounts())
        if (NormalizeNetworkResource(e.Source).compare(r, Qt::CaseInsensitive) == 0 &&
            !out.contains(e.Target))
            out.append(e.Target);
    return out;
}

int MountNetworkResource(const QString& resource, const QString& mountPoint, const QString& user,
                         const QString& password, const TMountCancel* cancel)
{
    const QString r = NormalizeNetworkResource(resource);
    const QString target = CleanMountPoint(mountPoint.trimmed());
    if (target.isEmpty()) return kMountErrBadDevice;
    // A user name is one option value of the mount command: separators in it
    // would add options of the caller's choosing.
    if (user.contains(QLatin1Char(',')) || user.contains(QLatin1Char('=')) || r.isEmpty() ||
        r.startsWith(QLatin1Char('-')) || target.startsWith(QLatin1Char('-')))
        return kMountErrInvalidParameter;
    const TMountCommands c = MountCommands();
    if (!NamesCredentials(c.Mount)) return Run(Expand(c.Mount, r, target, user), password, c.TimeoutMs, cancel);
    // One line per field in the credentials file: a line break would add a field.
    if (HasLineBreak(user) || HasLineBreak(password)) return kMountErrInvalidParameter;
    TCredentialsFile credentials;
    if (!credentials.Make(CredentialsBase(c), user, password)) return kMountErrAccessDenied;
    return Run(Expand(c.Mount, r, target, user, credentials.Path()), QString(), c.TimeoutMs, cancel);
}

int UnmountNetworkResource(const QString& name, const TMountCancel* cancel)
{
    const QString n = name.trimmed();
    if (n.isEmpty()) return kMountErrNotConnected;
    QStringList targets;
    if (!MountedResource(n).isEmpty())
        targets.append(CleanMountPoint(n));
    else
        targets = MountPointsOf(n);
    if (targets.isEmpty()) return kMountErrNotConnected;
    const TMountCommands c = MountCommands();
    int result = 0;
    for (const QString& t : targets) {
        const int rc = Run(Expand(c.Unmount, QString(), t, QString()), QString(), c.TimeoutMs, cancel);
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}
