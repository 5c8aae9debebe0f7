/*
 * Records which file in which folder was scanned, so that a later step can tell whether it still
 * deals with the same one. MakeDeliveryHandle opens the folder and lets MakeDeliveryHandleAt store
 * the folder's device and inode plus the file's identity; OpenHandleFolder reopens the path and
 * refuses it if the folder's numbers differ. Separately, a mutex-guarded set notes temp files
 * being written, and DurableBatchFileLimit derives a batch size from the process's open-file
 * limit.
 */
#include "DeliveryHandle.h"

#include "FileNameBytes.h"

#include <QList>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace {

qint64 Ns(const struct timespec& ts)
{
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// An empty path stays empty: a slash added to it would name the root folder, while the functions
// that open folders here take empty as the current one.
QString WithSlash(const QString& path)
{
    return path.isEmpty() || path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

std::mutex GTempLock;
// A multiset, so that notes for the same file add up: after two notes and one end it still counts
// as being written.
std::multiset<std::pair<quint64, quint64>> GTemps;
std::atomic<int> GTempCount{0};

}  // namespace

TFileIdentity TFileIdentity::Of(const struct stat& st)
{
    TFileIdentity id;
    id.Dev = quint64(st.st_dev);
    id.Ino = quint64(st.st_ino);
    id.Size = qint64(st.st_size);
    id.MTimeNs = Ns(st.st_mtim);
    id.CTimeNs = Ns(st.st_ctim);
    return id;
}

QByteArray TFileIdentity::Text() const
{
    return QByteArray::number(Dev) + ':' + QByteArray::number(Ino) + ':' + QByteArray::number(Size) + ':' +
           QByteArray::number(MTimeNs) + ':' + QByteArray::number(CTimeNs);
}

// The fields are filled in before the result is known, so id is meaningful only when true is
// returned.
bool TFileIdentity::FromText(const QByteArray& text, TFileIdentity& id)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 5) return false;
    bool ok[5] = {};
    id.Dev = parts[0].toULongLong(&ok[0]);
    id.Ino = parts[1].toULongLong(&ok[1]);
    id.Size = parts[2].toLongLong(&ok[2]);
    id.MTimeNs = parts[3].toLongLong(&ok[3]);
    id.CTimeNs = parts[4].toLongLong(&ok[4]);
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4];
}

bool MakeDeliveryHandleAt(int folderFd, const QString& folderPath, const QByteArray& name,
                          const struct stat* entry, TDeliveryHandle& handle)
{
    struct stat dir {};
    if (::fstat(folderFd, &dir) != 0) return false;
    struct stat st {};
    // Without a ready stat the name is looked up here; a symbolic link is recorded as the link
    // itself, not its target.
    if (!entry) {
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        entry = &st;
    }
    handle.FolderPath = WithSlash(folderPath);
    handle.FolderDev = quint64(dir.st_dev);
    handle.FolderIno = quint64(dir.st_ino);
    handle.Name = name;
    handle.Identity = TFileIdentity::Of(*entry);
    return true;
}

bool MakeDeliveryHandle(const QString& folder, const QByteArray& name, TDeliveryHandle& handle)
{
    TUniqueFd fd(::open(NameToBytes(folder.isEmpty() ? QStringLiteral(".") : folder).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && MakeDeliveryHandleAt(fd.Get(), folder, name, nullptr, handle);
}

bool OpenHandleFolder(const TDeliveryHandle& handle, TUniqueFd& folder, QString& errorText)
{
    const QByteArray path = NameToBytes(handle.FolderPath.isEmpty() ? QStringLiteral(".") : handle.FolderPath);
    folder.Reset(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &st) != 0) {
        errorText = QStringLiteral("open folder ") + handle.FolderPath + QStringLiteral(": ") + SysErrorText(errno);
        folder.Reset();
        return false;
    }
    // The path may by now lead to another folder, for instance after a rename; device and inode
    // reveal that where the name cannot.
    if (quint64(st.st_dev) != handle.FolderDev || quint64(st.st_ino) != handle.FolderIno) {
        errorText = QStringLiteral("folder ") + handle.FolderPath + QStringLiteral(" is not the folder that was scanned");
        folder.Reset();
        return false;
    }
    return true;
}

void NoteTempBeingWritten(quint64 dev, quint64 ino, bool writing)
{
    std::lock_guard lock(GTempLock);
    if (writing) {
        GTemps.emplace(dev, ino);
    } else {
        const auto it = GTemps.find({dev, ino});
        if (it != GTemps.end()) GTemps.erase(it);
    }
    GTempCount.store(int(GTemps.size()));
}

bool TempBeingWritten(quint64 dev, quint64 ino)
{
    // Spares callers the mutex while no temp file is noted.
    if (GTempCount.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard lock(GTempLock);
    return GTemps.count({dev, ino}) > 0;
}

int DurableBatchFileLimit()
{
    // Worked out once per process. A soft and hard limit of 1024 gives 1024 / 32 = 32 files; a
    // limit of 524288 gives 16384, cut to 256.
    static const int limit = [] {
        struct rlimit rl {};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 64;
        if (rl.rlim_cur < rl.rlim_max) {
            // Copies stay open until their batch is flushed: take what we may.
            struct rlimit raised = rl;
            raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1 << 20);
            // If raising is refused, rl keeps the old soft limit and the share is taken from that.
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
        }
        // Several lanes and rules share the budget, and each file may go to
        // more than one folder.
        const rlim_t share = rl.rlim_cur / 32;
        return int(std::clamp<rlim_t>(share, 16, 256));
    }();
    return limit;
}
