#pragma once

#include <QByteArray>
#include <QString>

#include <string>

class TDmRule;
class TStringList;

// The source procedure of "[SQL]" rules: runs the module's query and writes
// the records as delimited text files (UTF-8, CRLF line ends, NULL as an
// empty field) into the rule's download folder. Rows go to the files as
// they are fetched; the files are handed on only when the whole result was
// read, and a failed read leaves none.
void CyclusSQLGet(TDmRule& rule);
// Registers the procedure, the "TDmSQL" module constructor and the Init
// routine of "DmSQLGet".
void RegisterSqlSource();

// The delimiter or quote character a setting names: "" for none; "#" and a
// number give the character of that code, "#" and another text its first
// character; other settings their first character. False (and none) for a
// code that names no character.
bool RecCharFromSetting(const QString& setting, QString& character);

// One line of the list's items with its delimiter and quote character
// (QChar::Null: none). Each item is followed by the delimiter, the last one
// too. With a quote character every item is quoted; without one an item is
// quoted with '"' only when it holds the delimiter, '"', CR or LF. Inside a
// quoted item its quote character is doubled.
QString StringsToDelimitedText(const TStringList& list);

// The same for UTF-8 values, appended to line: the form the cycle writes.
struct TDelimitedForm {
    QByteArray Delimiter;  // empty: none
    QByteArray Quote;      // empty: none
};
void AppendDelimitedField(std::string& line, const char* value, qsizetype size, const TDelimitedForm& form);
