/*
 * Runs a parsed script by walking its tree: statement nodes execute and return a Flow, and
 * expression nodes compute values on demand. A Ctx goes down through the calls and holds the
 * variables in Frame and Globals, takes the reports of loop rounds and allocations, and raises
 * run-time errors. Expressions can be read as a whole Value or as one plain field, looked at in
 * place through Peek, or written through Ref. Break and Exit travel upwards as return values until
 * a loop consumes the first or the enclosing code receives the second.
 */
#pragma once

// The tree's nodes. Each expression node is typed by the parser; the Eval*
// forms read the field of Value its type uses (i for ordinals, booleans and
// object handles, d for reals, s for strings, a for arrays).

#include "ScriptImpl.h"

#include <cmath>

namespace cxs {

// Script integers wrap on overflow. The sum is formed in unsigned arithmetic because signed
// overflow is undefined in C++: the largest value plus 1 gives the smallest.
inline qint64 AddW(qint64 a, qint64 b) { return qint64(quint64(a) + quint64(b)); }
inline qint64 SubW(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)); }
inline qint64 MulW(qint64 a, qint64 b) { return qint64(quint64(a) * quint64(b)); }

// ---- literals and conversions ----

struct IntLit : Expr {
    qint64 V = 0;
    Value Eval(Ctx&) const override { return Value::I(V); }
    qint64 EvalInt(Ctx&) const override { return V; }
};
struct RealLit : Expr {
    double V = 0;
    Value Eval(Ctx&) const override { return Value::D(V); }
    double EvalReal(Ctx&) const override { return V; }
};
struct StrLit : Expr {
    QString V;
    Value Eval(Ctx&) const override { return Value::S(V); }
    QString EvalStr(Ctx&) const override { return V; }
};
// Stored constant of any type (folded arrays are not constants).
struct ConstVal : Expr {
    // The typed readers return their field without checking the type, so the caller must ask for
    // the form that matches the constant.
    Value V;
    Value Eval(Ctx&) const override { return V; }
    qint64 EvalInt(Ctx&) const override { return V.i; }
    double EvalReal(Ctx&) const override { return V.d; }
    QString EvalStr(Ctx&) const override { return V.s; }
};

struct IntToReal : Expr {
    ExprP E;
    Value Eval(Ctx& c) const override { return Value::D(EvalReal(c)); }
    // A double holds integers exactly only up to 2^53, so larger ones may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    double EvalReal(Ctx& c) const override { return double(E->EvalInt(c)); }
};
// Rounds to single precision but keeps the result in a double, so 0.1 comes out as roughly
// 0.100000001.
struct ToSingle : Expr {
    ExprP E;
    Value Eval(Ctx& c) const override { return Value::D(EvalReal(c)); }
    double EvalReal(Ctx& c) const override
    {
        double d = E->EvalReal(c);
        // Converting a finite double beyond the float range is undefined in C++, so infinity is
        // produced by hand with the matching sign. NaN and existing infinities go through the cast
        // unchanged in kind.
        if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) return d > 0 ? INFINITY : -INFINITY;
        return double(float(d));
    }
};
struct CharToStr : Expr {
    ExprP E;
    Value Eval(Ctx& c) const override { return Value::S(EvalStr(c)); }
    // Only the low 16 bits of the ordinal make the character.
    QString EvalStr(Ctx& c) const override { return QString(QChar(char16_t(E->EvalInt(c)))); }
};
// Store into a narrower ordinal: wraps as the target's width does.
struct Wrap : Expr {
    ExprP E;
    IK K = IK::Int64;
    bool ToBool = false;
    bool ToChar = false;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        qint64 v = E->EvalInt(c);
        // ToBool is tested before ToChar, and K matters only when both are off. Any nonzero value
        // becomes 1.
        if (ToBool) return v != 0;
        // 65601 is 65536 + 65 and so becomes 65, while -1 becomes 65535.
        if (ToChar) return v & 0xFFFF;
        return WrapInt(K, v);
    }
};

// ---- variables ----

struct LocalVar : Expr {
    // The slot is looked up in c.Frame on each evaluation, so the node holds no run-time state.
    // The typed readers fetch one field and avoid copying the Value.
    int Slot = 0;
    Value Eval(Ctx& c) const override { return c.Frame[Slot]; }
    qint64 EvalInt(Ctx& c) const override { return c.Frame[Slot].i; }
    double EvalReal(Ctx& c) const override { return c.Frame[Slot].d; }
    QString EvalStr(Ctx& c) const override { return c.Frame[Slot].s; }
    Value* Ref(Ctx& c) const override { return &c.Frame[Slot]; }
    const Value* Peek(Ctx& c) const override { return &c.Frame[Slot]; }
    bool IsLvalue() const override { return true; }
    bool IsPlainVar() const override { return true; }
    // A variable is the root of a path: it sets Base, and the ArrayIndex nodes around it add their
    // indexes.
    bool ResolvePath(Ctx& c, PathRef& p) const override
    {
        p.Base = &c.Frame[Slot];
        return true;
    }
};
// The slot holds a pointer to the variable that was passed, so reads and writes reach that
// variable directly. The pointer has to be set before the node is evaluated, since it is followed
// without a check.
struct RefParam : Expr {
    int Slot = 0;
    Value Eval(Ctx& c) const override { return *c.Frame[Slot].p; }
    qint64 EvalInt(Ctx& c) const override { return c.Frame[Slot].p->i; }
    double EvalReal(Ctx& c) const override { return c.Frame[Slot].p->d; }
    QString EvalStr(Ctx& c) const override { return c.Frame[Slot].p->s; }
    Value* Ref(Ctx& c) const override { return c.Frame[Slot].p; }
    const Value* Peek(Ctx& c) const override { return c.Frame[Slot].p; }
    bool IsLvalue() const override { return true; }
    bool IsPlainVar() const override { return true; }
    bool ResolvePath(Ctx& c, PathRef& p) const override
    {
        p.Base = c.Frame[Slot].p;
        return true;
    }
};
// Works like LocalVar, but on c.Globals.
struct GlobalVar : Expr {
    int Slot = 0;
    Value Eval(Ctx& c) const override { return c.Globals[Slot]; }
    qint64 EvalInt(Ctx& c) const override { return c.Globals[Slot].i; }
    double EvalReal(Ctx& c) const override { return c.Globals[Slot].d; }
    QString EvalStr(Ctx& c) const override { return c.Globals[Slot].s; }
    Value* Ref(Ctx& c) const override { return &c.Globals[Slot]; }
    const Value* Peek(Ctx& c) const override { return &c.Globals[Slot]; }
    bool IsLvalue() const override { return true; }
    bool IsPlainVar() const override { return true; }
    bool ResolvePath(Ctx& c, PathRef& p) const override
    {
        p.Base = &c.Globals[Slot];
        return true;
    }
};

// Array element; Lo is the array's low bound (0 for dynamic arrays).
struct ArrayIndex : Expr {
    ExprP Base, Index;
    qint64 Lo = 0;
    [[noreturn]] void Range(Ctx& c, qint64 i, size_t n) const
    {
        // The upper bound is worked out from the length, so an empty array with low bound 0
        // reports the range 0..-1.
        c.Fail(this, QStringLiteral("Index %1 out of range (%2..%3)").arg(i).arg(Lo).arg(Lo + qint64(n) - 1));
    }
    // The array is read in place when Base can be peeked, and otherwise evaluated into tmp. The
    // caller supplies tmp because the returned reference may point into an array that only tmp
    // keeps alive, so it must not outlive tmp.
    const Value& Get(Ctx& c, Value& tmp) const
    {
        const Value* b = Base->Peek(c);
        if (!b) {
            tmp = Base->Eval(c);
            b = &tmp;
        }
        qint64 i = Index->EvalInt(c);
        // An array without storage counts as empty, so every index into it fails.
        size_t n = b->a ? b->a->v.size() : 0;
        // Turns the script index into an offset from 0: with Lo = 5, index 7 gives 2 and index 4
        // gives -1, which is refused. SubW keeps an extreme index from causing signed overflow.
        qint64 k = SubW(i, Lo);
        if (k < 0 || quint64(k) >= n) Range(c, i, n);
        return b->a->v[size_t(k)];
    }
    Value Eval(Ctx& c) const override
    {
        Value tmp;
        return Get(c, tmp);
    }
    qint64 EvalInt(Ctx& c) const override
    {
        Value tmp;
        return Get(c, tmp).i;
    }
    double EvalReal(Ctx& c) const override
    {
        Value tmp;
        return Get(c, tmp).d;
    }
    QString EvalStr(Ctx& c) const override
    {
        Value tmp;
        return Get(c, tmp).s;
    }
    const Value* Peek(Ctx& c) const override
    {
        const Value* b = Base->Peek(c);
        // Gives up before Index is evaluated. The caller then falls back to Eval, and an index
        // with side effects still runs once.
        if (!b) return nullptr;
        qint64 i = Index->EvalInt(c);
        size_t n = b->a ? b->a->v.size() : 0;
        qint64 k = SubW(i, Lo);
        if (k < 0 || quint64(k) >= n) Range(c, i, n);
        return &b->a->v[size_t(k)];
    }
    // Finds an element for writing. The index is checked before anything is copied, so a bad index
    // leaves the array as it was.
    static Value* Element(Ctx& c, const ArrayIndex* at, Value* b, qint64 i, qint64 lo)
    {
        size_t n = b->a ? b->a->v.size() : 0;
        qint64 k = SubW(i, lo);
        if (k < 0 || quint64(k) >= n) at->Range(c, i, n);
        // Arrays share storage until one is written. If another holder exists, this one gets its
        // own copy first; without that, the write would show up in the other as well. The copy
        // covers one level: inner arrays stay shared until an Element call reaches them.
        if (b->a.use_count() > 1) {
            c.NoteAlloc(at, qint64(n * sizeof(Value)));
            b->a = std::make_shared<ArrayData>(*b->a);
        }
        return &b->a->v[size_t(k)];
    }
    Value* Ref(Ctx& c) const override
    {
        Value* b = Base->Ref(c);
        qint64 i = Index->EvalInt(c);
        return Element(c, this, b, i, Lo);
    }
    bool IsLvalue() const override { return Base->IsLvalue(); }
    bool ResolvePath(Ctx& c, PathRef& p) const override
    {
        // Base goes first, so the indexes are listed from the outermost dimension inwards. They
        // are stored as offsets from 0 and not checked here: m[2][3] with both low bounds 1 adds 1
        // and then 2.
        if (!Base->ResolvePath(c, p)) return false;
        p.Idx.push_back(SubW(Index->EvalInt(c), Lo));
        return true;
    }
};

struct StrIndex : Expr {
    ExprP Base, Index;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        Value tmp;
        const Value* b = Base->Peek(c);
        if (!b) {
            tmp = Base->Eval(c);
            b = &tmp;
        }
        qint64 i = Index->EvalInt(c);
        // String indexes start at 1, so an empty string has no valid index. For 'abc', index 1
        // gives 97, the code of its first UTF-16 unit.
        if (i < 1 || i > b->s.size())
            c.Fail(this, QStringLiteral("Index %1 out of range (1..%2)").arg(i).arg(b->s.size()));
        return b->s[qsizetype(i - 1)].unicode();
    }
};

// ---- operators ----

enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, And, Or, Xor, Shl, Shr, RDiv, Eq, Ne, Lt, Le, Gt, Ge };

struct IntBin : Expr {
    Op O;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        // Both operands are evaluated, left before right, ahead of the switch, so a division by
        // zero is raised only after both have run.
        qint64 a = L->EvalInt(c);
        qint64 b = R->EvalInt(c);
        switch (O) {
        case Op::Add: return AddW(a, b);
        case Op::Sub: return SubW(a, b);
        case Op::Mul: return MulW(a, b);
        case Op::Div:
            if (b == 0) c.Fail(this, QStringLiteral("Division by zero"));
            // The smallest 64-bit value divided by -1 does not fit and is undefined in C++.
            // Subtracting from 0 with wrapping gives that same value back, and the right quotient
            // in other cases.
            if (b == -1) return SubW(0, a);
            return a / b;
        case Op::Mod:
            if (b == 0) c.Fail(this, QStringLiteral("Division by zero"));
            // Treated apart for the same overflow; a remainder by -1 is 0 anyway. In the general
            // case the sign follows the left operand, so -7 mod 2 is -1 and -7 div 2 is -3.
            if (b == -1) return 0;
            return a % b;
        case Op::And: return a & b;
        case Op::Or: return a | b;
        case Op::Xor: return a ^ b;
        // The mask keeps the count in 0..63, since larger counts are undefined in C++. A shift by
        // 65 acts as a shift by 1.
        case Op::Shl: return qint64(quint64(a) << (b & 63));
        // The shift is done on unsigned bits, so zeros come in from the left: -1 shr 1 gives the
        // largest positive value.
        case Op::Shr: return qint64(quint64(a) >> (b & 63));
        default: return 0;
        }
    }
};
struct RealBin : Expr {
    Op O;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::D(EvalReal(c)); }
    double EvalReal(Ctx& c) const override
    {
        double a = L->EvalReal(c);
        double b = R->EvalReal(c);
        switch (O) {
        case Op::Add: return a + b;
        case Op::Sub: return a - b;
        case Op::Mul: return a * b;
        case Op::RDiv:
            // Negative zero compares equal to 0 and is caught too. NaN does not, so it passes
            // through the division.
            if (b == 0) c.Fail(this, QStringLiteral("Floating point division by zero"));
            return a / b;
        default: return 0;
        }
    }
};
struct BoolAndOr : Expr {
    bool IsAnd = true;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        bool a = L->EvalInt(c) != 0;
        // Stops as soon as the left side decides: false for and, true for or. Scripts can
        // therefore guard an index, as in (i < n) and (a[i] = 0).
        if (IsAnd ? !a : a) return a;
        return R->EvalInt(c) != 0;
    }
};
struct BoolXor : Expr {
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    // Both sides are reduced to true or false before they are compared, so two different nonzero
    // values count as equal.
    qint64 EvalInt(Ctx& c) const override { return (L->EvalInt(c) != 0) != (R->EvalInt(c) != 0); }
};
// Expects a three-way result of which only the sign matters: negative for less, 0 for equal,
// positive for greater.
inline bool CmpResult(Op o, int r)
{
    switch (o) {
    case Op::Eq: return r == 0;
    case Op::Ne: return r != 0;
    case Op::Lt: return r < 0;
    case Op::Le: return r <= 0;
    case Op::Gt: return r > 0;
    case Op::Ge: return r >= 0;
    default: return false;
    }
}
struct IntCmp : Expr {
    Op O;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        qint64 a = L->EvalInt(c), b = R->EvalInt(c);
        // Compared instead of subtracted, because a - b could overflow and give the wrong sign.
        return CmpResult(O, a < b ? -1 : (a > b ? 1 : 0));
    }
};
struct RealCmp : Expr {
    Op O;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        double a = L->EvalReal(c), b = R->EvalReal(c);
        // The operators are applied directly and not through CmpResult. With NaN neither a < b nor
        // a > b holds, and a three-way result would wrongly call the two equal; here only Ne is
        // true.
        switch (O) {
        case Op::Eq: return a == b;
        case Op::Ne: return a != b;
        case Op::Lt: return a < b;
        case Op::Le: return a <= b;
        case Op::Gt: return a > b;
        case Op::Ge: return a >= b;
        default: return 0;
        }
    }
};
struct StrCmp : Expr {
    Op O;
    ExprP L, R;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        Value ta, tb;
        const Value* a = L->Peek(c);
        // Peek avoids copying a string that already sits in a variable. Otherwise the text goes
        // into a local Value, which has to live until the comparison is done.
        if (!a) { ta.s = L->EvalStr(c); a = &ta; }
        const Value* b = R->Peek(c);
        if (!b) { tb.s = R->EvalStr(c); b = &tb; }
        // Compares by character code, without locale rules, so 'Z' sorts before 'a'.
        int r = QString::compare(a->s, b->s, Qt::CaseSensitive);
        return CmpResult(O, r);
    }
};
struct StrConcat : Expr {
    std::vector<ExprP> Parts;  // a + b + c flattened
    Value Eval(Ctx& c) const override { return Value::S(EvalStr(c)); }
    QString EvalStr(Ctx& c) const override
    {
        // Parts needs at least one entry, as the first is read without a check.
        QString r = Parts[0]->EvalStr(c);
        for (size_t k = 1; k < Parts.size(); ++k) {
            QString p = Parts[k]->EvalStr(c);
            // The combined length is checked before appending, so the limit applies before the
            // string grows.
            c.CheckLength(this, qint64(r.size()) + p.size());
            r += p;
        }
        // Shorter results are not reported here. The charge is two bytes per UTF-16 unit: 5000
        // characters count as 10000 bytes.
        if (r.size() > 4096) c.NoteAlloc(this, qint64(r.size()) * 2);
        return r;
    }
};
struct IntNeg : Expr {
    ExprP E;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    // Wraps like the other integer operations, so the smallest value negates to itself.
    qint64 EvalInt(Ctx& c) const override { return SubW(0, E->EvalInt(c)); }
};
struct RealNeg : Expr {
    ExprP E;
    Value Eval(Ctx& c) const override { return Value::D(EvalReal(c)); }
    // A true negation and not 0 - x, so the sign of a zero flips as well.
    double EvalReal(Ctx& c) const override { return -E->EvalReal(c); }
};
struct NotOp : Expr {
    ExprP E;
    bool Logical = true;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        qint64 v = E->EvalInt(c);
        // For 5, the logical form gives 0 and the bitwise form gives -6.
        return Logical ? qint64(v == 0) : ~v;
    }
};
struct InSet : Expr {
    ExprP E;
    // Both ends are inclusive, so a single member is a pair of equal values. A pair whose first
    // value exceeds its second matches nothing.
    std::vector<std::pair<qint64, qint64>> Ranges;
    Value Eval(Ctx& c) const override { return Value::I(EvalInt(c)); }
    qint64 EvalInt(Ctx& c) const override
    {
        qint64 v = E->EvalInt(c);
        for (const auto& r : Ranges)
            if (v >= r.first && v <= r.second) return 1;
        return 0;
    }
};

// ---- calls ----

struct UserCall : Expr {
    // Not owned by the node; the Routine must live as long as the tree that points to it.
    const Routine* R = nullptr;
    std::vector<ExprP> Args;
    bool HasPaths = false;  // an array element passed to var/out
    Value Eval(Ctx& c) const override;
};
struct HostCall : Expr {
    int Index = 0;
    std::vector<ExprP> Args;
    Value Eval(Ctx& c) const override;
};

enum class BI : uint8_t {
    Length, SetLength, Copy, Pos, Delete, Insert, UpperCase, LowerCase, AnsiUpperCase, Trim,
    TrimLeft, TrimRight, StringOfChar, CompareText, SameText, Format, IntToStr, IntToHex,
    StrToInt, StrToIntDef, StrToInt64, FloatToStr, StrToFloat, Chr, Ord, Inc, Dec, High, Low,
    Abs, Round, Trunc, Assigned, Now, Date, Time, EncodeDate, EncodeTime, DecodeDate, DecodeTime,
    DayOfWeek, IncDay, FormatDateTime, DateToStr, TimeToStr, DateTimeToStr, FileDateToDateTime,
};
struct BuiltinCall : Expr {
    // Has no default and must be set when the node is built. The types in FmtTypes are plain
    // pointers that the node does not own.
    BI Id;
    std::vector<ExprP> Args;
    std::vector<const Type*> FmtTypes;  // Format's argument list
    qint64 Aux = 0;                     // High/Low of a static type
    Value Eval(Ctx& c) const override;
};

// Members of the built-in classes.
enum class MB : uint8_t {
    Create, Free, Message, Add, Delete, Clear, Count, Strings, IndexOf, Text, CommaText,
    Delimiter, DelimitedText, Names, Values, Sort, LoadFromFile, SaveToFile,
};
struct NewObject : Expr {  // ClassName.Create[(msg)]
    const ClassInfo* Cls = nullptr;
    ExprP Arg;
    Value Eval(Ctx& c) const override;
};
struct MemberGet : Expr {  // methods and properties read
    ExprP Obj;
    MB M;
    std::vector<ExprP> Args;
    Value Eval(Ctx& c) const override;
};

// ---- statements ----

struct ExprStmt : Stmt {
    ExprP E;
    Flow Exec(Ctx& c) const override
    {
        // Evaluated for its side effects; the result is dropped.
        E->Eval(c);
        return Flow::Normal;
    }
};
struct Assign : Stmt {
    ExprP L, R;
    Flow Exec(Ctx& c) const override
    {
        // The right side is finished before L->Ref is called, so no pointer into variable storage
        // is held while the expression runs.
        Value v = R->Eval(c);
        // Strings are charged at two bytes per character plus a fixed 32, so ten characters count
        // as 52. A null string is not charged.
        if (!v.s.isNull()) c.NoteAlloc(this, qint64(v.s.size()) * 2 + 32);
        *L->Ref(c) = std::move(v);
        return Flow::Normal;
    }
};
struct AssignInt : Stmt {  // ordinal store without a copy of Value
    ExprP L, R;
    Flow Exec(Ctx& c) const override
    {
        qint64 v = R->EvalInt(c);
        // Only the ordinal field is written and the rest of the Value stays as it was, so the
        // target must be of an ordinal type.
        L->Ref(c)->i = v;
        return Flow::Normal;
    }
};
struct AssignReal : Stmt {
    ExprP L, R;
    Flow Exec(Ctx& c) const override
    {
        double v = R->EvalReal(c);
        L->Ref(c)->d = v;
        return Flow::Normal;
    }
};
// s := s + x appends in place.
struct AppendStr : Stmt {
    ExprP L;
    std::vector<ExprP> Parts;
    Flow Exec(Ctx& c) const override;
};
struct AssignChar : Stmt {  // s[i] := c
    ExprP Base, Index, R;
    Flow Exec(Ctx& c) const override
    {
        qint64 ch = R->EvalInt(c);
        qint64 i = Index->EvalInt(c);
        // Ref comes last, after the character and the index are known, so nothing runs between
        // taking the pointer and using it.
        Value* b = Base->Ref(c);
        if (i < 1 || i > b->s.size())
            c.Fail(this, QStringLiteral("Index %1 out of range (1..%2)").arg(i).arg(b->s.size()));
        // Replaces one existing character; the check above means a string cannot grow this way.
        // QString detaches on a write, so other copies of the text keep the old character.
        b->s[qsizetype(i - 1)] = QChar(char16_t(ch));
        return Flow::Normal;
    }
};
struct AssignMember : Stmt {  // obj.Prop[...] := v
    ExprP Obj;
    MB M;
    std::vector<ExprP> Args;
    ExprP R;
    Flow Exec(Ctx& c) const override;
};
struct Block : Stmt {
    std::vector<StmtP> List;
    Flow Exec(Ctx& c) const override
    {
        for (const auto& s : List) {
            Flow f = s->Exec(c);
            // Break, Exit or any other flow that is not Normal skips the remaining statements and
            // is handed to the enclosing one.
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
};
struct IfStmt : Stmt {
    ExprP Cond;
    StmtP Then, Else;
    Flow Exec(Ctx& c) const override
    {
        // A missing branch is an empty statement and gives Normal.
        if (Cond->EvalInt(c)) return Then ? Then->Exec(c) : Flow::Normal;
        return Else ? Else->Exec(c) : Flow::Normal;
    }
};
struct WhileStmt : Stmt {
    ExprP Cond;
    StmtP Body;
    Flow Exec(Ctx& c) const override
    {
        while (Cond->EvalInt(c)) {
            // Called on every round, even without a body, so an empty endless loop still reports
            // to the context.
            c.Tick(this);
            if (Body) {
                Flow f = Body->Exec(c);
                // Break ends here and the loop itself returns Normal, so an outer loop does not
                // see it. Exit is passed on. Any other flow goes on to the next test of the
                // condition.
                if (f == Flow::Break) break;
                if (f == Flow::Exit) return f;
            }
        }
        return Flow::Normal;
    }
};
struct RepeatStmt : Stmt {
    ExprP Cond;
    StmtP Body;
    Flow Exec(Ctx& c) const override
    {
        for (;;) {
            c.Tick(this);
            // Unlike in WhileStmt, the body is called without a null check, so it must be set. The
            // condition is tested after the body, and a true value ends the loop.
            Flow f = Body->Exec(c);
            if (f == Flow::Break) break;
            if (f == Flow::Exit) return f;
            if (Cond->EvalInt(c)) break;
        }
        return Flow::Normal;
    }
};
struct ForStmt : Stmt {
    ExprP Var, From, To;
    StmtP Body;
    bool Down = false;
    IK K = IK::Int64;
    bool IsChar = false, IsBool = false;
    Flow Exec(Ctx& c) const override
    {
        // Both bounds are evaluated once, before the first round, so changes the body makes to
        // them have no effect on the count.
        qint64 a = From->EvalInt(c), b = To->EvalInt(c);
        // An empty range, such as 5 to 3, leaves the loop variable untouched.
        if (Down ? a < b : a > b) return Flow::Normal;
        for (qint64 k = a;;) {
            c.Tick(this);
            // The count is kept in k and written to the variable each round, narrowed to its type,
            // so the body cannot change the number of rounds by assigning to it. Ref is called
            // afresh so that no pointer is kept across the body.
            Var->Ref(c)->i = IsChar ? (k & 0xFFFF) : IsBool ? (k != 0) : WrapInt(K, k);
            if (Body) {
                Flow f = Body->Exec(c);
                if (f == Flow::Break) break;
                if (f == Flow::Exit) return f;
            }
            // The end is tested before stepping. A loop up to the largest 64-bit value would
            // otherwise overflow k. For 1 to 3 the rounds are 1, 2 and 3, and the variable is not
            // advanced to 4.
            if (k == b) break;
            k = Down ? k - 1 : k + 1;
        }
        return Flow::Normal;
    }
};
struct CaseStmt : Stmt {
    ExprP E;
    bool IsStr = false;
    struct Label {
        qint64 Lo, Hi;
        QString SLo, SHi;
        // Index into Arms, so several labels can lead to one arm.
        int Target;
    };
    std::vector<Label> Labels;
    std::vector<StmtP> Arms;
    StmtP Else;
    Flow Exec(Ctx& c) const override
    {
        int hit = -1;
        if (IsStr) {
            QString v = E->EvalStr(c);
            // Ranges are inclusive and compared by character code. The first label that matches
            // wins, so label order matters where ranges overlap.
            for (const auto& l : Labels)
                if (QString::compare(v, l.SLo) >= 0 && QString::compare(v, l.SHi) <= 0) { hit = l.Target; break; }
        } else {
            qint64 v = E->EvalInt(c);
            for (const auto& l : Labels)
                if (v >= l.Lo && v <= l.Hi) { hit = l.Target; break; }
        }
        // A matched label with an empty arm does nothing; it does not go on to Else.
        if (hit >= 0) return Arms[size_t(hit)] ? Arms[size_t(hit)]->Exec(c) : Flow::Normal;
        return Else ? Else->Exec(c) : Flow::Normal;
    }
};
struct JumpStmt : Stmt {
    Flow F;
    Flow Exec(Ctx&) const override { return F; }
};
struct ExitStmt : Stmt {
    ExprP V;
    int Slot = -1;
    Flow Exec(Ctx& c) const override
    {
        // The value is stored in the frame before Exit starts to unwind. When V is set, Slot must
        // be a real slot, because the default -1 is used as an index without a check.
        if (V) c.Frame[Slot] = V->Eval(c);
        return Flow::Exit;
    }
};
struct TryExcept : Stmt {
    StmtP Body;
    struct On {
        // Not owned; the ClassInfo must outlive the tree.
        const ClassInfo* Cls;
        int Slot;  // -1 without a name
        StmtP Do;
    };
    std::vector<On> Ons;
    StmtP Else;  // also the plain handler without 'on'
    Flow Exec(Ctx& c) const override;
};
struct TryFinally : Stmt {
    StmtP Body, Fin;
    Flow Exec(Ctx& c) const override;
};
struct RaiseStmt : Stmt {
    ExprP E;  // null: re-raise
    Flow Exec(Ctx& c) const override;
};

}  // namespace cxs
