#include "WINPutCopy.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "DestFoldersMove.h"
#include "DeliveryHandle.h"
#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "GlobalPaths.h"
#include "Permissions.h"
#include "TempNames.h"

namespace {

struct timespec ToTimespec(const QDateTime& t)
{
    const qint64 ms = t.toMSecsSinceEpoch();
    struct timespec ts;
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long(ms % 1000) * 1000000;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    return ts;
}

QString ErrorOf(const char* what, const QString& name, int err)
{
    return QString::fromLatin1(what) + name + QStringLiteral(": ") + SysErrorText(err);
}

// The text of a placement refused because its name is another delivery's
// temporary file (TempNames.h), else text.
QString BusyOr(int err, const QString& text, const QByteArray& name)
{
    return err == EBUSY ? NameFromBytes(name) + QStringLiteral(" is the temporary name of a file being delivered")
                        : text;
}

std::atomic<quint64> GDataRuns{0};
std::mutex GProcLock;
QByteArray GProcFolder = "/proc/self/fd/";
// Set once linking an unnamed file through /proc failed for want of /proc:
// later copies are named ones from the start, not copied twice.
std::atomic<bool> GProcLinkBroken{false};
// Set once an unnamed file's /proc link was seen: /proc does not go away
// while the process runs, so later copies do not ask again.
std::atomic<bool> GProcLinkSeen{false};

QByteArray ProcFdFolder()
{
    std::lock_guard lock(GProcLock);
    return GProcFolder;
}

// Lists a named temporary file's inode while it is written (DeliveryHandle.h).
class TTempNote {
public:
    void Set(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        FDev = quint64(st.st_dev);
        FIno = quint64(st.st_ino);
        NoteTempBeingWritten(FDev, FIno, true);
        FSet = true;
    }
    ~TTempNote()
    {
        if (FSet) NoteTempBeingWritten(FDev, FIno, false);
    }

private:
    bool FSet = false;
    quint64 FDev = 0, FIno = 0;
};

// The data, times, permissions and flush of the copy of in on out (named
// name in errors); false (res) on failure.
bool WriteCopy(const TPlaceJob& job, int in, int out, const struct stat& st, const QString& name,
               TPlaceResult& res)
{
    GDataRuns.fetch_add(1);
    const TCopyDataResult data = CopyFileData(in, out, st.st_size, job.Control, true, st.st_dev);
    if (data.Stopped) {
        res.Stopped = true;
        res.Error = EINTR;
        res.ErrorText = QStringLiteral("stopped");
        return false;
    }
    if (data.Error == ENODATA) {
        res.Error = EIO;
        res.ErrorText = job.Source + QStringLiteral(" became shorter while it was copied");
        return false;
    }
    if (data.Error) {
        res.Error = data.Error;
        res.ErrorText = ErrorOf("write ", name, data.Error);
        return false;
    }
    // Creation times cannot be set here; the last-write time is set explicitly.
    struct timespec times[2];
    if (job.ResetTimes) {
        times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        times[0].tv_sec = times[1].tv_sec = 0;
    } else {
        times[0] = job.ATime.isValid() ? ToTimespec(job.ATime) : st.st_atim;
        times[1] = job.MTime.isValid() ? ToTimespec(job.MTime) : st.st_mtim;
    }
    ::futimens(out, times);
    if (job.CopyPermissions) {
        QString text;
        if (!CopyFdPermissions(in, out, job.Target, text) || !text.isEmpty()) res.PermissionText = text;
    }
    if (job.Flush && ::fdatasync(out) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("flush ", name, res.Error);
        return false;
    }
    return true;
}

// The final step of a complete copy: link (unnamed) or rename (named) to
// the target without replacing, taking the next unique name while one is
// there. err 0 or an errno value; to gets the name taken.
int NameCopy(const TPlaceJob& job, const std::function<int(const QByteArray& to)>& place, QByteArray& to)
{
    for (int tries = 0; tries < 1000; ++tries) {
        const int err = place(to);
        if (err != EEXIST || job.Replace || !job.NextTarget) return err;
        const QString next = job.NextTarget();
        if (next.isEmpty()) return EEXIST;
        to = NameToBytes(next);
    }
    return EEXIST;
}

// Names an unnamed copy (self: its /proc link) at to, by the job's
// replace and unique-name rules; 0 or an errno value.
int LinkUnnamed(const TPlaceJob& job, const QByteArray& self, QByteArray& to, QString& errorText)
{
    auto link = [&](const QByteArray& name) {
        return PlaceUnlessBusy(name, [&] {
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                                           : errno;
        });
    };
    int err = NameCopy(job, link, to);
    if (err == EEXIST && job.Replace) {
        // A file of the final name is there: replaced in one rename from a hidden name.
        QByteArray temp;
        int linkErr = EEXIST;
        for (int tries = 0; tries < 100 && linkErr == EEXIST; ++tries) {
            temp = HiddenTempName(to);
            linkErr = link(temp);
        }
        if (linkErr != 0) {
            errorText = ErrorOf("link to ", NameFromBytes(temp), linkErr);
            return linkErr;
        }
        err = PlaceUnlessBusy(to, [&] { return ::rename(temp.constData(), to.constData()) == 0 ? 0 : errno; });
        if (err != 0) {
            ::unlink(temp.constData());
            errorText = BusyOr(err, ErrorOf("rename to ", NameFromBytes(to), err), to);
            return err;
        }
        return 0;
    }
    if (err == EBUSY)
        errorText = BusyOr(err, QString(), to);
    else if (err == EEXIST)
        errorText = NameFromBytes(to) + QStringLiteral(" exists");
    else if (err != 0)
        errorText = ErrorOf("link to ", NameFromBytes(to), err);
    return err;
}

mode_t CreationMode(const TPlaceJob& job, const struct stat& source)
{
    return job.NewFileMode ? 0666 : source.st_mode & 0777;
}

enum class TUnnamed { Done, Failed, NotUsed };

// The copy as an unnamed file in the target folder, linked to its final
// name when complete: one change of the folder instead of a create and a
// rename, and nothing is left behind by a process that dies meanwhile.
TUnnamed PlaceUnnamedCopy(const TPlaceJob& job, int in, const struct stat& st, QByteArray& to,
                          const std::function<bool()>& remakeFolder, TPlaceResult& res)
{
    if (GProcLinkBroken.load()) return TUnnamed::NotUsed;
    const int slash = to.lastIndexOf('/');
    if (slash < 0) return TUnnamed::NotUsed;
    const QByteArray folder = slash == 0 ? QByteArray("/") : to.left(slash);
    const QByteArray procFolder = ProcFdFolder();
    auto out = std::make_shared<TUniqueFd>();
    do {
        out->Reset(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode(job, st)));
    } while (out->Get() < 0 && remakeFolder());
    if (out->Get() < 0) {
        // File systems without unnamed files take the named temporary file.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return TUnnamed::NotUsed;
        res.Error = errno;
        res.ErrorText = ErrorOf("create in ", NameFromBytes(folder), res.Error);
        return TUnnamed::Failed;
    }
    const QByteArray self = procFolder + QByteArray::number(out->Get());
    // No /proc: the unnamed file could never be named. Found out before
    // anything is copied, once for the whole process.
    struct stat ps {};
    if (!GProcLinkSeen.load()) {
        if (::stat(self.constData(), &ps) != 0) {
            GProcLinkBroken.store(true);
            return TUnnamed::NotUsed;
        }
        GProcLinkSeen.store(true);
    }
    if (!WriteCopy(job, in, out->Get(), st, job.Target, res)) return TUnnamed::Failed;
    if (job.KeepOpen && job.DeferName) {
        res.Kept = out;
        res.FinalTarget = job.Target;
        const TPlaceJob named = job;
        res.Name = [out, self, named](QString& finalName, QString& errorText) {
            QByteArray to = NameToBytes(named.Target);
            const int err = LinkUnnamed(named, self, to, errorText);
            if (err == 0) finalName = NameFromBytes(to);
            (void)out;
            return err;
        };
        res.Drop = [] {};
        return TUnnamed::Done;
    }
    auto link = [&](const QByteArray& name) {
        return PlaceUnlessBusy(name, [&] {
            return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                                           : errno;
        });
    };
    int err = NameCopy(job, link, to);
    if (err == EBUSY) {
        res.Error = err;
        res.ErrorText = BusyOr(err, QString(), to);
        return TUnnamed::Failed;
    }
    if (err != 0 && err != EEXIST) {
        if (::stat(self.constData(), &ps) != 0) GProcLinkBroken.store(true);
        // The unnamed file cannot be named: copy again the usual way.
        if (::lseek(in, 0, SEEK_SET) == 0) return TUnnamed::NotUsed;
        res.Error = err;
        res.ErrorText = ErrorOf("link to ", job.Target, err);
        return TUnnamed::Failed;
    }
    if (err == EEXIST) {
        if (!job.Replace) {
            res.Error = EEXIST;
            res.ErrorText = job.Target + QStringLiteral(" exists");
            return TUnnamed::Failed;
        }
        // A file of the final name appeared meanwhile: it is replaced in one
        // rename from a hidden name, as a named temporary file would be.
        QByteArray temp;
        int linkErr = EEXIST;
        for (int tries = 0; tries < 100 && linkErr == EEXIST; ++tries) {
            temp = HiddenTempName(to);
            linkErr = link(temp);
        }
        if (linkErr != 0) {
            res.Error = linkErr;
            res.ErrorText = ErrorOf("link to ", NameFromBytes(temp), linkErr);
            return TUnnamed::Failed;
        }
        if (const int renameErr = PlaceUnlessBusy(
                to, [&] { return ::rename(temp.constData(), to.constData()) == 0 ? 0 : errno; })) {
            res.Error = renameErr;
            res.ErrorText = BusyOr(renameErr, ErrorOf("rename to ", job.Target, renameErr), to);
            if (::unlink(temp.constData()) != 0 && errno != ENOENT) res.TempLeft = true;
            return TUnnamed::Failed;
        }
    }
    res.FinalTarget = NameFromBytes(to);
    if (job.KeepOpen) {
        res.Kept = out;
        return TUnnamed::Done;
    }
    if (const int closeErr = out->Close()) {
        // Written data may be lost: the name must not stay.
        ::unlink(to.constData());
        res.Error = closeErr;
        res.ErrorText = ErrorOf("close ", job.Target, closeErr);
        return TUnnamed::Failed;
    }
    return TUnnamed::Done;
}

}  // namespace

quint64 PlaceCopyDataRuns()
{
    return GDataRuns.load();
}

void SetProcFdFolderForTests(const QByteArray& folder)
{
    std::lock_guard lock(GProcLock);
    GProcFolder = folder.isEmpty() ? QByteArray("/proc/self/fd/") : folder;
    GProcLinkBroken.store(false);
    GProcLinkSeen.store(false);
}

TPlaceResult PlaceFileCopy(const TPlaceJob& job)
{
    TPlaceResult res;
    const QByteArray from = NameToBytes(job.Source);
    QByteArray to = NameToBytes(job.Target);
    TUniqueFd ownIn;
    int in = job.SourceFd;
    if (in < 0) {
        ownIn.Reset(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        in = ownIn.Get();
    } else if (::lseek(in, 0, SEEK_SET) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("read ", job.Source, res.Error);
        return res;
    }
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", job.Source, res.Error);
        return res;
    }
    if (!S_ISREG(st.st_mode)) {
        res.Error = EINVAL;
        res.ErrorText = job.Source + QStringLiteral(": not a regular file");
        return res;
    }
    QByteArray temp;
    auto out = std::make_shared<TUniqueFd>();
    const mode_t mode = CreationMode(job, st);
    bool remade = false;
    // One more try after the folder was made again.
    auto remakeFolder = [&]() {
        if (remade || errno != ENOENT || !job.RemakeFolder) return false;
        remade = true;
        return job.RemakeFolder();
    };
    auto createHidden = [&](const QByteArray& beside) {
        for (int tries = 0; tries < 100; ++tries) {
            temp = HiddenTempName(beside);
            out->Reset(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                              mode));
            if (out->Get() >= 0) break;
            if (errno == EEXIST) continue;
            if (!remakeFolder()) break;
        }
    };
    // Hidden names of gone writers are ours to remove (DestFoldersTemp.h).
    QList<QByteArray> removed;
    RemoveStaleTempFilesOnce(to.left(to.lastIndexOf('/') + 1), &removed);
    for (const QByteArray& r : std::as_const(removed)) res.RemovedLeftovers.append(NameFromBytes(r));
    // The visible temporary name, while it is ours (TempNames.h).
    std::shared_ptr<TOwnTempName> own;
    if (!job.TempName.isEmpty()) {
        // Never a name we did not make: a file of that name (another
        // writer's, or planted) is left as it is and a hidden name is used.
        temp = NameToBytes(job.TempName);
        int fd = -1;
        do {
            own = TOwnTempName::Create(temp, mode, job.TempRecordRule, fd);
            out->Reset(fd);
        } while (out->Get() < 0 && errno != EEXIST && remakeFolder());
        if (out->Get() < 0 && errno == EEXIST) createHidden(NameToBytes(job.TempName));
    } else {
        // A verified copy is checked under its temporary name: that needs a name.
        if (job.TargetMissing && !job.Verify) {
            const TUnnamed u = PlaceUnnamedCopy(job, in, st, to, remakeFolder, res);
            if (u != TUnnamed::NotUsed) return res;
        }
        createHidden(to);
    }
    if (out->Get() < 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("create ", NameFromBytes(temp), res.Error);
        return res;
    }
    TTempNote note;
    note.Set(out->Get());
    const QString tempName = NameFromBytes(temp);
    res.TempUsed = tempName;
    // Removes the temporary file (a visible name only while it is ours);
    // false when it stays.
    auto removeTemp = [temp, own] {
        if (own) {
            own->Remove();
            return true;
        }
        return ::unlink(temp.constData()) == 0 || errno == ENOENT;
    };
    auto fail = [&](int err, const QString& text) {
        out->Reset();
        res.Error = err;
        res.ErrorText = text;
        if (!removeTemp()) res.TempLeft = true;
        return res;
    };

    if (!WriteCopy(job, in, out->Get(), st, tempName, res)) return fail(res.Error, res.ErrorText);
    if (!job.KeepOpen) {
        if (const int err = out->Close()) {
            removeTemp();
            res.Error = err;
            res.ErrorText = ErrorOf("close ", tempName, err);
            return res;
        }
    }
    if (job.Verify && !job.Verify(tempName)) {
        out->Reset();
        res.Error = EIO;
        res.ErrorText = QStringLiteral("verification failed");
        if (!removeTemp()) res.TempLeft = true;
        return res;
    }
    // The final step: a visible temporary name is renamed only while it
    // holds our file, and no placement goes onto a name that is another
    // delivery's temporary file.
    auto placeAt = [temp, tempName, own](const TPlaceJob& named, const QByteArray& name) {
        if (own) return own->RenameTo(name, named.Replace);
        return PlaceUnlessBusy(name, [&] {
            return named.Replace ? (::rename(temp.constData(), name.constData()) == 0 ? 0 : errno)
                                 : RenameNoReplace(tempName, NameFromBytes(name));
        });
    };
    auto placeError = [](int err, const QByteArray& to) {
        if (err == EEXIST) return NameFromBytes(to) + QStringLiteral(" exists");
        if (err == ESTALE) return QStringLiteral("rename to ") + NameFromBytes(to) +
                                  QStringLiteral(": the temporary file is not the one written any more");
        return BusyOr(err, ErrorOf("rename to ", NameFromBytes(to), err), to);
    };
    if (job.KeepOpen && job.DeferName) {
        res.Kept = out;
        res.FinalTarget = job.Target;
        const TPlaceJob named = job;
        auto note = std::make_shared<TTempNote>();
        note->Set(out->Get());
        res.Name = [named, placeAt, placeError, removeTemp, note](QString& finalName, QString& errorText) {
            auto place = [&](const QByteArray& name) { return placeAt(named, name); };
            QByteArray to = NameToBytes(named.Target);
            const int err = NameCopy(named, place, to);
            if (err != 0) {
                removeTemp();
                errorText = placeError(err, to);
                return err;
            }
            finalName = NameFromBytes(to);
            return 0;
        };
        res.Drop = [removeTemp, note] { removeTemp(); };
        return res;
    }
    auto place = [&](const QByteArray& name) { return placeAt(job, name); };
    const int err = NameCopy(job, place, to);
    if (err != 0) {
        out->Reset();
        if (!removeTemp()) res.TempLeft = true;
        res.Error = err;
        res.ErrorText = placeError(err, to);
        return res;
    }
    res.FinalTarget = NameFromBytes(to);
    if (job.KeepOpen) res.Kept = out;
    return res;
}

TPlaceResult AppendFileCopy(const QString& source, const QString& target, bool flush,
                            const std::function<bool(qint64 oldSize)>& verifyTail, int sourceFd,
                            std::shared_ptr<TUniqueFd>* kept, bool newFileMode)
{
    TPlaceResult res;
    TUniqueFd ownIn;
    int in = sourceFd;
    if (in < 0) {
        ownIn.Reset(::open(NameToBytes(source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        in = ownIn.Get();
    } else if (::lseek(in, 0, SEEK_SET) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("read ", source, res.Error);
        return res;
    }
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", source, res.Error);
        return res;
    }
    auto out = std::make_shared<TUniqueFd>(::open(NameToBytes(target).constData(),
                                                  O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                                                  newFileMode ? 0666 : st.st_mode & 0777));
    struct stat ost;
    if (out->Get() < 0 || ::fstat(out->Get(), &ost) != 0) {
        res.Error = errno;
        res.ErrorText = ErrorOf("open ", target, res.Error);
        return res;
    }
    if (!S_ISREG(ost.st_mode)) {
        res.Error = EINVAL;
        res.ErrorText = target + QStringLiteral(": not a regular file");
        return res;
    }
    const qint64 oldSize = ost.st_size;
    auto fail = [&](int err, const QString& text) {
        if (out->Get() >= 0) ::ftruncate(out->Get(), oldSize);
        res.Error = err;
        res.ErrorText = text;
        return res;
    };
    if (oldSize > 0) {
        char last = 0;
        if (::pread(out->Get(), &last, 1, oldSize - 1) != 1)
            return fail(errno, ErrorOf("read ", target, errno));
        int err = 0;
        if (last != '\n' && !WriteAll(out->Get(), "\n", 1, err))
            return fail(err, ErrorOf("write ", target, err));
    }
    const TCopyDataResult data = CopyFileData(in, out->Get(), st.st_size, TCopyControl(), false);
    if (data.Error == ENODATA)
        return fail(EIO, source + QStringLiteral(" became shorter while it was copied"));
    if (data.Error) return fail(data.Error, ErrorOf("write ", target, data.Error));
    if (flush && ::fdatasync(out->Get()) != 0) return fail(errno, ErrorOf("flush ", target, errno));
    if (verifyTail && !verifyTail(oldSize)) return fail(EIO, QStringLiteral("verification failed"));
    if (kept) {
        *kept = out;
        return res;
    }
    if (const int err = out->Close()) {
        // The descriptor is gone: cut back by name.
        ::truncate(NameToBytes(target).constData(), oldSize);
        res.Error = err;
        res.ErrorText = ErrorOf("close ", target, err);
    }
    return res;
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    if (::stat(NameToBytes(a).constData(), &sa) != 0) return false;
    if (::stat(NameToBytes(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool TKnownFolders::Ensure(const QString& folder)
{
    {
        std::lock_guard lock(FLock);
        if (FFolders.contains(folder)) return true;
    }
    // Folders made here must stay made: each new entry's parent is flushed,
    // or a power cut takes the folder and every copy in it along.
    QStringList missing;
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    for (struct stat st {}; path.size() > 1 && ::lstat(NameToBytes(path).constData(), &st) != 0 && errno == ENOENT;) {
        missing.prepend(path);
        path = path.left(path.lastIndexOf(QLatin1Char('/')));
    }
    if (!ForceFolder(folder)) return false;
    for (const QString& made : std::as_const(missing)) {
        const qsizetype slash = made.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash > 0 ? made.left(slash) : QStringLiteral("/");
        TUniqueFd dir(::open(NameToBytes(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0 || ::fsync(dir.Get()) != 0) return false;
    }
    std::lock_guard lock(FLock);
    if (FFolders.size() >= 4096) FFolders.clear();  // bounded; a folder looked for again costs one stat
    FFolders.insert(folder);
    return true;
}

void TKnownFolders::Forget(const QString& folder)
{
    std::lock_guard lock(FLock);
    FFolders.remove(folder);
}

bool TKnownFolders::Remake(const QString& folder)
{
    Forget(folder);
    return Ensure(folder);
}

void TSyncFolders::Add(const QString& fileName)
{
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    FFolders.insert(slash > 0 ? fileName.left(slash)
                              : (slash == 0 ? QStringLiteral("/") : QStringLiteral(".")));
}

bool TSyncFolders::SyncAll(QString& errorText)
{
    bool ok = true;
    for (const QString& folder : std::as_const(FFolders)) {
        TUniqueFd fd(::open(NameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) {
            ok = false;
            errorText = ErrorOf("sync folder ", folder, errno);
        }
    }
    FFolders.clear();
    return ok;
}
