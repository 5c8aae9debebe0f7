// Starting a program from a script. The command line is split into
// arguments without a shell, so a file name built into it stays one
// argument. A program that cannot start answers 4294967295 (never 0, which
// reads as success) and says why in the log; the rule's stop ends the
// program's whole process group and the wait, and so does the run's time
// limit.

#include "JvCreateProcess.h"
#include "ProcessStop.h"
#include "RuleThread.h"
#include "ScriptApiImpl.h"

namespace {

constexpr qint64 kFailed = 4294967295LL;

}  // namespace

void BindScriptApiProcess(TApiBinder& bind)
{
    bind("psCreateProcess", [](TScriptCall& c) {
        const QString app = c.Str(0), commandLine = c.Str(1);
        if (app.contains(QChar(0)) || commandLine.contains(QChar(0)) || c.Str(2).contains(QChar(0))) {
            ApiLog(c, 1, QStringLiteral("psCreateProcess: a name holds a NUL character"));
            c.ResultInt(kFailed);
            return;
        }
        TJvCreateProcess runner;
        runner.SetApplicationName(app);
        runner.SetCommandLine(commandLine);
        runner.SetCurrentDirectory(c.Str(2));
        runner.StartupInfo().DefaultWindowState = false;
        switch (c.Int(3)) {
        case 0: runner.StartupInfo().ShowWindow = swHide; break;
        case 1: runner.StartupInfo().ShowWindow = swMinimize; break;
        case 2: runner.StartupInfo().ShowWindow = swMaximize; break;
        default: runner.StartupInfo().ShowWindow = swNormal; break;
        }
        const bool wait = c.Bool(4);
        runner.SetWaitForTerminate(wait);
        runner.SetConsoleOptions(coOwnerData);
        QString error;
        if (!runner.Run(&error)) {
            ApiLog(c, 1, QStringLiteral("psCreateProcess ") + (app.isEmpty() ? commandLine : app) +
                             QStringLiteral(" could not be started: ") + error);
            c.ResultInt(kFailed);
            return;
        }
        if (!wait) {
            c.ResultInt(0);
            return;
        }
        TProcessStop stop;
        TRuleThread* thread = ApiEnv(c).Thread;
        const int hook = thread ? thread->AddCancelHook([&stop] { stop.Stop(); }) : 0;
        if (thread && thread->Terminated()) stop.Stop();
        // The run's time limit ends the program and the wait as the stop does.
        const TJvCPSOutcome outcome = runner.WaitFor(ApiEnv(c).Deadline, &stop);
        if (thread) thread->RemoveCancelHook(hook);
        switch (outcome) {
        case poExited:
        case poKilled: c.ResultInt(qint64(quint32(runner.ExitCode()))); break;
        case poStopped:
        case poTimedOut:
            ApiLog(c, 1, QStringLiteral("psCreateProcess ") + (app.isEmpty() ? commandLine : app) +
                             (outcome == poStopped ? QStringLiteral(" ended: the rule was told to stop")
                                                   : QStringLiteral(" ended: the script's time limit passed")));
            c.ResultInt(kFailed);
            break;
        default:
            ApiLog(c, 1, QStringLiteral("psCreateProcess ") + (app.isEmpty() ? commandLine : app) +
                             QStringLiteral(" failed: ") + runner.ErrorText());
            c.ResultInt(kFailed);
            break;
        }
    });
}
