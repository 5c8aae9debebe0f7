#pragma once

#include "Persistent.h"
#include "RuleInterfaces.h"
#include "StringList.h"

#include <QMutex>
#include <QString>
#include <QStringList>

class TDmPSCVar;
class TDmRule;

// The external program a rule runs at one of its command moments
// ("DmCMDBefore" ...). The program gets its arguments as argv items, never
// through a shell of ours: the command line is split first and each item
// then has its macros expanded on its own, so a value stays inside its
// argument whatever it holds. A shell or interpreter runs only where the
// administrator names one (also behind env, sudo, nice and other wrappers);
// values then travel as its parameters or as the CX_ variables of its
// environment (CX_SFN ...), never in its code.
// Each run has its own process runner and output list, so the rule's two
// threads may run the same module at once. The wait ends when the program
// ends or the calling rule thread is told to stop.
class TDmCommand : public TPersistent, public IRuleCommand {
    Q_OBJECT
    Q_PROPERTY(QString ApplicationName READ ApplicationName WRITE SetApplicationName)
    Q_PROPERTY(QString CommandLine READ CommandLine WRITE SetCommandLine)
    Q_PROPERTY(QString CurrentDirectory READ CurrentDirectory WRITE SetCurrentDirectory)
    Q_PROPERTY(bool UseWaitForTerminate READ UseWaitForTerminate WRITE SetUseWaitForTerminate)
    Q_PROPERTY(int ShowWindow READ ShowWindow WRITE SetShowWindow)
    Q_PROPERTY(bool UseExecuteOnce READ UseExecuteOnce WRITE SetUseExecuteOnce)
    Q_PROPERTY(bool UseExitCode2Continue READ UseExitCode2Continue WRITE SetUseExitCode2Continue)
    Q_PROPERTY(uint ExitCode2Continue READ ExitCode2ContinueValue WRITE SetExitCode2Continue)
    Q_PROPERTY(bool UseExitCode2Destination READ UseExitCode2Destination WRITE SetUseExitCode2Destination)
    Q_PROPERTY(TStringList* ExitCode2Destination READ ExitCode2DestinationData)
    Q_PROPERTY(bool UseTempDirCommand READ UseTempDirCommand WRITE SetUseTempDirCommand)
    Q_PROPERTY(bool UseRedirect READ UseRedirect WRITE SetUseRedirect)
    Q_PROPERTY(bool UseSeparateError READ UseSeparateError WRITE SetUseSeparateError)
    Q_PROPERTY(bool UseRedirectToVSA READ UseRedirectToVSA WRITE SetUseRedirectToVSA)
    Q_PROPERTY(int RedirectToVSALineNo READ RedirectToVSALineNo WRITE SetRedirectToVSALineNo)
public:
    // Captured output kept per run; past it one "output truncated" line ends it.
    static constexpr qint64 kOutputBound = 16 * 1024 * 1024;

    Q_INVOKABLE explicit TDmCommand(QObject* parent = nullptr);
    ~TDmCommand() override;

    // The rule whose log, threads and script variables a run uses.
    void SetRule(TDmRule* rule) { FRule = rule; }
    TDmRule* Rule() const { return FRule; }

    // Runs the command once; never throws. The result is the program's exit
    // code (0..255), 128 + the signal that ended it, 0 for a program started
    // without waiting, or DidNotRun (not started, refused, or ended by the
    // calling thread's stop; the reason is logged at level 1).
    quint32 Execute(const QString& _StepInfo, bool _Debug, const QString& _FileName, const QString& _FilePath,
                    const QString& _FileSubPath, const QString& _OutputFileName,
                    const QString& _OutputFilePath, TDmPSCVar* _PSCVar);
    // The same with the rule's own script variables.
    quint32 Execute(const QString& stepText, bool debug, const QString& fileName, const QString& filePath,
                    const QString& fileSubPath, const QString& outputName,
                    const QString& outputPath) override;

    // Why the settings can never run, as a run would log it: a command line
    // that does not split, or a macro in code that the program run reads.
    // Empty when they may run.
    QString SetupFault() const;

    // The lines the last finished run captured, and its result.
    QStringList CommandOutput() const;
    quint32 LastExitCode() const;

    const QString& ApplicationName() const { return FApplicationName; }
    void SetApplicationName(const QString& v) { FApplicationName = v; }
    const QString& CommandLine() const { return FCommandLine; }
    void SetCommandLine(const QString& v) { FCommandLine = v; }
    const QString& CurrentDirectory() const { return FCurrentDirectory; }
    void SetCurrentDirectory(const QString& v) { FCurrentDirectory = v; }
    bool UseWaitForTerminate() const { return FUseWaitForTerminate; }
    void SetUseWaitForTerminate(bool v) { FUseWaitForTerminate = v; }
    int ShowWindow() const { return FShowWindow; }
    void SetShowWindow(int v) { FShowWindow = v; }
    bool UseExecuteOnce() const override { return FUseExecuteOnce; }
    void SetUseExecuteOnce(bool v) { FUseExecuteOnce = v; }
    bool UseExitCode2Continue() const override { return FUseExitCode2Continue; }
    void SetUseExitCode2Continue(bool v) { FUseExitCode2Continue = v; }
    quint32 ExitCode2Continue() const override { return FExitCode2Continue; }
    uint ExitCode2ContinueValue() const { return FExitCode2Continue; }
    void SetExitCode2Continue(uint v) { FExitCode2Continue = v; }
    bool UseExitCode2Destination() const override { return FUseExitCode2Destination; }
    void SetUseExitCode2Destination(bool v) { FUseExitCode2Destination = v; }
    QStringList ExitCode2Destination() const override { return FExitCode2Destination->ToQStringList(); }
    TStringList* ExitCode2DestinationData() const { return FExitCode2Destination; }
    bool UseTempDirCommand() const { return FUseTempDirCommand; }
    void SetUseTempDirCommand(bool v) { FUseTempDirCommand = v; }
    bool UseRedirect() const { return FUseRedirect; }
    void SetUseRedirect(bool v) { FUseRedirect = v; }
    bool UseSeparateError() const { return FUseSeparateError; }
    void SetUseSeparateError(bool v) { FUseSeparateError = v; }
    bool UseRedirectToVSA() const { return FUseRedirectToVSA; }
    void SetUseRedirectToVSA(bool v) { FUseRedirectToVSA = v; }
    int RedirectToVSALineNo() const { return FRedirectToVSALineNo; }
    void SetRedirectToVSALineNo(int v) { FRedirectToVSALineNo = v; }

private:
    void Log(int level, const QString& text) const;

    TDmRule* FRule = nullptr;
    QString FApplicationName;
    QString FCommandLine;
    QString FCurrentDirectory;
    bool FUseWaitForTerminate = false;
    int FShowWindow = 0;
    bool FUseExecuteOnce = false;
    bool FUseExitCode2Continue = false;
    quint32 FExitCode2Continue = 0;
    bool FUseExitCode2Destination = false;
    TStringList* FExitCode2Destination;
    bool FUseTempDirCommand = false;
    bool FUseRedirect = false;
    bool FUseSeparateError = false;
    bool FUseRedirectToVSA = false;
    int FRedirectToVSALineNo = 0;

    mutable QMutex FLastLock;
    QStringList FCommandOutput;
    quint32 FExitCode2Terminate = 0;
};

// Captured output as the command keeps it: each text trimmed, blank texts
// dropped, a text that continues a partial line replaces what that line
// gave; at most bound bytes (UTF-8, one per line end), then one
// "output truncated" line and nothing more.
class TCommandOutput {
public:
    explicit TCommandOutput(qint64 bound = TDmCommand::kOutputBound) : FBound(bound) {}
    void Add(const QString& text, bool startsOnNewLine);
    const QStringList& Lines() const { return FLines; }
    bool Truncated() const { return FTruncated; }

private:
    qint64 FBound;
    QStringList FLines;
    qint64 FBytes = 0;
    qint64 FOpenBytes = 0;  // bytes of the open line's entry
    bool FOpen = false;     // the current console line has an entry (the last)
    bool FTruncated = false;
};

// Registers "TDmCommand" with the rule's module factory.
void RegisterDmCommandModules();
