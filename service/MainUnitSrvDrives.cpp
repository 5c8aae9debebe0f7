// The host's network drives: mounted by their own worker from the start-up
// on, and at the stop only what this host mounted is unmounted again.

#include "GlobalProgram.h"
#include "HostDrives.h"
#include "MainUnitSrv.h"
#include "NetworkDrive.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

void TDmMainUnitSrv::StartNetworkDrives(TJvCustomAppStorage& settings)
{
    // Per host: the desktop program's mounts are never this host's to remove.
    HostStartNetworkDrives(settings, FFolders.Data + ProgramBaseName() + QStringLiteral("Srv.mounts"),
                           [this](const QString& line) { ProgramLog(line); });
}

void TDmMainUnitSrv::StopNetworkDrives()
{
    if (TDmNetworkDrive* drives = DmNetworkDrive()) {
        drives->StopAll();  // a mount command under way is cancelled, not waited for
        // The unmounts run beside the event loop, so that a second stop
        // request is heard and cuts them short (CancelNow); the stop's
        // deadline bounds them as well.
        QEventLoop loop;
        std::thread worker([&] {
            drives->UnmountOwn(&FStopCancel);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        drives->SetProgramLog(nullptr);
    }
    CreateDmNetworkDrive(false);
}
