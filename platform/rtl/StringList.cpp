/*
 * Keeps an ordered array of string and object pairs and converts it to and from text. Add and the
 * text readers go through AddObject, which picks the position and applies the duplicate rule when
 * the list is sorted. Lookup by string in a sorted list is a binary search, so it depends on the
 * order Sort made under the current case setting. Removed objects are deleted only if the list
 * owns them, and copying a list hands over the pointers without the ownership flag.
 */
#include "StringList.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>

TStringList::TStringList(const TStringList& other)
{
    Assign(other);
}

TStringList& TStringList::operator=(const TStringList& other)
{
    if (this != &other) Assign(other);
    return *this;
}

TStringList::~TStringList()
{
    Clear();
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= FItems.size())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TStringList::FreeObject(TObject* obj)
{
    if (FOwnsObjects) delete obj;
}

const QString& TStringList::Get(int index) const
{
    CheckIndex(index);
    return FItems[index].Str;
}

void TStringList::Put(int index, const QString& s)
{
    // Find relies on the order of a sorted list, so text cannot be written at an index the caller
    // chose.
    if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    CheckIndex(index);
    FItems[index].Str = s;
}

TObject* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return FItems[index].Obj;
}

void TStringList::PutObject(int index, TObject* obj)
{
    CheckIndex(index);
    // Storing the same object again must not free it, or the entry would keep a dangling pointer.
    if (FItems[index].Obj != obj) FreeObject(FItems[index].Obj);
    FItems[index].Obj = obj;
}

int TStringList::Add(const QString& s)
{
    return AddObject(s, nullptr);
}

// The duplicate rule applies to sorted lists only; an unsorted list appends. With dupIgnore the
// index of the entry already there comes back and obj is not stored.
int TStringList::AddObject(const QString& s, TObject* obj)
{
    int index = FItems.size();
    if (FSorted) {
        if (Find(s, index)) {
            switch (FDuplicates) {
            case TDuplicates::dupIgnore:
                return index;
            case TDuplicates::dupError:
                throw EStringListError(QStringLiteral("String list does not allow duplicates"));
            case TDuplicates::dupAccept:
                break;
            }
        }
    }
    InsertItem(index, s, obj);
    return index;
}

void TStringList::AddStrings(const TStringList& other)
{
    // Adding to FItems while the loop below walks it would invalidate the loop, so a list added to
    // itself is copied first.
    if (&other == this) {
        const TStringList copy(other);
        AddStrings(copy);
        return;
    }
    for (const Item& it : other.FItems) AddObject(it.Str, it.Obj);
}

void TStringList::AddStrings(const QStringList& other)
{
    for (const QString& s : other) Add(s);
}

void TStringList::Insert(int index, const QString& s)
{
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const QString& s, TObject* obj)
{
    if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > FItems.size())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    InsertItem(index, s, obj);
}

void TStringList::InsertItem(int index, const QString& s, TObject* obj)
{
    FItems.insert(index, Item{s, obj});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    // The entry leaves the list before its object is freed, so a destructor that reaches this list
    // no longer finds it.
    TObject* obj = FItems[index].Obj;
    FItems.removeAt(index);
    FreeObject(obj);
}

void TStringList::Clear()
{
    // The entries move to a local list first, so destructors that look back here see an empty
    // list.
    QList<Item> old;
    old.swap(FItems);
    if (FOwnsObjects)
        for (const Item& it : old) delete it.Obj;
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    FItems.swapItemsAt(index1, index2);
}

void TStringList::Move(int curIndex, int newIndex)
{
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    // newIndex is the position after the entry is taken out: moving 0 to 2 in a, b, c gives b, c,
    // a.
    FItems.move(curIndex, newIndex);
}

TObject* TStringList::Extract(int index)
{
    CheckIndex(index);
    TObject* obj = FItems[index].Obj;
    FItems.removeAt(index);
    return obj;
}

int TStringList::DeleteIf(const std::function<bool(const QString& s, TObject* obj)>& pick)
{
    QList<TObject*> gone;
    const auto end = std::remove_if(FItems.begin(), FItems.end(), [&](const Item& it) {
        if (!pick(it.Str, it.Obj)) return false;
        // Null objects are collected as well, because the size of this list is the count returned.
        // Freeing waits until the entries are erased.
        gone.append(it.Obj);
        return true;
    });
    FItems.erase(end, FItems.end());
    for (TObject* obj : gone) FreeObject(obj);
    return int(gone.size());
}

// Entries are appended directly, past the duplicate rule, and sorted once at the end if this list
// is sorted. FSorted and FOwnsObjects keep the values of this list.
void TStringList::Assign(const TStringList& other)
{
    if (&other == this) return;
    Clear();
    FCaseSensitive = other.FCaseSensitive;
    FDuplicates = other.FDuplicates;
    FDelimiter = other.FDelimiter;
    FQuoteChar = other.FQuoteChar;
    FStrictDelimiter = other.FStrictDelimiter;
    FNameValueSeparator = other.FNameValueSeparator;
    FLineBreak = other.FLineBreak;
    // The objects stay owned by the list they came from.
    for (const Item& it : other.FItems) FItems.append(it);
    if (FSorted) Sort();
}

int TStringList::CompareStrings(const QString& a, const QString& b) const
{
    return QString::compare(a, b, FCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int TStringList::IndexOf(const QString& s) const
{
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < FItems.size(); ++i)
        if (CompareStrings(FItems[i].Str, s) == 0) return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject* obj) const
{
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems[i].Obj == obj) return i;
    return -1;
}

// Scans from the front even when the list is sorted, and the first match wins. Entries without a
// separator are passed over, while "=x" matches an empty name.
int TStringList::IndexOfName(const QString& name) const
{
    for (int i = 0; i < FItems.size(); ++i) {
        const QString& s = FItems[i].Str;
        const int p = s.indexOf(FNameValueSeparator);
        if (p >= 0 && CompareStrings(s.left(p), name) == 0) return i;
    }
    return -1;
}

// On a miss, index is where s belongs, which AddObject uses to insert. With dupAccept a hit gives
// the first of the equal entries: looking for b in a, b, b, c hits 1, moves on to 0, and ends with
// index 1.
bool TStringList::Find(const QString& s, int& index) const
{
    bool found = false;
    int lo = 0;
    int hi = FItems.size() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(FItems[mid].Str, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // hi is already mid - 1, so this ends the loop at once with index on the match.
                if (FDuplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

// Entries that compare equal keep their relative order. FSorted is not set here, so a list sorted
// once by this call still appends on Add.
void TStringList::Sort()
{
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return CompareStrings(a.Str, b.Str) < 0; });
}

void TStringList::CustomSort(int (*compare)(const TStringList& list, int index1, int index2))
{
    // Sort an index permutation so the callback sees the list as it stands.
    QList<int> order(FItems.size());
    for (int i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    QList<Item> sorted;
    sorted.reserve(FItems.size());
    // Each element of order is an old index: 2, 0, 1 puts the third entry first.
    for (int i : order) sorted.append(FItems[i]);
    FItems.swap(sorted);
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    // The setting changes the order itself: "a" comes before "B" without regard to case but after
    // it with regard to case. Find would miss entries in the old order.
    if (FSorted) Sort();
}

// Turning the flag off leaves the entries as they stand. Turning it on sorts them but does not
// remove duplicates already present.
void TStringList::SetSorted(bool value)
{
    if (value == FSorted) return;
    if (value) Sort();
    FSorted = value;
}

// The first separator splits the entry: "a=b=c" has the name "a" and the value "b=c". An entry
// without one has neither a name nor a value.
QString TStringList::Names(int index) const
{
    const QString& s = Get(index);
    const int p = s.indexOf(FNameValueSeparator);
    return p >= 0 ? s.left(p) : QString();
}

QString TStringList::Values(const QString& name) const
{
    const int i = IndexOfName(name);
    // The matched name is as long as the one asked for, so the value starts one past that length:
    // "port" finds "Port=80" and takes the text from position 5.
    return i >= 0 ? FItems[i].Str.mid(name.size() + 1) : QString();
}

// An empty value removes the entry instead of storing "name=". An existing entry is rewritten in
// place and takes the spelling of the name passed in.
void TStringList::SetValue(const QString& name, const QString& value)
{
    int i = IndexOfName(name);
    if (!value.isEmpty()) {
        const QString line = name + FNameValueSeparator + value;
        if (i < 0) {
            Add(line);
        } else {
            FItems[i].Str = line;
        }
    } else if (i >= 0) {
        Delete(i);
    }
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString& s = Get(index);
    const int p = s.indexOf(FNameValueSeparator);
    return p >= 0 ? s.mid(p + 1) : QString();
}

void TStringList::SetValueFromIndex(int index, const QString& value)
{
    if (!value.isEmpty()) {
        // A negative index asks for a new entry. It has no name yet, so the value "x" is stored as
        // "=x".
        if (index < 0) index = Add(QString());
        FItems[index].Str = Names(index) + FNameValueSeparator + value;
    } else if (index >= 0) {
        Delete(index);
    }
}

// Every entry is followed by the line break, the last one too; SetText therefore takes a final
// break as the end of a line and adds no empty entry for it.
QString TStringList::Text() const
{
    QString out;
    for (const Item& it : FItems) {
        out += it.Str;
        out += FLineBreak;
    }
    return out;
}

// CR, LF and CR LF each end one line, but LF CR counts as two breaks. "a\n\n" gives "a" and an
// empty entry. An entry that itself contains a break comes back as several.
void TStringList::SetText(const QString& text)
{
    Clear();
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end) {
        const QChar* start = p;
        while (p < end && *p != QLatin1Char('\n') && *p != QLatin1Char('\r')) ++p;
        Add(QString(start, int(p - start)));
        if (p < end && *p == QLatin1Char('\r')) ++p;
        if (p < end && *p == QLatin1Char('\n')) ++p;
    }
}

QString TStringList::CommaText() const
{
    TStringList copy;
    copy.FDelimiter = QLatin1Char(',');
    copy.FQuoteChar = QLatin1Char('"');
    copy.FStrictDelimiter = FStrictDelimiter;  // CommaText honours StrictDelimiter, as DelimitedText does
    copy.FItems = FItems;
    QString result = copy.DelimitedText();
    copy.FItems.clear();  // the objects are not the copy's
    return result;
}

void TStringList::SetCommaText(const QString& text)
{
    const QChar delimiter = FDelimiter;
    const QChar quote = FQuoteChar;
    FDelimiter = QLatin1Char(',');
    FQuoteChar = QLatin1Char('"');
    SetDelimitedText(text);
    FDelimiter = delimiter;
    FQuoteChar = quote;
}

// Quotes inside the text are doubled, which SetDelimitedText undoes: a"b becomes "a""b".
static QString QuotedStr(const QString& s, QChar quote)
{
    QString out;
    out.reserve(s.size() + 2);
    out += quote;
    for (QChar c : s) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

QString TStringList::DelimitedText() const
{
    // A single empty entry is written as a pair of quotes, since empty text reads back as a list
    // with no entries.
    if (FItems.size() == 1 && FItems[0].Str.isEmpty()) return QString(FQuoteChar) + FQuoteChar;
    QString result;
    for (int i = 0; i < FItems.size(); ++i) {
        const QString& s = FItems[i].Str;
        bool needsQuote = false;
        for (QChar c : s) {
            // The scan stops at a NUL, as the stored form always did.
            if (c.unicode() == 0) {
                // The reader ends at a bare NUL but keeps one inside quotes.
                needsQuote = true;
                break;
            }
            if ((!FStrictDelimiter && c.unicode() <= ' ') || c == FQuoteChar || c == FDelimiter) {
                needsQuote = true;
                break;
            }
        }
        if (i > 0) result += FDelimiter;
        result += needsQuote ? QuotedStr(s, FQuoteChar) : s;
    }
    return result;
}

// Without StrictDelimiter, blanks and control characters separate entries as the delimiter does:
// "a b,c" gives three entries, but "a b" and "c" when strict. Quotes are honoured in both modes.
void TStringList::SetDelimitedText(const QString& text)
{
    Clear();
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    // NUL is left out because it ends the text and must not be skipped.
    auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= ' '; };
    // Reads as 0 past the end, so the look-ahead for a doubled quote needs no bounds check of its
    // own.
    auto at = [&](const QChar* q) -> ushort { return q < end ? q->unicode() : 0; };

    if (!FStrictDelimiter)
        while (p < end && isBlank(*p)) ++p;
    while (p < end && p->unicode() != 0) {
        QString s;
        if (*p == FQuoteChar) {
            // Quoted item: doubled quotes stand for one; an unterminated quote takes the rest.
            ++p;
            while (p < end) {
                if (*p == FQuoteChar) {
                    if (at(p + 1) == FQuoteChar.unicode()) {
                        s += FQuoteChar;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += *p;
                ++p;
            }
        } else {
            const QChar* start = p;
            while (p < end && p->unicode() != 0 &&
                   (FStrictDelimiter || p->unicode() > ' ') && *p != FDelimiter)
                ++p;
            s = QString(start, int(p - start));
        }
        Add(s);
        if (!FStrictDelimiter)
            while (p < end && isBlank(*p)) ++p;
        if (p < end && *p == FDelimiter) {
            // A delimiter at the very end stands before an empty last entry: "a," gives "a" and
            // "".
            if (p + 1 >= end || (p + 1)->unicode() == 0) Add(QString());
            do {
                ++p;
            } while (p < end && !FStrictDelimiter && isBlank(*p));
        }
    }
}

QStringList TStringList::ToQStringList() const
{
    QStringList out;
    out.reserve(FItems.size());
    for (const Item& it : FItems) out.append(it.Str);
    return out;
}

TStringList TStringList::FromQStringList(const QStringList& list)
{
    TStringList out;
    out.AddStrings(list);
    return out;
}

void TStringList::LoadFromStream(QIODevice& stream)
{
    const QByteArray data = stream.readAll();
    QString text;
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        auto enc = data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder dec(enc);
        text = dec(data.mid(2));
    } else if (data.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(data.mid(3));
    } else {
        // Without a byte order mark the data is taken as UTF-8, and invalid bytes become
        // replacement characters.
        text = QString::fromUtf8(data);
    }
    SetText(text);
}

// Writes UTF-8 without a mark, so a list read from UTF-16 is not saved in its former encoding. A
// short write counts as a failure.
void TStringList::SaveToStream(QIODevice& stream) const
{
    const QByteArray data = Text().toUtf8();
    if (stream.write(data) != data.size())
        throw EFileError(QStringLiteral("Cannot write stream: %1").arg(stream.errorString()));
}

void TStringList::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    LoadFromStream(f);
}

void TStringList::SaveToFile(const QString& fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(f);
    // QFile buffers what it writes, so an error such as a full disk may appear only at the flush;
    // closing in the destructor would not report it.
    if (!f.flush()) throw EFileError(QStringLiteral("Cannot write file \"%1\"").arg(fileName));
}

// Order counts, and letter case always does, whatever FCaseSensitive says.
bool TStringList::operator==(const TStringList& other) const
{
    if (FItems.size() != other.FItems.size()) return false;
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems[i].Str != other.FItems[i].Str) return false;
    return true;
}
