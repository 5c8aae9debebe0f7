#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFont;
class QPrinter;
class QTextDocument;

// Prints a document on the printer as it is set up: its page range (all
// pages unless a range was chosen) and its copies. False, with a sentence
// naming the printer, when the printer does not take the job or the range
// holds no page of the document; nothing is started then.
bool PrintDocument(QPrinter& printer, const QTextDocument& document, QString& error);

// Plain-text lines as a document, one paragraph per line, in font.
std::unique_ptr<QTextDocument> PlainLinesDocument(const QStringList& lines, const QFont& font);
