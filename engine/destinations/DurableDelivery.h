#pragma once

// The durability contract of a delivery, in one place.
//
// A file travels from the scan to its end as a handle (DeliveryHandle.h):
// the folder the scan listed, the entry name and the identity seen. Every
// later step opens, checks and removes relative to the opened folder
// (openat, unlinkat, O_NOFOLLOW); a folder that is another folder now (a
// link put in its place) is refused, so nothing outside the source is ever
// read or removed.
//
// A moved source is removed only when all of these hold, checked in this
// order by Flush and RemoveSource, the one path of the per-file, batched
// and native moves:
//  (a) every copy's own descriptor, kept open since it was written, has
//      reported success on fdatasync. Only then does a copy of a move get
//      its final name (it is written unnamed or under a temporary name), so
//      after a power cut no final name holds less than the whole file. A syncfs may come first per file
//      system holding several copies, as a speed-up, never instead: it reports a write-back error to
//      one caller only (another lane or rule may take it), and on FUSE and
//      network mounts it sends nothing to the server. Those file systems
//      are not syncfs'd at all.
//  (b) every destination folder that received an entry is flushed (fsync)
//      and is still the folder that was written to.
//  (c) fstatat shows the source is still the file that was copied (device,
//      inode, size, last write, last status change). Otherwise it is kept,
//      logged at level 1 and delivered again in the next cycle: data
//      appended to it, or a new file renamed over it, is never deleted
//      unread.
// Temporary and reserved names are made with O_EXCL (or unnamed with
// O_TMPFILE), never truncated and unique per writer; a name that is in use
// is left alone and another one is taken. While a named temporary file is
// written its inode is listed here, so a scan of the same folder by another
// lane or rule passes it by.

#include "DeliveryHandle.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDurableDelivery {
public:
    // The flush calls, replaceable by tests (file-system type as statfs's f_type).
    struct THooks {
        std::function<int(int fd)> SyncFs;
        std::function<int(int fd)> DataSync;
        std::function<int(int fd)> FolderSync;
        std::function<long(int fd)> FsType;
    };
    static void SetHooks(const THooks& hooks);
    static void ResetHooks();
    // Whether syncfs reaches the disk on a file system of this type.
    static bool SyncFsServes(long fsType);

    TDurableDelivery() = default;
    TDurableDelivery(const TDurableDelivery&) = delete;
    TDurableDelivery& operator=(const TDurableDelivery&) = delete;

    // --- the source ---
    // Opens the handle's file (no link followed) for reading; it must be
    // the file the scan saw. The identity read here is what is copied.
    bool OpenSource(const TDeliveryHandle& handle, QString& errorText);
    int SourceFd() const { return FSourceFd.Get(); }
    const TDeliveryHandle& Handle() const { return FHandle; }
    const TFileIdentity& Copied() const { return FCopied; }
    // Reads the identity again after a change of our own (read-only bit,
    // archive mark) that left size and last write as they were.
    void RefreshCopiedAfterOwnChange();
    // Closes the source descriptor (the copies are written).
    void CloseSource() { FSourceFd.Reset(); }
    // The source's name for logs.
    QString SourceText() const;
    // A name that reads the open source (its /proc/self/fd link) for steps
    // that take a file name; empty when the source is closed or there is no
    // such link.
    QString SourceReadName() const;
    // The source is a remote file's download copy, which may be unflushed
    // (engine/sources/DownloadBoot.h): a syncfs would write it only for it
    // to be removed, so its copies are flushed each by its own descriptor.
    void SetSourceFetched(bool fetched) { FSourceFetched = fetched; }

    // --- what was written ---
    // A copy: fd stays open until the flush. name (when given) gives the
    // complete copy its final name once its data is on the disk (finalName
    // gets the name taken; an errno value on failure); drop removes a copy
    // that never got it. Without name the copy has its final name already.
    using TNameStep = std::function<int(QString& finalName, QString& errorText)>;
    void AddCopy(std::shared_ptr<TUniqueFd> fd, const QString& fileName, TNameStep name = nullptr,
                 std::function<void()> drop = nullptr);
    ~TDurableDelivery();
    // A folder whose entries changed without a copy of ours (a rename into it).
    void AddFolder(const QString& fileName);
    const QStringList& Targets() const { return FTargets; }
    bool HasWork() const { return !FCopies.empty() || !FFolders.empty(); }

    // (a) and (b) for a batch: errors[i] gets why items[i] is not known to be
    // on the disk (empty: it is).
    static void Flush(const std::vector<TDurableDelivery*>& items, std::vector<QString>& errors);

    // (c) and the removal: remove(folderFd, name, pathText, error) removes
    // the entry; changed is set when the source is not the file copied.
    using TRemove = std::function<bool(int folderFd, const QByteArray& name, const QString& pathText,
                                       QString& errorText)>;
    bool RemoveSource(const TRemove& remove, QString& errorText, bool& changed);
    // Work for after the source is gone (records that only held until then).
    void AfterRemoval(std::function<void()> work) { FAfterRemoval.push_back(std::move(work)); }

private:
    struct TCopy {
        std::shared_ptr<TUniqueFd> Fd;
        QString FileName;
        QString Folder;
        quint64 FolderDev = 0, FolderIno = 0;
        TNameStep Name;
        std::function<void()> Drop;
        bool Named = true;
    };
    TDeliveryHandle FHandle;
    TUniqueFd FSourceFd;
    bool FSourceFetched = false;
    TFileIdentity FCopied;
    std::vector<TCopy> FCopies;
    std::vector<TCopy> FFolders;
    QStringList FTargets;
    std::vector<std::function<void()>> FAfterRemoval;
};
