/*
 * Reads a mask expression into a tree once and then evaluates that tree for each entry. TParser is
 * a recursive descent parser with one method for each level of precedence; it settles the type of
 * every node while building, so Eval and Compare can rely on operands that fit. Faults in the text
 * travel as TFault and end as the error string, while a fault during evaluation travels as
 * TEvalFault and ends as false. Limits on nesting and on the number of nodes keep both recursions
 * bounded.
 */
#include "FtpsExpression.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

enum class TType { Num, Str, Bool };

struct TValue {
    TType Type = TType::Bool;
    bool IsInt = false;
    qint64 I = 0;
    double R = 0;
    QString S;
    bool B = false;
    double Real() const { return IsInt ? double(I) : R; }
    bool Truth() const { return Type == TType::Bool ? B : Real() != 0; }
    static TValue Int(qint64 v)
    {
        TValue x;
        x.Type = TType::Num;
        x.IsInt = true;
        x.I = v;
        return x;
    }
    static TValue Dbl(double v)
    {
        TValue x;
        x.Type = TType::Num;
        x.R = v;
        return x;
    }
    static TValue Text(const QString& v)
    {
        TValue x;
        x.Type = TType::Str;
        x.S = v;
        return x;
    }
    static TValue Truth(bool v)
    {
        TValue x;
        x.B = v;
        return x;
    }
};

// Lit also serves Sum and Product as the sign that no operator follows.
enum class TOp { Lit, Var, Neg, Not, Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod };
enum class TVar { FileName, FileSize, FileCTime, FileMTime, CurrentTime };

// A division by zero or a value out of range ends the evaluation: false.
struct TEvalFault {};

}  // namespace

// Type is the type of the result, known before any evaluation. Value is used by Lit and Var by
// variables; A holds the only or left operand and B the right one, null for Neg and Not.
struct TFtpsExpression::TNode {
    TOp Op = TOp::Lit;
    TType Type = TType::Bool;
    TValue Value;
    TVar Var = TVar::FileName;
    std::unique_ptr<TNode> A, B;
};

namespace {

using TNode = TFtpsExpression::TNode;
using TNodePtr = std::unique_ptr<TNode>;
// Parentheses, "not" and unary signs each count as a level and so does the whole expression, so 63
// nested parentheses are read and the 64th is refused.
constexpr int kMaxDepth = 64;
// Bounds the tree, and with it the evaluation's recursion.
constexpr int kMaxNodes = 1000;

struct TFault {
    QString Text;
};

// Reads one text once. FPos is the next character to read, and a fault leaves by exception, so the
// counters need no restoring then.
class TParser {
public:
    explicit TParser(const QString& text) : FText(text) {}

    TNodePtr Parse()
    {
        TNodePtr n = Or();
        Skip();
        // Text left over is a fault. This is also what refuses "1 < 2 < 3", since Compare takes
        // one operator and stops before the second.
        if (FPos < FText.size()) Fail(QStringLiteral("unexpected text"));
        if (n->Type == TType::Str) Fail(QStringLiteral("the expression gives a string, not a truth value"));
        return n;
    }

private:
    [[noreturn]] void Fail(const QString& what) const
    {
        // Positions are counted from 1 for the reader of the message.
        throw TFault{what + QStringLiteral(" at position ") + QString::number(FPos + 1)};
    }
    void Skip()
    {
        while (FPos < FText.size() && FText[FPos].isSpace()) ++FPos;
    }
    // Takes the token wherever the text starts with it, with no look at what follows, so a caller
    // must try "<=" before "<".
    bool Eat(const char* token)
    {
        Skip();
        const QLatin1String t(token);
        if (!QStringView(FText).mid(FPos).startsWith(t)) return false;
        FPos += t.size();
        return true;
    }
    // A word operator ("and", "or", "not") not followed by more letters.
    bool EatWord(const char* word)
    {
        Skip();
        const QLatin1String w(word);
        if (!QStringView(FText).mid(FPos).startsWith(w, Qt::CaseInsensitive)) return false;
        const qsizetype end = FPos + w.size();
        // Keeps "or" from being cut out of a longer word such as "order".
        if (end < FText.size() && (FText[end].isLetterOrNumber() || FText[end] == QLatin1Char('_')))
            return false;
        FPos = end;
        return true;
    }
    TNodePtr New()
    {
        // A long chain like 1+1+1 nests the tree to the left without deepening the parser's
        // recursion, so the depth limit alone would not bound Eval. Parentheses and a unary plus
        // make no node, which is why the depth is limited as well.
        if (++FNodes > kMaxNodes) Fail(QStringLiteral("expression too long"));
        return std::make_unique<TNode>();
    }
    TNodePtr Make(TOp op, TType type, TNodePtr a, TNodePtr b = nullptr)
    {
        auto n = New();
        n->Op = op;
        n->Type = type;
        n->A = std::move(a);
        n->B = std::move(b);
        return n;
    }
    void Enter()
    {
        if (++FDepth > kMaxDepth) Fail(QStringLiteral("too deeply nested"));
    }
    // Numbers pass as well as truth values, because Truth() takes a non-zero number as true.
    void Truthy(const TNode& n, const char* op)
    {
        if (n.Type == TType::Str)
            Fail(QStringLiteral("a string cannot be an operand of ") + QLatin1String(op));
    }

    // The loosest level, entered for the whole text and again for each parenthesis, hence the
    // depth count here.
    TNodePtr Or()
    {
        Enter();
        TNodePtr a = And();
        while (Eat("||") || EatWord("or")) {
            TNodePtr b = And();
            Truthy(*a, "or");
            Truthy(*b, "or");
            a = Make(TOp::Or, TType::Bool, std::move(a), std::move(b));
        }
        --FDepth;
        return a;
    }
    TNodePtr And()
    {
        TNodePtr a = Not();
        while (Eat("&&") || EatWord("and")) {
            TNodePtr b = Not();
            Truthy(*a, "and");
            Truthy(*b, "and");
            a = Make(TOp::And, TType::Bool, std::move(a), std::move(b));
        }
        return a;
    }
    // Binds looser than a comparison, so "!FileSize == 0" means !(FileSize == 0).
    TNodePtr Not()
    {
        Skip();
        // A "!" followed by "=" belongs to the comparison operator and is left alone.
        const bool bang = FPos < FText.size() && FText[FPos] == QLatin1Char('!') &&
                          !(FPos + 1 < FText.size() && FText[FPos + 1] == QLatin1Char('='));
        if (bang) ++FPos;
        if (bang || EatWord("not")) {
            Enter();
            TNodePtr a = Not();
            --FDepth;
            Truthy(*a, "not");
            return Make(TOp::Not, TType::Bool, std::move(a));
        }
        return Compare();
    }
    TNodePtr Compare()
    {
        TNodePtr a = Sum();
        // Tried in this order, so each longer token must stand before its own beginning: with "<"
        // first, "<=" would leave a stray "=" behind.
        static const struct {
            const char* Token;
            TOp Op;
        } ops[] = {{"==", TOp::Eq}, {"!=", TOp::Ne}, {"<>", TOp::Ne}, {"<=", TOp::Le},
                   {">=", TOp::Ge}, {"=", TOp::Eq},  {"<", TOp::Lt},  {">", TOp::Gt}};
        for (const auto& o : ops) {
            if (!Eat(o.Token)) continue;
            TNodePtr b = Sum();
            // Integers and reals are both Num and may be mixed; a string against a number is
            // refused here, before any entry is evaluated.
            if (a->Type != b->Type) Fail(QStringLiteral("values of different kinds compared"));
            if (a->Type == TType::Bool && o.Op != TOp::Eq && o.Op != TOp::Ne)
                Fail(QStringLiteral("truth values only compare as equal or not"));
            return Make(o.Op, TType::Bool, std::move(a), std::move(b));
        }
        return a;
    }
    // The loop folds to the left: 10 - 3 - 2 becomes (10 - 3) - 2, which is 5.
    TNodePtr Sum()
    {
        TNodePtr a = Product();
        for (;;) {
            const TOp op = Eat("+") ? TOp::Add : Eat("-") ? TOp::Sub : TOp::Lit;
            if (op == TOp::Lit) return a;
            TNodePtr b = Product();
            // Only + accepts strings, and only two of them: 'a' + 1 is a fault.
            const bool strings = op == TOp::Add && a->Type == TType::Str && b->Type == TType::Str;
            if (!strings && (a->Type != TType::Num || b->Type != TType::Num))
                Fail(QStringLiteral("arithmetic on values that are not numbers"));
            a = Make(op, strings ? TType::Str : TType::Num, std::move(a), std::move(b));
        }
    }
    TNodePtr Product()
    {
        TNodePtr a = Unary();
        for (;;) {
            const TOp op = Eat("*") ? TOp::Mul : Eat("/") ? TOp::Div : Eat("%") ? TOp::Mod : TOp::Lit;
            if (op == TOp::Lit) return a;
            // The right operand is read by Unary, so 2 * -3 needs no parentheses.
            TNodePtr b = Unary();
            if (a->Type != TType::Num || b->Type != TType::Num)
                Fail(QStringLiteral("arithmetic on values that are not numbers"));
            a = Make(op, TType::Num, std::move(a), std::move(b));
        }
    }
    TNodePtr Unary()
    {
        if (Eat("-")) {
            Enter();
            TNodePtr a = Unary();
            --FDepth;
            if (a->Type != TType::Num) Fail(QStringLiteral("minus before a value that is not a number"));
            return Make(TOp::Neg, TType::Num, std::move(a));
        }
        if (Eat("+")) {
            Enter();
            TNodePtr a = Unary();
            --FDepth;
            if (a->Type != TType::Num) Fail(QStringLiteral("plus before a value that is not a number"));
            // A plus changes nothing, so the operand itself is returned and only its type is
            // checked.
            return a;
        }
        return Primary();
    }
    TNodePtr Primary()
    {
        Skip();
        if (FPos >= FText.size()) Fail(QStringLiteral("a value is missing"));
        const QChar c = FText[FPos];
        if (c == QLatin1Char('(')) {
            ++FPos;
            TNodePtr n = Or();
            if (!Eat(")")) Fail(QStringLiteral("\")\" is missing"));
            return n;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) return Literal(TValue::Text(StringLiteral(c)));
        // A point starts a number only when a digit follows: .5 is read, a lone point is an
        // unexpected character.
        if (c.isDigit() || (c == QLatin1Char('.') && FPos + 1 < FText.size() && FText[FPos + 1].isDigit()))
            return Literal(Number());
        if (c.isLetter() || c == QLatin1Char('_')) return Name();
        Fail(QStringLiteral("unexpected character"));
    }
    TNodePtr Literal(const TValue& v)
    {
        auto n = New();
        n->Op = TOp::Lit;
        n->Type = v.Type;
        n->Value = v;
        return n;
    }
    // Called with FPos on the opening quote and leaves it behind the closing one. 'it''s' gives
    // it's, while the other kind of quote is ordinary text.
    QString StringLiteral(QChar quote)
    {
        QString s;
        for (++FPos; FPos < FText.size(); ++FPos) {
            if (FText[FPos] != quote) {
                s += FText[FPos];
                continue;
            }
            if (FPos + 1 < FText.size() && FText[FPos + 1] == quote) {
                s += quote;
                ++FPos;
                continue;
            }
            ++FPos;
            return s;
        }
        Fail(QStringLiteral("a string is not closed"));
    }
    TValue Number()
    {
        const qsizetype start = FPos;
        bool real = false;
        while (FPos < FText.size() && FText[FPos].isDigit()) ++FPos;
        if (FPos < FText.size() && FText[FPos] == QLatin1Char('.')) {
            real = true;
            for (++FPos; FPos < FText.size() && FText[FPos].isDigit();) ++FPos;
        }
        if (FPos < FText.size() && (FText[FPos] == QLatin1Char('e') || FText[FPos] == QLatin1Char('E'))) {
            // The exponent is looked at ahead of FPos and taken only if it has a digit: 1.5e3 is
            // 1500, but in 2e the number is 2 and the "e" stays unread.
            qsizetype at = FPos + 1;
            if (at < FText.size() && (FText[at] == QLatin1Char('+') || FText[at] == QLatin1Char('-'))) ++at;
            if (at < FText.size() && FText[at].isDigit()) {
                real = true;
                for (FPos = at; FPos < FText.size() && FText[FPos].isDigit();) ++FPos;
            }
        }
        const QString digits = FText.mid(start, FPos - start);
        bool ok = false;
        if (!real) {
            // Whole digits that do not fit 64 bits fall through and become a real:
            // 9223372036854775808 is kept as 2^63.
            const qint64 v = digits.toLongLong(&ok);
            if (ok) return TValue::Int(v);
        }
        const double d = digits.toDouble(&ok);
        if (!ok || !std::isfinite(d)) Fail(QStringLiteral("number out of range"));
        return TValue::Dbl(d);
    }
    TNodePtr Name()
    {
        const qsizetype start = FPos;
        while (FPos < FText.size() && (FText[FPos].isLetterOrNumber() || FText[FPos] == QLatin1Char('_')))
            ++FPos;
        const QString word = FText.mid(start, FPos - start);
        auto is = [&word](const char* w) { return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; };
        if (is("true") || is("false")) return Literal(TValue::Truth(is("true")));
        static const struct {
            const char* Name;
            TVar Var;
            TType Type;
        } vars[] = {{"FileName", TVar::FileName, TType::Str},
                    {"FileSize", TVar::FileSize, TType::Num},
                    {"FileCTime", TVar::FileCTime, TType::Num},
                    {"FileMTime", TVar::FileMTime, TType::Num},
                    {"CurrentTime", TVar::CurrentTime, TType::Num}};
        for (const auto& v : vars)
            if (is(v.Name)) {
                auto n = New();
                n->Op = TOp::Var;
                n->Var = v.Var;
                n->Type = v.Type;
                return n;
            }
        // Back to the start of the word, so that the message points at it and not behind it.
        FPos = start;
        Fail(QStringLiteral("unknown name \"") + word + QLatin1Char('"'));
    }

    // A reference, so the text must outlive the parser.
    const QString& FText;
    qsizetype FPos = 0;
    int FDepth = 0;
    int FNodes = 0;
};

// Works in integers as long as both operands are integers and the result fits; otherwise it
// computes in doubles. Division always goes that way, so 7 / 2 is 3.5.
TValue Arith(TOp op, const TValue& a, const TValue& b)
{
    if (a.IsInt && b.IsInt && op != TOp::Div) {
        qint64 r = 0;
        switch (op) {
            case TOp::Add:
                if (!__builtin_add_overflow(a.I, b.I, &r)) return TValue::Int(r);
                // On overflow the integer result is dropped and the sum is taken again in doubles
                // below.
                break;
            case TOp::Sub:
                if (!__builtin_sub_overflow(a.I, b.I, &r)) return TValue::Int(r);
                break;
            case TOp::Mul:
                if (!__builtin_mul_overflow(a.I, b.I, &r)) return TValue::Int(r);
                break;
            case TOp::Mod:
                if (b.I == 0) throw TEvalFault{};
                // The remainder is always 0 here, and dividing the smallest 64-bit integer by -1
                // would overflow.
                if (b.I == -1) return TValue::Int(0);
                return TValue::Int(a.I % b.I);
            default:
                break;
        }
    }
    const double x = a.Real(), y = b.Real();
    switch (op) {
        case TOp::Add:
            return TValue::Dbl(x + y);
        case TOp::Sub:
            return TValue::Dbl(x - y);
        case TOp::Mul:
            return TValue::Dbl(x * y);
        case TOp::Div:
            if (y == 0) throw TEvalFault{};
            return TValue::Dbl(x / y);
        // Only Mod is left at this point. As with integers, the remainder takes the sign of the
        // left operand: -7.5 % 2 is -1.5.
        default:
            if (y == 0) throw TEvalFault{};
            return TValue::Dbl(std::fmod(x, y));
    }
}

// Gives a negative, zero or positive result. Looking at the type of a alone is enough, since the
// parser let only equal types through. Two integers are compared as such; a mixed pair is compared
// as doubles.
int Compare(const TValue& a, const TValue& b)
{
    if (a.Type == TType::Str) return a.S.compare(b.S);
    if (a.Type == TType::Bool) return int(a.B) - int(b.B);
    if (a.IsInt && b.IsInt) return a.I < b.I ? -1 : a.I > b.I ? 1 : 0;
    const double x = a.Real(), y = b.Real();
    return x < y ? -1 : x > y ? 1 : 0;
}

// Walks the tree from the operands up. Its recursion is as deep as the tree, which kMaxNodes
// limits.
TValue Eval(const TNode& n, const TFtpsExpressionValues& v)
{
    switch (n.Op) {
        case TOp::Lit:
            return n.Value;
        case TOp::Var:
            switch (n.Var) {
                case TVar::FileName:
                    return TValue::Text(v.FileName);
                case TVar::FileSize:
                    return TValue::Int(v.FileSize);
                case TVar::FileCTime:
                    return TValue::Dbl(v.FileCTime);
                case TVar::FileMTime:
                    return TValue::Dbl(v.FileMTime);
                case TVar::CurrentTime:
                    return TValue::Dbl(v.CurrentTime);
            }
            break;
        case TOp::Neg: {
            const TValue a = Eval(*n.A, v);
            // The smallest 64-bit integer has no positive counterpart, so its negation is given as
            // a real.
            if (a.IsInt && a.I != std::numeric_limits<qint64>::min()) return TValue::Int(-a.I);
            return TValue::Dbl(-a.Real());
        }
        case TOp::Not:
            return TValue::Truth(!Eval(*n.A, v).Truth());
        case TOp::Or:
            return TValue::Truth(Eval(*n.A, v).Truth() || Eval(*n.B, v).Truth());
        case TOp::And:
            // The right side is skipped when the left one is false, so "FileSize > 0 and 100 /
            // FileSize > 2" does not divide by zero for an empty file. Or stops in the same way at
            // a true left side.
            return TValue::Truth(Eval(*n.A, v).Truth() && Eval(*n.B, v).Truth());
        case TOp::Eq:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) == 0);
        case TOp::Ne:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) != 0);
        case TOp::Lt:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) < 0);
        case TOp::Le:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) <= 0);
        case TOp::Gt:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) > 0);
        case TOp::Ge:
            return TValue::Truth(Compare(Eval(*n.A, v), Eval(*n.B, v)) >= 0);
        case TOp::Add:
            // The type set by the parser tells joining from adding.
            if (n.Type == TType::Str) return TValue::Text(Eval(*n.A, v).S + Eval(*n.B, v).S);
            [[fallthrough]];
        case TOp::Sub:
        case TOp::Mul:
        case TOp::Div:
        case TOp::Mod:
            return Arith(n.Op, Eval(*n.A, v), Eval(*n.B, v));
    }
    return TValue::Truth(false);
}

}  // namespace

// A fault in the text does not leave the constructor: FRoot stays null and FError holds the
// message.
TFtpsExpression::TFtpsExpression(const QString& text)
{
    try {
        FRoot = TParser(text).Parse();
    } catch (const TFault& f) {
        FError = f.Text;
    }
}

// Defined here and not in the header because destroying the unique_ptr needs the complete TNode,
// which only this file has.
TFtpsExpression::~TFtpsExpression() = default;
TFtpsExpression::TFtpsExpression(TFtpsExpression&&) noexcept = default;
TFtpsExpression& TFtpsExpression::operator=(TFtpsExpression&&) noexcept = default;

bool TFtpsExpression::Matches(const TFtpsExpressionValues& values) const
{
    if (!FRoot) return false;
    try {
        return Eval(*FRoot, values).Truth();
    } catch (const TEvalFault&) {
        // The whole expression is false then, even under a "not": "not (1 / 0)" gives false, not
        // true.
        return false;
    }
}
