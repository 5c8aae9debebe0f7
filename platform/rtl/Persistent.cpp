/*
 * Copies, compares, reads, writes and lists the declared Qt properties of an object at run time.
 * Properties and Find walk the meta-object and give each property a kind through KindOf; the other
 * functions choose their handling by that kind. Plain values go through QVariant, while string
 * lists and sub-objects are reached by pointer and changed in place. Class info entries mark which
 * doubles are date-times and which values are secret. Assign, Equal and Dump descend into
 * sub-objects by calling themselves.
 */
#include "Persistent.h"

#include <QMetaObject>

TPersistent::TPersistent(QObject* parent) : QObject(parent) {}

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent& source)
{
    // The source may be of another class: properties are paired by name and kind, and those
    // without a partner are left alone.
    if (&source != this) Published::Assign(this, &source);
}

namespace {

// True when the class that declares p names it in its class info key (a
// ","-separated list of property names).
bool ListedInClassInfo(const QMetaProperty& p, const char* key)
{
    // The search starts at the class declaring p, so an entry added in a class derived from it has
    // no effect on p.
    const QMetaObject* mo = p.enclosingMetaObject();
    if (!mo) return false;
    const int idx = mo->indexOfClassInfo(key);
    if (idx < 0) return false;
    const QByteArray name(p.name());
    // Spaces around an item are ignored, but the name must match in case, unlike the lookup in
    // Find.
    for (const QByteArray& item : QByteArray(mo->classInfo(idx).value()).split(','))
        if (item.trimmed() == name) return true;
    return false;
}

bool IsDateTimeProperty(const QMetaProperty& p)
{
    return ListedInClassInfo(p, KDateTimePropertiesInfo);
}

TPropKind KindOf(const QMetaProperty& p)
{
    const QMetaType t = p.metaType();
    switch (t.id()) {
    case QMetaType::Bool:
        return TPropKind::Boolean;
    case QMetaType::Int:
        return TPropKind::Integer;
    case QMetaType::UInt:
        return TPropKind::Cardinal;
    case QMetaType::LongLong:
        return TPropKind::Int64;
    case QMetaType::Double:
        // Both kinds are plain doubles to the meta-object system, so only the class info can tell
        // them apart.
        return IsDateTimeProperty(p) ? TPropKind::DateTime : TPropKind::Float;
    case QMetaType::QString:
        return TPropKind::String;
    default:
        break;
    }
    // Tested before the general QObject pointer check, so that a string list never comes out as
    // Object.
    if (t == QMetaType::fromType<TStringList*>()) return TPropKind::StringList;
    if (t.flags() & QMetaType::PointerToQObject) return TPropKind::Object;
    // An enum has its own type id and so misses the switch; it is handled as its number.
    if (p.isEnumType()) return TPropKind::Integer;
    return TPropKind::Unknown;
}

}  // namespace

namespace Published {

QList<TPropInfo> Properties(const QObject* obj)
{
    QList<TPropInfo> out;
    // A null object has no properties, which lets Dump take an unset sub-object and produce no
    // lines.
    if (!obj) return out;
    const QMetaObject* mo = obj->metaObject();
    // QObject's own properties (objectName) are not settings.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        TPropInfo info;
        info.Name = QString::fromLatin1(p.name());
        info.Kind = KindOf(p);
        info.Meta = p;
        out.append(info);
    }
    return out;
}

bool Find(const QObject* obj, const QString& name, TPropInfo& info)
{
    if (!obj) return false;
    const QMetaObject* mo = obj->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // Settings names match in any case; info receives the name as declared. It stays untouched
        // when nothing matches.
        if (name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0) {
            info.Name = QString::fromLatin1(p.name());
            info.Kind = KindOf(p);
            info.Meta = p;
            return true;
        }
    }
    return false;
}

QVariant Get(const QObject* obj, const QString& name)
{
    TPropInfo info;
    if (!Find(obj, name, info)) return {};
    // Lists and objects give an invalid QVariant, the same answer as for an unknown name; use
    // StringList and Object for those.
    if (info.Kind == TPropKind::StringList || info.Kind == TPropKind::Object || info.Kind == TPropKind::Unknown)
        return {};
    QVariant v = info.Meta.read(obj);
    // Callers see an enum as a plain int, the form Set accepts back.
    if (info.Meta.isEnumType()) return QVariant(v.toInt());
    return v;
}

bool Set(QObject* obj, const QString& name, const QVariant& value)
{
    TPropInfo info;
    if (!Find(obj, name, info) || !info.Meta.isWritable()) return false;
    QVariant v = value;
    switch (info.Kind) {
    case TPropKind::Boolean:
        // Text is checked by hand because QVariant turns nearly any non-empty string into true.
        // Here "yes" is refused and the property keeps its value.
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
                v = true;
            else if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0"))
                v = false;
            else
                return false;
        }
        if (!v.convert(QMetaType::fromType<bool>())) return false;
        break;
    case TPropKind::Integer: {
        bool ok = false;
        // Text is trimmed first, so " 42 " gives 42, while "4x" fails and leaves the property as
        // it was. The other number kinds follow the same pattern.
        const int n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt(&ok) : v.toInt(&ok);
        if (!ok) return false;
        v = n;
        break;
    }
    case TPropKind::Cardinal: {
        bool ok = false;
        const uint n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toUInt(&ok) : v.toUInt(&ok);
        if (!ok) return false;
        v = n;
        break;
    }
    case TPropKind::Int64: {
        bool ok = false;
        const qint64 n =
            v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
        if (!ok) return false;
        v = n;
        break;
    }
    case TPropKind::Float:
    case TPropKind::DateTime: {
        bool ok = false;
        // QString reads numbers in the C locale, so "1.5" is accepted and "1,5" refused whatever
        // the user's language.
        const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        if (!ok) return false;
        v = d;
        break;
    }
    case TPropKind::String:
        if (!v.convert(QMetaType::fromType<QString>())) return false;
        break;
    // Lists and sub-objects can't be replaced through Set; their contents are edited through the
    // pointers from StringList and Object.
    default:
        return false;
    }
    return info.Meta.write(obj, v);
}

TStringList* StringList(const QObject* obj, const QString& name)
{
    TPropInfo info;
    if (!Find(obj, name, info) || info.Kind != TPropKind::StringList) return nullptr;
    // This is the object's own list, not a copy, so edits change the object directly.
    return info.Meta.read(obj).value<TStringList*>();
}

QObject* Object(const QObject* obj, const QString& name)
{
    TPropInfo info;
    if (!Find(obj, name, info) || info.Kind != TPropKind::Object) return nullptr;
    return info.Meta.read(obj).value<QObject*>();
}

void Assign(QObject* dest, const QObject* source)
{
    if (!dest || !source || dest == source) return;
    for (const TPropInfo& sp : Properties(source)) {
        TPropInfo dp;
        // Kinds must agree as well as names: a Float is not copied into a DateTime, though both
        // hold a double.
        if (!Find(dest, sp.Name, dp) || dp.Kind != sp.Kind) continue;
        switch (sp.Kind) {
        case TPropKind::StringList: {
            TStringList* d = dp.Meta.read(dest).value<TStringList*>();
            const TStringList* s = sp.Meta.read(source).value<TStringList*>();
            // If both objects share one list, Clear would empty the source before it is read.
            if (d && s && d != s) {
                d->Clear();
                d->AddStrings(s->ToQStringList());
            }
            break;
        }
        case TPropKind::Object: {
            QObject* d = dp.Meta.read(dest).value<QObject*>();
            const QObject* s = sp.Meta.read(source).value<QObject*>();
            // Copies contents and keeps the pointer, so dest never ends up holding the source's
            // sub-object. A null on either side leaves dest as it is. Sub-objects must not lead
            // back to their owner, or the recursion may not end.
            if (d && s) Assign(d, s);
            break;
        }
        case TPropKind::Unknown:
            break;
        default:
            if (dp.Meta.isWritable()) dp.Meta.write(dest, sp.Meta.read(source));
            break;
        }
    }
}

bool Equal(const QObject* a, const QObject* b, QString* diff)
{
    // Two nulls are equal; a null and an object are not.
    if (!a || !b) return a == b;
    const QList<TPropInfo> pa = Properties(a);
    const QList<TPropInfo> pb = Properties(b);
    if (pa.size() != pb.size()) {
        if (diff) *diff = QStringLiteral("property count");
        return false;
    }
    // Properties are compared by position, so both objects need the same ones in the same order.
    // The first difference ends the search and is the one reported.
    for (int i = 0; i < pa.size(); ++i) {
        const TPropInfo& x = pa[i];
        const TPropInfo& y = pb[i];
        if (x.Name != y.Name || x.Kind != y.Kind) {
            if (diff) *diff = x.Name;
            return false;
        }
        bool same = true;
        switch (x.Kind) {
        case TPropKind::StringList: {
            const TStringList* sa = x.Meta.read(a).value<TStringList*>();
            const TStringList* sb = y.Meta.read(b).value<TStringList*>();
            same = (sa && sb) ? *sa == *sb : sa == sb;
            break;
        }
        case TPropKind::Object: {
            QString sub;
            same = Equal(x.Meta.read(a).value<QObject*>(), y.Meta.read(b).value<QObject*>(), &sub);
            // Each level puts its own name in front, so a differing Size inside Font is reported
            // as "Font.Size".
            if (!same && diff) *diff = x.Name + QLatin1Char('.') + sub;
            if (!same) return false;
            break;
        }
        // Values of an unknown kind count as equal, matching Assign, which does not copy them.
        case TPropKind::Unknown:
            break;
        default:
            same = x.Meta.read(a) == y.Meta.read(b);
            break;
        }
        if (!same) {
            if (diff) *diff = x.Name;
            return false;
        }
    }
    return true;
}

bool IsSecret(const TPropInfo& info)
{
    return ListedInClassInfo(info.Meta, KSecretPropertiesInfo);
}

QStringList Dump(const QObject* obj)
{
    QStringList out;
    for (const TPropInfo& p : Properties(obj)) {
        switch (p.Kind) {
        case TPropKind::StringList: {
            const TStringList* s = p.Meta.read(obj).value<TStringList*>();
            out << p.Name + QLatin1Char('=') + (s ? s->CommaText() : QString());
            break;
        }
        case TPropKind::Object:
            // The lines of a sub-object get its property name in front, so "Size=10" becomes
            // "Font.Size=10".
            for (const QString& line : Dump(p.Meta.read(obj).value<QObject*>()))
                out << p.Name + QLatin1Char('.') + line;
            break;
        default: {
            QString value = p.Meta.read(obj).toString();
            // An empty secret is printed as empty, so the output still shows whether one has been
            // set.
            if (!value.isEmpty() && IsSecret(p)) value = QStringLiteral("***");
            out << p.Name + QLatin1Char('=') + value;
            break;
        }
        }
    }
    return out;
}

}  // namespace Published
