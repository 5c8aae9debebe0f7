#pragma once

// The reader of JSON text into documents. Bounded: nesting deeper than
// KJSONMaxDepth, an object or array of more than KJSONMaxItems entries and a
// text longer than the caller's limit fail, so no text from a client can
// exhaust the stack or memory.

#include "JSONVariant.h"

#include <QString>

inline constexpr int KJSONMaxDepth = 32;
inline constexpr int KJSONMaxItems = 100000;

enum TJSONParserKind { kNone, kNull, kFalse, kTrue, kString, kInteger, kFloat, kObject, kArray };

class TJSONParser {
public:
    // aIndex is the 1-based position of the first character to read. A text
    // longer than maxLength (when not negative) makes every read fail.
    void Init(const QString& aJSON, qsizetype aIndex = 1, qsizetype maxLength = -1);

    qsizetype Index() const { return FIndex; }
    qsizetype JSONLength() const { return FLength; }
    // Why the last read failed (empty when it did not say).
    const QString& Error() const { return FError; }

    // The next character, 0 at the end.
    char16_t GetNextChar();
    // Skips every character of code 32 or less.
    char16_t GetNextNonWhiteChar();
    // Consumes the next non-blank character when it is c.
    bool CheckNextNonWhiteChar(char16_t c);
    // The rest of a string whose opening quote was read; false when it does
    // not end or holds a malformed escape.
    bool GetNextString(QString& str);
    bool GetNextStringUnEscape(QString& str);
    // One value after optional blanks; kNone when there is none.
    TJSONParserKind GetNextJSON(TJSONVariant& value);
    // A quoted name equal to expected (ignoring case) followed by ":".
    bool CheckNextIdent(const QString& expected);
    // An unquoted member name ended directly by ":" or "=".
    bool GetNextAlphaPropName(QString& fieldName);
    // The rest of an object or array whose "{" or "[" was read.
    bool ParseJSONObject(TJSONVariantData& data);
    bool ParseJSONArray(TJSONVariantData& data);

private:
    bool Fail(const QString& why);
    TJSONParserKind GetNextNumber(TJSONVariant& value);
    bool EnterNesting();

    QString FJSON;
    const char16_t* FText = nullptr;
    qsizetype FIndex = 1;
    qsizetype FLength = 0;
    int FDepth = 0;
    QString FError;
};
