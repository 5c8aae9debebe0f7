#include "Trash.h"
#include "FileNameBytes.h"
#include "PathUtils.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The folder part of a path ("/" for a file at the top), as QFileInfo::path() gives it.
QString ParentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool Fail(QString* error, const QString& text)
{
    if (error) *error = text;
    return false;
}

QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens (making it when missing) a trash folder that is ours: a real folder,
// not a link, owned by us, and with closed set, of mode 0700. A trash at
// the top of a volume must be closed: anyone who may write there could have
// made it beforehand to receive what we trash.
int OpenPrivateDir(int parentFd, const QByteArray& name, const QString& shown, bool closed, QString* error)
{
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        Fail(error, QStringLiteral("Cannot make the trash folder ") + shown + QLatin1String(": ") + Errno());
        return -1;
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, QStringLiteral("Cannot open the trash folder ") + shown + QLatin1String(": ") +
                        (errno == ELOOP || errno == ENOTDIR ? QStringLiteral("not a folder") : Errno()));
        return -1;
    }
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = Errno();
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("owned by another user");
    else if (closed && (st.st_mode & 07777) != 0700)
        why = QStringLiteral("open to other users (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (why.isEmpty()) return fd;
    ::close(fd);
    Fail(error, QStringLiteral("Trash folder refused ") + shown + QLatin1String(": ") + why);
    return -1;
}

struct TDirFd {
    int Fd = -1;
    ~TDirFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
};

// The top folder of the file system that holds path.
QString MountTop(const QString& path)
{
    QString cur = path;
    struct stat st {};
    if (::lstat(NameToBytes(cur).constData(), &st) != 0) return QString();
    const dev_t dev = st.st_dev;
    while (cur != QLatin1String("/")) {
        const QString up = ParentOf(cur);
        struct stat ps {};
        if (::stat(NameToBytes(up).constData(), &ps) != 0 || ps.st_dev != dev) break;
        cur = up;
    }
    return cur;
}

dev_t DeviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(NameToBytes(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

// Reserves an info file by O_EXCL, renames the file into files/, and removes
// the info again when the rename fails. Every step works on the folders as
// they were checked, never on their names again.
bool TrashInto(const QString& trash, int sourceFolderFd, const QByteArray& sourceName, const QString& source,
               const QString& infoPath, bool closed, QString* error)
{
    const QString parent = ParentOf(trash);
    TDirFd top, files, info;
    top.Fd = ::open(NameToBytes(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top.Fd < 0) return Fail(error, QStringLiteral("Cannot open ") + parent + QLatin1String(": ") + Errno());
    const QByteArray trashName = NameToBytes(trash.mid(trash.lastIndexOf(QLatin1Char('/')) + 1));
    TDirFd own;
    own.Fd = OpenPrivateDir(top.Fd, trashName, trash, closed, error);
    if (own.Fd < 0) return false;
    files.Fd = OpenPrivateDir(own.Fd, "files", trash + QLatin1String("/files"), closed, error);
    if (files.Fd < 0) return false;
    info.Fd = OpenPrivateDir(own.Fd, "info", trash + QLatin1String("/info"), closed, error);
    if (info.Fd < 0) return false;

    const QString base = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const QString text =
        QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
            .arg(QString::fromLatin1(NameToBytes(infoPath).toPercentEncoding("/")),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    const QByteArray data = text.toUtf8();  // ASCII only: the path is percent-encoded
    for (int n = 1; n < 100000; ++n) {
        const QByteArray name = NameToBytes(n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n));
        const QByteArray infoFile = name + ".trashinfo";
        const int fd =
            ::openat(info.Fd, infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(error, QStringLiteral("Cannot write the trash information: ") + Errno());
        }
        const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
        const bool shut = ::close(fd) == 0;
        if (!written || !shut) {
            ::unlinkat(info.Fd, infoFile.constData(), 0);
            return Fail(error, QStringLiteral("Cannot write the trash information"));
        }
        struct stat st {};
        if (::fstatat(files.Fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A stray entry in files/ holds the name.
            ::unlinkat(info.Fd, infoFile.constData(), 0);
            continue;
        }
        if (::renameat(sourceFolderFd, sourceName.constData(), files.Fd, name.constData()) == 0) return true;
        const QString why = Errno();
        ::unlinkat(info.Fd, infoFile.constData(), 0);
        return Fail(error, QStringLiteral("Cannot move to the trash: ") + why);
    }
    return Fail(error, QStringLiteral("No free name in the trash"));
}
}  // namespace

bool MoveIntoTrashFolder(const QString& trash, const QString& fileName, const QString& infoPath,
                         QString* error)
{
    const QString abs = AbsoluteName(fileName);
    return TrashInto(trash, AT_FDCWD, NameToBytes(abs), abs, infoPath, true, error);
}

QString HomeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/Trash");
}

namespace {

// The trash of a file that lies on device (its folder's), with the Path
// its information gets; false when the volume's top cannot be found.
bool TrashFor(dev_t device, const QString& abs, QString& trash, QString& infoPath, bool& closed)
{
    const QString home = HomeTrashFolder();
    ForceDirectories(ParentOf(home));
    if (DeviceOf(ParentOf(home)) == device) {
        trash = home;
        infoPath = abs;
        closed = false;
        return true;
    }
    const QString top = MountTop(ParentOf(abs));
    if (top.isEmpty()) return false;
    trash = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash-%1").arg(qulonglong(::getuid()));
    infoPath = QDir(top).relativeFilePath(abs);
    closed = true;
    return true;
}

}  // namespace

bool MoveToTrash(const QString& fileName, QString* error)
{
    if (fileName.trimmed().isEmpty()) return Fail(error, QStringLiteral("No file name"));
    const QString abs = QDir::cleanPath(AbsoluteName(fileName));
    struct stat st {};
    if (::lstat(NameToBytes(abs).constData(), &st) != 0) return Fail(error, Errno());
    QString trash, infoPath;
    bool closed = false;
    if (!TrashFor(DeviceOf(ParentOf(abs)), abs, trash, infoPath, closed)) return Fail(error, Errno());
    return TrashInto(trash, AT_FDCWD, NameToBytes(abs), abs, infoPath, closed, error);
}

bool MoveToTrashAt(int folderFd, const QByteArray& name, const QString& pathText, QString* error)
{
    struct stat folder {}, st {};
    if (name.isEmpty() || name.contains('/') || ::fstat(folderFd, &folder) != 0 ||
        ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(error, Errno());
    const QString abs = QDir::cleanPath(AbsoluteName(pathText));
    QString trash, infoPath;
    bool closed = false;
    if (!TrashFor(folder.st_dev, abs, trash, infoPath, closed)) return Fail(error, Errno());
    return TrashInto(trash, folderFd, name, abs, infoPath, closed, error);
}
