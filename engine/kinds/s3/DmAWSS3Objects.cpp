// The bucket and object operations of the S3 module.

#include "DmAWSS3.h"

#include "FileNameBytes.h"
#include "Hash.h"
#include "SigV4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns an exception into the text reported to the caller: what() is trimmed and passed through
// ServerText. The catch blocks for std::exception use it, so a throw from Call ends as an error
// text or a log line instead of leaving the method.
QString Text(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

// Only 2xx counts as success. A redirect such as 301 or 307 is a failure here, just like 404 or
// 500.
bool Ok(long code)
{
    return code >= 200 && code <= 299;
}

// Qt converts to UTF-8 here, so keys and tokens outside ASCII go into queries as UTF-8 bytes.
std::string S(const QString& s)
{
    return s.toStdString();
}

// Escapes in a single pass over the input, so the "&" of an inserted entity is never escaped
// again. An ETag that arrives as "abc" with its quotes becomes &quot;abc&quot;. The bytes of
// multi-byte UTF-8 characters match no case and pass unchanged.
std::string XmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The MD5 of size bytes of fd from its start, base64 (Content-MD5); empty
// when the file cannot be read.
std::string FileMd5Base64(int fd, qint64 size)
{
    auto hash = CreateHash(THashKind::Md5);
    if (!hash) return {};
    std::vector<char> buffer(256 * 1024);
    qint64 at = 0;
    while (at < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so hashing does
        // not disturb a later read of the same descriptor. The last request is cut to what
        // remains, so bytes appended to the file after size was taken are not hashed.
        const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), size - at)),
                                  off_t(at));
        // Zero bytes before size is reached means the file has become shorter. That fails like a
        // read error, since a digest over fewer bytes would not describe the announced body.
        if (n <= 0) return {};
        hash->Update(buffer.data(), size_t(n));
        at += n;
    }
    return hash->Final().toBase64().toStdString();
}

// The hex MD5 an ETag stands for; empty when it is not one (a multipart
// object's "-N" form, a key-managed encryption's).
QByteArray PlainEtagMd5(const QString& etag)
{
    QString t = etag.trimmed();
    // 34 is 32 hex digits plus the two quotes an ETag is normally sent in. An ETag already without
    // quotes passes on to the length check as it is.
    if (t.size() == 34 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) t = t.mid(1, 32);
    if (t.size() != 32) return {};
    for (QChar ch : t)
        if (!ch.isDigit() && !(ch.toLower() >= QLatin1Char('a') && ch.toLower() <= QLatin1Char('f'))) return {};
    // Lower case is needed because the result is compared with the output of toHex(), which is
    // lower case.
    return t.toLower().toLatin1();
}

}  // namespace

// Sends a call with neither bucket nor key, which addresses the service itself. Returns false with
// error set on a refused or failed call; otherwise the result is that of parsing the body.
bool TDmAWSS3::ListBucketsAWSS3(QStringList& buckets, QString& error)
{
    try {
        TS3Call c;
        const THttpResponse r = Call(c);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        return ReadS3Buckets(QByteArray::fromStdString(r.Body), buckets, error);
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Walks the listing page by page, following the continuation token, and hands over each page as it
// arrives. When onPage returns false the walk ends early and still counts as success, so a caller
// that stops must remember why. On a false result, earlier pages may already have been delivered.
bool TDmAWSS3::ListObjectsAWSS3(const QString& bucket, const QString& prefix,
                                const std::function<bool(const std::vector<TS3Object>&)>& onPage,
                                QString& error)
{
    QString token;
    try {
        // Ends only through a return or an exception. A listing of 2500 keys, for example, takes
        // at least three rounds, as a page is asked for with at most 1000.
        for (int pages = 0;; ++pages) {
            TS3Call c;
            c.Bucket = bucket;
            // Keys come URL-encoded where the service supports it: a key with
            // control characters is then still well-formed XML.
            c.Query = {{"list-type", "2"}, {"max-keys", "1000"}, {"encoding-type", "url"}};
            if (!prefix.isEmpty()) c.Query.emplace_back("prefix", S(prefix));
            // The token is empty only in the first round, which therefore asks for the start of
            // the listing.
            if (!token.isEmpty()) c.Query.emplace_back("continuation-token", S(token));
            const THttpResponse r = Call(c);
            if (!Ok(r.Code)) {
                error = AnswerError(r);
                return false;
            }
            TS3ListPage page;
            if (!ReadS3ListPage(QByteArray::fromStdString(r.Body), page, error)) return false;
            // The bucket is filled in from the argument before the page is handed on, so the
            // callback receives complete entries.
            for (TS3Object& o : page.Objects) o.Bucket = bucket;
            if (!onPage(page.Objects)) return true;
            if (!page.IsTruncated) return true;
            // A repeated token would fetch the same page for ever. The test also catches a first
            // page marked as truncated but carrying no token, because both sides are then empty.
            if (page.NextContinuationToken == token) {
                error = QStringLiteral("the listing repeats its continuation token");
                return false;
            }
            token = page.NextContinuationToken;
        }
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Keeps three outcomes apart: 2xx is Taken, 404 is Free, and everything else, including an
// exception, is Failed. A 403, for instance, does not show that the name is free, so callers must
// not treat Failed as Free.
TExistProbe TDmAWSS3::BucketExists(const QString& bucket)
{
    try {
        TS3Call c;
        c.Method = QStringLiteral("HEAD");
        c.Bucket = bucket;
        const THttpResponse r = Call(c);
        if (Ok(r.Code)) return TExistProbe::Taken;
        if (r.Code == 404) return TExistProbe::Free;
        Log(1, QStringLiteral("Bucket Exists Error: ") + bucket + QStringLiteral(": ") + AnswerError(r));
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Bucket Exists Exception Error: ") + Text(e));
    }
    return TExistProbe::Failed;
}

// Remembers only positive answers. A bucket found Free or Failed is asked for again at the next
// call, so one created in the meantime is noticed.
TExistProbe TDmAWSS3::BucketExistsThisCycle(const QString& bucket)
{
    if (FBucketsSeen.contains(bucket)) return TExistProbe::Taken;
    const TExistProbe probe = BucketExists(bucket);
    if (probe == TExistProbe::Taken) FBucketsSeen << bucket;
    return probe;
}

// Asks for an object's headers without its data. The object argument is filled only when the
// result is Taken, and error is set only when it is Failed; a 404 leaves both untouched. Both
// pointers may be null.
TExistProbe TDmAWSS3::HeadObjectAWSS3(const QString& bucket, const QString& key, TS3Object* object,
                                      QString* error)
{
    try {
        TS3Call c;
        c.Method = QStringLiteral("HEAD");
        c.Bucket = bucket;
        c.Key = key;
        const THttpResponse r = Call(c);
        if (Ok(r.Code)) {
            if (object) {
                object->Bucket = bucket;
                object->Key = key;
                object->Size = r.ContentLength;
                object->ETag = QString::fromStdString(r.Header("etag"));
            }
            return TExistProbe::Taken;
        }
        if (r.Code == 404) return TExistProbe::Free;
        // The answer to a HEAD request carries no body, so the status code is given as the reason.
        const QString why = QStringLiteral("HTTP status ") + QString::number(r.Code);
        if (error) *error = why;
        Log(1, QStringLiteral("Object Exists Exception Error: ") + why);
    } catch (const std::exception& e) {
        if (error) *error = Text(e);
        Log(1, QStringLiteral("Object Exists Exception Error: ") + Text(e));
    }
    return TExistProbe::Failed;
}

// Streams the object to write while the data arrives; length, checksum and protection are examined
// only afterwards. A false result can therefore come after some or all bytes were written, and the
// caller has to discard them. On success, a non-empty protection array tells that the object
// carries protection metadata.
bool TDmAWSS3::ReadObjectAWSS3(const QString& bucket, const QString& key,
                               const std::function<bool(const char*, size_t)>& write, QString& error,
                               QByteArray* protection)
{
    // Cleared before anything can fail, so information from an earlier object is not taken for
    // this one's.
    if (protection) protection->clear();
    try {
        TS3Call c;
        c.Bucket = bucket;
        c.Key = key;
        // With UseCrcCheck the bytes are checked against the MD5 their ETag
        // stands for, where it stands for one.
        std::unique_ptr<THash> md5 = UseCrcCheck ? CreateHash(THashKind::Md5) : nullptr;
        if (md5)
            c.OnBody = [&](const char* data, size_t n) {
                // The digest is updated before the bytes are passed on, so it covers what was
                // received, whatever write does with it.
                md5->Update(data, n);
                return write(data, n);
            };
        else
            c.OnBody = write;
        const THttpResponse r = Call(c);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        // A negative ContentLength means there is no length to compare with. Otherwise a
        // connection that closed early, say after 700 of 1000 bytes, is reported here even though
        // the status was 2xx.
        if (r.ContentLength >= 0 && r.Received != r.ContentLength) {
            error =
                QStringLiteral("the answer ended after %1 of %2 bytes").arg(r.Received).arg(r.ContentLength);
            return false;
        }
        // Under KMS encryption the ETag is not the MD5 of the data, even where it looks like one,
        // so comparing would reject good objects.
        if (md5 && r.Header("x-amz-server-side-encryption") != "aws:kms") {
            const QByteArray expected = PlainEtagMd5(QString::fromStdString(r.Header("etag")));
            // An empty expected value means the ETag is no plain MD5, as with multipart objects;
            // the object is then accepted without this comparison.
            if (!expected.isEmpty() && md5->Final().toHex() != expected) {
                error = QStringLiteral("the data received does not match the object's checksum (ETag)");
                return false;
            }
        }
        const std::string info = r.Header(std::string("x-amz-meta-") + TS3Protection::kMetadataId);
        if (info.empty()) return true;
        // A caller that passes no protection pointer cannot learn that the bytes need further
        // treatment, so the read fails rather than passing them off as the plain content.
        if (!protection) {
            error = QStringLiteral("the object is protected");
            return false;
        }
        // Not base64: kept as it is, so that its read fails as a foreign format.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(info),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        *protection = decoded ? *decoded : QByteArray::fromStdString(info);
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Tells whether the service's ETag equals the MD5 of the bytes sent. Without a complete digest in
// Md5 the answer is false, so false means "not proven", not necessarily "damaged". Quotes and
// letter case of the ETag do not matter.
bool TDmAWSS3::TS3Sent::Confirmed(const QString& etag) const
{
    if (Md5.size() != 32) return false;
    QString t = etag.trimmed();
    if (t.size() == 34 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"'))) t = t.mid(1, 32);
    return t.size() == 32 && t.toLower().toLatin1() == Md5;
}

// Common entry for uploads from an open descriptor: it prepares the encryption header and picks
// the protected or the plain path. The descriptor is not closed here and stays with the caller.
bool TDmAWSS3::UploadFdAWSS3(int fd, qint64 size, const QString& bucket, const QString& key, bool noOverwrite,
                             QString& error, TS3Sent* sent)
{
    // Reset first, so a failed upload, or one that gathers no digest, does not leave an earlier
    // result behind.
    if (sent) *sent = TS3Sent();
    std::vector<std::pair<std::string, std::string>> headers;
    if (ServerSideEnc == 1) headers.emplace_back("x-amz-server-side-encryption", "AES256");
    if (UseProtection) return UploadProtectedAWSS3(fd, size, bucket, key, noOverwrite, headers, error, sent);
    return UploadPlainAWSS3(fd, size, bucket, key, noOverwrite, std::move(headers), error, sent);
}

namespace {

// The MD5 of a body as the connection takes it; a piece out of order (a
// partial resend) spoils it, a resend from the start begins it again.
struct TSentDigest {
    std::unique_ptr<THash> Hash = CreateHash(THashKind::Md5);
    int64_t Next = 0;
    bool Spoilt = false;
    // Takes the pieces of the body with their offsets. After 100 bytes at 0, Next is 100; a piece
    // at 50 then marks the digest as spoilt, while a piece at 0 restarts hash, position and flag
    // together. Without a hash object nothing is recorded and Next stays 0.
    void Add(int64_t at, const char* data, size_t size)
    {
        if (!Hash) return;
        if (at == 0) {
            Hash->Init();
            Next = 0;
            Spoilt = false;
        }
        if (at != Next) {
            Spoilt = true;
            return;
        }
        Hash->Update(data, size);
        Next += int64_t(size);
    }
};

}  // namespace

bool TDmAWSS3::UploadPlainAWSS3(int fd, qint64 size, const QString& bucket, const QString& key,
                                bool noOverwrite, std::vector<std::pair<std::string, std::string>> headers,
                                QString& error, TS3Sent* sent)
{
    // Large files go out in parts. That path does not take sent, so its record stays empty and
    // Confirmed answers false. The second condition keeps an empty file on the single PUT even
    // with a threshold of 0, as the part loop would send nothing for it.
    if (size >= MultipartThreshold && size > 0)
        return Multipart(fd, size, bucket, key, noOverwrite, headers, error);
    // Declared outside the try block and captured by reference in OnBodyRead, so it must outlive
    // the call that feeds it.
    TSentDigest digest;
    try {
        TS3Call c;
        c.Method = QStringLiteral("PUT");
        c.Bucket = bucket;
        c.Key = key;
        c.Headers = headers;
        // Makes the service refuse the PUT if the key already exists. Check and write are then one
        // step, which a separate HEAD beforehand could not ensure.
        if (noOverwrite) c.Headers.emplace_back("If-None-Match", "*");
        if (UseCrcCheck) {
            // The service refuses a body that does not match.
            const std::string md5 = FileMd5Base64(fd, size);
            if (md5.empty()) {
                error = QStringLiteral("cannot read the file to send");
                return false;
            }
            c.Headers.emplace_back("Content-MD5", md5);
        }
        c.BodyFd = fd;
        c.BodyOffset = 0;
        c.BodySize = size;
        if (sent) c.OnBodyRead = [&digest](int64_t at, const char* data, size_t n) { digest.Add(at, data, n); };
        const THttpResponse r = Call(c);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        if (sent) {
            sent->ETag = QString::fromStdString(r.Header("etag"));
            // The MD5 is recorded only if the pieces came in order and add up to exactly size.
            // After a partial resend Md5 stays empty, although the upload itself may have
            // succeeded.
            if (digest.Hash && !digest.Spoilt && digest.Next == size) sent->Md5 = digest.Hash->Final().toHex();
        }
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Runs the three stages of a multipart upload: start it and get its id, send the parts one after
// another, then complete it. Once an id exists, each failure return goes through AbortUpload,
// because parts already stored would otherwise remain at the service. The caller ensures that size
// is above zero.
bool TDmAWSS3::Multipart(int fd, qint64 size, const QString& bucket, const QString& key, bool noOverwrite,
                         const std::vector<std::pair<std::string, std::string>>& headers, QString& error)
{
    // 5 MiB is the smallest size S3 accepts for a part other than the last. The size is then
    // doubled until the rounded-up number of parts fits kMaxParts; 12 MiB in 5 MiB parts, for
    // example, counts as 3.
    qint64 part = std::max<qint64>(PartSize, qint64(5) << 20);
    while ((size + part - 1) / part > kMaxParts) part *= 2;
    QString uploadId;
    try {
        TS3Call start;
        start.Method = QStringLiteral("POST");
        start.Bucket = bucket;
        start.Key = key;
        start.Query = {{"uploads", ""}};
        // The encryption header belongs to the start request, which sets the properties of the
        // final object; the parts are sent without it.
        start.Headers = headers;
        // Else the HTTP layer names a form type, which a V2 signature covers.
        start.Headers.emplace_back("Content-Type", "application/octet-stream");
        const THttpResponse r = Call(start);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        if (!ReadS3UploadId(QByteArray::fromStdString(r.Body), uploadId, error)) return false;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
    std::string complete = "<CompleteMultipartUpload>";
    int number = 1;
    // Part numbers start at 1 and rise with the offset. For 12 MiB and 5 MiB parts the offsets are
    // 0, 5 and 10 MiB, and the lengths 5, 5 and 2 MiB. Sending in order also keeps the part list
    // in the ascending order that completion requires.
    for (qint64 at = 0; at < size; at += part, ++number) {
        const qint64 length = std::min(part, size - at);
        QString why;
        bool sent = false;
        // A failed part is sent once more before the upload is given up.
        for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
            try {
                TS3Call c;
                c.Method = QStringLiteral("PUT");
                c.Bucket = bucket;
                c.Key = key;
                // Number and offset are the same in both attempts, so a resend replaces the part
                // instead of adding another.
                c.Query = {{"partNumber", std::to_string(number)}, {"uploadId", S(uploadId)}};
                c.BodyFd = fd;
                c.BodyOffset = at;
                c.BodySize = length;
                const THttpResponse r = Call(c);
                const std::string etag = r.Header("etag");
                // The completion names each part by its ETag, so an answer without one counts as a
                // failed attempt even when its status is 2xx.
                if (Ok(r.Code) && !etag.empty()) {
                    complete += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" +
                                XmlEscape(etag) + "</ETag></Part>";
                    sent = true;
                } else {
                    why = AnswerError(r);
                }
            } catch (const EHttpError& e) {
                why = Text(e);
                // A cancelled transfer or a local failure is not tried again; other HTTP-layer
                // errors get the second attempt.
                if (e.Kind == EHttpError::Cancelled || e.Kind == EHttpError::Local) break;
            } catch (const std::exception& e) {
                why = Text(e);
                break;
            }
        }
        if (!sent) {
            error = QStringLiteral("part %1: ").arg(number) + why;
            AbortUpload(bucket, key, uploadId);
            return false;
        }
    }
    complete += "</CompleteMultipartUpload>";
    try {
        TS3Call c;
        c.Method = QStringLiteral("POST");
        c.Bucket = bucket;
        c.Key = key;
        c.Query = {{"uploadId", S(uploadId)}};
        c.Body = complete;
        c.Headers = {{"Content-Type", "application/xml"}};
        // The condition belongs here because the object appears under its key only on completion.
        // If the key exists by then, the request is refused and the parts are dropped by the abort
        // below.
        if (noOverwrite) c.Headers.emplace_back("If-None-Match", "*");
        const THttpResponse r = Call(c);
        QString etag;
        // S3 can answer a completion with status 200 and still report an error in the body, so the
        // body has to be parsed before the upload counts as done. In that case error comes from
        // the parser and the next line leaves it alone.
        if (Ok(r.Code) && ReadS3CopyResult(QByteArray::fromStdString(r.Body), etag, error)) return true;
        if (!Ok(r.Code)) error = AnswerError(r);
    } catch (const std::exception& e) {
        error = Text(e);
    }
    AbortUpload(bucket, key, uploadId);
    return false;
}

// Asks the service to drop the parts of an unfinished upload. It returns nothing and only logs a
// failure, so the error that led to the abort stays the one the caller sees.
void TDmAWSS3::AbortUpload(const QString& bucket, const QString& key, const QString& uploadId)
{
    // A cancel of the transfer must not cancel its abort too; a cancel set
    // before stays set after it.
    const auto cancel = std::move(Http.ShouldCancel);
    Http.ShouldCancel = nullptr;
    // Reads and clears the flag in one step; the old value is kept to be restored below.
    const bool cancelled = Http.Cancel.exchange(false);
    try {
        TS3Call c;
        c.Method = QStringLiteral("DELETE");
        c.Bucket = bucket;
        c.Key = key;
        c.Query = {{"uploadId", S(uploadId)}};
        const THttpResponse r = Call(c);
        // A 404 means the upload no longer exists, which is the state wanted, so it is not logged.
        if (!Ok(r.Code) && r.Code != 404)
            Log(1, QStringLiteral("Abort Multipart Upload Error: ") + key + QStringLiteral(": ") +
                       AnswerError(r));
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Abort Multipart Upload Exception Error: ") + Text(e));
    }
    // The flag is only ever set here, not written back as false, so a cancel that arrives during
    // the abort request is kept.
    if (cancelled) Http.Cancel.store(true);
    Http.ShouldCancel = cancel;
}

bool TDmAWSS3::ListMultipartUploadsAWSS3(const QString& bucket, QStringList& keys, QString& error)
{
    keys.clear();
    try {
        TS3Call c;
        c.Bucket = bucket;
        c.Query = {{"uploads", ""}};
        const THttpResponse r = Call(c);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        const QByteArray body = QByteArray::fromStdString(r.Body);
        // The 5 is the length of "<Key>". For "<Key>a/b</Key>" at position 0 the end tag is at 8,
        // so 3 characters are taken from position 5. A key with several open uploads is listed
        // once for each.
        for (qsizetype at = body.indexOf("<Key>"); at >= 0; at = body.indexOf("<Key>", at + 5)) {
            const qsizetype end = body.indexOf("</Key>", at);
            if (end < 0) break;
            keys << QString::fromUtf8(body.mid(at + 5, end - at - 5));
        }
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

bool TDmAWSS3::UploadFileAWSS3(const QString& localFile, const QString& bucket, const QString& key,
                               QString& error)
{
    error.clear();
    const int fd = ::open(NameToBytes(localFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("Cannot open file \"") + localFile + QStringLiteral("\". ") +
                QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // Closes the descriptor on each return below, so later exits need no close of their own.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } guard{fd};
    if (StartOffset != 0) return false;
    struct stat st {};
    // The size comes from the open descriptor, not from the name, so it belongs to the same file
    // that is sent even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return UploadFdAWSS3(fd, qint64(st.st_size), bucket, key, FailIfExistId != 0, error);
}

// Puts a key without giving any content. No If-None-Match is sent, so an object already stored
// under the key is replaced.
bool TDmAWSS3::AddObjectAWSS3(const QString& bucket, const QString& key)
{
    try {
        TS3Call c;
        c.Method = QStringLiteral("PUT");
        c.Bucket = bucket;
        c.Key = key;
        const THttpResponse r = Call(c);
        if (Ok(r.Code)) return true;
        Log(1, QStringLiteral("Add Object Exception Error: ") + AnswerError(r));
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Add Object Exception Error: ") + Text(e));
    }
    return false;
}

// S3 also answers a delete of a missing key with success, so true means the request was accepted,
// not that the object existed.
bool TDmAWSS3::DeleteObjectAWSS3(const QString& bucket, const QString& key)
{
    try {
        TS3Call c;
        c.Method = QStringLiteral("DELETE");
        c.Bucket = bucket;
        c.Key = key;
        const THttpResponse r = Call(c);
        if (Ok(r.Code)) return true;
        Log(1, QStringLiteral("Delete Object Exception Error: ") + AnswerError(r));
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Delete Object Exception Error: ") + Text(e));
    }
    return false;
}

// Copies within one bucket on the server side, without moving the data through this machine. The
// source key travels in a header instead of in the call's Key, so RequestKey is applied to it
// here.
bool TDmAWSS3::CopyObjectAWSS3(const QString& bucket, const QString& fromKey, const QString& toKey,
                               QString& error, QString* copyEtag)
{
    try {
        TS3Call c;
        c.Method = QStringLiteral("PUT");
        c.Bucket = bucket;
        c.Key = toKey;
        // The source names the object URL-encoded, "/" kept.
        c.Headers = {{"x-amz-copy-source", SigV4Encode("/" + S(bucket) + "/" + S(RequestKey(fromKey)), true)}};
        const THttpResponse r = Call(c);
        if (!Ok(r.Code)) {
            error = AnswerError(r);
            return false;
        }
        QString etag;
        // As with completing an upload, a copy can fail after a 200 status was sent, so the parsed
        // body decides. copyEtag is emptied when parsing fails, but keeps its old value when the
        // request itself failed.
        const bool ok = ReadS3CopyResult(QByteArray::fromStdString(r.Body), etag, error);
        if (copyEtag) *copyEtag = ok ? etag : QString();
        return ok;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// S3 has no rename, so this copies, verifies and then deletes. The order matters: the old object
// is removed only after the copy has been found with the same size, and a failure before that
// leaves the original in place.
bool TDmAWSS3::RenameObjectAWSS3(const QString& bucket, const QString& oldKey, const QString& newKey)
{
    TS3Object before, after;
    QString error;
    if (HeadObjectAWSS3(bucket, oldKey, &before, &error) != TExistProbe::Taken) {
        Log(1, QStringLiteral("Rename Object Exception Error: ") + oldKey + QStringLiteral(" not found ") +
                   error);
        return false;
    }
    if (!CopyObjectAWSS3(bucket, oldKey, newKey, error)) {
        Log(1, QStringLiteral("Rename Object Exception Error: ") + error);
        return false;
    }
    if (HeadObjectAWSS3(bucket, newKey, &after, &error) != TExistProbe::Taken || after.Size != before.Size) {
        Log(1, QStringLiteral("Rename Object Exception Error: the copy of ") + oldKey +
                   QStringLiteral(" is not complete"));
        return false;
    }
    DeleteObjectAWSS3(bucket, oldKey);
    return true;
}

bool TDmAWSS3::FilenameIfExistAWSS3(int option, const QString& name, const QString& folderPath,
                                    const QString& bucket, QString& result, QString& error)
{
    // Brings the folder into key form: "docs\2024" becomes "docs/2024/". An empty folder stays
    // empty, so candidates are then looked up at the top of the bucket without a leading slash.
    QString folder = folderPath.trimmed();
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return FilenameIfExist(
        option, name, [&](const QString& candidate) { return ObjectExistsAWSS3(bucket, folder + candidate); },
        result, error);
}

// Objects of zero size, such as folder placeholders, do not count as content. The first larger
// object stops the listing. A failed listing gives false, so a folder that could not be checked is
// not reported as empty. The prefix is plain text: "data" also covers "database/x".
bool TDmAWSS3::FolderIsEmptyAWSS3(const QString& bucket, const QString& prefix)
{
    bool empty = true;
    QString error;
    const bool listed = ListObjectsAWSS3(
        bucket, prefix,
        [&](const std::vector<TS3Object>& page) {
            for (const TS3Object& o : page)
                if (o.Size > 0) empty = false;
            return empty;
        },
        error);
    if (!listed) {
        Log(1, QStringLiteral("Folder Is Empty List Exception Error: ") + error);
        return false;
    }
    return empty;
}

qint64 TDmAWSS3::GetFolderSizeAWSS3(const QString& bucket, const QString& prefix)
{
    qint64 total = 0;
    QString error;
    const bool listed = ListObjectsAWSS3(
        bucket, prefix,
        [&](const std::vector<TS3Object>& page) {
            for (const TS3Object& o : page)
                if (o.Size > 0) total += o.Size;
            // Unlike the emptiness check, the sum needs every page, so the callback never stops
            // the listing.
            return true;
        },
        error);
    if (!listed) {
        Log(1, QStringLiteral("Get Folder Size List Exception Error: ") + error);
        // -1 marks failure and keeps it apart from 0, the size of an empty folder. A sum gathered
        // from earlier pages is dropped, as it would be too small.
        return -1;
    }
    return total;
}
