#pragma once

// The rule scripts' language: an Object Pascal dialect compiled to a checked
// tree and walked by an interpreter. A compiled program is immutable; every
// run owns its globals, stack and objects, so one program can run on several
// threads at once.

#include "RtlTypes.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TStringList;

namespace cxs {
struct Program;
struct Ctx;
struct Value;
struct HostTable;
}  // namespace cxs

// The one exception type a host routine raises to fail; the script sees it as
// a run error it may catch.
class EScriptHost : public Exception {
public:
    using Exception::Exception;
};

class TScriptRun;

// Arguments and result of one call of a host routine. Index 0 is the first
// parameter. Strings are UTF-16; lists are the script's own objects.
class TScriptCall {
public:
    int Count() const { return int(FArgs.size()); }
    qint64 Int(int i) const;
    double Real(int i) const;
    bool Bool(int i) const;
    QChar Char(int i) const;
    QString Str(int i) const;
    TStringList* List(int i) const;  // nullptr for nil

    // var and out parameters
    void SetInt(int i, qint64 v);
    void SetReal(int i, double v);
    void SetBool(int i, bool v);
    void SetStr(int i, const QString& v);
    TStringList* SetNewList(int i);  // a new list owned by the run

    void ResultInt(qint64 v);
    void ResultReal(double v);
    void ResultBool(bool v);
    void ResultStr(const QString& v);
    TStringList* ResultNewList();  // a new list owned by the run, returned

    TScriptRun& Run() const { return *FRun; }

private:
    friend struct cxs::Ctx;
    friend struct HostCallAccess;
    TScriptCall(TScriptRun* run, cxs::Ctx* ctx) : FRun(run), FCtx(ctx) {}
    const cxs::Value& Arg(int i) const;
    cxs::Value& VarArg(int i) const;
    TScriptRun* FRun;
    cxs::Ctx* FCtx;
    std::vector<cxs::Value*> FArgs;
    std::vector<bool> FByRef;
    cxs::Value* FResult = nullptr;
};

using TScriptHostFn = std::function<void(TScriptCall&)>;

// What the host adds to the language: routines declared as Pascal headings,
// bound by name without regard to case, and typed variables the caller sets
// before a run and reads after it. Programs share the host's tables, so
// declare and bind everything before the first compile.
class TScriptHost {
public:
    TScriptHost();
    ~TScriptHost();
    TScriptHost(const TScriptHost&) = delete;
    TScriptHost& operator=(const TScriptHost&) = delete;

    // "function Name(params): Type;" or "procedure Name(params);". A repeat
    // with the same parameters and result merges into the first.
    bool Declare(const QString& heading, QString* error = nullptr);
    // Binds a declared routine; false when no routine has that name.
    bool Bind(const QString& name, TScriptHostFn fn);
    // A variable of a named type ("LongInt", "String", "Double", ...).
    bool AddVariable(const QString& name, const QString& typeName, QString* error = nullptr);

    int RoutineCount() const;
    std::shared_ptr<const cxs::HostTable> Table() const { return FTable; }

private:
    std::shared_ptr<cxs::HostTable> FTable;
};

struct TScriptMessage {
    int Line = 0;
    int Col = 0;
    QString Text;
    QString ToString() const;  // "[Error] (line:col): text"
};

class TScriptProgram {
public:
    static constexpr int MaxSource = 1 << 20;  // UTF-16 units
    static constexpr int MaxMessages = 20;

    // Null when the source does not compile; the messages say why.
    static std::shared_ptr<const TScriptProgram> Compile(const QString& source,
                                                         const TScriptHost* host,
                                                         std::vector<TScriptMessage>* messages);
    ~TScriptProgram();
    const cxs::Program& Impl() const { return *FImpl; }

private:
    TScriptProgram() = default;
    std::unique_ptr<cxs::Program> FImpl;
};

struct TScriptRunError {
    QString Text;
    int Routine = 0;  // 0 the main block, then routines in declaration order
    QString RoutineName;
    int Line = 0;
    int Col = 0;
    bool Bound = false;  // a limit or the stop ended the run
};

class TScriptRun {
public:
    static constexpr int MaxDepth = 1000;
    static constexpr qint64 MaxElements = 64LL * 1024 * 1024;
    static constexpr qint64 MaxLiveBytes = 512LL * 1024 * 1024;

    explicit TScriptRun(std::shared_ptr<const TScriptProgram> program);
    ~TScriptRun();
    TScriptRun(const TScriptRun&) = delete;
    TScriptRun& operator=(const TScriptRun&) = delete;

    void SetStepBudget(qint64 steps);                // back-edges and calls
    void SetTimeLimit(qint64 ms);                    // 0: none
    void SetStop(std::function<bool()> stop);        // polled with the steps
    void SetUserData(void* data) { FUserData = data; }
    void* UserData() const { return FUserData; }

    // Host variables, by name without regard to case; false for an unknown
    // name or a type that does not fit.
    bool SetInt(const QString& name, qint64 v);
    bool SetReal(const QString& name, double v);
    bool SetBool(const QString& name, bool v);
    bool SetStr(const QString& name, const QString& v);
    qint64 Int(const QString& name) const;
    double Real(const QString& name) const;
    bool Bool(const QString& name) const;
    QString Str(const QString& name) const;

    // Runs the main block once; false on a run error. Host variables keep
    // their values between runs, the script's own globals start afresh.
    bool Execute();
    const TScriptRunError& Error() const { return FError; }

private:
    friend struct cxs::Ctx;
    int HostSlot(const QString& name) const;
    std::shared_ptr<const TScriptProgram> FProgram;
    std::unique_ptr<cxs::Ctx> FCtx;
    TScriptRunError FError;
    void* FUserData = nullptr;
};
