// The file and folder operations of the Drive module.

#include "DmDrive.h"

#include "DriveSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Exception texts built below often carry words from the service's answer, so they pass through
// ServerText like other outside text.
QString Text(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

// Encodes a single value, not a whole URL: a space becomes %20 and '&' becomes %26, so an id,
// query or page token cannot add parameters or path parts of its own.
QString Enc(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Without this flag Drive does not serve items that live on shared drives; a listing needs
// includeItemsFromAllDrives besides.
const QString kAllDrives = QStringLiteral("supportsAllDrives=true");

// Both GetItemDrive and the upload answers ask for this list and read the result with
// ReadDriveItem, so a field dropped from it goes missing in both.
QString ItemFields()
{
    return QString::fromLatin1(kDriveItemFields);
}

// Hashes size bytes of fd from its start into h; false on a read error.
bool FileMd5(int fd, qint64 size, THash& h)
{
    std::vector<char> buffer(256 * 1024);
    qint64 done = 0;
    while (done < size) {
        // pread leaves the descriptor's own position alone, which lets this run on the digest
        // thread while Resumable seeks the same fd. The last read is cut to what remains: 600 KiB
        // are read as 256, 256 and 88.
        const ssize_t n =
            ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), size - done)), done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before size bytes. That counts as a failure, since a digest of
        // fewer bytes would not describe the declared size.
        if (n <= 0) return false;
        h.Update(buffer.data(), size_t(n));
        done += n;
    }
    return true;
}

}  // namespace

// Exceptions end here as error text, so callers only test the result. The Trashed flag is not
// looked at; a caller that cares, such as PathExistsDrive, tests it itself.
bool TDmDrive::GetItemDrive(const QString& id, TDriveItem& item, QString& error)
{
    try {
        const THttpResponse a =
            CallJson("GET", Endpoints.Api + QStringLiteral("/files/") + Enc(id.trimmed()) +
                                QStringLiteral("?fields=") + ItemFields() + QLatin1Char('&') + kAllDrives);
        if (a.Code != 200) {
            error = DriveErrorText(a);
            return false;
        }
        return ReadDriveItem(QByteArray::fromStdString(a.Body), item, error);
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Follows the service's page tokens until an answer brings none. On false the items may be just
// the first part of the listing and must not be taken as the whole.
bool TDmDrive::Search(const QString& query, std::vector<TDriveItem>& items, QString& error)
{
    items.clear();
    QString page;
    QStringList pages;
    try {
        for (int n = 0; n < kMaxPages; ++n) {
            QString url = Endpoints.Api + QStringLiteral("/files?q=") + Enc(query) +
                          QStringLiteral("&fields=") +
                          Enc(QStringLiteral("nextPageToken,files(") + ItemFields() + QLatin1Char(')')) +
                          QStringLiteral("&pageSize=1000&") + kAllDrives +
                          QStringLiteral("&includeItemsFromAllDrives=true");
            // The same variable holds the token to send and the one read back, so the loop relies
            // on ReadDriveList leaving it empty after the last page. The first request carries
            // none.
            if (!page.isEmpty()) url += QStringLiteral("&pageToken=") + Enc(page);
            const THttpResponse a = CallJson("GET", url);
            if (a.Code != 200) {
                error = DriveErrorText(a);
                return false;
            }
            QStringList refused;
            if (!ReadDriveList(QByteArray::fromStdString(a.Body), items, page, refused, error)) return false;
            // A refused item does not fail the listing; its reason goes to the log and the
            // remaining pages are still read.
            for (const QString& why : refused) Log(1, QStringLiteral("Drive item refused: ") + why);
            if (page.isEmpty()) return true;
            // A service that hands out a page twice would keep us here.
            if (pages.contains(page)) {
                error = QStringLiteral("the listing repeats a page");
                return false;
            }
            // Keeping all followed tokens, not just the last, also catches longer cycles: with
            // answers A, B, A the third one is found here and ends the loop.
            pages << page;
        }
        // Running out of pages is an error rather than a shortened result, because a caller could
        // otherwise take a file it was not shown for a missing one.
        error = QStringLiteral("the listing has too many pages");
        return false;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// The query names the parent alone, so trashed children come back too; Walk and
// CountDestinationFiles skip them on their own.
bool TDmDrive::ListDrive(const QString& folderId, std::vector<TDriveItem>& items, QString& error)
{
    return Search(DriveQueryLiteral(folderId) + QStringLiteral(" in parents"), items, error);
}

// Returns the new folder's id, or an empty string once the reason is logged. Drive allows several
// folders of one name under the same parent, so a second call makes a second folder; GetIDFromPath
// therefore searches first.
QString TDmDrive::AddPathDrive(const QString& parentId, const QString& name)
{
    // Drive has no separate call for folders: one is a file without content whose MIME type marks
    // it as a folder.
    QJsonObject meta{{QStringLiteral("name"), name},
                     {QStringLiteral("mimeType"), kDriveFolderMime},
                     {QStringLiteral("parents"), QJsonArray{parentId}}};
    try {
        const THttpResponse a =
            CallJson("POST", Endpoints.Api + QStringLiteral("/files?fields=id&") + kAllDrives,
                     QJsonDocument(meta).toJson(QJsonDocument::Compact));
        TDriveItem item;
        QString why;
        if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        if (!ReadDriveItem(QByteArray::fromStdString(a.Body), item, why))
            throw std::runtime_error(why.toStdString());
        return item.Id;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("AddPathDrive CreateFolder: ") + ServerText(name) +
                   QStringLiteral(", Exception Error: ") + Text(e));
        return QString();
    }
}

// False covers a missing folder, a plain file, a trashed folder and a failed request alike, so it
// does not prove that the folder is absent.
bool TDmDrive::PathExistsDrive(const QString& id)
{
    TDriveItem item;
    QString error;
    if (id.trimmed().isEmpty()) return false;
    if (!GetItemDrive(id, item, error)) {
        Log(1, QStringLiteral("PathExistsDrive Acquire Object Exception Error: ") + error);
        return false;
    }
    return item.IsFolder() && !item.Trashed;
}

// Resolves a path level by level, below DirectoryID or the drive's root, and remembers each level
// in PathIDList. The keys are lower case, cumulative and end in a backslash: "Docs/2024" leaves
// "docs\" and "docs\2024\". An empty result means that a level was missing, or that a search or a
// folder creation failed.
QString TDmDrive::GetIDFromPath(const QString& path, bool create)
{
    const QString whole = path.toLower();
    // This shortcut hits the keys made below only if the path already has their form, as
    // "Docs\2024\" does; "Docs/2024" goes through the loop and finds its levels there.
    if (PathIDList.contains(whole)) return PathIDList.value(whole);
    QString p = path.trimmed();
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
    QString parent = DirectoryID.trimmed().isEmpty() ? QStringLiteral("root") : DirectoryID.trimmed();
    // A path of nothing but blanks or separators names the starting folder itself.
    if (p.isEmpty()) return parent;
    QString key;
    for (const QString& level : p.split(QLatin1Char('\\'))) {
        key += level.toLower() + QLatin1Char('\\');
        // A known level costs no request, and its id becomes the parent for the search of the next
        // one.
        if (PathIDList.contains(key)) {
            parent = PathIDList.value(key);
            continue;
        }
        const QString query = DriveQueryLiteral(parent) + QStringLiteral(" in parents and name = ") +
                              DriveQueryLiteral(level) + QStringLiteral(" and mimeType = ") +
                              DriveQueryLiteral(kDriveFolderMime) + QStringLiteral(" and trashed = false");
        std::vector<TDriveItem> found;
        QString error;
        // A failed search must not fall through to the creation step: the folder may well exist,
        // and making it again would leave two of the same name.
        if (!Search(query, found, error)) {
            Log(1, QStringLiteral("Drive List Objects Exception Error: ") + error);
            return QString();
        }
        QString id;
        // Several folders can share the name, so the first one that passes is taken. The
        // conditions of the query are checked again here, with case ignored as it is in the cache
        // keys.
        for (const TDriveItem& f : found)
            if (f.IsFolder() && !f.Trashed && f.Name.toLower() == level.toLower()) {
                id = f.Id;
                break;
            }
        if (id.isEmpty() && create) {
            id = AddPathDrive(parent, level);
            if (id.isEmpty()) {
                Log(1, QStringLiteral("GetIDFromPath CreateFolder: ") + ServerText(level) +
                           QStringLiteral(", Exception Error: the folder was not made"));
                return QString();
            }
        }
        // A missing level is not cached, so a later call asks again and can find a folder made in
        // the meantime. Levels resolved before it stay in the cache.
        if (id.isEmpty()) return QString();
        PathIDList.insert(key, id);
        parent = id;
    }
    // The path as given is often not a key, for want of the closing backslash; parent then
    // supplies the answer, since it holds the last level's id by now.
    return PathIDList.value(whole, parent);
}

bool TDmDrive::FilenameIfExistDrive(int option, const QString& wanted, const QString& folderId,
                                    QString& result, QString& error)
{
    // This option takes the wanted name as it is, without asking whether it exists, which works
    // because Drive accepts equal names in one folder. The other options try candidates through
    // the callback.
    if (option == 10) {
        result = wanted;
        return true;
    }
    return FilenameIfExist(
        option, wanted, [&](const QString& candidate) { return FileExistsDrive(folderId, candidate); },
        result, error);
}

// Sends a large file through Drive's resumable protocol: one request opens a session, a PUT
// carries the bytes, and after an interruption the service is asked how much it holds. It returns
// true or throws, never false; SendContent turns the exception into its error text.
bool TDmDrive::Resumable(const std::string& method, const QString& url, const QByteArray& meta, int fd,
                         qint64 size, QByteArray& answer)
{
    const THttpResponse start = Call([&] {
        THttpRequest r;
        r.Method = method;
        r.Url = url.toStdString();
        r.Body = meta.toStdString();
        r.Headers = {"Content-Type: application/json; charset=UTF-8",
                     "X-Upload-Content-Length: " + std::to_string(size)};
        return r;
    });
    if (start.Code != 200) throw std::runtime_error(DriveErrorText(start).toStdString());
    // The opening answer has the session's address in its Location header; the content and the
    // position queries go there, not to the upload endpoint.
    const std::string session = start.Header("location");
    THttpUrl parts, api;
    // The session address must stay on the upload host.
    if (!ParseHttpUrl(session, parts) || !ParseHttpUrl(Endpoints.Upload.toStdString(), api) ||
        parts.Host != api.Host || parts.Port != api.Port || parts.Scheme != api.Scheme)
        throw std::runtime_error("upload session address refused");
    qint64 offset = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            const THttpResponse a = Call([&] {
                THttpRequest r;
                r.Method = "PUT";
                r.Url = session;
                // The seek belongs inside the request builder: if Call builds the request again,
                // the earlier try may have moved the position, and the body has to start at offset
                // once more.
                if (::lseek(fd, offset, SEEK_SET) != offset) throw std::runtime_error("cannot read the file");
                r.BodyFd = fd;
                r.BodySize = size - offset;
                r.MaxBody = kDriveMaxAnswer;
                // The range's last byte is inclusive: for 1000 bytes resumed at 400 it reads
                // "bytes 400-999/1000" with a body of 600. An empty file has no last byte to name,
                // hence the separate form.
                r.Headers = {size > 0 ? "Content-Range: bytes " + std::to_string(offset) + "-" +
                                            std::to_string(size - 1) + "/" + std::to_string(size)
                                      : std::string("Content-Range: bytes */0")};
                return r;
            });
            if (a.Code == 200 || a.Code == 201) {
                answer = QByteArray::fromStdString(a.Body);
                return true;
            }
            // The session is gone: only a new upload helps. Anything else
            // (a refused range after the HTTP layer sent a cut request
            // again, a server error) is settled by asking where the
            // service stands.
            if (a.Code == 404 || a.Code == 410) throw std::runtime_error(DriveErrorText(a).toStdString());
            // 308 is the protocol's normal word for an upload that is not complete, so it leads to
            // the position query without an entry in the log.
            if (a.Code != 308)
                Log(1, QStringLiteral("Upload interrupted at attempt ") + QString::number(attempt) +
                           QStringLiteral(": ") + DriveErrorText(a));
        } catch (const EHttpError& e) {
            // A cancelled transfer or a local fault would not be cured by another try. Other HTTP
            // errors are logged and go on to the wait; the runtime errors thrown above are not
            // caught here and end the upload.
            if (e.Kind == EHttpError::Cancelled || e.Kind == EHttpError::Local) throw;
            Log(1, QStringLiteral("Upload interrupted at attempt ") + QString::number(attempt) +
                       QStringLiteral(": ") + Text(e));
        }
        if (attempt >= MaxAttempts) throw std::runtime_error("upload not complete after retries");
        // The wait doubles with each attempt and stops growing at 64 times the base: attempt 1
        // waits one base, attempt 4 eight, attempt 7 and later sixty-four.
        Wait(BackoffBaseMs << std::min(attempt - 1, 6));
        // Where the service stands: it continues from its own offset.
        const THttpResponse s = Call([&] {
            THttpRequest r;
            r.Method = "PUT";
            r.Url = session;
            r.Headers = {"Content-Range: bytes */" + std::to_string(size)};
            return r;
        });
        // All bytes may have arrived although the answer to the PUT was lost. The service then
        // returns the finished item here, and sending again would be needless.
        if (s.Code == 200 || s.Code == 201) {
            answer = QByteArray::fromStdString(s.Body);
            return true;
        }
        if (s.Code != 308) throw std::runtime_error(DriveErrorText(s).toStdString());
        const std::string range = s.Header("range");
        // Without a Range header the service holds nothing and the upload starts over at 0. With
        // "bytes=0-524287" the number after the dash is the last byte stored, so sending continues
        // at 524288.
        offset = 0;
        const size_t dash = range.rfind('-');
        if (dash != std::string::npos)
            offset = QByteArray::fromStdString(range.substr(dash + 1)).toLongLong() + 1;
        // Checked before the next round, where size - offset becomes the body size and must not
        // turn negative.
        if (offset < 0 || offset > size)
            throw std::runtime_error("the service reports an offset beyond the file");
        Log(10, QStringLiteral("Upload resumed at byte ") + QString::number(offset));
    }
}

// The worker is made on first use and kept for later files. Start runs at each call, and if it
// fails the result is null, which callers must expect: SendContent then hashes on its own thread.
TDigestWorker* TDmDrive::Digest()
{
    if (!FDigest) FDigest = std::make_unique<TDigestWorker>();
    return FDigest->Start() ? FDigest.get() : nullptr;
}

// An empty id creates a file under parentId; otherwise the content of that file is replaced and
// parentId is ignored. An empty title leaves the name out of the request. One object can run only
// one upload at a time, because FUploadBody and the digest worker are shared between calls. A
// false result does not mean that nothing changed on the server, since the size and checksum are
// compared after the upload.
bool TDmDrive::SendContent(const QString& id, const QString& parentId, int fd, qint64 size,
                           const QString& title, const QDateTime& mtime, TDriveItem& out, QString& error)
{
    // The file's digest is made on the digest thread while its bytes go
    // out (the service answers only after its own digest); every way out
    // of here waits for it first, since it reads the body and writes the
    // digest declared before the guard.
    const std::unique_ptr<THash> digest = CreateHash(THashKind::Md5);
    // Written by the hashing job, possibly on the other thread, so it may be read only after
    // Drain.
    bool digestRead = true;
    // Kept from file to file: a fresh megabyte per file costs more in page
    // faults than its copy.
    std::string& body = FUploadBody;
    TDigestWorker* worker = Digest();
    // Covers the exits by exception: locals are destroyed in reverse order, so this waits for the
    // job before digest and digestRead go away.
    struct TDrained {
        TDigestWorker* W;
        ~TDrained()
        {
            if (W) W->Drain();
        }
    } drained{worker};
    try {
        QString localMd5;
        if (!digest) throw std::runtime_error("cannot make an MD5 hash");
        QJsonObject meta;
        if (!title.isEmpty()) meta.insert(QStringLiteral("name"), title);
        // Drive takes parents only when a file is created; an update that carried them would be
        // refused.
        if (id.isEmpty()) meta.insert(QStringLiteral("parents"), QJsonArray{parentId});
        // Without a valid time the field is left out and the service sets the modification time
        // itself.
        if (mtime.isValid()) meta.insert(QStringLiteral("modifiedTime"), DriveTimeText(mtime));
        const QByteArray metaText = QJsonDocument(meta).toJson(QJsonDocument::Compact);
        const std::string method = id.isEmpty() ? "POST" : "PATCH";
        const QString base = Endpoints.Upload + QStringLiteral("/files") +
                             (id.isEmpty() ? QString() : QLatin1Char('/') + Enc(id)) +
                             QStringLiteral("?fields=") + ItemFields() + QLatin1Char('&') + kAllDrives;
        QByteArray answer;
        // A file of exactly the threshold still goes in one request, which means its whole content
        // is held in memory.
        if (size <= ResumableThreshold) {
            // A small file is read once, straight into its request, and
            // hashed from there; the request sends the body in place.
            const std::string boundary =
                "cx" + QByteArray::number(QRandomGenerator::global()->generate64(), 36).toStdString() +
                "boundary";
            // Built in place (an assignment would drop the kept buffer).
            body.clear();
            body.append("--").append(boundary);
            body.append("\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
            body.append(metaText.constData(), size_t(metaText.size()));
            body.append("\r\n--").append(boundary);
            body.append("\r\nContent-Type: application/octet-stream\r\n\r\n");
            // Marks where the content starts within the request, for the read, the hash and the
            // boundary search.
            const size_t at = body.size();
            const std::string tail = "\r\n--" + boundary + "--";
            // The full size is set before anything points into the buffer, since growing it later
            // could move it. With 300 bytes of headers, 1000 of content and a boundary of 20, the
            // tail takes 26 and the body 1326.
            body.resize(at + size_t(size) + tail.size());
            // A short read means the file shrank after its size was taken; the gap would otherwise
            // go out as zero bytes.
            if (size > 0 && ::pread(fd, body.data() + at, size_t(size), 0) != size)
                throw std::runtime_error("cannot read the file");
            std::memcpy(body.data() + at + size_t(size), tail.data(), tail.size());
            const char* content = body.data() + at;
            // From here until Drain the body must not be changed: the worker reads the content
            // while this thread searches it and sends it.
            if (worker)
                worker->Run([&digest, content, size] { digest->Update(content, size_t(size)); });
            else
                digest->Update(content, size_t(size));
            // The boundary must not occur in the content.
            if (::memmem(content, size_t(size), boundary.data(), boundary.size()))
                throw std::runtime_error("boundary found in the content");
            const THttpResponse a = Call([&] {
                THttpRequest r;
                r.Method = method;
                r.Url = (base + QStringLiteral("&uploadType=multipart")).toStdString();
                r.BodyText = &body;
                r.MaxBody = kDriveMaxAnswer;
                r.Headers = {"Content-Type: multipart/related; boundary=" + boundary};
                return r;
            });
            if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
            answer = QByteArray::fromStdString(a.Body);
        } else {
            // Its own read of the file, beside the one that sends it.
            const auto hashFile = [&digest, &digestRead, fd, size] {
                digestRead = FileMd5(fd, size, *digest);
            };
            // Without a worker the file is hashed completely before its first byte is sent, which
            // is slower but gives the same digest.
            if (worker)
                worker->Run(hashFile);
            else
                hashFile();
            // The result needs no test, because a failure arrives as an exception.
            Resumable(method, base + QStringLiteral("&uploadType=resumable"), metaText, fd, size, answer);
        }
        // The digest belongs to the worker until this returns; calling Final earlier would close a
        // hash that is still being fed.
        if (worker) worker->Drain();
        if (!digestRead) throw std::runtime_error("cannot read the file");
        localMd5 = QString::fromLatin1(digest->Final().toHex());
        QString why;
        if (!ReadDriveItem(answer, out, why)) throw std::runtime_error(why.toStdString());
        // A success code is not enough: the stored size has to match what was sent. On a mismatch
        // the item remains on the server although the upload is reported as failed.
        if (out.Size != size)
            throw std::runtime_error("size on the server " + std::to_string(out.Size) +
                                     " differs from the file's " + std::to_string(size));
        // An answer without an MD5 is accepted on its size alone. Case is ignored because toHex
        // gives lower-case digits and the other side may differ.
        if (!out.Md5.isEmpty() && out.Md5.compare(localMd5, Qt::CaseInsensitive) != 0)
            throw std::runtime_error("checksum on the server differs from the file's");
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

// Creates a new file even if the folder has one of that name; choosing a free name is the business
// of FilenameIfExistDrive beforehand.
bool TDmDrive::UploadFileDrive(const QString& parentId, int fd, qint64 size, const QString& title,
                               const QDateTime& mtime, TDriveItem& out, QString& error)
{
    if (SendContent(QString(), parentId, fd, size, title, mtime, out, error)) {
        // The name in the service's answer is preferred to the one asked for, so that the
        // remembered listing follows what was stored.
        ListedFile(parentId, out.Id, out.Name.isEmpty() ? title : out.Name);
        return true;
    }
    // The request may have made the file after all.
    ForgetListingOf(parentId);
    Log(1, QStringLiteral("UploadFileDrive Write Exception Error: ") + error);
    return false;
}

// Replaces a file's content under its existing id. The current item is read first, only to learn
// whether the name has to change, so an id that cannot be read fails before any content is sent.
bool TDmDrive::UpdateFileDrive(const QString& id, int fd, qint64 size, const QString& title,
                               const QDateTime& mtime, TDriveItem& out, QString& error)
{
    TDriveItem now;
    if (!GetItemDrive(id, now, error)) {
        Log(1, QStringLiteral("UpdateFileDrive Acquire Object Exception Error: ") + error);
        return false;
    }
    // Names that differ only in case or outer blanks count as equal: updating "Report.PDF" with
    // "report.pdf" sends no name, and the file keeps its old spelling.
    const bool rename = now.Name.trimmed().toLower() != title.trimmed().toLower();
    if (SendContent(id, QString(), fd, size, rename ? title : QString(), mtime, out, error)) {
        if (rename) {
            // The parent folder is not known here, so it comes from the entry remembered for this
            // id. Without such an entry there is no listing to correct.
            const auto was = FListedAs.constFind(id);
            if (was != FListedAs.constEnd())
                ListedFile(was.value().first, id, out.Name.isEmpty() ? title : out.Name);
        }
        return true;
    }
    // The request may have taken effect before it failed, so what is remembered about this id can
    // no longer be relied on.
    ForgetListingOf(QString(), id);
    Log(1, QStringLiteral("UpdateFileDrive Write Exception Error: ") + error);
    return false;
}

// Changes the name alone; the id stays valid, and so do references to the file held by id. An
// existing file of the same name is not looked for.
bool TDmDrive::RenameFileDrive(const QString& id, const QString& title)
{
    if (id.trimmed().isEmpty()) return false;
    try {
        const THttpResponse a = CallJson(
            "PATCH",
            Endpoints.Api + QStringLiteral("/files/") + Enc(id.trimmed()) +
                QStringLiteral("?fields=id,name&") + kAllDrives,
            QJsonDocument(QJsonObject{{QStringLiteral("name"), title}}).toJson(QJsonDocument::Compact));
        if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        const auto was = FListedAs.constFind(id.trimmed());
        if (was != FListedAs.constEnd()) ListedFile(was.value().first, id.trimmed(), title);
        return true;
    } catch (const std::exception& e) {
        // An error can also mean that the rename succeeded and its answer was lost, so neither the
        // old nor the new name may stay on record as certain.
        ForgetListingOf(QString(), id.trimmed());
        Log(1, QStringLiteral("RenameFileDrive Rename: ") + id + QStringLiteral(" to ") + ServerText(title) +
                   QStringLiteral(", Exception Error: ") + Text(e));
        return false;
    }
}

// The fallback covers an empty id, a failed request and an item without a valid time. A caller
// that must tell these from a real time has to compare the result with what it passed in.
QDateTime TDmDrive::GetDateTimeFileDrive(const QString& id, const QDateTime& fallback)
{
    if (id.trimmed().isEmpty()) return fallback;
    TDriveItem item;
    QString error;
    if (!GetItemDrive(id, item, error) || !item.MTimeUTC.isValid()) {
        Log(1, QStringLiteral("GetDateTimeFileDrive Get ModifiedDate of: ") + id +
                   QStringLiteral(", Exception Error: ") + error);
        return fallback;
    }
    return item.MTimeUTC;
}

// Sends the time alone. The remembered listings need no update, as neither the name nor the folder
// changes.
bool TDmDrive::SetDateTimeFileDrive(const QString& id, const QDateTime& time)
{
    if (id.trimmed().isEmpty()) return false;
    try {
        const THttpResponse a =
            CallJson("PATCH",
                     Endpoints.Api + QStringLiteral("/files/") + Enc(id.trimmed()) +
                         QStringLiteral("?fields=id&") + kAllDrives,
                     QJsonDocument(QJsonObject{{QStringLiteral("modifiedTime"), DriveTimeText(time)}})
                         .toJson(QJsonDocument::Compact));
        if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        return true;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("SetDateTimeFileDrive Set ModifiedDate of: ") + id +
                   QStringLiteral(", Exception Error: ") + Text(e));
        return false;
    }
}

// Removes the item for good, past the trash, and for a folder Drive removes what lies below it
// too. The shown text serves only the log entry.
bool TDmDrive::DeleteFileDrive(const QString& id, const QString& shown)
{
    if (id.trimmed().isEmpty()) return false;
    try {
        const THttpResponse a = CallJson("DELETE", Endpoints.Api + QStringLiteral("/files/") +
                                                       Enc(id.trimmed()) + QLatin1Char('?') + kAllDrives);
        // Drive normally answers a deletion with 204 and no body.
        if (a.Code != 204 && a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        UnlistFile(id.trimmed());
        return true;
    } catch (const std::exception& e) {
        ForgetListingOf(QString(), id.trimmed());
        Log(1, QStringLiteral("DeleteFileDrive DeleteObject: ") + (shown.isEmpty() ? id : shown) +
                   QStringLiteral(", Exception Error: ") + Text(e));
        return false;
    }
}

// The recoverable counterpart of DeleteFileDrive: the item keeps its id and gets a flag. It still
// leaves the remembered listing, because the code here treats trashed items as absent.
bool TDmDrive::TrashFileDrive(const QString& id, const QString& shown)
{
    if (id.trimmed().isEmpty()) return false;
    try {
        const THttpResponse a = CallJson(
            "PATCH",
            Endpoints.Api + QStringLiteral("/files/") + Enc(id.trimmed()) +
                QStringLiteral("?fields=id,trashed&") + kAllDrives,
            QJsonDocument(QJsonObject{{QStringLiteral("trashed"), true}}).toJson(QJsonDocument::Compact));
        if (a.Code != 200) throw std::runtime_error(DriveErrorText(a).toStdString());
        UnlistFile(id.trimmed());
        return true;
    } catch (const std::exception& e) {
        ForgetListingOf(QString(), id.trimmed());
        Log(1, QStringLiteral("TrashFileDrive Trash: ") + (shown.isEmpty() ? id : shown) +
                   QStringLiteral(", Exception Error: ") + Text(e));
        return false;
    }
}

// Emptiness is not tested here, whatever the log line says. The caller has to establish it first,
// for example with FolderIsEmptyDrive, because the deletion takes the contents along.
bool TDmDrive::DeleteFolderDrive(const QString& id, const QString& title)
{
    if (!DeleteFileDrive(id, title)) {
        Log(1, QStringLiteral("DeleteFolderDrive Exception Error: ") + ServerText(title));
        return false;
    }
    Log(1, QStringLiteral("Deleted empty directory: ") + ServerText(title));
    return true;
}

// As with DeleteFolderDrive, the caller must know that the folder is empty; contents would go to
// the trash with it.
bool TDmDrive::TrashFolderDrive(const QString& id, const QString& title)
{
    if (!TrashFileDrive(id, title)) {
        Log(1, QStringLiteral("TrashFolderDrive Exception Error: ") + ServerText(title));
        return false;
    }
    Log(1, QStringLiteral("Trashed empty directory: ") + ServerText(title));
    return true;
}

// One traversal answers two questions, and a null pointer switches the other one off: size adds up
// bytes, empty is cleared at the first file. True means that the walk was completed or could stop
// early; false means that a listing failed or the tree was too deep, and then the results are not
// to be used.
bool TDmDrive::Walk(const QString& id, int depth, QStringList& seen, quint64* size, bool* empty,
                    const QString& what)
{
    // A folder reached a second time is passed over as already done, so its files are not counted
    // twice and a loop of folders ends.
    if (seen.contains(id)) return true;
    seen << id;
    if (depth > kMaxDepth) return false;
    std::vector<TDriveItem> items;
    QString error;
    if (!ListDrive(id, items, error)) {
        Log(1, what + QStringLiteral(" List Objects Exception Error: ") + error);
        return false;
    }
    for (const TDriveItem& i : items) {
        if (i.Trashed) continue;
        if (i.IsFolder()) {
            if (!Walk(i.Id, depth + 1, seen, size, empty, what)) return false;
            // Once a file has been found below, the remaining siblings cannot change the answer,
            // so no more listings are requested.
            if (empty && !*empty) return true;
            continue;
        }
        // Only positive sizes are added; a negative one would become a huge number in the unsigned
        // total.
        if (size && i.Size > 0) *size += quint64(i.Size);
        if (empty) {
            *empty = false;
            return true;
        }
    }
    return true;
}

// Only files count, so a tree of nothing but empty subfolders is empty, and so is one whose files
// are all trashed. A failed walk gives false, which keeps a folder of unknown content from passing
// as empty.
bool TDmDrive::FolderIsEmptyDrive(const QString& id)
{
    bool empty = true;
    QStringList seen;
    return Walk(id, 0, seen, nullptr, &empty, QStringLiteral("FolderIsEmptyDrive")) && empty;
}

// Adds to total without resetting it, so the caller sets the starting value. After a false result
// it may contain part of the tree.
bool TDmDrive::GetFolderSizeDrive(const QString& id, quint64& total)
{
    QStringList seen;
    return Walk(id, 0, seen, &total, nullptr, QStringLiteral("GetFolderSizeDrive"));
}

// Streams a file's content into fd. On success the sink is handed over still unfinished, and the
// caller must pass it to FinishDownloadDrive for the byte count and digest; on failure it is null.
bool TDmDrive::BeginDownloadDrive(const QString& id, int fd, std::unique_ptr<TDriveSink>& sink,
                                  QString& error)
{
    sink.reset();
    try {
        const THttpResponse a = Call([&] {
            // A retry starts the copy afresh.
            sink.reset();
            // Both calls are needed, since truncating does not move the position: after a try that
            // wrote 4096 bytes, the next one would begin at 4096 and leave zeros before it.
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                throw std::runtime_error("cannot reset the copy");
            sink = std::make_unique<TDriveSink>(fd, true, Digest());
            THttpRequest r;
            r.Url = (Endpoints.Api + QStringLiteral("/files/") + Enc(id) + QStringLiteral("?alt=media&") +
                     kAllDrives)
                        .toStdString();
            r.MaxBody = 65536;
            // Only a 2xx answer's body comes here; error answers stay in
            // the response.
            r.OnBody = [s = sink.get()](const char* data, size_t n) { return s->Add(data, n); };
            return r;
        });
        if (!sink) throw std::runtime_error("no answer");
        if (a.Code != 200) {
            // A 2xx other than 200 went to the file: read the reason from there.
            QString unused;
            // The sink is finished before the file is read back, so that the count and the bytes
            // on disk are final. The digest of such an answer has no use.
            const bool finished = sink->Finish(unused);
            const qint64 got = sink->Written();
            std::string body(size_t(std::min<qint64>(got, 65536)), '\0');
            if (finished && got > 0 && ::pread(fd, body.data(), body.size(), 0) > 0) {
                // DriveErrorText reads a response, so the text from the file is put into a copy of
                // this one.
                THttpResponse copy = a;
                copy.Body = body;
                throw std::runtime_error(DriveErrorText(copy).toStdString());
            }
            throw std::runtime_error(DriveErrorText(a).toStdString());
        }
        // The last block goes to the digest before the next file's blocks.
        if (!sink->Ended()) throw std::runtime_error(sink->Error().toStdString());
        return true;
    } catch (const std::exception& e) {
        // A sink that fails, on a write for instance, may also break off the transfer. Its own
        // error names the cause, while the exception may tell only of the broken transfer.
        if (sink && !sink->Error().isEmpty())
            error = sink->Error();
        else
            error = Text(e);
        sink.reset();
        return false;
    }
}

// The byte count is set after a failure too. Nothing is compared here: checking size and MD5
// against the item's metadata is left to the caller.
bool TDmDrive::FinishDownloadDrive(TDriveSink& sink, qint64& got, QString& md5, QString& error)
{
    const bool finished = sink.Finish(md5);
    got = sink.Written();
    if (!finished) error = sink.Error();
    return finished;
}

// Both halves in one call, for a caller with nothing to do in between. The sink is dereferenced
// only after a successful start, and if the start fails, got stays 0.
bool TDmDrive::DownloadDrive(const QString& id, int fd, qint64& got, QString& md5, QString& error)
{
    got = 0;
    std::unique_ptr<TDriveSink> sink;
    return BeginDownloadDrive(id, fd, sink, error) && FinishDownloadDrive(*sink, got, md5, error);
}
