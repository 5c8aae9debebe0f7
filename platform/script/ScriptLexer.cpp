/*
 * Turns Pascal-style script source into a flat vector of tokens in one pass from left to right.
 * Run alternates between SkipBlank, which drops blanks and comments, and Scan, which reads one
 * token by its first character and hands longer forms to Ident, Number or String. They share the
 * cursor P together with Line and LineStart, from which token and error positions are worked out.
 * The first error throws LexError, so a caller gets either the complete list, closed by an Eof
 * token, or nothing.
 */
#include "ScriptLexer.h"

#include <QHash>
#include <cmath>

namespace cxs {

namespace {

// The keys are lower case, so a lookup must use the folded spelling. The table is built on the
// first call and shared by later ones.
const QHash<QString, Tok>& Keywords()
{
    static const QHash<QString, Tok> k = {
        {QStringLiteral("and"), Tok::KAnd},       {QStringLiteral("array"), Tok::KArray},
        {QStringLiteral("as"), Tok::KAs},         {QStringLiteral("asm"), Tok::KAsm},
        {QStringLiteral("begin"), Tok::KBegin},   {QStringLiteral("case"), Tok::KCase},
        {QStringLiteral("class"), Tok::KClass},   {QStringLiteral("const"), Tok::KConst},
        {QStringLiteral("div"), Tok::KDiv},       {QStringLiteral("do"), Tok::KDo},
        {QStringLiteral("downto"), Tok::KDownto}, {QStringLiteral("else"), Tok::KElse},
        {QStringLiteral("end"), Tok::KEnd},       {QStringLiteral("except"), Tok::KExcept},
        {QStringLiteral("finally"), Tok::KFinally}, {QStringLiteral("for"), Tok::KFor},
        {QStringLiteral("function"), Tok::KFunction}, {QStringLiteral("goto"), Tok::KGoto},
        {QStringLiteral("if"), Tok::KIf},         {QStringLiteral("in"), Tok::KIn},
        {QStringLiteral("is"), Tok::KIs},         {QStringLiteral("label"), Tok::KLabel},
        {QStringLiteral("mod"), Tok::KMod},       {QStringLiteral("nil"), Tok::KNil},
        {QStringLiteral("not"), Tok::KNot},       {QStringLiteral("of"), Tok::KOf},
        {QStringLiteral("or"), Tok::KOr},         {QStringLiteral("procedure"), Tok::KProcedure},
        {QStringLiteral("program"), Tok::KProgram}, {QStringLiteral("raise"), Tok::KRaise},
        {QStringLiteral("record"), Tok::KRecord}, {QStringLiteral("repeat"), Tok::KRepeat},
        {QStringLiteral("set"), Tok::KSet},       {QStringLiteral("shl"), Tok::KShl},
        {QStringLiteral("shr"), Tok::KShr},       {QStringLiteral("then"), Tok::KThen},
        {QStringLiteral("to"), Tok::KTo},         {QStringLiteral("try"), Tok::KTry},
        {QStringLiteral("type"), Tok::KType},     {QStringLiteral("until"), Tok::KUntil},
        {QStringLiteral("uses"), Tok::KUses},     {QStringLiteral("var"), Tok::KVar},
        {QStringLiteral("while"), Tok::KWhile},   {QStringLiteral("with"), Tok::KWith},
        {QStringLiteral("xor"), Tok::KXor},
    };
    return k;
}

// ASCII is decided by hand, so the underscore counts as a letter here. Other characters go by
// Unicode category, tested one UTF-16 unit at a time, so a character stored as a surrogate pair is
// not accepted.
bool IdentStart(QChar c)
{
    ushort u = c.unicode();
    if (u < 128) return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    return c.isLetter();
}

bool IdentPart(QChar c)
{
    ushort u = c.unicode();
    if (u < 128) return IdentStart(c) || (u >= '0' && u <= '9');
    return c.isLetterOrNumber();
}

// Gives -1 for a character that is not a hex digit, which the digit loops use as their stop
// condition.
int HexVal(QChar c)
{
    ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Conditional directives would need both branches compiled; refuse them.
bool IsConditionalDirective(const QString& body)
{
    // Only the leading letters are compared, folded to lower case: "IFDEF DEBUG" gives "ifdef" and
    // is refused, while "R+" gives "r" and is skipped like an ordinary comment.
    QString word;
    for (QChar c : body) {
        if (!c.isLetter()) break;
        word += c.toLower();
    }
    static const QStringList cond = {"ifdef", "ifndef", "if", "ifopt", "else", "elseif", "endif", "ifend"};
    return cond.contains(word);
}

class Lexer {
public:
    explicit Lexer(const QString& s) : S(s), N(int(s.size())) {}

    std::vector<Token> Run()
    {
        std::vector<Token> out;
        for (;;) {
            // Blanks go first so that Line and Col are taken at the token's own first character,
            // and so that trailing blanks or comments still lead to the Eof branch.
            SkipBlank();
            Token t;
            t.Line = Line;
            t.Col = P - LineStart + 1;
            // The token still has its default kind, Eof, and carries the position just past the
            // last character.
            if (P >= N) {
                out.push_back(t);
                return out;
            }
            Scan(t);
            out.push_back(std::move(t));
        }
    }

private:
    [[noreturn]] void Fail(int line, int col, const QString& msg) { throw LexError{line, col, msg}; }
    // Reports the place where scanning stopped. Code that wants the start of a token or comment
    // calls Fail with a saved position instead.
    [[noreturn]] void FailHere(const QString& msg) { Fail(Line, P - LineStart + 1, msg); }
    // Reading past the end gives a zero character, so lookahead needs no bounds test of its own.
    // Zero matches none of the characters that callers compare with.
    QChar At(int i) const { return i < N ? S[i] : QChar(0); }

    // Takes the index of the line feed itself; the next line starts one further on. Strings may
    // not span lines, so only the skipping of blanks and comments has to call this.
    void NewLine(int at)
    {
        ++Line;
        LineStart = at + 1;
    }

    void SkipBlank()
    {
        while (P < N) {
            QChar c = S[P];
            // Must come before the test for codes up to 32, which would swallow the line feed
            // without counting it. A carriage return falls to that later test, so a CR LF pair
            // counts as one line.
            if (c == u'\n') {
                NewLine(P);
                ++P;
            } else if (c.unicode() <= 32) {
                ++P;
            } else if (c == u'/' && At(P + 1) == u'/') {
                while (P < N && S[P] != u'\n') ++P;
            } else if (c == u'/' && At(P + 1) == u'*') {
                FailHere(QStringLiteral("Comments in /* */ are not supported"));
            } else if (c == u'{') {
                // The search for the closer begins after the opener. For the form with a
                // parenthesis this matters: in "(*)" the star belongs to the opener and cannot
                // also close the comment.
                Comment(P + 1, QStringLiteral("}"), P + 1 < N && S[P + 1] == u'$');
            } else if (c == u'(' && At(P + 1) == u'*') {
                Comment(P + 2, QStringLiteral("*)"), P + 2 < N && S[P + 2] == u'$');
            } else {
                return;
            }
        }
    }

    void Comment(int from, const QString& close, bool directive)
    {
        // The start is saved because NewLine moves Line and LineStart further down, and errors
        // should point at the opening mark.
        int line = Line, col = P - LineStart + 1;
        // The first closer ends the comment, so comments of the same kind do not nest.
        int end = S.indexOf(close, from);
        if (end < 0) Fail(line, col, QStringLiteral("Unterminated comment"));
        if (directive && IsConditionalDirective(S.mid(from + 1, end - from - 1)))
            Fail(line, col, QStringLiteral("Conditional directives are not supported"));
        // Line feeds inside the comment are counted before P jumps over it; otherwise later tokens
        // would carry line numbers that are too low.
        for (int i = P; i < end; ++i)
            if (S[i] == u'\n') NewLine(i);
        P = end + int(close.size());
    }

    void Scan(Token& t)
    {
        QChar c = S[P];
        ushort u = c.unicode();
        // An ampersand makes a reserved word usable as a name: "&begin" gives an Ident with the
        // text "begin". The token's column stays that of the ampersand. Without a name behind it,
        // the ampersand ends up as an invalid character.
        if (c == u'&' && IdentStart(At(P + 1))) {
            ++P;
            Ident(t, true);
            return;
        }
        if (IdentStart(c)) {
            Ident(t, false);
            return;
        }
        if (u >= '0' && u <= '9') {
            Number(t);
            return;
        }
        if (c == u'$') {
            ++P;
            quint64 v = 0;
            int n = 0;
            while (P < N && HexVal(S[P]) >= 0) {
                // Sixteen digits fill 64 bits, and leading zeros count towards the limit. The
                // check runs before the multiplication, so no bits are shifted out.
                if (++n > 16) FailHere(QStringLiteral("Integer constant too large"));
                v = v * 16 + quint64(HexVal(S[P++]));
            }
            if (n == 0) FailHere(QStringLiteral("Invalid hexadecimal number"));
            t.Kind = Tok::IntLit;
            // The bit pattern is kept, so $FFFFFFFFFFFFFFFF becomes -1.
            t.Int = qint64(v);
            return;
        }
        if (c == u'\'' || c == u'#') {
            String(t);
            return;
        }
        // One character is consumed for every symbol, and the cases for two-character symbols step
        // once more. Errors below therefore use the token's saved position, as P has already
        // moved.
        ++P;
        QChar n = At(P);
        switch (u) {
        case '+': t.Kind = Tok::Plus; return;
        case '-': t.Kind = Tok::Minus; return;
        case '*': t.Kind = Tok::Star; return;
        case '/': t.Kind = Tok::Slash; return;
        case '=': t.Kind = Tok::Eq; return;
        case '(': t.Kind = Tok::LParen; return;
        case ')': t.Kind = Tok::RParen; return;
        case '[': t.Kind = Tok::LBrack; return;
        case ']': t.Kind = Tok::RBrack; return;
        case ',': t.Kind = Tok::Comma; return;
        case ';': t.Kind = Tok::Semi; return;
        case '^': t.Kind = Tok::Caret; return;
        case '@': t.Kind = Tok::At; return;
        case '<':
            if (n == u'=') { ++P; t.Kind = Tok::Le; }
            else if (n == u'>') { ++P; t.Kind = Tok::Ne; }
            else t.Kind = Tok::Lt;
            return;
        case '>':
            if (n == u'=') { ++P; t.Kind = Tok::Ge; }
            else t.Kind = Tok::Gt;
            return;
        case ':':
            if (n == u'=') { ++P; t.Kind = Tok::Assign; }
            else t.Kind = Tok::Colon;
            return;
        case '.':
            if (n == u'.') { ++P; t.Kind = Tok::DotDot; }
            else t.Kind = Tok::Dot;
            return;
        case '"':
            // Fail does not return, so control does not run on into the default case.
            Fail(t.Line, t.Col, QStringLiteral("Strings in double quotes are not supported; use '...'"));
        default:
            Fail(t.Line, t.Col, QStringLiteral("Invalid character '%1'").arg(c.isPrint() ? QString(c) : QStringLiteral("#%1").arg(u)));
        }
    }

    void Ident(Token& t, bool escaped)
    {
        int start = P;
        while (P < N && IdentPart(S[P])) ++P;
        t.Text = S.mid(start, P - start);
        t.Lower = t.Text.toLower();
        t.Kind = Tok::Ident;
        if (!escaped) {
            // The table is searched with the folded text, so "Begin" and "BEGIN" are the same
            // keyword, while Text keeps the spelling of the source.
            auto it = Keywords().constFind(t.Lower);
            if (it != Keywords().constEnd()) t.Kind = *it;
        }
    }

    void Number(Token& t)
    {
        int start = P;
        while (P < N && S[P].isDigit() && S[P].unicode() < 128) ++P;
        bool real = false;
        // The point is taken only when a digit follows. In "1..5" the number stops after 1 and the
        // two points become a DotDot token.
        if (At(P) == u'.' && At(P + 1).unicode() >= '0' && At(P + 1).unicode() <= '9') {
            real = true;
            ++P;
            while (P < N && S[P].unicode() >= '0' && S[P].unicode() <= '9') ++P;
        }
        if (At(P) == u'e' || At(P) == u'E') {
            // The exponent is tried with a separate index, and P moves only once a digit is found.
            // "2e" therefore gives the number 2 followed by the identifier e.
            int q = P + 1;
            if (At(q) == u'+' || At(q) == u'-') ++q;
            if (At(q).unicode() >= '0' && At(q).unicode() <= '9') {
                real = true;
                P = q;
                while (P < N && S[P].unicode() >= '0' && S[P].unicode() <= '9') ++P;
            }
        }
        QString text = S.mid(start, P - start);
        if (real) {
            bool ok = false;
            t.Real = text.toDouble(&ok);
            // A literal beyond the range of a double, such as 1e999, is refused here, not stored
            // as infinity.
            if (!ok || !std::isfinite(t.Real)) FailHere(QStringLiteral("Invalid real constant"));
            t.Kind = Tok::RealLit;
        } else {
            bool ok = false;
            // Decimal literals must fit a signed 64-bit value, so 9223372036854775807 is the
            // largest accepted; a minus sign is a token of its own.
            t.Int = text.toLongLong(&ok);
            if (!ok) FailHere(QStringLiteral("Integer constant too large"));
            t.Kind = Tok::IntLit;
        }
    }

    // 'text' pieces and #codes run together into one literal.
    void String(Token& t)
    {
        QString v;
        for (;;) {
            // Pieces must touch: 'a'#13#10'b' is one literal of four characters, but a blank
            // between two pieces ends it.
            if (At(P) == u'\'') {
                ++P;
                for (;;) {
                    if (P >= N || S[P] == u'\n' || S[P] == u'\r')
                        Fail(t.Line, t.Col, QStringLiteral("Unterminated string"));
                    if (S[P] == u'\'') {
                        // A doubled quote stands for one quote and keeps the piece open: 'it''s'
                        // gives it's.
                        if (At(P + 1) == u'\'') {
                            v += u'\'';
                            P += 2;
                            continue;
                        }
                        ++P;
                        break;
                    }
                    v += S[P++];
                }
            } else if (At(P) == u'#') {
                ++P;
                qint64 code = 0;
                int n = 0;
                if (At(P) == u'$') {
                    ++P;
                    // Stopping after eight digits keeps the code far below the limit of qint64, so
                    // the range check that follows sees a value that has not overflowed.
                    while (P < N && HexVal(S[P]) >= 0 && n < 8) {
                        code = code * 16 + HexVal(S[P++]);
                        ++n;
                    }
                } else {
                    while (P < N && S[P].unicode() >= '0' && S[P].unicode() <= '9' && n < 8) {
                        code = code * 10 + (S[P++].unicode() - '0');
                        ++n;
                    }
                }
                // A code has to fit one UTF-16 unit: #65535 passes and #65536 fails, as does a #
                // without digits.
                if (n == 0 || code > 0xFFFF) FailHere(QStringLiteral("Invalid character code"));
                v += QChar(char16_t(code));
            } else {
                break;
            }
        }
        t.Kind = Tok::StrLit;
        t.Text = v;
    }

    // Held by reference, so the source must outlive the Lexer. Lex meets this by running it within
    // a single expression, and tokens take their text as strings of their own.
    const QString& S;
    int N;
    int P = 0;
    int Line = 1;
    // Index in S of the current line's first character. Columns are P - LineStart + 1 and so start
    // at 1.
    int LineStart = 0;
};

}  // namespace

std::vector<Token> Lex(const QString& src)
{
    return Lexer(src).Run();
}

// The results are string literals, valid for the whole run and not to be freed. Integer and real
// literals share one name.
const char* TokName(Tok t)
{
    switch (t) {
    case Tok::Eof: return "end of file";
    case Tok::Ident: return "identifier";
    case Tok::IntLit: case Tok::RealLit: return "number";
    case Tok::StrLit: return "string";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Eq: return "'='";
    case Tok::Ne: return "'<>'";
    case Tok::Lt: return "'<'";
    case Tok::Le: return "'<='";
    case Tok::Gt: return "'>'";
    case Tok::Ge: return "'>='";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBrack: return "'['";
    case Tok::RBrack: return "']'";
    case Tok::Comma: return "','";
    case Tok::Semi: return "';'";
    case Tok::Colon: return "':'";
    case Tok::Assign: return "':='";
    case Tok::Dot: return "'.'";
    case Tok::DotDot: return "'..'";
    case Tok::KBegin: return "'begin'";
    case Tok::KEnd: return "'end'";
    case Tok::KThen: return "'then'";
    case Tok::KDo: return "'do'";
    case Tok::KOf: return "'of'";
    case Tok::KTo: return "'to'";
    case Tok::KUntil: return "'until'";
    default: return "keyword";
    }
}

}  // namespace cxs
