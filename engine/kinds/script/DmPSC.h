#pragma once

// The script module: one per script hook of a rule and one per script
// destination. It holds the script text, compiles it when the text changed
// (or the last compile failed) and runs it for one file with the rule's
// script variables. Every run has its own state over the shared compiled
// program, so a test run in the editor may meet a run of the rule.

#include "DeliverySettings.h"
#include "GlobalRegEx.h"
#include "RuleDestinationInit.h"
#include "RuleInterfaces.h"
#include "ThreadStringList.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class TDmRule;
class TDmPSCVar;
class TRuleThread;
class TScriptProgram;

class TDmPSC : public TDmDeliveryRename, public IRuleScript, public IRenameTables {
    Q_OBJECT
    Q_PROPERTY(TStringList* ScriptList READ ScriptList)
    Q_PROPERTY(bool RegExDirIfExist MEMBER RegExDirIfExist)
public:
    Q_INVOKABLE explicit TDmPSC(QObject* parent = nullptr);
    ~TDmPSC() override;

    // The rule whose logging call, variables, run-time log and threads the
    // runs use (none: a run of its own, e.g. the editor's test).
    void SetOwnerRule(TDmRule* rule) { FRule = rule; }
    TDmRule* OwnerRule() const { return FRule; }
    // A module run by a thread of its own (the editor's test run): that
    // thread's stop request ends the run and its waits, and timeLimitMs (0:
    // the rules' limit) bounds it. Without a rule the run's log lines and
    // psLogWrite go to the compiler log only.
    void SetRunThread(TRuleThread* thread, qint64 timeLimitMs)
    {
        FRunThread = thread;
        FTimeLimitMs = timeLimitMs;
    }
    // Compiles text without running it: false with the compiler's messages
    // ("[Error] (line:col): text") when it does not compile.
    static bool CheckScript(const QString& text, QStringList& messages);

    // The script text; change it under LockCS while runs may happen.
    TStringList* ScriptList() const { return FScriptList.get(); }
    // The rename settings and the output name's case (1 lower, 2 upper) of
    // a script destination are the shared ones (DeliverySettings.h).
    bool RegExDirIfExist = false;

    // Rename tables of a script destination and their stored form.
    TRegExTable cdsRegexFile, cdsRegexDir;
    void SaveCdsFileRegexToData();
    void LoadCdsFileRegexFromData() override;
    void CloseCdsFileRegEx() override;
    void SaveCdsDirRegexToData();
    void LoadCdsDirRegexFromData() override;
    void CloseCdsDirRegEx() override;

    // The lines of the last compile and run (read under LockCS).
    TStringList* CompilerLog() const { return FCompilerLog.get(); }
    QStringList CompilerLogLines() const;
    // Filled by a script destination's script, emptied before each of its runs.
    TThreadStringList CtrlInfo;

    void LockCS() { FLock.lock(); }
    void UnlockCS() { FLock.unlock(); }
    // Whether the module holds a successful compile of its current text.
    bool Compiled() const;

    // One run for one file: 1 and the other values as the script left
    // psExitCode after a successful run, 0 after a compile or run error.
    // stepInfo and debug do not change the run; vars may be null.
    int Execute(const QString& _StepInfo, bool _Debug, const QString& _Filename, const QString& _ReadPath,
                const QString& _ReadSubPath, const QString& _FileChecksum, qint64 _Filesize,
                const QDateTime& _FileDateTime, quint32 _FileCounter, TDmPSCVar* _PSCVar,
                const QString& _RunTimeLog, const QString& _CtrlInfo);
    // The same for the owning rule's calls: the rule's variables and
    // run-time log, taken as the run starts.
    int Execute(const QString& stepName, bool debug, const QString& fileName, const QString& readPath,
                const QString& readSubPath, const QString& checksum, qint64 size, const QDateTime& dateTime,
                quint32 filesCounter, const QString& controlInfo) override;

private:
    struct TRunInput;
    int Run(const TRunInput& in);
    // The compiled program of the current text (null when it does not
    // compile), logging the compile lines into lines.
    std::shared_ptr<const TScriptProgram> ProgramFor(QStringList& lines, bool& usesRunTimeLog);
    void Log(QStringList& lines, int level, const QString& text) const;

    TDmRule* FRule = nullptr;
    TRuleThread* FRunThread = nullptr;
    qint64 FTimeLimitMs = 0;
    std::unique_ptr<TStringList> FScriptList;

    mutable std::recursive_mutex FLock;
    std::unique_ptr<TStringList> FCompilerLog;
    std::shared_ptr<const TScriptProgram> FProgram;
    QString FCompiledText;
    bool FUsesRunTimeLog = false;
};

// The constructor "TDmPSC" for the rule's factories (owner: the rule).
void RegisterDmPSCModule();
