#pragma once

#include <QDateTime>
#include <QByteArray>
#include <QString>

#include <memory>

#include "UniqueFd.h"

// Moving a file natively: a rename on the same file system, never replacing
// a file that is already there unless the destination's existing-file
// setting says so. Across file systems the file is copied under a temporary
// name in the target folder, flushed, verified against the source by
// checksum, renamed into place and only then removed at the source.

enum class TNativeMoveResult {
    Moved,             // renamed on the same file system
    Copied,            // copied across file systems, verified, source removed
    TargetExists,      // refused: the target exists and may not be replaced
    VerifyFailed,      // the copy differed from the source; copy removed, source kept
    SourceNotRemoved,  // the verified copy is in place, the source could not be removed
    Failed,            // nothing changed (errorText says why)
};

struct TNativeMoveOptions {
    bool ReplaceExisting = false;
    // Checksum algorithm index that verifies a cross-device copy (0 SHA1 ..
    // 9 CRC32, 10 Haval); the copy is always verified.
    int VerifyAlgorithm = 9;
    // The source as an open entry: renamed relative to its folder and
    // copied from its descriptor (-1: by the path given).
    int SourceFolderFd = -1;
    QByteArray SourceName;
    int SourceFd = -1;
    // Across file systems: leave the source for the caller to remove once
    // the copy is flushed (Copied is answered with the source still there).
    bool LeaveSource = false;
    // Gets the cross-device copy's descriptor, still open (null: closed).
    std::shared_ptr<TUniqueFd>* Kept = nullptr;
};

TNativeMoveResult NativeMoveFile(const QString& source, const QString& target,
                                 const TNativeMoveOptions& options, QString& errorText);

// Renames without ever replacing an existing target (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link and unlink).
// Returns 0 or the errno value (EEXIST when the target exists, EXDEV across
// file systems).
int RenameNoReplace(const QString& source, const QString& target);

// Copies a file to a temporary name beside target (mode and times kept,
// data flushed), then renames it into place under the same rule and flushes
// the target folder. The temporary file never remains after a failure.
// sourceFd >= 0: read from it (from its start) instead of opening source.
// kept: gets the copy's descriptor, still open. Returns 0 or an errno value.
int CopyFileIntoPlace(const QString& source, const QString& target, bool replaceExisting, QString& errorText,
                      int sourceFd = -1, std::shared_ptr<TUniqueFd>* kept = nullptr);

// A file's creation time: the birth time from statx where the file system
// records it (ext4, xfs, btrfs, tmpfs on recent kernels); otherwise the last
// modification time, with isBirthTime false. Never the status-change time.
bool FileCreationTime(const QString& fileName, QDateTime& time, bool* isBirthTime = nullptr);
