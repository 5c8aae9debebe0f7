// The run lock the service shares with the desktop program: cycles start
// only while it is held, so the two hosts never run one rule at once.

#include "GlobalProgram.h"
#include "HostRules.h"
#include "MainUnitSrv.h"
#include "RuleObject.h"

#include <QTimer>

void TDmMainUnitSrv::InstallCycleGate()
{
    FRunLock.SetFileName(THostRunLock::FileNameFor(FFolders.Data, ProgramBaseName()));
    // The timer is made once, so a repeated call cannot connect a second retry.
    if (!tmrRunLock) {
        tmrRunLock = new QTimer(this);
        tmrRunLock->setInterval(1000);
        connect(tmrRunLock, &QTimer::timeout, this, &TDmMainUnitSrv::HoldRunLock);
    }
    HostInstallCycleGate(FClosing, FRunLock);
}

// Serves as both first attempt and timer slot: a failed try starts the one-second timer, and
// success, pausing or closing stops it.
void TDmMainUnitSrv::HoldRunLock()
{
    if (FClosing.load() || !FScanning) {
        tmrRunLock->stop();
        return;
    }
    QString error;
    bool heldByOther = false;
    if (FRunLock.TryHold(&error, &heldByOther)) {
        tmrRunLock->stop();
        // Logged only if the wait was logged before; a lock taken at the first try stays silent.
        if (FRunLockWaitLogged) ProgramLog(QStringLiteral("Run lock %1 taken: rules run").arg(FRunLock.FileName()));
        FRunLockWaitLogged = false;
        return;
    }
    // One line per wait, or the retries would add one each second.
    if (!FRunLockWaitLogged) {
        ProgramLog(heldByOther ? QStringLiteral("The desktop program %1 runs the rules of this data folder (run "
                                                "lock %2); the service waits for it to let go")
                                     .arg(ProgramBaseName(), FRunLock.FileName())
                               : error);
        FRunLockWaitLogged = true;
    }
    if (!tmrRunLock->isActive()) tmrRunLock->start();
}

void TDmMainUnitSrv::ReleaseRunLockWhenPaused()
{
    // Runs with each status pass, so a pause with a busy rule keeps the lock and tries again at
    // the next pass, 200 ms later.
    if (FScanning || !FRunLock.Held()) return;
    if (FRunLock.ReleaseIfIdle([] { return HostAnyRuleBusy(); }))
        ProgramLog(QStringLiteral("Paused: run lock %1 let go").arg(FRunLock.FileName()));
}
