#pragma once

// Text routines of the script API that read and write text files.

#include <QByteArray>
#include <QString>

// Encodings a text file is read as: its byte-order mark names it, none is UTF-8.
enum class TTextEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };

// Decodes bytes by their byte-order mark; false (why) for bytes that are not
// valid in that encoding: nothing is replaced on the way.
bool DecodeTextFile(const QByteArray& bytes, QString& text, TTextEncoding& encoding, QString* why);
// Replaces (or creates) a file with bytes: a new file beside it, flushed, then
// renamed over it, so the old one is there until the new one is whole.
bool ReplaceFileDurably(const QString& fileName, const QByteArray& bytes, QString* why);

bool ScriptAppendTxtFile(const QString& inFileName, const QString& outFileName, bool trim, QString* why);
bool ScriptChangeTxtEncoding(const QString& source, const QString& destination, int encoding, QString* why);
