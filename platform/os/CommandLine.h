#pragma once

#include <QString>
#include <QStringList>

// Splits a command line into the program's arguments without any expansion
// (no shell ever sees it): blanks separate; "..." groups, with \" and \\ as
// its only escapes; '...' groups literally; outside quotes a backslash takes
// the next character as it is. Adjacent parts join into one item, so ""
// gives an empty item. False with a text in error for an unclosed quote.
bool SplitCommandLine(const QString& text, QStringList& items, QString* error = nullptr);

// One item written so that SplitCommandLine gives it back unchanged.
QString QuoteCommandLineItem(const QString& item);
QString JoinCommandLine(const QStringList& items);
