/*
 * Splits and joins POSIX paths as plain text, and tests or creates folders on disk. The splitting
 * functions look only at the last delimiter or dot and never touch the disk. The disk checks and
 * ForceDirectories convert the name with NameToBytes first, so names that are not UTF-8 reach the
 * system calls unchanged.
 */
#include "PathUtils.h"
#include "FileNameBytes.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

QString IncludeTrailingPathDelimiter(const QString& path)
{
    return path.endsWith(PathDelim) ? path : path + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString& path)
{
    return path.endsWith(PathDelim) ? path.left(path.size() - 1) : path;
}

bool IsPathDelimiter(const QString& s, int index)
{
    return index >= 0 && index < s.size() && s[index] == PathDelim;
}

QString ExtractFilePath(const QString& fileName)
{
    // Without a delimiter lastIndexOf gives -1, so left(0) returns an empty path; ExtractFileName
    // relies on the same sum to return the whole name.
    return fileName.left(fileName.lastIndexOf(PathDelim) + 1);
}

QString ExtractFileDir(const QString& fileName)
{
    qsizetype i = fileName.lastIndexOf(PathDelim);
    // "/usr/lib" gives "/usr". For "/usr" the delimiter is at 0, so the root is kept, and with no
    // delimiter the result is empty.
    if (i > 0 && fileName[i - 1] != PathDelim) return fileName.left(i);
    return fileName.left(i + 1);
}

QString ExtractFileName(const QString& fileName)
{
    return fileName.mid(fileName.lastIndexOf(PathDelim) + 1);
}

static qsizetype ExtDot(const QString& fileName)
{
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        // Stops at the folder part, so "/a.d/file" has no extension. A leading dot counts: in
        // ".profile" the whole name is the extension.
        if (fileName[i] == PathDelim) return -1;
        if (fileName[i] == QLatin1Char('.')) return i;
    }
    return -1;
}

QString ExtractFileExt(const QString& fileName)
{
    const qsizetype i = ExtDot(fileName);
    return i < 0 ? QString() : fileName.mid(i);
}

QString ChangeFileExt(const QString& fileName, const QString& extension)
{
    const qsizetype i = ExtDot(fileName);
    // The extension must bring its own dot: "/a/b.txt" with ".bak" gives "/a/b.bak".
    return (i < 0 ? fileName : fileName.left(i)) + extension;
}

QString ExpandFileName(const QString& fileName)
{
    if (fileName.isEmpty()) return QString();
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

bool FileExists(const QString& fileName)
{
    struct stat st {};
    const QByteArray p = NameToBytes(fileName);
    // stat follows links, so a link whose target is gone counts as missing.
    return !p.isEmpty() && ::stat(p.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const QString& path)
{
    struct stat st {};
    const QByteArray p = NameToBytes(path);
    return !p.isEmpty() && ::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const QString& path)
{
    if (path.isEmpty()) return false;
    if (DirectoryExists(path)) return true;
    // Level by level on the bytes of the path (QDir would re-encode names
    // that are not UTF-8).
    const QByteArray p = NameToBytes(path);
    // "/srv/a/b" tries "/srv", "/srv/a" and "/srv/a/b". Starting at 1 skips the leading "/", which
    // would give an empty level. Folders made before a failure are left in place.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        const QByteArray level = p.left(i);
        if (::mkdir(level.constData(), 0777) == 0) continue;
        // An existing level may answer EACCES or EROFS rather than EEXIST.
        struct stat st {};
        if (::stat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}
