#pragma once

#include "DateUtils.h"

#include <QDateTime>
#include <QString>

// One entry of a directory listing, as the filters and scans read it. Taken
// with lstat semantics: a symbolic link is reported as a link, never as what
// it points to. Times are milliseconds since 1970-01-01 UTC.
struct TFindData {
    QString Name;
    bool Directory = false;
    bool SymLink = false;
    bool Regular = false;
    bool ReadOnly = false;  // no write permission bit at all
    qint64 Size = 0;
    qint64 CreationTime = 0;  // birth time where the file system keeps one, else the last write time
    qint64 LastAccessTime = 0;
    qint64 LastWriteTime = 0;
    // Hidden in listings: a name that starts with a dot.
    bool Hidden() const { return Name.startsWith(QLatin1Char('.')); }
};

// Reads one entry without following a final symbolic link; false when absent or unreadable.
bool ReadFindData(const QString& path, TFindData& data);
// The same for an entry of an open folder (dirFd from open(..., O_DIRECTORY)).
bool ReadFindDataAt(int dirFd, const QByteArray& name, TFindData& data);

// Date types: 0 last write, 1 last access, 2 creation, 3 the later of last
// access and last write (all local time), 10 last write in UTC; any other
// value is last write, local.
TDateTime FindDataDateTime(int DateType, const TFindData& FindData);
qint64 FindDataFileSize(const TFindData& FindData);

// Current UTC date at midnight, and date and time. The optional now stands
// in for the system clock (tests inject one).
TDateTime GetUtcDate(const QDateTime& now = QDateTime());
TDateTime GetUtcNow(const QDateTime& now = QDateTime());

// Date tests of one filter side; true when neither Older nor Younger is on.
// DateRef 0 relative to the date and time, 1 to the start of the day, 2
// absolute whole days (file filter only); others as 0. UseUTC takes the
// reference in UTC. now stands in for the system clock when valid.
bool FileDateFilterMatches(bool Older, TDateTime OlderAbs, int OlderMinutes, int OlderHours, int OlderDays,
                           bool Younger, TDateTime YoungerAbs, int YoungerMinutes, int YoungerHours,
                           int YoungerDays, int DateRef, TDateTime FileDate, bool UseUTC,
                           const QDateTime& now = QDateTime());
bool DirDateFilterMatches(bool Older, int OlderMinutes, int OlderHours, int OlderDays, bool Younger,
                          int YoungerMinutes, int YoungerHours, int YoungerDays, int DateRef,
                          TDateTime FolderDate, bool UseUTC, const QDateTime& now = QDateTime());

// Size tests of one filter side: a limit is MB * 1048576 + KB * 1024 + B.
bool FileSizeFilterMatches(const QString& Prefix, bool Debug, bool Larger, int LargerMB, int LargerKB,
                           int LargerB, bool Smaller, int SmallerMB, int SmallerKB, int SmallerB,
                           qint64 FileSize);
bool DirSizeFilterMatches(const QString& Prefix, bool Debug, bool Larger, int LargerMB, int LargerKB,
                          int LargerB, bool Smaller, int SmallerMB, int SmallerKB, int SmallerB,
                          qint64 FolderSize);
