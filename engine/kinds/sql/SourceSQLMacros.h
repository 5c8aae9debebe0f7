#pragma once

// The macros of an SQL source's query. The query is the administrator's and
// runs as written; what a macro inserts is kept from becoming syntax where
// it can come from outside (%VSA..%VSE, set by scripts and mail senders;
// %FCA..%FCE, file contents; %QST):
//  - inside a '...' literal its quotes are doubled (neither SQLite nor
//    T-SQL knows a backslash escape); a NUL there is refused;
//  - glued to a name or number (log_%VSA) it may hold only ASCII letters,
//    digits and "_";
//  - elsewhere it becomes a bound parameter ("?" in the text);
//  - in a comment or a quoted name ("..", [..], `..`) the query is refused.
// Values the program makes (%TCD, %SFO) are inserted as text.

#include <QString>
#include <QStringList>

class TDmPSCVar;

struct TSqlQueryText {
    QString Sql;         // with "?" where a value is bound
    QStringList Params;  // the bound values, in order
};

// nestedComments: block comments nest (T-SQL), else they end at the first
// "*/" (SQLite). False with a text for the user when the query is refused.
bool ExpandSqlMacros(const QString& text, const TDmPSCVar* vars, bool nestedComments, TSqlQueryText& out,
                     QString& error);
