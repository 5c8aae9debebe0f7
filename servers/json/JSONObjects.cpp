// Objects to JSON and back through the published-property walker: the
// writer walks the properties in declaration order; the mapper converts every
// member of a document first and assigns only when all of them converted, so
// a failed reading leaves the object as it was.

#include "JSON.h"
#include "Persistent.h"
#include "StringList.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QObject>

#include <cmath>
#include <limits>

namespace {

// Byte arrays have no property kind of their own; they arrive as Unknown and are told apart by
// their meta type.
bool IsByteArray(const TPropInfo& p)
{
    return p.Kind == TPropKind::Unknown && p.Meta.metaType() == QMetaType::fromType<QByteArray>();
}

// Declared ahead because AppendObject and AppendProperty call each other for nested objects.
void AppendObject(QString& out, const QObject* obj, bool storeClassName);

void AppendStringList(QString& out, const TStringList* list)
{
    if (!list) {
        out += QLatin1String("null");
        return;
    }
    out += u'[';
    for (int i = 0; i < list->Count(); ++i) {
        if (i) out += u',';
        AppendJSONString(out, list->Get(i));
    }
    out += u']';
}

void AppendProperty(QString& out, const QObject* obj, const TPropInfo& p)
{
    switch (p.Kind) {
    case TPropKind::Boolean:
        out += p.Meta.read(obj).toBool() ? u'1' : u'0';
        break;
    case TPropKind::Integer:
        out += QString::number(p.Meta.read(obj).toInt());
        break;
    case TPropKind::Cardinal:
        out += QString::number(p.Meta.read(obj).toUInt());
        break;
    case TPropKind::Int64:
        out += QString::number(p.Meta.read(obj).toLongLong());
        break;
    case TPropKind::DateTime:
        // This throws for a date out of range. The exception passes through all nested levels up
        // to the public writer, which turns it into the error text.
        AppendJSONString(out, FormatIso8601DateTime(p.Meta.read(obj).toDouble()));
        break;
    case TPropKind::Float:
        out += FormatJSONFloat(p.Meta.read(obj).toDouble());
        break;
    case TPropKind::String:
        AppendJSONString(out, p.Meta.read(obj).toString());
        break;
    case TPropKind::StringList:
        AppendStringList(out, p.Meta.read(obj).value<TStringList*>());
        break;
    case TPropKind::Object:
        // Nested objects are written without a class name, even when the outermost one has it.
        AppendObject(out, p.Meta.read(obj).value<QObject*>(), false);
        break;
    default:
        if (IsByteArray(p))
            AppendJSONString(out, EncodeJSONBase64(p.Meta.read(obj).toByteArray()));
        else
            out += QLatin1String("null");
        break;
    }
}

void AppendObject(QString& out, const QObject* obj, bool storeClassName)
{
    const QList<TPropInfo> props = Published::Properties(obj);
    // This test comes before obj is dereferenced for its class name. It also guarantees that at
    // least one property follows, so the comma after "ClassName" is never left dangling.
    if (props.isEmpty()) {
        out += QLatin1String("null");
        return;
    }
    out += u'{';
    if (storeClassName) {
        out += QLatin1String("\"ClassName\":");
        AppendJSONString(out, QString::fromLatin1(obj->metaObject()->className()));
        out += u',';
    }
    for (qsizetype i = 0; i < props.size(); ++i) {
        if (i) out += u',';
        AppendJSONString(out, props[i].Name);
        out += u':';
        AppendProperty(out, obj, props[i]);
    }
    out += u'}';
}

// Puts the property's name in front of the reason. Being noreturn, it lets the converters below
// end a switch branch without a break or a return value.
[[noreturn]] void ConvertError(const TPropInfo& p, const QString& what)
{
    throw EConvertError(p.Name + QLatin1String(": ") + what);
}

// The form of a value used in error messages. Strings are cut to 40 characters and quoted, and
// arrays and objects are only named, so a large document cannot flood the message.
QString Shown(const TJSONVariant& v)
{
    switch (v.VType()) {
    case varNull:
    case varEmpty:
        return QStringLiteral("null");
    case JSONVariantType:
        return v.Data().VKind() == jvArray ? QStringLiteral("an array") : QStringLiteral("an object");
    case varString:
        return QuoteJSONString(v.AsString().left(40));
    default:
        return v.ToString();
    }
}

// Nearest integer (ties to even); false beyond the 64-bit range.
bool FloatToInt64(double d, qint64& out)
{
    if (!std::isfinite(d)) return false;
    const double r = std::nearbyint(d);
    // The bounds differ on purpose: -2^63 fits a qint64 but 2^63 does not, and its largest value,
    // 2^63 - 1, has no exact double. Casting a double beyond the range would be undefined, so the
    // test precedes the cast.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    out = qint64(r);
    return true;
}

qint64 ToInt64(const TPropInfo& p, const TJSONVariant& v)
{
    qint64 out = 0;
    switch (v.VType()) {
    case varInt64:
        return v.AsInt64();
    case varBoolean:
        return v.AsBoolean() ? 1 : 0;
    case varDouble:
    case varDate:
        if (FloatToInt64(v.AsDouble(), out)) return out;
        ConvertError(p, Shown(v) + QLatin1String(" is beyond the range of a 64-bit integer"));
    case varString: {
        bool ok = false;
        const QString s = v.AsString().trimmed();
        // The integer reading goes first because a double would lose digits above 2^53. The second
        // attempt, through a double, takes texts such as "1e3" (1000) or "2.5" (2).
        out = s.toLongLong(&ok);
        if (ok) return out;
        const double d = s.toDouble(&ok);
        if (ok && FloatToInt64(d, out)) return out;
        ConvertError(p, Shown(v) + QLatin1String(" is not an integer"));
    }
    default:
        ConvertError(p, Shown(v) + QLatin1String(" is not an integer"));
    }
}

double ToDouble(const TPropInfo& p, const TJSONVariant& v)
{
    switch (v.VType()) {
    case varInt64:
        // Integers beyond 2^53 may be rounded here, as a double has no more digits for them.
        return double(v.AsInt64());
    case varBoolean:
        return v.AsBoolean() ? 1 : 0;
    case varDouble:
    case varDate:
        return v.AsDouble();
    case varString: {
        bool ok = false;
        const double d = v.AsString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
        break;
    }
    default:
        break;
    }
    ConvertError(p, Shown(v) + QLatin1String(" is not a number"));
}

// Any number other than zero counts as true, also inside a string: "0.5" is true and "0" is false.
// An empty string is neither a word nor a number and raises an error, as does null.
bool ToBoolean(const TPropInfo& p, const TJSONVariant& v)
{
    switch (v.VType()) {
    case varBoolean:
        return v.AsBoolean();
    case varInt64:
        return v.AsInt64() != 0;
    case varDouble:
        return v.AsDouble() != 0;
    case varString: {
        const QString s = v.AsString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (ok) return d != 0;
        break;
    }
    default:
        break;
    }
    ConvertError(p, Shown(v) + QLatin1String(" is not a Boolean"));
}

void CheckRange(const TPropInfo& p, qint64 v, qint64 lo, qint64 hi)
{
    if (v < lo || v > hi)
        ConvertError(p, QStringLiteral("%1 is out of range (%2..%3)").arg(v).arg(lo).arg(hi));
}

// The ordinal an integer, enumeration or set property may take.
int ToOrdinal(const TPropInfo& p, const TJSONVariant& v)
{
    // The range check must come before the casts to int and uint below; otherwise a large number
    // could wrap round to a valid ordinal.
    const qint64 n = ToInt64(p, v);
    CheckRange(p, n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (p.Meta.isEnumType()) {
        const QMetaEnum e = p.Meta.enumerator();
        if (e.isFlag()) {
            // Collects every bit the set defines. With flags 1, 2 and 4 the mask is 7, so 5 passes
            // and 8 is refused. Zero, the empty set, always passes.
            uint all = 0;
            for (int i = 0; i < e.keyCount(); ++i) all |= uint(e.value(i));
            if (uint(n) & ~all) ConvertError(p, QStringLiteral("%1 holds flags the set does not have").arg(n));
        } else if (!e.valueToKey(int(n))) {
            ConvertError(p, QStringLiteral("%1 is no value of the enumeration").arg(n));
        }
    }
    return int(n);
}

}  // namespace

// Converts every member first (any failure raises before a property changed),
// then assigns in document order.
struct TJSONMapper {
    // One pending assignment, in one of two forms: a property write through Target, Meta and
    // Value, or, when List is set, a replacement of that list's lines. The pointers are borrowed,
    // so the objects must live until Apply has run.
    struct Write {
        QObject* Target = nullptr;
        QMetaProperty Meta;
        QVariant Value;
        TStringList* List = nullptr;  // set: replace the list's lines with Lines
        QStringList Lines;
    };
    std::vector<Write> Writes;
    // Set when the document is the mapper's to consume: strings are moved
    // out of it rather than shared.
    bool Consume = false;

    // With Consume set, this empties the string inside v despite the const reference, so a value
    // may be read through here only once and the document is spent afterwards, even when a later
    // member fails to convert.
    QString Text(const TJSONVariant& v) const
    {
        if (Consume && v.FType == varString) return std::move(const_cast<TJSONVariant&>(v).FString);
        return v.ToString();
    }

    // Members without a matching property are skipped. If a name occurs twice, both values are
    // staged and the later one wins in Apply. False means only that doc is not an object; values
    // that do not convert throw.
    bool StageObject(QObject* target, const TJSONVariantData& doc)
    {
        if (doc.FKind != jvObject) return false;
        TPropInfo p;
        for (size_t i = 0; i < doc.FValues.size(); ++i)
            if (Published::Find(target, doc.FNames[i], p)) StageMember(target, p, doc.FValues[i]);
        return true;
    }

    void StageScalar(QObject* target, const TPropInfo& p, QVariant value)
    {
        // Read-only properties are passed over silently, but the value has been converted by then,
        // so a bad value for one still fails the whole document.
        if (!p.Meta.isWritable()) return;
        Write w;
        w.Target = target;
        w.Meta = p.Meta;
        w.Value = std::move(value);
        Writes.push_back(std::move(w));
    }

    void StageMember(QObject* target, const TPropInfo& p, const TJSONVariant& v)
    {
        switch (p.Kind) {
        case TPropKind::Boolean:
            StageScalar(target, p, ToBoolean(p, v));
            break;
        case TPropKind::Integer:
            // This kind also covers enumerations and sets, whose values ToOrdinal checks against
            // their declared members.
            StageScalar(target, p, ToOrdinal(p, v));
            break;
        case TPropKind::Cardinal: {
            // Read as 64-bit first, so that negative numbers and those above the unsigned 32-bit
            // range are seen and refused instead of wrapping.
            const qint64 n = ToInt64(p, v);
            CheckRange(p, n, 0, std::numeric_limits<uint>::max());
            StageScalar(target, p, uint(n));
            break;
        }
        case TPropKind::Int64:
            StageScalar(target, p, ToInt64(p, v));
            break;
        case TPropKind::DateTime: {
            // Strings are read as ISO 8601 text, anything else as the raw day number. An
            // impossible day such as February 30 throws from the parser.
            const double d = v.VType() == varString ? ParseIso8601DateTime(v.AsString()) : ToDouble(p, v);
            if (!IsValidDateTime(d)) ConvertError(p, Shown(v) + QLatin1String(" is outside the years 1 to 9999"));
            StageScalar(target, p, d);
            break;
        }
        case TPropKind::Float:
            StageScalar(target, p, ToDouble(p, v));
            break;
        case TPropKind::String:
            StageScalar(target, p, Text(v));
            break;
        case TPropKind::StringList: {
            // null leaves the list as it is, while an empty array stages a write without lines and
            // so clears it.
            if (v.IsNull() || v.IsEmpty()) break;
            TStringList* list = p.Meta.read(target).value<TStringList*>();
            const TJSONVariantData& doc = v.Data();
            if (!list || doc.FKind != jvArray) break;
            Write w;
            w.List = list;
            w.Lines.reserve(qsizetype(doc.FValues.size()));
            // Items that are not strings are taken in their text form, so numbers in the array
            // become lines too.
            for (const TJSONVariant& item : doc.FValues) w.Lines.append(Text(item));
            Writes.push_back(std::move(w));
            break;
        }
        case TPropKind::Object: {
            if (v.IsNull() || v.IsEmpty()) break;
            QObject* sub = p.Meta.read(target).value<QObject*>();
            if (!sub) break;  // made only by a registered class name, and none is registered
            // The existing sub-object is filled in place, and its members join the same Writes. A
            // bad value at any depth therefore stops the whole document before anything changes.
            // Properties the document does not mention keep their values.
            StageObject(sub, v.Data());
            break;
        }
        default:
            if (IsByteArray(p)) {
                QByteArray bytes;
                // A value that is not a string, null included, leaves bytes empty, so null clears
                // a byte array, whereas it leaves a list or sub-object alone.
                if (v.VType() == varString && !v.AsString().isEmpty()) DecodeJSONBase64(v.AsString(), bytes);
                StageScalar(target, p, bytes);
            }
            break;
        }
    }

    // Must run only after staging has succeeded, since there is no rollback here. The list and
    // sub-object pointers were read during staging, so a property setter called here must not
    // delete or replace an object that a later write still targets.
    void Apply()
    {
        for (Write& w : Writes) {
            if (w.List) {
                w.List->Clear();
                w.List->SetCapacity(int(w.Lines.size()));
                w.List->AddStrings(w.Lines);
            } else {
                w.Meta.write(w.Target, w.Value);
            }
        }
    }
};

// Leaves the document intact, with its strings copied or shared, so it can be applied again. False
// means no instance or a document that is not an object; a value that does not convert throws
// EConvertError to the caller.
bool TJSONVariantData::ToObject(QObject* instance) const
{
    if (!instance) return false;
    TJSONMapper mapper;
    if (!mapper.StageObject(instance, *this)) return false;
    mapper.Apply();
    return true;
}

namespace {

// ToObject for a document nobody needs afterwards.
bool ConsumeIntoObject(TJSONVariantData& doc, QObject* instance)
{
    TJSONMapper mapper;
    mapper.Consume = true;
    if (!mapper.StageObject(instance, doc)) return false;
    mapper.Apply();
    return true;
}

}  // namespace

QString WriteObjectAsJSON(const QObject* instance, bool storeClassName, QString* error)
{
    try {
        // The text is built in a local string, so an exception midway discards the part already
        // written.
        QString out;
        AppendObject(out, instance, storeClassName);
        return out;
    } catch (const Exception& e) {
        if (error) *error = e.Message();
        return QString();
    }
}

QString WriteObjectListAsJSON(const QList<const QObject*>& items, bool storeClassName, QString* error)
{
    try {
        QString out;
        out += u'[';
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i) out += u',';
            // An entry that is nullptr is written as "null" and keeps its place in the array. One
            // entry that cannot be written makes the whole result empty.
            AppendObject(out, items[i], storeClassName);
        }
        out += u']';
        return out;
    } catch (const Exception& e) {
        if (error) *error = e.Message();
        return QString();
    }
}

namespace {

// Parses the text; kind is what it held.
bool ParseForReading(const QString& json, qsizetype maxLength, TJSONVariant& value, TJSONParserKind& kind,
                     QString* error)
{
    TJSONParser parser;
    parser.Init(json, 1, maxLength);
    kind = parser.GetNextJSON(value);
    // Bare numbers, strings and Booleans are refused here, even though the parser can read them.
    // An array passes, because both readers share this step and judge the kind themselves.
    if (kind == kObject || kind == kArray || kind == kNull) return true;
    if (error)
        *error = parser.Error().isEmpty() ? QStringLiteral("JSON text is no object") : parser.Error();
    return false;
}

}  // namespace

bool ReadObjectFromJSON(QObject* instance, const QString& json, QString* error, qsizetype maxLength)
{
    if (!instance) {
        if (error) *error = QStringLiteral("no object to read JSON into");
        return false;
    }
    TJSONVariant value;
    TJSONParserKind kind = kNone;
    if (!ParseForReading(json, maxLength, value, kind, error)) return false;
    // Must return before value.Data() is used, because null holds no document.
    if (kind == kNull) return true;  // an object without members
    try {
        // Only an object or an array gets this far, so false can only mean an array.
        if (ConsumeIntoObject(value.Data(), instance)) return true;
        if (error)
            *error = QStringLiteral("a JSON array does not map onto %1")
                         .arg(QString::fromLatin1(instance->metaObject()->className()));
    } catch (const Exception& e) {
        if (error) *error = e.Message();
    }
    return false;
}

bool ReadObjectListFromJSON(const QMetaObject& itemClass, const QString& json,
                            std::vector<std::unique_ptr<QObject>>& items, QString* error, qsizetype maxLength)
{
    TJSONVariant value;
    TJSONParserKind kind = kNone;
    if (!ParseForReading(json, maxLength, value, kind, error)) return false;
    // Unlike the reading of a single object, "null" is an error here.
    if (kind != kArray) {
        if (error) *error = QStringLiteral("JSON text is no array");
        return false;
    }
    // The new objects collect here and are freed by their unique_ptrs on any early return or
    // exception. items is replaced only at the end, which also destroys the objects it held
    // before.
    std::vector<std::unique_ptr<QObject>> made;
    try {
        TJSONVariantData& doc = value.Data();
        for (int i = 0; i < doc.VCount(); ++i) {
            std::unique_ptr<QObject> item(itemClass.newInstance());
            if (!item) {
                if (error) *error = QStringLiteral("%1 cannot be made").arg(QString::fromLatin1(itemClass.className()));
                return false;
            }
            if (!doc.Value(i).Data().ToObject(item.get())) {
                // i counts from zero, so "item 1" in the message is the second element.
                if (error) *error = QStringLiteral("item %1 of the JSON array does not map").arg(i);
                return false;
            }
            made.push_back(std::move(item));
        }
    } catch (const Exception& e) {
        if (error) *error = e.Message();
        return false;
    }
    items = std::move(made);
    return true;
}
