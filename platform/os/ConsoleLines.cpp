/*
 * Turns output bytes, fed in pieces, into console lines. For each piece Decode comes first and
 * holds back an unfinished character; Apply then sends the text through Write into the current
 * line and passes lines on through HandOn. Finish flushes what is held once the output has ended.
 * The carry, line, cursor and new-line flag live on between calls, so pieces must come in order
 * and Reset belongs before another stream.
 */
#include "ConsoleLines.h"

#include <algorithm>

void TConsoleLines::Reset()
{
    FCarry.clear();
    FLine.clear();
    FCursor = 0;
    FNewLine = true;
}

namespace {
// Bytes at the end of data that begin a character not yet complete.
qsizetype CutOff(const char* data, qsizetype size)
{
    // The longest character has four bytes, so at most three can be waiting. For a tail of E2 82,
    // the second step back finds E2, which needs 3 bytes, and 2 are held back.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(data[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const qsizetype need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return need > back ? back : 0;
    }
    // Three continuation bytes without a lead byte end a complete four-byte character or are
    // broken input; neither is held back.
    return 0;
}
}  // namespace

void TConsoleLines::Decode(const char* data, qsizetype size, QString& text)
{
    if (FCarry.isEmpty()) {
        const qsizetype cut = CutOff(data, size);
        text = QString::fromUtf8(data, size - cut);
        if (cut > 0) FCarry.append(data + size - cut, cut);
        return;
    }
    // The held bytes must stand before the new ones, so the joined buffer is decoded, not the
    // piece alone.
    FCarry.append(data, size);
    const qsizetype cut = CutOff(FCarry.constData(), FCarry.size());
    text = QString::fromUtf8(FCarry.constData(), FCarry.size() - cut);
    FCarry.remove(0, FCarry.size() - cut);
}

void TConsoleLines::HandOn(bool complete, const THandOn& handOn)
{
    const bool starts = FNewLine;
    FNewLine = complete;
    // The handler gets the line buffer itself, which is emptied below when the line is complete,
    // so a receiver that keeps the text must copy it.
    if (handOn) handOn(FLine, starts);
    if (complete) {
        FLine.resize(0);
        FCursor = 0;
    }
}

void TConsoleLines::Write(const QChar* s, qsizetype n, const THandOn& handOn)
{
    while (n > 0) {
        // A full line is ended only when more text arrives at its end, so a line feed right after
        // exactly kMaxLine characters adds no empty line.
        if (FCursor == FLine.size() && FLine.size() >= kMaxLine) HandOn(true, handOn);
        // With "hello" in the line and the cursor at 0, writing "ab" gives "abllo"; text reaching
        // past the end is appended in the next turn.
        const qsizetype overwrite = std::min(n, FLine.size() - FCursor);
        if (overwrite > 0) {
            std::copy(s, s + overwrite, FLine.begin() + FCursor);
            FCursor += overwrite;
            s += overwrite;
            n -= overwrite;
            continue;
        }
        // The cursor is at the end and the line is below its limit here, so at least one character
        // fits and the loop advances.
        const qsizetype append = std::min(n, kMaxLine - FLine.size());
        FLine.append(s, append);
        FCursor += append;
        s += append;
        n -= append;
    }
}

void TConsoleLines::Apply(const QString& text, const THandOn& handOn)
{
    static const QChar blanks[8] = {u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' '};
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end) {
        const QChar* run = p;
        while (p < end && p->unicode() >= 0x20) ++p;
        if (p > run) Write(run, p - run, handOn);
        if (p == end) break;
        switch (p->unicode()) {
            case 0x00:
            case 0x07:
                Write(blanks, 1, handOn);
                break;
            case 0x08:
                // Only the cursor moves; the character stays until something overwrites it.
                if (FCursor > 0) --FCursor;
                break;
            case 0x09:
                Write(blanks, 8, handOn);
                break;
            case 0x0d:
                FCursor = 0;
                break;
            case 0x0a:
                HandOn(true, handOn);
                break;
            default:
                Write(p, 1, handOn);
                break;
        }
        ++p;
    }
    // The piece "ab\n" hands on "ab" and then an empty line, both as new lines; a following "cd"
    // comes with startsOnNewLine false and takes the empty line's place.
    HandOn(false, handOn);
}

void TConsoleLines::Finish(const THandOn& handOn)
{
    if (!FCarry.isEmpty()) {
        // The output ended inside a character: shown as a replacement character.
        const QString tail = QString::fromUtf8(FCarry);
        FCarry.clear();
        Apply(tail, handOn);
    }
    if (!FLine.isEmpty()) HandOn(false, handOn);
}
