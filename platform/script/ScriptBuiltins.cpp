// The built-in routines, with the old run-time's rules that scripts rely on:
// UpperCase/LowerCase touch ASCII letters only, Trim strips everything up to
// #32, Round rounds half to even, Copy clamps, Pos('', s) is 0.

#include "DateUtils.h"
#include "ScriptNodes.h"
#include "SysUtils.h"

#include <QLocale>

#include <cfenv>
#include <cmath>

namespace cxs {

namespace {

// Works on a by-value copy, so the caller's string is untouched. Letters such as é pass through
// unchanged, and the length never changes.
QString AsciiUpper(QString s)
{
    for (QChar& c : s)
        if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(char16_t(c.unicode() - 32));
    return s;
}

QString AsciiLower(QString s)
{
    for (QChar& c : s)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(char16_t(c.unicode() + 32));
    return s;
}

// Folds a-z to upper case one code unit at a time and returns the first difference, so only the
// sign and zero carry meaning: 'abc' against 'ABD' gives 67 - 68 = -1. When one string is a prefix
// of the other, the longer one sorts last. Folding up rather than down matters for characters
// between the two cases: '_' (95) sorts after 'Z' (90).
int CompareTextAscii(const QString& a, const QString& b)
{
    qsizetype n = std::min(a.size(), b.size());
    for (qsizetype k = 0; k < n; ++k) {
        int x = a[k].unicode(), y = b[k].unicode();
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return x - y;
    }
    return int(a.size() - b.size());
}

// Drops the fraction towards zero, so callers round first if they want rounding.
qint64 RealToInt(Ctx& c, const Node* at, double d)
{
    // The upper literal is not representable as a double and becomes 2^63, one past the largest
    // qint64, hence >=. The lower limit, -2^63, is exact and still allowed, hence <. The test has
    // to come before the cast, because converting an out-of-range or non-finite double to an
    // integer is undefined.
    if (!std::isfinite(d) || d >= 9223372036854775807.0 || d < -9223372036854775808.0)
        c.Fail(at, QStringLiteral("Invalid floating point operation"));
    return qint64(d);
}

// Works from the floor, so diff lies in 0 to 1 for negative numbers too, and the result does not
// depend on the current floating-point rounding mode. 2.5 has floor 2, which is even, and gives 2.
// -2.5 has floor -3 and diff 0.5; fmod(-3, 2) is -1, so it moves up to -2.
double RoundHalfEven(double d)
{
    double r = std::floor(d);
    double diff = d - r;
    if (diff > 0.5) return r + 1;
    if (diff < 0.5) return r;
    return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

// Saturates instead of cutting off high bits. A plain cast would turn month 4294967297 into 1, a
// valid month; clamped, it becomes 2147483647 and is still out of range when the date is encoded.
int ClampInt(qint64 v)
{
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(v);
}

// Called before a date-time is split up or turned into text, so that a bad number becomes a run
// error at the calling node.
void CheckDate(Ctx& c, const Node* at, double d)
{
    if (!IsValidDateTime(d)) c.Fail(at, QStringLiteral("Invalid date-time value %1").arg(FloatText(d)));
}

// The digits argument is a minimum width: short results are padded with zeros, long ones are never
// cut. With narrow set, only the low 32 bits are shown, so -1 gives FFFFFFFF instead of sixteen
// Fs.
QString HexText(qint64 v, qint64 digits, bool narrow)
{
    quint64 u = narrow ? quint64(uint32_t(v)) : quint64(v);
    QString s = QString::number(u, 16).toUpper();
    if (digits > 32) digits = 32;
    while (s.size() < digits) s.prepend(u'0');
    return s;
}

// Writes through the variable's storage while keeping it in the range of its declared type; a Char
// keeps 16 bits, other types go through WrapInt. The expression must be an lvalue, since Ref
// returns null by default.
void StoreInt(Ctx& c, const Expr* var, qint64 v)
{
    var->Ref(c)->i = var->Ty->Kind == TK::Char ? (v & 0xFFFF) : WrapInt(var->Ty->Int, v);
}

}  // namespace

QString FloatText(double d)
{
    if (std::isnan(d)) return QStringLiteral("NAN");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Negative zero compares equal to 0 as well, so it prints without a sign.
    if (d == 0) return QStringLiteral("0");
    // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. Text without an
    // exponent is finished here; otherwise the exponent is rewritten below, losing its plus sign
    // and leading zeros: 1e+20 becomes 1E20 and 1e-07 becomes 1E-7.
    QString s = QString::number(d, 'g', 15);
    int e = int(s.indexOf(u'e'));
    if (e < 0) return s;
    QString mant = s.left(e);
    QString ex = s.mid(e + 1);
    bool neg = ex.startsWith(u'-');
    if (ex.startsWith(u'+') || neg) ex.remove(0, 1);
    while (ex.size() > 1 && ex.startsWith(u'0')) ex.remove(0, 1);
    return mant + QStringLiteral("E") + (neg ? QStringLiteral("-") : QString()) + ex;
}

// Scans the format once, copying literal text and expanding each spec of the form
// %[index:][-][width][.precision]type. args and types run in parallel, and next is the position of
// the argument the coming spec will use.
QString FormatText(const Node* at, Ctx& c, const QString& fmt, const std::vector<Value>& args,
                   const std::vector<const Type*>& types)
{
    QString out;
    size_t next = 0;
    qsizetype n = fmt.size();
    // Fail does not return, and the code below depends on that: fmt[i] is read straight after its
    // bounds test, and d is left unset when the argument type is wrong.
    auto bad = [&](const QString& spec) {
        c.Fail(at, QStringLiteral("Format '%1' invalid or incompatible with argument").arg(spec));
    };
    for (qsizetype i = 0; i < n; ++i) {
        QChar ch = fmt[i];
        if (ch != u'%') {
            out += ch;
            continue;
        }
        qsizetype start = i;
        if (++i >= n) bad(fmt.mid(start));
        if (fmt[i] == u'%') {
            out += u'%';
            continue;
        }
        // Reads a run of digits, or a '*' that takes its value from the next argument and so moves
        // next on. have tells a missing number from a written 0.
        auto number = [&](qsizetype& k, bool& have) -> qint64 {
            qint64 v = 0;
            have = false;
            if (k < n && fmt[k] == u'*') {
                ++k;
                have = true;
                if (next >= args.size() || types[next]->Kind != TK::Int) bad(fmt.mid(start, k - start));
                return args[next++].i;
            }
            while (k < n && fmt[k].unicode() >= '0' && fmt[k].unicode() <= '9') {
                v = v * 10 + (fmt[k].unicode() - '0');
                // Checked at each digit, so v cannot overflow however long the run of digits is.
                if (v > 100000) bad(fmt.mid(start, k - start + 1));
                ++k;
                have = true;
            }
            return v;
        };
        bool have = false;
        qint64 first = number(i, have);
        // The number turned out to be an argument index, not a width. It also moves the position
        // for later specs: after %1:s, a plain %s takes argument 2. An index outside the list,
        // including a negative one from '*', is caught by the size test before the argument is
        // read.
        if (have && i < n && fmt[i] == u':') {
            next = size_t(first);
            ++i;
            have = false;
        }
        bool left = false;
        if (i < n && fmt[i] == u'-') {
            left = true;
            ++i;
        }
        qint64 width = 0;
        // The first number serves as the width unless it was an index or was absent. In %8d it is
        // the width already; in %0:8d and %-8d the width still has to be read here.
        if (!have || (i > start + 1 && fmt[i - 1] == u':')) {
            width = number(i, have);
        } else {
            width = first;
        }
        // -1 means no precision was given, and each type then applies its own default. A point
        // with no digits after it counts as precision 0.
        qint64 prec = -1;
        if (i < n && fmt[i] == u'.') {
            ++i;
            bool hp = false;
            prec = number(i, hp);
            if (!hp) prec = 0;
        }
        if (i >= n) bad(fmt.mid(start));
        // Type letters ignore case, so %D and %d are the same.
        QChar type = fmt[i].toLower();
        QString spec = fmt.mid(start, i - start + 1);
        if (next >= args.size()) bad(spec);
        const Value& a = args[next];
        const Type* t = types[next];
        ++next;
        // Only '*' can deliver a negative width; it means left-aligned, so -5 acts like %-5.
        if (width < 0) {
            left = true;
            width = -width;
        }
        // Digits were limited while being read, but a value taken through '*' has not been checked
        // until now.
        if (width > 100000 || prec > 100000) bad(spec);
        QString piece;
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            if (t->Kind != TK::Int) bad(spec);
            qint64 v = a.i;
            if (type == u'u' && v < 0) v = qint64(uint32_t(v));
            // Negating as unsigned gives the right magnitude even for the lowest qint64, whose
            // positive counterpart does not fit. The sign is added after zero padding, so
            // precision counts digits only: %.3d of -5 gives -005.
            piece = QString::number(v < 0 ? -quint64(v) : quint64(v));
            while (prec > 0 && piece.size() < prec) piece.prepend(u'0');
            if (v < 0) piece.prepend(u'-');
            break;
        }
        case 'x':
            if (t->Kind != TK::Int) bad(spec);
            piece = HexText(a.i, prec, false);
            break;
        case 's':
            if (t->Kind == TK::Str) piece = a.s;
            else if (t->Kind == TK::Char) piece = QString(QChar(char16_t(a.i)));
            else bad(spec);
            // For strings the precision is a maximum length: %.2s of 'abc' gives ab.
            if (prec >= 0 && piece.size() > prec) piece.truncate(prec);
            break;
        case 'f':
        case 'n':
        case 'e':
        case 'g': {
            double d;
            // Integers are not converted here; passing one to a floating-point spec is a run
            // error.
            if (t->Kind == TK::Real) d = a.d;
            else bad(spec);
            if (type == u'f') {
                piece = QString::number(d, 'f', int(prec < 0 ? 2 : std::min<qint64>(prec, 18)));
            } else if (type == u'n') {
                // A fixed English locale makes the thousands separators and decimal point
                // independent of the user's settings: 1234.5 gives 1,234.50.
                QLocale en(QLocale::English);
                en.setNumberOptions(QLocale::DefaultNumberOptions);
                piece = en.toString(d, 'f', int(prec < 0 ? 2 : std::min<qint64>(prec, 18)));
            } else if (type == u'e') {
                // Precision counts all significant digits, whereas Qt counts those after the
                // point, hence the minus 1. The default of 14 therefore shows 15 digits.
                piece = QString::number(d, 'e', int(prec < 0 ? 14 : std::max<qint64>(0, std::min<qint64>(prec, 18) - 1)));
                // three exponent digits as the old run-time writes them
                int e = int(piece.indexOf(u'e'));
                // Infinity and NaN have no exponent and stay as Qt wrote them.
                if (e >= 0) {
                    QString mant = piece.left(e), ex = piece.mid(e + 1);
                    QChar sign = ex[0];
                    ex.remove(0, 1);
                    while (ex.size() < 3) ex.prepend(u'0');
                    piece = mant + QStringLiteral("E") + sign + ex;
                }
            } else {
                piece = prec > 0 && prec < 15 ? QString::number(d, 'g', int(prec)) : FloatText(d);
                piece.replace(QStringLiteral("e+"), QStringLiteral("E")).replace(QStringLiteral("e-"), QStringLiteral("E-"));
            }
            break;
        }
        default:
            bad(spec);
        }
        if (piece.size() < width) {
            QString pad(qsizetype(width - piece.size()), u' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
        // Checked after each spec, because a short format with wide fields can grow its result
        // very quickly.
        c.CheckLength(at, out.size());
    }
    return out;
}

// Picks the routine by Id and returns its result; procedures return an empty Value. The number and
// types of the arguments are taken as given.
Value BuiltinCall::Eval(Ctx& c) const
{
    const auto& A = Args;
    // These helpers evaluate the argument afresh on every call, so each case fetches an argument
    // once and keeps it in a local. A second call would repeat its side effects.
    auto S = [&](size_t k) { return A[k]->EvalStr(c); };
    auto I = [&](size_t k) { return A[k]->EvalInt(c); };
    auto D = [&](size_t k) { return A[k]->EvalReal(c); };
    try {
        switch (Id) {
        case BI::Length: {
            const Type* t = A[0]->Ty;
            if (t->Kind == TK::Str) {
                // Peek gives the stored string itself when there is one, which saves copying a
                // long string just to measure it.
                if (const Value* p = A[0]->Peek(c)) return Value::I(p->s.size());
                return Value::I(S(0).size());
            }
            const Value* p = A[0]->Peek(c);
            Value tmp;
            if (!p) {
                tmp = A[0]->Eval(c);
                p = &tmp;
            }
            // An empty dynamic array may have no ArrayData at all.
            return Value::I(p->a ? qint64(p->a->v.size()) : 0);
        }
        case BI::SetLength: {
            // The new length is evaluated before Ref is taken, so evaluating it cannot disturb the
            // storage v points to. Delete, Insert, Inc and Dec keep the same order.
            qint64 len = I(1);
            if (len < 0) len = 0;
            c.CheckLength(this, len);
            Value* v = A[0]->Ref(c);
            if (A[0]->Ty->Kind == TK::Str) {
                qsizetype old = v->s.size();
                // Two bytes per UTF-16 unit, reported before the memory is taken.
                if (len > old) c.NoteAlloc(this, (len - old) * 2);
                v->s.resize(qsizetype(len), QChar(u' '));
                // The added characters are #0, not the blanks used by the resize.
                if (len > old) std::fill(v->s.begin() + old, v->s.end(), QChar(0));
            } else {
                size_t old = v->a ? v->a->v.size() : 0;
                if (size_t(len) > old) c.NoteAlloc(this, qint64(size_t(len) - old) * qint64(sizeof(Value)));
                if (c.AllocSinceWalk > (32LL << 20)) c.WalkLive(this);
                // ArrayData can be shared between several Values. Resizing shared data would
                // change the other holders too, so this one first gets its own copy, and that copy
                // is counted as an allocation.
                if (!v->a) v->a = std::make_shared<ArrayData>();
                else if (v->a.use_count() > 1) {
                    c.NoteAlloc(this, qint64(old * sizeof(Value)));
                    v->a = std::make_shared<ArrayData>(*v->a);
                }
                // New elements are copies of one default Value, so elements that are themselves
                // arrays start out sharing a single ArrayData.
                v->a->v.resize(size_t(len), DefaultValue(A[0]->Ty->Elem));
            }
            return Value();
        }
        case BI::Copy: {
            QString s = S(0);
            qint64 i = I(1), cnt = I(2);
            if (i < 1) i = 1;
            qint64 len = s.size();
            if (i > len || cnt <= 0) return Value::S(QString());
            // Limits the count by what is left rather than adding i and cnt, which could overflow.
            // Copy('hello', 4, 10) takes min(10, 5 - 4 + 1) = 2 characters and gives lo.
            cnt = std::min(cnt, len - i + 1);
            return Value::S(s.mid(qsizetype(i - 1), qsizetype(cnt)));
        }
        case BI::Pos: {
            QString sub = S(0), s = S(1);
            // QString::indexOf finds an empty string at 0, which would otherwise come out as 1.
            // For other strings, a miss is -1 and becomes 0.
            if (sub.isEmpty()) return Value::I(0);
            return Value::I(s.indexOf(sub) + 1);
        }
        case BI::Delete: {
            qint64 i = I(1), cnt = I(2);
            Value* v = A[0]->Ref(c);
            qint64 len = v->s.size();
            // Unlike Copy, a start below 1 is not moved to 1; nothing is deleted.
            if (i < 1 || i > len || cnt <= 0) return Value();
            v->s.remove(qsizetype(i - 1), qsizetype(std::min(cnt, len - i + 1)));
            return Value();
        }
        case BI::Insert: {
            QString sub = S(0);
            qint64 i = I(2);
            Value* v = A[1]->Ref(c);
            qint64 len = v->s.size();
            c.CheckLength(this, len + sub.size());
            // A position outside the string is moved to the nearer end, so the text is put in
            // front or appended.
            if (i < 1) i = 1;
            if (i > len + 1) i = len + 1;
            v->s.insert(qsizetype(i - 1), sub);
            c.NoteAlloc(this, sub.size() * 2);
            return Value();
        }
        case BI::UpperCase: return Value::S(AsciiUpper(S(0)));
        case BI::LowerCase: return Value::S(AsciiLower(S(0)));
        // Unlike UpperCase, this follows Unicode, so é changes too, and the result can be longer
        // than the input: ß becomes SS.
        case BI::AnsiUpperCase: return Value::S(S(0).toUpper());
        case BI::Trim: return Value::S(::Trim(S(0)));
        case BI::TrimLeft: return Value::S(::TrimLeft(S(0)));
        case BI::TrimRight: return Value::S(::TrimRight(S(0)));
        case BI::StringOfChar: {
            qint64 ch = I(0), n = I(1);
            if (n <= 0) return Value::S(QString());
            c.CheckLength(this, n);
            c.NoteAlloc(this, n * 2);
            return Value::S(QString(qsizetype(n), QChar(char16_t(ch))));
        }
        case BI::CompareText: return Value::I(CompareTextAscii(S(0), S(1)));
        case BI::SameText: return Value::I(CompareTextAscii(S(0), S(1)) == 0);
        case BI::Format: {
            QString f = S(0);
            std::vector<Value> vals;
            // Arguments are evaluated left to right. vals starts at argument 1, and FmtTypes must
            // line up with it.
            for (size_t k = 1; k < A.size(); ++k) vals.push_back(A[k]->Eval(c));
            return Value::S(FormatText(this, c, f, vals, FmtTypes));
        }
        case BI::IntToStr: return Value::S(QString::number(I(0)));
        case BI::IntToHex: {
            qint64 v = I(0), d = I(1);
            // Only an Int64 can show 16 digits. A constant that fits in 32 bits counts as narrow
            // even when typed Int64, so IntToHex(-1, 8) gives FFFFFFFF.
            bool narrow = A[0]->Ty->Int != IK::Int64 || (A[0]->Const && v >= INT32_MIN && v <= INT32_MAX);
            return Value::S(HexText(v, d, narrow));
        }
        case BI::StrToInt: {
            QString s = S(0);
            int v = 0;
            if (!TryStrToInt(s, v)) c.Fail(this, QStringLiteral("'%1' is not a valid integer value").arg(s));
            return Value::I(v);
        }
        case BI::StrToIntDef: {
            QString s = S(0);
            // The default is evaluated even when the text turns out to be a valid number.
            qint64 d = I(1);
            int v = 0;
            return Value::I(TryStrToInt(s, v) ? v : d);
        }
        case BI::StrToInt64: {
            QString s = S(0);
            qint64 v = 0;
            if (!TryStrToInt64(s, v)) c.Fail(this, QStringLiteral("'%1' is not a valid integer value").arg(s));
            return Value::I(v);
        }
        case BI::FloatToStr: return Value::S(FloatText(D(0)));
        case BI::StrToFloat: {
            QString s = S(0);
            bool ok = false;
            QString t = ::Trim(s);
            // Empty text and anything containing an x skip the conversion, which leaves ok false
            // and leads to the error below. The C locale keeps the decimal point a '.' whatever
            // the user's settings are.
            double d = t.isEmpty() || t.contains(u'x') || t.contains(u'X') ? 0 : QLocale::c().toDouble(t, &ok);
            if (!ok) c.Fail(this, QStringLiteral("'%1' is not a valid floating point value").arg(s));
            return Value::D(d);
        }
        case BI::Chr: return Value::I(I(0) & 0xFFFF);
        case BI::Ord: return Value::I(I(0));
        case BI::Inc:
        case BI::Dec: {
            qint64 by = A.size() > 1 ? I(1) : 1;
            Value* v = A[0]->Ref(c);
            qint64 nv = Id == BI::Inc ? AddW(v->i, by) : SubW(v->i, by);
            // The sum is brought back into the variable's own type, so Inc on the Char #65535
            // gives #0.
            v->i = A[0]->Ty->Kind == TK::Char ? (nv & 0xFFFF) : WrapInt(A[0]->Ty->Int, nv);
            return Value();
        }
        case BI::High:
        case BI::Low: {
            const Value* p = A[0]->Peek(c);
            Value tmp;
            if (!p) {
                tmp = A[0]->Eval(c);
                p = &tmp;
            }
            // Strings count from 1, so High is the length. Arrays count from 0, and an empty one
            // gives High = -1, below Low.
            if (A[0]->Ty->Kind == TK::Str) return Value::I(Id == BI::High ? p->s.size() : 1);
            return Value::I(Id == BI::High ? (p->a ? qint64(p->a->v.size()) : 0) - 1 : 0);
        }
        case BI::Abs:
            if (A[0]->Ty->Kind == TK::Real) return Value::D(std::fabs(D(0)));
            {
                qint64 v = I(0);
                // The lowest Int64 has no positive counterpart, and a plain minus on it would be
                // undefined, so the subtraction goes through SubW.
                return Value::I(v < 0 ? SubW(0, v) : v);
            }
        case BI::Round: {
            double d = D(0);
            if (!std::isfinite(d)) c.Fail(this, QStringLiteral("Invalid floating point operation"));
            return Value::I(RealToInt(c, this, RoundHalfEven(d)));
        }
        case BI::Trunc: return Value::I(RealToInt(c, this, std::trunc(D(0))));
        // Tests only for a nonzero handle. A handle stores its slot plus 1, so even the first
        // object is nonzero, and a handle to a freed object still counts as assigned.
        case BI::Assigned: return Value::I(I(0) != 0);
        case BI::Now: return Value::D(::Now());
        case BI::Date: return Value::D(::Date());
        case BI::Time: return Value::D(::Time());
        case BI::EncodeDate: {
            qint64 y = I(0), m = I(1), d = I(2);
            TDateTime r = 0;
            if (!TryEncodeDate(ClampInt(y), ClampInt(m), ClampInt(d), r))
                c.Fail(this, QStringLiteral("Invalid argument to date encode"));
            return Value::D(r);
        }
        case BI::EncodeTime: {
            qint64 h = I(0), m = I(1), s = I(2), ms = I(3);
            TDateTime r = 0;
            if (!TryEncodeTime(ClampInt(h), ClampInt(m), ClampInt(s), ClampInt(ms), r))
                c.Fail(this, QStringLiteral("Invalid argument to time encode"));
            return Value::D(r);
        }
        case BI::DecodeDate: {
            double d = D(0);
            CheckDate(c, this, d);
            // All parts are decoded into locals before the first store, so the source variable may
            // also be one of the targets.
            int y = 0, m = 0, dd = 0;
            ::DecodeDate(d, y, m, dd);
            StoreInt(c, A[1].get(), y);
            StoreInt(c, A[2].get(), m);
            StoreInt(c, A[3].get(), dd);
            return Value();
        }
        case BI::DecodeTime: {
            double d = D(0);
            CheckDate(c, this, d);
            int h = 0, m = 0, s = 0, ms = 0;
            ::DecodeTime(d, h, m, s, ms);
            StoreInt(c, A[1].get(), h);
            StoreInt(c, A[2].get(), m);
            StoreInt(c, A[3].get(), s);
            StoreInt(c, A[4].get(), ms);
            return Value();
        }
        case BI::DayOfWeek: {
            double d = D(0);
            CheckDate(c, this, d);
            return Value::I(::DayOfWeek(d));
        }
        case BI::IncDay: {
            double d = D(0);
            qint64 n = A.size() > 1 ? I(1) : 1;
            TDateTime r = 0;
            if (!IsValidDateTime(d) || !TryIncDay(d, n, r)) c.Fail(this, QStringLiteral("Date-time out of range"));
            return Value::D(r);
        }
        case BI::FormatDateTime: {
            QString f = S(0);
            double d = D(1);
            QString text;
            if (!TryFormatDateTime(f, d, TFormatSettings::Default(), text))
                c.Fail(this, QStringLiteral("Invalid date-time value %1").arg(FloatText(d)));
            c.CheckLength(this, text.size());
            return Value::S(text);
        }
        case BI::DateToStr: {
            double d = D(0);
            CheckDate(c, this, d);
            return Value::S(::DateToStr(d));
        }
        case BI::TimeToStr: {
            double d = D(0);
            CheckDate(c, this, d);
            return Value::S(::TimeToStr(d));
        }
        case BI::DateTimeToStr: {
            double d = D(0);
            CheckDate(c, this, d);
            return Value::S(::DateTimeToStr(d));
        }
        case BI::FileDateToDateTime: {
            // Packed DOS date-time: date in the high word, time in the low word.
            qint64 v = I(0);
            uint32_t u = uint32_t(v);
            // For example, 0x58215000 has the date word 0x5821, giving 44 + 1980 = 2024, month 1,
            // day 1, and the time word 0x5000, giving 10:00:00. Seconds are stored halved, so only
            // even ones occur.
            int year = int((u >> 25) & 0x7F) + 1980, month = int((u >> 21) & 0x0F), day = int((u >> 16) & 0x1F);
            int hour = int((u >> 11) & 0x1F), min = int((u >> 5) & 0x3F), sec = int(u & 0x1F) * 2;
            TDateTime d = 0, t = 0;
            // The range test looks at v because u has already lost the upper 32 bits. Field values
            // that form no real date, such as month 0, are refused by the encoders.
            if (v < 0 || v > 0xFFFFFFFFLL || !TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, 0, t))
                c.Fail(this, QStringLiteral("Invalid file date %1").arg(v));
            return Value::D(d + t);
        }
        }
    } catch (const Exception& e) {
        // Library exceptions become run errors at this call. ScriptError and ScriptAbort do not
        // derive from Exception, so they pass through unchanged.
        c.Fail(this, e.Message());
    }
    // Reached only when Id has no case above.
    return Value();
}

}  // namespace cxs
