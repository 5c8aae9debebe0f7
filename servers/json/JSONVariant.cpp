/*
 * Holds JSON values and documents in memory, edits them by name, index or dotted path, and
 * converts them from and to text. A TJSONVariant owns its nested document through FData, and that
 * document owns further values, so copying or destroying one value covers the whole tree below it.
 * FType decides which of FScalar, FString and FData counts. A document starts as jvUndefined, and
 * the first add makes it an array or an object; in an object FNames[i] belongs to FValues[i],
 * while an array has no names. Parsing goes through TJSONParser, whose finished document is moved
 * in.
 */
#include "JSONVariant.h"

#include "JSON.h"
#include "JSONParser.h"

TJSONVariant::TJSONVariant(bool value) : FType(varBoolean)
{
    FScalar.Bool = value;
}

// Widened at once, so integers have the single type varInt64.
TJSONVariant::TJSONVariant(int value) : TJSONVariant(qint64(value)) {}

TJSONVariant::TJSONVariant(qint64 value) : FType(varInt64)
{
    FScalar.Int = value;
}

TJSONVariant::TJSONVariant(double value) : FType(varDouble)
{
    FScalar.Float = value;
}

TJSONVariant::TJSONVariant(const QString& value) : FType(varString), FString(value) {}

TJSONVariant::TJSONVariant(QString&& value) : FType(varString), FString(std::move(value)) {}

TJSONVariant::TJSONVariant(const TJSONVariantData& value)
    : FType(JSONVariantType), FData(std::make_unique<TJSONVariantData>(value))
{
}

TJSONVariant::TJSONVariant(TJSONVariantData&& value)
    : FType(JSONVariantType), FData(std::make_unique<TJSONVariantData>(std::move(value)))
{
}

TJSONVariant TJSONVariant::Null()
{
    TJSONVariant v;
    v.FType = varNull;
    return v;
}

TJSONVariant TJSONVariant::FromDateTime(TDateTime value)
{
    TJSONVariant v(value);
    // The value stays in FScalar.Float; only the type separates a date from a plain float, and
    // ToString chooses the ISO 8601 form by it.
    v.FType = varDate;
    return v;
}

// Cloning the document copies its values, which comes back here for each nested document, so the
// two trees share none of them.
TJSONVariant::TJSONVariant(const TJSONVariant& other)
    : FType(other.FType),
      FScalar(other.FScalar),
      FString(other.FString),
      FData(other.FData ? std::make_unique<TJSONVariantData>(*other.FData) : nullptr)
{
}

// noexcept matters: std::vector then moves its values when it grows instead of copying them.
// Nested documents stay where they are on the heap, and pointers from AddItem stay valid.
TJSONVariant::TJSONVariant(TJSONVariant&& other) noexcept
    : FType(other.FType), FScalar(other.FScalar), FString(std::move(other.FString)), FData(std::move(other.FData))
{
    // The document has left other, so its type must no longer claim one.
    other.FType = varEmpty;
}

TJSONVariant& TJSONVariant::operator=(const TJSONVariant& other)
{
    if (this != &other) {
        // Copy first: other may live inside this value's own document.
        TJSONVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TJSONVariant& TJSONVariant::operator=(TJSONVariant&& other) noexcept
{
    if (this != &other) {
        FType = other.FType;
        FScalar = other.FScalar;
        FString = std::move(other.FString);
        FData = std::move(other.FData);
        other.FType = varEmpty;
    }
    return *this;
}

// Defined here, where TJSONVariantData is complete; the class declaration sees only a forward
// declaration, and unique_ptr cannot delete an incomplete type.
TJSONVariant::~TJSONVariant() = default;

const TJSONVariantData& TJSONVariant::Data() const
{
    if (FType != JSONVariantType || !FData)
        throw EJSONException(QStringLiteral("JSONVariantData.Data(%1<>JSONVariant)").arg(FType));
    return *FData;
}

TJSONVariantData& TJSONVariant::Data()
{
    // Shares the check and the exception of the const overload; casting const away is sound
    // because this object is not const.
    return const_cast<TJSONVariantData&>(static_cast<const TJSONVariant*>(this)->Data());
}

TJSONVariant TJSONVariant::Value(const QString& name) const
{
    // Reading from a value that is no document gives null, whereas SetValue throws in the same
    // case.
    if (!IsDocument()) return Null();
    return FData->Value(name);
}

void TJSONVariant::SetValue(const QString& name, const TJSONVariant& value)
{
    if (!IsDocument()) throw EJSONException(QStringLiteral("Unexpected Value[] access"));
    FData->SetValue(name, value);
}

QString TJSONVariant::ToString() const
{
    switch (FType) {
    case varBoolean:
        return FScalar.Bool ? QStringLiteral("True") : QStringLiteral("False");
    case varInt64:
        return QString::number(FScalar.Int);
    case varDouble:
        return FormatJSONFloat(FScalar.Float);
    case varDate:
        return FormatIso8601DateTime(FScalar.Float);
    case varString:
        return FString;
    case JSONVariantType:
        return FData->ToJSON();
    default:
        return QString();
    }
}

void TJSONVariant::Clear()
{
    // FScalar may keep its old bits, since the type says that they do not count.
    FType = varEmpty;
    FString.clear();
    FData.reset();
}

// ---------------------------------------------------------------------------

void TJSONVariantData::Init()
{
    FKind = jvUndefined;
    FNames.clear();
    FValues.clear();
}

void TJSONVariantData::Init(const QString& json)
{
    // The parser's reason is dropped here and no length limit applies; FromJSON offers both.
    Init();
    TJSONParser parser;
    parser.Init(json);
    TJSONVariant value;
    const TJSONParserKind kind = parser.GetNextJSON(value);
    if (kind == kObject || kind == kArray)
        *this = std::move(value.Data());
    else if (kind == kNull)
        FKind = jvObject;  // "null" stands for an object without members
}

void TJSONVariantData::InitFrom(const QList<TJSONVariant>& values)
{
    Init();
    FKind = jvArray;
    FValues.assign(values.begin(), values.end());
}

bool TJSONVariantData::FromJSON(const QString& json, qsizetype maxLength, QString* error)
{
    // The old content goes first, so a failed parse leaves an undefined document and not the
    // previous one.
    Init();
    TJSONParser parser;
    parser.Init(json, 1, maxLength);
    TJSONVariant value;
    const TJSONParserKind kind = parser.GetNextJSON(value);
    if (kind == kObject || kind == kArray) {
        *this = std::move(value.Data());
        return true;
    }
    if (error) {
        // A scalar such as 5 parses without an error and is still refused here, so it needs a
        // message of its own.
        if (!parser.Error().isEmpty())
            *error = parser.Error();
        else
            *error = QStringLiteral("JSON text is no object or array");
    }
    return false;
}

QString TJSONVariantData::ToJSON() const
{
    QString out;
    AppendJSON(out);
    return out;
}

void TJSONVariantData::AppendJSON(QString& out) const
{
    switch (FKind) {
    case jvObject:
        out += u'{';
        for (size_t i = 0; i < FValues.size(); ++i) {
            if (i) out += u',';
            AppendJSONString(out, FNames[i]);
            out += u':';
            AppendJSONValue(out, FValues[i]);
        }
        out += u'}';
        break;
    case jvArray:
        out += u'[';
        for (size_t i = 0; i < FValues.size(); ++i) {
            if (i) out += u',';
            AppendJSONValue(out, FValues[i]);
        }
        out += u']';
        break;
    default:
        // An undefined document is written as null; Init(json) reads that back as an empty object.
        out += QLatin1String("null");
        break;
    }
}

QObject* TJSONVariantData::ToNewObject() const
{
    return nullptr;
}

void TJSONVariantData::Grow()
{
    // Room for an eighth more plus 32, so long arrays reallocate rarely.
    if (FValues.size() == FValues.capacity()) {
        // Starting from nothing this asks for room for 32, then 68 (32 + 4 + 32), then 108 (68 + 8
        // + 32) values.
        const size_t room = FValues.size() + FValues.size() / 8 + 32;
        FValues.reserve(room);
        if (FKind == jvObject) FNames.reserve(room);
    }
}

void TJSONVariantData::Trim()
{
    FValues.shrink_to_fit();
    FNames.shrink_to_fit();
}

void TJSONVariantData::AddValue(const TJSONVariant& value)
{
    // The copy is made before Grow can move the values, so value may be an item of this same
    // document.
    AddValue(TJSONVariant(value));
}

void TJSONVariantData::AddValue(TJSONVariant&& value)
{
    // The first add settles the kind, and only Init or assigning another document changes it
    // again.
    if (FKind == jvUndefined)
        FKind = jvArray;
    else if (FKind != jvArray)
        throw EJSONException(QStringLiteral("AddValue() over object"));
    Grow();
    FValues.push_back(std::move(value));
}

void TJSONVariantData::AddNameValue(const QString& name, const TJSONVariant& value)
{
    AddNameValue(name, TJSONVariant(value));
}

// Appends without looking for the name, so duplicates can arise; SetValue is the call that
// replaces.
void TJSONVariantData::AddNameValue(const QString& name, TJSONVariant&& value)
{
    if (FKind == jvUndefined)
        FKind = jvObject;
    else if (FKind != jvObject)
        throw EJSONException(QStringLiteral("AddNameValue(%1) over array").arg(name));
    Grow();
    FNames.push_back(name);
    FValues.push_back(std::move(value));
}

TJSONVariantData* TJSONVariantData::AddItem()
{
    // The new item is still undefined: the caller's first AddValue or AddNameValue on it decides
    // its kind.
    AddValue(TJSONVariant(TJSONVariantData()));
    return &FValues.back().Data();
}

QString TJSONVariantData::Name(int index) const
{
    return index >= 0 && size_t(index) < FNames.size() ? FNames[index] : QString();
}

TJSONVariant TJSONVariantData::Value(int index) const
{
    // A bad index gives an empty value, while an absent name in the other overload gives null.
    return index >= 0 && size_t(index) < FValues.size() ? FValues[index] : TJSONVariant();
}

int TJSONVariantData::NameIndex(const QString& name) const
{
    if (FKind != jvObject) return -1;
    // A linear search that respects case; among duplicate names the first one wins, for reading
    // and for replacing.
    for (size_t i = 0; i < FNames.size(); ++i)
        if (FNames[i] == name) return int(i);
    return -1;
}

TJSONVariant TJSONVariantData::Value(const QString& name) const
{
    const int i = NameIndex(name);
    return i < 0 ? TJSONVariant::Null() : FValues[i];
}

void TJSONVariantData::SetValue(const QString& name, const TJSONVariant& value)
{
    if (name.isEmpty()) throw EJSONException(QStringLiteral("Unexpected Value['']"));
    const int i = NameIndex(name);
    if (i >= 0)
        FValues[i] = value;
    else
        AddNameValue(name, value);
}

TJSONVariantData* TJSONVariantData::Data(const QString& name) const
{
    const int i = NameIndex(name);
    if (i < 0 || !FValues[i].IsDocument()) return nullptr;
    // Points to the document in place, not to a copy, so changes through it show up in this one.
    return const_cast<TJSONVariantData*>(&FValues[i].Data());
}

TJSONVariantData* TJSONVariantData::EnsureData(const QString& path)
{
    TJSONVariantData* node = this;
    // For "a.b" on an empty document the first round adds "a" as an undefined document, and the
    // second adds "b" inside it, which turns "a" into an object. An array on the way makes
    // AddNameValue throw, and an empty part throws too; parts added before that remain.
    for (const QString& part : path.split(u'.')) {
        if (part.isEmpty()) throw EJSONException(QStringLiteral("Unexpected Value['']"));
        const int i = node->NameIndex(part);
        if (i < 0) {
            node->AddNameValue(part, TJSONVariant(TJSONVariantData()));
            node = &node->FValues.back().Data();
        } else {
            if (!node->FValues[i].IsDocument()) node->FValues[i] = TJSONVariant(TJSONVariantData());
            node = &node->FValues[i].Data();
        }
    }
    return node;
}

void TJSONVariantData::SetPath(const QString& path, const TJSONVariant& value)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    TJSONVariantData* node = dot < 0 ? this : EnsureData(path.left(dot));
    // For "a.b.c" dot is 3, so EnsureData gets "a.b" and the name is "c". Without a dot it is -1,
    // and mid(0) takes the whole path.
    node->SetValue(path.mid(dot + 1), value);
}

TJSONVariantKind JSONVariantKind(const TJSONVariant& value)
{
    return value.IsDocument() ? value.Data().VKind() : jvUndefined;
}

int JSONVariantCount(const TJSONVariant& value)
{
    return value.IsDocument() ? value.Data().VCount() : 0;
}
