#pragma once

#include <QDateTime>
#include <QString>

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
};

TNativeMoveResult NativeMoveFile(const QString& source, const QString& target,
                                 const TNativeMoveOptions& options, QString& errorText);

// Renames without ever replacing an existing target (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link and unlink).
// Returns 0 or the errno value (EEXIST when the target exists, EXDEV across
// file systems).
int RenameNoReplace(const QString& source, const QString& target);

// Copies a file to a temporary name beside target (mode and times kept,
// data flushed), then renames it into place under the same rule. The
// temporary file never remains after a failure. Returns 0 or an errno value.
int CopyFileIntoPlace(const QString& source, const QString& target, bool replaceExisting, QString& errorText);

// A file's creation time: the birth time from statx where the file system
// records it (ext4, xfs, btrfs, tmpfs on recent kernels); otherwise the last
// modification time, with isBirthTime false. Never the status-change time.
bool FileCreationTime(const QString& fileName, QDateTime& time, bool* isBirthTime = nullptr);
