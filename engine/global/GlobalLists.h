#pragma once

#include <QString>

class TStringList;

// ";"-separated list texts: leading ";" are ignored, a missing final ";" is
// assumed, and items are trimmed only for the emptiness test.
void SemicolonTextToStrings(const QString& text, TStringList* list);
void SemicolonTextToFolderList(const QString& text, TStringList* list);
QString StringsToSemicolonText(const TStringList& lines);
// Mail recipients: ";" and "," both separate.
void AddressTextToList(const QString& text, TStringList* list);

// Integer items convert when the whole untrimmed item is a decimal integer
// (leading blanks are skipped, nothing may follow the digits).
int CountIntegerItems(const QString& text);
bool IntegerListContains(const QString& text, int value);
bool IsIntegerText(const QString& text);
bool TryStrToCardinal(const QString& text, quint32& value);
quint32 StrToCardinalDef(const QString& text, quint32 def);

// The file's CRC-32 as 8 upper-case hex digits, or empty when it cannot be read.
QString TryGetFileCrc32(const QString& fileName);
