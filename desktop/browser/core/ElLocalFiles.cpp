/*
 * Provides the temporary file behind a download and the path helpers for both sides of a transfer.
 * A TElLocalPart is opened beside its target, filled through its descriptor and then committed; if
 * it is destroyed before a successful commit, the new file is removed. The path functions work on
 * text alone, except CanonicalFolder, which asks the file system.
 */
#include "ElLocalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

}  // namespace

TElLocalPart::~TElLocalPart()
{
    if (FFd >= 0) ::close(FFd);
    // FPath is empty until Open has succeeded, so a failed Open leaves nothing to remove.
    if (!FDone && !FPath.isEmpty()) ::unlink(QFile::encodeName(FPath).constData());
}

bool TElLocalPart::Open(const QString& target, QString& error)
{
    FTarget = target;
    const QFileInfo info(target);
    // "/d/a.txt" gives "/d/.a.txt.XXXXXX.part". Being in the target's folder keeps both names on
    // one file system, which rename needs. The 5 below is the length of ".part", the suffix after
    // the X's, and must change with it.
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                           QStringLiteral(".XXXXXX.part"));
    // mkostemps opens with O_CREAT | O_EXCL under a name nobody had.
    const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("Cannot create a file in %1: %2").arg(info.absolutePath(), ErrnoText(errno));
        return false;
    }
    FFd = fd;
    // The call has written the real name into pattern. It creates the file for its owner alone,
    // hence the wider mode set next.
    FPath = QFile::decodeName(pattern);
    ::fchmod(fd, 0644);
    return true;
}

bool TElLocalPart::Commit(bool replace, QString& error)
{
    if (FFd < 0) {
        error = QStringLiteral("No file to complete");
        return false;
    }
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(FFd) != 0) {
        error = QStringLiteral("Cannot write %1: %2").arg(FTarget, ErrnoText(errno));
        return false;
    }
    ::close(FFd);
    // From here on a second Commit is refused, even if the rename fails.
    FFd = -1;
    const QByteArray from = QFile::encodeName(FPath), to = QFile::encodeName(FTarget);
    // RENAME_NOREPLACE lets the kernel check and rename in one step, so a file that appears at the
    // last moment is not overwritten.
    const int rc = replace ? ::rename(from.constData(), to.constData())
                           : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0) {
        error = errno == EEXIST ? QStringLiteral("%1 exists already, left as it is").arg(FTarget)
                                : QStringLiteral("Cannot name the file %1: %2").arg(FTarget, ErrnoText(errno));
        return false;
    }
    FDone = true;
    // The new name is made durable with its folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(FTarget).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here does not count, since the file already has its name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

QString CanonicalFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir()) return {};
    return info.canonicalFilePath();
}

bool PathIsInside(const QString& canonicalFolder, const QString& canonicalPath)
{
    // CanonicalFolder returns empty for something that is no folder, and nothing lies inside that.
    if (canonicalFolder.isEmpty() || canonicalPath.isEmpty()) return false;
    if (canonicalPath == canonicalFolder) return true;
    // The closing "/" keeps "/a/bc" from counting as inside "/a/b".
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder
                                                                       : canonicalFolder + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}

QString NormalRemoteFolder(const QString& folder)
{
    // " /a/b// " gives "/a/b"; an empty text and "//" both give "/". A relative "a/" becomes "a"
    // and stays relative.
    QString f = folder.trimmed();
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    return f.isEmpty() ? QStringLiteral("/") : f;
}

QString JoinRemote(const QString& folder, const QString& name)
{
    const QString f = NormalRemoteFolder(folder);
    return f == QLatin1String("/") ? QLatin1Char('/') + name : f + QLatin1Char('/') + name;
}

QString RemoteParent(const QString& folder)
{
    const QString f = NormalRemoteFolder(folder);
    const int at = f.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a". For "/a" the slash is at 0 and for a plain "a" at -1; both give the root.
    if (at <= 0) return QStringLiteral("/");
    return f.left(at);
}

QStringList TextLines(const QString& text)
{
    QStringList out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // "a\r\n\r\nb" gives "a" and "b"; a line of spaces is kept.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!line.isEmpty()) out << line;
    }
    return out;
}
