#include "GlobalFiltersTypes.h"

#include "GlobalDebug.h"
#include "SysUtils.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

struct TTypeRow {
    int Bit;
    const char* Name;
    const char* Ext;
};
constexpr TTypeRow KTypes[] = {{1, "JPG", ".jpg"}, {2, "GIF", ".gif"},  {4, "BMP", ".bmp"},
                               {8, "PNG", ".png"}, {16, "TIF", ".tif"}, {32, "JLS", ".jls"},
                               {64, "PDF", ".pdf"}};

bool StartsWith(const unsigned char* buf, std::initializer_list<unsigned char> sig)
{
    size_t i = 0;
    for (unsigned char c : sig)
        if (buf[i++] != c) return false;
    return true;
}

// Signatures in testing order: JPEG-LS before JPEG, whose start it shares.
int Detect(const unsigned char* b)
{
    if (StartsWith(b, {0x25, 0x50, 0x44, 0x46})) return 64;
    if (StartsWith(b, {0x89, 0x50, 0x4E, 0x47})) return 8;
    if (StartsWith(b, {0xFF, 0xD8, 0xFF, 0xF7})) return 32;
    if (StartsWith(b, {0xFF, 0xD8, 0xFF})) return 1;
    if (StartsWith(b, {0x47, 0x49, 0x46, 0x38})) return 2;
    if (StartsWith(b, {0x42, 0x4D})) return 4;
    if (StartsWith(b, {0x49, 0x49, 0x2A, 0x00}) || StartsWith(b, {0x4D, 0x4D, 0x00, 0x2A}) ||
        StartsWith(b, {0x4D, 0x4D, 0x00, 0x2B}) || StartsWith(b, {0x49, 0x20, 0x49}))
        return 16;
    return 0;
}

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// Access mode of an open descriptor of process pid, from its fdinfo.
bool FdOpenForWriting(int procFd, const char* pid, const char* fd)
{
    char path[600];
    snprintf(path, sizeof(path), "%s/fdinfo/%s", pid, fd);
    const int f = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (f < 0) return true;  // vanished or hidden: the match on the inode already counts
    char buf[512];
    const ssize_t n = read(f, buf, sizeof(buf) - 1);
    close(f);
    if (n <= 0) return true;
    buf[n] = 0;
    const char* flags = strstr(buf, "flags:");
    if (!flags) return true;
    const unsigned long value = strtoul(flags + 6, nullptr, 8);
    return (value & O_ACCMODE) != O_RDONLY;
}

enum class TInUse { Free, InUse, Error };

// Calls found(dev, ino) for every lock (POSIX, open-file-description or
// flock) another process holds, read from the kernel's lock table without
// taking one; found answers whether to go on. False when the table cannot be read.
bool ForEachForeignLock(QString& why, const std::function<bool(dev_t, ino_t)>& found)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("/proc/locks: ") + table.errorString();
        return false;
    }
    const long self = long(getpid());
    // /proc files report no size, so read until a line comes back empty.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF"; waiters carry "->".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f[1] == "->") continue;
        const QList<QByteArray> id = f[5].split(':');
        if (id.size() != 3) continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        const unsigned maj = id[0].toUInt(&ok1, 16);
        const unsigned min = id[1].toUInt(&ok2, 16);
        const qulonglong inode = id[2].toULongLong(&ok3, 10);
        if (!ok1 || !ok2 || !ok3) continue;
        if (f[4].toLong() == self) continue;
        if (!found(makedev(maj, min), ino_t(inode))) break;
    }
    return true;
}

TInUse LockHeld(dev_t dev, ino_t ino, QString& why)
{
    bool held = false;
    if (!ForEachForeignLock(why, [&](dev_t d, ino_t i) {
            held = d == dev && i == ino;
            return !held;
        }))
        return TInUse::Error;
    return held ? TInUse::InUse : TInUse::Free;
}

// Calls found(pid, fd, stat) for every descriptor of another process that we
// may inspect; found answers whether to go on.
bool ForEachForeignDescriptor(
    QString& why,
    const std::function<bool(int procFd, const char* pid, const char* fd, const struct stat& st)>& found)
{
    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) {
        why = QStringLiteral("/proc: ") + ErrnoText(errno);
        return false;
    }
    DIR* procDir = fdopendir(dup(procFd));
    if (!procDir) {
        why = QStringLiteral("/proc: ") + ErrnoText(errno);
        close(procFd);
        return false;
    }
    const pid_t self = getpid();
    bool goOn = true;
    while (goOn) {
        dirent* pe = readdir(procDir);
        if (!pe) break;
        const char* pid = pe->d_name;
        if (pid[0] < '1' || pid[0] > '9') continue;
        if (pid_t(atol(pid)) == self) continue;
        char fdPath[320];
        snprintf(fdPath, sizeof(fdPath), "%s/fd", pid);
        const int fdDirFd = openat(procFd, fdPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDirFd < 0) continue;
        DIR* fdDir = fdopendir(fdDirFd);
        if (!fdDir) {
            close(fdDirFd);
            continue;
        }
        while (dirent* fe = readdir(fdDir)) {
            if (fe->d_name[0] < '0' || fe->d_name[0] > '9') continue;
            struct stat st {};
            // The link of an open descriptor resolves to the open file itself.
            if (fstatat(fdDirFd, fe->d_name, &st, 0) != 0) continue;
            if (!found(procFd, pid, fe->d_name, st)) {
                goOn = false;
                break;
            }
        }
        closedir(fdDir);
    }
    closedir(procDir);
    close(procFd);
    return true;
}

// Another process with a writable descriptor on the file (dev, ino). Processes
// whose descriptors we may not inspect (other users, without privileges) are
// passed over: they are also the ones that cannot be asked.
TInUse ScanProcesses(dev_t dev, ino_t ino, QString& why)
{
    TInUse result = TInUse::Free;
    if (!ForEachForeignDescriptor(
            why, [&](int procFd, const char* pid, const char* fd, const struct stat& st) {
                if (st.st_dev == dev && st.st_ino == ino && FdOpenForWriting(procFd, pid, fd))
                    result = TInUse::InUse;
                return result == TInUse::Free;
            }))
        return TInUse::Error;
    return result;
}

void WriteInUseLines(const QString& FileName, bool Debug, TInUse state, const QString& why)
{
    if (!Debug) return;
    if (state == TInUse::Error)
        DebugLog(Debug,
                 QStringLiteral("IsFileInUse ") + FileName + QStringLiteral(" , exception error: ") + why);
    DebugLog(Debug, QStringLiteral("IsFileInUse, ") + FileName +
                        (state != TInUse::Free ? QStringLiteral(" File in use by another process")
                                               : QStringLiteral(" File not used by another process")));
}

// lstat of the file to test (logging the test when Debug); false answers the
// test at once (answer says how).
bool StatForInUse(bool Debug, const QString& FileName, struct stat& st, bool& answer)
{
    const QByteArray native = QFile::encodeName(FileName);
    if (FileName.isEmpty() || lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || FileName.isEmpty()) {
            answer = false;
            return false;
        }
        DebugLog(Debug, QStringLiteral("IsFileInUse ") + FileName + QStringLiteral(" , exception error: ") +
                            ErrnoText(errno));
        answer = true;
        return false;
    }
    if (Debug) DebugLog(Debug, QStringLiteral("IsFileInUse ") + FileName);
    return true;
}

qint64 NsOf(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// File times come from the kernel's coarse clock, which may lag the moment
// of a change by a tick: a change this close before a read of the tables
// counts as after it.
constexpr qint64 kChangeSlackNs = 50 * 1000000LL;

}  // namespace

QString FileTypeName(int Bit)
{
    for (const TTypeRow& r : KTypes)
        if (r.Bit == Bit) return QString::fromLatin1(r.Name);
    return QStringLiteral("???");
}

QString FileTypeExtension(int Bit)
{
    for (const TTypeRow& r : KTypes)
        if (r.Bit == Bit) return QString::fromLatin1(r.Ext);
    return QStringLiteral(".???");
}

int FileTypeFromName(const QString& Name)
{
    for (const TTypeRow& r : KTypes)
        if (Name == QLatin1String(r.Name)) return r.Bit;
    return 0;
}

bool DetectFileType(QString& LogText, int& FileType, int TypeMask, const QString& FileName)
{
    LogText.clear();
    const QString name = Trim(FileName);
    const QByteArray native = QFile::encodeName(name);
    struct stat st {};
    if (name.isEmpty() || stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode)) {
        LogText = QStringLiteral("File: ") + name + QStringLiteral(" doesn't exist!");
        return false;
    }
    unsigned char buf[5] = {};
    QString error;
    const int fd = open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText(errno);
    } else {
        ssize_t got = 0;
        while (got < 5) {
            const ssize_t n = read(fd, buf + got, size_t(5 - got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = ErrnoText(errno);
                break;
            }
            if (n == 0) {
                error = QStringLiteral("Stream read error");
                break;
            }
            got += n;
        }
        close(fd);
    }
    if (!error.isEmpty()) {
        LogText = QStringLiteral("ChkTypesFileFilter of ") + name + QStringLiteral(", exception error ") +
                  error.trimmed();
        return false;
    }
    const int bit = Detect(buf);
    if (bit == 0) {
        LogText = QStringLiteral("File Type of ") + name + QStringLiteral(", Result: ???");
        return false;
    }
    FileType = bit;
    LogText = QStringLiteral("File Type of ") + name + QStringLiteral(", Result: ") + FileTypeName(bit);
    return (TypeMask & bit) != 0;
}

bool IsFileInUse(const QString& Prefix, bool Debug, const QString& FileName)
{
    Q_UNUSED(Prefix);
    struct stat st {};
    bool answer = false;
    if (!StatForInUse(Debug, FileName, st, answer)) return answer;
    QString why;
    // Neither test opens or changes the file: a read-only file stays read-only.
    TInUse state = LockHeld(st.st_dev, st.st_ino, why);
    if (state == TInUse::Free) state = ScanProcesses(st.st_dev, st.st_ino, why);
    WriteInUseLines(FileName, Debug, state, why);
    return state != TInUse::Free;
}

TInUseSnapshot::TInUseSnapshot(std::chrono::milliseconds maxAge)
    : FMaxAge(maxAge), FClock([] { return std::chrono::steady_clock::now(); }), FWallClock([] {
          struct timespec now {};
          clock_gettime(CLOCK_REALTIME, &now);
          return NsOf(now);
      })
{
}

bool TInUseSnapshot::Read(QString& why)
{
    FValid = false;
    FOpen.clear();
    FLocked.clear();
    ++FReads;
    FTakenWallNs = FWallClock();
    FTaken = FClock();
    if (!ForEachForeignLock(why, [this](dev_t d, ino_t i) {
            FLocked.insert({d, i});
            return true;
        }))
        return false;
    // Only regular files can be the files a source tests.
    if (!ForEachForeignDescriptor(why, [this](int, const char* pid, const char* fd, const struct stat& st) {
            if (S_ISREG(st.st_mode)) FOpen.insert({{st.st_dev, st.st_ino}, {atoi(pid), atoi(fd)}});
            return true;
        }))
        return false;
    FValid = true;
    return true;
}

bool TInUseSnapshot::IsFileInUse(const QString& Prefix, bool Debug, const QString& FileName)
{
    Q_UNUSED(Prefix);
    struct stat st {};
    bool answer = false;
    if (!StatForInUse(Debug, FileName, st, answer)) return answer;
    QString why;
    TInUse state = TInUse::Free;
    const qint64 changed = std::max(NsOf(st.st_mtim), NsOf(st.st_ctim));
    if (!FValid || FClock() - FTaken > FMaxAge || changed >= FTakenWallNs - kChangeSlackNs) Read(why);
    if (!FValid) {
        state = TInUse::Error;
    } else {
        const TKey key{st.st_dev, st.st_ino};
        if (FLocked.count(key)) state = TInUse::InUse;
        const auto range = FOpen.equal_range(key);
        for (auto it = range.first; it != range.second && state == TInUse::Free; ++it) {
            // Confirmed on the live descriptor: it may have been closed since.
            char pid[16], fd[16], link[64];
            snprintf(pid, sizeof(pid), "%d", it->second.Pid);
            snprintf(fd, sizeof(fd), "%d", it->second.Fd);
            snprintf(link, sizeof(link), "/proc/%s/fd/%s", pid, fd);
            struct stat now {};
            if (stat(link, &now) != 0 || now.st_dev != key.Dev || now.st_ino != key.Ino) continue;
            const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (procFd < 0) {
                state = TInUse::InUse;
                break;
            }
            if (FdOpenForWriting(procFd, pid, fd)) state = TInUse::InUse;
            close(procFd);
        }
    }
    WriteInUseLines(FileName, Debug, state, why);
    return state != TInUse::Free;
}
