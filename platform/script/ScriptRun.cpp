// Types, the run state, calls, objects, exceptions and the public classes.

#include "ScriptNodes.h"

#include <QFileInfo>
#include <QSet>

#include <pthread.h>

namespace cxs {

// Runs compiled scripts in a Pascal-like language and gives the host program its way in and out.
// The host fills a table of routines and variables, compiles source against it, and a run executes
// the routine at index 0 over one shared run state. That state holds the globals, the stack of
// frames, the object slots and the current routine, and the call, object and exception nodes all
// work on it. Objects are passed around as integer handles and looked up at each use. Failures
// travel as C++ exceptions of two kinds: script errors, which an except block can handle, and
// aborts for broken bounds, which it cannot.
const ClassInfo ClsTObject{QStringLiteral("TObject"), nullptr};
const ClassInfo ClsException{QStringLiteral("Exception"), &ClsTObject};
const ClassInfo ClsTStrings{QStringLiteral("TStrings"), &ClsTObject};
const ClassInfo ClsTStringList{QStringLiteral("TStringList"), &ClsTStrings};

namespace {
Type MkInt(IK k, const char* name)
{
    Type t;
    t.Kind = TK::Int;
    t.Int = k;
    t.Name = QLatin1String(name);
    return t;
}
Type MkKind(TK k, const char* name)
{
    Type t;
    t.Kind = k;
    t.Name = QLatin1String(name);
    return t;
}
Type MkSingle()
{
    Type t = MkKind(TK::Real, "Single");
    t.Single = true;
    return t;
}
// Reads the class name at construction, so the class records must be initialised before the type
// constants below. Their order within this source file ensures that.
Type MkClass(const ClassInfo* c)
{
    Type t;
    t.Kind = TK::Class;
    t.Cls = c;
    t.Name = c->Name;
    return t;
}
}  // namespace

namespace T {
const Type Void = MkKind(TK::Void, "procedure");
const Type Bool = MkKind(TK::Bool, "Boolean");
const Type Byte = MkInt(IK::Byte, "Byte");
const Type ShortInt = MkInt(IK::ShortInt, "ShortInt");
const Type Word = MkInt(IK::Word, "Word");
const Type SmallInt = MkInt(IK::SmallInt, "SmallInt");
const Type Integer = MkInt(IK::Integer, "Integer");
const Type Cardinal = MkInt(IK::Cardinal, "Cardinal");
const Type Int64 = MkInt(IK::Int64, "Int64");
const Type Double = MkKind(TK::Real, "Double");
const Type Single = MkSingle();
const Type Char = MkKind(TK::Char, "Char");
const Type Str = MkKind(TK::Str, "String");
const Type Nil = MkKind(TK::Nil, "nil");
const Type Error = MkKind(TK::Error, "?");
const Type TObject = MkClass(&ClsTObject);
const Type Exception = MkClass(&ClsException);
const Type TStrings = MkClass(&ClsTStrings);
const Type TStringList = MkClass(&ClsTStringList);
}  // namespace T

// The keys are lower case, so a caller must lower the name first. Aliases share one Type object:
// "longint" and "integer" give the same pointer. An unknown name gives null.
const Type* BuiltinType(const QString& n)
{
    static const QHash<QString, const Type*> types = {
        {"boolean", &T::Bool},     {"byte", &T::Byte},          {"word", &T::Word},
        {"shortint", &T::ShortInt}, {"smallint", &T::SmallInt}, {"integer", &T::Integer},
        {"longint", &T::Integer},  {"cardinal", &T::Cardinal},  {"longword", &T::Cardinal},
        {"int64", &T::Int64},      {"double", &T::Double},      {"extended", &T::Double},
        {"real", &T::Double},      {"tdatetime", &T::Double},   {"single", &T::Single},
        {"char", &T::Char},        {"string", &T::Str},         {"ansistring", &T::Str},
        {"widestring", &T::Str},   {"tobject", &T::TObject},    {"exception", &T::Exception},
        {"tstrings", &T::TStrings}, {"tstringlist", &T::TStringList},
    };
    return types.value(n, nullptr);
}

// Values of these three kinds are held in the integer field of a Value. Class handles are kept
// there too but do not count as ordinals.
bool IsOrdinal(const Type* t)
{
    return t->Kind == TK::Int || t->Kind == TK::Bool || t->Kind == TK::Char;
}
bool IsNumeric(const Type* t)
{
    return t->Kind == TK::Int || t->Kind == TK::Real;
}

// Compares structure, not names, since each array declaration may build its own Type. Bounds count
// for fixed arrays: array[0..3] of Byte and array[1..4] of Byte differ although both hold four
// elements.
bool SameType(const Type* a, const Type* b)
{
    if (a == b) return true;
    if (a->Kind != b->Kind) return false;
    switch (a->Kind) {
    case TK::Int: return a->Int == b->Int;
    case TK::Real: return a->Single == b->Single;
    case TK::Array: return a->Lo == b->Lo && a->Hi == b->Hi && SameType(a->Elem, b->Elem);
    case TK::DynArray: return SameType(a->Elem, b->Elem);
    case TK::Class: return a->Cls == b->Cls;
    // Kinds without further parameters, such as Bool or Str, are equal as soon as the kinds match.
    default: return true;
    }
}

QString TypeName(const Type* t)
{
    if (t->Kind == TK::Array)
        return QStringLiteral("array[%1..%2] of %3").arg(t->Lo).arg(t->Hi).arg(TypeName(t->Elem));
    if (t->Kind == TK::DynArray) return QStringLiteral("array of %1").arg(TypeName(t->Elem));
    return t->Name;
}

// Cuts the value to the width of the type and extends it back to 64 bits with the right sign. 300
// as Byte becomes 44, and 200 as ShortInt becomes -56.
qint64 WrapInt(IK k, qint64 v)
{
    switch (k) {
    case IK::Byte: return qint64(uint8_t(v));
    case IK::ShortInt: return qint64(int8_t(v));
    case IK::Word: return qint64(uint16_t(v));
    case IK::SmallInt: return qint64(int16_t(v));
    case IK::Integer: return qint64(int32_t(v));
    case IK::Cardinal: return qint64(uint32_t(v));
    case IK::Int64: return v;
    }
    return v;
}

// Bool, Char and the unsigned integer types start at 0, so just the signed types need a case.
qint64 OrdLow(const Type* t)
{
    if (t->Kind != TK::Int) return 0;
    switch (t->Int) {
    case IK::ShortInt: return -128;
    case IK::SmallInt: return -32768;
    case IK::Integer: return -2147483648LL;
    case IK::Int64: return std::numeric_limits<qint64>::min();
    default: return 0;
    }
}

// Call it for ordinal types only: after Bool and Char are handled, the integer kind is read
// without checking that the type is an integer. A Char is one UTF-16 unit, hence 0xFFFF.
qint64 OrdHigh(const Type* t)
{
    if (t->Kind == TK::Bool) return 1;
    if (t->Kind == TK::Char) return 0xFFFF;
    switch (t->Int) {
    case IK::Byte: return 255;
    case IK::ShortInt: return 127;
    case IK::Word: return 65535;
    case IK::SmallInt: return 32767;
    case IK::Integer: return 2147483647LL;
    case IK::Cardinal: return 4294967295LL;
    case IK::Int64: return std::numeric_limits<qint64>::max();
    }
    return 0;
}

// A fixed array is the one kind that needs storage from the start; array[1..3] gets 3 - 1 + 1 = 3
// elements. In nested arrays the outer elements may begin by sharing one inner block, which Deref
// copies before handing out an element for writing.
Value DefaultValue(const Type* t)
{
    Value v;
    if (t->Kind == TK::Array) {
        v.a = std::make_shared<ArrayData>();
        Value e = DefaultValue(t->Elem);
        v.a->v.assign(size_t(t->Hi - t->Lo + 1), e);
    }
    return v;
}

// The object owns its list, so emptying an object slot also ends the life of list pointers taken
// from it earlier.
ScriptObj::~ScriptObj()
{
    delete List;
}

// ---------------------------------------------------------------- frames

Value* FramePool::Push(int n)
{
    // Frames come from chunks that are not reallocated, because by-reference parameters hold raw
    // pointers to variables in older frames. A frame that does not fit in the rest of the current
    // chunk goes whole into the next one.
    if (FCur < 0 || FChunks[size_t(FCur)].Used + n > FChunks[size_t(FCur)].Size) {
        int next = FCur + 1;
        // A chunk kept from an earlier, deeper call may be too small for this frame. It and those
        // above it hold no live frame, so they can be dropped and replaced.
        if (next < int(FChunks.size()) && FChunks[size_t(next)].Size < n) FChunks.resize(size_t(next));
        if (next >= int(FChunks.size())) {
            Chunk ch;
            // Small first blocks keep a short run cheap; deep recursion gets bigger ones.
            ch.Size = std::max(std::min(Block, 64 << std::min<size_t>(FChunks.size() * 2, 6)), n);
            ch.Mem.reset(new Value[size_t(ch.Size)]);
            FChunks.push_back(std::move(ch));
        }
        FCur = next;
    }
    Chunk& ch = FChunks[size_t(FCur)];
    Value* f = ch.Mem.get() + ch.Used;
    ch.Used += n;
    return f;
}

// Frames must be popped in the reverse order of their pushes, with the same n, since just the used
// count goes down. Strings and arrays are released here because the slots themselves live on for
// later frames.
void FramePool::Pop(Value* f, int n)
{
    for (int k = 0; k < n; ++k) {
        f[k].s = QString();
        f[k].a.reset();
        f[k].i = 0;
    }
    if (n == 0) return;
    Chunk& ch = FChunks[size_t(FCur)];
    ch.Used -= n;
    // The emptied chunk stays allocated, so calls that go back and forth over a chunk border do
    // not allocate each time.
    if (ch.Used == 0 && FCur > 0) --FCur;
}

// ---------------------------------------------------------------- run state

void Ctx::Fail(const Node* at, const QString& msg) const
{
    // Throws the error that an except block can catch. Without a node it takes the position of the
    // host call in progress, which lets host functions report errors without knowing any node.
    ScriptError e;
    e.Msg = msg;
    if (!at) at = CurCall;
    if (at) {
        e.Line = at->Line;
        e.Col = at->Col;
    }
    e.Routine = RoutineIdx;
    throw e;
}

// Same as Fail in how it finds the position, but TryExcept lets this exception type pass. Use it
// for bounds that a script must not be able to swallow.
void Ctx::Abort(const Node* at, const QString& msg) const
{
    ScriptAbort e;
    e.Msg = msg;
    if (!at) at = CurCall;
    if (at) {
        e.Line = at->Line;
        e.Col = at->Col;
    }
    e.Routine = RoutineIdx;
    throw e;
}

void Ctx::SlowCheck(const Node* at)
{
    // Grace is above zero while a finally block cleans up after an abort. Without this test an
    // expired time limit would end that cleanup at its first check.
    if (Folding || Grace > 0) return;
    if (TimeLimitMs > 0 && Clock.isValid() && Clock.elapsed() > TimeLimitMs)
        Abort(at, QStringLiteral("Time limit exceeded"));
    if (Stop && Stop()) Abort(at, QStringLiteral("Stopped"));
}

// Measures native stack use as the distance from the local variable marked in Execute to one here,
// which assumes a stack growing downwards and the same thread. With no base set there is no check.
void Ctx::CheckStack(const Node* at)
{
    char here;
    if (StackBase && size_t(StackBase - &here) > StackLimit) Abort(at, QStringLiteral("Stack overflow"));
}

// Estimates the memory reachable from globals, live frames and objects, and aborts when it passes
// the bound. Freed values drop out of the sum, so a script may allocate far more in total than it
// holds at one time.
void Ctx::WalkLive(const Node* at)
{
    AllocSinceWalk = 0;
    if (Folding) return;
    qint64 bytes = 0;
    QSet<const ArrayData*> seen;
    QSet<const void*> shared;
    std::function<void(const Value&)> walk = [&](const Value& v) {
        // A string held by several values is counted once.
        if (!v.s.isNull() && (v.s.isDetached() || !shared.contains(v.s.constData()))) {
            if (!v.s.isDetached()) shared.insert(v.s.constData());
            // Two bytes per UTF-16 unit plus a flat overhead: a capacity of 100 counts as 232
            // bytes.
            bytes += qint64(v.s.capacity()) * 2 + 32;
        }
        if (v.a) {
            // Only a shared array can be met twice.
            if (v.a.use_count() > 1) {
                if (seen.contains(v.a.get())) return;
                seen.insert(v.a.get());
            }
            // Counts the element slots themselves; the walk below then adds the strings and inner
            // arrays they hold.
            bytes += qint64(v.a->v.capacity() * sizeof(Value));
            for (const Value& e : v.a->v) walk(e);
        }
    };
    for (const Value& v : Globals) walk(v);
    Pool.ForEach(walk);
    for (const Slot& s : Objs)
        if (s.Obj) {
            // The 64 per object and 48 per list entry are the same figures NewObj and the list's
            // Add report to NoteAlloc.
            bytes += 64 + s.Obj->Msg.capacity() * 2;
            if (s.Obj->List)
                for (int k = 0; k < s.Obj->List->Count(); ++k) bytes += 48 + s.Obj->List->Get(k).capacity() * 2;
        }
    if (bytes > TScriptRun::MaxLiveBytes)
        Abort(at, QStringLiteral("Out of memory: live values exceed %1 MiB").arg(TScriptRun::MaxLiveBytes >> 20));
}

// Chunks above the current one may still be allocated but hold no live frame, so the walk stops at
// FCur.
void FramePool::ForEach(const std::function<void(const Value&)>& f) const
{
    for (int c = 0; c <= FCur && c < int(FChunks.size()); ++c)
        for (int k = 0; k < FChunks[size_t(c)].Used; ++k) f(FChunks[size_t(c)].Mem[size_t(k)]);
}

// Builds a handle from the slot's generation in the high 32 bits and the index plus one in the low
// 32 bits. Slot 0 in generation 1 gives 4294967297. The low half is at least 1, so a handle cannot
// equal 0, the value for nil.
qint64 Ctx::NewObj(std::unique_ptr<ScriptObj> o)
{
    NoteAlloc(nullptr, 64);
    int idx;
    if (!FreeSlots.empty()) {
        idx = FreeSlots.back();
        FreeSlots.pop_back();
    } else {
        // Counts slots, not creations: freed slots are reused first, so a script that frees its
        // objects does not come nearer to this bound.
        if (Objs.size() >= size_t(TScriptRun::MaxElements)) Abort(nullptr, QStringLiteral("Out of memory: too many objects"));
        Objs.emplace_back();
        idx = int(Objs.size()) - 1;
    }
    Slot& s = Objs[size_t(idx)];
    s.Obj = std::move(o);
    // Generation 0 is not given out, so a bare small number taken for a handle does not resolve to
    // an object.
    if (s.Gen == 0) s.Gen = 1;
    return qint64((quint64(s.Gen) << 32) | quint64(idx + 1));
}

// Gives null for nil, an index out of range, an empty slot or an old generation. If a slot of
// generation 1 is freed and filled again, it is in generation 2, and the old handle no longer
// matches.
ScriptObj* Ctx::ObjOrNull(qint64 h) const
{
    if (h == 0) return nullptr;
    quint64 u = quint64(h);
    size_t idx = size_t(u & 0xFFFFFFFFu);
    uint32_t gen = uint32_t(u >> 32);
    if (idx == 0 || idx > Objs.size()) return nullptr;
    const Slot& s = Objs[idx - 1];
    if (!s.Obj || s.Gen != gen) return nullptr;
    return s.Obj.get();
}

// The strict form of ObjOrNull: Fail throws, so the result is not null. Nil and freed objects get
// separate messages.
ScriptObj* Ctx::Obj(const Node* at, qint64 h) const
{
    if (h == 0) Fail(at, QStringLiteral("Access to a nil object"));
    ScriptObj* o = ObjOrNull(h);
    if (!o) Fail(at, QStringLiteral("Access to a freed object"));
    return o;
}

void Ctx::FreeObj(const Node* at, qint64 h)
{
    if (h == 0) return;  // Free on nil does nothing
    // Must come before the slot is indexed, since it also proves that the index in the handle is
    // in range.
    if (!ObjOrNull(h)) Fail(at, QStringLiteral("Object freed twice or never created"));
    Slot& s = Objs[size_t(quint64(h) & 0xFFFFFFFFu) - 1];
    s.Obj.reset();
    // Moving to the next generation is what makes the remaining copies of this handle stale. On
    // wrapping round, 0 is skipped because ObjOrNull relies on it staying unused.
    ++s.Gen;
    if (s.Gen == 0) s.Gen = 1;
    FreeSlots.push_back(int((quint64(h) & 0xFFFFFFFFu) - 1));
}

// Generations are forgotten too, so numbering starts again at 1. A handle from before this call
// must not be used afterwards, as it could match a new object.
void Ctx::FreeAll()
{
    Objs.clear();
    FreeSlots.clear();
}

// ---------------------------------------------------------------- calls

namespace {

constexpr qint64 FinallyAllowance = 10000;

// Follows the resolved indexes from the base variable to the element and returns a pointer to it.
// It is run again after a call instead of keeping the first pointer, because the callee may have
// shortened or replaced the array; an array without storage counts as length 0.
Value* Deref(Ctx& c, const Node* at, const PathRef& p)
{
    Value* v = p.Base;
    for (qint64 k : p.Idx) {
        size_t n = v->a ? v->a->v.size() : 0;
        if (k < 0 || quint64(k) >= n) c.Fail(at, QStringLiteral("Index out of range after the call"));
        // A block shared with another value is copied at this level before going deeper. Otherwise
        // a write through the returned pointer would also change the other variable.
        if (v->a.use_count() > 1) {
            c.NoteAlloc(at, qint64(n * sizeof(Value)));
            v->a = std::make_shared<ArrayData>(*v->a);
        }
        v = &v->a->v[size_t(k)];
    }
    return v;
}

// Restores the caller's frame, routine and depth and pops the frame on return and on an exception
// alike. It is created right after the push, so an argument that throws still gives the frame
// back.
struct FrameGuard {
    Ctx& C;
    Value* F;
    int N;
    Value* OldFrame;
    int OldRoutine;
    FrameGuard(Ctx& c, Value* f, int n) : C(c), F(f), N(n), OldFrame(c.Frame), OldRoutine(c.RoutineIdx) { ++C.Depth; }
    ~FrameGuard()
    {
        C.Frame = OldFrame;
        C.RoutineIdx = OldRoutine;
        --C.Depth;
        C.Pool.Pop(F, N);
    }
};

}  // namespace

// Runs a script routine: checks the bounds, fills a frame, executes the body and takes the result
// out of the frame. By-reference arguments that are plain variables are passed as pointers;
// others, such as array elements, are copied in and written back after the call.
Value UserCall::Eval(Ctx& c) const
{
    c.Tick(this);
    if (c.Depth >= TScriptRun::MaxDepth) c.Abort(this, QStringLiteral("Call depth exceeds %1").arg(TScriptRun::MaxDepth));
    c.CheckStack(this);
    const Routine* r = R;
    int n = int(r->Template.size());
    std::vector<PathRef> paths;
    std::vector<Value> temps;
    // HasPaths must be true whenever a by-reference argument is not a plain variable, because the
    // loop below then indexes both vectors. They are sized once, as the frame keeps pointers into
    // temps.
    if (HasPaths) {
        paths.resize(Args.size());
        temps.resize(Args.size());
    }
    Value res;
    {
        Value* f = c.Pool.Push(n);
        FrameGuard g(c, f, n);
        // The template holds the starting value of each slot, so locals do not carry anything over
        // from an earlier call. Parameters take the first slots, in order.
        for (int k = 0; k < n; ++k) f[k] = r->Template[size_t(k)];
        for (size_t k = 0; k < Args.size(); ++k) {
            if (r->Sig.Params[k].ByRef()) {
                if (Args[k]->IsPlainVar()) {
                    f[k].p = Args[k]->Ref(c);
                } else {
                    // The indexes are fixed before the call. With a[i] passed while i is 2, the
                    // value goes back to a[2] even if the callee sets i to 5.
                    Args[k]->ResolvePath(c, paths[k]);
                    temps[k] = *Deref(c, this, paths[k]);
                    f[k].p = &temps[k];
                }
            } else {
                f[k] = Args[k]->Eval(c);
            }
        }
        // The switch waits until the arguments are done, because they are evaluated against the
        // caller's variables.
        c.Frame = f;
        c.RoutineIdx = r->Index;
        if (r->Body) r->Body->Exec(c);
        // Must happen inside this block: the guard clears the frame's slots at its end. A negative
        // slot means there is no result to take.
        if (r->ResultSlot >= 0) res = std::move(f[r->ResultSlot]);
    }
    // Reached on normal return only. If the body throws, an array element keeps its old value,
    // while changes to a plain variable passed by reference remain.
    if (HasPaths)
        for (size_t k = 0; k < Args.size(); ++k)
            if (paths[k].Base) *Deref(c, this, paths[k]) = std::move(temps[k]);
    return res;
}

}  // namespace cxs

// TScriptCall's private parts are reached through this friend.
struct HostCallAccess {
    static TScriptCall Make(TScriptRun* run, cxs::Ctx* c) { return TScriptCall(run, c); }
    static std::vector<cxs::Value*>& Args(TScriptCall& k) { return k.FArgs; }
    static std::vector<bool>& ByRef(TScriptCall& k) { return k.FByRef; }
    static cxs::Value*& Result(TScriptCall& k) { return k.FResult; }
};

namespace cxs {

Value HostCall::Eval(Ctx& c) const
{
    c.Tick(this);
    const HostRoutine& h = c.Prog->Host->Routines[size_t(Index)];
    // A routine can be declared without a function bound to it. Scripts using it still compile,
    // and the error comes when the call is executed.
    if (!h.Fn) c.Fail(this, QStringLiteral("Routine '%1' is not available").arg(h.Sig.Name));
    size_t n = Args.size();
    // Sized once and not changed later, because ptrs holds addresses of these elements. By-value
    // arguments live here, so what the host function writes to them is lost after the call.
    std::vector<Value> vals(n);
    std::vector<PathRef> paths(n);
    std::vector<Value*> ptrs(n, nullptr);
    for (size_t k = 0; k < n; ++k) {
        if (!h.Sig.Params[k].ByRef()) {
            vals[k] = Args[k]->Eval(c);
            ptrs[k] = &vals[k];
        } else if (Args[k]->IsPlainVar()) {
            ptrs[k] = Args[k]->Ref(c);
        } else {
            Args[k]->ResolvePath(c, paths[k]);
            vals[k] = *Deref(c, this, paths[k]);
            ptrs[k] = &vals[k];
        }
    }
    Value result;
    TScriptCall call = HostCallAccess::Make(c.Run, &c);
    HostCallAccess::Args(call) = ptrs;
    for (size_t k = 0; k < n; ++k) HostCallAccess::ByRef(call).push_back(h.Sig.Params[k].ByRef());
    // The call object points at locals of this method, so a host function must not keep it after
    // returning.
    HostCallAccess::Result(call) = &result;
    const Node* saved = c.CurCall;
    // Fail and Abort use this node when given none. The earlier one is put back on each way out,
    // in case calls nest.
    c.CurCall = this;
    try {
        h.Fn(call);
    } catch (const Exception& e) {
        c.CurCall = saved;
        c.Fail(this, e.Message());
    } catch (const std::bad_alloc&) {
        c.CurCall = saved;
        c.Abort(this, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        c.CurCall = saved;
        c.Fail(this, QString::fromUtf8(e.what()));
    } catch (...) {
        c.CurCall = saved;
        throw;
    }
    c.CurCall = saved;
    // A routine that waited (a sleep, a program) returns early on the stop
    // or the time limit: the run ends right here, not after more steps.
    c.SlowCheck(this);
    for (size_t k = 0; k < n; ++k)
        if (paths[k].Base) *Deref(c, this, paths[k]) = std::move(vals[k]);
    if (!result.s.isEmpty()) c.NoteAlloc(this, qint64(result.s.size()) * 2);
    return result;
}

// ---------------------------------------------------------------- objects

Value NewObject::Eval(Ctx& c) const
{
    // The optional argument becomes the object's message. A list is created for TStrings and its
    // descendants, and its presence is what ListOf later tests.
    auto o = std::make_unique<ScriptObj>();
    o->Cls = Cls;
    if (Arg) o->Msg = Arg->EvalStr(c);
    if (Cls->IsA(&ClsTStrings)) o->List = new TStringList();
    return Value::I(c.NewObj(std::move(o)));
}

namespace {

// The pointer is borrowed from the object and is valid until that object is freed.
TStringList* ListOf(Ctx& c, const Node* at, qint64 h)
{
    ScriptObj* o = c.Obj(at, h);
    if (!o->List) c.Fail(at, QStringLiteral("Object of class %1 is not a string list").arg(o->Cls->Name));
    return o->List;
}

// Guards the narrowing to int: 4294967296 would otherwise turn into index 0. It does not compare
// the index with the list's count.
int ListIndex(Ctx& c, const Node* at, qint64 i)
{
    if (i < 0 || i > std::numeric_limits<int>::max()) c.Fail(at, QStringLiteral("List index out of bounds (%1)").arg(i));
    return int(i);
}

// Adds up the text length before the text is built, so an oversized result is refused without
// allocating it. Each item counts two extra characters: items of 3 and 5 give 12.
void CheckText(Ctx& c, const Node* at, const TStringList* l)
{
    qint64 n = 0;
    for (int k = 0; k < l->Count(); ++k) n += l->Get(k).size() + 2;
    c.CheckLength(at, n);
}

}  // namespace

// The handle and the arguments are evaluated first and the object is looked up afterwards. An
// argument may itself free the object, and a pointer taken earlier would then dangle.
Value MemberGet::Eval(Ctx& c) const
{
    qint64 h = Obj->EvalInt(c);
    std::vector<Value> a(Args.size());
    for (size_t k = 0; k < Args.size(); ++k) a[k] = Args[k]->Eval(c);
    // Handled before any lookup, because Free is allowed on nil while the other members fail on
    // it.
    if (M == MB::Free) {
        c.FreeObj(this, h);
        return Value();
    }
    if (M == MB::Message) {
        ScriptObj* o = c.Obj(this, h);
        return Value::S(o->Msg);
    }
    TStringList* l = ListOf(c, this, h);
    try {
        switch (M) {
        case MB::Add:
            // Both bounds are tested before the list grows. An item of 10 characters is reported
            // as 48 + 20 = 68 bytes.
            c.CheckLength(this, qint64(l->Count()) + 1);
            c.NoteAlloc(this, 48 + qint64(a[0].s.size()) * 2);
            return Value::I(l->Add(a[0].s));
        case MB::Delete: l->Delete(ListIndex(c, this, a[0].i)); return Value();
        case MB::Clear: l->Clear(); return Value();
        case MB::Count: return Value::I(l->Count());
        case MB::Strings: return Value::S(l->Get(ListIndex(c, this, a[0].i)));
        case MB::IndexOf: return Value::I(l->IndexOf(a[0].s));
        case MB::Text: CheckText(c, this, l); return Value::S(l->Text());
        case MB::CommaText: CheckText(c, this, l); return Value::S(l->CommaText());
        case MB::Delimiter: return Value::I(l->Delimiter().unicode());
        case MB::DelimitedText: CheckText(c, this, l); return Value::S(l->DelimitedText());
        case MB::Names: {
            int i = ListIndex(c, this, a[0].i);
            if (i >= l->Count()) c.Fail(this, QStringLiteral("List index out of bounds (%1)").arg(i));
            return Value::S(l->Names(i));
        }
        case MB::Values: return Value::S(l->Values(a[0].s));
        case MB::Sort: l->Sort(); return Value();
        case MB::LoadFromFile: {
            QFileInfo fi(a[0].s);
            // Text takes two bytes per character in memory, so a file of single-byte characters
            // can double in size; hence half the live limit. A file that does not exist passes on
            // to LoadFromFile.
            if (fi.exists() && fi.size() > TScriptRun::MaxLiveBytes / 2)
                c.Abort(this, QStringLiteral("Out of memory: file too large"));
            l->LoadFromFile(a[0].s);
            c.NoteAlloc(this, fi.size() * 2);
            return Value();
        }
        case MB::SaveToFile: l->SaveToFile(a[0].s); return Value();
        default: break;
        }
    } catch (const Exception& e) {
        c.Fail(this, e.Message());
    }
    return Value();
}

// The right side is evaluated first, then the object and its arguments. As in MemberGet, the
// handle is resolved last, after everything that could free the object.
Flow AssignMember::Exec(Ctx& c) const
{
    Value v = R->Eval(c);
    qint64 h = Obj->EvalInt(c);
    std::vector<Value> a(Args.size());
    for (size_t k = 0; k < Args.size(); ++k) a[k] = Args[k]->Eval(c);
    if (M == MB::Message) {
        c.Obj(this, h)->Msg = v.s;
        return Flow::Normal;
    }
    TStringList* l = ListOf(c, this, h);
    try {
        switch (M) {
        case MB::Strings: l->Put(ListIndex(c, this, a[0].i), v.s); break;
        case MB::Text: l->SetText(v.s); break;
        case MB::CommaText: l->SetCommaText(v.s); break;
        case MB::Delimiter: l->SetDelimiter(QChar(char16_t(v.i))); break;
        case MB::DelimitedText: l->SetDelimitedText(v.s); break;
        case MB::Values: l->SetValue(a[0].s, v.s); break;
        default: break;
        }
    } catch (const Exception& e) {
        c.Fail(this, e.Message());
    }
    c.NoteAlloc(this, qint64(v.s.size()) * 4);
    return Flow::Normal;
}

// Joins the parts first and then appends them in place, which spares copying the whole target on
// each step of a loop. Parts must not be empty.
Flow AppendStr::Exec(Ctx& c) const
{
    QString add = Parts[0]->EvalStr(c);
    for (size_t k = 1; k < Parts.size(); ++k) {
        QString p = Parts[k]->EvalStr(c);
        c.CheckLength(this, qint64(add.size()) + p.size());
        add += p;
    }
    // The target is looked up after the parts are evaluated, so a part that reads it sees the old
    // text. With s = 'ab' and the parts s and 'x', the addition is 'abx' and the result 'ababx'.
    Value* v = L->Ref(c);
    // Testing before the append leaves the variable unchanged when the text would be too long.
    c.CheckLength(this, qint64(v->s.size()) + add.size());
    v->s += add;
    c.NoteAlloc(this, qint64(add.size()) * 2);
    return Flow::Normal;
}

// ---------------------------------------------------------------- exceptions

Flow TryExcept::Exec(Ctx& c) const
{
    // The error is moved out of the catch block and the handler runs after it, as ordinary code.
    // Aborts are not caught here and go straight through.
    ScriptError cur;
    Value* frame = c.Frame;
    int routine = c.RoutineIdx;
    try {
        return Body->Exec(c);
    } catch (ScriptError& e) {
        cur = std::move(e);
    }
    c.Frame = frame;
    c.RoutineIdx = routine;
    // Errors from the run itself carry no object and are matched as plain Exception.
    const ClassInfo* cls = &ClsException;
    if (ScriptObj* o = c.ObjOrNull(cur.Obj)) cls = o->Cls;
    const On* hit = nullptr;
    // The first matching handler wins, so one for a base class hides those for its descendants
    // that follow it.
    for (const On& on : Ons)
        if (cls->IsA(on.Cls)) {
            hit = &on;
            break;
        }
    // Passes the error on with its original position and object handle.
    if (!hit && !Else) throw cur;
    // An object for a run error is created only when the handler names a variable to hold it.
    if (hit && hit->Slot >= 0) {
        if (!c.ObjOrNull(cur.Obj)) {
            auto o = std::make_unique<ScriptObj>();
            o->Cls = &ClsException;
            o->Msg = cur.Msg;
            cur.Obj = c.NewObj(std::move(o));
        }
        c.Frame[hit->Slot].i = cur.Obj;
    }
    // A bare raise finds the error through this stack. It stores the address of a local, so the
    // entry must be removed before this method is left, also when the handler throws.
    c.Handling.push_back(&cur);
    Flow f;
    try {
        const Stmt* s = hit ? hit->Do.get() : Else.get();
        f = s ? s->Exec(c) : Flow::Normal;
    } catch (...) {
        // The object is not freed on this path, since a bare raise carries the same handle to the
        // next handler.
        c.Handling.pop_back();
        throw;
    }
    c.Handling.pop_back();
    // The handler may have freed the object itself; the test avoids a double-free error in that
    // case.
    if (c.ObjOrNull(cur.Obj)) c.FreeObj(this, cur.Obj);
    return f;
}

Flow TryFinally::Exec(Ctx& c) const
{
    // Runs the finally block after a normal end, an abort or another exception, each in its own
    // branch. Frame and routine are put back first, so the block sees this routine's variables.
    Flow f;
    Value* frame = c.Frame;
    int routine = c.RoutineIdx;
    try {
        f = Body->Exec(c);
    } catch (const ScriptAbort& abort) {
        // A broken bound still lets the finally block clean up, within a
        // small step allowance of its own; a run error there does not
        // replace the bound, which no except may catch.
        ScriptAbort saved = abort;
        c.Frame = frame;
        c.RoutineIdx = routine;
        qint64 budget = c.Budget;
        // Counts from the steps already taken: after 500000 steps the block may go on to 510000.
        // The old budget is restored on each way out.
        c.Budget = c.Steps + FinallyAllowance;
        // A counter and not a flag, because the finally block can contain another try that is
        // aborted in turn.
        ++c.Grace;
        try {
            Fin->Exec(c);
        } catch (const ScriptError&) {
            --c.Grace;
            c.Budget = budget;
            throw saved;
        } catch (...) {
            --c.Grace;
            c.Budget = budget;
            throw;
        }
        --c.Grace;
        c.Budget = budget;
        throw;
    } catch (...) {
        c.Frame = frame;
        c.RoutineIdx = routine;
        // The flow result is dropped, so leaving the finally block early does not swallow the
        // exception. An exception thrown inside the block replaces the first one.
        Fin->Exec(c);
        throw;
    }
    Flow g = Fin->Exec(c);
    // A jump out of the finally block overrides the one from the body; otherwise the body's own
    // flow continues.
    return g != Flow::Normal ? g : f;
}

Flow RaiseStmt::Exec(Ctx& c) const
{
    if (!E) {
        if (c.Handling.empty()) c.Fail(this, QStringLiteral("Re-raise outside an exception handler"));
        // Throws a copy, since the handler's own error object is destroyed while the stack
        // unwinds. The original position is kept.
        throw *c.Handling.back();
    }
    qint64 h = E->EvalInt(c);
    ScriptObj* o = c.Obj(this, h);
    ScriptError e;
    // The message is copied at the moment of raising. The position is that of the raise statement,
    // not of the object's creation.
    e.Msg = o->Msg;
    e.Line = Line;
    e.Col = Col;
    e.Routine = c.RoutineIdx;
    e.Obj = h;
    throw e;
}

}  // namespace cxs

// ---------------------------------------------------------------- public classes

using namespace cxs;

QString TScriptMessage::ToString() const
{
    return QStringLiteral("[Error] (%1:%2): %3").arg(Line).arg(Col).arg(Text);
}

const Value& TScriptCall::Arg(int i) const
{
    if (i < 0 || i >= Count()) throw EScriptHost(QStringLiteral("Parameter %1 does not exist").arg(i));
    return *FArgs[size_t(i)];
}
// Does not test whether the parameter is by reference. Writing to a by-value parameter changes
// just the copy held by HostCall.
Value& TScriptCall::VarArg(int i) const
{
    if (i < 0 || i >= Count()) throw EScriptHost(QStringLiteral("Parameter %1 does not exist").arg(i));
    return *FArgs[size_t(i)];
}
// These readers take one field without checking the type, so the host function must choose the one
// that fits the declared parameter. Real on an integer argument does not convert it.
qint64 TScriptCall::Int(int i) const { return Arg(i).i; }
double TScriptCall::Real(int i) const { return Arg(i).d; }
bool TScriptCall::Bool(int i) const { return Arg(i).i != 0; }
QChar TScriptCall::Char(int i) const { return QChar(char16_t(Arg(i).i)); }
QString TScriptCall::Str(int i) const { return Arg(i).s; }
// Nil gives null, which the host function must expect; a freed object raises a script error
// instead. The script object keeps ownership of the list.
TStringList* TScriptCall::List(int i) const
{
    qint64 h = Arg(i).i;
    if (h == 0) return nullptr;
    ScriptObj* o = FCtx->Obj(nullptr, h);
    if (!o->List) FCtx->Fail(nullptr, QStringLiteral("Object of class %1 is not a string list").arg(o->Cls->Name));
    return o->List;
}
// The setters store the value as given, without WrapInt, so it must already fit the declared type.
void TScriptCall::SetInt(int i, qint64 v) { VarArg(i).i = v; }
void TScriptCall::SetReal(int i, double v) { VarArg(i).d = v; }
void TScriptCall::SetBool(int i, bool v) { VarArg(i).i = v; }
void TScriptCall::SetStr(int i, const QString& v) { VarArg(i).s = v; }
// The new list belongs to a script object, so the host function fills it but must not delete it.
// The handle the variable held before is overwritten, not freed.
TStringList* TScriptCall::SetNewList(int i)
{
    auto o = std::make_unique<ScriptObj>();
    o->Cls = &ClsTStringList;
    o->List = new TStringList();
    TStringList* l = o->List;
    VarArg(i).i = FCtx->NewObj(std::move(o));
    return l;
}
void TScriptCall::ResultInt(qint64 v) { FResult->i = v; }
void TScriptCall::ResultReal(double v) { FResult->d = v; }
void TScriptCall::ResultBool(bool v) { FResult->i = v; }
void TScriptCall::ResultStr(const QString& v) { FResult->s = v; }
// The script receives the handle and can free the object; otherwise it lives until FreeAll at the
// end of the run.
TStringList* TScriptCall::ResultNewList()
{
    auto o = std::make_unique<ScriptObj>();
    o->Cls = &ClsTStringList;
    o->List = new TStringList();
    TStringList* l = o->List;
    FResult->i = FCtx->NewObj(std::move(o));
    return l;
}

TScriptHost::TScriptHost() : FTable(std::make_shared<HostTable>()) {}
TScriptHost::~TScriptHost() = default;

// Adds a routine by its heading, with names compared in lower case. Repeating the same heading
// succeeds and leaves a bound function in place; the same name with other parameters is refused.
bool TScriptHost::Declare(const QString& heading, QString* error)
{
    Signature sig;
    QString err;
    if (!ParseHeading(heading, *FTable, sig, err)) {
        if (error) *error = err;
        return false;
    }
    QString lower = sig.Name.toLower();
    auto it = FTable->RoutineByName.constFind(lower);
    if (it != FTable->RoutineByName.constEnd()) {
        if (FTable->Routines[size_t(*it)].Sig.SameAs(sig)) return true;
        if (error) *error = QStringLiteral("Duplicate identifier '%1' with other parameters").arg(sig.Name);
        return false;
    }
    if (FTable->VarByName.contains(lower)) {
        if (error) *error = QStringLiteral("Duplicate identifier '%1'").arg(sig.Name);
        return false;
    }
    // Routines are only appended, because call nodes and the name table refer to them by index.
    FTable->Routines.push_back({sig, nullptr});
    FTable->RoutineByName.insert(lower, int(FTable->Routines.size()) - 1);
    return true;
}

int TScriptHost::RoutineCount() const
{
    return int(FTable->Routines.size());
}

// Needs an earlier Declare with that name, in any letter case. Binding again replaces the
// function.
bool TScriptHost::Bind(const QString& name, TScriptHostFn fn)
{
    auto it = FTable->RoutineByName.constFind(name.toLower());
    if (it == FTable->RoutineByName.constEnd()) return false;
    FTable->Routines[size_t(*it)].Fn = std::move(fn);
    return true;
}

// Variables and routines share one set of names, so both tables are searched before adding.
bool TScriptHost::AddVariable(const QString& name, const QString& typeName, QString* error)
{
    QString err;
    const Type* t = ParseTypeName(typeName, *FTable, err);
    if (!t) {
        if (error) *error = err;
        return false;
    }
    QString lower = name.toLower();
    if (FTable->VarByName.contains(lower) || FTable->RoutineByName.contains(lower)) {
        if (error) *error = QStringLiteral("Duplicate identifier '%1'").arg(name);
        return false;
    }
    FTable->Vars.push_back({name, t});
    FTable->VarByName.insert(lower, int(FTable->Vars.size()) - 1);
    return true;
}

TScriptProgram::~TScriptProgram() = default;

// Returns null when compilation fails; the messages go to the caller's list if there is one.
// Without a host an empty table is used.
std::shared_ptr<const TScriptProgram> TScriptProgram::Compile(const QString& source, const TScriptHost* host,
                                                              std::vector<TScriptMessage>* messages)
{
    std::vector<TScriptMessage> local;
    std::vector<TScriptMessage>& msgs = messages ? *messages : local;
    std::shared_ptr<const HostTable> table = host ? host->Table() : std::make_shared<HostTable>();
    std::unique_ptr<Program> prog = CompileProgram(source, table, msgs);
    if (!prog) return nullptr;
    std::shared_ptr<TScriptProgram> p(new TScriptProgram());
    p->FImpl = std::move(prog);
    return p;
}

// The context points into the program, which this object therefore keeps alive. Globals are copied
// here so that host variables can be set before the first Execute.
TScriptRun::TScriptRun(std::shared_ptr<const TScriptProgram> program)
    : FProgram(std::move(program)), FCtx(std::make_unique<Ctx>())
{
    FCtx->Prog = &FProgram->Impl();
    FCtx->Run = this;
    FCtx->Globals = FCtx->Prog->GlobalTemplate;
}

TScriptRun::~TScriptRun() = default;

void TScriptRun::SetStepBudget(qint64 steps) { FCtx->Budget = steps; }
void TScriptRun::SetTimeLimit(qint64 ms) { FCtx->TimeLimitMs = ms; }
void TScriptRun::SetStop(std::function<bool()> stop) { FCtx->Stop = std::move(stop); }

// Gives the index in the host's variable table, not in the globals. Callers translate it through
// HostVarSlot; -1 means an unknown name.
int TScriptRun::HostSlot(const QString& name) const
{
    const Program& p = *FCtx->Prog;
    if (!p.Host) return -1;
    auto it = p.Host->VarByName.constFind(name.toLower());
    if (it == p.Host->VarByName.constEnd()) return -1;
    return *it;
}

// Wraps to the declared type, so 300 stored in a Byte becomes 44. A real variable is accepted too;
// other kinds return false and stay unchanged.
bool TScriptRun::SetInt(const QString& name, qint64 v)
{
    int k = HostSlot(name);
    if (k < 0) return false;
    const Type* t = FCtx->Prog->Host->Vars[size_t(k)].Ty;
    Value& slot = FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])];
    if (t->Kind == TK::Int) slot.i = WrapInt(t->Int, v);
    else if (t->Kind == TK::Real) slot.d = t->Single ? double(float(v)) : double(v);
    else return false;
    return true;
}
// Rounds to float for a Single variable, so it holds what that type can represent. Integer
// variables are refused.
bool TScriptRun::SetReal(const QString& name, double v)
{
    int k = HostSlot(name);
    if (k < 0 || FCtx->Prog->Host->Vars[size_t(k)].Ty->Kind != TK::Real) return false;
    const Type* t = FCtx->Prog->Host->Vars[size_t(k)].Ty;
    FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])].d = t->Single ? double(float(v)) : v;
    return true;
}
bool TScriptRun::SetBool(const QString& name, bool v)
{
    int k = HostSlot(name);
    if (k < 0 || FCtx->Prog->Host->Vars[size_t(k)].Ty->Kind != TK::Bool) return false;
    FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])].i = v;
    return true;
}
// A Char variable takes a string of exactly one UTF-16 unit; an empty or longer one returns false.
bool TScriptRun::SetStr(const QString& name, const QString& v)
{
    int k = HostSlot(name);
    if (k < 0) return false;
    const Type* t = FCtx->Prog->Host->Vars[size_t(k)].Ty;
    Value& slot = FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])];
    if (t->Kind == TK::Str) slot.s = v;
    else if (t->Kind == TK::Char && v.size() == 1) slot.i = v[0].unicode();
    else return false;
    return true;
}
// An unknown name gives 0, which cannot be told from a real zero. The kind is not checked.
qint64 TScriptRun::Int(const QString& name) const
{
    int k = HostSlot(name);
    if (k < 0) return 0;
    return FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])].i;
}
double TScriptRun::Real(const QString& name) const
{
    int k = HostSlot(name);
    if (k < 0) return 0;
    const Value& v = FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])];
    return FCtx->Prog->Host->Vars[size_t(k)].Ty->Kind == TK::Int ? double(v.i) : v.d;
}
bool TScriptRun::Bool(const QString& name) const
{
    int k = HostSlot(name);
    if (k < 0) return false;
    return FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])].i != 0;
}
QString TScriptRun::Str(const QString& name) const
{
    int k = HostSlot(name);
    if (k < 0) return QString();
    const Value& v = FCtx->Globals[size_t(FCtx->Prog->HostVarSlot[size_t(k)])];
    if (FCtx->Prog->Host->Vars[size_t(k)].Ty->Kind == TK::Char) return QString(QChar(char16_t(v.i)));
    return v.s;
}

// Resets the run state, executes the main routine and returns true if it ended normally; otherwise
// the error record is filled. It can be called again on the same object.
bool TScriptRun::Execute()
{
    Ctx& c = *FCtx;
    const Program& p = *c.Prog;
    FError = TScriptRunError();
    // The script's own globals start afresh; host variables keep what the caller set.
    std::vector<bool> host(c.Globals.size(), false);
    for (int s : p.HostVarSlot) host[size_t(s)] = true;
    for (size_t k = 0; k < c.Globals.size(); ++k)
        if (!host[k]) c.Globals[k] = p.GlobalTemplate[k];
    c.FreeAll();
    c.Steps = 0;
    c.Depth = 0;
    c.AllocSinceWalk = 0;
    c.Handling.clear();
    c.CurCall = nullptr;
    c.Clock.start();
    char base;
    c.StackBase = &base;
    // 4 MiB, used when the thread's stack bounds cannot be read.
    c.StackLimit = 4u << 20;
    // The thread's stack bounds, looked up once per thread (reading them
    // can mean parsing /proc for the main thread).
    struct StackInfo {
        char* Low = nullptr;
        bool Known = false;
    };
    static thread_local StackInfo stack;
    if (!stack.Known) {
        // Set before the lookup, so a failed one is not tried again on this thread.
        stack.Known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) stack.Low = static_cast<char*>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    if (stack.Low && stack.Low < &base) {
        size_t free = size_t(&base - stack.Low);
        // Keeps a quarter of the remaining stack plus 64 KiB in reserve. With 8388608 bytes left
        // the limit is 6225920; when too little is left it is 0 and the first deeper check aborts.
        c.StackLimit = free > free / 4 + (64u << 10) ? free - free / 4 - (64u << 10) : 0;
    }
    const Routine& main = *p.Routines[0];
    int n = int(main.Template.size());
    Value* f = c.Pool.Push(n);
    for (int k = 0; k < n; ++k) f[k] = main.Template[size_t(k)];
    c.Frame = f;
    c.RoutineIdx = 0;
    bool ok = false;
    auto fill = [&](const QString& msg, int routine, int line, int col, bool bound) {
        FError.Text = msg;
        FError.Routine = routine;
        FError.RoutineName = routine >= 0 && routine < int(p.Routines.size()) ? p.Routines[size_t(routine)]->Sig.Name : QString();
        FError.Line = line;
        FError.Col = col;
        // Tells the host whether a bound ended the run or the script itself failed.
        FError.Bound = bound;
    };
    try {
        main.Body->Exec(c);
        ok = true;
    } catch (const ScriptError& e) {
        fill(e.Msg, e.Routine, e.Line, e.Col, false);
    } catch (const ScriptAbort& e) {
        fill(e.Msg, e.Routine, e.Line, e.Col, true);
    } catch (const std::bad_alloc&) {
        fill(QStringLiteral("Out of memory (an allocation failed)"), c.RoutineIdx, 0, 0, true);
    }
    c.Pool.Pop(f, n);
    c.Frame = nullptr;
    // Destroys objects the script did not free. Globals are kept, so the host can read its
    // variables after the run.
    c.FreeAll();
    c.Handling.clear();
    return ok;
}
