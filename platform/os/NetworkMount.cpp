/*
 * Mounts and unmounts network shares by running configurable external commands, and answers from
 * the mount table what is mounted where. A request is checked and normalised, its values are put
 * into the placeholders of the command template, and Run starts the command and waits, turning its
 * end into 0, an exit code or a kMountErr value. The password travels by one of two routes: a
 * temporary credentials file when the template names one, otherwise the PASSWD environment
 * variable. The templates are shared state behind gMountLock, and operations work on copies. A
 * TMountCancel can stop a running command or cap its time.
 */
#include "NetworkMount.h"

#include "CommandLine.h"
#include "JvCreateProcess.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace {
std::mutex gMountLock;
// Hands out a reference to the shared settings, so the caller must hold gMountLock for as long as
// it uses it.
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
        // The number of optional fields before the separator varies, so the source is counted from
        // the separator while the mount point stays at index 4. With the separator at index 7, the
        // source is field 9.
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

// Replaces inside each argument and never splits one, so a blank in a path adds no argument. With
// user "bob", "%OPTIONS%,rw" becomes "username=bob,rw"; without a user it becomes "guest,rw".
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

// Decides the password's route: true means the template wants a file, false means the environment.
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

    // Call once per object. On failure, whatever was already created stays recorded in FFolder and
    // FFile, so the destructor still removes it.
    bool Make(const QString& base, const QString& user, const QString& password)
    {
        // mkdtemp makes the folder 0700 under a name nobody could have taken before.
        QByteArray folder = QFile::encodeName(QDir(base).filePath(QStringLiteral("cx-mount-XXXXXX")));
        if (!::mkdtemp(folder.data())) return false;
        // Recorded only after mkdtemp has succeeded and filled in the name, so Remove never
        // touches a folder that was not made here.
        FFolder = folder;
        FFile = folder + "/credentials";
        TUniqueFd fd(::open(FFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0) {
            FFile.clear();
            return false;
        }
        const QByteArray text = "username=" + user.toUtf8() + "\npassword=" + password.toUtf8() + "\n";
        qsizetype done = 0;
        // write may take only part of the text or be interrupted by a signal, so it goes on from
        // the bytes already done.
        while (done < text.size()) {
            const ssize_t n = ::write(fd.Get(), text.constData() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        // Some file systems report a failed write only at close, so the path is published after a
        // close that succeeded.
        if (fd.Close() != 0) return false;
        FPath = QFile::decodeName(FFile);
        return true;
    }

    void Remove()
    {
        // The file goes first, since rmdir removes only an empty folder. Clearing the names makes
        // a second call harmless.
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

// Order of choice: the configured folder, the user's runtime folder if it exists, then the
// temporary folder.
QString CredentialsBase(const TMountCommands& c)
{
    if (!c.CredentialsFolder.isEmpty()) return c.CredentialsFolder;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    return QDir::tempPath();
}

// A NUL character counts as a break too.
bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// Our environment for the command, PASSWD replaced (or removed).
QStringList CommandEnvironment(const QString& password)
{
    QStringList env;
    // The compared prefix includes "=", so a variable such as PASSWD_FILE is kept. An inherited
    // PASSWD is dropped even when there is no password, so the command can't pick up a stale one.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PASSWD=", 7) != 0) env.append(QString::fromLocal8Bit(*e));
    if (!password.isEmpty()) env.append(QStringLiteral("PASSWD=") + password);
    return env;
}

// Blocks until the command has ended or been stopped. An exit code such as 32 is passed through
// unchanged, and death by a signal becomes 1.
int Run(const QStringList& argv, const QString& password, int timeoutMs, const TMountCancel* cancel)
{
    if (argv.isEmpty() || argv.first().isEmpty()) return kMountErrFileNotFound;
    if (cancel && cancel->Cancelled()) return kMountErrCancelled;
    // The shorter of the command's own timeout and what is left of the caller's deadline; nothing
    // left means the command isn't started.
    const int limit = cancel ? cancel->Remaining(timeoutMs) : timeoutMs;
    if (limit <= 0) return kMountErrTimeout;
    TJvCreateProcess command;
    command.SetCommandLine(JoinCommandLine(argv));
    command.SetEnvironment(CommandEnvironment(password));
    if (!command.Run()) return kMountErrFileNotFound;
    switch (command.WaitFor(std::chrono::milliseconds(limit), cancel ? &cancel->StopSignal() : nullptr)) {
    case poExited:
        return command.ExitCode() < 0 ? 1 : command.ExitCode();  // below 0: reaped elsewhere, outcome unknown
    case poKilled:
        return 1;
    case poStopped:
        return kMountErrCancelled;
    default:
        return cancel && cancel->Cancelled() ? kMountErrCancelled : kMountErrTimeout;
    }
}
}  // namespace

void TMountCancel::Cancel()
{
    FStop.Stop();
}

void TMountCancel::Reset()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FDeadline = TClock::time_point::max();
    }
    FStop.Reset();
}

void TMountCancel::SetDeadline(TClock::time_point deadline)
{
    std::lock_guard<std::mutex> g(FLock);
    FDeadline = deadline;
}

// The maximum time point stands for no deadline. With 500 ms left and a limit of 30000 the result
// is 500; a deadline already passed gives 0.
int TMountCancel::Remaining(int limitMs) const
{
    std::lock_guard<std::mutex> g(FLock);
    if (FDeadline == TClock::time_point::max()) return limitMs;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
    return int(std::clamp<long long>(left, 0, limitMs));
}

// Returns a copy, so a later SetMountCommands doesn't change an operation that already holds its
// settings.
TMountCommands MountCommands()
{
    std::lock_guard<std::mutex> g(gMountLock);
    return Store();
}

void SetMountCommands(const TMountCommands& commands)
{
    std::lock_guard<std::mutex> g(gMountLock);
    Store() = commands;
}

// Gives both spellings of a share one form: "\\srv\share\" becomes "//srv/share". Trailing slashes
// are cut only down to two characters, so "//" stays.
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

// Ignores case, so "//SRV/Share" matches "//srv/share". A target mounted more than once is listed
// once.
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
    // The password is left out of the environment here. The credentials object outlives Run, so
    // the file exists until the command has ended and is then removed, whatever the result.
    return Run(Expand(c.Mount, r, target, user, credentials.Path()), QString(), c.TimeoutMs, cancel);
}

int UnmountNetworkResource(const QString& name, const TMountCancel* cancel)
{
    const QString n = name.trimmed();
    if (n.isEmpty()) return kMountErrNotConnected;
    QStringList targets;
    // The name is tried as a mount point first; only if nothing is mounted there is it taken as a
    // resource, which may have several mount points.
    if (!MountedResource(n).isEmpty())
        targets.append(CleanMountPoint(n));
    else
        targets = MountPointsOf(n);
    if (targets.isEmpty()) return kMountErrNotConnected;
    const TMountCommands c = MountCommands();
    int result = 0;
    // A failure doesn't end the loop, and the first error is kept: results 0, 32, 1 give 32. Each
    // command gets the full timeout, while a deadline in cancel spans them all.
    for (const QString& t : targets) {
        const int rc = Run(Expand(c.Unmount, QString(), t, QString()), QString(), c.TimeoutMs, cancel);
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}
