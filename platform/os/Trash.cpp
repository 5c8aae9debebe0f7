#include "Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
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
    const QByteArray p = QFile::encodeName(dir);
    if (::mkdir(p.constData(), 0700) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The top folder of the file system that holds path.
QString MountTop(const QString& path)
{
    QString cur = path;
    struct stat st {};
    if (::lstat(QFile::encodeName(cur).constData(), &st) != 0) return QString();
    const dev_t dev = st.st_dev;
    while (cur != QLatin1String("/")) {
        const QString up = QFileInfo(cur).path();
        struct stat ps {};
        if (::stat(QFile::encodeName(up).constData(), &ps) != 0 || ps.st_dev != dev) break;
        cur = up;
    }
    return cur;
}

dev_t DeviceOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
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
    const QString base = QFileInfo(source).fileName();
    const QString info =
        QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(infoPath, "/")),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    for (int n = 1; n < 100000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        const QByteArray infoFile =
            QFile::encodeName(trash + QLatin1String("/info/") + name + QLatin1String(".trashinfo"));
        const int fd = ::open(infoFile.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *err = errno;
            return Fail(error, QStringLiteral("Cannot write the trash information: ") + Errno());
        }
        const QByteArray data = info.toUtf8();
        const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
        ::close(fd);
        const QByteArray target = QFile::encodeName(trash + QLatin1String("/files/") + name);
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
        if (::rename(QFile::encodeName(source).constData(), target.constData()) == 0) return true;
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
    const QString abs = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    struct stat st {};
    if (::lstat(QFile::encodeName(abs).constData(), &st) != 0) return Fail(error, Errno());

    const QString home = HomeTrashFolder();
    QDir().mkpath(QFileInfo(home).path());
    int err = 0;
    const QString parent = QFileInfo(abs).path();
    if (DeviceOf(QFileInfo(home).path()) == DeviceOf(parent)) return TrashInto(home, abs, abs, error, &err);

    const QString top = MountTop(parent);
    if (top.isEmpty()) return Fail(error, Errno());
    const QString trash = (top == QLatin1String("/") ? QString() : top) +
                          QStringLiteral("/.Trash-%1").arg(qulonglong(::getuid()));
    const QString rel = QDir(top).relativeFilePath(abs);
    return TrashInto(trash, abs, rel, error, &err);
}
