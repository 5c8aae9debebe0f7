#pragma once

// What a delivery carries of its source file from the scan to the end: the
// folder the scan listed (its path for logs and for opening, and its
// identity, so a folder swapped for another or for a link since the scan
// is refused), the entry's name in that folder and the identity the scan
// saw. Every step after the scan works relative to the opened folder
// (openat, unlinkat, O_NOFOLLOW); path text is never resolved again for
// the file itself.

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

struct TFileIdentity {
    quint64 Dev = 0, Ino = 0;
    qint64 Size = -1;
    qint64 MTimeNs = 0, CTimeNs = 0;

    static TFileIdentity Of(const struct stat& st);
    bool Valid() const { return Ino != 0 || Dev != 0; }
    // The same file (device and inode).
    bool SameFile(const TFileIdentity& other) const { return Dev == other.Dev && Ino == other.Ino; }
    // The same file, unchanged: size, last write and last status change too.
    bool Unchanged(const TFileIdentity& other) const
    {
        return SameFile(other) && Size == other.Size && MTimeNs == other.MTimeNs && CTimeNs == other.CTimeNs;
    }
    // "dev:ino:size:mtime:ctime", for logs and journals.
    QByteArray Text() const;
    static bool FromText(const QByteArray& text, TFileIdentity& id);
};

struct TDeliveryHandle {
    QString FolderPath;  // with a trailing "/"
    quint64 FolderDev = 0, FolderIno = 0;
    QByteArray Name;
    TFileIdentity Identity;  // as the scan saw it

    bool Valid() const { return !Name.isEmpty() && (FolderDev != 0 || FolderIno != 0); }
};

// A handle of folder + name as they are now (callers that did not scan).
// False when the folder or the entry cannot be read.
bool MakeDeliveryHandle(const QString& folder, const QByteArray& name, TDeliveryHandle& handle);
// The same from an open folder descriptor of a scan.
bool MakeDeliveryHandleAt(int folderFd, const QString& folderPath, const QByteArray& name,
                          const struct stat* entry, TDeliveryHandle& handle);

// Opens the handle's folder and checks that it is the folder of the scan;
// false (errorText) when it cannot be opened or is another folder now.
bool OpenHandleFolder(const TDeliveryHandle& handle, TUniqueFd& folder, QString& errorText);

// Inodes of named temporary files being written by this process, so a scan
// by another lane or rule passes them by.
void NoteTempBeingWritten(quint64 dev, quint64 ino, bool writing);
bool TempBeingWritten(quint64 dev, quint64 ino);

// Open-file budget of delivered moves, whose copies stay open until their
// batch is flushed: the soft limit is raised to the hard one once, and this
// is the most files one batch of one lane may hold.
int DurableBatchFileLimit();
