#pragma once

// The 207 multistatus answer of a WebDAV server, read block by block as it
// arrives: namespace-aware (only "DAV:" elements count), any DTD refused
// (so no entity is ever declared or expanded), the body size, the number
// of entries and each text capped. A hostile answer fails whole; a hostile
// href fails only its entry (see DavChildName).

#include <QDateTime>
#include <QString>
#include <QXmlStreamReader>

#include <vector>

struct TDavEntry {
    QString Href;  // as the server wrote it
    bool IsCollection = false;
    bool HasProps = false;  // a propstat with status 2xx was read
    qint64 Size = -1;
    QDateTime MTimeUTC, CTimeUTC;
    QString ETag, ResourceType, DisplayName;
    // The first status of the entry that is not 2xx (its own, or of a
    // propstat), 0 when none; with its description.
    int ErrorStatus = 0;
    QString Description;
};

class TDavMultiStatusReader {
public:
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    static constexpr int kMaxEntries = 200000;
    static constexpr int kMaxText = 16 * 1024;

    explicit TDavMultiStatusReader(qint64 maxBytes = kMaxBytes, int maxEntries = kMaxEntries);
    // False once the answer is refused (Error says why).
    bool Feed(const char* data, qint64 size);
    // The whole answer was fed: false unless it was a complete multistatus.
    bool Finish();

    std::vector<TDavEntry> Entries;
    QString Error;

private:
    void Run();
    void Fail(const QString& why);
    void StartElement();
    void EndElement();

    QXmlStreamReader FXml;
    qint64 FMaxBytes;
    int FMaxEntries;
    qint64 FFed = 0;
    bool FFailed = false;
    bool FSawRoot = false;
    bool FRootClosed = false;
    // Where the reader is.
    QStringList FPath;  // local names of the DAV: elements open (others as "")
    TDavEntry FEntry;
    TDavEntry FProps;  // the propstat in hand
    int FPropStatus = 0;
    QString FText;
};

// Parses one HTTP status line ("HTTP/1.1 404 Not Found"): the code, 0 when none.
int DavStatusCode(const QString& statusLine);

// An HTTP date (RFC 1123 and the two older forms) or an ISO 8601 date-time,
// in UTC; invalid when neither.
QDateTime DavParseDate(const QString& text);

// What an href of a depth-1 listing of listedUrl stands for: the listed
// collection itself (self set, true), or a member directly below it (name
// set to its last path segment, percent-decoded once, true). False, with
// why, for any href that leaves the listed collection (another scheme,
// host or port, another path, "." or ".." segments, deeper levels) or
// whose name cannot be a file name (empty, ".", "..", NUL, control
// characters, "/" or "\" once decoded, not UTF-8).
bool DavChildName(const QString& listedUrl, const QString& href, QString& name, bool& self, QString& why);

// A name that may become a local file or folder name.
bool DavSafeName(const QString& name);
