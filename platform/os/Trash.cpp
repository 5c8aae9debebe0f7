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

bool MakePrivateDir(const QString& dir)
{
    const QByteArray p = NameToBytes(dir);
    if (::mkdir(p.constData(), 0700) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
// the info again when the rename fails.
bool TrashInto(const QString& trash, const QString& source, const QString& infoPath, QString* error, int* err)
{
    if (!MakePrivateDir(trash) || !MakePrivateDir(trash + QLatin1String("/files")) ||
        !MakePrivateDir(trash + QLatin1String("/info"))) {
        *err = errno;
        return Fail(error,
                    QStringLiteral("Cannot make the trash folder ") + trash + QLatin1String(": ") + Errno());
    }
    const QString base = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const QString info =
        QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
            .arg(QString::fromLatin1(NameToBytes(infoPath).toPercentEncoding("/")),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    for (int n = 1; n < 100000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        const QByteArray infoFile =
            NameToBytes(trash + QLatin1String("/info/") + name + QLatin1String(".trashinfo"));
        const int fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *err = errno;
            return Fail(error, QStringLiteral("Cannot write the trash information: ") + Errno());
        }
        const QByteArray data = info.toUtf8();  // ASCII only: the path is percent-encoded
        const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
        ::close(fd);
        const QByteArray target = NameToBytes(trash + QLatin1String("/files/") + name);
        if (!written) {
            *err = EIO;
            ::unlink(infoFile.constData());
            return Fail(error, QStringLiteral("Cannot write the trash information"));
        }
        struct stat st {};
        if (::lstat(target.constData(), &st) == 0) {  // a stray entry in files/ holds the name
            ::unlink(infoFile.constData());
            continue;
        }
        if (::rename(NameToBytes(source).constData(), target.constData()) == 0) return true;
        *err = errno;
        const QString why = Errno();
        ::unlink(infoFile.constData());
        return Fail(error, QStringLiteral("Cannot move to the trash: ") + why);
    }
    *err = EEXIST;
    return Fail(error, QStringLiteral("No free name in the trash"));
}
}  // namespace

QString HomeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/Trash");
}

bool MoveToTrash(const QString& fileName, QString* error)
{
    if (fileName.trimmed().isEmpty()) return Fail(error, QStringLiteral("No file name"));
    const QString abs = QDir::cleanPath(AbsoluteName(fileName));
    struct stat st {};
    if (::lstat(NameToBytes(abs).constData(), &st) != 0) return Fail(error, Errno());

    const QString home = HomeTrashFolder();
    ForceDirectories(ParentOf(home));
    int err = 0;
    const QString parent = ParentOf(abs);
    if (DeviceOf(ParentOf(home)) == DeviceOf(parent)) return TrashInto(home, abs, abs, error, &err);

    const QString top = MountTop(parent);
    if (top.isEmpty()) return Fail(error, Errno());
    const QString trash = (top == QLatin1String("/") ? QString() : top) +
                          QStringLiteral("/.Trash-%1").arg(qulonglong(::getuid()));
    const QString rel = QDir(top).relativeFilePath(abs);
    return TrashInto(trash, abs, rel, error, &err);
}
