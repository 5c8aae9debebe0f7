// Drive v3 answers: the same bytes read as an item, a listing page, a token
// answer and an error answer, and used as a name in a query literal. Nothing
// may crash; what reads as taken keeps the promises the module relies on.

#include "DriveJson.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckItem(const TDriveItem& item)
{
    if (item.Id.isEmpty() || item.Size < -1) std::abort();
    for (const QDateTime& t : {item.MTimeUTC, item.CTimeUTC})
        if (t.isValid() &&
            (t.timeSpec() != Qt::UTC || QDateTime::fromString(DriveTimeText(t), Qt::ISODateWithMs) != t))
            std::abort();
}

// The literal's own reading: quotes around, "\" before "\" and "'".
QString Unquote(const QString& literal)
{
    if (literal.size() < 2 || !literal.startsWith(QLatin1Char('\'')) || !literal.endsWith(QLatin1Char('\'')))
        std::abort();
    QString out;
    for (qsizetype i = 1; i + 1 < literal.size(); ++i) {
        QChar c = literal[i];
        if (c == QLatin1Char('\'')) std::abort();  // an unescaped quote ends the literal early
        if (c == QLatin1Char('\\')) {
            if (i + 2 >= literal.size()) std::abort();
            c = literal[++i];
        }
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    TDriveItem item;
    QString why;
    if (ReadDriveItem(body, item, why)) CheckItem(item);
    std::vector<TDriveItem> items;
    QString next, error;
    QStringList refused;
    if (ReadDriveList(body, items, next, refused, error))
        for (const TDriveItem& i : items) CheckItem(i);
    QString token;
    qint64 expires = 0;
    if (ReadDriveToken(body, token, expires, error) && (token.isEmpty() || expires < 1)) std::abort();
    QString reason, message;
    ReadDriveError(body, reason, message);
    const QString name = QString::fromUtf8(body);
    if (Unquote(DriveQueryLiteral(name)) != name) std::abort();
    return 0;
}
