/*
 * Runs a rule's script for a file and gives back its exit code, keeping the compiled program until
 * the script text changes. Both Execute forms pack their arguments into a TRunInput and call Run,
 * which gets the program from ProgramFor, sets the script's variables, bounds the run by the
 * thread's stop request and a deadline, and hands changed values back. FLock guards the cached
 * program and the last log but is not held while a script runs, so runs may overlap. A compile or
 * run failure gives 0. Two regex data sets are also loaded and saved here.
 */
#include "DmPSC.h"

#include "DateUtils.h"
#include "EventOptions.h"
#include "LogRunTime.h"
#include "RuleObject.h"
#include "Script.h"
#include "ScriptApi.h"
#include "ScriptVars.h"

#include <chrono>

namespace {

const QString kTag = QStringLiteral("[PSCRIPT]");

// One host for every module: the script API's tables are made once and
// shared by all compiled programs.
struct TSharedHost {
    TScriptHost Host;
    QString Error;
    TSharedHost()
    {
        // An empty Error is what the callers read as success, so a failure that left no text gets
        // one here.
        if (!RegisterScriptApi(Host, &Error) && Error.isEmpty()) Error = QStringLiteral("script API not registered");
    }
};

TSharedHost& SharedHost()
{
    // Made at the first call, once for all threads, and kept to the end of the process; a failed
    // registration is therefore not tried again.
    static TSharedHost host;
    return host;
}

// The index ties each name to TScriptValues: psVSA goes with Strings[0], psVSE with Strings[4],
// and the names in kFC with Contents in the same way. Changing the order here would swap values.
const QString kVS[5] = {QStringLiteral("psVSA"), QStringLiteral("psVSB"), QStringLiteral("psVSC"),
                        QStringLiteral("psVSD"), QStringLiteral("psVSE")};
const QString kFC[5] = {QStringLiteral("psFCA"), QStringLiteral("psFCB"), QStringLiteral("psFCC"),
                        QStringLiteral("psFCD"), QStringLiteral("psFCE")};

}  // namespace

// Meant for one call of Run: Vars is borrowed, and RunTimeLog may refer to the caller's
// parameters, so an instance must not be kept.
struct TDmPSC::TRunInput {
    QString FileName, ReadPath, ReadSubPath, Checksum, ControlInfo;
    qint64 Size = 0;
    QDateTime DateTime;
    quint32 Counter = 0;
    TDmPSCVar* Vars = nullptr;
    // The run-time log text, asked for only when the script reads psLRT.
    std::function<QString()> RunTimeLog;
};

TDmPSC::TDmPSC(QObject* parent)
    : TDmDeliveryRename(parent),
      FScriptList(std::make_unique<TStringList>()),
      FCompilerLog(std::make_unique<TStringList>())
{
    cdsRegexFile.SetActive(false);
    cdsRegexDir.SetActive(false);
}

TDmPSC::~TDmPSC() = default;

void TDmPSC::SaveCdsFileRegexToData()
{
    // A closed data set is not saved, so the stored text stays as it was.
    if (cdsRegexFile.Active()) cdsRegexFile.SaveToStrings(*FRegExFileData);
}

void TDmPSC::LoadCdsFileRegexFromData()
{
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}

void TDmPSC::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}

void TDmPSC::SaveCdsDirRegexToData()
{
    if (cdsRegexDir.Active()) cdsRegexDir.SaveToStrings(*FRegExDirData);
}

void TDmPSC::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}

void TDmPSC::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}

QStringList TDmPSC::CompilerLogLines() const
{
    std::lock_guard lock(FLock);
    QStringList lines;
    for (int i = 0; i < FCompilerLog->Count(); ++i) lines << FCompilerLog->Get(i);
    return lines;
}

bool TDmPSC::Compiled() const
{
    std::lock_guard lock(FLock);
    // Holds for the text as it stands now: after an edit this is false until ProgramFor has
    // compiled the new text.
    return FProgram && FCompiledText == FScriptList->Text();
}

void TDmPSC::Log(QStringList& lines, int level, const QString& text) const
{
    lines << text;
    if (FRule) FRule->UpdateLogging(0, level, kTag, text);
}

std::shared_ptr<const TScriptProgram> TDmPSC::ProgramFor(QStringList& lines, bool& usesRunTimeLog)
{
    // The lock covers the compile, so a second caller waits and then takes the finished program.
    // The shared pointer keeps a program alive for a run that still uses it after another thread
    // has replaced it. A failed compile leaves FProgram null, so the next run compiles again and
    // logs its messages again.
    std::lock_guard lock(FLock);
    const QString text = FScriptList->Text();
    if (FProgram && text == FCompiledText) {
        usesRunTimeLog = FUsesRunTimeLog;
        return FProgram;
    }
    FProgram.reset();
    FCompiledText = text;
    Log(lines, 1, QStringLiteral("Compiling.."));
    std::vector<TScriptMessage> messages;
    TSharedHost& host = SharedHost();
    if (host.Error.isEmpty())
        FProgram = TScriptProgram::Compile(text, &host.Host, &messages);
    else
        messages.push_back({0, 0, host.Error});
    if (FProgram) {
        // A plain text search, so psLRT in a comment also counts. That costs a needless log fetch,
        // while a miss would leave the variable unset.
        FUsesRunTimeLog = text.contains(QLatin1String("pslrt"), Qt::CaseInsensitive);
        Log(lines, 1, QStringLiteral("Compiled succesfully"));
    } else {
        Log(lines, 1, QStringLiteral("Compile error"));
        for (const TScriptMessage& m : messages) Log(lines, 1, QStringLiteral("Compiler Message: ") + m.ToString());
    }
    usesRunTimeLog = FUsesRunTimeLog;
    return FProgram;
}

// Compiles and throws the program away; the module's cached program and stored log lines stay
// untouched.
bool TDmPSC::CheckScript(const QString& text, QStringList& messages)
{
    TSharedHost& host = SharedHost();
    if (!host.Error.isEmpty()) {
        messages << TScriptMessage{0, 0, host.Error}.ToString();
        return false;
    }
    std::vector<TScriptMessage> found;
    if (TScriptProgram::Compile(text, &host.Host, &found)) return true;
    for (const TScriptMessage& m : found) messages << m.ToString();
    return false;
}

int TDmPSC::Run(const TRunInput& in)
{
    // Lines are gathered locally and stored at the end, so overlapping runs do not mix;
    // CompilerLogLines shows the run that stored its lines last.
    QStringList lines;
    bool usesRunTimeLog = false;
    const std::shared_ptr<const TScriptProgram> program = ProgramFor(lines, usesRunTimeLog);
    int result = 0;
    if (program) {
        TScriptRun run(program);
        // The preset decides for a script that does not touch psExitCode: it returns 1.
        run.SetInt(QStringLiteral("psExitCode"), 1);
        run.SetStr(QStringLiteral("psFileName"), in.FileName);
        run.SetStr(QStringLiteral("psFilePath"), in.ReadSubPath);
        run.SetStr(QStringLiteral("psSourcePath"), in.ReadPath);
        run.SetStr(QStringLiteral("psFileChecksum"), in.Checksum);
        run.SetInt(QStringLiteral("psFileSize"), in.Size);
        run.SetReal(QStringLiteral("psFileDateTime"), in.DateTime.isValid() ? QDateTimeToDateTime(in.DateTime) : 0.0);
        run.SetInt(QStringLiteral("psCounter"), in.Counter);
        TDmPSCVar::TScriptValues before;
        if (in.Vars) {
            run.SetStr(QStringLiteral("psDestinationID"), in.Vars->VarDestinationID());
            run.SetStr(QStringLiteral("psQST"), in.Vars->VarQuerySQLtxt());
            run.SetStr(QStringLiteral("psFSO"), in.Vars->VarSourceFileOrder());
            before = in.Vars->ScriptValues();
            for (int i = 0; i < 5; ++i) {
                run.SetStr(kVS[i], before.Strings[i]);
                run.SetStr(kFC[i], before.Contents[i]);
            }
        }
        if (usesRunTimeLog && in.RunTimeLog) run.SetStr(QStringLiteral("psLRT"), in.RunTimeLog());
        run.SetStr(QStringLiteral("psLCI"), in.ControlInfo);
        TScriptApiEnv env;
        env.Rule = FRule;
        // The rule thread that runs us: its stop request ends the run, and
        // every wait of the script with it.
        if (FRule) {
            if (FRule->SourceThread.IsCurrentThread())
                env.Thread = &FRule->SourceThread;
            else if (FRule->DestinationThread.IsCurrentThread())
                env.Thread = &FRule->DestinationThread;
        }
        if (!env.Thread && FRunThread && FRunThread->IsCurrentThread()) env.Thread = FRunThread;
        if (!FRule)
            env.Log = [&lines](int, const QString& tag, const QString& text) {
                lines << tag + QLatin1Char(' ') + text;
            };
        // The time limit is one deadline for the script's steps and its waits alike.
        if (const qint64 limit = FTimeLimitMs > 0 ? FTimeLimitMs : RuleEnv().ScriptTimeLimitMs.load(); limit > 0)
            env.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        // A Deadline of max means no limit. Without a thread or a limit no stop test is set at
        // all. The lambda holds copies of both values, so it does not depend on env.
        if (env.Thread || env.Deadline != std::chrono::steady_clock::time_point::max())
            run.SetStop([thread = env.Thread, deadline = env.Deadline] {
                return (thread && thread->Terminated()) || std::chrono::steady_clock::now() >= deadline;
            });
        // Only the address is passed, so env must stay alive until Execute has returned.
        run.SetUserData(&env);
        // The ten values are read back only after a run that ended normally; what a failed script
        // put into them is dropped.
        if (run.Execute()) {
            if (in.Vars) {
                // Only what the script changed: a value it left alone may
                // have been set meanwhile by a command or the other thread.
                TDmPSCVar::TScriptValues after;
                for (int i = 0; i < 5; ++i) {
                    after.Strings[i] = run.Str(kVS[i]);
                    after.Contents[i] = run.Str(kFC[i]);
                }
                in.Vars->ApplyScriptChanges(before, after);
            }
            result = int(run.Int(QStringLiteral("psExitCode")));
            Log(lines, 2, QStringLiteral("Execute succesfully, psExitCode = ") + QString::number(result));
        } else {
            const TScriptRunError& e = run.Error();
            // A stop request wins over the clock: if the thread was told to end, the error keeps
            // its own text even when the deadline has passed too.
            const bool timedOut = e.Bound && !(env.Thread && env.Thread->Terminated()) &&
                                  std::chrono::steady_clock::now() >= env.Deadline;
            Log(lines, 1,
                QStringLiteral("Execute error code: ") +
                    (timedOut ? QStringLiteral("Time limit exceeded") : e.Text) + QStringLiteral(" at ") +
                    QString::number(e.Routine) + QLatin1Char('.') + QString::number(e.Line));
            result = 0;
        }
    }
    std::lock_guard lock(FLock);
    FCompilerLog->Clear();
    for (const QString& line : lines) FCompilerLog->Add(line);
    return result;
}

int TDmPSC::Execute(const QString& _StepInfo, bool _Debug, const QString& _Filename, const QString& _ReadPath,
                    const QString& _ReadSubPath, const QString& _FileChecksum, qint64 _Filesize,
                    const QDateTime& _FileDateTime, quint32 _FileCounter, TDmPSCVar* _PSCVar,
                    const QString& _RunTimeLog, const QString& _CtrlInfo)
{
    (void)_StepInfo;
    (void)_Debug;
    TRunInput in;
    in.FileName = _Filename;
    in.ReadPath = _ReadPath;
    in.ReadSubPath = _ReadSubPath;
    in.Checksum = _FileChecksum;
    in.Size = _Filesize;
    in.DateTime = _FileDateTime;
    in.Counter = _FileCounter;
    in.Vars = _PSCVar;
    in.RunTimeLog = [&_RunTimeLog] { return _RunTimeLog; };
    in.ControlInfo = _CtrlInfo;
    return Run(in);
}

int TDmPSC::Execute(const QString& stepName, bool debug, const QString& fileName, const QString& readPath,
                    const QString& readSubPath, const QString& checksum, qint64 size, const QDateTime& dateTime,
                    quint32 filesCounter, const QString& controlInfo)
{
    (void)stepName;
    (void)debug;
    TRunInput in;
    in.FileName = fileName;
    in.ReadPath = readPath;
    in.ReadSubPath = readSubPath;
    in.Checksum = checksum;
    in.Size = size;
    in.DateTime = dateTime;
    in.Counter = filesCounter;
    in.ControlInfo = controlInfo;
    // Without a rule, Vars and RunTimeLog stay empty and Run skips what depends on them.
    if (FRule) {
        TDmPSCOptions* options = FRule->DmPSCOptions();
        in.Vars = options ? options->DmPSCVar() : nullptr;
        auto* logger = FRule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
        TThreadStringList* list = logger ? logger->LogList() : nullptr;
        // The log text is fetched only if Run calls this, that is when the script text names
        // psLRT.
        in.RunTimeLog = [list] { return list ? list->GetText() : QString(); };
    }
    return Run(in);
}

void RegisterDmPSCModule()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmPSC"), [](TDmRule& rule) -> QObject* {
        auto* module = new TDmPSC();
        module->SetOwnerRule(&rule);
        return module;
    });
}
