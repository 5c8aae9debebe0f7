/*
 * Scans log lines into tokens and colours the token kinds that stand out. For each block
 * highlightBlock restores the range from the previous block's state, sets the line, calls Next
 * until GetEol, and stores the range for the block after it. FRun is the next unread position and
 * FTokenPos the start of the current token; FRange alone carries an open tag from line to line. A
 * caller without a document must set or reset the range itself, because SetLine leaves it alone.
 */
#include "SynCorventaSyn.h"

#include <QFont>

namespace {

// Bucket -> keyword, with the kind a match gives.
struct TKeyBucket {
    const char* Word;
    TtkTokenKind Kind;
};
// The order is fixed by KeyHash modulo 5: "error" hashes to 124002762, remainder 2, so it stands
// at index 2. A new word or another table size needs the slots worked out again, with one word to
// a slot.
constexpr TKeyBucket kBuckets[5] = {
    {"copied", tkKey}, {"moved", tkKey}, {"error", tkErrors}, {"exception", tkErrors}, {"deleted", tkKey}};

}  // namespace

QTextCharFormat TSynHighlighterAttributes::Format() const
{
    QTextCharFormat f;
    if (Foreground.isValid()) f.setForeground(Foreground);
    if (Bold) f.setFontWeight(QFont::Bold);
    return f;
}

TSynCorventaSyn::TSynCorventaSyn(QObject* parent) : QSyntaxHighlighter(parent)
{
    Init();
}

TSynCorventaSyn::TSynCorventaSyn(QTextDocument* document) : QSyntaxHighlighter(document)
{
    Init();
}

void TSynCorventaSyn::Init()
{
    setObjectName(QStringLiteral("HL"));
    fCommentAttri = {QStringLiteral("Comment"), QStringLiteral("Comment"), QColor(0, 0, 128), false};
    fErrorsAttri = {QStringLiteral("Errors"), QStringLiteral("Errors"), QColor(255, 0, 0), true};
    fIdentifierAttri = {QStringLiteral("Identifier"), QStringLiteral("Identifier"), QColor(), false};
    fKeyAttri = {QStringLiteral("ReservedWord"), QStringLiteral("Reserved Word"), QColor(0, 128, 0), false};
    fSpaceAttri = {QStringLiteral("Space"), QStringLiteral("Space"), QColor(), false};
    fStringAttri = {QStringLiteral("String"), QStringLiteral("String"), QColor(0, 0, 255), false};
    // GetTokenAttribute looks at FTokenID, so the loop sets it to each kind in turn to fill
    // FFormats. tkNull has no attribute and keeps an empty format.
    for (int k = tkComment; k <= tkUnknown; ++k) {
        FTokenID = TtkTokenKind(k);
        if (const TSynHighlighterAttributes* a = GetTokenAttribute()) FFormats[k] = a->Format();
    }
    FTokenID = tkNull;
}

bool TSynCorventaSyn::IsIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || u == '_' || (u >= 'a' && u <= 'z');
}

std::uint32_t TSynCorventaSyn::KeyHash(const QString& word)
{
    std::uint32_t hash = 0;
    for (QChar c : word) hash = hash * 33u + std::uint32_t(c.toLower().unicode());
    return hash;
}

// The hash picks the single candidate and the comparison decides, so a word that merely shares a
// slot stays an identifier. Case does not matter in either step.
TtkTokenKind TSynCorventaSyn::IdentKind(qsizetype start, qsizetype length) const
{
    const QString word = FLine.mid(start, length);
    const TKeyBucket& bucket = kBuckets[KeyHash(word) % 5u];
    return word.compare(QLatin1String(bucket.Word), Qt::CaseInsensitive) == 0 ? bucket.Kind : tkIdentifier;
}

void TSynCorventaSyn::SetLine(const QString& line)
{
    FLine = line;
    FRun = 0;
    FTokenPos = 0;
    FTokenID = tkNull;
}

void TSynCorventaSyn::LineEndProc(QChar c)
{
    // The line's end (a NUL as well) and line-break characters: each token
    // takes at least one character, so a scan always ends.
    if (c.unicode() == 0) {
        FTokenID = tkNull;
        // At the end of the line this moves FRun beyond the size, which is what GetEol tests. For
        // "ab" the word ends with FRun at 2, then one tkNull token takes it to 3.
        ++FRun;
    } else {
        FTokenID = tkSpace;
        ++FRun;
        // A carriage return and the line feed after it form one token.
        if (c.unicode() == 13 && At(FRun).unicode() == 10) ++FRun;
    }
}

// Takes the rest of a tag whose "[" Next has already consumed, or the part of it that goes on in a
// new line. Only a "]" ends the range; at a line break or the end of the text it stays open.
void TSynCorventaSyn::BraceCommentProc()
{
    const QChar c = At(FRun);
    if (c.unicode() == 0 || c.unicode() == 10 || c.unicode() == 13) {
        LineEndProc(c);
        return;
    }
    FTokenID = tkComment;
    while (FRun < FLine.size()) {
        const char16_t u = FLine[FRun].unicode();
        if (u == 10 || u == 13) break;
        ++FRun;
        if (u == ']') {
            FRange = rsUnKnown;
            return;
        }
    }
}

void TSynCorventaSyn::Next()
{
    FTokenPos = FRun;
    // Once past the end a further call changes neither the token kind nor the range.
    if (GetEol()) return;
    if (FRange == rsBraceComment) {
        BraceCommentProc();
        return;
    }
    const QChar c = At(FRun);
    const char16_t u = c.unicode();
    if (u == 0 || u == 10 || u == 13) {
        LineEndProc(c);
    } else if (u <= 32) {
        FTokenID = tkSpace;
        ++FRun;
        while (FRun < FLine.size()) {
            const char16_t n = FLine[FRun].unicode();
            // Line breaks inside a run of blanks are taken into the same token; a NUL ends the
            // run.
            if (n == 0 || n > 32) break;
            ++FRun;
        }
    } else if (u == '"') {
        FRange = rsString;
        FTokenID = tkString;
        ++FRun;
        while (FRun < FLine.size()) {
            // The closing quote belongs to the token; without one the text runs to the end of the
            // line.
            if (FLine[FRun++].unicode() == '"') break;
        }
        // A quoted text never goes on in the next line.
        FRange = rsUnKnown;
    } else if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_') {
        const qsizetype start = FRun;
        while (FRun < FLine.size() && IsIdentChar(FLine[FRun])) ++FRun;
        FTokenID = IdentKind(start, FRun - start);
    } else if (u == '[') {
        // The bracket is a token of its own; the next call reaches BraceCommentProc through the
        // range.
        FTokenID = tkComment;
        FRange = rsBraceComment;
        ++FRun;
    } else {
        FTokenID = tkUnknown;
        ++FRun;
    }
}

const TSynHighlighterAttributes* TSynCorventaSyn::GetTokenAttribute() const
{
    switch (FTokenID) {
    case tkComment: return &fCommentAttri;
    case tkErrors: return &fErrorsAttri;
    case tkIdentifier:
    case tkUnknown: return &fIdentifierAttri;
    case tkKey: return &fKeyAttri;
    case tkSpace: return &fSpaceAttri;
    case tkString: return &fStringAttri;
    case tkNull: return nullptr;
    }
    return nullptr;
}

const TSynHighlighterAttributes* TSynCorventaSyn::GetDefaultAttribute(int index) const
{
    switch (index) {
    case 0: return &fCommentAttri;
    case 1: return &fIdentifierAttri;
    case 2: return &fKeyAttri;
    case 3: return &fStringAttri;
    case 4: return &fSpaceAttri;
    default: return nullptr;
    }
}

void TSynCorventaSyn::highlightBlock(const QString& text)
{
    // Qt gives -1 for a block with no state before it, as for the first block.
    SetRange(previousBlockState() < 0 ? rsUnKnown : previousBlockState());
    SetLine(text);
    while (!GetEol()) {
        Next();
        // The final tkNull token lies one past the text, so the end is cut back and its empty
        // length is skipped.
        const qsizetype end = std::min<qsizetype>(FRun, FLine.size());
        if (end > FTokenPos && FTokenID != tkSpace && FTokenID != tkIdentifier && FTokenID != tkUnknown)
            setFormat(int(FTokenPos), int(end - FTokenPos), FFormats[FTokenID]);
    }
    // A changed state makes Qt highlight the following block again, so opening or closing a tag
    // recolours the lines below it.
    setCurrentBlockState(FRange);
}
