/*
 * Keeps the moves that wait for their server file's removal as text, one tab-separated line for
 * each entry. Append adds a single line, Rewrite replaces the whole file, and Restore merges what
 * it reads into the caller's list. Without a path all three do nothing, and a journal that cannot
 * be opened is passed over in silence.
 */
#include "RemoteMoveJournal.h"

#include "FileNameBytes.h"
#include "SourceRemote.h"

#include <QFile>
#include <QList>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Percent-encoding leaves no tab or line break in a name, so both can separate fields and lines: a
// tab is stored as %09.
QByteArray Field(const QString& s)
{
    return s.toUtf8().toPercentEncoding();
}

QString Text(const QByteArray& field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

// local, remote, ETag, size, time (ms since the epoch; empty: none told),
// delivered.
QByteArray JournalLine(const TRemotePendingRemoval& p)
{
    // Shown is not written, so a restored entry has it empty.
    return Field(p.Local) + '\t' + Field(p.Remote) + '\t' + Field(p.ETag) + '\t' + QByteArray::number(p.Size) +
           '\t' + (p.MTimeUTC.isValid() ? QByteArray::number(p.MTimeUTC.toMSecsSinceEpoch()) : QByteArray()) + '\t' +
           (p.Delivered ? '1' : '0') + '\n';
}

// Journals of earlier versions: four fields (local, remote, size, time) or
// five (with the ETag after the remote name).
bool ParseLine(const QByteArray& line, TRemotePendingRemoval& p)
{
    const QList<QByteArray> parts = line.split('\t');
    if (parts.size() < 4 || parts.size() > 6) return false;
    const bool withTag = parts.size() >= 5;
    bool sizeOk = false, timeOk = false;
    p.Local = Text(parts[0]);
    p.Remote = Text(parts[1]);
    if (withTag) p.ETag = Text(parts[2]);
    // Four fields put the size at index 2 and the time at 3; an ETag at 2 moves them to 3 and 4.
    // Only a line of six can say delivered.
    p.Size = parts[withTag ? 3 : 2].toLongLong(&sizeOk);
    const QByteArray time = parts[withTag ? 4 : 3];
    if (time.isEmpty())
        timeOk = true;
    else
        p.MTimeUTC = QDateTime::fromMSecsSinceEpoch(time.toLongLong(&timeOk), Qt::UTC);
    p.Delivered = parts.size() == 6 && parts[5] == "1";
    return sizeOk && timeOk && !p.Local.isEmpty() && !p.Remote.isEmpty();
}

}  // namespace

void TRemoteMoveJournal::Append(const TRemotePendingRemoval& p, bool flush) const
{
    if (FPath.isEmpty()) return;
    // A symbolic link at the path makes the open fail instead of being written through, and a new
    // journal is open to its owner alone.
    const int fd =
        ::open(NameToBytes(FPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const QByteArray line = JournalLine(p);
    (void)!::write(fd, line.constData(), size_t(line.size()));
    if (flush) ::fdatasync(fd);
    ::close(fd);
}

void TRemoteMoveJournal::Rewrite(const std::vector<TRemotePendingRemoval>& pending, bool flush) const
{
    if (FPath.isEmpty()) return;
    QByteArray all;
    for (const TRemotePendingRemoval& p : pending) all += JournalLine(p);
    ReplaceJournalFile(FPath, all, flush);
}

void TRemoteMoveJournal::Restore(std::vector<TRemotePendingRemoval>& pending) const
{
    QFile f(FPath);
    if (FPath.isEmpty() || !f.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : f.readAll().split('\n')) {
        TRemotePendingRemoval p;
        // The text ends with a line break, so the last piece is empty and fails here for having
        // too few fields.
        if (!ParseLine(line, p)) continue;
        struct stat st {};
        if (!p.Delivered && (::lstat(NameToBytes(p.Local).constData(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        // The local name is the key: entries already in memory win over the journal's, and of two
        // lines for one copy the first stays.
        const bool known = std::any_of(pending.begin(), pending.end(),
                                       [&](const TRemotePendingRemoval& q) { return q.Local == p.Local; });
        if (!known) pending.push_back(p);
    }
}
