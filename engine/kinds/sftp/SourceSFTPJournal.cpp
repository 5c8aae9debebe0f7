// The journal of the SFTP source's waiting moves.

#include "SourceSFTPSteps.h"

#include "FileNameBytes.h"
#include "SourceRemote.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The moves whose server files wait for their delivery, kept beside the
// download folder as one line each (local, remote, size, time): after a
// restart the copies left in the download folder are delivered again and
// their server files then go, instead of being fetched a second time. A
// line lost in a crash only costs that second fetch.
QString SftpMoveJournal(const QString& tempRoot)
{
    return QDir::cleanPath(tempRoot) + QStringLiteral(".sftpmoves");
}

namespace {

QByteArray JournalLine(const TDmSFTP::TPendingRemoval& p)
{
    return p.Local.toUtf8().toPercentEncoding() + '\t' + p.Remote.toUtf8().toPercentEncoding() + '\t' +
           QByteArray::number(p.Size) + '\t' + QByteArray::number(p.MTimeUTC.toMSecsSinceEpoch()) + '\n';
}

}  // namespace

void AppendToJournal(const QString& journal, const TDmSFTP::TPendingRemoval& p)
{
    const int fd = ::open(NameToBytes(journal).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const QByteArray line = JournalLine(p);
    (void)!::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void RewriteJournal(const QString& journal, const std::vector<TDmSFTP::TPendingRemoval>& pending)
{
    QByteArray all;
    for (const TDmSFTP::TPendingRemoval& p : pending) all += JournalLine(p);
    ReplaceJournalFile(journal, all, false);
}

// The journal of an earlier run: only moves whose copy is still in the
// download folder come back (that copy is delivered in this run); where the
// copy is gone nothing tells whether it was delivered, so the server file
// stays and is fetched again.
void RestoreJournal(TDmSFTP& m, const QString& journal)
{
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 4) continue;
        bool sizeOk = false, timeOk = false;
        TDmSFTP::TPendingRemoval p;
        p.Local = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0]));
        p.Remote = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1]));
        p.Size = parts[2].toLongLong(&sizeOk);
        p.MTimeUTC = QDateTime::fromMSecsSinceEpoch(parts[3].toLongLong(&timeOk), Qt::UTC);
        if (!sizeOk || !timeOk || p.Local.isEmpty() || p.Remote.isEmpty()) continue;
        struct stat st {};
        if (::lstat(NameToBytes(p.Local).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool known = std::any_of(m.PendingRemovals.begin(), m.PendingRemovals.end(),
                                       [&](const TDmSFTP::TPendingRemoval& q) { return q.Local == p.Local; });
        if (!known) m.PendingRemovals.push_back(p);
    }
}
