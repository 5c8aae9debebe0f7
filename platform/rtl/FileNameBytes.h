#pragma once

// File names as bytes. Linux names are bytes; most are UTF-8, but a name
// that is not must survive the trip through QString untouched, or the file
// could never be opened, moved or deleted again. Invalid bytes 0x80..0xFF are
// kept as the lone surrogates U+DC80..U+DCFF (the "surrogate escape" form),
// which no valid UTF-8 name can produce. Every file-system call on a name
// that came from a folder listing goes through NameToBytes, never through
// QFile::encodeName, QFile or QFileInfo (they would replace those bytes).

#include <QByteArray>
#include <QString>

// Decodes a name or path without loss; appends to out (which is cleared first).
void NameFromBytes(const char* bytes, qsizetype size, QString& out);
QString NameFromBytes(const QByteArray& bytes);
// The exact bytes NameFromBytes was given.
QByteArray NameToBytes(const QString& name);
// The name for a log line: escaped bytes shown as "\xFF", everything else as it is.
QString EscapedName(const QString& name);
// True when the name holds escaped bytes (it was not valid UTF-8).
bool HasEscapedBytes(const QString& name);
// name made absolute against the current folder (bytes kept); not cleaned.
QString AbsoluteName(const QString& name);
