/*
 * Runs a rule's configured command and keeps its exit code and output. Execute() splits the
 * command line, expands the macros in each item, lets CodeFault() compare the command before and
 * after expansion, then starts the process and waits if an option needs its end. SetupFault()
 * makes the same comparison with sample values, without starting anything. Output gathers in a
 * bounded TCommandOutput, and the result is published under FLastLock, which the getters take too.
 * Refusals, failed starts and exceptions are logged and end as DidNotRun.
 */
#include "DmCommand.h"

#include "AppStorage.h"
#include "CommandCode.h"
#include "CommandLine.h"
#include "DateUtils.h"
#include "EventOptions.h"
#include "FileNameBytes.h"
#include "GlobalDebug.h"
#include "GlobalMacros.h"
#include "JvCreateProcess.h"
#include "ProcessStop.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleThread.h"
#include "ScriptVars.h"

#include <QMutexLocker>

#include <exception>
#include <functional>

#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[COMMAND]");

// Counts the UTF-8 bytes without building the encoded string. Each half of a surrogate pair counts
// 2, which makes the 4 bytes of the whole character; "a€" gives 1 + 3 = 4.
qint64 Utf8Size(const QString& s)
{
    qint64 n = 0;
    for (QChar c : s) {
        const ushort u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

// The argv a run may start, each with the argv index of the command line's
// first item: a program named apart may be named again as that item, which
// the runner then drops.
struct TArgv {
    QStringList Argv;
    int Offset;
};

// With the program "/bin/sh" and the items "sh", "-c", "x", the choices are "/bin/sh sh -c x" and
// "/bin/sh -c x". CodeFault() goes through both, because the code words sit at different places in
// them. Without a separate program name the items already are the whole argv.
QList<TArgv> ArgvChoices(const QString& app, const QStringList& items)
{
    if (app.isEmpty()) return {{items, 0}};
    QList<TArgv> out{{QStringList{app} + items, 1}};
    if (!items.isEmpty()) out.append({QStringList{app} + items.mid(1), 0});
    return out;
}

// Why the expanded command may not run: a macro inside code that the program
// finally started (behind any wrappers) reads, or values that change which
// program that is or which words it reads as code. Empty when it may run.
QString CodeFault(const QString& app, const QStringList& items, const QString& expandedApp,
                  const QStringList& expandedItems)
{
    const QList<TArgv> raw = ArgvChoices(app, items);
    const QList<TArgv> expanded = ArgvChoices(expandedApp, expandedItems);
    for (int v = 0; v < raw.size() && v < expanded.size(); ++v) {
        const TCommandCode code = FindCommandCode(raw[v].Argv);
        // For sh -c "echo %SFN" the script is word 2, and expansion changes it, so the run is
        // refused. In sh -c 'echo "$1"' x %SFN the macro is word 4, a plain parameter, and passes.
        for (int i : code.Code) {
            if (raw[v].Argv[i] == expanded[v].Argv[i]) continue;
            if (code.Shell)
                return QStringLiteral("a macro in the shell's script \"") + raw[v].Argv[i] +
                       QStringLiteral(
                           "\"; pass values after the script as its parameters ($1 ...) or read them "
                           "from the CX_ variables ($CX_SFN ...)");
            return QStringLiteral("a macro in the code that ") + code.Program + QStringLiteral(" runs \"") +
                   raw[v].Argv[i] +
                   QStringLiteral("\"; pass values as its arguments or read them from the CX_ variables");
        }
        // Catches values that shift the roles of the words although no code word changed. In "env
        // %SFN ls" the program is word 1, but if the value is "A=b", env takes it as a variable
        // and the program becomes word 2.
        if (FindCommandCode(expanded[v].Argv) != code)
            return QStringLiteral("a value changes which program runs or which of its arguments are code");
    }
    return QString();
}

// The macro values of a run as variables of the program's environment, so
// that a script can read them in place of having them written into it.
QStringList MacroEnvironment(const std::function<QString(const QString&)>& expand)
{
    static const char* const codes[] = {"SFN", "SFW", "SFE", "SFP", "SFS", "SFD", "SPN", "SDN", "DFN",
                                        "DFP", "DFD", "RRN", "VSA", "VSB", "VSC", "VSD", "VSE"};
    QStringList ours;
    QStringList names;
    for (const char* code : codes) {
        const QString name = QStringLiteral("CX_") + QLatin1String(code);
        // The name is noted even if its value is left out below, so an inherited variable of that
        // name can't be mistaken for this run's value.
        names << name;
        const QString value = expand(QLatin1Char('%') + QLatin1String(code));
        // An environment entry is a C string and would be cut at the NUL.
        if (!value.contains(QChar(0))) ours << name + QLatin1Char('=') + value;
    }
    QStringList env;
    for (char** e = environ; e && *e; ++e) {
        const QString entry = NameFromBytes(QByteArray(*e));
        // Inherited entries with one of our names are dropped, so the program doesn't find two
        // values for the same variable.
        if (!names.contains(entry.section(QLatin1Char('='), 0, 0))) env << entry;
    }
    return env + ours;
}

// Ends a command's wait when the rule thread that runs it is told to stop.
class TStopLink {
public:
    explicit TStopLink(TRuleThread* thread) : FThread(thread)
    {
        if (!FThread) return;
        FHook = FThread->AddCancelHook([this] { FStop.Stop(); });
        // Checked after the hook is added: a stop that came before the hook was in place would
        // otherwise go unnoticed, and the wait would go on. In the reverse order, a stop between
        // the two steps would be lost.
        if (FThread->Terminated()) FStop.Stop();
    }
    ~TStopLink()
    {
        // The hook holds this object's address, so it must be gone before FStop is destroyed.
        // Copying is disabled for the same reason.
        if (FThread) FThread->RemoveCancelHook(FHook);
    }
    TStopLink(const TStopLink&) = delete;
    TStopLink& operator=(const TStopLink&) = delete;
    // Null without a rule thread; the wait then has no stop to listen to.
    const TProcessStop* Stop() const { return FThread ? &FStop : nullptr; }

private:
    TRuleThread* FThread;
    int FHook = 0;
    TProcessStop FStop;
};

// Compares the current thread with the rule's two threads. A call from another thread gets null,
// so stopping the rule does not end that command's wait.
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
    // Done before the early returns, so even a blank piece closes the open line and the next text
    // is appended instead of replacing it.
    if (startsOnNewLine) FOpen = false;
    if (FTruncated) return;
    const QString line = text.trimmed();
    if (line.isEmpty()) return;
    const qint64 size = Utf8Size(line) + 1;
    // A piece that replaces the open line first gives back that line's bytes. With "hello" open (6
    // bytes with its line end) and FBytes at 6, "hello you" makes 6 - 6 + 10 = 10. A total equal
    // to the bound still fits.
    const qint64 total = FBytes - (FOpen ? FOpenBytes : 0) + size;
    if (total > FBound) {
        FLines.append(QStringLiteral("output truncated"));
        // From here on nothing is added, so the marker appears once and stays the last line.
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
    // Stays null under another kind of parent or none, until SetRule() supplies the rule. Log()
    // drops its messages meanwhile.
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
    // Execute() may replace the list on another thread, so it is copied under the lock.
    QMutexLocker g(&FLastLock);
    return FCommandOutput;
}

quint32 TDmCommand::LastExitCode() const
{
    QMutexLocker g(&FLastLock);
    return FExitCode2Terminate;
}

// Returns the reason why the command would be refused, or an empty string. Passing here doesn't
// settle it: a real value can still shift the program or its code words, so Execute() checks again
// with the values of the run.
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
    QStringList expanded;
    for (const QString& item : items) expanded << expand(item);
    const QString fault = CodeFault(app, items, expand(app).trimmed(), expanded);
    if (!fault.isEmpty()) return fault;
    return QString();
}

quint32 TDmCommand::Execute(const QString& stepText, bool debug, const QString& fileName,
                            const QString& filePath, const QString& fileSubPath, const QString& outputName,
                            const QString& outputPath)
{
    return Execute(stepText, debug, fileName, filePath, fileSubPath, outputName, outputPath,
                   FRule ? FRule->PSCVar() : nullptr);
}

quint32 TDmCommand::Execute(const QString& _StepInfo, bool _Debug, const QString& _FileName,
                            const QString& _FilePath, const QString& _FileSubPath,
                            const QString& _OutputFileName, const QString& _OutputFilePath,
                            TDmPSCVar* _PSCVar)
{
    // Declared outside the try block: the read callback refers to it for as long as the runner
    // lives, and the lines collected before an exception are still published at the end.
    TCommandOutput output;
    quint32 result = DidNotRun;
    // Resets the result as well as logging, so a failure late in the run overrides an exit code
    // already taken.
    auto didNotRun = [&](const QString& why) {
        Log(1, _StepInfo + QStringLiteral("Execute Command did not run: ") + why);
        result = DidNotRun;
    };
    try {
        const TDateTime now = Now();
        auto expand = [&](const QString& text) {
            return ExpandMacros(text, _FileName, _FilePath, _FileSubPath, _OutputFileName, _OutputFilePath,
                                now, _StepInfo, _PSCVar, QString());
        };
        // Split first, expand each item alone: a value never becomes a second
        // argument, a quote or a word of a shell.
        QStringList items;
        QString splitError;
        const QString app = expand(FApplicationName).trimmed();
        if (!SplitCommandLine(FCommandLine, items, &splitError)) {
            didNotRun(splitError);
        } else {
            QStringList expanded;
            QString refused;
            for (const QString& item : items) {
                expanded << expand(item);
                // Program arguments are C strings, so the program would see the value cut off at
                // the NUL.
                if (expanded.last().contains(QChar(0)))
                    refused = QStringLiteral("an argument holds a NUL character");
            }
            // Has to come before items is overwritten, since the comparison needs the unexpanded
            // words. The program name is trimmed on both sides so that blanks alone don't count as
            // a difference.
            if (refused.isEmpty()) refused = CodeFault(FApplicationName.trimmed(), items, app, expanded);
            items = expanded;
            if (app.contains(QChar(0))) refused = QStringLiteral("the program name holds a NUL character");
            const QString commandLine = JoinCommandLine(items);
            // Logged before the refusal is acted on, so the debug log also shows commands that
            // were not started.
            DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Command ") + app);
            DebugLog(_Debug, _StepInfo + QStringLiteral("Execute Command, Parameters ") + commandLine);
            if (!refused.isEmpty()) {
                didNotRun(refused);
            } else {
                TJvCreateProcess runner;
                runner.SetApplicationName(app);
                runner.SetCommandLine(commandLine);
                runner.SetCurrentDirectory(FCurrentDirectory);
                runner.SetEnvironment(MacroEnvironment(expand));
                runner.StartupInfo().DefaultWindowState = false;
                switch (FShowWindow) {
                    case 0:
                        runner.StartupInfo().ShowWindow = swHide;
                        break;
                    case 1:
                        runner.StartupInfo().ShowWindow = swMinimize;
                        break;
                    case 2:
                        runner.StartupInfo().ShowWindow = swMaximize;
                        break;
                    default:
                        runner.StartupInfo().ShowWindow = swNormal;
                        break;
                }
                // A code that decides what follows is only known at the end.
                runner.SetWaitForTerminate(FUseWaitForTerminate || FUseExitCode2Continue ||
                                           FUseExitCode2Destination);
                TJvConsoleOptions options = coOwnerData;
                // Either use of the output needs the redirect: writing it to the log or storing it
                // in the variable.
                if (FUseRedirect || FUseRedirectToVSA) options |= coRedirect;
                if (FUseSeparateError) options |= coSeparateError;
                runner.SetConsoleOptions(options);
                runner.OnRead = [&output](TJvCreateProcess&, const QString& s, bool startsOnNewLine) {
                    output.Add(s, startsOnNewLine);
                };
                QString error;
                const bool started = runner.Run(&error);
                // Nothing is written to a command: its input ends at once.
                if (started) runner.CloseInput();
                if (!started) {
                    didNotRun(error);
                } else if (runner.State() == psRunning) {
                    result = 0;  // started, nobody waits for its end
                } else {
                    // Lives just for the wait. If the rule was told to stop while the process was
                    // starting, the constructor notices it and the wait ends. There is no time
                    // limit, so otherwise the command's own end is awaited.
                    TStopLink link(CallingThread(FRule));
                    switch (runner.WaitFor(TJvCreateProcess::TClock::time_point::max(), link.Stop())) {
                        case poExited:
                        case poKilled:
                            // A negative code means that the end is unknown. Cast to quint32, -1
                            // would become 4294967295 and look like a real exit code.
                            if (runner.ExitCode() < 0)
                                didNotRun(QStringLiteral("its end could not be seen"));
                            else
                                result = quint32(runner.ExitCode());
                            break;
                        case poStopped:
                            didNotRun(QStringLiteral("ended by the rule's stop"));
                            break;
                        default:
                            didNotRun(runner.ErrorText());
                            break;
                    }
                }
            }
        }
        DebugLog(_Debug,
                 _StepInfo + QStringLiteral("Execute Command, Last Error Code ") + QString::number(result));
        const QStringList& lines = output.Lines();
        // Output is passed on whatever the result, so the lines of a stopped command are still
        // logged. A command without output leaves the variable as it was.
        if (!lines.isEmpty()) {
            if (FUseRedirect)
                for (const QString& line : lines) Log(1, QStringLiteral("Execute Command Output, ") + line);
            if (FUseRedirectToVSA && _PSCVar) {
                QString value;
                // 0 joins all lines, each with a line break after it; other numbers count from 1.
                // With two lines, 2 gives the second, while 3 or a negative number sets the
                // variable to an empty string.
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
    // Taken only now, so the getters aren't blocked while the command runs. Both values change
    // under one lock, and a run that failed replaces the previous result too.
    QMutexLocker g(&FLastLock);
    FCommandOutput = output.Lines();
    FExitCode2Terminate = result;
    return result;
}

void RegisterDmCommandModules()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmCommand"), [](TDmRule& rule) -> QObject* {
        // Created without a parent, so the constructor can't find the rule and SetRule() has to
        // supply it.
        auto* command = new TDmCommand;
        command->SetRule(&rule);
        return command;
    });
    // The command options read themselves and their commands (the rule's hook wiring).
    RegisterRuleHookInits();
}
