/*
 * Turns the XML answers of an S3 service into plain values: listing pages, bucket names, errors,
 * upload ids and copy results. Each reader empties its output, has Prepare step to the root
 * element, then walks the children by name and skips those it does not know, so new elements in an
 * answer do no harm. Except for the error reader, success also needs Finish, which reads the rest
 * of the document. After a false result the output may be partly filled and must not be used.
 */
#include "S3Xml.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cctype>

namespace {

constexpr qsizetype kMaxText = 64 * 1024;

// The reader refuses DTDs: no entity of the answer is expanded.
bool Prepare(QXmlStreamReader& r, QString& error)
{
    // The first token is normally the start of the document, with or without an XML declaration.
    // Comments and blanks may follow before the root element, and the reader is left on that
    // element for the caller to check its name.
    if (r.readNext() == QXmlStreamReader::StartDocument) r.readNext();
    while (r.tokenType() == QXmlStreamReader::Comment || r.tokenType() == QXmlStreamReader::Characters)
        r.readNext();
    if (r.tokenType() == QXmlStreamReader::DTD) {
        error = QStringLiteral("answer with a document type refused");
        return false;
    }
    if (r.tokenType() != QXmlStreamReader::StartElement) {
        error = r.hasError() ? r.errorString() : QStringLiteral("answer is not XML");
        return false;
    }
    return true;
}

// The text of the current element (no nested elements), bounded.
bool Text(QXmlStreamReader& r, QString& out)
{
    // On success the reader stands on the element's end tag, which is what the callers' loops need
    // to find the next sibling. A nested element becomes a reader error.
    out = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    return !r.hasError() && out.size() <= kMaxText;
}

bool Finish(QXmlStreamReader& r, QString& error)
{
    // The reader notices a broken or missing tail only when it gets there, so values already
    // collected prove nothing about the rest. An answer cut off in transit gets its own message
    // below.
    while (!r.atEnd()) {
        r.readNext();
        if (r.tokenType() == QXmlStreamReader::DTD) {
            error = QStringLiteral("answer with a document type refused");
            return false;
        }
    }
    if (r.hasError() && r.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        error = r.errorString();
        return false;
    }
    if (r.hasError()) {
        error = QStringLiteral("answer ends early");
        return false;
    }
    return true;
}

// A key of a listing asked for with encoding-type=url: "+" is a blank, "%XX"
// a byte, and the bytes are UTF-8. False for a broken escape or bytes that
// are no UTF-8 (the key would name another object).
bool UrlDecodedKey(const QString& text, QString& key)
{
    QByteArray bytes;
    // The bytes are copied out before key is written, so text and key may be the same string, as
    // in the listing's call.
    const QByteArray in = text.toUtf8();
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char ch = in[i];
        if (ch == '+') {
            bytes += ' ';
        } else if (ch == '%') {
            // Both digits must lie inside the text: "%4" at the end has size 2 and 0 + 2 >= 2
            // refuses it, while "%41" passes and yields the byte 0x41, "A". The loop's own step
            // then moves past the second digit.
            if (i + 2 >= in.size() || !isxdigit(uchar(in[i + 1])) || !isxdigit(uchar(in[i + 2])))
                return false;
            bytes += char(QByteArray(in.constData() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            bytes += ch;
        }
    }
    // Escapes give single bytes, so a character may span several of them and decoding has to wait
    // for the whole key. Stateless makes a sequence cut off at the end an error instead of
    // something kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    key = utf8.decode(bytes);
    return !utf8.hasError();
}

QDateTime Time(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    // A time that cannot be read gives a null QDateTime and does not fail the listing.
    return t.isValid() ? t.toUTC() : QDateTime();
}

}  // namespace

bool ReadS3ListPage(const QByteArray& xml, TS3ListPage& page, QString& error)
{
    page = TS3ListPage();
    QXmlStreamReader r(xml);
    if (!Prepare(r, error)) return false;
    if (r.name() != QLatin1String("ListBucketResult")) {
        error = QStringLiteral("not a listing: <") + r.name().toString().left(64) + QLatin1Char('>');
        return false;
    }
    QString bucket;
    bool truncatedSeen = false;
    bool urlEncoded = false;
    // This call returns false at the end tag of the current element, so every branch has to
    // consume its element completely, by Text, an inner loop or a skip. Otherwise the loop would
    // end early or take a child for a sibling.
    while (r.readNextStartElement()) {
        const QStringView n = r.name();
        QString text;
        if (n == QLatin1String("Name")) {
            if (!Text(r, bucket)) break;
        } else if (n == QLatin1String("IsTruncated")) {
            if (!Text(r, text)) break;
            truncatedSeen = true;
            page.IsTruncated = text.trimmed() == QLatin1String("true");
        } else if (n == QLatin1String("EncodingType")) {
            if (!Text(r, text)) break;
            urlEncoded = text.trimmed() == QLatin1String("url");
        } else if (n == QLatin1String("NextContinuationToken")) {
            if (!Text(r, page.NextContinuationToken)) break;
        } else if (n == QLatin1String("Contents")) {
            TS3Object o;
            bool hasKey = false, hasSize = false;
            while (r.readNextStartElement()) {
                const QStringView c = r.name();
                if (c == QLatin1String("Key")) {
                    if (!Text(r, o.Key)) break;
                    hasKey = true;
                } else if (c == QLatin1String("Size")) {
                    if (!Text(r, text)) break;
                    bool ok = false;
                    o.Size = text.trimmed().toLongLong(&ok);
                    // A failed conversion yields 0, which is also the size of an empty object, so
                    // ok has to decide. "12x" and "-1" both count as no size.
                    hasSize = ok && o.Size >= 0;
                } else if (c == QLatin1String("LastModified")) {
                    if (!Text(r, text)) break;
                    o.MTimeUTC = Time(text.trimmed());
                } else if (c == QLatin1String("ETag")) {
                    if (!Text(r, o.ETag)) break;
                } else if (c == QLatin1String("StorageClass")) {
                    if (!Text(r, o.StorageClass)) break;
                } else if (c == QLatin1String("Owner")) {
                    while (r.readNextStartElement()) {
                        if (r.name() == QLatin1String("ID")) {
                            if (!Text(r, o.OwnerID)) break;
                        } else if (r.name() == QLatin1String("DisplayName")) {
                            if (!Text(r, o.OwnerDisplayName)) break;
                        } else {
                            r.skipCurrentElement();
                        }
                    }
                } else {
                    r.skipCurrentElement();
                }
            }
            // Broken XML also leaves the entry incomplete; leaving here first reports the XML
            // error instead of a missing key or size.
            if (r.hasError()) break;
            if (!hasKey || !hasSize) {
                error = QStringLiteral("listing entry without key or size");
                return false;
            }
            page.Objects.push_back(std::move(o));
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError()) {
        error = r.errorString();
        return false;
    }
    if (!Finish(r, error)) return false;
    // The service names the encoding before the entries or after them.
    if (urlEncoded)
        for (TS3Object& o : page.Objects)
            if (!UrlDecodedKey(o.Key, o.Key)) {
                // One undecodable key fails the whole page, since leaving it out would make the
                // listing look complete without that object.
                error = QStringLiteral("listing key with a broken URL encoding");
                return false;
            }
    // IsTruncated starts out from a fresh page, so its absence must be told apart from "false", or
    // a first page could pass for the whole listing.
    if (!truncatedSeen) {
        error = QStringLiteral("listing without IsTruncated");
        return false;
    }
    // Without the token the next page cannot be asked for, and accepting the page would silently
    // lose the remaining objects.
    if (page.IsTruncated && page.NextContinuationToken.isEmpty()) {
        error = QStringLiteral("truncated listing without a continuation token");
        return false;
    }
    // Set last because the bucket's Name need not come before the entries.
    for (TS3Object& o : page.Objects) o.Bucket = bucket;
    return true;
}

bool ReadS3Buckets(const QByteArray& xml, QStringList& buckets, QString& error)
{
    buckets.clear();
    QXmlStreamReader r(xml);
    if (!Prepare(r, error)) return false;
    if (r.name() != QLatin1String("ListAllMyBucketsResult")) {
        error = QStringLiteral("not a bucket listing");
        return false;
    }
    while (r.readNextStartElement()) {
        // Siblings of Buckets, such as the owner, are passed over. An account without buckets
        // gives an empty list and still succeeds.
        if (r.name() != QLatin1String("Buckets")) {
            r.skipCurrentElement();
            continue;
        }
        while (r.readNextStartElement()) {
            if (r.name() != QLatin1String("Bucket")) {
                r.skipCurrentElement();
                continue;
            }
            while (r.readNextStartElement()) {
                if (r.name() == QLatin1String("Name")) {
                    QString name;
                    if (!Text(r, name)) break;
                    buckets << name;
                } else {
                    r.skipCurrentElement();
                }
            }
        }
    }
    if (r.hasError()) {
        error = r.errorString();
        return false;
    }
    return Finish(r, error);
}

bool ReadS3Error(const QByteArray& xml, TS3Error& e)
{
    e = TS3Error();
    QXmlStreamReader r(xml);
    QString error;
    // False here means only that the answer is not a usable error document, so the reader's own
    // message is dropped.
    if (!Prepare(r, error) || r.name() != QLatin1String("Error")) return false;
    while (r.readNextStartElement()) {
        QString* into = nullptr;
        if (r.name() == QLatin1String("Code"))
            into = &e.Code;
        else if (r.name() == QLatin1String("Message"))
            into = &e.Message;
        else if (r.name() == QLatin1String("Region"))
            into = &e.Region;
        if (!into) {
            r.skipCurrentElement();
            continue;
        }
        if (!Text(r, *into)) return false;
    }
    // Code is required, while Message and Region may stay empty.
    return !r.hasError() && !e.Code.isEmpty();
}

bool ReadS3UploadId(const QByteArray& xml, QString& uploadId, QString& error)
{
    uploadId.clear();
    QXmlStreamReader r(xml);
    if (!Prepare(r, error)) return false;
    if (r.name() != QLatin1String("InitiateMultipartUploadResult")) {
        error = QStringLiteral("not the start of a multipart upload");
        return false;
    }
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("UploadId")) {
            if (!Text(r, uploadId)) break;
        } else {
            r.skipCurrentElement();
        }
    }
    // Blanks alone do not make an id, but an accepted id is returned as it came, untrimmed.
    if (r.hasError() || uploadId.trimmed().isEmpty()) {
        error = r.hasError() ? r.errorString() : QStringLiteral("no upload id");
        return false;
    }
    return Finish(r, error);
}

bool ReadS3CopyResult(const QByteArray& xml, QString& etag, QString& error)
{
    etag.clear();
    TS3Error e;
    // S3 can report a failed copy inside an answer with status 200, so the body is tried as an
    // error first. That attempt uses its own reader, and the parse below starts again from the
    // beginning.
    if (ReadS3Error(xml, e)) {
        error = e.Code + QStringLiteral(": ") + e.Message;
        return false;
    }
    QXmlStreamReader r(xml);
    if (!Prepare(r, error)) return false;
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("ETag")) {
            if (!Text(r, etag)) break;
        } else {
            r.skipCurrentElement();
        }
    }
    if (r.hasError() || etag.isEmpty()) {
        error = r.hasError() ? r.errorString() : QStringLiteral("no ETag in the result");
        return false;
    }
    return Finish(r, error);
}
