/*
 * Splits and joins ";"-separated texts and converts decimal items to bounded integers. ForEachItem
 * hands each raw item to a callback, which decides whether to keep, count or compare it. Number
 * parsing goes through TryDecimal for the syntax, and its callers then check the range before
 * narrowing. The functions that fill a list clear it first and do nothing when it is null.
 */
#include "GlobalLists.h"

#include "CRC32.h"
#include "StringList.h"
#include "SysUtils.h"

namespace {
// Walks the items of a ";"-separated text as the list helpers read it.
template <typename F>
void ForEachItem(const QString& text, F&& f)
{
    QString s = Trim(text);
    qsizetype start = 0;
    while (start < s.size() && s[start] == QLatin1Char(';')) ++start;
    // Empty items between separators still reach the callback: ";;a; b;;c" gives "a", " b", "" and
    // "c". A final ";" adds no item, since start then equals the size.
    while (start < s.size()) {
        qsizetype end = s.indexOf(QLatin1Char(';'), start);
        if (end < 0) end = s.size();
        f(s.mid(start, end - start));
        start = end + 1;
    }
}

// Decimal only: the stored lists hold ids and numbers, never "$" or "0x" forms.
bool TryDecimal(const QString& item, qint64& value)
{
    qsizetype i = 0;
    while (i < item.size() && item[i] == QLatin1Char(' ')) ++i;
    qsizetype j = i;
    if (j < item.size() && (item[j] == QLatin1Char('-') || item[j] == QLatin1Char('+'))) ++j;
    // A blank item or a lone sign ends here, before any digit is looked for.
    if (j >= item.size()) return false;
    for (qsizetype k = j; k < item.size(); ++k)
        if (item[k] < QLatin1Char('0') || item[k] > QLatin1Char('9')) return false;
    return TryStrToInt64(item.mid(i), value);
}

bool TryInt32(const QString& item, int& value)
{
    qint64 v = 0;
    // The range is tested on the 64-bit value, before the cast could wrap it; on failure the
    // caller's value stays untouched.
    if (!TryDecimal(item, v) || v < INT32_MIN || v > INT32_MAX) return false;
    value = int(v);
    return true;
}
}  // namespace

void SemicolonTextToStrings(const QString& text, TStringList* list)
{
    if (!list) return;
    list->Clear();
    ForEachItem(text, [&](const QString& item) {
        if (!Trim(item).isEmpty()) list->Add(item);
    });
}

void SemicolonTextToFolderList(const QString& text, TStringList* list)
{
    if (!list) return;
    list->Clear();
    ForEachItem(text, [&](const QString& item) {
        const QString t = Trim(item);
        // The trimmed copy serves only the test, so " / " is dropped while " /data" is stored with
        // its blank.
        if (!t.isEmpty() && t != QLatin1String("/") && t != QLatin1String("\\")) list->Add(item);
    });
}

QString StringsToSemicolonText(const TStringList& lines)
{
    QString out;
    for (int i = 0; i < lines.Count(); ++i) out += lines[i] + QLatin1Char(';');
    return out;
}

void AddressTextToList(const QString& text, TStringList* list)
{
    if (!list) return;
    list->Clear();
    QString s = Trim(text);
    // One separator is enough for the split after this: "a;b, c" gives "a", "b" and " c".
    s.replace(QLatin1Char(';'), QLatin1Char(','));
    for (const QString& item : s.split(QLatin1Char(',')))
        if (!Trim(item).isEmpty()) list->Add(item);
}

int CountIntegerItems(const QString& text)
{
    int n = 0;
    // Only the ends of the whole text are trimmed, so "1 ;2 " counts 1: the item "1 " keeps its
    // blank and fails.
    ForEachItem(text, [&](const QString& item) {
        int v = 0;
        if (TryInt32(item, v)) ++n;
    });
    return n;
}

bool IntegerListContains(const QString& text, int value)
{
    bool found = false;
    ForEachItem(text, [&](const QString& item) {
        int v = 0;
        // The walk cannot stop early, so !found merely spares the parsing of later items.
        if (!found && TryInt32(item, v) && v == value) found = true;
    });
    return found;
}

bool IsIntegerText(const QString& text)
{
    int v = 0;
    return TryInt32(text, v);
}

bool TryStrToCardinal(const QString& text, quint32& value)
{
    qint64 v = 0;
    // Parsing as signed 64-bit lets "-1" be refused instead of wrapping to 4294967295.
    if (!TryDecimal(text, v) || v < 0 || v > 4294967295LL) return false;
    value = quint32(v);
    return true;
}

quint32 StrToCardinalDef(const QString& text, quint32 def)
{
    quint32 v = 0;
    return TryStrToCardinal(text, v) ? v : def;
}

QString TryGetFileCrc32(const QString& fileName)
{
    return GetFileCrc32(fileName);
}
