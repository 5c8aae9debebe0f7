#pragma once

#include <QString>

// The run-time library's text rules: Trim removes every character up to
// U+0020 (blanks and control characters) at the ends.
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);

// Decimal (or "$"/"0x" hexadecimal) integer as StrToInt reads it: leading
// blanks are skipped, a sign may follow, anything after the digits fails.
bool TryStrToInt(const QString& s, int& value);
bool TryStrToInt64(const QString& s, qint64& value);
int StrToIntDef(const QString& s, int def);
