#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Turns a program's output bytes into the lines a console window would show.
// The bytes are UTF-8, decoded with state, so a character split across two
// reads stays whole. The current line has a cursor: NUL and BEL write a
// blank, backspace moves left (not past the start), tab writes 8 blanks,
// carriage return goes back to the start (what follows overwrites), line
// feed ends the line; anything else is written at the cursor. Ended lines
// are handed on as complete; at the end of each piece fed, the current line
// is handed on as partial (also when empty). startsOnNewLine is true unless
// the hand-on continues a partial one. A line reaching kMaxLine characters
// is handed on as complete and the output goes on in a new line.
class TConsoleLines {
public:
    using THandOn = std::function<void(const QString& line, bool startsOnNewLine)>;
    static constexpr qsizetype kMaxLine = 64 * 1024;

    // Decodes one piece; text gets the decoded characters (for raw events).
    void Decode(const char* data, qsizetype size, QString& text);
    // Applies decoded text to the line and hands lines on.
    void Apply(const QString& text, const THandOn& handOn);
    // The end of the output: a character cut off at the end becomes U+FFFD,
    // and a pending partial line is handed on once more.
    void Finish(const THandOn& handOn);
    void Reset();

private:
    void Write(const QChar* s, qsizetype n, const THandOn& handOn);
    void HandOn(bool complete, const THandOn& handOn);

    QByteArray FCarry;  // the start of a character cut off at the end of the last piece
    QString FLine;
    qsizetype FCursor = 0;
    bool FNewLine = true;
};
