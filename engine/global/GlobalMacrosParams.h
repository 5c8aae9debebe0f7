#pragma once

#include "DateUtils.h"

#include <QString>

// Parameters of macro tokens: the text between the colons of '%SFN:1-3:'.

// The token's parameter: '%SFN:1-3:' gives "1-3", "%SFN" and "%SFN:" give "".
QString GetMacroParam(const QString& token);

// Applies the token's character range to value; true when a range form applied.
bool ApplyMacroCharRange(QString& value, const QString& token);
// Applies the token's line range to value (lines joined by CR LF); true when a range form applied.
bool ApplyMacroLineRange(QString& value, const QString& token);

// Formats dateTime by the token's date parameter, with [IncMinute+n], [IncDay+n],
// [IncMonth+n] and [IncYear+n] modifiers and "w"/"ww" ISO weeks. False (text
// empty) when the pattern holds a character that cannot stand in it.
bool FormatMacroDate(const QString& token, TDateTime dateTime, QString& text);
bool FormatMacroDate(const QString& token, TDateTime dateTime, const TFormatSettings& settings,
                     QString& text);

// text with ch put in front until it has length characters.
QString PadLeftChar(const QString& text, QChar ch, int length);
