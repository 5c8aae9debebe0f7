/*
 * Keeps a small journal per rule so that an append cut off by a crash is neither lost nor done
 * twice. Begin writes a flushed record of the target's old size and the planned length before the
 * append starts; Done drops it afterwards. On a later run Check compares the record with the
 * target's present state and tells whether the append is complete, must be done, or could not be
 * undone. The journal file is the only state, and one lock guards it.
 */
#include "AppendJournal.h"

#include "FileNameBytes.h"
#include "GlobalProgram.h"

#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Shared by all journal objects of the process. Without it, a record added by Begin while Done
// rewrites the file could be lost.
std::mutex GLock;

struct TRecord {
    TFileIdentity Id;
    qint64 OldSize = 0;
    qint64 Length = 0;
    QByteArray Target;
};

QList<TRecord> ReadRecords(const QByteArray& file)
{
    QList<TRecord> out;
    TUniqueFd fd(::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) return out;
    QByteArray data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    // The text after the final newline is an empty piece with a single field, so the field count
    // drops it too.
    for (const QByteArray& line : data.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4) continue;  // a line cut by a crash
        TRecord r;
        bool ok1 = false, ok2 = false;
        if (!TFileIdentity::FromText(f[0], r.Id)) continue;
        r.OldSize = f[1].toLongLong(&ok1);
        r.Length = f[2].toLongLong(&ok2);
        r.Target = QByteArray::fromHex(f[3]);
        if (ok1 && ok2 && !r.Target.isEmpty()) out.append(r);
    }
    return out;
}

// One record is one line of four tab-separated fields. The target is written in hex because a file
// name may itself hold tabs or newlines, which would break the split in ReadRecords.
QByteArray Line(const TRecord& r)
{
    return r.Id.Text() + '\t' + QByteArray::number(r.OldSize) + '\t' + QByteArray::number(r.Length) + '\t' +
           r.Target.toHex() + '\n';
}

bool WriteSynced(int fd, const QByteArray& data)
{
    int err = 0;
    return WriteAll(fd, data.constData(), data.size(), err) && ::fdatasync(fd) == 0;
}

// Whether target holds source's whole content at offset.
bool HoldsAt(int target, qint64 offset, int source, qint64 size)
{
    // Compares in blocks of 64 KiB: 150000 bytes take steps of 65536, 65536 and 18928. pread
    // leaves the file positions of both descriptors untouched, and a short read counts as a
    // difference. A size of 0 holds at once.
    QByteArray a(1 << 16, Qt::Uninitialized), b(1 << 16, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const qint64 step = std::min<qint64>(a.size(), size - done);
        if (::pread(source, a.data(), size_t(step), done) != step) return false;
        if (::pread(target, b.data(), size_t(step), offset + done) != step) return false;
        if (std::memcmp(a.constData(), b.constData(), size_t(step)) != 0) return false;
        done += step;
    }
    return true;
}

}  // namespace

namespace {

QString JournalFolder()
{
    const QString data = DataFolder();
    return data.isEmpty() ? ResolveDataFolder(ProgramBaseName()) : data;
}

}  // namespace

TAppendJournal::TAppendJournal(int ruleId)
    : FFile(JournalFolder() + QLatin1Char('/') + ProgramBaseName() + QStringLiteral(".append.") +
            QString::number(ruleId))
{
}

TAppendJournal::TState TAppendJournal::Check(const TFileIdentity& id, int sourceFd, const QString& target,
                                             QString& errorText)
{
    std::lock_guard lock(GLock);
    const QByteArray to = NameToBytes(target);
    for (const TRecord& r : ReadRecords(NameToBytes(FFile))) {
        // A record counts only for an unchanged source and the same target; a source modified
        // since then is treated as new.
        if (!r.Id.Unchanged(id) || r.Target != to) continue;
        TUniqueFd out(::open(to.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        struct stat st {};
        if (out.Get() < 0 || ::fstat(out.Get(), &st) != 0) return TState::New;
        // Length may exceed the source's size by bytes written ahead of the content. With OldSize
        // 1000, a source of 200 and Length 202, sep is 2 and the content is expected at 1002.
        const qint64 sep = r.Length - id.Size;
        // The target may have grown through later appends, hence "at least" 1202 in that example.
        // Size alone proves nothing, so the bytes are compared as well.
        if (st.st_size >= r.OldSize + r.Length && HoldsAt(out.Get(), r.OldSize + sep, sourceFd, id.Size))
            return TState::Delivered;
        // With the same numbers, a target of 1100 is cut back to 1000, while one of exactly 1000
        // got nothing and needs no cut.
        if (st.st_size > r.OldSize && st.st_size < r.OldSize + r.Length) {
            // A part of an append that was cut off: made undone before it is done again.
            if (::ftruncate(out.Get(), r.OldSize) != 0 || ::fdatasync(out.Get()) != 0) {
                errorText = QStringLiteral("cut back ") + target + QStringLiteral(": ") + SysErrorText(errno);
                return TState::Failed;
            }
        }
        return TState::New;
    }
    return TState::New;
}

bool TAppendJournal::Begin(const TFileIdentity& id, const QString& target, qint64 oldSize, qint64 length,
                           QString& errorText)
{
    std::lock_guard lock(GLock);
    const QByteArray file = NameToBytes(FFile);
    struct stat st {};
    // Must be asked before the open, since O_CREAT makes the file and would hide that it is new.
    const bool fresh = ::lstat(file.constData(), &st) != 0;
    TUniqueFd fd(::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    TRecord r;
    r.Id = id;
    r.OldSize = oldSize;
    r.Length = length;
    r.Target = NameToBytes(target);
    if (fd.Get() < 0 || !WriteSynced(fd.Get(), Line(r))) {
        errorText = QStringLiteral("append record ") + FFile + QStringLiteral(": ") + SysErrorText(errno);
        return false;
    }
    // Flushing a new file does not secure its name; the folder needs its own fsync, or a crash
    // could lose the whole journal along with the record.
    if (fresh) {
        const QString folder = FFile.left(FFile.lastIndexOf(QLatin1Char('/')) + 1);
        TUniqueFd dir(::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0 || ::fsync(dir.Get()) != 0) {
            errorText = QStringLiteral("sync folder ") + folder + QStringLiteral(": ") + SysErrorText(errno);
            return false;
        }
    }
    return true;
}

void TAppendJournal::Done(const TFileIdentity& id)
{
    std::lock_guard lock(GLock);
    const QByteArray file = NameToBytes(FFile);
    const QList<TRecord> records = ReadRecords(file);
    QByteArray keep;
    // Drops every record of this source, whatever target it names, and keeps those of other
    // sources.
    for (const TRecord& r : records)
        if (!r.Id.Unchanged(id)) keep += Line(r);
    // With the file gone, the next Begin finds it fresh and syncs the folder again.
    if (keep.isEmpty()) {
        ::unlink(file.constData());
        return;
    }
    // A stale record costs nothing but a look: no flush needed here.
    const QByteArray temp = file + ".new";
    TUniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    int err = 0;
    // The old journal is replaced only after the new one was written and closed without error;
    // rename swaps them in one step, so a reader finds either the old list or the new.
    if (fd.Get() >= 0 && WriteAll(fd.Get(), keep.constData(), keep.size(), err) && fd.Close() == 0)
        ::rename(temp.constData(), file.constData());
    else
        ::unlink(temp.constData());
}
