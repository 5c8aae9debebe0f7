/*
 * Reads a WebDAV multistatus listing as it arrives and turns it into entries, and maps their hrefs
 * to child names. Feed hands each chunk to the XML reader and Run consumes the tokens available;
 * StartElement and EndElement track the open elements in FPath and fill FProps, then FEntry, then
 * Entries. Finish must follow the last Feed, since it alone notices a listing that was cut short.
 * The first failure stops the reader for good, and entries read before it stay in Entries.
 * DavChildName works separately on an entry's href and the URL that was listed.
 */
#include "DavMultiStatus.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

const QString kDav = QStringLiteral("DAV:");

// Elements whose text is kept.
bool TextElement(const QString& name)
{
    static const QStringList names = {QStringLiteral("href"),          QStringLiteral("status"),
                                      QStringLiteral("getcontentlength"), QStringLiteral("getlastmodified"),
                                      QStringLiteral("creationdate"),  QStringLiteral("getetag"),
                                      QStringLiteral("displayname"),   QStringLiteral("responsedescription")};
    return names.contains(name);
}

struct TSplitUrl {
    QString Origin;  // "scheme://host:port", lower-case, port always written
    QString Path;    // raw, from the first "/"
};

bool SplitUrl(const QString& url, TSplitUrl& out)
{
    const int sep = int(url.indexOf(QStringLiteral("://")));
    if (sep <= 0) return false;
    const QString scheme = url.left(sep).toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    const int pathAt = int(url.indexOf(QLatin1Char('/'), sep + 3));
    QString authority = pathAt < 0 ? url.mid(sep + 3) : url.mid(sep + 3, pathAt - sep - 3);
    if (authority.isEmpty() || authority.contains(QLatin1Char('@'))) return false;
    authority = authority.toLower();
    // A bracketed IPv6 address contains colons without having a port: "[::1]" ends in "]" and gets
    // the default, "[::1]:8080" stays as it is.
    if (!authority.contains(QLatin1Char(':')) || authority.endsWith(QLatin1Char(']')))
        authority += scheme == QLatin1String("https") ? QStringLiteral(":443") : QStringLiteral(":80");
    out.Origin = scheme + QStringLiteral("://") + authority;
    out.Path = pathAt < 0 ? QStringLiteral("/") : url.mid(pathAt);
    return true;
}

// The decoded segments of a raw absolute path; false for "." or ".."
// segments, empty ones inside, a query or fragment, or text that is not
// UTF-8 once decoded.
bool Segments(const QString& rawPath, QStringList& out, QString& why)
{
    if (!rawPath.startsWith(QLatin1Char('/'))) {
        why = QStringLiteral("not an absolute path");
        return false;
    }
    if (rawPath.contains(QLatin1Char('?')) || rawPath.contains(QLatin1Char('#'))) {
        why = QStringLiteral("query or fragment");
        return false;
    }
    QStringList raw = rawPath.mid(1).split(QLatin1Char('/'));
    // One trailing slash is dropped, so that "/a/b/" and "/a/b" give the same levels.
    if (!raw.isEmpty() && raw.last().isEmpty()) raw.removeLast();
    out.clear();
    // Splitting comes before decoding, so an encoded slash stays inside its level instead of
    // making a new one.
    for (const QString& r : raw) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString s = utf8(QByteArray::fromPercentEncoding(r.toUtf8()));
        if (utf8.hasError()) {
            why = QStringLiteral("not UTF-8");
            return false;
        }
        // Tested after decoding, so "%2e%2e" is refused like "..". The empty test also catches
        // "a//b".
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..") || r == QLatin1String(".") ||
            r == QLatin1String("..")) {
            why = QStringLiteral("empty, \".\" or \"..\" level");
            return false;
        }
        out << s;
    }
    return true;
}

}  // namespace

// Accepts a name that is a single path level: no separators of either kind, no control characters,
// not empty and not a dot level.
bool DavSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    return true;
}

bool DavChildName(const QString& listedUrl, const QString& href, QString& name, bool& self, QString& why)
{
    self = false;
    name.clear();
    TSplitUrl listed, entry;
    if (!SplitUrl(listedUrl, listed)) {
        why = QStringLiteral("the listed URL is not http(s)");
        return false;
    }
    const QString h = href.trimmed();
    // An href without a host belongs to the listed server. One starting with "//" is also taken as
    // a path and then fails on its empty first level.
    if (h.startsWith(QLatin1Char('/'))) {
        entry.Origin = listed.Origin;
        entry.Path = h;
    } else if (!SplitUrl(h, entry)) {
        why = QStringLiteral("not an absolute path or http(s) URL");
        return false;
    }
    if (entry.Origin != listed.Origin) {
        why = QStringLiteral("another server");
        return false;
    }
    QStringList base, segs;
    if (!Segments(listed.Path, base, why)) return false;
    if (!Segments(entry.Path, segs, why)) return false;
    // Decoded levels are compared, so different escaping of the same path still matches; upper and
    // lower case differ.
    if (segs.size() < base.size() || segs.mid(0, base.size()) != base) {
        why = QStringLiteral("outside of the listed collection");
        return false;
    }
    if (segs.size() == base.size()) {
        self = true;
        return true;
    }
    if (segs.size() != base.size() + 1) {
        why = QStringLiteral("deeper than one level");
        return false;
    }
    if (!DavSafeName(segs.last())) {
        why = QStringLiteral("name not allowed");
        return false;
    }
    name = segs.last();
    return true;
}

// "HTTP/1.1 404 Not Found" gives 404; 0 stands for a line that cannot be read.
int DavStatusCode(const QString& statusLine)
{
    const QStringList parts = statusLine.simplified().split(QLatin1Char(' '));
    if (parts.size() < 2 || !parts[0].startsWith(QLatin1String("HTTP/"))) return 0;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok && code >= 100 && code <= 999 ? code : 0;
}

QDateTime DavParseDate(const QString& text)
{
    // Runs of spaces shrink to one, so a day padded with a space, as in "Nov  6", fits the
    // single-space format below.
    const QString t = text.simplified();
    if (t.isEmpty()) return QDateTime();
    QDateTime d = QDateTime::fromString(t, Qt::RFC2822Date);
    if (!d.isValid()) {
        // The C locale keeps the English day and month names independent of the system language.
        const QLocale c = QLocale::c();
        for (const char* f : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'", "ddd MMM d HH:mm:ss yyyy"}) {
            d = c.toDateTime(t, QString::fromLatin1(f));
            if (d.isValid()) {
                // The quoted GMT is plain text to the parser, which yields local time; this keeps
                // the clock reading and declares it UTC.
                d.setTimeZone(QTimeZone::utc());
                break;
            }
        }
    }
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODateWithMs);
    return d.isValid() ? d.toUTC() : QDateTime();
}

TDavMultiStatusReader::TDavMultiStatusReader(qint64 maxBytes, int maxEntries)
    : FMaxBytes(maxBytes), FMaxEntries(maxEntries)
{
    // Elements are matched by namespace and local name, so the prefix a server chooses does not
    // matter.
    FXml.setNamespaceProcessing(true);
    FXml.setEntityExpansionLimit(0);
}

// Keeps the first reason; later calls change nothing.
void TDavMultiStatusReader::Fail(const QString& why)
{
    if (FFailed) return;
    FFailed = true;
    Error = why;
}

bool TDavMultiStatusReader::Feed(const char* data, qint64 size)
{
    if (FFailed) return false;
    // The limit applies to the sum of all chunks and is tested before parsing: with a limit of
    // 1000, chunks of 600 and 500 fail at the second, which is not parsed.
    FFed += size;
    if (FFed > FMaxBytes) {
        Fail(QStringLiteral("the listing is larger than %1 bytes").arg(FMaxBytes));
        return false;
    }
    FXml.addData(QByteArray(data, int(size)));
    Run();
    return !FFailed;
}

bool TDavMultiStatusReader::Finish()
{
    if (FFailed) return false;
    Run();
    // Run treats a premature end as waiting for data, so a truncated listing shows itself just by
    // the root element still being open.
    if (!FFailed && !FRootClosed) Fail(QStringLiteral("the listing is not a complete multistatus document"));
    return !FFailed;
}

void TDavMultiStatusReader::Run()
{
    while (!FFailed && !FXml.atEnd()) {
        const QXmlStreamReader::TokenType token = FXml.readNext();
        switch (token) {
            case QXmlStreamReader::DTD:
                Fail(QStringLiteral("a listing with a DTD is refused"));
                return;
            case QXmlStreamReader::EntityReference:
                Fail(QStringLiteral("a listing with entities is refused"));
                return;
            case QXmlStreamReader::StartElement:
                StartElement();
                break;
            case QXmlStreamReader::EndElement:
                EndElement();
                break;
            case QXmlStreamReader::Characters:
                if (!FPath.isEmpty() && TextElement(FPath.last())) {
                    // The reader may deliver one text in several pieces; they are joined, and the
                    // limit is tested on the joined length before appending.
                    if (FText.size() + FXml.text().size() > kMaxText) {
                        Fail(QStringLiteral("a text of the listing is too long"));
                        return;
                    }
                    FText += FXml.text();
                }
                break;
            case QXmlStreamReader::Invalid:
                if (FXml.error() == QXmlStreamReader::PrematureEndOfDocumentError) return;  // wait for more
                Fail(QStringLiteral("the listing is not well-formed XML: ") + FXml.errorString());
                return;
            default:
                break;
        }
    }
}

void TDavMultiStatusReader::StartElement()
{
    const bool dav = FXml.namespaceUri() == kDav;
    // Elements of other namespaces go onto the path with an empty name: the depth stays right, but
    // no rule below matches them.
    const QString name = dav ? FXml.name().toString() : QString();
    if (FPath.size() > 64) {
        Fail(QStringLiteral("the listing nests too deep"));
        return;
    }
    if (FPath.isEmpty()) {
        if (name != QLatin1String("multistatus") || FSawRoot) {
            Fail(QStringLiteral("not a multistatus answer"));
            return;
        }
        FSawRoot = true;
    }
    const QString parent = FPath.isEmpty() ? QString() : FPath.last();
    FPath << name;
    // Text is collected for one element at a time, so text seen before a nested element is
    // dropped.
    FText.clear();
    if (name == QLatin1String("response") && parent == QLatin1String("multistatus")) {
        if (int(Entries.size()) >= FMaxEntries) {
            Fail(QStringLiteral("the listing holds more than %1 entries").arg(FMaxEntries));
            return;
        }
        FEntry = TDavEntry();
    } else if (name == QLatin1String("propstat")) {
        // Properties wait in FProps because their block's status may come after them; EndElement
        // decides whether they reach the entry.
        FProps = TDavEntry();
        FPropStatus = 0;
    } else if (name == QLatin1String("collection") && parent == QLatin1String("resourcetype")) {
        FProps.IsCollection = true;
        FProps.ResourceType = QStringLiteral("collection");
    }
}

void TDavMultiStatusReader::EndElement()
{
    if (FPath.isEmpty()) return;
    const QString name = FPath.takeLast();
    const QString parent = FPath.isEmpty() ? QString() : FPath.last();
    const QString text = FText.trimmed();
    FText.clear();
    if (FPath.isEmpty()) {
        FRootClosed = true;
        return;
    }
    if (name == QLatin1String("response") && parent == QLatin1String("multistatus")) {
        Entries.push_back(FEntry);
    } else if (name == QLatin1String("href") && parent == QLatin1String("response")) {
        FEntry.Href = text;
    } else if (name == QLatin1String("status") && parent == QLatin1String("response")) {
        const int code = DavStatusCode(text);
        // The first error is kept, and -1 marks a status that could not be read, so that it
        // differs from no error.
        if ((code < 200 || code > 299) && FEntry.ErrorStatus == 0) FEntry.ErrorStatus = code ? code : -1;
    } else if (name == QLatin1String("responsedescription") && parent == QLatin1String("response")) {
        FEntry.Description = text;
    } else if (name == QLatin1String("status") && parent == QLatin1String("propstat")) {
        FPropStatus = DavStatusCode(text);
    } else if (name == QLatin1String("propstat")) {
        // If one block gives a size with 200 and another lists displayname with 404, the entry
        // gets the size, HasProps and ErrorStatus 404. An ErrorStatus therefore does not mean that
        // the entry has no properties.
        if (FPropStatus >= 200 && FPropStatus <= 299) {
            // Only the properties the server answered for.
            FEntry.HasProps = true;
            if (FProps.IsCollection) {
                FEntry.IsCollection = true;
                FEntry.ResourceType = FProps.ResourceType;
            }
            // Values are copied just when this block supplied them, so a second successful block
            // does not wipe out those of the first.
            if (FProps.Size >= 0) FEntry.Size = FProps.Size;
            if (FProps.MTimeUTC.isValid()) FEntry.MTimeUTC = FProps.MTimeUTC;
            if (FProps.CTimeUTC.isValid()) FEntry.CTimeUTC = FProps.CTimeUTC;
            if (!FProps.ETag.isEmpty()) FEntry.ETag = FProps.ETag;
            if (!FProps.DisplayName.isEmpty()) FEntry.DisplayName = FProps.DisplayName;
        } else if (FEntry.ErrorStatus == 0) {
            FEntry.ErrorStatus = FPropStatus ? FPropStatus : -1;
        }
    } else if (parent == QLatin1String("prop")) {
        if (name == QLatin1String("getcontentlength")) {
            bool ok = false;
            const qint64 size = text.toLongLong(&ok);
            // A negative or unreadable length becomes -1, which the merge above skips.
            FProps.Size = ok && size >= 0 ? size : -1;
        } else if (name == QLatin1String("getlastmodified")) {
            FProps.MTimeUTC = DavParseDate(text);
        } else if (name == QLatin1String("creationdate")) {
            FProps.CTimeUTC = DavParseDate(text);
        } else if (name == QLatin1String("getetag")) {
            FProps.ETag = text;
        } else if (name == QLatin1String("displayname")) {
            FProps.DisplayName = text;
        }
    }
}
