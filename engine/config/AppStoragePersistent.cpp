// The persistent-object walk of the application storage and the fixed text
// forms of its values.
#include "AppStorage.h"
#include "Persistent.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>

namespace {

// Joins the levels of a storage path: object path "A\B" and property "Host" give "A\B\Host".
const QLatin1Char KSep('\\');

bool IsIgnored(const QStringList& ignore, const QString& name)
{
    // Compares bare property names, not paths. Nested objects are walked with an empty list, so a
    // name ignored at the top is still stored and read inside a child.
    return ignore.contains(name, Qt::CaseInsensitive);
}

bool IsDateTimeType(const QMetaProperty& p)
{
    // Such properties arrive with the kind Unknown, so both walks need this test to tell them from
    // types that have no stored form.
    return p.metaType() == QMetaType::fromType<QDateTime>();
}

// Classes stored the way data modules are: their rows begin with the
// component's Name, Tag and OldCreateOrder, which the reader skips (no
// object takes them back).
bool IsDataModule(const QObject* obj)
{
    static const QSet<QByteArray> kDataModules = {
        "TdmFTP",       "TDmSFTP",       "TDmSQL",          "TDmAWSS3",        "TDmDrive",      "TDmWebDAV",
        "TDmPOP3",      "TDmIMAP4",      "TDmHTTP",         "TDmWINGet",       "TDmAUTOGet",    "TDmWINPut",
        "TDmSMTP",      "TDmZIP",        "TDmPSC",          "TDmBackup",       "TDmCrypto",     "TDmPGP",
        "TDmEvent",     "TDmCommand",    "TDmFileMem",      "TDmDestMem",      "TDmLBI",        "TDmPrecondition",
        "TdmChangeNotify", "TdmKnockKnock", "TDmAdvancedApp", "TDmNetworkDrive", "TDmDBLogging", "TDmLockedFiles",
        "TDmHTTPSrv",   "TDmFTPSrv",     "TDmUserMode",
    };
    // Climbs the base classes too, so a class derived from a listed one counts as well. A null
    // object gives false.
    for (const QMetaObject* m = obj ? obj->metaObject() : nullptr; m; m = m->superClass())
        if (kDataModules.contains(QByteArray(m->className()))) return true;
    return false;
}

// Single-bit members of a flag type: the members of the set.
QList<int> FlagMembers(const QMetaEnum& e)
{
    QList<int> out;
    for (int i = 0; i < e.keyCount(); ++i) {
        const int v = e.value(i);
        // Clearing the lowest set bit leaves zero only for a single bit: 4 & 3 is 0, so 4 is a
        // member, while 6 & 5 is 4, so the combined name 6 is left out. The list holds key
        // indexes, not values.
        if (v != 0 && (v & (v - 1)) == 0) out << i;
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------------ text forms

namespace {

// A regional format as dates are stored: four-digit years, no zone name.
QString StoredFormat(QString format)
{
    // Takes the blanks before the zone letters along: "h:mm:ss AP t" becomes "h:mm:ss AP".
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    format.remove(zone);
    // The test for "yyyy" comes first because replacing "yy" inside it would double the year
    // letters. "M/d/yy" becomes "M/d/yyyy".
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format.trimmed();
}

// Regional texts ("short date" or "short date long time"), as settings of
// other origin hold them: the regional settings in force first, then the
// usual forms of other regions (month before day where both could be read).
bool RegionalTextToDateTime(const QString& text, TDateTime& value)
{
    const QString t = text.trimmed();
    // Every form below is meant for texts that begin with a number, so anything else is turned
    // away before the many attempts.
    if (t.isEmpty() || !t.at(0).isDigit()) return false;
    const QLocale locale;
    // The order decides ambiguous texts, since the first format that fits wins. "25/12/2020"
    // cannot be month first, so it falls through "M/d/yyyy" to "d/M/yyyy".
    QStringList dates{StoredFormat(locale.dateFormat(QLocale::ShortFormat)), QStringLiteral("d.M.yyyy"),
                      QStringLiteral("M/d/yyyy"), QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy/M/d"),
                      QStringLiteral("d-M-yyyy")};
    QStringList times{StoredFormat(locale.timeFormat(QLocale::LongFormat)),
                      StoredFormat(locale.timeFormat(QLocale::ShortFormat)), QStringLiteral("H:mm:ss"),
                      QStringLiteral("h:mm:ss AP"), QStringLiteral("H:mm"), QStringLiteral("h:mm AP")};
    // The regional format may equal one of the fixed ones; removing the repeat saves a second
    // round of the same attempts.
    dates.removeDuplicates();
    times.removeDuplicates();
    // A text can parse as a QDateTime and still lie outside the range of TDateTime, so both checks
    // must pass before a format is accepted.
    auto take = [&](const QDateTime& dt) {
        if (!dt.isValid()) return false;
        value = QDateTimeToDateTime(dt);
        return IsValidDateTime(value);
    };
    for (const QString& date : dates) {
        // Each format is tried with the regional names first and then with QDateTime's own parser,
        // which does not depend on the locale. A format without a time gives midnight.
        if (take(locale.toDateTime(t, date)) || take(QDateTime::fromString(t, date))) return true;
        for (const QString& time : times) {
            const QString both = date + QLatin1Char(' ') + time;
            if (take(locale.toDateTime(t, both)) || take(QDateTime::fromString(t, both))) return true;
        }
    }
    return false;
}

}  // namespace

// One format for every host, independent of the user's locale:
// "yyyy-mm-dd hh:nn:ss", milliseconds only when present, date alone at midnight.
QString TJvCustomAppStorage::DateTimeToStorageText(TDateTime value)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDate(value, y, mo, d);
    DecodeTime(value, h, mi, s, ms);
    QString text = QString::asprintf("%04d-%02d-%02d", y, mo, d);
    // Milliseconds alone also bring in the time part, because the reader accepts a fraction only
    // after seconds: 5 ms past midnight gives " 00:00:00" and then ".005".
    if (h || mi || s || ms) text += QString::asprintf(" %02d:%02d:%02d", h, mi, s);
    if (ms) text += QString::asprintf(".%03d", ms);
    return text;
}

// Tries three readings in turn: the fixed form that DateTimeToStorageText writes, the regional
// forms, and last a plain number of days such as "45000.5". An empty text fails all three.
bool TJvCustomAppStorage::StorageTextToDateTime(const QString& text, TDateTime& value)
{
    // Looser than what is written: one-digit parts, a "T" between date and time, and missing
    // seconds are accepted. The pattern checks only the shape; the ranges are left to the encode
    // calls.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ "
                       "T](\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3}))?)?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch()) {
        TDateTime date = 0, time = 0;
        // The digits are a decimal fraction, so they are filled up on the right: ".5" becomes
        // "500", which is 500 ms and not 5.
        QString msText = m.captured(7);
        while (!msText.isEmpty() && msText.size() < 3) msText += QLatin1Char('0');
        // Once the shape matches, an impossible date ends the attempt; the other readings are not
        // tried. Time groups that did not take part are empty and convert to 0, which gives
        // midnight.
        if (!TryEncodeDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), date))
            return false;
        if (!TryEncodeTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                           msText.toInt(), time))
            return false;
        // In a TDateTime before day zero the fraction still counts forward from midnight, so its
        // size is added away from zero: day -1 at 06:00 is -1.25, not -0.75.
        value = date >= 0 ? date + time : date - time;
        return true;
    }
    // Must come before the number reading, which drops characters it does not know and could make
    // a number of a date such as "1/2/2020".
    if (RegionalTextToDateTime(text, value)) return true;
    double days = 0;
    if (!LenientStrToFloat(text, days) || !IsValidDateTime(days)) return false;
    value = days;
    return true;
}

bool TJvCustomAppStorage::LenientStrToFloat(const QString& text, double& value)
{
    // A point anywhere makes the comma a mere grouping sign: "1,234.5" gives 1234.5. Without a
    // point the comma is the decimal sign, so "1,234" gives 1.234.
    QChar separator = QLatin1Char('.');
    if (!text.contains(separator) && text.contains(QLatin1Char(','))) separator = QLatin1Char(',');
    QString kept;
    // Characters that cannot belong to a number are dropped, not refused: "12 %" reads as 12. What
    // remains must still convert as a whole, so "1-2" fails.
    for (const QChar c : text) {
        if (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('E') ||
            c == QLatin1Char('e'))
            kept += c;
        else if (c == separator)
            kept += QLatin1Char('.');
    }
    // Completes a text that stops after a sign or a separator: "5." becomes "5.0", and a lone "-"
    // becomes "-0".
    if (kept.endsWith(QLatin1Char('-')) || kept.endsWith(QLatin1Char('.'))) kept += QLatin1Char('0');
    if (kept.isEmpty()) return false;
    bool ok = false;
    const double d = kept.toDouble(&ok);
    if (ok) value = d;
    return ok;
}

bool TJvCustomAppStorage::StrictStrToInt(const QString& text, int& value)
{
    bool ok = false;
    // Outer blanks are allowed, but the rest must be a whole decimal number within int: "12a",
    // "0x10" and "3000000000" fail, and value then keeps what the caller put there.
    const int n = text.trimmed().toInt(&ok, 10);
    if (ok) value = n;
    return ok;
}

// ------------------------------------------------------------------ writing

bool TJvCustomAppStorage::WriteObjectRaw(const QString& path, const QObject* obj, bool recursive,
                                         const QStringList& ignore)
{
    // The walk stops at the first row that fails. Rows written before it are not taken back here,
    // so undoing them is up to the update around the call.
    if (IsDataModule(obj)) {
        // The published properties of the data-module base, before the object's own.
        const QVariant tag = obj->property("Tag");
        const struct {
            const char* Name;
            QString Text;
        } base[] = {{"Name", obj->objectName()},
                    {"Tag", QString::number(tag.isValid() ? tag.toLongLong() : 0)},
                    {"OldCreateOrder", BoolText(false)}};
        for (const auto& b : base)
            if (!IsIgnored(ignore, QLatin1String(b.Name)) && !WriteRaw(path + KSep + QLatin1String(b.Name), b.Text))
                return false;
    }
    // Each property goes below path under its own name, in the form that ReadObjectRaw expects for
    // its kind; a change to one of the two switches needs the matching change in the other.
    for (const TPropInfo& p : Published::Properties(obj)) {
        if (IsIgnored(ignore, p.Name)) continue;
        const QString sub = path + KSep + p.Name;
        const QVariant v = p.Meta.read(obj);
        bool ok = true;
        switch (p.Kind) {
            case TPropKind::Boolean:
                ok = WriteRaw(sub, BoolText(v.toBool()));
                break;
            case TPropKind::Integer:
                if (p.Meta.isEnumType()) {
                    const QMetaEnum e = p.Meta.enumerator();
                    const int n = v.toInt();
                    // With members 1, 2 and 4, the value 5 is stored as true, false and true.
                    // Members that are off are written too, so that reading can clear them.
                    if (e.isFlag()) {
                        // A set: one Boolean per member below the property's path.
                        for (int i : FlagMembers(e)) {
                            ok = WriteRaw(sub + KSep + QLatin1String(e.key(i)),
                                          BoolText((n & e.value(i)) != 0));
                            if (!ok) break;
                        }
                    } else {
                        // A value without a name in the enumeration is stored as its number; the
                        // reader tries names first and then numbers, so it takes both.
                        const char* key = e.valueToKey(n);
                        ok = WriteRaw(sub, key ? QLatin1String(key) : QString::number(n));
                    }
                } else {
                    ok = WriteRaw(sub, QString::number(v.toInt()));
                }
                break;
            case TPropKind::Cardinal:
                ok = WriteRaw(sub, QString::number(v.toUInt()));
                break;
            case TPropKind::Int64:
                ok = WriteRaw(sub, QString::number(v.toLongLong()));
                break;
            case TPropKind::Float:
                // Plain floating-point values have no stored form (date-times are
                // their own kind); the object's write fails as a whole.
                ReportError(p.Name + QStringLiteral(": Method not supported"));
                return false;
            case TPropKind::DateTime:
                // Checked before the text is made, because an invalid value has no date to write;
                // the whole object fails, as for a plain floating-point property.
                if (!IsValidDateTime(v.toDouble())) {
                    ReportError(p.Name + QStringLiteral(": invalid date-time value"));
                    return false;
                }
                ok = WriteRaw(sub, DateTimeToStorageText(v.toDouble()));
                break;
            case TPropKind::String:
                ok = WriteRaw(sub, v.toString());
                break;
            case TPropKind::StringList:
                // A null list writes nothing and counts as success.
                if (const TStringList* list = v.value<TStringList*>())
                    ok = WriteListRaw(sub, *list, QStringLiteral("Item"));
                break;
            case TPropKind::Object:
                if (recursive) {
                    // The child's rows lie below the property's own path, and a null child is
                    // skipped. The empty list means that the caller's ignored names stop at this
                    // level.
                    if (const QObject* child = v.value<QObject*>())
                        ok = WriteObjectRaw(sub, child, recursive, {});
                }
                break;
            case TPropKind::Unknown:
                // An invalid QDateTime is stored as an empty text, which the reader turns back
                // into an invalid one. A property of another unknown type is passed over without
                // an error.
                if (IsDateTimeType(p.Meta)) {
                    const QDateTime dt = v.toDateTime();
                    ok = WriteRaw(sub,
                                  dt.isValid() ? DateTimeToStorageText(QDateTimeToDateTime(dt)) : QString());
                }
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// ------------------------------------------------------------------ reading

bool TJvCustomAppStorage::ReadObjectRaw(const QString& path, QObject* obj, bool recursive, bool clearFirst,
                                        const QStringList& ignore, QStringList* unreadable)
{
    // Unlike writing, reading goes on after a failure, so one bad value does not keep the rest
    // from loading. Only a damaged list, a bad 64-bit integer or a failed child makes the result
    // false.
    bool allOk = true;
    for (const TPropInfo& p : Published::Properties(obj)) {
        if (IsIgnored(ignore, p.Name)) continue;
        const QString sub = path + KSep + p.Name;

        // Lists and child objects are filled in place through their pointers, so they are handled
        // before the test for a setter further down.
        if (p.Kind == TPropKind::StringList) {
            bool damaged = false;
            if (TStringList* list = p.Meta.read(obj).value<TStringList*>())
                ReadListRaw(sub, *list, clearFirst, QStringLiteral("Item"), &damaged);
            if (damaged) allOk = false;
            continue;
        }
        if (p.Kind == TPropKind::Object) {
            if (recursive) {
                // The call stands left of && on purpose: the other way round, an earlier failure
                // would keep this child from being read at all.
                if (QObject* child = p.Meta.read(obj).value<QObject*>())
                    allOk = ReadObjectRaw(sub, child, recursive, clearFirst, {}, unreadable) && allOk;
            }
            continue;
        }
        if (!p.Meta.isWritable()) continue;

        if (p.Kind == TPropKind::Integer && p.Meta.isEnumType() && p.Meta.enumerator().isFlag()) {
            const QMetaEnum e = p.Meta.enumerator();
            // Starts from the object's present value, so a member that is missing or unreadable
            // keeps its bit. With 5 present and the member 4 stored as false, 5 & ~4 leaves 1.
            int n = p.Meta.read(obj).toInt();
            for (int i : FlagMembers(e)) {
                bool member = false;
                const auto text = ReadRaw(sub + KSep + QLatin1String(e.key(i)));
                if (!text || !ReadBoolText(*text, member)) continue;
                n = member ? (n | e.value(i)) : (n & ~e.value(i));
            }
            p.Meta.write(obj, n);
            continue;
        }

        const std::optional<QString> text = ReadRaw(sub);
        if (!text) continue;  // not stored: the constructor's default stays
        // Stays invalid until a text has been understood; that is how the end of the loop tells a
        // value to set from one to leave alone.
        QVariant value;
        switch (p.Kind) {
            case TPropKind::Boolean: {
                bool b = false;
                if (ReadBoolText(*text, b)) value = b;
                break;
            }
            case TPropKind::Integer: {
                int n = 0;
                if (p.Meta.isEnumType()) {
                    const QMetaEnum e = p.Meta.enumerator();
                    const QString t = text->trimmed();
                    // The enumeration's names are matched first, whatever their case. The number
                    // reading below serves plain integers and enumerations stored as numbers.
                    for (int i = 0; i < e.keyCount(); ++i) {
                        if (t.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
                            value = e.value(i);
                            break;
                        }
                    }
                }
                if (!value.isValid() && StrictStrToInt(*text, n)) value = n;
                break;
            }
            case TPropKind::Cardinal: {
                bool ok = false;
                const uint n = text->trimmed().toUInt(&ok, 10);
                if (ok) value = n;
                break;
            }
            case TPropKind::Int64: {
                bool ok = false;
                const qint64 n = text->trimmed().toLongLong(&ok, 10);
                if (ok) {
                    value = n;
                } else {
                    // A bad 64-bit integer is the only simple value that is reported and fails the
                    // read; the other kinds just leave the property as it is.
                    ReportError(QStringLiteral("'%1' is not a valid integer value for %2").arg(*text, sub));
                    allOk = false;
                }
                break;
            }
            case TPropKind::Float: {
                double d = 0;
                // Accepted here although WriteObjectRaw refuses this kind, so a number that came
                // into the storage by another way can still be read.
                if (LenientStrToFloat(*text, d)) value = d;
                break;
            }
            case TPropKind::DateTime: {
                TDateTime dt = 0;
                if (StorageTextToDateTime(*text, dt)) value = dt;
                break;
            }
            case TPropKind::String:
                value = *text;
                break;
            case TPropKind::Unknown:
                if (IsDateTimeType(p.Meta)) {
                    TDateTime dt = 0;
                    // The empty text stands for an invalid date and is set as such. It must be
                    // caught first, since StorageTextToDateTime refuses it and the property would
                    // keep its old value.
                    if (text->isEmpty())
                        value = QDateTime();
                    else if (StorageTextToDateTime(*text, dt))
                        value = DateTimeToQDateTime(dt);
                }
                break;
            default:
                break;
        }
        if (value.isValid()) {
            p.Meta.write(obj, value);
        } else if (unreadable && !p.Meta.isEnumType() &&
                   (p.Kind == TPropKind::Boolean || p.Kind == TPropKind::Integer ||
                    p.Kind == TPropKind::Cardinal || p.Kind == TPropKind::Int64)) {
            // Holds the bare property name without its path, so equal names in different children
            // look alike. Enumerations, floating-point values and dates that cannot be read are
            // not listed.
            unreadable->append(p.Name);
        }
    }
    return allOk;
}
