/*
 * Makes and removes the private folder and files that an encryption step writes to.
 * CreateCryptoWorkFile runs PrepareCryptoWorkFolder each time, so the folder's type, owner and
 * mode are checked again before each new file. Failures come back as a result plus optional error
 * text.
 */
#include "CryptoWorkFiles.h"
#include "FileNameBytes.h"
#include "PathUtils.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

void SetError(QString* error, const QString& text)
{
    if (error) *error = text;
}

QString Errno()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Cutting the trailing slashes matters for the link test: lstat on "link/" would follow the link,
// on "link" it does not. A lone "/" is kept.
QString Trimmed(const QString& folder)
{
    QString f = folder.trimmed();
    while (f.size() > 1 && f.endsWith(QLatin1Char('/'))) f.chop(1);
    return f;
}

}  // namespace

bool PrepareCryptoWorkFolder(const QString& folder, QString* error)
{
    const QString f = Trimmed(folder);
    if (f.isEmpty()) {
        SetError(error, QStringLiteral("no work folder"));
        return false;
    }
    const QByteArray path = NameToBytes(f);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        const QString full = AbsoluteName(f);
        // Keeps at least one character, so the parent of "/work" is "/" and not an empty name;
        // "/a/work" gives "/a".
        const QString parent = full.left(std::max<qsizetype>(1, full.lastIndexOf(QLatin1Char('/'))));
        if (!ForceDirectories(parent)) {
            SetError(error, QStringLiteral("cannot create %1").arg(parent));
            return false;
        }
        // EEXIST means somebody else made the entry since the first lstat. It is accepted here
        // because the second lstat and the checks below judge what is there now.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            SetError(error, QStringLiteral("cannot create %1: %2").arg(f, Errno()));
            return false;
        }
        if (::lstat(path.constData(), &st) != 0) {
            SetError(error, QStringLiteral("cannot read %1: %2").arg(f, Errno()));
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(error, QStringLiteral("%1 is not a folder").arg(f));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        SetError(error, QStringLiteral("%1 belongs to another user").arg(f));
        return false;
    }
    // The mask 07777 includes the setgid bit, so a new folder that inherited it from its parent
    // (02700) is also brought back to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        SetError(error, QStringLiteral("cannot protect %1: %2").arg(f, Errno()));
        return false;
    }
    return true;
}

QString CreateCryptoWorkFile(const QString& folder, const QString& name, QString* error)
{
    // A name with a slash, "." or ".." would lead out of the prepared folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        SetError(error, QStringLiteral("bad work file name"));
        return QString();
    }
    if (!PrepareCryptoWorkFolder(folder, error)) return QString();
    const QString path = Trimmed(folder) + QLatin1Char('/') + name;
    const QByteArray p = NameToBytes(path);
    // The second attempt is only for a name that was taken: the old entry is unlinked and the
    // exclusive create is tried once more. Any other error ends the loop at once, with errno still
    // that of open for the message below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST || attempt > 0) break;
        ::unlink(p.constData());  // left behind by an earlier run
    }
    SetError(error, QStringLiteral("cannot create %1: %2").arg(path, Errno()));
    return QString();
}

bool RemoveCryptoWorkFile(const QString& path)
{
    if (path.isEmpty()) return true;
    // A caller may read errno after false, as TDestCall::RemoveWorkFile does, so nothing that
    // changes it should follow the unlink.
    return ::unlink(NameToBytes(path).constData()) == 0 || errno == ENOENT;
}
