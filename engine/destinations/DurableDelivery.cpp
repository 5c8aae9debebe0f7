/*
 * Carries a delivered file from its opened source to flushed copies and, for a move, to the
 * removal of the source. OpenSource records the identity of what is read, AddCopy and AddFolder
 * collect what was written, Flush brings a batch of deliveries to the disk, and RemoveSource
 * compares the source with the recorded identity before it removes anything. Flush reports through
 * its error list and does not stop RemoveSource itself, so the caller must look at the errors
 * first. The test hooks are the only state shared between deliveries, and a mutex guards them.
 */
#include "DurableDelivery.h"

#include "FileNameBytes.h"

#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

std::mutex GHookLock;
TDurableDelivery::THooks GHooks;

// Returns a copy, so Flush works with one set of hooks throughout and calls them without holding
// the lock.
TDurableDelivery::THooks Hooks()
{
    std::lock_guard lock(GHookLock);
    return GHooks;
}

// Cuts at the last slash: "/a/b.txt" gives "/a", "/b.txt" gives "/" and a bare "b.txt" gives ".",
// so the result can always be opened as a folder.
QString FolderOf(const QString& file)
{
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? file.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
}

QString ErrorOf(const char* what, const QString& name, int err)
{
    return QString::fromLatin1(what) + name + QStringLiteral(": ") + SysErrorText(err);
}


}  // namespace

void TDurableDelivery::SetHooks(const THooks& hooks)
{
    std::lock_guard lock(GHookLock);
    GHooks = hooks;
}

void TDurableDelivery::ResetHooks()
{
    SetHooks(THooks());
}

bool TDurableDelivery::SyncFsServes(long fsType)
{
    // The type arrives as a signed long, and a value with its top bit set may be sign-extended to
    // 64 bits. The mask keeps the low 32 bits so that it still matches the constants.
    switch (static_cast<unsigned long>(fsType) & 0xFFFFFFFFul) {
        case 0x65735546ul:  // FUSE: syncfs is not sent to the file system
        case 0xFF534D42ul:  // CIFS
        case 0xFE534D42ul:  // SMB2
        case 0x517Bul:      // SMB
        case 0x6969ul:      // NFS
        case 0x00C36400ul:  // Ceph
        case 0x01021997ul:  // 9P
        case 0x5346414Ful:  // AFS
            return false;
        default:
            // An unknown type, also the 0 that Flush gets when fstatfs fails, counts as served.
            // This costs at most a useless syncfs, since the fdatasync of each copy decides the
            // result.
            return true;
    }
}

bool TDurableDelivery::OpenSource(const TDeliveryHandle& handle, QString& errorText)
{
    FHandle = handle;
    TUniqueFd folder;
    if (!OpenHandleFolder(handle, folder, errorText)) return false;
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOFOLLOW
    // makes it fail on a symbolic link.
    FSourceFd.Reset(::openat(folder.Get(), handle.Name.constData(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (FSourceFd.Get() < 0 || ::fstat(FSourceFd.Get(), &st) != 0) {
        errorText = ErrorOf("open ", SourceText(), errno);
        FSourceFd.Reset();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorText = SourceText() + QStringLiteral(": not a regular file");
        FSourceFd.Reset();
        return false;
    }
    const TFileIdentity now = TFileIdentity::Of(st);
    // A handle without a valid identity skips this comparison and takes the file as it is found.
    if (handle.Identity.Valid() && !handle.Identity.SameFile(now)) {
        errorText = SourceText() + QStringLiteral(" is not the file that was scanned");
        FSourceFd.Reset();
        return false;
    }
    // Reads block no more (a FIFO was refused above).
    ::fcntl(FSourceFd.Get(), F_SETFL, ::fcntl(FSourceFd.Get(), F_GETFL) & ~O_NONBLOCK);
    // Taken from the descriptor before the caller reads any data, so a write during the copying
    // shows up as a difference in RemoveSource.
    FCopied = now;
    return true;
}

void TDurableDelivery::RefreshCopiedAfterOwnChange()
{
    TUniqueFd folder;
    QString error;
    if (!OpenHandleFolder(FHandle, folder, error)) return;
    struct stat st {};
    if (::fstatat(folder.Get(), FHandle.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const TFileIdentity now = TFileIdentity::Of(st);
    // A changed permission or mark moves the status change time, which would make RemoveSource
    // keep the source. The new identity is accepted only if file, size and last write are the
    // same; otherwise the old one stays and the source counts as changed.
    if (now.SameFile(FCopied) && now.Size == FCopied.Size && now.MTimeNs == FCopied.MTimeNs) FCopied = now;
}

QString TDurableDelivery::SourceText() const
{
    return FHandle.FolderPath + NameFromBytes(FHandle.Name);
}

QString TDurableDelivery::SourceReadName() const
{
    if (FSourceFd.Get() < 0) return QString();
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(FSourceFd.Get());
    struct stat viaLink {}, open {};
    // The link is used only if it leads to the same device and inode as the descriptor. The name
    // works only as long as the source stays open.
    if (::stat(link.constData(), &viaLink) != 0 || ::fstat(FSourceFd.Get(), &open) != 0 ||
        viaLink.st_dev != open.st_dev || viaLink.st_ino != open.st_ino)
        return QString();
    return QString::fromLatin1(link);
}

// Copies whose flush failed, or that Flush never reached, arrive here with Named still false.
TDurableDelivery::~TDurableDelivery()
{
    // A copy that never got its name is no delivery: nothing of it stays.
    for (TCopy& c : FCopies)
        if (!c.Named && c.Drop) c.Drop();
}

void TDurableDelivery::AddCopy(std::shared_ptr<TUniqueFd> fd, const QString& fileName, TNameStep name,
                               std::function<void()> drop)
{
    TCopy c;
    c.Fd = std::move(fd);
    c.FileName = fileName;
    // Must be read before the next line moves the function away, because a moved-from name no
    // longer tells whether a naming step was given.
    c.Named = !name;
    c.Name = std::move(name);
    c.Drop = std::move(drop);
    c.Folder = FolderOf(fileName);
    struct stat st {};
    // Remembers which folder the path means now, so Flush can tell if another folder has taken
    // that path since.
    if (::stat(NameToBytes(c.Folder).constData(), &st) == 0) {
        c.FolderDev = quint64(st.st_dev);
        c.FolderIno = quint64(st.st_ino);
    }
    FTargets.append(fileName);
    FCopies.push_back(std::move(c));
}

// Kept apart from the copies because there is no descriptor to flush; only the folder pass of
// Flush looks at these entries.
void TDurableDelivery::AddFolder(const QString& fileName)
{
    TCopy c;
    c.FileName = fileName;
    c.Folder = FolderOf(fileName);
    struct stat st {};
    if (::stat(NameToBytes(c.Folder).constData(), &st) == 0) {
        c.FolderDev = quint64(st.st_dev);
        c.FolderIno = quint64(st.st_ino);
    }
    FTargets.append(fileName);
    FFolders.push_back(std::move(c));
}

// Works in passes over the whole batch: data, then names, then folders. Names must come before the
// folder flush, as that flush is what makes the new entries durable. A null item is skipped and
// its error stays empty.
void TDurableDelivery::Flush(const std::vector<TDurableDelivery*>& items, std::vector<QString>& errors)
{
    const THooks hooks = Hooks();
    auto syncFs = [&](int fd) { return hooks.SyncFs ? hooks.SyncFs(fd) : ::syncfs(fd); };
    auto dataSync = [&](int fd) { return hooks.DataSync ? hooks.DataSync(fd) : ::fdatasync(fd); };
    auto folderSync = [&](int fd) { return hooks.FolderSync ? hooks.FolderSync(fd) : ::fsync(fd); };
    auto fsType = [&](int fd) -> long {
        if (hooks.FsType) return hooks.FsType(fd);
        struct statfs sfs {};
        return ::fstatfs(fd, &sfs) == 0 ? long(sfs.f_type) : 0;
    };
    errors.assign(items.size(), QString());

    // The speed-up: one syncfs per file system writes every copy of the
    // batch at once, so each fdatasync below finds nothing left to write.
    // Only for several copies: a lone copy's fdatasync is all it needs,
    // where a syncfs would also wait for everything else being written to
    // that file system (the next download, other programs), nor for copies
    // of download copies (SetSourceFetched).
    std::map<quint64, std::pair<int, int>> devices;  // device -> copies, a descriptor on it
    for (TDurableDelivery* item : items) {
        if (!item || item->FSourceFetched) continue;
        for (const TCopy& c : item->FCopies) {
            struct stat st {};
            if (!c.Fd || c.Fd->Get() < 0 || ::fstat(c.Fd->Get(), &st) != 0) continue;
            // The first descriptor seen on a device is kept and only the count grows. Three copies
            // on one device and one on another give counts of 3 and 1, so only the first device
            // gets a syncfs.
            ++devices.try_emplace(quint64(st.st_dev), 0, c.Fd->Get()).first->second.first;
        }
    }
    for (const auto& entry : devices) {
        const auto& [copies, fd] = entry.second;
        // The result is ignored on purpose: a failed write is reported by the copy's own
        // descriptor in the next pass.
        if (copies > 1 && SyncFsServes(fsType(fd))) syncFs(fd);
    }
    // (a) each copy's own descriptor: its write-back error is reported here.
    for (size_t i = 0; i < items.size(); ++i) {
        TDurableDelivery* item = items[i];
        if (!item) continue;
        for (const TCopy& c : item->FCopies) {
            if (!c.Fd || c.Fd->Get() < 0) {
                errors[i] = QStringLiteral("flush ") + c.FileName + QStringLiteral(": no open copy");
                break;
            }
            // The first failure ends this item's pass, and its error then keeps the item's unnamed
            // copies from getting a final name. Other items go on.
            if (dataSync(c.Fd->Get()) != 0) {
                errors[i] = ErrorOf("flush ", c.FileName, errno);
                break;
            }
            // A copy removed since it was written is no copy.
            struct stat st {};
            // An unnamed copy may rightly have no link yet, so a link count of 0 means a removed
            // file only for a copy that has its name.
            if (c.Named && ::fstat(c.Fd->Get(), &st) == 0 && st.st_nlink == 0) {
                errors[i] = QStringLiteral("flush ") + c.FileName + QStringLiteral(": the copy is gone");
                break;
            }
        }
    }
    // The copies whose data is on the disk take their final names now.
    for (size_t i = 0; i < items.size(); ++i) {
        TDurableDelivery* item = items[i];
        if (!item) continue;
        for (TCopy& c : item->FCopies) {
            if (c.Named) continue;
            // The unnamed copies stay as they are and the destructor drops them.
            if (!errors[i].isEmpty()) break;
            QString finalName, error;
            if (c.Name(finalName, error) != 0) {
                errors[i] = error;
                c.Drop = nullptr;  // the naming step removed it
                // Marked as named so that neither a second Flush nor the destructor handles it
                // again. Copies of this item named earlier keep their names.
                c.Named = true;
                break;
            }
            c.Named = true;
            // The naming step may take another name when the wanted one is in use, so Targets must
            // show the name really taken.
            if (!finalName.isEmpty() && finalName != c.FileName) {
                const qsizetype at = item->FTargets.indexOf(c.FileName);
                if (at >= 0) item->FTargets[at] = finalName;
                c.FileName = finalName;
            }
        }
    }
    // (b) each folder once, whatever number of files it received.
    std::map<QString, QString> folderError;  // folder -> error ("" flushed)
    // Items that already failed take part as well, since some of their copies may have got names
    // in these folders.
    for (size_t i = 0; i < items.size(); ++i) {
        TDurableDelivery* item = items[i];
        if (!item) continue;
        for (const std::vector<TCopy>* list : {&item->FCopies, &item->FFolders}) {
            for (const TCopy& c : *list) {
                // The result is stored by folder path: ten files in one folder cause one fsync,
                // and if it fails all ten items learn of it.
                auto it = folderError.find(c.Folder);
                if (it == folderError.end()) {
                    QString error;
                    TUniqueFd dir(::open(NameToBytes(c.Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    struct stat st {};
                    if (dir.Get() < 0 || ::fstat(dir.Get(), &st) != 0) {
                        // Device and inode both 0 mean that no identity was recorded when the copy
                        // was added, so there is nothing to compare.
                        error = ErrorOf("sync folder ", c.Folder, errno);
                    } else if ((c.FolderDev || c.FolderIno) &&
                               (quint64(st.st_dev) != c.FolderDev || quint64(st.st_ino) != c.FolderIno)) {
                        error = QStringLiteral("sync folder ") + c.Folder +
                                QStringLiteral(": not the folder that was written to");
                    } else if (folderSync(dir.Get()) != 0) {
                        error = ErrorOf("sync folder ", c.Folder, errno);
                    }
                    it = folderError.emplace(c.Folder, error).first;
                }
                // An earlier error of the item is kept, because it is closer to the cause.
                if (!it->second.isEmpty() && errors[i].isEmpty()) errors[i] = it->second;
            }
        }
    }
}

// Returns true only when the entry was removed. On false, changed separates a source that is gone
// or different from a failure to check or remove it.
bool TDurableDelivery::RemoveSource(const TRemove& remove, QString& errorText, bool& changed)
{
    changed = false;
    FSourceFd.Reset();
    TUniqueFd folder;
    if (!OpenHandleFolder(FHandle, folder, errorText)) return false;
    struct stat st {};
    // Looks at the entry itself and not at a link's target, so a link put under this name does not
    // pass as the copied file.
    if (::fstatat(folder.Get(), FHandle.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            // Gone already (removed by someone else): nothing of it is lost here.
            errorText = SourceText() + QStringLiteral(" is gone");
            changed = true;
            return false;
        }
        errorText = ErrorOf("stat ", SourceText(), errno);
        return false;
    }
    // Without a successful OpenSource there is no valid identity, and the source is kept.
    if (!FCopied.Valid() || !TFileIdentity::Of(st).Unchanged(FCopied)) {
        changed = true;
        errorText = SourceText() + QStringLiteral(" changed after it was copied: kept, delivered again");
        return false;
    }
    if (!remove(folder.Get(), FHandle.Name, SourceText(), errorText)) return false;
    // Runs in the order added and only after a successful removal; on every earlier return the
    // work is left undone.
    for (const auto& work : FAfterRemoval) work();
    return true;
}
