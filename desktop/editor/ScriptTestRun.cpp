/*
 * Runs a script once on a private module with two threads: the worker of FTask waits while FThread
 * executes the script. Start lays out the sample files, the script text and a copy of the
 * variables on the caller's thread, then gives FTask three routines, for the work, the cancel and
 * the finish. Work and finish share one TResult, which is read only after the worker has ended.
 * Stop has to come before the members go, since the routines hold plain pointers to them.
 */
#include "ScriptTestRun.h"

#include "DmPSC.h"
#include "RuleThread.h"
#include "ScriptVars.h"
#include "SetupTask.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <chrono>

TScriptTestRun::TScriptTestRun(QWidget* window, QAbstractButton* cancelButton, QObject* parent)
    : QObject(parent),
      FModule(std::make_unique<TDmPSC>()),
      FVars(std::make_unique<TDmPSCVar>()),
      FThread(std::make_unique<TRuleThread>("ScriptTest")),
      FTask(new TSetupTask(window, cancelButton, this))
{
    FModule->setObjectName(QStringLiteral("DmPSCTest"));
}

// FTask is a child object and would be deleted only after the unique pointers, so both threads are
// ended here while the module and variables still exist.
TScriptTestRun::~TScriptTestRun()
{
    Stop();
}

bool TScriptTestRun::Running() const
{
    return FTask->Running();
}

void TScriptTestRun::Cancel()
{
    FTask->Cancel();
}

void TScriptTestRun::Stop()
{
    // The task goes first: its cancel ends the script and its worker waits on FThread, so nothing
    // is waiting there any more when that thread is joined.
    FTask->Stop();
    FThread->StopAndJoin();
}

QString TScriptTestRun::Folder() const
{
    return FDir && FDir->isValid() ? FDir->path() : QString();
}

bool TScriptTestRun::MakeSample(TSample sample, QString& name, QString& readPath, QString& subPath, QString& error)
{
    // A folder of our own, readable by us alone: a script acting on its
    // sample paths touches nothing else, and no other user sees the file.
    if (!FDir) {
        // Made on first use and kept for later runs; it is removed with its contents when this
        // object goes.
        FDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/CorventaXScriptTest-XXXXXX"));
        if (!FDir->isValid()) {
            error = QStringLiteral("The test folder could not be made: ") + FDir->errorString();
            // Dropped, so that the next start tries again instead of taking the failed folder for
            // a made one.
            FDir.reset();
            return false;
        }
        QFile::setPermissions(FDir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString root = FDir->path() + QLatin1Char('/');
    if (sample == smDestination) {
        subPath = root + QStringLiteral("Source/");
        readPath = subPath + QStringLiteral("SubDir/");
        name = QStringLiteral("Example.txt");
        QFile file(readPath + name);
        // mkpath has to come first, as open cannot create a file in a missing folder. A file that
        // exists is left as it is, so a later run finds what an earlier script wrote to it.
        if (!QDir().mkpath(readPath) || (!file.exists() && !file.open(QIODevice::WriteOnly))) {
            error = QStringLiteral("The test file could not be made: ") + readPath + name;
            return false;
        }
        return true;
    }
    QTemporaryFile file(root + QStringLiteral("LFMXXXXXX.tmp"));
    // The file must outlive this local object, so the finish in Start deletes it, and the failure
    // branch below removes it by hand.
    file.setAutoRemove(false);
    if (!file.open() || file.write("temporary text file\n") < 0 || !file.flush()) {
        error = QStringLiteral("The test file could not be made in ") + root + QStringLiteral(": ") + file.errorString();
        file.remove();
        return false;
    }
    name = QFileInfo(file.fileName()).fileName();
    readPath = root;
    subPath = root;
    return true;
}

bool TScriptTestRun::Start(const QStringList& script, const TDmPSCVar* vars, TSample sample,
                           const QList<QWidget*>& disable, std::function<void(const TResult&)> done, QString* error)
{
    if (Running()) return false;
    QString name, readPath, subPath, why;
    if (!MakeSample(sample, name, readPath, subPath, why)) {
        if (error) *error = why;
        return false;
    }
    // Emptied and refilled under one lock, so that nobody who takes the lock sees half a script.
    FModule->LockCS();
    FModule->ScriptList()->Clear();
    for (const QString& line : script) FModule->ScriptList()->Add(line);
    FModule->UnlockCS();
    FModule->SetRunThread(FThread.get(), TimeLimitMs);
    // A copy: what the script sets stays in the test.
    FVars = std::make_unique<TDmPSCVar>();
    if (vars) FVars->Assign(*vars);
    // Cleared before the task starts; any later and it could wipe out a Cancel.
    FCancelled.store(false);

    auto result = std::make_shared<TResult>();
    // Only the hook's sample is deleted after the run; for a destination this stays empty and its
    // file remains in the folder.
    const QString tempFile = sample == smHook ? readPath + name : QString();
    TDmPSC* module = FModule.get();
    TDmPSCVar* copy = FVars.get();
    TRuleThread* thread = FThread.get();
    auto work = [=, this]() -> QString {
        const QDateTime now = QDateTime::currentDateTime();
        const bool started = thread->Execute(
            [=] {
                result->ExitCode = module->Execute(QString(), false, name, readPath, subPath, QString(), 0, now, 0,
                                                   copy, QStringLiteral("RunTime Log"), QStringLiteral("Control Info"));
            },
            {}, [result](const QString& message, const QString&) { result->Error = message; });
        if (!started) return QStringLiteral("The test could not be started");
        // A Cancel that came before the run began.
        if (FCancelled.load()) thread->Terminate();
        // A cancel does not break this loop: it ends the script, and that ends the wait.
        while (!thread->WaitFor(std::chrono::milliseconds(200))) {
        }
        return QString();
    };
    auto cancel = [this, thread] {
        // The flag goes up before Terminate. Either the script has begun and Terminate reaches it,
        // or the work sees the flag right after beginning it.
        FCancelled.store(true);
        thread->Terminate();
    };
    auto finished = [this, result, tempFile, done = std::move(done)](const QString& failure) {
        if (!tempFile.isEmpty()) QFile::remove(tempFile);
        result->Log = FModule->CompilerLogLines();
        // What the script's own thread reported wins over the task's text.
        if (!failure.isEmpty() && result->Error.isEmpty()) result->Error = failure;
        if (done) done(*result);
    };
    if (FTask->Start(disable, work, cancel, finished)) return true;
    // The finish never runs for a refused start, so the sample goes here.
    if (!tempFile.isEmpty()) QFile::remove(tempFile);
    return false;
}
