#pragma once

#include <QString>

#include <exception>
#include <typeinfo>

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

// The readable (demangled) name of a type, as the logs name exception classes.
QString ClassNameOf(const std::type_info& type);
// The message and class name of an exception caught as e (nullptr: an
// exception of an unknown kind).
struct TExceptionText {
    QString Message;
    QString ClassName;
};
TExceptionText ExceptionText(std::exception_ptr e);
