#pragma once

#include <QString>

class TStringList;

// Kind tags of source strings ("[WIN]...") and destination entries
// ("ID1[WIN]..."): a tag counts only where it stands at the start of the
// string, after the destination id of an entry; a tag that appears later, in
// a folder or a host name, does not make the string of that kind.
bool HasKindTag(const QString& text, const QString& tag);
bool IsSFTP(const QString& text);
bool IsFTP(const QString& text);
bool IsWIN(const QString& text);
bool IsSMTP(const QString& text);
bool IsPOP3(const QString& text);
bool IsSQL(const QString& text);
bool IsAWSS3(const QString& text);
bool IsDrive(const QString& text);
bool IsWebDAV(const QString& text);
bool IsIMAP4(const QString& text);
bool IsHTTP(const QString& text);
bool IsAUTO(const QString& text);
bool IsPS(const QString& text);
bool IsZIP(const QString& text);
// The tag of the folder kind, which a new rule's source starts as.
QString FolderKindTag();

// The id of a destination entry: the text before its first "[" ("ID0" when
// it holds none).
QString GetDestinationId(const QString& entry);
// The smallest "IDn" no entry uses.
QString NextDestinationId(const TStringList& entries);

// File-name characters: " * / : < > ? \ | are not allowed (nor NUL).
bool IsValidFileName(const QString& text);
QString GetValidFilename(const QString& text);
QString GetValidFilenameNoDots(const QString& text);
// 1 lower case, 2 upper case (locale-aware), else unchanged.
QString ApplyCaseOption(int mode, const QString& text);
