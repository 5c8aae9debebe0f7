#pragma once

// Internals of the script engine: types, values, the run state and the tree
// the parser builds. Every node is immutable once built; all that changes
// during a run lives in Ctx.

#include "Script.h"
#include "StringList.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace cxs {

enum class TK : uint8_t { Void, Bool, Int, Real, Char, Str, Array, DynArray, Class, Nil, Error };
enum class IK : uint8_t { Byte, ShortInt, Word, SmallInt, Integer, Cardinal, Int64 };

struct ClassInfo {
    QString Name;
    const ClassInfo* Parent = nullptr;
    bool IsA(const ClassInfo* other) const
    {
        for (const ClassInfo* c = this; c; c = c->Parent)
            if (c == other) return true;
        return false;
    }
};
extern const ClassInfo ClsTObject, ClsException, ClsTStrings, ClsTStringList;

struct Type {
    TK Kind = TK::Void;
    IK Int = IK::Int64;
    bool Single = false;
    const Type* Elem = nullptr;
    qint64 Lo = 0, Hi = -1;  // static arrays
    const ClassInfo* Cls = nullptr;
    QString Name;
};

namespace T {
extern const Type Void, Bool, Byte, ShortInt, Word, SmallInt, Integer, Cardinal, Int64, Double,
    Single, Char, Str, Nil, Error, TObject, Exception, TStrings, TStringList;
}

bool IsOrdinal(const Type* t);
bool IsNumeric(const Type* t);
bool SameType(const Type* a, const Type* b);
QString TypeName(const Type* t);
qint64 WrapInt(IK k, qint64 v);
qint64 OrdLow(const Type* t);
qint64 OrdHigh(const Type* t);
// The built-in type of that name (case ignored), or null.
const Type* BuiltinType(const QString& lowerName);

struct ArrayData;

struct Value {
    union {
        qint64 i;
        double d;
        Value* p;
    };
    QString s;
    std::shared_ptr<ArrayData> a;
    Value() : i(0) {}
    static Value I(qint64 v)
    {
        Value r;
        r.i = v;
        return r;
    }
    static Value D(double v)
    {
        Value r;
        r.d = v;
        return r;
    }
    static Value S(QString v)
    {
        Value r;
        r.s = std::move(v);
        return r;
    }
};

struct ArrayData {
    std::vector<Value> v;
};

// A run error a script can catch (run-time faults, host failures, raise).
struct ScriptError {
    QString Msg;
    int Line = 0, Col = 0, Routine = 0;
    qint64 Obj = 0;  // the exception object, 0 until one is needed
};
// A bound broken or the stop: ends the run, no except catches it.
struct ScriptAbort {
    QString Msg;
    int Line = 0, Col = 0, Routine = 0;
};

struct Node {
    int Line = 0, Col = 0;
    virtual ~Node() = default;
};

enum class Flow : uint8_t { Normal, Break, Continue, Exit };

struct PathRef {
    Value* Base = nullptr;
    std::vector<qint64> Idx;
};

struct Expr : Node {
    const Type* Ty = &T::Error;
    int Depth = 1;
    bool Const = false;
    virtual Value Eval(Ctx& c) const = 0;
    virtual qint64 EvalInt(Ctx& c) const { return Eval(c).i; }
    virtual double EvalReal(Ctx& c) const { return Eval(c).d; }
    virtual QString EvalStr(Ctx& c) const { return Eval(c).s; }
    // Lvalues: the storage itself (no copy).
    virtual Value* Ref(Ctx&) const { return nullptr; }
    // Read-only look at the storage when the expression is a stored value.
    virtual const Value* Peek(Ctx&) const { return nullptr; }
    virtual bool IsLvalue() const { return false; }
    virtual bool IsPlainVar() const { return false; }
    virtual bool ResolvePath(Ctx&, PathRef&) const { return false; }
};
using ExprP = std::unique_ptr<Expr>;

struct Stmt : Node {
    virtual Flow Exec(Ctx& c) const = 0;
};
using StmtP = std::unique_ptr<Stmt>;

enum class PMode : uint8_t { Value, Const, Var, Out };
struct Param {
    QString Name;
    PMode Mode = PMode::Value;
    const Type* Ty = nullptr;
    bool ByRef() const { return Mode == PMode::Var || Mode == PMode::Out; }
};

struct Signature {
    QString Name;
    std::vector<Param> Params;
    const Type* Result = nullptr;  // null for a procedure
    bool SameAs(const Signature& o) const;
};

struct Routine {
    Signature Sig;
    int Index = 0;  // 0 main, then declaration order
    int ResultSlot = -1;
    std::vector<Value> Template;  // initial values of the whole frame
    StmtP Body;
    bool Defined = false;
    bool Forward = false;
    int Line = 0, Col = 0;
};

struct HostRoutine {
    Signature Sig;
    TScriptHostFn Fn;
};
struct HostVar {
    QString Name;
    const Type* Ty = nullptr;
};

struct HostTable {
    std::vector<HostRoutine> Routines;
    QHash<QString, int> RoutineByName;  // lower-case name
    std::vector<HostVar> Vars;
    QHash<QString, int> VarByName;
    std::deque<Type> Types;  // arrays the headings spell out
};

struct Program {
    std::shared_ptr<const HostTable> Host;
    std::deque<Type> Types;  // user types, stable addresses
    std::vector<std::unique_ptr<Routine>> Routines;  // [0] main
    std::vector<Value> GlobalTemplate;
    std::vector<int> HostVarSlot;  // host variable -> global slot
    std::vector<std::unique_ptr<Node>> Keep;  // nodes owned outside the tree
};

// Object of the script: TObject, Exception or a string list.
struct ScriptObj {
    const ClassInfo* Cls = &ClsTObject;
    QString Msg;        // Exception
    TStringList* List = nullptr;  // TStrings
    ~ScriptObj();
};

// Frames are carved from fixed blocks so pointers to a frame's slots stay
// valid while callees push and pop theirs.
class FramePool {
public:
    Value* Push(int n);
    void Pop(Value* f, int n);
    void ForEach(const std::function<void(const Value&)>& f) const;

private:
    static constexpr int Block = 4096;
    struct Chunk {
        std::unique_ptr<Value[]> Mem;
        int Size = 0;
        int Used = 0;
    };
    std::vector<Chunk> FChunks;
    int FCur = -1;
};

struct Ctx {
    const Program* Prog = nullptr;
    TScriptRun* Run = nullptr;
    std::vector<Value> Globals;
    Value* Frame = nullptr;
    FramePool Pool;
    int Depth = 0;
    int RoutineIdx = 0;
    qint64 Steps = 0;
    qint64 Budget = 1000000000;
    qint64 TimeLimitMs = 0;
    QElapsedTimer Clock;
    std::function<bool()> Stop;
    char* StackBase = nullptr;
    size_t StackLimit = 0;
    qint64 AllocSinceWalk = 0;
    bool Folding = false;  // evaluating a constant at compile time
    const Node* CurCall = nullptr;  // the host call under way
    int Grace = 0;  // finally blocks running after a bound broke

    // objects: handle = (generation << 32) | (slot + 1)
    struct Slot {
        std::unique_ptr<ScriptObj> Obj;
        uint32_t Gen = 0;
    };
    std::vector<Slot> Objs;
    std::vector<int> FreeSlots;
    std::vector<const ScriptError*> Handling;  // exceptions being handled

    [[noreturn]] void Fail(const Node* at, const QString& msg) const;
    [[noreturn]] void Abort(const Node* at, const QString& msg) const;
    void SlowCheck(const Node* at);
    inline void Tick(const Node* at)
    {
        if (++Steps > Budget) Abort(at, QStringLiteral("Step budget exhausted"));
        if ((Steps & 255) == 0) SlowCheck(at);
    }
    void CheckStack(const Node* at);
    void NoteAlloc(const Node* at, qint64 bytes)
    {
        AllocSinceWalk += bytes;
        if (AllocSinceWalk > (32LL << 20)) WalkLive(at);
    }
    void WalkLive(const Node* at);
    void CheckLength(const Node* at, qint64 n) const
    {
        if (n > TScriptRun::MaxElements) Abort(at, QStringLiteral("Out of memory: %1 elements").arg(n));
    }

    qint64 NewObj(std::unique_ptr<ScriptObj> o);
    ScriptObj* Obj(const Node* at, qint64 h) const;  // run error for nil or freed
    ScriptObj* ObjOrNull(qint64 h) const;
    void FreeObj(const Node* at, qint64 h);
    void FreeAll();
    void Reset();
};

// Value defaults of a type (static arrays allocated).
Value DefaultValue(const Type* t);
// Formats a double as the run-time library's FloatToStr does.
QString FloatText(double d);
// Format('...', [args]) with the argument types beside the values.
QString FormatText(const Node* at, Ctx& c, const QString& fmt, const std::vector<Value>& args,
                   const std::vector<const Type*>& types);

// Compiles one routine heading (host declarations).
bool ParseHeading(const QString& text, HostTable& table, Signature& sig, QString& error);
const Type* ParseTypeName(const QString& text, HostTable& table, QString& error);

// Compiles a whole program.
std::unique_ptr<Program> CompileProgram(const QString& source,
                                        std::shared_ptr<const HostTable> host,
                                        std::vector<TScriptMessage>& messages);

}  // namespace cxs
