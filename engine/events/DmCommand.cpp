#include "DmCommand.h"

#include "AppStorage.h"
#include "CommandLine.h"
#include "DateUtils.h"
#include "EventOptions.h"
#include "GlobalDebug.h"
#include "GlobalMacros.h"
#include "JvCreateProcess.h"
#include "ProcessStop.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleThread.h"
#include "ScriptVars.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <exception>

namespace {

const QString kTag = QStringLiteral("[COMMAND]");

qint64 Utf8Size(const QString& s)
{
    qint64 n = 0;
    for (QChar c : s) {
        const ushort u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

bool IsShell(const QString& program)
{
    static const QStringList shells = {QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("dash"),
                                       QStringLiteral("ash"), QStringLiteral("ksh"),  QStringLiteral("mksh"),
                                       QStringLiteral("zsh")};
    return shells.contains(QFileInfo(program.trimmed()).fileName());
}

// Index of the script a shell would run (the first operand after an option
// cluster holding "c"), -1 when the items give it none.
int ShellScriptIndex(const QStringList& items, int first)
{
    bool scriptNext = false;
    for (int i = first; i < items.size(); ++i) {
        const QString& a = items[i];
        const bool option = (a.startsWith(QLatin1Char('-')) || a.startsWith(QLatin1Char('+'))) && a.size() > 1 &&
                            a != QLatin1String("--");
        if (!option) {
            if (scriptNext || a == QLatin1String("--")) {
                if (a == QLatin1String("--")) continue;
                return i;
            }
            return -1;  // an operand before any -c: a script file, not a text
        }
        if (a == QLatin1String("-o") || a == QLatin1String("+o") || a == QLatin1String("-O") ||
            a == QLatin1String("+O")) {
            ++i;  // its option name
            continue;
        }
        if (a.startsWith(QLatin1Char('-')) && !a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('c')))
            scriptNext = true;
    }
    return -1;
}

// Ends a command's wait when the rule thread that runs it is told to stop.
class TStopLink {
public:
    explicit TStopLink(TRuleThread* thread) : FThread(thread)
    {
        if (!FThread) return;
        FHook = FThread->AddCancelHook([this] { FStop.Stop(); });
        if (FThread->Terminated()) FStop.Stop();
    }
    ~TStopLink()
    {
        if (FThread) FThread->RemoveCancelHook(FHook);
    }
    TStopLink(const TStopLink&) = delete;
    TStopLink& operator=(const TStopLink&) = delete;
    const TProcessStop* Stop() const { return FThread ? &FStop : nullptr; }

private:
    TRuleThread* FThread;
    int FHook = 0;
    TProcessStop FStop;
};

TRuleThread* CallingThread(TDmRule* rule)
{
    if (!rule) return nullptr;
    if (rule->SourceThread.IsCurrentThread()) return &rule->SourceThread;
    if (rule->DestinationThread.IsCurrentThread()) return &rule->DestinationThread;
    return nullptr;
}

}  // namespace

void TCommandOutput::Add(const QString& text, bool startsOnNewLine)
{
    if (startsOnNewLine) FOpen = false;
    if (FTruncated) return;
    const QString line = text.trimmed();
    if (line.isEmpty()) return;
    const qint64 size = Utf8Size(line) + 1;
    const qint64 total = FBytes - (FOpen ? FOpenBytes : 0) + size;
    if (total > FBound) {
        FLines.append(QStringLiteral("output truncated"));
        FTruncated = true;
        return;
    }
    if (FOpen)
        FLines.last() = line;
    else
        FLines.append(line);
    FBytes = total;
    FOpenBytes = size;
    FOpen = true;
}

TDmCommand::TDmCommand(QObject* parent) : TPersistent(parent), FExitCode2Destination(new TStringList)
{
    if (auto* rule = qobject_cast<TDmRule*>(parent)) FRule = rule;
}

TDmCommand::~TDmCommand()
{
    delete FExitCode2Destination;
}

void TDmCommand::Log(int level, const QString& text) const
{
    if (FRule) FRule->UpdateLogging(0, level, kTag, text);
}

QStringList TDmCommand::CommandOutput() const
{
    QMutexLocker g(&FLastLock);
    return FCommandOutput;
}

quint32 TDmCommand::LastExitCode() const
{
    QMutexLocker g(&FLastLock);
    return FExitCode2Terminate;
}

QString TDmCommand::SetupFault() const
{
    QStringList items;
    QString error;
    if (!SplitCommandLine(FCommandLine, items, &error)) return error;
    // Sample values: whether a macro is there, not what it gives.
    const TDateTime now = Now();
    auto expand = [&](const QString& text) {
        return ExpandMacros(text, QStringLiteral("f"), QStringLiteral("/p/"), QStringLiteral("s/"),
                            QStringLiteral("o"), QStringLiteral("/o/"), now, QString(), nullptr, QString());
    };
    const QString app = FApplicationName.trimmed();
    const bool shell = app.isEmpty() ? !items.isEmpty() && IsShell(items.first()) : IsShell(expand(app));
    const int first = app.isEmpty() || (!items.isEmpty() && IsShell(items.first())) ? 1 : 0;
    const int script = shell ? ShellScriptIndex(items, first) : -1;
    if (script >= 0 && expand(items[script]) != items[script])
        return QStringLiteral("a macro in the shell's script \"") + items[script] +
               QStringLiteral("\"; pass values after the script as its parameters ($1 ...)");
    return QString();
}

quint32 TDmCommand::Execute(const QString& stepText, bool debug, const QString& fileName, const QString& filePath,
                            const QString& fileSubPath, const QString& outputName, const QString& outputPath)
{
    return Execute(stepText, debug, fileName, filePath, fileSubPath, outputName, outputPath,
                   FRule ? FRule->PSCVar() : nullptr);
}

quint32 TDmCommand::Execute(const QString& _StepInfo, bool _Debug, const QString& _FileName,
                            const QString& _FilePath, const QString& _FileSubPath, const QString& _OutputFileName,
                            const QString& _OutputFilePath, TDmPSCVar* _PSCVar)
{
    TCommandOutput output;
    quint32 result = DidNotRun;
    auto didNotRun = [&](const QString& why) {
        Log(1, _StepInfo + QStringLiteral("Execute Command did not run: ") + why);
        result = DidNotRun;
    };
    try {
        const TDateTime now = Now();
        auto expand = [&](const QString& text) {
            return ExpandMacros(text, _FileName, _FilePath, _FileSubPath, _OutputFileName, _OutputFilePath, now,
                                _StepInfo, _PSCVar, QString());
        };
        // Split first, expand each item alone: a value never becomes a second
        // argument, a quote or a word of a shell.
        QStringList items;
        QString splitError;
        const QString app = expand(FApplicationName).trimmed();
        if (!SplitCommandLine(FCommandLine, items, &splitError)) {
            didNotRun(splitError);
        } else {
            const bool shell = app.isEmpty() ? !items.isEmpty() && IsShell(expand(items.first())) : IsShell(app);
            // The command line may name the program again as its first item.
            const int first = app.isEmpty() || (!items.isEmpty() && IsShell(items.first())) ? 1 : 0;
            const int script = shell ? ShellScriptIndex(items, first) : -1;
            QString refused;
            for (int i = 0; i < items.size(); ++i) {
                const QString expanded = expand(items[i]);
                if (i == script && expanded != items[i])
                    refused = QStringLiteral("a macro in the shell's script \"") + items[i] +
                              QStringLiteral("\"; pass values after the script as its parameters ($1 ...)");
                if (expanded.contains(QChar(0)))
                    refused = QStringLiteral("an argument holds a NUL character");
                items[i] = expanded;
            }
            if (app.contains(QChar(0))) refused = QStringLiteral("the program name holds a NUL character");
            const QString commandLine = JoinCommandLine(items);
            DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Command ") + app);
            DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Parameters ") + commandLine);
            if (!refused.isEmpty()) {
                didNotRun(refused);
            } else {
                TJvCreateProcess runner;
                runner.SetApplicationName(app);
                runner.SetCommandLine(commandLine);
                runner.SetCurrentDirectory(FCurrentDirectory);
                runner.StartupInfo().DefaultWindowState = false;
                switch (FShowWindow) {
                case 0: runner.StartupInfo().ShowWindow = swHide; break;
                case 1: runner.StartupInfo().ShowWindow = swMinimize; break;
                case 2: runner.StartupInfo().ShowWindow = swMaximize; break;
                default: runner.StartupInfo().ShowWindow = swNormal; break;
                }
                // A code that decides what follows is only known at the end.
                runner.SetWaitForTerminate(FUseWaitForTerminate || FUseExitCode2Continue ||
                                           FUseExitCode2Destination);
                TJvConsoleOptions options = coOwnerData;
                if (FUseRedirect || FUseRedirectToVSA) options |= coRedirect;
                if (FUseSeparateError) options |= coSeparateError;
                runner.SetConsoleOptions(options);
                runner.OnRead = [&output](TJvCreateProcess&, const QString& s, bool startsOnNewLine) {
                    output.Add(s, startsOnNewLine);
                };
                QString error;
                if (!runner.Run(&error)) {
                    didNotRun(error);
                } else if (runner.State() == psRunning) {
                    result = 0;  // started, nobody waits for its end
                } else {
                    TStopLink link(CallingThread(FRule));
                    switch (runner.WaitFor(TJvCreateProcess::TClock::time_point::max(), link.Stop())) {
                    case poExited:
                    case poKilled:
                        if (runner.ExitCode() < 0)
                            didNotRun(QStringLiteral("its end could not be seen"));
                        else
                            result = quint32(runner.ExitCode());
                        break;
                    case poStopped: didNotRun(QStringLiteral("ended by the rule's stop")); break;
                    default: didNotRun(runner.ErrorText()); break;
                    }
                }
            }
        }
        DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Last Error Code ") + QString::number(result));
        const QStringList& lines = output.Lines();
        if (!lines.isEmpty()) {
            if (FUseRedirect)
                for (const QString& line : lines) Log(1, QStringLiteral("Execute Command Output, ") + line);
            if (FUseRedirectToVSA && _PSCVar) {
                QString value;
                if (FRedirectToVSALineNo == 0) {
                    for (const QString& line : lines) value += line + QLatin1Char('\n');
                } else if (FRedirectToVSALineNo > 0 && FRedirectToVSALineNo <= lines.size()) {
                    value = lines[FRedirectToVSALineNo - 1];
                }
                _PSCVar->SetVarStringA(value);
            }
        }
    } catch (const std::exception& e) {
        DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Exception Error ") +
                             QString::fromLocal8Bit(e.what()));
        didNotRun(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        didNotRun(QStringLiteral("unknown error"));
    }
    QMutexLocker g(&FLastLock);
    FCommandOutput = output.Lines();
    FExitCode2Terminate = result;
    return result;
}

void RegisterDmCommandModules()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmCommand"), [](TDmRule& rule) -> QObject* {
        auto* command = new TDmCommand;
        command->SetRule(&rule);
        return command;
    });
    // The command options read themselves and their commands (the rule's hook wiring).
    RegisterRuleHookInits();
}
