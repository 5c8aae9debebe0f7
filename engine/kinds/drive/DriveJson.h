#pragma once

// The Drive v3 answers this system reads (file items, listings, token and
// error answers), each read under a size cap and checked for the types it
// relies on, and the texts it builds into requests (query literals,
// metadata). Readers never raise.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

inline const QString kDriveFolderMime = QStringLiteral("application/vnd.google-apps.folder");

struct TDriveItem {
    QString Id, Name, MimeType, Md5;
    qint64 Size = -1;  // -1: the answer carried none (folders, online documents)
    QDateTime MTimeUTC, CTimeUTC;
    bool Trashed = false;
    bool IsFolder() const { return MimeType == kDriveFolderMime; }
    // Items that exist only as Drive documents: no content to download.
    bool IsDocument() const
    {
        return !IsFolder() && MimeType.startsWith(QLatin1String("application/vnd.google-apps."));
    }
};

// The file fields every item request asks for.
inline const char* kDriveItemFields = "id,name,mimeType,size,md5Checksum,modifiedTime,createdTime,trashed";

// A Drive answer is never larger than this (a listing page of 1000 items
// is far below it).
constexpr qint64 kDriveMaxAnswer = 8 * 1024 * 1024;

// One item of an answer; false (why set) when a field has a wrong type or
// the id is missing.
bool ReadDriveItem(const QByteArray& body, TDriveItem& item, QString& why);
// A listing page: its items (refused ones named in refused, not in items)
// and the next page token (empty on the last page). False when the page as
// a whole is not readable.
bool ReadDriveList(const QByteArray& body, std::vector<TDriveItem>& items, QString& nextPage,
                   QStringList& refused, QString& error);
// A token answer: the access token and its lifetime in seconds.
bool ReadDriveToken(const QByteArray& body, QString& token, qint64& expiresIn, QString& error);
// The "error" of an OAuth answer ("invalid_grant") or the first reason of
// an API error answer ("rateLimitExceeded"), and its message.
void ReadDriveError(const QByteArray& body, QString& reason, QString& message);

// A literal for the query language: single quotes, "\" and "'" escaped.
QString DriveQueryLiteral(const QString& text);
// The RFC 3339 text of a time, in UTC with milliseconds.
QString DriveTimeText(const QDateTime& time);
