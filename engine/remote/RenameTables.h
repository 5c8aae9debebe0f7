#pragma once

#include "GlobalRegEx.h"
#include "StringList.h"

#include <QString>

// The stored form of a worker module's rename tables, checked: a table is
// either loaded or saved whole or not at all, never cut short at a bad line.

// Fills the table from its stored lines ("RegEx,Replacement,Options" comma
// text each). A line that does not read back as at least three items (an
// open quote, too few items) fails the load: false, error names the line
// (its number and its text made printable), the table is left empty and
// closed so that nothing runs with part of its rows.
bool LoadRenameTable(TRegExTable& table, const TStringList& data, QString& error);

// Writes an open table into data, all lines or none. A closed table leaves
// data as it is.
bool SaveRenameTable(const TRegExTable& table, TStringList& data, QString& error);

// Splits one stored line into its items as the stored form reads it: a
// comma or an unquoted blank ends an item, a quoted item loses its quotes
// and its doubled quotes. False for an unterminated quote.
bool SplitRenameLine(const QString& line, QStringList& items);
