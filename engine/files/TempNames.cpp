/*
 * Creates temporary files, lists their names for the whole process and journals them per rule, so
 * that a later run can delete what a dead writer left. Create writes a "+" line and lists the
 * name; RenameTo and Remove first compare the file on the disk with the identity taken at
 * creation, and DoneLocked then closes the entry with a "-" line or a rewritten record.
 * RemoveRecordedTempLeftovers reads the same record back and applies the same identity test. GLock
 * guards the lists and the record; it is not recursive, so the methods ending in Locked expect
 * their caller to hold it.
 */
#include "TempNames.h"

#include "DestFoldersMove.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "GlobalProgram.h"
#include "UniqueFd.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Listed names, with the rule whose record holds each; and the rules whose
// leftovers were looked for. One lock for all: it is held for a create or
// a rename of a listed name, and for the few writes of a record.
std::mutex GLock;
std::map<QByteArray, int> GListed;
// Names in flight per rule; an entry is erased when it falls to zero, which is also the moment
// DoneLocked may rewrite the record.
std::map<int, int> GListedOfRule;
std::set<int> GSwept;

// Cheap test on the name alone, so that placements under ordinary names neither wait for GLock nor
// search the list.
bool MayBeTempName(const QByteArray& name)
{
    return name.endsWith(".tmp");
}

struct TRecord {
    TTempWriter Writer;
    quint64 Dev = 0, Ino = 0;
    qint64 BirthNs = 0;
    QByteArray Name;
    // Has no birth time, because a "-" line carries only device, inode and name and must give the
    // same key.
    QByteArray Key() const { return QByteArray::number(Dev) + ':' + QByteArray::number(Ino) + ':' + Name; }
};

QByteArray RecordFile(int ruleId)
{
    const QString data = DataFolder();
    const QString folder = data.isEmpty() ? ResolveDataFolder(ProgramBaseName()) : data;
    return NameToBytes(folder + QLatin1Char('/') + ProgramBaseName() + QStringLiteral(".tmpnames.") +
                       QString::number(ruleId));
}

// Best effort: a failed open or write is not reported, and the delivery goes on without the record
// line.
void AppendLine(int ruleId, const QByteArray& line)
{
    TUniqueFd fd(::open(RecordFile(ruleId).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    int err = 0;
    if (fd.Get() >= 0) WriteAll(fd.Get(), line.constData(), line.size(), err);
}

QByteArray AddLine(const TRecord& r)
{
    // Eight tab-separated fields. The name goes in as hex, so a tab or newline in it cannot break
    // the line: "a.tmp" becomes 612e746d70.
    return "+\t" + r.Writer.Host + '\t' + QByteArray::number(r.Writer.Pid) + '\t' +
           QByteArray::number(r.Writer.Start) + '\t' + QByteArray::number(r.Dev) + '\t' +
           QByteArray::number(r.Ino) + '\t' + QByteArray::number(r.BirthNs) + '\t' + r.Name.toHex() + '\n';
}

// The names made and not yet marked done; a line cut by a kill is passed by.
QList<TRecord> OpenRecords(const QByteArray& file)
{
    QList<TRecord> added;
    QSet<QByteArray> done;
    TUniqueFd fd(::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) return added;
    QByteArray data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    for (const QByteArray& line : data.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        bool ok[6] = {};
        if (f.size() == 8 && f[0] == "+") {
            TRecord r;
            r.Writer.Host = f[1];
            r.Writer.Pid = f[2].toLongLong(&ok[0]);
            r.Writer.Start = f[3].toULongLong(&ok[1]);
            r.Dev = f[4].toULongLong(&ok[2]);
            r.Ino = f[5].toULongLong(&ok[3]);
            r.BirthNs = f[6].toLongLong(&ok[4]);
            r.Name = QByteArray::fromHex(f[7]);
            if (ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && !r.Name.isEmpty()) added.append(r);
        } else if (f.size() == 4 && f[0] == "-") {
            // Built in the same form as TRecord::Key(), with the name decoded from hex; the two
            // must change together.
            done.insert(f[1] + ':' + f[2] + ':' + QByteArray::fromHex(f[3]));
        }
    }
    QList<TRecord> open;
    for (const TRecord& r : std::as_const(added))
        if (!done.contains(r.Key())) open.append(r);
    return open;
}

// The file as the records name it: device, inode and birth time (0 where
// the file system keeps none).
bool Identity(int dirFd, const char* name, int flags, quint64& dev, quint64& ino, qint64& birthNs)
{
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
        return false;
    // A symbolic link put under the name is not followed, so it fails here and never passes for
    // our file.
    if (!S_ISREG(sx.stx_mode)) return false;
    // Major number in the high 32 bits, minor in the low: device 8:1 gives 8 * 2^32 + 1 =
    // 34359738369.
    dev = (quint64(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    ino = sx.stx_ino;
    birthNs = (sx.stx_mask & STATX_BTIME) ? qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec : 0;
    return true;
}

// Rewrites a rule's record with the names still open (none: removed).
void Compact(int ruleId, const QList<TRecord>& open)
{
    // The new text goes to a side file that replaces the record by rename only after a complete
    // write and close; on failure the old record stays.
    const QByteArray file = RecordFile(ruleId);
    if (open.isEmpty()) {
        ::unlink(file.constData());
        return;
    }
    QByteArray data;
    for (const TRecord& r : open) data += AddLine(r);
    const QByteArray temp = file + ".new";
    TUniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    int err = 0;
    if (fd.Get() >= 0 && WriteAll(fd.Get(), data.constData(), data.size(), err) && fd.Close() == 0)
        ::rename(temp.constData(), file.constData());
    else
        ::unlink(temp.constData());
}

}  // namespace

std::shared_ptr<TOwnTempName> TOwnTempName::Create(const QByteArray& name, mode_t mode, int ruleId, int& fd)
{
    std::lock_guard lock(GLock);
    fd = -1;
    // Refused before the disk is touched, with the same errno an existing file would give.
    if (GListed.count(name)) {
        errno = EEXIST;
        return nullptr;
    }
    // The object comes last: its destructor takes the lock held here.
    quint64 dev = 0, ino = 0;
    qint64 birthNs = 0;
    const auto record = [&] {
        TRecord r;
        r.Writer = LocalTempWriter();
        r.Dev = dev;
        r.Ino = ino;
        r.BirthNs = birthNs;
        r.Name = name;
        AppendLine(ruleId, AddLine(r));
    };
    const auto fail = [&](bool unlinkName) -> std::shared_ptr<TOwnTempName> {
        // close and unlink may change errno, which the caller reads to learn why the create
        // failed.
        const int err = errno;
        ::close(fd);
        if (unlinkName) ::unlink(name.constData());
        fd = -1;
        errno = err;
        return nullptr;
    };
    // Made without a name first where the file system can: the record holds
    // the file before the name does, so a kill at any moment leaves nothing
    // under the name that the record does not know.
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    // Rule 0 keeps no record, so it gains nothing from an unnamed file and goes straight to the
    // named create below.
    fd = ruleId != 0 ? ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
    // These three errors mean that unnamed files are not supported here, and the named create is
    // tried. Others, such as ENOENT for a missing folder, go back to the caller with fd at -1.
    if (fd < 0 && ruleId != 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return nullptr;
    if (fd >= 0) {
        if (!Identity(fd, "", AT_EMPTY_PATH, dev, ino, birthNs)) return fail(false);
        record();
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        // Following the /proc link gives the open file its name. linkat does not replace an
        // existing file, so this is as exclusive as O_EXCL.
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            // Takes back the "+" line just written, since the unnamed file vanishes when its
            // descriptor is closed.
            AppendLine(ruleId, "-\t" + QByteArray::number(dev) + '\t' + QByteArray::number(ino) + '\t' +
                                   name.toHex() + '\n');
            errno = err;
            if (err == EEXIST) return fail(false);
            // No way to name it (no /proc): made under its name after all.
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (fd < 0) return nullptr;
        // Without its identity it could never be told from another's file.
        if (!Identity(fd, "", AT_EMPTY_PATH, dev, ino, birthNs)) return fail(true);
        if (ruleId != 0) record();
    }
    std::shared_ptr<TOwnTempName> own(new TOwnTempName);
    own->FName = name;
    own->FRuleId = ruleId;
    own->FDev = dev;
    own->FIno = ino;
    own->FBirthNs = birthNs;
    // Listed only after all steps that can fail, so the error returns above have no list entry to
    // undo.
    GListed[name] = ruleId;
    ++GListedOfRule[ruleId];
    return own;
}

TOwnTempName::~TOwnTempName()
{
    std::lock_guard lock(GLock);
    // After DoneLocked the same name may already be listed by a newer object, whose entry must not
    // be erased here.
    if (FDone) return;
    // Left on the disk (its removal failed): unlisted, still recorded.
    GListed.erase(FName);
    if (--GListedOfRule[FRuleId] <= 0) GListedOfRule.erase(FRuleId);
}

bool TOwnTempName::StillOursLocked() const
{
    quint64 dev = 0, ino = 0;
    qint64 birth = 0;
    // The birth time tells our file from a later one that got the same inode number. Where none is
    // kept, both sides are 0 and device and inode decide.
    return Identity(AT_FDCWD, FName.constData(), 0, dev, ino, birth) && dev == FDev && ino == FIno &&
           birth == FBirthNs;
}

void TOwnTempName::DoneLocked()
{
    FDone = true;
    GListed.erase(FName);
    // With two names in flight the first to finish takes the count from 2 to 1 and appends a "-"
    // line; the second takes it to 0 and rewrites the record.
    const bool idle = --GListedOfRule[FRuleId] <= 0;
    if (idle) GListedOfRule.erase(FRuleId);
    if (FRuleId == 0) return;
    if (idle) {
        // No name of the rule in flight here: only others' open ones stay.
        QList<TRecord> open = OpenRecords(RecordFile(FRuleId));
        const QByteArray key = QByteArray::number(FDev) + ':' + QByteArray::number(FIno) + ':' + FName;
        // Our own entry has no "-" line yet, so it still counts as open and is dropped by its key.
        open.removeIf([&](const TRecord& r) { return r.Key() == key; });
        Compact(FRuleId, open);
        return;
    }
    AppendLine(FRuleId, "-\t" + QByteArray::number(FDev) + '\t' + QByteArray::number(FIno) + '\t' +
                            FName.toHex() + '\n');
}

int TOwnTempName::RenameTo(const QByteArray& target, bool replace)
{
    // Held across the checks and the rename, so no other delivery here can list the target in
    // between. After an error the name stays listed, and the call can be repeated.
    std::lock_guard lock(GLock);
    if (FDone) return ENOENT;
    if (GListed.count(target)) return EBUSY;
    if (!StillOursLocked()) return ESTALE;
    const int err = replace ? (::rename(FName.constData(), target.constData()) == 0 ? 0 : errno)
                            : RenameNoReplace(NameFromBytes(FName), NameFromBytes(target));
    if (err == 0) DoneLocked();
    return err;
}

void TOwnTempName::Remove()
{
    std::lock_guard lock(GLock);
    if (FDone) return;
    // A name that now holds another file is left on the disk, yet our entry is closed. If unlink
    // fails otherwise, the entry stays listed and recorded.
    if (StillOursLocked() && ::unlink(FName.constData()) != 0 && errno != ENOENT) return;
    DoneLocked();
}

// The answer may be outdated as soon as the lock is released; PlaceUnlessBusy checks and acts
// under one lock.
bool TempNameBusy(const QByteArray& name)
{
    if (!MayBeTempName(name)) return false;
    std::lock_guard lock(GLock);
    return GListed.count(name) != 0;
}

int PlaceUnlessBusy(const QByteArray& name, const std::function<int()>& place)
{
    if (!MayBeTempName(name)) return place();
    std::lock_guard lock(GLock);
    if (GListed.count(name)) return EBUSY;
    // Runs with GLock held, so place must not call back into anything here that takes the lock; it
    // would deadlock.
    return place();
}

QStringList RemoveRecordedTempLeftovers(int ruleId)
{
    QStringList removed;
    std::lock_guard lock(GLock);
    // insert reports false in second when the rule was already there, which makes later calls
    // return an empty list.
    if (ruleId == 0 || !GSwept.insert(ruleId).second) return removed;
    QList<TRecord> keep;
    for (const TRecord& r : OpenRecords(RecordFile(ruleId))) {
        // A writer not known to be gone may still be using its file, so its record is carried over
        // untouched.
        if (!TempWriterGone(r.Writer)) {
            keep.append(r);
            continue;
        }
        quint64 dev = 0, ino = 0;
        qint64 birth = 0;
        const bool ours = Identity(AT_FDCWD, r.Name.constData(), 0, dev, ino, birth) && dev == r.Dev &&
                          ino == r.Ino && birth == r.BirthNs;
        // An entry whose file is gone or was replaced is not added to keep, so the rewrite below
        // forgets it.
        if (ours && ::unlink(r.Name.constData()) == 0) removed << NameFromBytes(r.Name);
    }
    Compact(ruleId, keep);
    return removed;
}

QString TempNameRecordFile(int ruleId)
{
    return NameFromBytes(RecordFile(ruleId));
}
