/*
 * Normalises local and remote path text, and checks, creates and names folders and files on disk.
 * The local helpers treat "/" as the delimiter, while the remote ones also turn backslashes into
 * it. Functions that make system calls encode the name with NameToBytes first. MakeUniqueFileName
 * and FreeUniqueFileName share UniqueFileName and differ in one point: the first creates the file
 * it names, the second only looks whether the name is taken.
 */
#include "GlobalPaths.h"

#include "DSiWin32.h"
#include "FileNameBytes.h"
#include "PathUtils.h"
#include "SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QChar kSlash = QLatin1Char('/');

QString Remote(const QString& path)
{
    QString s = Trim(path);
    s.replace(QLatin1Char('\\'), kSlash);
    return s;
}
}  // namespace

// Empty input stays empty; adding the delimiter would turn "no path" into the root folder.
QString LocalPathWithTrailingDelimiter(const QString& path)
{
    const QString s = Trim(path);
    return (s.isEmpty() || s.endsWith(kSlash)) ? s : s + kSlash;
}

QString LocalPathWithLeadingDelimiter(const QString& path)
{
    const QString s = Trim(path);
    return (s.isEmpty() || s.startsWith(kSlash)) ? s : kSlash + s;
}

// The root survives: "///" gives "/", not an empty string.
QString LocalPathNoTrailingDelimiter(const QString& path)
{
    QString s = Trim(path);
    const bool rooted = s.startsWith(kSlash);
    while (s.endsWith(kSlash)) s = Trim(s.left(s.size() - 1));
    if (s.isEmpty() && rooted) return QString(kSlash);
    return s;
}

QString LocalPathNoLeadingDelimiter(const QString& path)
{
    QString s = Trim(path);
    while (s.startsWith(kSlash)) s = Trim(s.mid(1));
    return s;
}

// Both sides get a trailing delimiter before the comparison, so "/data" does not match
// "/database/x". With root "/data", "/data/a/b" gives "a/b/". The root itself and a path outside
// it both return an empty string, and below tells them apart. The text is compared as it is,
// without resolving "..".
QString ExtractSubPath(const QString& root, const QString& path, bool* below)
{
    const QString p = LocalPathWithTrailingDelimiter(path);
    const QString r = LocalPathWithTrailingDelimiter(root);
    if (r.isEmpty()) {
        if (below) *below = true;
        return p;
    }
    if (p.startsWith(r)) {
        if (below) *below = true;
        return p.mid(r.size());
    }
    if (below) *below = false;
    return QString();
}

bool FolderExists(const QString& path)
{
    return DirectoryExists(LocalPathNoTrailingDelimiter(path));
}

// A bare file name without a folder part gives false, not a check of the current folder.
bool FolderOfFileExists(const QString& fileName)
{
    const QString dir = ExtractFilePath(fileName);
    return !dir.isEmpty() && DirectoryExists(dir);
}

bool ForceFolder(const QString& path)
{
    const QString p = LocalPathNoTrailingDelimiter(path);
    if (p.isEmpty()) return false;
    if (DirectoryExists(p)) return true;
    return ForceDirectories(p);
}

bool ForceFolderOfFile(const QString& fileName)
{
    const QString dir = ExtractFilePath(Trim(fileName));
    if (dir.isEmpty()) return false;
    return ForceFolder(dir);
}

// Flushing the directory itself makes new, renamed or deleted entries in it durable; syncing a
// file does not ensure that for its name.
bool SyncFolder(const QString& folder)
{
    const int fd = ::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Cleaning resolves "." and ".." in the text without following links, so "/a/b/../c" is not inside
// "/a/b". The root itself does not count as inside.
bool InsideFolder(const QString& root, const QString& path)
{
    QString r = QDir::cleanPath(root);
    if (!r.endsWith(QLatin1Char('/'))) r += QLatin1Char('/');
    const QString p = QDir::cleanPath(path);
    return p.startsWith(r) && p.size() > r.size();
}

// Expects folder to be root or to lie below it. With root "/v/app" and folder "/v/app/x/y" the
// loop sets mode 0700 on y, x and app, then stops because the path is no longer than the root.
bool MakePrivateFolder(const QString& root, const QString& folder)
{
    if (!ForceFolder(folder)) return false;
    QString at = QDir::cleanPath(folder);
    const QString top = QDir::cleanPath(root);
    for (;;) {
        ::chmod(NameToBytes(at).constData(), 0700);
        if (at.size() <= top.size()) break;
        at = QFileInfo(at).path();
    }
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder gives false even if it points
    // to a directory.
    return ::lstat(NameToBytes(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString GetTempFolder()
{
    const QString t = DSiGetTempPath();
    return t.isEmpty() ? t : IncludeTrailingPathDelimiter(t);
}

bool IsOwnPlainFolder(const QString& path)
{
    struct stat st {};
    // The trailing delimiter has to go, because with it lstat would resolve a link and report the
    // target.
    if (::lstat(NameToBytes(LocalPathNoTrailingDelimiter(path)).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Tries a real temporary file instead of reading permission bits, which would miss cases such as a
// read-only mount. The result is true once that file has been removed again.
bool IsFolderWritable(const QString& path)
{
    const QString dir = LocalPathNoTrailingDelimiter(path);
    if (dir.isEmpty() || !DirectoryExists(dir)) return false;
    const QString name = DSiGetTempFileName(QStringLiteral("DW"), dir);
    if (name.isEmpty()) return false;
    return ::unlink(NameToBytes(name).constData()) == 0;
}

QString RemotePathWithLeadingSlash(const QString& path)
{
    const QString s = Remote(path);
    return (s.isEmpty() || s.startsWith(kSlash)) ? s : kSlash + s;
}

QString RemotePathWithTrailingSlash(const QString& path)
{
    const QString s = Remote(path);
    return (s.isEmpty() || s.endsWith(kSlash)) ? s : s + kSlash;
}

// Keeps a lone "/" for the root, where RemotePathStripTrailingSlashes returns an empty string.
QString RemotePathNoTrailingSlash(const QString& path)
{
    QString s = Remote(path);
    while (s.size() > 1 && s.endsWith(kSlash)) s = Trim(s.left(s.size() - 1));
    return s;
}

QString RemotePathStripTrailingSlashes(const QString& path)
{
    QString s = Remote(path);
    while (s.endsWith(kSlash)) s = Trim(s.left(s.size() - 1));
    return s;
}

QString RemoteFolderNoTrailingSlashes(const QString& path)
{
    return RemotePathStripTrailingSlashes(path);
}

QString RemotePathNoLeadingSlash(const QString& path)
{
    QString s = Remote(path);
    while (s.startsWith(kSlash)) s = Trim(s.mid(1));
    return s;
}

// Unlike the other remote helpers this one does not trim. Pass the path part alone, since the "//"
// after a URL scheme would collapse as well.
QString RemotePathSingleSlashes(const QString& path)
{
    QString s = path;
    s.replace(QLatin1Char('\\'), kSlash);
    while (s.contains(QLatin1String("//"))) s.replace(QLatin1String("//"), QLatin1String("/"));
    return s;
}

QString RemoteExtractFileName(const QString& path)
{
    const QString s = Remote(path);
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is the name;
    // RemoteExtractFilePath gets an empty string by the same sum.
    return s.mid(s.lastIndexOf(kSlash) + 1);
}

QString RemoteExtractFilePath(const QString& path)
{
    const QString s = Remote(path);
    return s.left(s.lastIndexOf(kSlash) + 1);
}

namespace {

// For "/d/a.txt" and number 1 the counted modes give "a.txt.1" (4), "a1.txt" (5), "1.a.txt" (6),
// "a_1.txt" (11) and "a.1.txt" (12). Modes 7, 8 and 9 place a time stamp as 4, 5 and 6 place the
// number. Other modes, and names without a folder, come back unchanged.
QString UniqueFileName(int mode, const QString& fileName, const TNowFunc& now, bool reserve)
{
    const bool counted = mode == 4 || mode == 5 || mode == 6 || mode == 11 || mode == 12;
    const bool stamped = mode == 7 || mode == 8 || mode == 9;
    if (!counted && !stamped) return fileName;
    const QString d = ExtractFilePath(fileName);
    const QString n = ExtractFileName(fileName);
    if (d.isEmpty() || n.isEmpty()) return fileName;
    const QString e = ExtractFileExt(n);
    const QString b = ChangeFileExt(n, QString());  // only the final extension goes
    // The format has "nn" for minutes because "mm" means the month. A caller's clock takes the
    // place of Now when one is given.
    auto stamp = [&] { return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), now ? now() : Now()); };

    QString lastStamp;
    for (qint64 i = 1; i < 10000000; ++i) {
        QString candidate;
        if (counted) {
            const QString num = QString::number(i);
            switch (mode) {
                case 4:
                    candidate = d + n + QLatin1Char('.') + num;
                    break;
                case 5:
                    candidate = d + b + num + e;
                    break;
                case 6:
                    candidate = d + num + QLatin1Char('.') + n;
                    break;
                case 11:
                    candidate = d + b + QLatin1Char('_') + num + e;
                    break;
                default:
                    candidate = d + b + QLatin1Char('.') + num + e;
                    break;
            }
        } else {
            QString t = stamp();
            // The same second again: wait for the next one instead of spinning.
            for (int tries = 0; t == lastStamp && tries < 50; ++tries) {
                // At most 50 waits of 100 ms, about five seconds, so a clock that stands still
                // cannot hang the loop.
                QThread::msleep(100);
                t = stamp();
            }
            lastStamp = t;
            switch (mode) {
                case 7:
                    candidate = d + n + QLatin1Char('.') + t;
                    break;
                case 8:
                    candidate = d + b + t + e;
                    break;
                default:
                    candidate = d + t + QLatin1Char('.') + n;
                    break;
            }
        }
        const QByteArray path = NameToBytes(candidate);
        if (!reserve) {
            struct stat st {};
            // lstat also sees a link whose target is missing, so such a name counts as taken.
            if (::lstat(path.constData(), &st) != 0) return candidate;
            continue;
        }
        // O_EXCL makes the check and the creation one step, so two processes cannot be given the
        // same name. The empty file stays behind for the caller to fill.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return candidate;  // cannot reserve here; the caller's write will say why
    }
    // Reached when no attempt found a free name; the caller then gets its own name back, which may
    // exist.
    return fileName;
}

}  // namespace

QString MakeUniqueFileName(int mode, const QString& fileName, const TNowFunc& now)
{
    return UniqueFileName(mode, fileName, now, true);
}

// Nothing holds the returned name, so another process may take it before the caller does.
QString FreeUniqueFileName(int mode, const QString& fileName, const TNowFunc& now)
{
    return UniqueFileName(mode, fileName, now, false);
}

// Rule 12 gives ".12", with the dot included.
QString RuleIdToExt(int ruleId)
{
    return QLatin1Char('.') + QString::number(ruleId);
}
