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
class TPersistent : public QObject {
    Q_OBJECT
public:
    explicit TPersistent(QObject* parent = nullptr);
    ~TPersistent() override;

    // Copies every published property of source, deep for string lists and
    // sub-objects. Source may be of another class: only properties of the
    // same name and kind are copied.
    virtual void Assign(const TPersistent& source);
};

enum class TPropKind { Boolean, Integer, Cardinal, Int64, Float, String, StringList, Object, Unknown };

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
// One "Name=Value" line per property, sub-objects prefixed "Name.", for logs and tests.
QStringList Dump(const QObject* obj);

}  // namespace Published
