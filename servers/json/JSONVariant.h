#pragma once

// JSON documents as values: TJSONVariant is one value (empty, null, Boolean,
// 64-bit integer, float, date-time, string or a nested document) and
// TJSONVariantData one document (an object with named members in document
// order, duplicates kept, or an array). Copies are deep.

#include "DateUtils.h"
#include "RtlTypes.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

// Raised by document operations; the unit's entry points catch it.
class EJSONException : public Exception {
public:
    using Exception::Exception;
};

// Type codes of values; documents carry JSONVariantType.
enum TJSONVarType : quint16 {
    varEmpty = 0x0000,
    varNull = 0x0001,
    varDouble = 0x0005,
    varDate = 0x0007,
    varBoolean = 0x000B,
    varInt64 = 0x0014,
    varString = 0x0102,
};
inline constexpr quint16 JSONVariantType = 0x0110;

enum TJSONVariantKind { jvUndefined, jvObject, jvArray };

class TJSONVariantData;

class TJSONVariant {
public:
    TJSONVariant() = default;
    TJSONVariant(bool value);
    TJSONVariant(int value);
    TJSONVariant(qint64 value);
    TJSONVariant(double value);
    TJSONVariant(const char* value) = delete;  // would silently become a Boolean
    TJSONVariant(const QString& value);
    TJSONVariant(QString&& value);
    TJSONVariant(const TJSONVariantData& value);
    TJSONVariant(TJSONVariantData&& value);
    static TJSONVariant Null();
    static TJSONVariant FromDateTime(TDateTime value);

    TJSONVariant(const TJSONVariant& other);
    TJSONVariant(TJSONVariant&& other) noexcept;
    TJSONVariant& operator=(const TJSONVariant& other);
    TJSONVariant& operator=(TJSONVariant&& other) noexcept;
    ~TJSONVariant();

    quint16 VType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    bool IsDocument() const { return FType == JSONVariantType; }

    // Scalar contents; meaningful only for the matching type.
    bool AsBoolean() const { return FScalar.Bool; }
    qint64 AsInt64() const { return FScalar.Int; }
    double AsDouble() const { return FScalar.Float; }
    const QString& AsString() const { return FString; }

    // The document this value holds; "JSONVariantData.Data(%d<>JSONVariant)"
    // for any other value.
    const TJSONVariantData& Data() const;
    TJSONVariantData& Data();

    // The member of that name (a copy), null when absent or not a document.
    TJSONVariant Value(const QString& name) const;
    // Replaces the member of that name, else appends it.
    void SetValue(const QString& name, const TJSONVariant& value);

    // A document's JSON text; a scalar's plain text (null and empty give "").
    QString ToString() const;
    void Clear();

private:
    friend class TJSONParser;
    friend struct TJSONMapper;
    quint16 FType = varEmpty;
    union {
        bool Bool;
        qint64 Int;
        double Float;
    } FScalar{};
    QString FString;
    std::unique_ptr<TJSONVariantData> FData;
};
Q_DECLARE_TYPEINFO(TJSONVariant, Q_RELOCATABLE_TYPE);

class QObject;

class TJSONVariantData {
public:
    TJSONVariantData() = default;

    quint16 VType() const { return JSONVariantType; }
    TJSONVariantKind VKind() const { return FKind; }
    int VCount() const { return int(FValues.size()); }

    // An empty document of kind jvUndefined.
    void Init();
    // Parses: an object or array as parsed; "null" gives an empty object;
    // anything else an undefined document.
    void Init(const QString& json);
    // An array document of the given values.
    void InitFrom(const QList<TJSONVariant>& values);
    // Parses one value from the start of the text (the rest is ignored); true
    // when it is an object or an array. Longer texts than maxLength, deeper
    // nesting than KJSONMaxDepth and containers of more than KJSONMaxItems
    // fail; error (when given) gets the reason.
    bool FromJSON(const QString& json, qsizetype maxLength = -1, QString* error = nullptr);
    QString ToJSON() const;
    void AppendJSON(QString& out) const;

    // Fills the published properties of instance from an object document;
    // true also when no member matched. A conversion error raises
    // EConvertError before anything of instance changed.
    bool ToObject(QObject* instance) const;
    // Creates an object by its "ClassName" member; no class is registered
    // for creation by name, so there is none.
    QObject* ToNewObject() const;

    void AddValue(const TJSONVariant& value);
    void AddValue(TJSONVariant&& value);
    void AddNameValue(const QString& name, const TJSONVariant& value);
    void AddNameValue(const QString& name, TJSONVariant&& value);
    // Appends an empty document to an array and returns it; the pointer stays
    // valid while that item stays in place (documents live on the heap).
    TJSONVariantData* AddItem();

    // Position of a member (exact name), -1 when absent.
    int NameIndex(const QString& name) const;
    QString Name(int index) const;
    TJSONVariant Value(int index) const;
    TJSONVariant Value(const QString& name) const;
    // Replaces the member of that name, else appends it.
    void SetValue(const QString& name, const TJSONVariant& value);
    // The member as a nested document, nullptr when absent or not a document.
    TJSONVariantData* Data(const QString& name) const;
    // The nested object at a dotted path ("a.b"), made where missing; a
    // value that is not a document on the way is replaced.
    TJSONVariantData* EnsureData(const QString& path);
    // Sets the member named by the path's last part inside EnsureData(rest).
    void SetPath(const QString& path, const TJSONVariant& value);

private:
    friend class TJSONParser;
    friend struct TJSONMapper;
    void Grow();
    void Trim();

    TJSONVariantKind FKind = jvUndefined;
    // std::vector, not QList: QList::reserve copies its items, and a copy of
    // a document is a new one, so pointers handed out would dangle.
    std::vector<QString> FNames;
    std::vector<TJSONVariant> FValues;
};

// Kind and count of any value: jvUndefined and 0 for what is not a document.
TJSONVariantKind JSONVariantKind(const TJSONVariant& value);
int JSONVariantCount(const TJSONVariant& value);
