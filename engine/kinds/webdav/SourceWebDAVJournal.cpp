// The journal of a WebDAV source's moves and the boot marker of its
// download folder (SourceWebDAVJournal.h).

#include "SourceWebDAVJournal.h"

#include "DownloadBoot.h"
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
    return DownloadBootMarker(tempRoot, QStringLiteral(".webdavboot"));
}

}  // namespace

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
// cut short: DownloadBoot.h.
void CheckWebDAVDownloadBoot(TDmRule& rule, TDmWebDAV& m, const QString& tempRoot, const QString& journal,
                             bool keepCopies)
{
    if (m.DownloadBootMarked) return;
    bool cleared = false;
    m.DownloadBootMarked =
        CheckDownloadBoot(rule, kTag, tempRoot, BootMarkerFile(tempRoot), journal, keepCopies, cleared);
    if (cleared) m.PendingRemovals.clear();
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
