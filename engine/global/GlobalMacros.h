#pragma once

#include "DateUtils.h"

#include <QString>

class TDmPSCVar;

// Macro expanders. A macro is "%" and three capitals ("%SFN"), optionally
// followed by a parameter between colons ('%SFN:1-3:', '%TCD:yyyymmdd:').
// Every expander makes one left-to-right pass: each token is replaced at its
// own position and an inserted value is never scanned again, so a file named
// '%SFN.txt' stays literal. Unknown tokens and lone "%" signs stay as written.
//
// ExpandDestMacros and ExpandPathMacros build names: the values they insert
// are cleaned (control characters, NUL, "*", and "/" outside the folder
// macros), dates use "-" instead of a "/" date separator, and a folder path
// never holds "." or ".." levels, so it stays below the folder it is joined to.

// Time, script variables and file contents. pscVar may be null (no variables).
QString ExpandVarMacros(const QString& text, const TDmPSCVar* pscVar);

// Events and commands: the variable macros and the file, path, destination,
// rule name and control-info macros.
QString ExpandMacros(const QString& text, const QString& fileName, const QString& readPath,
                     const QString& readSubPath, const QString& destFileName, const QString& writePath,
                     TDateTime fileDateTime, const QString& ruleName, const TDmPSCVar* pscVar,
                     const QString& ctrlInfo);

// Destination file names and rename replacements: variable, file, "%DFN" and
// audio-tag macros. basePath is the source base folder, filePath the folder
// holding the file. Throws EFileError when an audio tag is asked of an ".mp3"
// file that cannot be opened.
QString ExpandDestMacros(const QString& text, const QString& basePath, const QString& filePath,
                         const QString& fileName, const QString& destFileName, TDateTime fileDateTime,
                         const TDmPSCVar* pscVar);

// Folder templates, level by level ("/" and "\" separate levels). Returns the
// relative path with a trailing "/", or "" when disabled or nothing is left.
// fileName feeds the name macros, tagFileName names the file (in filePath)
// whose audio tags are read. Throws like ExpandDestMacros.
QString ExpandPathMacros(const QString& pathTemplate, bool enabled, const QString& basePath,
                         const QString& filePath, const QString& tagFileName, const QString& fileName,
                         TDateTime fileDateTime, const TDmPSCVar* pscVar);

// True when ExpandPathMacros puts a value in place of the code ("%SFS",
// "%FCA", ...); any other code stays in the folder as written.
bool IsPathMacroCode(const QString& code);

// The macro code of a token: the first four characters of the trimmed text.
QString GetMacroToken(const QString& text);

// The clock behind "%TCD"; null restores the system clock. For hosts and
// tests that need a fixed time.
using TMacroNowFunc = TDateTime (*)();
void SetMacroNowFunction(TMacroNowFunc func);
