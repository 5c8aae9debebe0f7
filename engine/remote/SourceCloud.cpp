/*
 * Carries the steps a cloud source needs around one object: judging its key and listed data,
 * finding a free local place, fetching it, and remembering a move until its copy is delivered.
 * TCloudFetch::Run writes into a partial file beside the target and gives it the final name only
 * after every check has passed. TCloudMoveJournal keeps the pending removals on disk, so that
 * Restore can bring them back into the list after a restart. CloudCopyDelivered then tells from
 * the rule's file list and the local file whether a copy has left.
 */
#include "SourceCloud.h"

#include "DateUtils.h"
#include "DriveSink.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalPaths.h"
#include "RuleObject.h"
#include "SourceRemote.h"
#include "UnitFilters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// One removal as five tab-separated fields: local path, remote key, ETag, size and time in
// milliseconds. Percent-encoding keeps tabs and line ends out of the texts (a tab becomes %09), so
// Restore can split on both without ambiguity.
QByteArray JournalLine(const TCloudPendingRemoval& p)
{
    return p.Local.toUtf8().toPercentEncoding() + '\t' + p.Remote.toUtf8().toPercentEncoding() + '\t' +
           p.ETag.toUtf8().toPercentEncoding() + '\t' + QByteArray::number(p.Size) + '\t' +
           QByteArray::number(p.MTimeUTC.isValid() ? p.MTimeUTC.toMSecsSinceEpoch() : 0) + '\n';
}

}  // namespace

// Gives the reason a name cannot be used locally, or an empty string when it can. "." and ".."
// would point at another folder, and a slash would add a path level.
QString CloudNameRefusal(const QString& name)
{
    if (name.isEmpty()) return QStringLiteral("empty name");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("name \"") + name + '"';
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if (u == '/') return QStringLiteral("\"/\" in a name");
        if (u == '\\') return QStringLiteral("\"\\\" in a name");
        if (u < 0x20 || u == 0x7f) return QStringLiteral("control character in a name");
    }
    return QString();
}

// Checks a whole key, segment by segment. One trailing "/" is dropped first, so "a/b/" is checked
// as "a" and "b", while "a//b" is refused for its empty middle segment.
QString CloudKeyRefusal(const QString& key)
{
    if (key.isEmpty()) return QStringLiteral("empty key");
    const QString body = key.endsWith(QLatin1Char('/')) ? key.chopped(1) : key;
    if (body.isEmpty()) return QStringLiteral("key \"/\"");
    for (const QString& segment : body.split(QLatin1Char('/'))) {
        const QString why = CloudNameRefusal(segment);
        if (!why.isEmpty()) return why;
    }
    return QString();
}

// Finds a base folder in which subPath plus name is still free. With /dl/ the candidates are /dl/,
// /dl~2/, /dl~3/ and so on up to /dl~1000/; an empty result means all were occupied. The result
// leaves out subPath, which must bring its own trailing slash because the parts are simply joined.
QString CloudFreeBaseFolder(const QString& downloadFolder, const QString& subPath, const QString& name,
                            const std::function<bool(const QString&)>& taken)
{
    const QString base = WithSlash(downloadFolder);
    const QString stem = base.chopped(1);
    for (int n = 1; n <= 1000; ++n) {
        const QString folder =
            n == 1 ? base : stem + QLatin1Char('~') + QString::number(n) + QLatin1Char('/');
        const QString local = folder + subPath + name;
        struct stat st {};
        // lstat does not follow links, so a dangling link counts as occupied too. A partial copy
        // also blocks the place, since TCloudFetch::Run would unlink it.
        const bool exists = ::lstat(NameToBytes(local).constData(), &st) == 0 ||
                            ::lstat(NameToBytes(local + QStringLiteral(".tmpdwnld")).constData(), &st) == 0;
        if (!exists && !(taken && taken(local))) return folder;
    }
    return QString();
}

// Returns the ETag as 32 lower-case hex digits when it has the form of an MD5, else nothing, which
// leaves the fetch without a digest check. A weak tag (W/) does not promise identical bytes, and a
// tag with a suffix such as "-3" after the 32 digits fails the length test.
QByteArray CloudPlainMd5(const QString& etag)
{
    QString t = etag.trimmed();
    if (t.startsWith(QLatin1String("W/"))) return QByteArray();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2);
    if (t.size() != 32) return QByteArray();
    for (const QChar ch : t)
        if (!ch.isDigit() && !(ch.toLower() >= QLatin1Char('a') && ch.toLower() <= QLatin1Char('f')))
            return QByteArray();
    return t.toLower().toLatin1();
}

bool TCloudFetch::Run(const QString& local, QString& error)
{
    Got = 0;
    RenameFailed = false;
    const QString partial = local + QStringLiteral(".tmpdwnld");
    // A leftover partial copy is unlinked first, because O_EXCL makes the open fail on any
    // existing entry. Each run therefore starts from zero bytes.
    const QByteArray partialBytes = NameToBytes(partial);
    ::unlink(partialBytes.constData());
    // Read and write: the digest of a large copy is read back beside the transfer.
    const int fd = ::open(partialBytes.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot create ") + partial + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    const bool hash = !ExpectedMd5.isEmpty();
    bool ok = false;
    QString md5;
    // 1 means the ranged transfer did the whole job, -1 that the plain Transfer has to do it, and
    // anything else is a failure. Without a Ranged callback the value stays -1.
    int ranged = -1;
    if (Ranged) {
        TDriveSink sink(fd, hash);
        ranged = Ranged(fd, [&sink](qint64 upto) { sink.Published(upto); }, Got, error);
        ok = ranged == 1;
        if (ok && hash && !sink.Finish(md5)) {
            ok = false;
            error = sink.Error();
        }
        if (ranged == -1) error.clear();
        // The ranged attempt may have left bytes or moved the file position, and the plain
        // transfer must start on an empty file at offset 0. If that reset fails, 0 keeps Transfer
        // from running at all.
        if (ranged == -1 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) {
            ranged = 0;
            error = QStringLiteral("cannot empty ") + partial + QStringLiteral(": ") + ErrnoText();
        }
    }
    if (ranged == -1) {
        TDriveSink sink(fd, hash);
        QString writeError;
        const TWriter write = [&](const char* data, size_t size) {
            if (!sink.Add(data, size)) {
                writeError = sink.Error();
                return false;
            }
            return true;
        };
        ok = Transfer && Transfer(write, error);
        Got = sink.Written();
        // The sink's own error replaces whatever Transfer reported: a writer that returned false
        // is the cause, and the copy fails even if Transfer claims success.
        if (!writeError.isEmpty()) {
            ok = false;
            error = writeError;
        }
        if (ok && hash && !sink.Finish(md5)) {
            ok = false;
            error = sink.Error();
        }
    }
    // A negative ExpectedSize switches this check off.
    if (ok && ExpectedSize >= 0 && Got != ExpectedSize) {
        ok = false;
        error = QStringLiteral("size of the copy %1 differs from the listed size %2").arg(Got).arg(ExpectedSize);
    }
    // Compared as text, so the letter case matters; CloudPlainMd5 delivers lower case.
    if (ok && hash && md5.toLatin1() != ExpectedMd5) {
        ok = false;
        error = QStringLiteral("MD5 of the copy differs from the listed ETag");
    }
    if (ok && Flush && ::fdatasync(fd) != 0) {
        ok = false;
        error = QStringLiteral("cannot flush the copy: ") + ErrnoText();
    }
    ::close(fd);
    // Finish sees the closed partial copy before it has its final name, so a refusal leaves
    // nothing under local.
    if (ok && Finish) ok = Finish(partial, error);
    if (!ok) {
        ::unlink(partialBytes.constData());
        return false;
    }
    // RenameFailed lets the caller tell a complete copy that could not be placed from a failed
    // transfer. The partial file is not unlinked on this path.
    if (!PlaceFetchedCopy(partial, local, Flush, error)) {
        RenameFailed = true;
        return false;
    }
    return true;
}

// Adds one removal without touching the earlier lines. Failures are not reported: the journal only
// serves a later Restore. With flush the line is synced before the call returns.
void TCloudMoveJournal::Append(const TCloudPendingRemoval& p, bool flush) const
{
    if (FPath.isEmpty()) return;
    const int fd =
        ::open(NameToBytes(FPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const QByteArray line = JournalLine(p);
    (void)!::write(fd, line.constData(), size_t(line.size()));
    if (flush) ::fdatasync(fd);
    ::close(fd);
}

// Replaces the journal with the present list. The new content is written and synced under a second
// name and then renamed over the old file, so a failure on the way leaves the former journal in
// place. An empty list removes the file, which Restore reads as nothing pending.
void TCloudMoveJournal::Rewrite(const std::vector<TCloudPendingRemoval>& pending) const
{
    if (FPath.isEmpty()) return;
    const QByteArray path = NameToBytes(FPath);
    if (pending.empty()) {
        ::unlink(path.constData());
        return;
    }
    QByteArray all;
    for (const TCloudPendingRemoval& p : pending) all += JournalLine(p);
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written =
        ::write(fd, all.constData(), size_t(all.size())) == all.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), path.constData()) != 0) ::unlink(temp.constData());
}

// Adds the journal's removals to pending, skipping lines that do not parse. The text after the
// last line end is an empty piece with one field, so it drops out at the field count.
void TCloudMoveJournal::Restore(std::vector<TCloudPendingRemoval>& pending) const
{
    QFile f(FPath);
    if (FPath.isEmpty() || !f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 5) continue;
        bool sizeOk = false, timeOk = false;
        TCloudPendingRemoval p;
        p.Local = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0]));
        p.Remote = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1]));
        p.ETag = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
        p.Size = parts[3].toLongLong(&sizeOk);
        p.MTimeUTC = QDateTime::fromMSecsSinceEpoch(parts[4].toLongLong(&timeOk), Qt::UTC);
        if (!sizeOk || !timeOk || p.Local.isEmpty() || p.Remote.isEmpty()) continue;
        // Where the copy is gone nothing tells whether it was delivered: the
        // remote object stays and is fetched again.
        struct stat st {};
        if (::lstat(NameToBytes(p.Local).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The local path identifies a removal: an entry already in memory wins over the journal's,
        // and of two journal lines for one path the first is kept.
        const bool known = std::any_of(pending.begin(), pending.end(),
                                       [&](const TCloudPendingRemoval& q) { return q.Local == p.Local; });
        if (!known) pending.push_back(p);
    }
}

// A copy counts as delivered when no object is attached to it in the rule's source list and the
// file itself is gone. Only ENOENT proves that; any other lstat error leaves the question open and
// answers false, so the server's object stays.
bool CloudCopyDelivered(TDmRule& rule, const QString& local)
{
    {
        TLockedList list(rule.RuleSrcFiles);
        const int at = list->IndexOf(local);
        if (at >= 0 && list->Objects(at) != nullptr) return false;
    }
    struct stat st {};
    return ::lstat(NameToBytes(local).constData(), &st) != 0 && errno == ENOENT;
}

// Runs the filters in turn and stops at the first that leaves the file out. The file memory comes
// last because it may call removeRemote, which must not happen to a file another filter has
// excluded.
bool CloudPassesFileFilter(TDmRule& rule, TFileFilter* ff, const QString& prefix, const QString& subPath,
                           const QString& name, qint64 size, const QDateTime& mtimeUtc, const TCloudLog& log,
                           const std::function<void()>& removeRemote)
{
    log(10, QStringLiteral("Check File Masks Filter"));
    if (!FileMatchesMasks(name, ff->InclMasks(), ff->ExclMasks())) return false;
    const TDmPSCVar* vars = rule.PSCVar();
    log(10, QStringLiteral("Check File Contents Filter"));
    if (!FileContentsFilterMatches(ff, subPath, name, vars)) return false;
    const TDateTime time = QDateTimeToDateTime(mtimeUtc.toUTC().toLocalTime());
    // Built from the UTC date and clock time without their zone, so that the conversion does not
    // shift them. For a file of 12:00 UTC on a machine at UTC+2, time reads 14:00 and utcTime
    // 12:00.
    const TDateTime utcTime =
        QDateTimeToDateTime(QDateTime(mtimeUtc.toUTC().date(), mtimeUtc.toUTC().time()));
    if (ff->InclDateOlder() || ff->InclDateYounger()) {
        log(10, QStringLiteral("Check Include FileDate Filter"));
        const bool pass = FileDateFilterMatches(
            ff->InclDateOlder(), ff->InclDateOlderAbs(), ff->InclDateOlderMinutes(), ff->InclDateOlderHours(),
            ff->InclDateOlderDays(), ff->InclDateYounger(), ff->InclDateYoungerAbs(),
            ff->InclDateYoungerMinutes(), ff->InclDateYoungerHours(), ff->InclDateYoungerDays(),
            ff->InclDateRef(), ff->InclUseUTC2Compare() ? utcTime : time, ff->InclUseUTC2Compare());
        log(10, pass ? QStringLiteral("Check Include FileDate Filter, Include File")
                     : QStringLiteral("Check Include FileDate Filter, Not Include File"));
        if (!pass) return false;
    }
    // The reverse of the include test: here a match leaves the file out. Each side chooses by its
    // own switch whether UTC or local time is compared.
    if (ff->ExclDateOlder() || ff->ExclDateYounger()) {
        log(10, QStringLiteral("Check Exclude FileDate Filter"));
        const bool match = FileDateFilterMatches(
            ff->ExclDateOlder(), ff->ExclDateOlderAbs(), ff->ExclDateOlderMinutes(), ff->ExclDateOlderHours(),
            ff->ExclDateOlderDays(), ff->ExclDateYounger(), ff->ExclDateYoungerAbs(),
            ff->ExclDateYoungerMinutes(), ff->ExclDateYoungerHours(), ff->ExclDateYoungerDays(),
            ff->ExclDateRef(), ff->ExclUseUTC2Compare() ? utcTime : time, ff->ExclUseUTC2Compare());
        log(10, match ? QStringLiteral("Check Exclude FileDate Filter, Exclude File")
                      : QStringLiteral("Check Exclude FileDate Filter, Not Exclude File"));
        if (match) return false;
    }
    if ((ff->InclSizeLarger() || ff->InclSizeSmaller()) &&
        !FileSizeFilterMatches(prefix, rule.UseDebug(), ff->InclSizeLarger(), ff->InclSizeLargerMB(),
                               ff->InclSizeLargerKB(), ff->InclSizeLargerB(), ff->InclSizeSmaller(),
                               ff->InclSizeSmallerMB(), ff->InclSizeSmallerKB(), ff->InclSizeSmallerB(),
                               size))
        return false;
    if ((ff->ExclSizeLarger() || ff->ExclSizeSmaller()) &&
        FileSizeFilterMatches(prefix, rule.UseDebug(), ff->ExclSizeLarger(), ff->ExclSizeLargerMB(),
                              ff->ExclSizeLargerKB(), ff->ExclSizeLargerB(), ff->ExclSizeSmaller(),
                              ff->ExclSizeSmallerMB(), ff->ExclSizeSmallerKB(), ff->ExclSizeSmallerB(), size))
        return false;
    if (!ff->InclNameRegEx().isEmpty() || !ff->ExclNameRegEx().isEmpty()) {
        QString error;
        bool pass = true;
        {
            // The lock covers both expressions and ends with this block, before the error is
            // logged. When the include expression already fails, the exclude one is not evaluated.
            TFileFilterLock lock(*ff);
            pass = RegExNameFilterMatches(true, ff->PerlRegEx(), name, ff->InclNameRegEx(),
                                          ff->InclNameRegExOpt(), vars, &error) &&
                   !RegExNameFilterMatches(false, ff->PerlRegEx(), name, ff->ExclNameRegEx(),
                                           ff->ExclNameRegExOpt(), vars, &error);
        }
        if (!error.isEmpty()) log(1, error);
        if (!pass) return false;
    }
    if (auto* mem = ActiveFileMemory(rule)) {
        log(10, QStringLiteral("Check File Memory"));
        QString text;
        // A true answer leaves the file out. If it comes with a text, that is logged and the
        // server's file stays; only without one, and with DelFilesInDb set, is removeRemote
        // called.
        if (mem->CheckQrySelect(mem->BuildKey(subPath, name, QString()), size, mtimeUtc, text)) {
            if (!text.isEmpty())
                log(1, text);
            else if (mem->DelFilesInDb())
                if (removeRemote) removeRemote();
            return false;
        }
    }
    return true;
}
