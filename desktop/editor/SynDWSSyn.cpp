/*
 * Splits script source into coloured tokens, one for each call of Next, from the line given to
 * SetLine. Key words come from a hash table; comments, strings, numbers and assembler parts are
 * recognised by their characters. Whatever is still open at a line's end stays in the range and
 * two flags, which Range packs into one integer and SetRange unpacks. The highlighter stores that
 * integer as the block state, so each line resumes where the one before stopped. Every Next before
 * the end takes at least one character, which is what ends the caller's loop.
 */
#include "SynDWSSyn.h"

#include <array>
#include <vector>

namespace {

// How an identifier that matches a word of the table is taken.
enum TWordKind { wkKey, wkAsm, wkEnd, wkProperty, wkPropertyKey };

const char* const kKeywords[] = {
    "abstract", "and", "array", "as", "asm", "begin", "break", "case", "cdecl", "class", "const", "constructor",
    "contains", "continue", "deprecated", "destructor", "div", "do", "downto", "else", "end", "ensure", "except",
    "exit", "export", "exports", "external", "final", "finalization", "finally", "for", "forward", "function",
    "helper", "if", "implementation", "implements", "implies", "in", "inherited", "initialization", "inline",
    "interface", "is", "lambda", "lazy", "library", "message", "method", "mod", "new", "nil", "not", "object", "of",
    "old", "on", "operator", "or", "overload", "override", "pascal", "partial", "private", "procedure", "program",
    "property", "protected", "public", "published", "raise", "record", "register", "reintroduce", "repeat",
    "require", "resourcestring", "sar", "sealed", "set", "shl", "shr", "static", "step", "then", "to", "try", "type",
    "unit", "until", "uses", "var", "virtual", "while", "xor",
};
const char* const kPropertyKeywords[] = {"default", "index", "read", "stored", "write"};

constexpr quint32 kSlots = 389;

// Entries refer to the literal texts of the key word arrays, which live as long as the program, so
// nothing is copied or freed.
struct TWord {
    const char* Text;
    int Length;
    TWordKind Kind;
};

// Folds ASCII capitals only: Unicode case folding would make "ſhl" (long s)
// or a Kelvin sign match a keyword the compiler does not know.
inline ushort FoldAscii(ushort c)
{
    // 'A' is 65 and 'a' is 97, hence the 32. Other characters come back unchanged.
    return c >= 'A' && c <= 'Z' ? ushort(c + 32) : c;
}

using TTable = std::array<std::vector<TWord>, kSlots>;

const TTable& WordTable()
{
    // Filled on first use with the same HashKey that lookups call, so the two cannot drift apart.
    // Words sharing a slot are kept in one vector.
    static const TTable table = [] {
        TTable t;
        auto add = [&t](const char* word, TWordKind kind) {
            const QString text = QString::fromLatin1(word);
            t[TSynDWSSyn::HashKey(text.constData(), int(text.size()))].push_back({word, int(text.size()), kind});
        };
        for (const char* w : kKeywords) {
            const QLatin1String s(w);
            // These three words get kinds of their own because IdentProc changes the range on
            // them, besides colouring them.
            add(w, s == QLatin1String("asm")        ? wkAsm
                   : s == QLatin1String("end")      ? wkEnd
                   : s == QLatin1String("property") ? wkProperty
                                                    : wkKey);
        }
        for (const char* w : kPropertyKeywords) add(w, wkPropertyKey);
        return t;
    }();
    return table;
}

const TWord* FindWord(const QChar* text, int length)
{
    // Only the text is folded, not the table's word, so words in the table have to be lower case
    // or they would never match. The length test comes first and also keeps the index within the
    // table's word.
    for (const TWord& w : WordTable()[TSynDWSSyn::HashKey(text, length)]) {
        if (w.Length != length) continue;
        int i = 0;
        while (i < length && FoldAscii(text[i].unicode()) == ushort(w.Text[i])) ++i;
        if (i == length) return &w;
    }
    return nullptr;
}

inline bool IsAsciiDigit(QChar c)
{
    // QChar::isDigit would accept digits of other scripts too, which must not start a number here.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

inline bool IsHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return IsAsciiDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

TSynDWSSyn::TSynDWSSyn()
{
    AsmAttri.setForeground(QColor(128, 0, 0));
    CommentAttri.setForeground(QColor(0, 128, 0));
    CommentAttri.setFontItalic(true);
    KeyAttri.setFontWeight(QFont::Bold);
    NumberAttri.setForeground(QColor(0, 0, 255));
    StringAttri.setForeground(QColor(0, 0, 255));
    SymbolAttri.setForeground(QColor(0, 0, 128));
    FloatAttri.setForeground(QColor(0, 0, 255));
    HexAttri.setForeground(QColor(0, 0, 255));
    DirecAttri.setForeground(QColor(0, 128, 128));
    DirecAttri.setFontItalic(true);
    CharAttri.setForeground(QColor(0, 0, 255));
}

quint32 TSynDWSSyn::HashKey(const QChar* text, int length)
{
    // Unsigned: the product overflows for long words, and a signed
    // remainder could then be negative.
    quint32 h = 0;
    // Folding makes "AS" and "as" share a slot. For "as": 97 * 171 = 16587, then 16587 * 692 + 115
    // * 171 = 11497869, and the remainder by 389 is slot 196.
    for (int i = 0; i < length; ++i) h = h * 692u + quint32(FoldAscii(text[i].unicode())) * 171u;
    return h % kSlots;
}

bool TSynDWSSyn::IsKeyword(const QString& text, bool property)
{
    const TWord* w = FindWord(text.constData(), int(text.size()));
    // Words such as "read" or "default" count only when the caller says the text stands in a
    // property declaration.
    return w && (w->Kind != wkPropertyKey || property);
}

const QTextCharFormat& TSynDWSSyn::Attribute(TTokenKind kind) const
{
    switch (kind) {
    case tkAsm: return AsmAttri;
    case tkComment: return CommentAttri;
    case tkKey: return KeyAttri;
    case tkNumber: return NumberAttri;
    case tkString: return StringAttri;
    case tkSymbol:
    case tkUnknown: return SymbolAttri;
    case tkFloat: return FloatAttri;
    case tkHex: return HexAttri;
    case tkDirec: return DirecAttri;
    case tkChar: return CharAttri;
    case tkSpace:
    case tkNull: return SpaceAttri;
    // Identifiers leave the switch and share the final return with any value outside the
    // enumeration, so a reference is returned in every case.
    case tkIdentifier: break;
    }
    return IdentifierAttri;
}

QString TSynDWSSyn::AttributeName(TTokenKind kind)
{
    switch (kind) {
    case tkAsm: return QStringLiteral("Assembler");
    case tkComment: return QStringLiteral("Comment");
    case tkIdentifier: return QStringLiteral("Identifier");
    case tkKey: return QStringLiteral("ReservedWord");
    case tkNumber: return QStringLiteral("Number");
    case tkSpace: return QStringLiteral("Space");
    case tkString: return QStringLiteral("String");
    case tkSymbol:
    case tkUnknown: return QStringLiteral("Symbol");
    case tkFloat: return QStringLiteral("Float");
    case tkHex: return QStringLiteral("Hexadecimal");
    case tkDirec: return QStringLiteral("Preprocessor");
    case tkChar: return QStringLiteral("Character");
    case tkNull: break;
    }
    return QString();
}

QString TSynDWSSyn::AttributeFriendlyName(TTokenKind kind)
{
    return kind == tkKey ? QStringLiteral("Reserved Word") : AttributeName(kind);
}

void TSynDWSSyn::SetLine(const QChar* text, int length)
{
    // Only the pointer is kept, so the text has to outlive the reading of its tokens. The range is
    // left untouched on purpose: it carries an open comment or string from the previous line. A
    // null text is treated as an empty line.
    FLine = text;
    FLength = text ? qMax(0, length) : 0;
    FRun = 0;
    FTokenPos = 0;
    FTokenKind = tkNull;
}

int TSynDWSSyn::Range() const
{
    // The low four bits hold the range, so a new range value has to stay below 16 or it would run
    // into the flags.
    return int(FRange) | (FInProperty ? 0x10 : 0) | (FSlashComment ? 0x20 : 0);
}

void TSynDWSSyn::SetRange(int state)
{
    const int range = state & 0x0f;
    // Qt reports -1 for the line before the first, which starts afresh here. Values above
    // rsUnknown are refused as well, so a new range has to be numbered below it.
    if (state < 0 || range > rsUnknown) {
        FRange = rsUnknown;
        FInProperty = false;
        FSlashComment = false;
        return;
    }
    FRange = TRangeState(range);
    FInProperty = (state & 0x10) != 0;
    // The flag only tells which mark closes a star comment, so it is dropped for every other
    // range.
    FSlashComment = (state & 0x20) != 0 && (FRange == rsAnsi || FRange == rsAnsiAsm);
}

bool TSynDWSSyn::IsLineEnd(int i) const
{
    // Line breaks inside the text count as ends too, so a text of several lines can be read in one
    // go.
    if (i >= FLength) return true;
    const QChar c = FLine[i];
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

int TSynDWSSyn::IdentWidth(int i) const
{
    // The result is the number of UTF-16 units the character takes, 0 when it cannot belong to an
    // identifier.
    if (i >= FLength) return 0;
    const QChar c = FLine[i];
    const ushort u = c.unicode();
    if (u < 128) return (IsAsciiDigit(c) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_') ? 1 : 0;
    // Letters beyond the basic plane take two units and are judged as one code point. Half a pair
    // on its own gives 0 and becomes an unknown token in Next.
    if (c.isHighSurrogate()) {
        if (i + 1 >= FLength || !FLine[i + 1].isLowSurrogate()) return 0;
        const char32_t code = QChar::surrogateToUcs4(c, FLine[i + 1]);
        return QChar::isLetter(code) || QChar::isDigit(code) ? 2 : 0;
    }
    if (c.isSurrogate()) return 0;
    return c.isLetter() || c.isDigit() ? 1 : 0;
}

void TSynDWSSyn::ContinueComment(bool brace, bool directive)
{
    FTokenKind = directive ? tkDirec : tkComment;
    // Read before the loop, since the closing mark overwrites FRange and has to know whether to go
    // back to assembler or to plain code.
    const bool inAsm = InAsmRange();
    while (!IsLineEnd(FRun)) {
        const QChar c = FLine[FRun];
        if (brace && c == QLatin1Char('}')) {
            ++FRun;
            FRange = inAsm ? rsAsm : rsUnknown;
            return;
        }
        if (!brace && c == QLatin1Char('*') &&
            At(FRun + 1) == (FSlashComment ? QLatin1Char('/') : QLatin1Char(')'))) {
            FRun += 2;
            FRange = inAsm ? rsAsm : rsUnknown;
            FSlashComment = false;
            return;
        }
        ++FRun;
    }
}

void TSynDWSSyn::ContinueString(QChar quote)
{
    FTokenKind = tkString;
    while (!IsLineEnd(FRun)) {
        if (FLine[FRun] == quote) {
            // A doubled quote is part of the text, so 'it''s' is one token and the search goes on
            // behind both.
            if (At(FRun + 1) == quote) {
                FRun += 2;
                continue;
            }
            ++FRun;
            // Marks the string as closed. When it was opened on this line, openString in Next puts
            // the earlier range back.
            FRange = rsUnknown;
            return;
        }
        ++FRun;
    }
}

void TSynDWSSyn::IdentProc()
{
    FTokenKind = tkIdentifier;
    for (int w = IdentWidth(FRun); w > 0; w = IdentWidth(FRun)) FRun += w;
    // "&begin" is the word used as an identifier.
    if (FTokenPos > 0 && FLine[FTokenPos - 1] == QLatin1Char('&')) return;
    // Reached only when no '&' stands before the word; the test above checks for position 0 first,
    // so it never reads in front of the line.
    const TWord* word = FindWord(FLine + FTokenPos, FRun - FTokenPos);
    if (!word) return;
    switch (word->Kind) {
    case wkKey: FTokenKind = tkKey; break;
    case wkAsm:
        FTokenKind = tkKey;
        FRange = rsAsm;
        // Keeps "asm" itself in the key word colour: the end of Next would otherwise turn it into
        // an assembler token, as the range is already rsAsm.
        FAsmStart = true;
        break;
    case wkEnd:
        FTokenKind = tkKey;
        // Leaves an assembler part, and does so before the check at the end of Next, so "end"
        // keeps the key word colour.
        FRange = rsUnknown;
        break;
    case wkProperty:
        FTokenKind = tkKey;
        FRange = rsProperty;
        FInProperty = true;
        break;
    case wkPropertyKey:
        // Outside a property declaration such a word stays an ordinary identifier, so a variable
        // may be called "index".
        if (FInProperty) FTokenKind = tkKey;
        break;
    }
}

void TSynDWSSyn::NumberProc()
{
    FTokenKind = tkNumber;
    ++FRun;
    // "1.5e-3" is one float: the dot changes the kind, the "e" keeps it, and the minus is taken
    // because it follows the "e". In "1-2" the kind is still tkNumber at the minus, so the token
    // is just "1".
    for (;;) {
        const QChar c = At(FRun);
        if (IsAsciiDigit(c)) {
            ++FRun;
        } else if (c == QLatin1Char('.')) {
            if (At(FRun + 1) == QLatin1Char('.')) return;  // a range: 1..9
            FTokenKind = tkFloat;
            ++FRun;
        } else if (c == QLatin1Char('e') || c == QLatin1Char('E')) {
            FTokenKind = tkFloat;
            ++FRun;
        } else if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
            const QChar before = FLine[FRun - 1];
            if (FTokenKind != tkFloat || (before != QLatin1Char('e') && before != QLatin1Char('E'))) return;
            ++FRun;
        } else {
            return;
        }
    }
}

void TSynDWSSyn::Next()
{
    FAsmStart = false;
    // Each token starts where the last one ended, blanks included, so the tokens cover the line
    // without gaps.
    FTokenPos = FRun;
    if (FRun >= FLength) {
        FTokenKind = tkNull;
        return;
    }
    const QChar c = FLine[FRun];
    // Must come before the open constructs below: those stop at a line end without moving, so Next
    // would return empty tokens there for ever.
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
        // A line end inside the text: the open construct goes on after it.
        FRun += (c == QLatin1Char('\r') && At(FRun + 1) == QLatin1Char('\n')) ? 2 : 1;
        FTokenKind = tkSpace;
        return;
    }
    // An open comment or string takes the text before anything else is looked at. Returning
    // directly also skips the assembler recolouring at the end.
    switch (FRange) {
    case rsAnsi:
    case rsAnsiAsm: ContinueComment(false, false); return;
    case rsBor:
    case rsBorAsm: ContinueComment(true, false); return;
    case rsDirective:
    case rsDirectiveAsm: ContinueComment(true, true); return;
    case rsHereDocSingle: ContinueString(QLatin1Char('\'')); return;
    case rsHereDocDouble: ContinueString(QLatin1Char('"')); return;
    default: break;
    }
    const ushort u = c.unicode();
    const QChar next = At(FRun + 1);
    auto symbol = [this](int length) {
        FTokenKind = tkSymbol;
        FRun += length;
    };
    // A construct that ends on this line leaves the range as it was; one left
    // open carries its range into the next line.
    auto openString = [this](QChar quote, TRangeState open) {
        // Closing sets rsUnknown, so the earlier range is put back: after a string inside an
        // assembler part the range is rsAsm again. If the string stays open, the range given as
        // open remains for the next line.
        const TRangeState before = FRange;
        FRange = open;
        ContinueString(quote);
        if (FRange == rsUnknown) FRange = before;
    };
    auto openComment = [this](int skip, bool brace, bool directive, bool slash) {
        // The assembler part is remembered through the choice of range, as rsBorAsm instead of
        // rsBor, because FRange can hold only one value.
        const bool inAsm = FRange == rsAsm;
        FRun += skip;
        // Set before ContinueComment runs, which reads it to know the closing mark.
        FSlashComment = slash;
        FRange = brace ? (directive ? (inAsm ? rsDirectiveAsm : rsDirective) : (inAsm ? rsBorAsm : rsBor))
                       : (inAsm ? rsAnsiAsm : rsAnsi);
        ContinueComment(brace, directive);
    };
    if (u <= 32) {
        // Control characters and blanks, NUL included: every one advances.
        FTokenKind = tkSpace;
        while (FRun < FLength && FLine[FRun].unicode() <= 32 && !IsLineEnd(FRun)) ++FRun;
    } else {
        switch (u) {
        case '(':
            // Both characters of the opening mark are skipped, so the star in "(*)" cannot also
            // begin the closing mark.
            if (next == QLatin1Char('*'))
                openComment(2, false, false, false);
            else
                symbol(next == QLatin1Char('.') ? 2 : 1);
            break;
        case '/':
            if (next == QLatin1Char('*')) {
                openComment(2, false, false, true);
            } else if (next == QLatin1Char('/')) {
                // Ends with the line and sets no range, so nothing is carried over.
                FTokenKind = tkComment;
                while (!IsLineEnd(FRun)) ++FRun;
            } else {
                symbol(1);
            }
            break;
        // A directive closes at "}" like a comment, but has ranges of its own so that its further
        // lines keep the directive colour.
        case '{': openComment(next == QLatin1Char('$') ? 2 : 1, true, next == QLatin1Char('$'), false); break;
        case ':':
        case '>': symbol(next == QLatin1Char('=') ? 2 : 1); break;
        case '<': symbol(next == QLatin1Char('=') || next == QLatin1Char('>') ? 2 : 1); break;
        case '@': symbol(next == QLatin1Char('@') ? 2 : 1); break;
        case '.': symbol(next == QLatin1Char('.') ? 2 : 1); break;
        case ';':
            symbol(1);
            // The semicolon ends a property declaration, after which "read" and its like are
            // identifiers again. The assembler range is not touched, so semicolons inside it do
            // not end it.
            if (FRange == rsProperty || FRange == rsExports) FRange = rsUnknown;
            FInProperty = false;
            break;
        case '!': case '%': case '&': case ')': case '*': case '+': case ',': case '-': case '=': case '?':
        case '[': case '\\': case ']': case '^': case '`': case '}': case '~': symbol(1); break;
        case '\'':
            ++FRun;
            // Passing the current range as the open one means an unclosed string leaves no trace
            // for the next line.
            openString(QLatin1Char('\''), FRange);
            // A plain quoted string ends at the line's end at the latest.
            break;
        case '"':
            ++FRun;
            // Unlike the single-quoted form, this string may run over several lines.
            openString(QLatin1Char('"'), rsHereDocDouble);
            break;
        case '#':
            ++FRun;
            // "#'" opens a string that may span lines, while "#13" or "#$0D" is a single character
            // token.
            if (At(FRun) == QLatin1Char('\'')) {
                ++FRun;
                openString(QLatin1Char('\''), rsHereDocSingle);
            } else {
                FTokenKind = tkChar;
                while (FRun < FLength && (IsHexDigit(FLine[FRun]) || FLine[FRun] == QLatin1Char('$'))) ++FRun;
            }
            break;
        case '$':
            FTokenKind = tkHex;
            ++FRun;
            while (FRun < FLength && IsHexDigit(FLine[FRun])) ++FRun;
            break;
        default:
            // Digits of other scripts fail this test but pass IdentWidth, so they start an
            // identifier.
            if (IsAsciiDigit(c)) {
                NumberProc();
            } else if (IdentWidth(FRun) > 0) {
                IdentProc();
            } else {
                // The vertical bar, DEL and whatever else: one character,
                // a surrogate pair kept whole.
                FTokenKind = tkUnknown;
                FRun += (c.isHighSurrogate() && next.isLowSurrogate()) ? 2 : 1;
            }
            break;
        }
    }
    // Inside an assembler part, names, numbers, strings and symbols all take one colour; comments,
    // directives and blanks keep their own.
    if (FRange == rsAsm && !FAsmStart && FTokenKind != tkNull && FTokenKind != tkComment &&
        FTokenKind != tkDirec && FTokenKind != tkSpace)
        FTokenKind = tkAsm;
}

// The scanner is held by reference and has to outlive the highlighter.
TSynDWSHighlighter::TSynDWSHighlighter(TSynDWSSyn& syn, QTextDocument* document)
    : QSyntaxHighlighter(document), FSyn(syn)
{
}

void TSynDWSHighlighter::highlightBlock(const QString& text)
{
    // Sets the whole carried state for each line, so lines can be highlighted again in any order
    // Qt asks for.
    FSyn.SetRange(previousBlockState());
    FSyn.SetLine(text);
    for (FSyn.Next(); !FSyn.GetEol(); FSyn.Next()) {
        const TSynDWSSyn::TTokenKind kind = FSyn.TokenKind();
        // Identifiers and blanks keep the document's own look, so the formats for these two have
        // no effect here.
        if (kind != TSynDWSSyn::tkIdentifier && kind != TSynDWSSyn::tkSpace)
            setFormat(FSyn.TokenPos(), FSyn.TokenLen(), FSyn.Attribute(kind));
    }
    // Taken after the last token, when the range is final. If it differs from the stored state, Qt
    // highlights the next line as well, so a newly typed "{" recolours the lines below it.
    setCurrentBlockState(FSyn.Range());
}
