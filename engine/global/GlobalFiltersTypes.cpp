#include "GlobalFiltersTypes.h"

#include "GlobalDebug.h"
#include "SysUtils.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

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

// Another process with a writable descriptor on the file (dev, ino). Processes
// whose descriptors we may not inspect (other users, without privileges) are
// passed over: they are also the ones that cannot be asked.
TInUse ScanProcesses(dev_t dev, ino_t ino, QString& why)
{
    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) {
        why = QStringLiteral("/proc: ") + ErrnoText(errno);
        return TInUse::Error;
    }
    DIR* procDir = fdopendir(dup(procFd));
    if (!procDir) {
        why = QStringLiteral("/proc: ") + ErrnoText(errno);
        close(procFd);
        return TInUse::Error;
    }
    const pid_t self = getpid();
    TInUse result = TInUse::Free;
    while (dirent* pe = readdir(procDir)) {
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
            if (st.st_dev == dev && st.st_ino == ino && FdOpenForWriting(procFd, pid, fe->d_name)) {
                result = TInUse::InUse;
                break;
            }
        }
        closedir(fdDir);
        if (result == TInUse::InUse) break;
    }
    closedir(procDir);
    close(procFd);
    return result;
}

// A lock (POSIX, open-file-description or flock) that another process holds
// on the file, read from the kernel's lock table without taking one.
TInUse LockHeld(dev_t dev, ino_t ino, QString& why)
{
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("/proc/locks: ") + table.errorString();
        return TInUse::Error;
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
        if (!ok1 || !ok2 || !ok3 || inode != qulonglong(ino) || makedev(maj, min) != dev) continue;
        if (f[4].toLong() == self) continue;
        return TInUse::InUse;
    }
    return TInUse::Free;
}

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
    const QByteArray native = QFile::encodeName(FileName);
    struct stat st {};
    if (FileName.isEmpty() || lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || FileName.isEmpty()) return false;
        DebugLog(Debug, QStringLiteral("IsFileInUse ") + FileName + QStringLiteral(" , exception error: ") +
                            ErrnoText(errno));
        return true;
    }
    DebugLog(Debug, QStringLiteral("IsFileInUse ") + FileName);
    QString why;
    TInUse state = TInUse::Free;
    // Neither test opens or changes the file: a read-only file stays read-only.
    state = LockHeld(st.st_dev, st.st_ino, why);
    if (state == TInUse::Free) state = ScanProcesses(st.st_dev, st.st_ino, why);
    if (state == TInUse::Error)
        DebugLog(Debug,
                 QStringLiteral("IsFileInUse ") + FileName + QStringLiteral(" , exception error: ") + why);
    const bool inUse = state != TInUse::Free;
    DebugLog(Debug, QStringLiteral("IsFileInUse, ") + FileName +
                        (inUse ? QStringLiteral(" File in use by another process")
                               : QStringLiteral(" File not used by another process")));
    return inUse;
}
