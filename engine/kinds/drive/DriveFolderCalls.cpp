// The calls of the Drive setup dialog's test and folder browser: a folder
// with its parent, a folder's sub-folders, the account and its quota.

#include "DmDrive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Percent-encodes the UTF-8 form of a text, leaving letters, digits and "-._~" as they are: "a/b"
// becomes "a%2Fb", so an ID cannot add a path level or a query of its own.
QString Enc(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString Text(const std::exception& e)
{
    return ServerText(QByteArray(e.what()).trimmed());
}

// A decimal count as the service writes it (a string), -1 when absent.
qint64 Count(const QJsonValue& v)
{
    // Stays false for a value that is not a string, so a JSON number gives -1 too. "0" gives 0,
    // while "-5" and a text beyond the qint64 range give -1.
    bool ok = false;
    const qint64 n = v.isString() ? v.toString().toLongLong(&ok) : -1;
    return ok && n >= 0 ? n : -1;
}

}  // namespace

// True means that the item was read, not that it is a folder or outside the trash: the caller has
// to look at item for both. An empty parentId with true means the answer named no parent.
bool TDmDrive::GetFolderDrive(const QString& id, TDriveItem& item, QString& parentId, QString& error)
{
    parentId.clear();
    try {
        const THttpResponse a = CallJson(
            "GET", Endpoints.Api + QStringLiteral("/files/") + Enc(id.trimmed()) +
                       QStringLiteral("?fields=id,name,mimeType,trashed,parents&supportsAllDrives=true"));
        if (a.Code != 200) {
            error = DriveErrorText(a);
            return false;
        }
        const QByteArray body = QByteArray::fromStdString(a.Body);
        if (!ReadDriveItem(body, item, error)) return false;
        // TDriveItem has no place for parents, so the body is parsed a second time. ReadDriveItem
        // has accepted it by then, and a missing "parents" turns into an empty array.
        const QJsonArray parents = QJsonDocument::fromJson(body).object().value(QLatin1String("parents")).toArray();
        if (!parents.isEmpty() && parents.first().isString()) parentId = parents.first().toString();
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}

bool TDmDrive::ListFoldersDrive(const QString& folderId, std::vector<TDriveItem>& folders, QString& error)
{
    // For the ID abc the query begins 'abc' in parents and mimeType = '...'; DriveQueryLiteral
    // adds the quotes.
    return Search(DriveQueryLiteral(folderId) + QStringLiteral(" in parents and mimeType = ") +
                      DriveQueryLiteral(kDriveFolderMime) + QStringLiteral(" and trashed = false"),
                  folders, error);
}

bool TDmDrive::AboutDrive(QString& displayName, qint64& quotaTotal, qint64& quotaUsed, QString& error)
{
    // Set before the request, so a failed call leaves -1 (unknown) and not an old figure.
    quotaTotal = quotaUsed = -1;
    try {
        const THttpResponse a = CallJson(
            "GET", Endpoints.Api + QStringLiteral("/about?fields=") +
                       Enc(QStringLiteral("user(displayName),storageQuota(limit,usage)")));
        if (a.Code != 200) {
            error = DriveErrorText(a);
            return false;
        }
        // This answer is parsed here and not by a reader of DriveJson, so the size cap has to be
        // applied here as well.
        if (qint64(a.Body.size()) > kDriveMaxAnswer) {
            error = QStringLiteral("the answer is too large");
            return false;
        }
        QJsonParseError e{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a.Body), &e);
        if (!doc.isObject()) {
            error = QStringLiteral("the answer is not readable: ") + e.errorString();
            return false;
        }
        const QJsonObject o = doc.object();
        displayName = o.value(QLatin1String("user")).toObject().value(QLatin1String("displayName")).toString();
        const QJsonObject quota = o.value(QLatin1String("storageQuota")).toObject();
        // An account whose answer has no limit gets -1 here and can still have a usage count.
        quotaTotal = Count(quota.value(QLatin1String("limit")));
        quotaUsed = Count(quota.value(QLatin1String("usage")));
        return true;
    } catch (const std::exception& e) {
        error = Text(e);
        return false;
    }
}
