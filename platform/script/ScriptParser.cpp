// One pass: the parser resolves names and checks types as it reads, so the
// tree it builds is ready to run (conversions made explicit, constants folded).

#include "ScriptLexer.h"
#include "ScriptNodes.h"

#include <QHash>

namespace cxs {

namespace {

// Caps the recursion of ParseType, ParseStatement, ParseExpr and ParseFactor, which share one
// counter through Nest. A pair of parentheses costs two levels, one in ParseExpr and one in
// ParseFactor. For x := ((1)) directly in the main block the count reaches 1 + 2 * 3 = 7, so 126
// pairs reach 255 and pass, while 127 pairs reach 257 and fail.
constexpr int MaxNesting = 256;
// A chain such as a - b - c is read by a loop, so MaxNesting does not notice its length, yet each
// operator puts the tree built so far one level deeper. SetDepth checks this second limit as nodes
// are joined.
constexpr int MaxExprDepth = 1000;

// Thrown to give up the whole parse. It carries no text because each place that throws it has
// already stored a message through Error; the entry points catch it and look at the message list
// instead.
struct ParseFail {};

// What a name stands for. Kind decides which other fields count: a Const uses Ty and CV, the
// variable kinds use Ty and Slot, TypeS uses Ty, Routine uses R, Builtin uses Bi and HostR uses
// HostIdx. Special covers break, continue and exit, which ParseIdentStatement tells apart by their
// text.
struct Sym {
    enum K { Const, TypeS, Global, Local, ConstLocal, RefP, Routine, Builtin, HostR, Special } Kind;
    Sym(K k = Const) : Kind(k) {}
    const Type* Ty = nullptr;
    Value CV;
    int Slot = 0;
    // The qualified name is needed because the enumerator Routine hides the class of the same name
    // inside this struct.
    cxs::Routine* R = nullptr;
    BI Bi = BI::Length;
    int HostIdx = 0;
};

// A const parameter seen from inside its routine. It reads its slot like any local, but by denying
// that it is an lvalue it is refused by MakeAssign, by var parameters in MakeCall and by builtins
// that write to their argument.
struct ConstLocalVar : LocalVar {
    bool IsLvalue() const override { return false; }
    bool IsPlainVar() const override { return false; }
    bool ResolvePath(Ctx&, PathRef&) const override { return false; }
};

const QHash<QString, BI>& Builtins()
{
    // Keys must be lower case because they are looked up with a token's Lower text. The map is
    // built on the first call and shared from then on. A new entry also needs a case in
    // ParseBuiltin, which checks the arguments and sets the result type.
    static const QHash<QString, BI> b = {
        {"length", BI::Length}, {"setlength", BI::SetLength}, {"copy", BI::Copy}, {"pos", BI::Pos},
        {"delete", BI::Delete}, {"insert", BI::Insert}, {"uppercase", BI::UpperCase},
        {"lowercase", BI::LowerCase}, {"ansiuppercase", BI::AnsiUpperCase}, {"trim", BI::Trim},
        {"trimleft", BI::TrimLeft}, {"trimright", BI::TrimRight}, {"stringofchar", BI::StringOfChar},
        {"comparetext", BI::CompareText}, {"sametext", BI::SameText}, {"format", BI::Format},
        {"inttostr", BI::IntToStr}, {"inttohex", BI::IntToHex}, {"strtoint", BI::StrToInt},
        {"strtointdef", BI::StrToIntDef}, {"strtoint64", BI::StrToInt64}, {"floattostr", BI::FloatToStr},
        {"strtofloat", BI::StrToFloat}, {"chr", BI::Chr}, {"ord", BI::Ord}, {"inc", BI::Inc},
        {"dec", BI::Dec}, {"high", BI::High}, {"low", BI::Low}, {"abs", BI::Abs}, {"round", BI::Round},
        {"trunc", BI::Trunc}, {"assigned", BI::Assigned}, {"now", BI::Now}, {"date", BI::Date},
        {"time", BI::Time}, {"encodedate", BI::EncodeDate}, {"encodetime", BI::EncodeTime},
        {"decodedate", BI::DecodeDate}, {"decodetime", BI::DecodeTime}, {"dayofweek", BI::DayOfWeek},
        {"incday", BI::IncDay}, {"formatdatetime", BI::FormatDateTime}, {"datetostr", BI::DateToStr},
        {"timetostr", BI::TimeToStr}, {"datetimetostr", BI::DateTimeToStr},
        {"filedatetodatetime", BI::FileDateToDateTime},
    };
    return b;
}

// One row of the member table: enough for ParseMember to check the syntax and types of an access
// without code for each member.
struct MemberInfo {
    const char* Name;
    MB Id;
    const ClassInfo* Owner;
    bool Prop;
    bool Writable;
    bool Indexed;          // Prop[...]
    int NArgs;             // methods
    // A single type serves for all arguments of a method, so a method whose arguments differ in
    // type does not fit this table.
    const Type* Arg;       // methods' or index's argument type
    const Type* Result;    // null: procedure
};

const MemberInfo* FindMember(const ClassInfo* cls, const QString& lower)
{
    // Members are listed once, on the class that introduces them; the IsA test below makes them
    // visible in derived classes. MakeAssign and ParseIdentStatement keep their own lists of MB
    // values for assignable members and for properties, so a new property has to be entered there
    // as well.
    static const MemberInfo table[] = {
        {"free", MB::Free, &ClsTObject, false, false, false, 0, nullptr, nullptr},
        {"message", MB::Message, &ClsException, true, true, false, 0, nullptr, &T::Str},
        {"add", MB::Add, &ClsTStrings, false, false, false, 1, &T::Str, &T::Integer},
        {"delete", MB::Delete, &ClsTStrings, false, false, false, 1, &T::Integer, nullptr},
        {"clear", MB::Clear, &ClsTStrings, false, false, false, 0, nullptr, nullptr},
        {"count", MB::Count, &ClsTStrings, true, false, false, 0, nullptr, &T::Integer},
        {"strings", MB::Strings, &ClsTStrings, true, true, true, 1, &T::Integer, &T::Str},
        {"indexof", MB::IndexOf, &ClsTStrings, false, false, false, 1, &T::Str, &T::Integer},
        {"text", MB::Text, &ClsTStrings, true, true, false, 0, nullptr, &T::Str},
        {"commatext", MB::CommaText, &ClsTStrings, true, true, false, 0, nullptr, &T::Str},
        {"delimiter", MB::Delimiter, &ClsTStrings, true, true, false, 0, nullptr, &T::Char},
        {"delimitedtext", MB::DelimitedText, &ClsTStrings, true, true, false, 0, nullptr, &T::Str},
        {"names", MB::Names, &ClsTStrings, true, false, true, 1, &T::Integer, &T::Str},
        {"values", MB::Values, &ClsTStrings, true, true, true, 1, &T::Str, &T::Str},
        {"sort", MB::Sort, &ClsTStrings, false, false, false, 0, nullptr, nullptr},
        {"loadfromfile", MB::LoadFromFile, &ClsTStrings, false, false, false, 1, &T::Str, nullptr},
        {"savetofile", MB::SaveToFile, &ClsTStrings, false, false, false, 1, &T::Str, nullptr},
    };
    for (const auto& m : table)
        if (cls->IsA(m.Owner) && lower == QLatin1String(m.Name)) return &m;
    return nullptr;
}

// Creates an expression node that carries the position of the token and its static type. Depth and
// Const are left at their defaults, so a caller that attaches children must set them, usually
// through SetDepth.
template <class N>
std::unique_ptr<N> Mk(const Token& at, const Type* ty)
{
    auto n = std::make_unique<N>();
    n->Line = at.Line;
    n->Col = at.Col;
    n->Ty = ty;
    return n;
}
template <class N>
std::unique_ptr<N> MkS(const Token& at)
{
    auto n = std::make_unique<N>();
    n->Line = at.Line;
    n->Col = at.Col;
    return n;
}

bool IsStrLike(const Type* t) { return t->Kind == TK::Str || t->Kind == TK::Char; }
bool IsErr(const Type* t) { return t->Kind == TK::Error; }

// Recursive descent over a token list read beforehand. Declarations fill Scopes and the slot
// templates, statements and expressions look names up with Resolve and return nodes that already
// have their type. Two kinds of failure exist: Error stores a message and parsing goes on, usually
// with an ErrorNode, while Syntax stores one and abandons the parse. A Parser serves for one of
// its three public entry methods, once, since position, scopes and counters are not reset.
class Parser {
public:
    // host and prog may be null when only a heading or a type is read. msgs and types stay owned
    // by the caller and must outlive the parser; new types are put in types because signatures and
    // nodes keep pointers to them.
    Parser(std::vector<Token> toks, std::shared_ptr<const HostTable> host, Program* prog,
           std::vector<TScriptMessage>& msgs, std::deque<Type>* types)
        : Toks(std::move(toks)), Host(std::move(host)), Prog(prog), Msgs(msgs), Types(types)
    {
        // Marks the context used to evaluate constants during the parse, so that nodes can tell it
        // from a real run.
        Fold.Folding = true;
    }

    void ParseProgram();
    bool ParseHeadingOnly(Signature& sig);
    const Type* ParseTypeOnly();

private:
    // ---- tokens ----
    const Token& Cur() const { return Toks[P]; }
    // Looks ahead without consuming and stops at the last token, so a lookahead near the end of
    // the text stays within the list. Like Cur, it relies on the list holding at least one token.
    const Token& Peek(int k = 1) const { return Toks[std::min(P + k, int(Toks.size()) - 1)]; }
    bool Is(Tok t) const { return Cur().Kind == t; }
    // Tests for words that are keywords only in certain places, such as out, forward and on. The
    // lexer delivers them as plain identifiers, so scripts can still use them as names elsewhere.
    bool IsWord(const char* w) const { return Cur().Kind == Tok::Ident && Cur().Lower == QLatin1String(w); }
    const Token& Next()
    {
        // The reference stays valid for the life of the parser because Toks is not changed after
        // construction. That is why methods can keep a token as at or id while they parse on.
        const Token& t = Toks[P];
        // The last token is never passed, so Cur stays valid however often Next is called at the
        // end of the text.
        if (P + 1 < int(Toks.size())) ++P;
        return t;
    }
    bool Accept(Tok t)
    {
        if (!Is(t)) return false;
        Next();
        return true;
    }
    const Token& Expect(Tok t)
    {
        if (!Is(t)) Syntax(QStringLiteral("%1 expected but %2 found").arg(QLatin1String(TokName(t)), Found()));
        return Next();
    }
    QString Found() const
    {
        const Token& t = Cur();
        if (t.Kind == Tok::Ident) return QStringLiteral("'%1'").arg(t.Text);
        return QLatin1String(TokName(t.Kind));
    }
    const Token& ExpectIdent()
    {
        if (!Is(Tok::Ident)) Syntax(QStringLiteral("Identifier expected but %1 found").arg(Found()));
        return Next();
    }

    // ---- messages ----
    void Error(const Token& at, const QString& msg) { Error(at.Line, at.Col, msg); }
    // Records a problem without stopping, which lets one compile report several. The caller has to
    // go on with something usable, as a rule an ErrorNode or the type T::Error, so that the same
    // mistake is not reported again further up.
    void Error(int line, int col, const QString& msg)
    {
        Msgs.push_back({line, col, msg});
        // The count includes messages that were in the caller's list before this parse. Once the
        // limit is reached, even a recoverable error ends the parse.
        if (int(Msgs.size()) >= TScriptProgram::MaxMessages) throw ParseFail{};
    }
    // For errors after which the position in the grammar is lost. Because it does not return,
    // switch cases that end in a call to it need no break or return.
    [[noreturn]] void Syntax(const QString& msg)
    {
        Error(Cur(), msg);
        throw ParseFail{};
    }
    // Scope guard for one level of recursion. Put it first in a recursive parse method so that the
    // limit is tested before going deeper.
    struct Nest {
        Parser& p;
        explicit Nest(Parser& pp) : p(pp)
        {
            // When this throws, the destructor does not run and the count stays raised. That has
            // no effect, as the exception ends the use of this parser.
            if (++p.Nesting > MaxNesting) p.Syntax(QStringLiteral("Nesting too deep"));
        }
        ~Nest() { --p.Nesting; }
    };

    // ---- scopes ----
    const Sym* Lookup(const QString& lower) const
    {
        // Innermost scope first, so a local or an exception variable hides a global of the same
        // name. While a heading or a single type is parsed there are no scopes and the loop finds
        // nothing.
        for (auto it = Scopes.rbegin(); it != Scopes.rend(); ++it) {
            auto f = it->constFind(lower);
            if (f != it->constEnd()) return &*f;
        }
        return nullptr;
    }
    bool Resolve(const QString& lower, Sym& out) const
    {
        // The order of these lookups is the order of precedence: script declarations, host
        // routines, host variables, builtin types, builtin routines, and last true, false, break,
        // continue and exit. A script variable called Date thus hides the builtin Date. The symbol
        // is copied out, so callers can keep it while later declarations change the hash tables.
        if (const Sym* s = Lookup(lower)) {
            out = *s;
            return true;
        }
        if (Host) {
            auto r = Host->RoutineByName.constFind(lower);
            if (r != Host->RoutineByName.constEnd()) {
                out = Sym{Sym::HostR};
                out.HostIdx = *r;
                return true;
            }
            auto v = Host->VarByName.constFind(lower);
            if (v != Host->VarByName.constEnd()) {
                out = Sym{Sym::Global};
                // HostVarSlot is filled by CompileProgram before the parser starts, with one entry
                // for each variable in the host table.
                out.Slot = Prog ? Prog->HostVarSlot[size_t(*v)] : 0;
                out.Ty = Host->Vars[size_t(*v)].Ty;
                return true;
            }
        }
        if (const Type* t = BuiltinType(lower)) {
            out = Sym{Sym::TypeS};
            out.Ty = t;
            return true;
        }
        auto b = Builtins().constFind(lower);
        if (b != Builtins().constEnd()) {
            out = Sym{Sym::Builtin};
            out.Bi = *b;
            return true;
        }
        if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
            out = Sym{Sym::Const};
            out.Ty = &T::Bool;
            out.CV.i = lower == QLatin1String("true");
            return true;
        }
        if (lower == QLatin1String("break") || lower == QLatin1String("continue") || lower == QLatin1String("exit")) {
            out = Sym{Sym::Special};
            return true;
        }
        return false;
    }
    void Declare(const Token& at, const QString& lower, const Sym& s)
    {
        auto& top = Scopes.back();
        // Only the innermost scope is checked, so a routine may reuse a global name but not
        // declare the same name twice. On a duplicate the first declaration stays in force.
        if (top.contains(lower)) {
            Error(at, QStringLiteral("Duplicate identifier '%1'").arg(at.Text));
            return;
        }
        top.insert(lower, s);
    }
    // Reserves storage for a declared variable by adding its start value to a template; the index
    // in the template is the slot. Inside a routine that is the routine's frame, otherwise the
    // program's globals.
    int NewSlot(const Type* t)
    {
        if (Routine* r = Cur_R) {
            r->Template.push_back(DefaultValue(t));
            return int(r->Template.size()) - 1;
        }
        Prog->GlobalTemplate.push_back(DefaultValue(t));
        return int(Prog->GlobalTemplate.size()) - 1;
    }
    int NewHidden(const Type* t)  // a slot of the frame being compiled (main included)
    {
        // Unlike NewSlot, this never makes a global: in the main block the slot belongs to the
        // frame of routine 0. ParseTry depends on it, since it declares its exception variable as
        // a Local even in the main block.
        Routine* r = Cur_R ? Cur_R : Prog->Routines[0].get();
        r->Template.push_back(DefaultValue(t));
        return int(r->Template.size()) - 1;
    }
    // Turns a variable symbol into the node class for its storage. A slot number means something
    // only together with that class: slot 2 of a GlobalVar and slot 2 of a LocalVar are different
    // variables.
    ExprP VarNode(const Token& at, const Sym& s)
    {
        if (s.Kind == Sym::Global) {
            auto n = Mk<GlobalVar>(at, s.Ty);
            n->Slot = s.Slot;
            return n;
        }
        if (s.Kind == Sym::RefP) {
            auto n = Mk<RefParam>(at, s.Ty);
            n->Slot = s.Slot;
            return n;
        }
        if (s.Kind == Sym::ConstLocal) {
            auto n = Mk<ConstLocalVar>(at, s.Ty);
            n->Slot = s.Slot;
            return n;
        }
        auto n = Mk<LocalVar>(at, s.Ty);
        n->Slot = s.Slot;
        return n;
    }
    ExprP HiddenVar(const Token& at, int slot, const Type* t)
    {
        auto n = Mk<LocalVar>(at, t);
        n->Slot = slot;
        return n;
    }

    // ---- types ----
    const Type* NewType(Type t)
    {
        // Types is a deque because push_back leaves existing elements where they are. Nodes,
        // symbols and other types hold plain pointers to these entries, which a vector would break
        // when it grows.
        Types->push_back(std::move(t));
        return &Types->back();
    }
    const Type* ParseType();
    qint64 ConstOrdinal(const Type** ty = nullptr);
    Value ConstValue(const Type*& ty, const Token& at);

    // ---- declarations ----
    void ParseConstSection();
    void ParseTypeSection();
    void ParseVarSection();
    void ParseRoutine(bool isFunc);
    void ParseParams(Signature& sig);
    void ParseLocalSections();

    // ---- statements ----
    StmtP ParseStatement();
    StmtP ParseCompound();
    void ParseStmtList(std::vector<StmtP>& out, std::initializer_list<Tok> stops);
    StmtP ParseIdentStatement();
    StmtP ParseIf();
    StmtP ParseWhile();
    StmtP ParseRepeat();
    StmtP ParseFor();
    StmtP ParseCase();
    StmtP ParseTry();
    StmtP ParseRaise();
    StmtP MakeAssign(const Token& at, ExprP lhs, ExprP rhs);

    // ---- expressions ----
    ExprP ParseExpr();
    ExprP ParseSimple();
    ExprP ParseTerm();
    ExprP ParseFactor();
    ExprP ParsePrimary();
    ExprP ParseIdent(const Token& id);
    ExprP Postfix(ExprP e);
    ExprP ParseMember(ExprP obj, const Token& name);
    std::vector<ExprP> ParseArgs();
    bool MakeCall(const Token& at, const Signature& sig, std::vector<ExprP>& args, bool& hasPaths);
    ExprP ParseBuiltin(const Token& at, BI id);
    ExprP MakeBinary(const Token& at, Tok op, ExprP l, ExprP r);
    ExprP MakeIn(const Token& at, ExprP l);
    ExprP Convert(ExprP e, const Type* to, const Token& at, const char* what = nullptr);
    ExprP RequireBool(ExprP e, const Token& at);
    ExprP RequireOrdinal(ExprP e, const Token& at);
    // Placeholder for an expression that has already been reported. Its type T::Error makes
    // Convert, MakeBinary and the other checks pass it on silently. It does not reach a run,
    // because a compile with any new message returns no program.
    ExprP ErrorNode(const Token& at) { return Mk<IntLit>(at, &T::Error); }
    ExprP FoldE(ExprP e, const Token& at);
    // Joins a node to its children: one level deeper than the deepest child, and constant only if
    // all children are. Call it while the child pointers are still valid, that is before they are
    // moved into the node, or read them back from the node as finish does in MakeBinary.
    void SetDepth(Expr* e, std::initializer_list<const Expr*> kids)
    {
        int d = 0;
        bool c = true;
        for (const Expr* k : kids) {
            d = std::max(d, k->Depth);
            c = c && k->Const;
        }
        e->Depth = d + 1;
        e->Const = c;
        if (e->Depth > MaxExprDepth) {
            Error(e->Line, e->Col, QStringLiteral("Expression too complex"));
            throw ParseFail{};
        }
    }

    std::vector<Token> Toks;
    int P = 0;
    std::shared_ptr<const HostTable> Host;
    // Null while a heading or a type name is parsed; the methods for declarations, statements and
    // hidden slots need it set.
    Program* Prog;
    std::vector<TScriptMessage>& Msgs;
    std::deque<Type>* Types;
    // The first entry holds the program's globals. ParseRoutine adds one for its parameters and
    // locals, and each on handler in ParseTry adds one for its exception variable.
    std::vector<QHash<QString, Sym>> Scopes;
    Routine* Cur_R = nullptr;  // routine being compiled, null in the main block
    // Number of loops around the current statement, used to reject break and continue outside a
    // loop. Routines cannot be declared inside statements, so a routine body starts at zero.
    int Loops = 0;
    int Nesting = 0;
    Ctx Fold;
};

// ---------------------------------------------------------------- types

const Type* Parser::ParseType()
{
    Nest n(*this);
    const Token& at = Cur();
    if (Accept(Tok::KArray)) {
        if (Accept(Tok::KOf)) {
            Type t;
            t.Kind = TK::DynArray;
            // A dynamic array's elements may be of any type, including another array, as the
            // element type is parsed by recursion.
            t.Elem = ParseType();
            return NewType(t);
        }
        Expect(Tok::LBrack);
        std::vector<std::pair<qint64, qint64>> dims;
        do {
            qint64 lo = ConstOrdinal();
            Expect(Tok::DotDot);
            qint64 hi = ConstOrdinal();
            if (hi < lo) Error(at, QStringLiteral("Low bound exceeds high bound"));
            // After the error the bounds are forced into order, so later code can count on Lo <=
            // Hi.
            dims.push_back({lo, std::max(lo, hi)});
        } while (Accept(Tok::Comma));
        Expect(Tok::RBrack);
        Expect(Tok::KOf);
        const Type* elem = ParseType();
        // Several dimensions become nested arrays, built from the last one inwards out. For
        // array[0..1, 0..2] of T the first round makes array[0..2] of T and the second wraps it as
        // array[0..1], so a[i, j] and a[i][j] mean the same.
        for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
            Type t;
            t.Kind = TK::Array;
            t.Lo = it->first;
            t.Hi = it->second;
            t.Elem = elem;
            // The whole array lives in every variable of the type.
            double total = double(t.Hi) - double(t.Lo) + 1;
            // Multiplies in the sizes of the static arrays nested directly inside. For
            // array[0..999, 0..999] the outer round starts with 1000 and reaches 1000000 values.
            // Doubles are used because the product of large bounds could overflow an integer. A
            // dynamic array ends the walk, as its elements are not counted here.
            for (const Type* e = elem; e && e->Kind == TK::Array; e = e->Elem) total *= double(e->Hi - e->Lo + 1);
            if (total * double(sizeof(Value)) > double(TScriptRun::MaxLiveBytes) / 4) {
                Error(at, QStringLiteral("Array type too large"));
                // Reduced to one element so that the parse can go on without building a default
                // value of the rejected size.
                t.Hi = t.Lo;
            }
            elem = NewType(t);
        }
        return elem;
    }
    const Token& id = ExpectIdent();
    Sym s;
    if (!Resolve(id.Lower, s) || s.Kind != Sym::TypeS) {
        Error(id, QStringLiteral("Type identifier expected: '%1'").arg(id.Text));
        return &T::Error;
    }
    return s.Ty;
}

Value Parser::ConstValue(const Type*& ty, const Token& at)
{
    // The expression is parsed in full and then judged by its Const flag, so a constant may use
    // operators, earlier constants and those builtins that ParseBuiltin lets fold.
    ExprP e = ParseExpr();
    ty = e->Ty;
    // The cause was reported when the error node was made; ty tells the caller to skip its own
    // checks.
    if (IsErr(e->Ty)) return Value();
    if (!e->Const) {
        Error(at, QStringLiteral("Constant expression expected"));
        ty = &T::Error;
        return Value();
    }
    try {
        // Evaluation can still fail, for example on a division by zero. Such a run-time error is
        // turned into a compile message at the constant's position.
        return e->Eval(Fold);
    } catch (const ScriptError& x) {
        Error(at, x.Msg);
    } catch (const ScriptAbort& x) {
        Error(at, x.Msg);
    }
    ty = &T::Error;
    return Value();
}

qint64 Parser::ConstOrdinal(const Type** tyOut)
{
    const Token& at = Cur();
    const Type* ty = nullptr;
    Value v = ConstValue(ty, at);
    // The value is returned even after this message. Callers that must not use it ask for the type
    // through tyOut and test that.
    if (!IsErr(ty) && !IsOrdinal(ty)) Error(at, QStringLiteral("Ordinal constant expected"));
    if (tyOut) *tyOut = ty;
    return v.i;
}

// ---------------------------------------------------------------- declarations

void Parser::ParseConstSection()
{
    Next();
    while (Is(Tok::Ident)) {
        const Token& id = Next();
        Expect(Tok::Eq);
        const Type* ty = nullptr;
        // The value is computed before the name is declared, so a constant cannot refer to itself.
        // A constant that failed is still declared, with the type T::Error, so later uses of it do
        // not add an unknown identifier message.
        Value v = ConstValue(ty, id);
        Expect(Tok::Semi);
        Sym s{Sym::Const};
        s.Ty = ty;
        s.CV = v;
        Declare(id, id.Lower, s);
    }
}

void Parser::ParseTypeSection()
{
    Next();
    while (Is(Tok::Ident)) {
        const Token& id = Next();
        Expect(Tok::Eq);
        // These are refused by Syntax and not by Error because their bodies could not be skipped
        // reliably.
        if (Is(Tok::KClass) || Is(Tok::KRecord) || Is(Tok::LParen) || Is(Tok::KSet))
            Syntax(QStringLiteral("Only type aliases and arrays can be declared"));
        Sym s{Sym::TypeS};
        s.Ty = ParseType();
        Expect(Tok::Semi);
        Declare(id, id.Lower, s);
    }
}

void Parser::ParseVarSection()
{
    Next();
    while (Is(Tok::Ident)) {
        std::vector<Token> names;
        names.push_back(Next());
        while (Accept(Tok::Comma)) names.push_back(ExpectIdent());
        Expect(Tok::Colon);
        const Type* ty = ParseType();
        if (Is(Tok::Eq)) Syntax(QStringLiteral("Initialised variables are not supported"));
        Expect(Tok::Semi);
        for (const Token& n : names) {
            // The test on Cur_R must agree with the one in NewSlot: a Local symbol carries a frame
            // slot, a Global one an index into the program's globals.
            Sym s{Cur_R ? Sym::Local : Sym::Global};
            s.Ty = ty;
            // Each name gets a slot of its own; with a, b: Integer the two variables share only
            // the type.
            s.Slot = NewSlot(ty);
            Declare(n, n.Lower, s);
        }
    }
}

void Parser::ParseParams(Signature& sig)
{
    if (!Accept(Tok::LParen)) return;
    if (Accept(Tok::RParen)) return;
    do {
        PMode mode = PMode::Value;
        if (Accept(Tok::KConst)) mode = PMode::Const;
        else if (Accept(Tok::KVar)) mode = PMode::Var;
        else if (IsWord("out") && Peek().Kind == Tok::Ident) {
            // Reached only if another identifier follows, so out in (out x: Integer) is a mode
            // while in (out: Integer) it is the parameter's name.
            Next();
            mode = PMode::Out;
        }
        std::vector<Token> names;
        names.push_back(ExpectIdent());
        while (Accept(Tok::Comma)) names.push_back(ExpectIdent());
        Expect(Tok::Colon);
        const Type* ty = ParseType();
        // A group such as a, b: Integer is split into separate parameters with the same mode and
        // type, so positions in Params match the argument positions of a call.
        for (const Token& n : names) sig.Params.push_back({n.Text, mode, ty});
    } while (Accept(Tok::Semi));
    Expect(Tok::RParen);
}


// Reads a heading and, unless it is a forward declaration, the body. The routine is entered in the
// global scope before its body is parsed, which is what makes recursion work. A forward
// declaration leaves an entry that a later heading with the same name picks up, so calls parsed in
// between already point to the final Routine object.
void Parser::ParseRoutine(bool isFunc)
{
    const Token& kw = Next();
    if (Cur_R) Syntax(QStringLiteral("Nested routines are not supported"));
    const Token& id = ExpectIdent();
    Signature sig;
    sig.Name = id.Text;
    ParseParams(sig);
    if (isFunc) {
        Expect(Tok::Colon);
        sig.Result = ParseType();
    }
    Expect(Tok::Semi);
    bool fwd = false;
    if (IsWord("forward")) {
        Next();
        Expect(Tok::Semi);
        fwd = true;
    }
    Routine* r = nullptr;
    if (const Sym* s = Scopes.front().contains(id.Lower) ? &Scopes.front()[id.Lower] : nullptr) {
        // The existing entry is completed only if it was announced by forward, has no body yet and
        // this heading is not another forward. Anything else with that name is a duplicate.
        if (s->Kind == Sym::Routine && s->R->Forward && !s->R->Defined && !fwd) {
            r = s->R;
            if (!r->Sig.SameAs(sig))
                Error(id, QStringLiteral("Declaration of '%1' differs from its forward declaration").arg(id.Text));
        } else {
            Error(id, QStringLiteral("Duplicate identifier '%1'").arg(id.Text));
        }
    }
    // Also taken after a duplicate name was reported: the body is then parsed into a routine that
    // no symbol refers to, so that errors inside it are found as well.
    if (!r) {
        auto owned = std::make_unique<Routine>();
        r = owned.get();
        r->Sig = sig;
        r->Index = int(Prog->Routines.size());
        r->Line = kw.Line;
        r->Col = kw.Col;
        r->Forward = fwd;
        Prog->Routines.push_back(std::move(owned));
        if (!Scopes.front().contains(id.Lower)) {
            Sym s{Sym::Routine};
            s.R = r;
            Scopes.front().insert(id.Lower, s);
        }
    }
    // Defined stays false here. ParseProgram looks for such routines at the end and reports them
    // at the position of this heading.
    if (fwd) return;
    r->Defined = true;
    // Frame: parameters, the result, then locals and hidden slots.
    r->Template.clear();
    Scopes.emplace_back();
    Cur_R = r;
    for (const Param& p : r->Sig.Params) {
        // Parameters take the first slots in their order, so the slot equals the argument
        // position. In function F(a, b: Integer): Integer the slots are a = 0, b = 1, result = 2,
        // and the first local gets 3. A by-reference parameter starts as an empty Value because
        // its own slot does not hold data of the declared type.
        r->Template.push_back(p.ByRef() ? Value() : DefaultValue(p.Ty));
        Sym s{p.ByRef() ? Sym::RefP : (p.Mode == PMode::Const ? Sym::ConstLocal : Sym::Local)};
        s.Ty = p.Ty;
        s.Slot = int(r->Template.size()) - 1;
        // Parameters keep only their name, so a copy of the routine's name token supplies the
        // position for a duplicate identifier message.
        Token t = id;
        t.Text = p.Name;
        Declare(t, p.Name.toLower(), s);
    }
    if (r->Sig.Result) {
        r->Template.push_back(DefaultValue(r->Sig.Result));
        r->ResultSlot = int(r->Template.size()) - 1;
        // The result is an ordinary assignable local. ParseIdentStatement reaches the same slot
        // through the function's own name and through Exit with a value.
        Sym s{Sym::Local};
        s.Ty = r->Sig.Result;
        s.Slot = r->ResultSlot;
        Scopes.back().insert(QStringLiteral("result"), s);
    }
    ParseLocalSections();
    if (!Is(Tok::KBegin)) Syntax(QStringLiteral("'begin' expected but %1 found").arg(Found()));
    r->Body = ParseCompound();
    Expect(Tok::Semi);
    Scopes.pop_back();
    // From here on new variables are globals again. ParseRoutine also uses this field to refuse
    // nested routines.
    Cur_R = nullptr;
}

void Parser::ParseLocalSections()
{
    for (;;) {
        if (Is(Tok::KVar)) ParseVarSection();
        else if (Is(Tok::KConst)) ParseConstSection();
        else if (Is(Tok::KType)) ParseTypeSection();
        else if (Is(Tok::KProcedure) || Is(Tok::KFunction)) Syntax(QStringLiteral("Nested routines are not supported"));
        else return;
    }
}

void Parser::ParseProgram()
{
    Scopes.emplace_back();
    auto main = std::make_unique<Routine>();
    main->Sig.Name = QStringLiteral("main");
    main->Defined = true;
    // The main block must be routine 0 before any declaration is read: NewHidden finds the main
    // frame at that index, and script routines are numbered from 1.
    Prog->Routines.push_back(std::move(main));
    if (Accept(Tok::KProgram)) {
        ExpectIdent();
        Expect(Tok::Semi);
    }
    // Declaration sections may come in any order and repeat, but each name must be declared before
    // its use. That is why mutual recursion between routines needs a forward declaration.
    for (;;) {
        if (Is(Tok::KConst)) ParseConstSection();
        else if (Is(Tok::KType)) ParseTypeSection();
        else if (Is(Tok::KVar)) ParseVarSection();
        else if (Is(Tok::KProcedure)) ParseRoutine(false);
        else if (Is(Tok::KFunction)) ParseRoutine(true);
        else if (Is(Tok::KBegin)) break;
        else if (Is(Tok::KUses)) Syntax(QStringLiteral("'uses' is not supported"));
        else Syntax(QStringLiteral("'begin' expected but %1 found").arg(Found()));
    }
    Prog->Routines[0]->Body = ParseCompound();
    // Parsing ends at this dot; tokens after it are not looked at.
    Expect(Tok::Dot);
    for (const auto& r : Prog->Routines)
        if (!r->Defined)
            Error(r->Line, r->Col, QStringLiteral("Unsatisfied forward declaration: '%1'").arg(r->Sig.Name));
}

// Reads a single heading for a host routine. No scopes, host table or program exist at this point,
// so type names resolve only to the builtin types. The closing semicolon is optional, but nothing
// may follow it.
bool Parser::ParseHeadingOnly(Signature& sig)
{
    bool isFunc = Is(Tok::KFunction);
    if (!isFunc && !Is(Tok::KProcedure)) Syntax(QStringLiteral("'procedure' or 'function' expected"));
    Next();
    sig.Name = ExpectIdent().Text;
    ParseParams(sig);
    if (isFunc) {
        Expect(Tok::Colon);
        sig.Result = ParseType();
    }
    Accept(Tok::Semi);
    if (!Is(Tok::Eof)) Syntax(QStringLiteral("End of declaration expected but %1 found").arg(Found()));
    return Msgs.empty();
}

const Type* Parser::ParseTypeOnly()
{
    const Type* t = ParseType();
    // Without this test, extra text after a valid type would be ignored.
    if (!Is(Tok::Eof)) Syntax(QStringLiteral("End of type expected but %1 found").arg(Found()));
    return t;
}

// ---------------------------------------------------------------- statements

StmtP Parser::ParseCompound()
{
    const Token& at = Expect(Tok::KBegin);
    auto b = MkS<Block>(at);
    ParseStmtList(b->List, {Tok::KEnd});
    Expect(Tok::KEnd);
    return b;
}

// Reads statements separated by semicolons until one of the stop tokens is next, and leaves that
// token for the caller to check. The stop test comes before and after each statement so that the
// last semicolon is optional. Each round consumes a semicolon, returns or throws, so the loop
// cannot hang at the end of the text.
void Parser::ParseStmtList(std::vector<StmtP>& out, std::initializer_list<Tok> stops)
{
    for (;;) {
        bool stop = false;
        for (Tok t : stops) stop = stop || Is(t);
        if (stop) return;
        if (StmtP s = ParseStatement()) out.push_back(std::move(s));
        bool after = false;
        for (Tok t : stops) after = after || Is(t);
        if (after) return;
        if (!Accept(Tok::Semi)) Syntax(QStringLiteral("';' expected but %1 found").arg(Found()));
    }
}

// Returns null for an empty statement, and also for one that was reported and dropped.
// ParseStmtList leaves nulls out, but the bodies of if, while, for, case arms and on handlers are
// stored as returned, so code that walks the tree must expect null there.
StmtP Parser::ParseStatement()
{
    Nest n(*this);
    switch (Cur().Kind) {
    case Tok::Semi:
    case Tok::KEnd:
    case Tok::KUntil:
    case Tok::KExcept:
    case Tok::KFinally:
    case Tok::KElse:
        return nullptr;
    case Tok::KBegin: return ParseCompound();
    case Tok::KIf: return ParseIf();
    case Tok::KWhile: return ParseWhile();
    case Tok::KRepeat: return ParseRepeat();
    case Tok::KFor: return ParseFor();
    case Tok::KCase: return ParseCase();
    case Tok::KTry: return ParseTry();
    case Tok::KRaise: return ParseRaise();
    case Tok::KAsm: Syntax(QStringLiteral("'asm' blocks are not supported"));
    case Tok::KWith: Syntax(QStringLiteral("'with' is not supported"));
    case Tok::KGoto: Syntax(QStringLiteral("'goto' is not supported"));
    case Tok::Ident: return ParseIdentStatement();
    default: Syntax(QStringLiteral("Statement expected but %1 found").arg(Found()));
    }
}

StmtP Parser::ParseIdentStatement()
{
    const Token& id = Cur();
    Sym s;
    bool known = Resolve(id.Lower, s);
    if (known && s.Kind == Sym::Special) {
        Next();
        if (id.Lower == QLatin1String("break") || id.Lower == QLatin1String("continue")) {
            if (Loops == 0) Error(id, QStringLiteral("'%1' outside a loop").arg(id.Text));
            auto j = MkS<JumpStmt>(id);
            j->F = id.Lower == QLatin1String("break") ? Flow::Break : Flow::Continue;
            return j;
        }
        auto e = MkS<ExitStmt>(id);
        if (Accept(Tok::LParen)) {
            if (!Cur_R || !Cur_R->Sig.Result) {
                Error(id, QStringLiteral("Exit with a value outside a function"));
                // The value is parsed and thrown away to bring the parser to the closing
                // parenthesis.
                ParseExpr();
            } else {
                e->V = Convert(ParseExpr(), Cur_R->Sig.Result, id);
                e->Slot = Cur_R->ResultSlot;
            }
            Expect(Tok::RParen);
        }
        return e;
    }
    // The function's own name on the left of := is its result.
    if (Cur_R && Cur_R->Sig.Result && Peek().Kind == Tok::Assign &&
        id.Lower == Cur_R->Sig.Name.toLower() && known && s.Kind == Sym::Routine && s.R == Cur_R) {
        // The lookahead for := matters because the same name without it is a recursive call.
        // Comparing the resolved symbol with Cur_R lets a local or parameter that has the
        // function's name win over this rule.
        Next();
        const Token& as = Next();
        ExprP lhs = HiddenVar(id, Cur_R->ResultSlot, Cur_R->Sig.Result);
        return MakeAssign(as, std::move(lhs), ParseExpr());
    }
    Next();
    ExprP e = Postfix(ParseIdent(id));
    if (Is(Tok::Assign)) {
        const Token& as = Next();
        ExprP rhs = ParseExpr();
        return MakeAssign(as, std::move(e), std::move(rhs));
    }
    // Already reported, so the statement is simply dropped.
    if (IsErr(e->Ty)) return nullptr;
    // An expression may stand alone only if it does something. The node class decides: calls and
    // object creation pass, while a variable, an operator or a property read does not. Since
    // MemberGet covers both methods and properties, the properties are excluded by name below.
    bool call = dynamic_cast<UserCall*>(e.get()) || dynamic_cast<HostCall*>(e.get()) ||
                dynamic_cast<BuiltinCall*>(e.get()) || dynamic_cast<NewObject*>(e.get());
    if (auto* m = dynamic_cast<MemberGet*>(e.get())) {
        call = m->M != MB::Count && m->M != MB::Strings && m->M != MB::Text && m->M != MB::CommaText &&
               m->M != MB::Delimiter && m->M != MB::DelimitedText && m->M != MB::Names &&
               m->M != MB::Values && m->M != MB::Message;
    }
    if (!call) {
        Error(id, QStringLiteral("Statement expected"));
        return nullptr;
    }
    auto st = MkS<ExprStmt>(id);
    st->E = std::move(e);
    return st;
}

// Picks the assignment node from the form of the left side and from its type. The left side
// arrives as a read expression; for a member or a string character the node is taken apart and its
// object, base and index move into a write node. Null means that a message has been stored.
StmtP Parser::MakeAssign(const Token& at, ExprP lhs, ExprP rhs)
{
    if (IsErr(lhs->Ty) || IsErr(rhs->Ty)) return nullptr;
    if (auto* m = dynamic_cast<MemberGet*>(lhs.get())) {
        static const MB writable[] = {MB::Message, MB::Strings, MB::Text, MB::CommaText, MB::Delimiter,
                                      MB::DelimitedText, MB::Values};
        bool ok = false;
        for (MB w : writable) ok = ok || m->M == w;
        if (!ok) {
            Error(at, QStringLiteral("Property is read-only"));
            return nullptr;
        }
        auto st = MkS<AssignMember>(at);
        // Done first, while m still holds the type of the property; the lines below empty the
        // node.
        st->R = Convert(std::move(rhs), m->Ty, at);
        st->Obj = std::move(m->Obj);
        st->M = m->M;
        st->Args = std::move(m->Args);
        return st;
    }
    if (auto* si = dynamic_cast<StrIndex*>(lhs.get())) {
        // A character can be replaced only in a string that can itself be stored to. This rejects
        // s[1] := 'x' for a const parameter and for a string returned by a function.
        if (!si->Base->IsLvalue()) {
            Error(at, QStringLiteral("Left side cannot be assigned to"));
            return nullptr;
        }
        auto st = MkS<AssignChar>(at);
        st->R = Convert(std::move(rhs), &T::Char, at);
        st->Base = std::move(si->Base);
        st->Index = std::move(si->Index);
        return st;
    }
    if (!lhs->IsLvalue()) {
        Error(at, QStringLiteral("Left side cannot be assigned to"));
        return nullptr;
    }
    const Type* t = lhs->Ty;
    // Must come before the append test below, because only now does the right side surely have the
    // type of the left.
    rhs = Convert(std::move(rhs), t, at);
    // s := s + x appends in place instead of copying s.
    if (t->Kind == TK::Str && lhs->IsPlainVar()) {
        // MakeBinary flattens a chain, so s := s + a + b arrives as the parts s, a, b. If the
        // first part is the target itself, it is dropped and the rest is appended. For s := a + s
        // the first part is a, and the plain assignment is used.
        if (auto* cat = dynamic_cast<StrConcat*>(rhs.get())) {
            Expr* first = cat->Parts[0].get();
            auto same = [&](const Expr* a, const Expr* b) {
                // The exact classes must match before slots are compared, since a local and a
                // global can have the same slot number. It also makes the static_casts below
                // valid.
                if (typeid(*a) != typeid(*b)) return false;
                if (auto* x = dynamic_cast<const LocalVar*>(a)) return x->Slot == static_cast<const LocalVar*>(b)->Slot;
                if (auto* x = dynamic_cast<const GlobalVar*>(a)) return x->Slot == static_cast<const GlobalVar*>(b)->Slot;
                if (auto* x = dynamic_cast<const RefParam*>(a)) return x->Slot == static_cast<const RefParam*>(b)->Slot;
                return false;
            };
            if (same(first, lhs.get())) {
                auto st = MkS<AppendStr>(at);
                st->L = std::move(lhs);
                for (size_t k = 1; k < cat->Parts.size(); ++k) st->Parts.push_back(std::move(cat->Parts[k]));
                return st;
            }
        }
    }
    // Ordinals and object references are assigned by the same node, reals by another. Strings and
    // arrays fall through to the general Assign.
    if (IsOrdinal(t) || t->Kind == TK::Class) {
        auto st = MkS<AssignInt>(at);
        st->L = std::move(lhs);
        st->R = std::move(rhs);
        return st;
    }
    if (t->Kind == TK::Real) {
        auto st = MkS<AssignReal>(at);
        st->L = std::move(lhs);
        st->R = std::move(rhs);
        return st;
    }
    auto st = MkS<Assign>(at);
    st->L = std::move(lhs);
    st->R = std::move(rhs);
    return st;
}

StmtP Parser::ParseIf()
{
    const Token& at = Next();
    auto s = MkS<IfStmt>(at);
    s->Cond = RequireBool(ParseExpr(), at);
    Expect(Tok::KThen);
    s->Then = ParseStatement();
    // The innermost if takes the else, because the nested ParseStatement sees it first. An empty
    // then branch works too, since ParseStatement returns null at an else.
    if (Accept(Tok::KElse)) s->Else = ParseStatement();
    return s;
}

StmtP Parser::ParseWhile()
{
    const Token& at = Next();
    auto s = MkS<WhileStmt>(at);
    s->Cond = RequireBool(ParseExpr(), at);
    Expect(Tok::KDo);
    // Raised only around the body, so the count is back to its old value for whatever follows the
    // loop. ParseRepeat and ParseFor do the same.
    ++Loops;
    s->Body = ParseStatement();
    --Loops;
    return s;
}

StmtP Parser::ParseRepeat()
{
    const Token& at = Next();
    auto s = MkS<RepeatStmt>(at);
    auto b = MkS<Block>(at);
    ++Loops;
    // Until closes the list, so a repeat body needs no begin and end.
    ParseStmtList(b->List, {Tok::KUntil});
    --Loops;
    Expect(Tok::KUntil);
    s->Body = std::move(b);
    s->Cond = RequireBool(ParseExpr(), at);
    return s;
}

StmtP Parser::ParseFor()
{
    const Token& at = Next();
    const Token& id = ExpectIdent();
    Sym sym;
    ExprP var;
    if (!Resolve(id.Lower, sym)) {
        Error(id, QStringLiteral("Unknown identifier '%1'").arg(id.Text));
        // The loop is still parsed to its end with an error node as its variable, so mistakes in
        // the bounds and the body are reported in the same compile.
        var = ErrorNode(id);
    } else if (sym.Kind != Sym::Global && sym.Kind != Sym::Local && sym.Kind != Sym::RefP) {
        Error(id, QStringLiteral("For loop control variable must be a variable"));
        var = ErrorNode(id);
    } else {
        var = VarNode(id, sym);
        if (!IsOrdinal(var->Ty)) {
            Error(id, QStringLiteral("For loop control variable must be of an ordinal type"));
            // Changing the type to T::Error switches off the checks of the bounds below.
            var->Ty = &T::Error;
        }
    }
    Expect(Tok::Assign);
    auto s = MkS<ForStmt>(at);
    const Type* vt = var->Ty;
    ExprP from = ParseExpr();
    bool down = false;
    if (Accept(Tok::KDownto)) down = true;
    else Expect(Tok::KTo);
    ExprP to = ParseExpr();
    Expect(Tok::KDo);
    if (!IsErr(vt)) {
        from = RequireOrdinal(std::move(from), at);
        to = RequireOrdinal(std::move(to), at);
        // Bounds are not converted to the type of the variable; a Char variable needs Char bounds,
        // and other ordinals must not be mixed with Char.
        bool okF = IsErr(from->Ty) || (from->Ty->Kind == TK::Char) == (vt->Kind == TK::Char);
        bool okT = IsErr(to->Ty) || (to->Ty->Kind == TK::Char) == (vt->Kind == TK::Char);
        if (!okF || !okT) Error(at, QStringLiteral("Incompatible types in for loop bounds"));
    }
    s->Var = std::move(var);
    s->From = std::move(from);
    s->To = std::move(to);
    s->Down = down;
    s->K = vt->Int;
    s->IsChar = vt->Kind == TK::Char;
    s->IsBool = vt->Kind == TK::Bool;
    ++Loops;
    s->Body = ParseStatement();
    --Loops;
    return s;
}

// Labels are kept in one flat list, each with a range and the index of its arm. The text 1, 3..5:
// A; 7: B gives the labels 1..1 and 3..5 with target 0 and 7..7 with target 1. Labels must be
// constant, so they are evaluated here.
StmtP Parser::ParseCase()
{
    const Token& at = Next();
    auto s = MkS<CaseStmt>(at);
    ExprP e = ParseExpr();
    Expect(Tok::KOf);
    const Type* et = e->Ty;
    bool isStr = et->Kind == TK::Str;
    if (!IsErr(et) && !isStr && !IsOrdinal(et)) Error(at, QStringLiteral("Ordinal or string expression expected"));
    if (isStr) s->IsStr = true;
    s->E = std::move(e);
    while (!Is(Tok::KElse) && !Is(Tok::KEnd)) {
        // The index the arm will have once it is added. It stays right because an arm is pushed
        // for each label group, even when its statement is null.
        int target = int(s->Arms.size());
        do {
            const Token& lt = Cur();
            const Type* ty = nullptr;
            Value lo = ConstValue(ty, lt);
            Value hi = lo;
            const Type* ty2 = ty;
            if (Accept(Tok::DotDot)) hi = ConstValue(ty2, lt);
            // In a do loop, continue jumps to the condition, so the comma is still consumed and
            // the next label is read. The same pattern is used in Postfix and MakeIn.
            if (IsErr(ty) || IsErr(ty2) || IsErr(et)) continue;
            CaseStmt::Label l{};
            l.Target = target;
            if (isStr) {
                // A one-character literal has the type Char, so in a string case the label 'a'
                // must be turned into a string before it can be compared.
                auto str = [](const Type* t, const Value& v) { return t->Kind == TK::Char ? QString(QChar(char16_t(v.i))) : v.s; };
                if (!IsStrLike(ty) || !IsStrLike(ty2)) {
                    Error(lt, QStringLiteral("String constant expected"));
                    continue;
                }
                l.SLo = str(ty, lo);
                l.SHi = str(ty2, hi);
            } else {
                if (!IsOrdinal(ty) || !IsOrdinal(ty2) || (ty->Kind == TK::Char) != (et->Kind == TK::Char) ||
                    (ty->Kind == TK::Bool) != (et->Kind == TK::Bool)) {
                    Error(lt, QStringLiteral("Incompatible case label"));
                    continue;
                }
                l.Lo = lo.i;
                l.Hi = hi.i;
            }
            s->Labels.push_back(l);
        } while (Accept(Tok::Comma));
        Expect(Tok::Colon);
        s->Arms.push_back(ParseStatement());
        // The semicolon is optional after the last arm. If it is missing, only else or end can
        // follow, which the checks below enforce.
        if (!Accept(Tok::Semi)) break;
    }
    if (Accept(Tok::KElse)) {
        auto b = MkS<Block>(at);
        ParseStmtList(b->List, {Tok::KEnd});
        s->Else = std::move(b);
    }
    Expect(Tok::KEnd);
    return s;
}

StmtP Parser::ParseTry()
{
    const Token& at = Next();
    auto body = MkS<Block>(at);
    ParseStmtList(body->List, {Tok::KExcept, Tok::KFinally});
    if (Accept(Tok::KFinally)) {
        auto s = MkS<TryFinally>(at);
        auto fin = MkS<Block>(at);
        ParseStmtList(fin->List, {Tok::KEnd});
        Expect(Tok::KEnd);
        s->Body = std::move(body);
        s->Fin = std::move(fin);
        return s;
    }
    Expect(Tok::KExcept);
    auto s = MkS<TryExcept>(at);
    s->Body = std::move(body);
    // If the part after except starts with on, it is read as handlers for classes with an optional
    // else. Otherwise all of its statements go into Else, which then handles whatever was raised.
    if (IsWord("on")) {
        while (IsWord("on")) {
            Next();
            TryExcept::On h{&ClsException, -1, nullptr};
            Token name;
            bool named = false;
            // A colon after the first name means the form on E: SomeClass do; otherwise that name
            // is already the class.
            if (Peek().Kind == Tok::Colon) {
                name = ExpectIdent();
                Next();
                named = true;
            }
            const Token& cls = ExpectIdent();
            Sym cs;
            if (!Resolve(cls.Lower, cs) || cs.Kind != Sym::TypeS || cs.Ty->Kind != TK::Class ||
                !cs.Ty->Cls->IsA(&ClsException)) {
                Error(cls, QStringLiteral("Exception class expected: '%1'").arg(cls.Text));
            } else {
                h.Cls = cs.Ty->Cls;
            }
            Expect(Tok::KDo);
            // A scope for this handler alone, so several handlers can each call their variable E,
            // and the name is unknown after the handler.
            Scopes.emplace_back();
            if (named) {
                h.Slot = NewHidden(&T::Exception);
                Sym v{Sym::Local};
                // The variable has the base type T::Exception even if the handler names a derived
                // class, so its members are looked up there.
                v.Ty = &T::Exception;
                v.Slot = h.Slot;
                Scopes.back().insert(name.Lower, v);
            }
            h.Do = ParseStatement();
            Scopes.pop_back();
            s->Ons.push_back(std::move(h));
            if (!Accept(Tok::Semi)) break;
        }
        if (Accept(Tok::KElse)) {
            auto b = MkS<Block>(at);
            ParseStmtList(b->List, {Tok::KEnd});
            s->Else = std::move(b);
        }
    } else {
        auto b = MkS<Block>(at);
        ParseStmtList(b->List, {Tok::KEnd});
        s->Else = std::move(b);
    }
    Expect(Tok::KEnd);
    return s;
}

StmtP Parser::ParseRaise()
{
    const Token& at = Next();
    auto s = MkS<RaiseStmt>(at);
    // A raise without an operand leaves E empty, which is how the node is told apart from one that
    // raises a given object.
    if (Is(Tok::Semi) || Is(Tok::KEnd) || Is(Tok::KElse) || Is(Tok::KUntil) || Is(Tok::KExcept) || Is(Tok::KFinally))
        return s;
    ExprP e = ParseExpr();
    if (!IsErr(e->Ty) && (e->Ty->Kind != TK::Class || !e->Ty->Cls->IsA(&ClsException)))
        Error(at, QStringLiteral("Exception object expected"));
    s->E = std::move(e);
    return s;
}

// ---------------------------------------------------------------- expressions

ExprP Parser::FoldE(ExprP e, const Token& at)
{
    // Arrays, objects, nil and procedure calls are left as they are, even when marked constant.
    if (!e->Const || IsErr(e->Ty) || e->Ty->Kind == TK::Void || e->Ty->Kind == TK::Array ||
        e->Ty->Kind == TK::DynArray || e->Ty->Kind == TK::Class || e->Ty->Kind == TK::Nil)
        return e;
    if (dynamic_cast<ConstVal*>(e.get())) return e;
    try {
        auto c = Mk<ConstVal>(at, e->Ty);
        c->V = e->Eval(Fold);
        c->Const = true;
        return c;
    } catch (const ScriptError& x) {
        // A failure that would happen at run time, such as a division by zero in constant
        // operands, is reported now, even if the code would not be reached.
        Error(at, x.Msg);
    } catch (const ScriptAbort& x) {
        Error(at, x.Msg);
    }
    return ErrorNode(at);
}

// The one place that decides which types can be assigned to which. It returns the expression
// itself when no work is needed, a new node around it when the value must change, or an ErrorNode
// after a message. Ownership of e passes in and out, so callers must go on with the returned
// pointer. The optional what is added in brackets to the message.
ExprP Parser::Convert(ExprP e, const Type* to, const Token& at, const char* what)
{
    const Type* from = e->Ty;
    if (IsErr(from) || IsErr(to)) {
        e->Ty = IsErr(to) ? &T::Error : e->Ty;
        return e;
    }
    auto fail = [&]() -> ExprP {
        if (from->Kind == TK::Void)
            Error(at, QStringLiteral("Expression expected: a procedure has no value"));
        else
            Error(at, QStringLiteral("Incompatible types: '%1' and '%2'%3")
                          .arg(TypeName(to), TypeName(from), what ? QStringLiteral(" (%1)").arg(QLatin1String(what)) : QString()));
        return ErrorNode(at);
    };
    switch (to->Kind) {
    case TK::Int:
        if (from->Kind != TK::Int) return fail();
        // Widening to Int64 needs no node, and the expression then keeps its narrower type. Any
        // other change of integer kind gets a Wrap node; since arithmetic yields Int64, i := i + 1
        // with an Integer i goes through one.
        if (from->Int == to->Int || to->Int == IK::Int64) return e;
        {
            auto w = Mk<Wrap>(at, to);
            w->K = to->Int;
            SetDepth(w.get(), {e.get()});
            w->E = std::move(e);
            return FoldE(std::move(w), at);
        }
    case TK::Real:
        if (from->Kind == TK::Int) {
            // An integer assigned to a single is converted in two steps, first to Double and then
            // by the ToSingle node below.
            auto c = Mk<IntToReal>(at, to->Single ? &T::Double : to);
            SetDepth(c.get(), {e.get()});
            c->E = std::move(e);
            e = FoldE(std::move(c), at);
            from = e->Ty;
        }
        if (from->Kind != TK::Real) return fail();
        if (to->Single && !from->Single) {
            auto c = Mk<ToSingle>(at, to);
            SetDepth(c.get(), {e.get()});
            c->E = std::move(e);
            return FoldE(std::move(c), at);
        }
        // Only the static type is changed here; no node is needed to go from single to double or
        // between equal real types.
        e->Ty = to;
        return e;
    case TK::Str:
        if (from->Kind == TK::Str) return e;
        if (from->Kind == TK::Char) {
            auto c = Mk<CharToStr>(at, &T::Str);
            SetDepth(c.get(), {e.get()});
            c->E = std::move(e);
            return FoldE(std::move(c), at);
        }
        return fail();
    case TK::Char:
    case TK::Bool:
        if (from->Kind != to->Kind) return fail();
        return e;
    case TK::Class:
        if (from->Kind == TK::Nil) {
            // Nil takes on the class type it is used for, so later checks see an ordinary object
            // expression.
            e->Ty = to;
            return e;
        }
        // A derived class is accepted where its base is wanted, but not the other way round; that
        // needs a type cast, which ParseIdent handles.
        if (from->Kind != TK::Class || !from->Cls->IsA(to->Cls)) return fail();
        return e;
    case TK::Array:
    case TK::DynArray:
        // Arrays are not converted element by element, so the types must match.
        if (!SameType(from, to)) return fail();
        return e;
    default:
        return fail();
    }
}

ExprP Parser::RequireBool(ExprP e, const Token& at)
{
    if (IsErr(e->Ty) || e->Ty->Kind == TK::Bool) return e;
    Error(at, QStringLiteral("Boolean expression expected, '%1' found").arg(TypeName(e->Ty)));
    return ErrorNode(at);
}

ExprP Parser::RequireOrdinal(ExprP e, const Token& at)
{
    if (IsErr(e->Ty) || IsOrdinal(e->Ty)) return e;
    Error(at, QStringLiteral("Ordinal expression expected, '%1' found").arg(TypeName(e->Ty)));
    return ErrorNode(at);
}

// The lowest of three levels of binary operators: comparisons and in. ParseSimple handles + - or
// xor, and ParseTerm * / div mod and shl shr. As and binds tighter than a comparison, a > 0 and b
// > 0 is read as a > (0 and b) > 0, which with integers ends in an incompatible types message;
// each comparison needs its own parentheses.
ExprP Parser::ParseExpr()
{
    Nest n(*this);
    ExprP l = ParseSimple();
    for (;;) {
        Tok k = Cur().Kind;
        if (k == Tok::KIn) {
            const Token& at = Next();
            l = MakeIn(at, std::move(l));
            continue;
        }
        if (k != Tok::Eq && k != Tok::Ne && k != Tok::Lt && k != Tok::Le && k != Tok::Gt && k != Tok::Ge) return l;
        const Token& at = Next();
        // The loop makes operators of one level group to the left: a - b - c in ParseSimple
        // becomes (a - b) - c in the same way.
        l = MakeBinary(at, k, std::move(l), ParseSimple());
    }
}

ExprP Parser::ParseSimple()
{
    ExprP l = ParseTerm();
    for (;;) {
        Tok k = Cur().Kind;
        if (k != Tok::Plus && k != Tok::Minus && k != Tok::KOr && k != Tok::KXor) return l;
        const Token& at = Next();
        l = MakeBinary(at, k, std::move(l), ParseTerm());
    }
}

ExprP Parser::ParseTerm()
{
    ExprP l = ParseFactor();
    for (;;) {
        Tok k = Cur().Kind;
        if (k != Tok::Star && k != Tok::Slash && k != Tok::KDiv && k != Tok::KMod && k != Tok::KAnd &&
            k != Tok::KShl && k != Tok::KShr)
            return l;
        const Token& at = Next();
        l = MakeBinary(at, k, std::move(l), ParseFactor());
    }
}

ExprP Parser::ParseFactor()
{
    Nest n(*this);
    const Token& at = Cur();
    if (Accept(Tok::KNot)) {
        // Recursion into ParseFactor gives prefix operators the tightest binding, so not a = b
        // means (not a) = b and -a * b means (-a) * b.
        ExprP e = ParseFactor();
        if (IsErr(e->Ty)) return e;
        if (e->Ty->Kind != TK::Bool && e->Ty->Kind != TK::Int) {
            Error(at, QStringLiteral("Operator not applicable to '%1'").arg(TypeName(e->Ty)));
            return ErrorNode(at);
        }
        // Not is logical on Booleans and works on the bits of an integer otherwise; Logical passes
        // the choice on to the node.
        auto r = Mk<NotOp>(at, e->Ty->Kind == TK::Bool ? &T::Bool : &T::Int64);
        r->Logical = e->Ty->Kind == TK::Bool;
        SetDepth(r.get(), {e.get()});
        r->E = std::move(e);
        return FoldE(std::move(r), at);
    }
    if (Is(Tok::Minus) || Is(Tok::Plus)) {
        bool neg = Is(Tok::Minus);
        Next();
        ExprP e = ParseFactor();
        if (IsErr(e->Ty)) return e;
        if (!IsNumeric(e->Ty)) {
            Error(at, QStringLiteral("Operator not applicable to '%1'").arg(TypeName(e->Ty)));
            return ErrorNode(at);
        }
        // A leading plus is checked for a numeric operand and then leaves no trace in the tree.
        if (!neg) return e;
        if (e->Ty->Kind == TK::Real) {
            auto r = Mk<RealNeg>(at, &T::Double);
            SetDepth(r.get(), {e.get()});
            r->E = std::move(e);
            return FoldE(std::move(r), at);
        }
        auto r = Mk<IntNeg>(at, &T::Int64);
        SetDepth(r.get(), {e.get()});
        r->E = std::move(e);
        return FoldE(std::move(r), at);
    }
    return ParsePrimary();
}

// Reads a literal, a name or a parenthesised expression, and hands what can be indexed or followed
// by a member on to Postfix.
ExprP Parser::ParsePrimary()
{
    const Token& at = Cur();
    switch (at.Kind) {
    case Tok::IntLit: {
        Next();
        auto n = Mk<IntLit>(at, &T::Int64);
        n->V = at.Int;
        n->Const = true;
        return Postfix(std::move(n));
    }
    case Tok::RealLit: {
        Next();
        auto n = Mk<RealLit>(at, &T::Double);
        n->V = at.Real;
        n->Const = true;
        return n;
    }
    case Tok::StrLit: {
        Next();
        // A quoted text of exactly one UTF-16 unit is a Char held as its code, so 'A' is 65. Where
        // a string is wanted, Convert adds the step to Str. An empty or longer text is a Str at
        // once.
        if (at.Text.size() == 1) {
            auto n = Mk<IntLit>(at, &T::Char);
            n->V = at.Text[0].unicode();
            n->Const = true;
            return n;
        }
        auto n = Mk<StrLit>(at, &T::Str);
        n->V = at.Text;
        n->Const = true;
        return Postfix(std::move(n));
    }
    case Tok::KNil: {
        Next();
        return Mk<IntLit>(at, &T::Nil);
    }
    case Tok::LParen: {
        Next();
        ExprP e = ParseExpr();
        Expect(Tok::RParen);
        return Postfix(std::move(e));
    }
    case Tok::Ident: {
        Next();
        return Postfix(ParseIdent(at));
    }
    case Tok::LBrack: Syntax(QStringLiteral("Set constructors are only allowed after 'in'"));
    default: Syntax(QStringLiteral("Expression expected but %1 found").arg(Found()));
    }
}

std::vector<ExprP> Parser::ParseArgs()
{
    std::vector<ExprP> args;
    // Without a parenthesis the list is empty and nothing is consumed, so Foo and Foo() are the
    // same call.
    if (!Accept(Tok::LParen)) return args;
    if (Accept(Tok::RParen)) return args;
    do args.push_back(ParseExpr());
    while (Accept(Tok::Comma));
    Expect(Tok::RParen);
    return args;
}

// Checks the arguments against the signature and converts those passed by value in place. Checking
// goes on after a bad argument, so one call can yield several messages. False means that the
// caller must not build the call.
bool Parser::MakeCall(const Token& at, const Signature& sig, std::vector<ExprP>& args, bool& hasPaths)
{
    hasPaths = false;
    if (args.size() != sig.Params.size()) {
        Error(at, args.size() < sig.Params.size() ? QStringLiteral("Not enough actual parameters")
                                                  : QStringLiteral("Too many actual parameters"));
        return false;
    }
    bool ok = true;
    for (size_t k = 0; k < args.size(); ++k) {
        const Param& p = sig.Params[k];
        if (IsErr(args[k]->Ty)) {
            ok = false;
            continue;
        }
        if (p.ByRef()) {
            if (!args[k]->IsLvalue()) {
                Error(at, QStringLiteral("Variable required for var parameter '%1'").arg(p.Name));
                // No conversion is possible for a by-reference argument, because the routine
                // writes back into the caller's variable. The types must therefore be the same.
                ok = false;
            } else if (!SameType(args[k]->Ty, p.Ty)) {
                Error(at, QStringLiteral("Types of actual and formal var parameters must be identical: '%1' and '%2'")
                              .arg(TypeName(p.Ty), TypeName(args[k]->Ty)));
                ok = false;
            } else if (!args[k]->IsPlainVar()) {
                // The argument is something like an array element and not a whole variable; the
                // call node is told so that it can work out the place when it runs.
                hasPaths = true;
            }
        } else {
            args[k] = Convert(std::move(args[k]), p.Ty, at);
            ok = ok && !IsErr(args[k]->Ty);
        }
    }
    return ok;
}

ExprP Parser::ParseIdent(const Token& id)
{
    Sym s;
    if (!Resolve(id.Lower, s)) {
        Error(id, QStringLiteral("Unknown identifier '%1'").arg(id.Text));
        // The argument list of an unknown name is parsed and dropped, so the parser continues
        // after the call and still finds errors in the arguments.
        if (Is(Tok::LParen)) ParseArgs();
        return ErrorNode(id);
    }
    switch (s.Kind) {
    case Sym::Const: {
        if (IsErr(s.Ty)) return ErrorNode(id);
        auto c = Mk<ConstVal>(id, s.Ty);
        c->V = s.CV;
        c->Const = true;
        return c;
    }
    case Sym::Global:
    case Sym::Local:
    case Sym::ConstLocal:
    case Sym::RefP:
        return VarNode(id, s);
    case Sym::Routine:
    case Sym::HostR: {
        // A routine of the script and one of the host differ only in where the signature comes
        // from and in the node built below. A signature without a result gives the type Void,
        // which Convert refuses as a value.
        const Signature& sig = s.Kind == Sym::Routine ? s.R->Sig : Host->Routines[size_t(s.HostIdx)].Sig;
        std::vector<ExprP> args = ParseArgs();
        bool paths = false;
        if (!MakeCall(id, sig, args, paths)) return ErrorNode(id);
        const Type* rt = sig.Result ? sig.Result : &T::Void;
        int d = 0;
        for (const auto& a : args) d = std::max(d, a->Depth);
        if (s.Kind == Sym::Routine) {
            auto n = Mk<UserCall>(id, rt);
            n->R = s.R;
            n->Args = std::move(args);
            n->HasPaths = paths;
            n->Depth = d + 1;
            return n;
        }
        auto n = Mk<HostCall>(id, rt);
        n->Index = s.HostIdx;
        n->Args = std::move(args);
        n->Depth = d + 1;
        return n;
    }
    case Sym::Builtin:
        return ParseBuiltin(id, s.Bi);
    case Sym::TypeS: {
        const Type* t = s.Ty;
        // A class name followed by a dot can only be a constructor call here. Its argument list is
        // read before the checks, so the parser is past it when an error node is returned.
        if (Is(Tok::Dot) && t->Kind == TK::Class) {
            Next();
            const Token& m = ExpectIdent();
            if (m.Lower != QLatin1String("create")) {
                Error(m, QStringLiteral("Constructor expected: '%1.Create'").arg(id.Text));
                return ErrorNode(m);
            }
            auto n = Mk<NewObject>(m, t);
            n->Cls = t->Cls;
            std::vector<ExprP> args = ParseArgs();
            if (t->Cls == &ClsTStrings) {
                Error(m, QStringLiteral("TStrings is abstract: create a TStringList"));
                return ErrorNode(m);
            }
            size_t want = t->Cls == &ClsException ? 1 : 0;
            if (args.size() != want) {
                Error(m, args.size() < want ? QStringLiteral("Not enough actual parameters")
                                            : QStringLiteral("Too many actual parameters"));
                return ErrorNode(m);
            }
            if (want) {
                n->Arg = Convert(std::move(args[0]), &T::Str, m);
                n->Depth = n->Arg->Depth + 1;
            }
            return n;
        }
        if (Accept(Tok::LParen)) {
            ExprP e = ParseExpr();
            Expect(Tok::RParen);
            if (IsErr(e->Ty) || IsErr(t)) return ErrorNode(id);
            // A cast between ordinals is allowed in any direction, unlike in Convert. The flags
            // tell Wrap to produce a Boolean or a character instead of an integer of kind K.
            if (IsOrdinal(t) && IsOrdinal(e->Ty)) {
                auto w = Mk<Wrap>(id, t);
                w->K = t->Int;
                w->ToBool = t->Kind == TK::Bool;
                w->ToChar = t->Kind == TK::Char;
                SetDepth(w.get(), {e.get()});
                w->E = std::move(e);
                return FoldE(std::move(w), id);
            }
            if (t->Kind == TK::Class && e->Ty->Kind == TK::Class) {
                e->Ty = t;  // checked when a member is used
                return e;
            }
            return Convert(std::move(e), t, id, "type cast");
        }
        Error(id, QStringLiteral("Expression expected, type '%1' found").arg(id.Text));
        return ErrorNode(id);
    }
    case Sym::Special:
        Error(id, QStringLiteral("'%1' cannot be used in an expression").arg(id.Text));
        return ErrorNode(id);
    }
    return ErrorNode(id);
}

// Applies the indexes and member accesses that follow an expression, each wrapping the tree so
// far. The comma loop treats a[i, j] like a[i][j]: the first round yields the row, the second
// indexes into it.
ExprP Parser::Postfix(ExprP e)
{
    for (;;) {
        if (Is(Tok::LBrack)) {
            const Token& at = Next();
            do {
                ExprP idx = ParseExpr();
                const Type* t = e->Ty;
                if (IsErr(t) || IsErr(idx->Ty)) {
                    e = ErrorNode(at);
                    continue;
                }
                if (t->Kind == TK::Str) {
                    idx = Convert(std::move(idx), &T::Int64, at, "string index");
                    auto n = Mk<StrIndex>(at, &T::Char);
                    SetDepth(n.get(), {e.get(), idx.get()});
                    // SetDepth would mark 'abc'[2] as constant. Clearing the flag keeps indexing a
                    // run-time step, so such an expression is also refused where a constant is
                    // required.
                    n->Const = false;
                    n->Base = std::move(e);
                    n->Index = std::move(idx);
                    e = std::move(n);
                } else if (t->Kind == TK::Array || t->Kind == TK::DynArray) {
                    idx = RequireOrdinal(std::move(idx), at);
                    auto n = Mk<ArrayIndex>(at, t->Elem);
                    // The lower bound is stored in the node, so for array[5..9] the index 5 can be
                    // mapped to the first element. Dynamic arrays start at 0.
                    n->Lo = t->Kind == TK::Array ? t->Lo : 0;
                    SetDepth(n.get(), {e.get(), idx.get()});
                    n->Const = false;
                    n->Base = std::move(e);
                    n->Index = std::move(idx);
                    e = std::move(n);
                } else if (t->Kind == TK::Class && t->Cls->IsA(&ClsTStrings)) {
                    auto n = Mk<MemberGet>(at, &T::Str);
                    // Brackets directly on a string list stand for its Strings property, so
                    // list[0] and list.Strings[0] give the same node.
                    n->M = MB::Strings;
                    n->Args.push_back(Convert(std::move(idx), &T::Integer, at));
                    SetDepth(n.get(), {e.get(), n->Args[0].get()});
                    n->Const = false;
                    n->Obj = std::move(e);
                    e = std::move(n);
                } else {
                    Error(at, QStringLiteral("Array type required, '%1' found").arg(TypeName(t)));
                    e = ErrorNode(at);
                }
            } while (Accept(Tok::Comma));
            Expect(Tok::RBrack);
        } else if (Is(Tok::Dot) && e->Ty->Kind == TK::Class) {
            Next();
            const Token& name = ExpectIdent();
            e = ParseMember(std::move(e), name);
        } else if (Is(Tok::LParen) && !IsErr(e->Ty)) {
            // A call has already taken its parentheses in ParseArgs, so one that is left over here
            // does not belong to anything.
            Syntax(QStringLiteral("';' expected but '(' found"));
        } else {
            return e;
        }
    }
}

ExprP Parser::ParseMember(ExprP obj, const Token& name)
{
    const MemberInfo* m = FindMember(obj->Ty->Cls, name.Lower);
    if (!m) {
        Error(name, QStringLiteral("Unknown member '%1' of '%2'").arg(name.Text, obj->Ty->Cls->Name));
        if (Is(Tok::LParen)) ParseArgs();
        return ErrorNode(name);
    }
    // Methods and properties share this node. MakeAssign turns it into a write when it stands on
    // the left of an assignment.
    auto n = Mk<MemberGet>(name, m->Result ? m->Result : &T::Void);
    n->M = m->Id;
    if (m->Prop) {
        // Only indexed properties take their brackets here. For list.Text[1] the bracket is left
        // to Postfix, which indexes the resulting string.
        if (m->Indexed) {
            Expect(Tok::LBrack);
            n->Args.push_back(Convert(ParseExpr(), m->Arg, name));
            Expect(Tok::RBrack);
        }
    } else {
        std::vector<ExprP> args = ParseArgs();
        if (int(args.size()) != m->NArgs) {
            Error(name, int(args.size()) < m->NArgs ? QStringLiteral("Not enough actual parameters")
                                                    : QStringLiteral("Too many actual parameters"));
            return ErrorNode(name);
        }
        for (auto& a : args) n->Args.push_back(Convert(std::move(a), m->Arg, name));
    }
    int d = obj->Depth;
    for (const auto& a : n->Args) {
        d = std::max(d, a->Depth);
        // One bad argument makes the whole access an error node, so nothing further is reported
        // for it.
        if (IsErr(a->Ty)) return ErrorNode(name);
    }
    n->Depth = d + 1;
    n->Obj = std::move(obj);
    return n;
}

// Reads and checks a call to a builtin. Each case tests the number of arguments, converts them and
// picks the result type; the common end computes the depth and folds if possible.
ExprP Parser::ParseBuiltin(const Token& at, BI id)
{
    auto n = Mk<BuiltinCall>(at, &T::Void);
    n->Id = id;
    std::vector<ExprP> args;
    // High/Low take a type as well as a value.
    if ((id == BI::High || id == BI::Low) && Is(Tok::LParen) && Peek().Kind == Tok::Ident &&
        (Peek(2).Kind == Tok::RParen)) {
        Sym s;
        // Nothing has been consumed yet, so if the name in parentheses is not a type, the call is
        // parsed again below as an ordinary one. The three Next calls skip the parenthesis, the
        // name and the closing parenthesis.
        if (Resolve(Peek().Lower, s) && s.Kind == Sym::TypeS) {
            Next();
            Next();
            Next();
            const Type* t = s.Ty;
            if (IsOrdinal(t)) {
                // The bound of an integer type is an Int64, while other ordinals keep their type,
                // so High(Char) is itself a Char.
                auto c = Mk<ConstVal>(at, t->Kind == TK::Int ? &T::Int64 : t);
                c->V.i = id == BI::High ? OrdHigh(t) : OrdLow(t);
                c->Const = true;
                return c;
            }
            if (t->Kind == TK::Array) {
                auto c = Mk<ConstVal>(at, &T::Int64);
                c->V.i = id == BI::High ? t->Hi : t->Lo;
                c->Const = true;
                return c;
            }
            Error(at, QStringLiteral("Ordinal or array type expected"));
            return ErrorNode(at);
        }
    }
    // Format has its own syntax because its second argument is an open list in brackets, which
    // ParseExpr would refuse.
    if (id == BI::Format) {
        Expect(Tok::LParen);
        args.push_back(Convert(ParseExpr(), &T::Str, at));
        Expect(Tok::Comma);
        Expect(Tok::LBrack);
        if (!Is(Tok::RBrack)) {
            do {
                ExprP a = ParseExpr();
                if (!IsErr(a->Ty) && a->Ty->Kind != TK::Int && a->Ty->Kind != TK::Real && a->Ty->Kind != TK::Char &&
                    a->Ty->Kind != TK::Str && a->Ty->Kind != TK::Bool) {
                    Error(at, QStringLiteral("Format arguments must be numbers, characters, strings or Booleans"));
                    a = ErrorNode(at);
                }
                // The types are kept because arguments of different kinds are passed without
                // conversion. The format string is args[0] and has no entry, so FmtTypes[k]
                // belongs to args[k + 1].
                n->FmtTypes.push_back(a->Ty);
                args.push_back(std::move(a));
            } while (Accept(Tok::Comma));
        }
        Expect(Tok::RBrack);
        Expect(Tok::RParen);
    } else {
        args = ParseArgs();
    }
    for (const auto& a : args)
        if (IsErr(a->Ty)) return ErrorNode(at);

    // The helpers below index args directly, so count has to come first in each && chain: if it
    // fails, the rest is not evaluated.
    auto count = [&](size_t lo, size_t hi) {
        if (args.size() < lo || args.size() > hi) {
            Error(at, args.size() < lo ? QStringLiteral("Not enough actual parameters") : QStringLiteral("Too many actual parameters"));
            return false;
        }
        return true;
    };
    auto conv = [&](size_t k, const Type* t) {
        args[k] = Convert(std::move(args[k]), t, at);
        return !IsErr(args[k]->Ty);
    };
    auto lvalue = [&](size_t k) {
        if (!args[k]->IsLvalue()) {
            Error(at, QStringLiteral("Variable required"));
            return false;
        }
        return true;
    };
    // For arguments that the builtin writes to. They are not converted, as that would put a node
    // around the variable and it could no longer be stored to.
    auto intVar = [&](size_t k) {
        if (!lvalue(k)) return false;
        if (args[k]->Ty->Kind != TK::Int) {
            Error(at, QStringLiteral("Integer variable required"));
            return false;
        }
        return true;
    };
    bool ok = true;
    const Type* rt = &T::Void;
    switch (id) {
    case BI::Length:
        ok = count(1, 1);
        if (ok && !IsStrLike(args[0]->Ty) && args[0]->Ty->Kind != TK::Array && args[0]->Ty->Kind != TK::DynArray) {
            Error(at, QStringLiteral("String or array expected"));
            ok = false;
        }
        // A lone character literal is typed Char, so this makes Length('a') work on a string like
        // any other.
        if (ok && args[0]->Ty->Kind == TK::Char) conv(0, &T::Str);
        rt = &T::Integer;
        break;
    case BI::SetLength:
        ok = count(2, 2) && lvalue(0) && conv(1, &T::Int64);
        if (ok && args[0]->Ty->Kind != TK::Str && args[0]->Ty->Kind != TK::DynArray) {
            Error(at, QStringLiteral("String or dynamic array variable expected"));
            ok = false;
        }
        break;
    case BI::Copy:
        ok = count(3, 3) && conv(0, &T::Str) && conv(1, &T::Int64) && conv(2, &T::Int64);
        rt = &T::Str;
        break;
    case BI::Pos:
        ok = count(2, 2) && conv(0, &T::Str) && conv(1, &T::Str);
        rt = &T::Integer;
        break;
    case BI::Delete:
        ok = count(3, 3) && lvalue(0) && conv(1, &T::Int64) && conv(2, &T::Int64);
        if (ok && args[0]->Ty->Kind != TK::Str) {
            Error(at, QStringLiteral("String variable expected"));
            ok = false;
        }
        break;
    case BI::Insert:
        ok = count(3, 3) && conv(0, &T::Str) && lvalue(1) && conv(2, &T::Int64);
        if (ok && args[1]->Ty->Kind != TK::Str) {
            Error(at, QStringLiteral("String variable expected"));
            ok = false;
        }
        break;
    case BI::UpperCase: case BI::LowerCase: case BI::AnsiUpperCase: case BI::Trim: case BI::TrimLeft:
    case BI::TrimRight:
        ok = count(1, 1) && conv(0, &T::Str);
        rt = &T::Str;
        break;
    case BI::StringOfChar:
        ok = count(2, 2) && conv(0, &T::Char) && conv(1, &T::Int64);
        rt = &T::Str;
        break;
    case BI::CompareText:
    case BI::SameText:
        ok = count(2, 2) && conv(0, &T::Str) && conv(1, &T::Str);
        rt = id == BI::SameText ? &T::Bool : &T::Integer;
        break;
    case BI::Format:
        rt = &T::Str;
        break;
    case BI::IntToStr:
        ok = count(1, 1) && conv(0, &T::Int64);
        rt = &T::Str;
        break;
    case BI::IntToHex:
        ok = count(2, 2) && conv(0, &T::Int64) && conv(1, &T::Int64);
        rt = &T::Str;
        break;
    case BI::StrToInt:
        ok = count(1, 1) && conv(0, &T::Str);
        rt = &T::Integer;
        break;
    case BI::StrToIntDef:
        ok = count(2, 2) && conv(0, &T::Str) && conv(1, &T::Integer);
        rt = &T::Integer;
        break;
    case BI::StrToInt64:
        ok = count(1, 1) && conv(0, &T::Str);
        rt = &T::Int64;
        break;
    case BI::FloatToStr:
        ok = count(1, 1) && conv(0, &T::Double);
        rt = &T::Str;
        break;
    case BI::StrToFloat:
        ok = count(1, 1) && conv(0, &T::Str);
        rt = &T::Double;
        break;
    case BI::Chr:
        ok = count(1, 1) && conv(0, &T::Int64);
        rt = &T::Char;
        break;
    case BI::Ord:
        ok = count(1, 1);
        if (ok && !IsOrdinal(args[0]->Ty)) {
            Error(at, QStringLiteral("Ordinal expression expected"));
            ok = false;
        }
        rt = &T::Int64;
        break;
    case BI::Inc:
    case BI::Dec:
        // The step is optional, so its conversion is attempted only if a second argument is
        // present.
        ok = count(1, 2) && lvalue(0) && (args.size() < 2 || conv(1, &T::Int64));
        if (ok && args[0]->Ty->Kind != TK::Int && args[0]->Ty->Kind != TK::Char) {
            Error(at, QStringLiteral("Ordinal variable expected"));
            ok = false;
        }
        break;
    case BI::High:
    case BI::Low:
        ok = count(1, 1);
        if (ok) {
            const Type* t = args[0]->Ty;
            // The bounds come from the type and the argument is dropped without being evaluated.
            // For a variable of type array[3..7], Low gives 3 and High gives 7. An ordinal
            // variable likewise gives the limits of its type and not its value.
            if (t->Kind == TK::Array) {
                auto c = Mk<ConstVal>(at, &T::Int64);
                c->V.i = id == BI::High ? t->Hi : t->Lo;
                c->Const = true;
                return c;
            }
            if (IsOrdinal(t)) {
                auto c = Mk<ConstVal>(at, t->Kind == TK::Int ? &T::Int64 : t);
                c->V.i = id == BI::High ? OrdHigh(t) : OrdLow(t);
                c->Const = true;
                return c;
            }
            if (t->Kind == TK::Char) conv(0, &T::Str);
            if (t->Kind != TK::Str && t->Kind != TK::DynArray) {
                Error(at, QStringLiteral("Ordinal, string or array expected"));
                ok = false;
            }
        }
        rt = &T::Int64;
        break;
    case BI::Abs:
        ok = count(1, 1);
        if (ok && !IsNumeric(args[0]->Ty)) {
            Error(at, QStringLiteral("Number expected"));
            ok = false;
        }
        if (ok) rt = args[0]->Ty->Kind == TK::Real ? &T::Double : &T::Int64;
        break;
    case BI::Round:
    case BI::Trunc:
        ok = count(1, 1) && conv(0, &T::Double);
        rt = &T::Int64;
        break;
    case BI::Assigned:
        ok = count(1, 1);
        if (ok && args[0]->Ty->Kind != TK::Class && args[0]->Ty->Kind != TK::Nil) {
            Error(at, QStringLiteral("Object expected"));
            ok = false;
        }
        rt = &T::Bool;
        break;
    case BI::Now:
    case BI::Date:
    case BI::Time:
        ok = count(0, 0);
        rt = &T::Double;
        break;
    case BI::EncodeDate:
        ok = count(3, 3) && conv(0, &T::Int64) && conv(1, &T::Int64) && conv(2, &T::Int64);
        rt = &T::Double;
        break;
    case BI::EncodeTime:
        ok = count(4, 4) && conv(0, &T::Int64) && conv(1, &T::Int64) && conv(2, &T::Int64) && conv(3, &T::Int64);
        rt = &T::Double;
        break;
    case BI::DecodeDate:
        ok = count(4, 4) && conv(0, &T::Double) && intVar(1) && intVar(2) && intVar(3);
        break;
    case BI::DecodeTime:
        ok = count(5, 5) && conv(0, &T::Double) && intVar(1) && intVar(2) && intVar(3) && intVar(4);
        break;
    case BI::DayOfWeek:
        ok = count(1, 1) && conv(0, &T::Double);
        rt = &T::Integer;
        break;
    case BI::IncDay:
        ok = count(1, 2) && conv(0, &T::Double) && (args.size() < 2 || conv(1, &T::Int64));
        rt = &T::Double;
        break;
    case BI::FormatDateTime:
        ok = count(2, 2) && conv(0, &T::Str) && conv(1, &T::Double);
        rt = &T::Str;
        break;
    case BI::DateToStr:
    case BI::TimeToStr:
    case BI::DateTimeToStr:
        ok = count(1, 1) && conv(0, &T::Double);
        rt = &T::Str;
        break;
    case BI::FileDateToDateTime:
        ok = count(1, 1) && conv(0, &T::Int64);
        rt = &T::Double;
        break;
    }
    if (!ok) return ErrorNode(at);
    n->Ty = rt;
    int d = 0;
    // The builtins that may be folded. Chr(65) becomes a constant and can be used in a const
    // section, whereas IntToStr(5) stays a call. A new entry must depend on nothing but its
    // arguments.
    bool c = id == BI::Chr || id == BI::Ord || id == BI::Length || id == BI::UpperCase || id == BI::LowerCase;
    for (const auto& a : args) {
        d = std::max(d, a->Depth);
        c = c && a->Const;
    }
    n->Depth = d + 1;
    n->Const = c && !args.empty();
    n->Args = std::move(args);
    return FoldE(std::move(n), at);
}

// Chooses the node for an operator from the types of both sides. Two integers give Int64, and a
// real on either side turns both into Double. Narrowing back to a smaller type is left to Convert
// when the result is stored or passed.
ExprP Parser::MakeBinary(const Token& at, Tok op, ExprP l, ExprP r)
{
    const Type* lt = l->Ty;
    const Type* rt = r->Ty;
    if (IsErr(lt) || IsErr(rt)) return ErrorNode(at);
    auto bad = [&]() -> ExprP {
        Error(at, QStringLiteral("Incompatible types: '%1' and '%2'").arg(TypeName(lt), TypeName(rt)));
        return ErrorNode(at);
    };
    // Common last step for nodes with L and R: the children have been moved in by then, so they
    // are read back from the node.
    auto finish = [&](auto node) -> ExprP {
        SetDepth(node.get(), {node->L.get(), node->R.get()});
        return FoldE(std::move(node), at);
    };
    auto toReal = [&](ExprP& e) { e = Convert(std::move(e), &T::Double, at); };
    bool lnum = IsNumeric(lt), rnum = IsNumeric(rt);
    bool real = lt->Kind == TK::Real || rt->Kind == TK::Real;
    auto arith = [&](Op o) -> ExprP {
        if (!lnum || !rnum) return bad();
        if (real) {
            toReal(l);
            toReal(r);
            auto n = Mk<RealBin>(at, &T::Double);
            n->O = o;
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
        auto n = Mk<IntBin>(at, &T::Int64);
        n->O = o;
        n->L = std::move(l);
        n->R = std::move(r);
        return finish(std::move(n));
    };
    auto intOp = [&](Op o) -> ExprP {
        if (lt->Kind != TK::Int || rt->Kind != TK::Int) return bad();
        auto n = Mk<IntBin>(at, &T::Int64);
        n->O = o;
        n->L = std::move(l);
        n->R = std::move(r);
        return finish(std::move(n));
    };
    switch (op) {
    case Tok::Plus:
        if (IsStrLike(lt) && IsStrLike(rt)) {
            l = Convert(std::move(l), &T::Str, at);
            r = Convert(std::move(r), &T::Str, at);
            std::unique_ptr<StrConcat> n;
            // A chain is collected in one node: in a + b + c the node for a + b takes c as a third
            // part. A long chain is therefore joined in one step and does not grow deeper. In a +
            // (b + c) the right side stays a single part.
            if (dynamic_cast<StrConcat*>(l.get())) {
                n.reset(static_cast<StrConcat*>(l.release()));
            } else {
                n = Mk<StrConcat>(at, &T::Str);
                n->Depth = l->Depth;
                n->Const = l->Const;
                n->Parts.push_back(std::move(l));
            }
            n->Depth = std::max(n->Depth, r->Depth + 1);
            n->Const = n->Const && r->Const;
            n->Parts.push_back(std::move(r));
            // The depth limit does not catch a flat chain, so its length has a limit of its own.
            if (n->Parts.size() > 100000) Syntax(QStringLiteral("Expression too complex"));
            return FoldE(std::move(n), at);
        }
        return arith(Op::Add);
    case Tok::Minus: return arith(Op::Sub);
    case Tok::Star: return arith(Op::Mul);
    case Tok::Slash:
        // The slash yields a real even for two integers: 7 / 2 is computed on 7.0 and 2.0. Integer
        // division is div, which in turn refuses reals.
        if (!lnum || !rnum) return bad();
        toReal(l);
        toReal(r);
        {
            auto n = Mk<RealBin>(at, &T::Double);
            n->O = Op::RDiv;
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
    case Tok::KDiv: return intOp(Op::Div);
    case Tok::KMod: return intOp(Op::Mod);
    case Tok::KShl: return intOp(Op::Shl);
    case Tok::KShr: return intOp(Op::Shr);
    case Tok::KAnd:
    case Tok::KOr:
        // The same word is a logical operator on two Booleans and a bit operator on two integers.
        // Mixing the two is an error, raised by intOp.
        if (lt->Kind == TK::Bool && rt->Kind == TK::Bool) {
            auto n = Mk<BoolAndOr>(at, &T::Bool);
            n->IsAnd = op == Tok::KAnd;
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
        return intOp(op == Tok::KAnd ? Op::And : Op::Or);
    case Tok::KXor:
        if (lt->Kind == TK::Bool && rt->Kind == TK::Bool) {
            auto n = Mk<BoolXor>(at, &T::Bool);
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
        return intOp(Op::Xor);
    default: break;
    }
    Op o = op == Tok::Eq ? Op::Eq : op == Tok::Ne ? Op::Ne : op == Tok::Lt ? Op::Lt : op == Tok::Le ? Op::Le
         : op == Tok::Gt ? Op::Gt : Op::Ge;
    if (lnum && rnum) {
        if (real) {
            toReal(l);
            toReal(r);
            auto n = Mk<RealCmp>(at, &T::Bool);
            n->O = o;
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
        auto n = Mk<IntCmp>(at, &T::Bool);
        n->O = o;
        n->L = std::move(l);
        n->R = std::move(r);
        return finish(std::move(n));
    }
    if (IsStrLike(lt) && IsStrLike(rt)) {
        // Two characters are compared by their codes as integers. If only one side is a character,
        // it is converted and the comparison is done on strings.
        if (lt->Kind == TK::Char && rt->Kind == TK::Char) {
            auto n = Mk<IntCmp>(at, &T::Bool);
            n->O = o;
            n->L = std::move(l);
            n->R = std::move(r);
            return finish(std::move(n));
        }
        l = Convert(std::move(l), &T::Str, at);
        r = Convert(std::move(r), &T::Str, at);
        auto n = Mk<StrCmp>(at, &T::Bool);
        n->O = o;
        n->L = std::move(l);
        n->R = std::move(r);
        return finish(std::move(n));
    }
    // Object references can be compared for equality with each other or with nil, but they have no
    // order. Booleans allow all six comparisons.
    bool objs = (lt->Kind == TK::Class || lt->Kind == TK::Nil) && (rt->Kind == TK::Class || rt->Kind == TK::Nil);
    if ((lt->Kind == TK::Bool && rt->Kind == TK::Bool) || (objs && (o == Op::Eq || o == Op::Ne))) {
        auto n = Mk<IntCmp>(at, &T::Bool);
        n->O = o;
        n->L = std::move(l);
        n->R = std::move(r);
        return finish(std::move(n));
    }
    return bad();
}

// Handles x in [..]. Sets exist only in this form, so the elements are stored as ranges in the
// node: [1, 3..5] becomes 1..1 and 3..5. The brackets may be empty, which leaves no ranges.
ExprP Parser::MakeIn(const Token& at, ExprP l)
{
    Expect(Tok::LBrack);
    auto n = Mk<InSet>(at, &T::Bool);
    bool err = IsErr(l->Ty);
    if (!err && !IsOrdinal(l->Ty)) {
        Error(at, QStringLiteral("Ordinal expression expected before 'in'"));
        err = true;
    }
    if (!Is(Tok::RBrack)) {
        do {
            const Token& et = Cur();
            const Type* t1 = nullptr;
            qint64 lo = ConstOrdinal(&t1);
            qint64 hi = lo;
            const Type* t2 = t1;
            if (Accept(Tok::DotDot)) hi = ConstOrdinal(&t2);
            // If the left side was wrong, the elements are still parsed to reach the closing
            // bracket, but none are stored.
            if (err || IsErr(t1) || IsErr(t2)) continue;
            if ((t1->Kind == TK::Char) != (l->Ty->Kind == TK::Char) || (t2->Kind == TK::Char) != (l->Ty->Kind == TK::Char)) {
                Error(et, QStringLiteral("Incompatible set element"));
                continue;
            }
            n->Ranges.push_back({lo, hi});
        } while (Accept(Tok::Comma));
    }
    Expect(Tok::RBrack);
    if (err) return ErrorNode(at);
    // The ranges are already constants, so the node is constant whenever the left side is, and a
    // test like 3 in [1..5] folds.
    SetDepth(n.get(), {l.get()});
    n->E = std::move(l);
    return FoldE(std::move(n), at);
}

}  // namespace

// ---------------------------------------------------------------- entry points

bool Signature::SameAs(const Signature& o) const
{
    if (Params.size() != o.Params.size()) return false;
    if ((Result == nullptr) != (o.Result == nullptr)) return false;
    if (Result && !SameType(Result, o.Result)) return false;
    for (size_t k = 0; k < Params.size(); ++k)
        if (Params[k].Mode != o.Params[k].Mode || !SameType(Params[k].Ty, o.Params[k].Ty) ||
            Params[k].Name.compare(o.Params[k].Name, Qt::CaseInsensitive) != 0)
            return false;
    return true;
}


std::unique_ptr<Program> CompileProgram(const QString& source, std::shared_ptr<const HostTable> host,
                                        std::vector<TScriptMessage>& messages)
{
    auto prog = std::make_unique<Program>();
    // The program shares ownership of the host table, because its nodes and symbols refer to types
    // and routine indexes that live there.
    prog->Host = host;
    if (source.size() > TScriptProgram::MaxSource) {
        messages.push_back({1, 1, QStringLiteral("Source too large (more than %1 characters)").arg(TScriptProgram::MaxSource)});
        return nullptr;
    }
    std::vector<Token> toks;
    try {
        toks = Lex(source);
    } catch (const LexError& e) {
        messages.push_back({e.Line, e.Col, e.Msg});
        return nullptr;
    }
    // Host variables take the first global slots and script globals follow: with two host
    // variables at 0 and 1, the first script variable gets 2. This has to happen before the parser
    // runs, since Resolve reads HostVarSlot.
    if (host)
        for (const HostVar& v : host->Vars) {
            prog->GlobalTemplate.push_back(DefaultValue(v.Ty));
            prog->HostVarSlot.push_back(int(prog->GlobalTemplate.size()) - 1);
        }
    // The list may already hold messages from the caller, so success is judged by whether any were
    // added.
    size_t before = messages.size();
    Parser p(std::move(toks), host, prog.get(), messages, &prog->Types);
    try {
        p.ParseProgram();
    } catch (const ParseFail&) {
    }
    // Covers both endings: a parse that was abandoned left at least one message, and one that ran
    // to its end may have recorded errors on the way. In either case the half-built tree is
    // discarded with prog.
    if (messages.size() != before) return nullptr;
    return prog;
}

bool ParseHeading(const QString& text, HostTable& table, Signature& sig, QString& error)
{
    std::vector<TScriptMessage> msgs;
    try {
        // New types go into the table and not into the parser, which is gone after this block
        // while sig still points to them.
        Parser p(Lex(text), nullptr, nullptr, msgs, &table.Types);
        try {
            p.ParseHeadingOnly(sig);
        } catch (const ParseFail&) {
        }
    } catch (const LexError& e) {
        msgs.push_back({e.Line, e.Col, e.Msg});
    }
    // Only the first message is passed on. When the result is false, sig may have been filled in
    // part and should not be used.
    if (!msgs.empty()) {
        error = msgs.front().ToString();
        return false;
    }
    return true;
}

const Type* ParseTypeName(const QString& text, HostTable& table, QString& error)
{
    std::vector<TScriptMessage> msgs;
    const Type* t = nullptr;
    try {
        Parser p(Lex(text), nullptr, nullptr, msgs, &table.Types);
        try {
            t = p.ParseTypeOnly();
        } catch (const ParseFail&) {
        }
    } catch (const LexError& e) {
        msgs.push_back({e.Line, e.Col, e.Msg});
    }
    // The check on t also covers a null or error type that came without a message, so a caller
    // that gets a pointer can use it as a real type. The type belongs to the table or is one of
    // the builtin ones.
    if (!msgs.empty() || !t || t->Kind == TK::Error) {
        error = msgs.empty() ? QStringLiteral("Unknown type '%1'").arg(text) : msgs.front().ToString();
        return nullptr;
    }
    return t;
}

}  // namespace cxs
