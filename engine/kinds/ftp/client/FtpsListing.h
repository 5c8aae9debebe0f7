#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

enum class TSBFileEntryType {
    fetUnknown,
    fetDirectory,
    fetFile,
    fetSymlink,
    fetSpecial,
    fetCurrentDirectory,
    fetParentDirectory
};
enum class TSBFileEntryFormat { fefUnknown, fefUnix, fefWindows, fefMLSD };

// One listed remote entry.
struct TElFTPFileInfo {
    QString Name;
    QString Path;        // set by the recursive listing only
    QString LinkTarget;  // a Unix symbolic link's target, cut off the name
    qint64 Size = 0;
    TSBFileEntryType FileType = TSBFileEntryType::fetUnknown;
    // Invalid when the listing gave none. MLSD times are UTC; LIST times are
    // whatever clock the server printed them in (DateIsServerLocal).
    QDateTime FileDate;
    bool DateIsServerLocal = false;
    TSBFileEntryFormat EntryFormat = TSBFileEntryFormat::fefUnknown;
    QString RawData;
    QString ParseNote;  // why a field was left out (an unknown month, ...)
};

using TElFTPFileInfoList = std::vector<TElFTPFileInfo>;

// One LIST line (Unix or Windows/DOS layout). now: the local time a
// year-less date is placed around. EElFTPSError "Failed to parse file
// listing entry (unsupported listing format?)" when no layout fits.
void ParseFileListEntry(const QString& entry, TElFTPFileInfo& info, const QDateTime& now);
void ParseFileListEntry(const QString& entry, TElFTPFileInfo& info);
// One MLSD line, or the entry line of an MLST reply.
void ParseMLSDEntry(const QString& entry, TElFTPFileInfo& info);
// An MLSD/MDTM time (YYYYMMDDHHMMSS[.sss], UTC); invalid when malformed.
QDateTime ParseMachineTime(const QString& value);

// A wildcard mask ("*", "?") against a name.
bool FtpMaskMatches(const QString& mask, const QString& name, bool caseSensitive);

// A listed name that would leave the folder it is listed in once it
// becomes a local path ("/", "\", "..", NUL) or is empty.
bool IsUnsafeListedName(const QString& name);
