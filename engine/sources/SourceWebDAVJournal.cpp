// The journal of a WebDAV source's moves and the boot marker of its
// download folder (SourceWebDAVJournal.h).

#include "SourceWebDAVJournal.h"

#include "FileNameBytes.h"
#include "RuleObject.h"
#include "SourceRemote.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[WebDAVGET]");

QByteArray JournalLine(const TDmWebDAV::TPendingRemoval& p)
{
    return p.Local.toUtf8().toPercentEncoding() + '\t' + p.Url.toUtf8().toPercentEncoding() + '\t' +
           p.ETag.toUtf8().toPercentEncoding() + '\t' + QByteArray::number(p.Size) + '\t' +
           QByteArray::number(p.MTimeUTC.toMSecsSinceEpoch()) + '\t' + (p.Delivered ? '1' : '0') + '\n';
}

QString BootMarkerFile(const QString& tempRoot)
{
    return QDir::cleanPath(tempRoot) + QStringLiteral(".webdavboot");
}

QByteArray CurrentBoot()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.read(128).trimmed() : QByteArray();
}

bool WriteDurably(const QString& file, const QByteArray& data)
{
    const QByteArray path = NameToBytes(file);
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fdatasync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return SyncWebDAVFolder(QFileInfo(file).absolutePath());
}

}  // namespace

bool SyncWebDAVFolder(const QString& folder)
{
    const int fd = ::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The moves whose server documents wait for their delivery (or for a
// delete that failed), one line each beside the download folder: after a
// restart the copies left in the download folder are delivered again and
// their server documents then go, instead of being fetched a second time.
QString WebDAVJournalFile(const QString& tempRoot)
{
    return QDir::cleanPath(tempRoot) + QStringLiteral(".webdavmoves");
}

void AppendToWebDAVJournal(const QString& journal, const TDmWebDAV::TPendingRemoval& p, bool flush)
{
    const int fd = ::open(NameToBytes(journal).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const QByteArray line = JournalLine(p);
    (void)!::write(fd, line.constData(), size_t(line.size()));
    if (flush) ::fdatasync(fd);
    ::close(fd);
}

void RewriteWebDAVJournal(const QString& journal, const std::vector<TDmWebDAV::TPendingRemoval>& pending)
{
    QByteArray all;
    for (const TDmWebDAV::TPendingRemoval& p : pending) all += JournalLine(p);
    ReplaceJournalFile(journal, all, true);
}

// The copies in the download folder and the journal are not flushed (see
// HandleDocument in SourceWebDAV.cpp); a power cut may leave them empty or
// cut short. A marker beside the folder names the boot they were written
// in: at the first look in another boot they are removed before anything
// delivers them, and their documents, still on the server, are fetched
// again.
void CheckWebDAVDownloadBoot(TDmRule& rule, TDmWebDAV& m, const QString& tempRoot, const QString& journal,
                             bool keepCopies)
{
    if (m.DownloadBootMarked) return;
    const QByteArray boot = CurrentBoot();
    if (boot.isEmpty()) return;
    const QString marker = BootMarkerFile(tempRoot);
    QByteArray written;
    QFile f(marker);
    if (f.open(QIODevice::ReadOnly)) written = f.read(128).trimmed();
    f.close();
    if (written == boot) {
        m.DownloadBootMarked = true;
        return;
    }
    if (!written.isEmpty() && !keepCopies) {
        rule.UpdateLogging(0, 1, kTag, QStringLiteral("Copies of an earlier boot removed from ") + tempRoot);
        QDirIterator it(tempRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) ::unlink(NameToBytes(it.next()).constData());
        ::unlink(NameToBytes(journal).constData());
        m.PendingRemovals.clear();
    }
    m.DownloadBootMarked = WriteDurably(marker, boot + '\n');
}

void RestoreWebDAVJournal(TDmWebDAV& m, const QString& journal)
{
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        // Five fields were written before the delivered mark.
        if (parts.size() != 5 && parts.size() != 6) continue;
        bool sizeOk = false, timeOk = false;
        TDmWebDAV::TPendingRemoval p;
        p.Local = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0]));
        p.Url = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1]));
        p.ETag = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[2]));
        p.Size = parts[3].toLongLong(&sizeOk);
        p.MTimeUTC = QDateTime::fromMSecsSinceEpoch(parts[4].toLongLong(&timeOk), Qt::UTC);
        p.Delivered = parts.size() == 6 && parts[5] == "1";
        if (!sizeOk || !timeOk || p.Local.isEmpty() || p.Url.isEmpty()) continue;
        // A delivered copy's document only waits for its delete. Otherwise,
        // where the copy is gone nothing tells whether it was delivered: the
        // server document stays and is fetched again.
        struct stat st {};
        if (!p.Delivered && (::lstat(NameToBytes(p.Local).constData(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        const bool known =
            std::any_of(m.PendingRemovals.begin(), m.PendingRemovals.end(),
                        [&](const TDmWebDAV::TPendingRemoval& q) { return q.Local == p.Local; });
        if (!known) m.PendingRemovals.push_back(p);
    }
}
