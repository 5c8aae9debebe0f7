/*
 * Turns the bodies of Drive and OAuth answers into checked values, and builds the query and time
 * texts that go into requests. The Read functions pass the body through Parse, which applies the
 * size cap and insists on a JSON object, and then check the fields they need. Item does that for a
 * file, both for a single answer and for each entry of a listing, with Text and Time reading the
 * optional fields. Failures come back as false with a reason, except in ReadDriveError, which
 * leaves its texts empty. The functions share no state.
 */
#include "DriveJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// On failure out is left untouched and error says why. A body of exactly kDriveMaxAnswer bytes is
// still accepted.
bool Parse(const QByteArray& body, QJsonObject& out, QString& error)
{
    if (body.size() > kDriveMaxAnswer) {
        error = QStringLiteral("answer too large");
        return false;
    }
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) {
        // An array such as [] parses without an error, so it needs a reason of its own.
        error = QStringLiteral("answer not readable: ") +
                (e.error != QJsonParseError::NoError ? e.errorString() : QStringLiteral("not an object"));
        return false;
    }
    out = doc.object();
    return true;
}

// An optional string field: false when present with another type.
bool Text(const QJsonObject& o, const char* key, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // An absent or null field succeeds and leaves out as it was, so the caller's starting value
    // stands.
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// An absent or empty time succeeds and leaves out unchanged. "2024-05-01T12:00:00+02:00" is stored
// as 10:00 UTC; a text that is no ISO date fails.
bool Time(const QJsonObject& o, const char* key, QDateTime& out)
{
    QString text;
    if (!Text(o, key, text)) return false;
    if (text.isEmpty()) return true;
    out = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!out.isValid()) return false;
    out = out.toUTC();
    return true;
}

bool Item(const QJsonObject& o, TDriveItem& item, QString& why)
{
    // Clears what an earlier read left, since absent fields are not written below.
    item = TDriveItem();
    // Text accepts a missing field, so the empty check is what makes the ID mandatory.
    if (!Text(o, "id", item.Id) || item.Id.isEmpty()) {
        why = QStringLiteral("no id");
        return false;
    }
    if (!Text(o, "name", item.Name) || !Text(o, "mimeType", item.MimeType) ||
        !Text(o, "md5Checksum", item.Md5)) {
        why = QStringLiteral("a text field of another type");
        return false;
    }
    // Sizes come as decimal strings (int64 in JSON).
    const QJsonValue size = o.value(QLatin1String("size"));
    // A size sent as a JSON number is refused by the branch below; an absent or null one keeps
    // Size at -1.
    if (size.isString()) {
        bool ok = false;
        item.Size = size.toString().toLongLong(&ok);
        if (!ok || item.Size < 0) {
            why = QStringLiteral("size not a count of bytes");
            return false;
        }
    } else if (!size.isUndefined() && !size.isNull()) {
        why = QStringLiteral("size not a count of bytes");
        return false;
    }
    const QJsonValue trashed = o.value(QLatin1String("trashed"));
    if (!trashed.isUndefined() && !trashed.isBool()) {
        why = QStringLiteral("trashed not a flag");
        return false;
    }
    item.Trashed = trashed.toBool(false);
    if (!Time(o, "modifiedTime", item.MTimeUTC) || !Time(o, "createdTime", item.CTimeUTC)) {
        why = QStringLiteral("a time not readable");
        return false;
    }
    return true;
}

}  // namespace

bool ReadDriveItem(const QByteArray& body, TDriveItem& item, QString& why)
{
    QJsonObject o;
    // After a failure in Item the item may be partly filled, so it must not be used when this
    // returns false.
    return Parse(body, o, why) && Item(o, item, why);
}

bool ReadDriveList(const QByteArray& body, std::vector<TDriveItem>& items, QString& nextPage,
                   QStringList& refused, QString& error)
{
    // The token is reset for each page, while items and refused are appended to, so a caller can
    // gather several pages in the same lists.
    nextPage.clear();
    QJsonObject o;
    if (!Parse(body, o, error)) return false;
    if (!Text(o, "nextPageToken", nextPage)) {
        error = QStringLiteral("next page token not a text");
        return false;
    }
    const QJsonValue files = o.value(QLatin1String("files"));
    if (!files.isArray()) {
        error = QStringLiteral("no list of files");
        return false;
    }
    for (const QJsonValue& v : files.toArray()) {
        TDriveItem item;
        QString why;
        // One bad entry does not fail the page. Item sets why whenever it fails, so an empty why
        // means that the entry was not an object.
        if (!v.isObject() || !Item(v.toObject(), item, why)) {
            refused << (why.isEmpty() ? QStringLiteral("not an object") : why);
            continue;
        }
        items.push_back(std::move(item));
    }
    return true;
}

bool ReadDriveToken(const QByteArray& body, QString& token, qint64& expiresIn, QString& error)
{
    QJsonObject o;
    if (!Parse(body, o, error)) return false;
    const QJsonValue t = o.value(QLatin1String("access_token"));
    const QJsonValue e = o.value(QLatin1String("expires_in"));
    // The lifetime must be a JSON number of at least 1: the string "3600" is refused, and so is
    // 0.5.
    if (!t.isString() || t.toString().isEmpty() || !e.isDouble() || !(e.toDouble() >= 1)) {
        error = QStringLiteral("token answer without a token and its lifetime");
        return false;
    }
    token = t.toString();
    // Held to a day: the renewal time the module computes from it stays a time.
    constexpr double kMaxLife = 86400;
    // The cap comes before the cast, as a huge double does not fit qint64. 3599.7 becomes 3599 and
    // 172800 becomes 86400.
    expiresIn = qint64(std::min(e.toDouble(), kMaxLife));
    return true;
}

void ReadDriveError(const QByteArray& body, QString& reason, QString& message)
{
    reason.clear();
    message.clear();
    QJsonObject o;
    QString ignored;
    if (body.size() > 65536 || !Parse(body, o, ignored)) return;
    const QJsonValue err = o.value(QLatin1String("error"));
    // OAuth answers carry "error" as a text with "error_description" beside it; API answers carry
    // an object with "message" and a list "errors".
    if (err.isString()) {
        reason = err.toString();
        message = o.value(QLatin1String("error_description")).toString();
        return;
    }
    const QJsonObject e = err.toObject();
    message = e.value(QLatin1String("message")).toString();
    const QJsonArray errors = e.value(QLatin1String("errors")).toArray();
    if (!errors.isEmpty()) reason = errors.first().toObject().value(QLatin1String("reason")).toString();
}

QString DriveQueryLiteral(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        // The backslash is escaped as well, or one at the end of the text would cancel the closing
        // quote. The title it's becomes 'it\'s'.
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString DriveTimeText(const QDateTime& time)
{
    // Converted first, because the Z in the format is fixed text: 12:00 at +02:00 gives
    // 10:00:00.000Z.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}
