#pragma once

#include "StringList.h"

#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVariant>

// Base of every object whose settings are stored, sent as JSON, exported or
// shown in the editor. Published properties are Q_PROPERTYs, listed in
// declaration order (base class first). Supported kinds: bool, int, qint64,
// uint, double, QString, TStringList* (owned by the object) and pointers to
// TPersistent sub-objects (owned by the object). The constructor sets every
// default, so a freshly made instance is the default state.
// A persistent object is also a TObject, so a string list can hold it beside
// an entry and, when the list owns its objects, free it (worker modules hang
// on the entries of a rule's destination list that way).
class TPersistent : public QObject, public TObject {
    Q_OBJECT
public:
    explicit TPersistent(QObject* parent = nullptr);
    ~TPersistent() override;

    // Copies every published property of source, deep for string lists and
    // sub-objects. Source may be of another class: only properties of the
    // same name and kind are copied.
    virtual void Assign(const TPersistent& source);
};

enum class TPropKind { Boolean, Integer, Cardinal, Int64, Float, String, StringList, Object, Unknown, DateTime };

// A TDateTime property is a double to the meta-object system; a class names
// its date-time properties in one class info so the walker reports them as
// TPropKind::DateTime (stored as date text, not as a number):
//   Q_CLASSINFO("DateTimeProperties", "InclDateOlderAbs,InclDateYoungerAbs")
inline constexpr char KDateTimePropertiesInfo[] = "DateTimeProperties";

// Properties that hold a secret (kept scrambled): storage, JSON and export
// carry them as they stand, but Dump, which feeds logs, masks them:
//   Q_CLASSINFO("SecretProperties", "Password")
inline constexpr char KSecretPropertiesInfo[] = "SecretProperties";

struct TPropInfo {
    QString Name;
    TPropKind Kind = TPropKind::Unknown;
    QMetaProperty Meta;
    bool Writable() const { return Meta.isWritable(); }
};

// The property walker: one mechanism for storage, JSON, templates, export,
// the report and the editor.
namespace Published {

// Published properties of obj in declaration order (QObject's objectName excluded).
QList<TPropInfo> Properties(const QObject* obj);
// Looks up one property by name (case-insensitive, as stored keys are); false when absent.
bool Find(const QObject* obj, const QString& name, TPropInfo& info);

// Scalar value of a Boolean, Integer, Cardinal, Int64, Float or String property.
QVariant Get(const QObject* obj, const QString& name);
// Sets a scalar property, converting from the given value; false when the
// property is absent, read-only, not scalar or the value does not convert.
bool Set(QObject* obj, const QString& name, const QVariant& value);

// The string list or sub-object behind a property (nullptr when absent).
TStringList* StringList(const QObject* obj, const QString& name);
QObject* Object(const QObject* obj, const QString& name);

// Deep copy of every published property that both objects share.
void Assign(QObject* dest, const QObject* source);
// Deep comparison of published values; the first difference goes to diff.
bool Equal(const QObject* a, const QObject* b, QString* diff = nullptr);
// Whether the property's class lists it as a secret.
bool IsSecret(const TPropInfo& info);
// One "Name=Value" line per property, sub-objects prefixed "Name.", for logs and
// tests; a secret that is set shows as "***".
QStringList Dump(const QObject* obj);

}  // namespace Published
