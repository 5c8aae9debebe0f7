// The host's network drives: mounted by their own worker from the start-up
// on, and at the stop only what this host mounted is unmounted again.

#include "AppStorage.h"
#include "GlobalProgram.h"
#include "MainUnitSrv.h"
#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "StringList.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace {

// An argv template stored as a comma text; empty keeps the built-in one.
void ReadTemplate(TJvCustomAppStorage& settings, const QString& key, QStringList& argv)
{
    const QString text = settings.ReadString(key).trimmed();
    if (text.isEmpty()) return;
    TStringList list;
    list.SetCommaText(text);
    if (list.Count() > 0) argv = list.ToQStringList();
}

}  // namespace

void TDmMainUnitSrv::StartNetworkDrives(TJvCustomAppStorage& settings)
{
    TMountCommands commands;
    ReadTemplate(settings, QStringLiteral("Quillorex\\Options\\NetworkMountCommand"), commands.Mount);
    ReadTemplate(settings, QStringLiteral("Quillorex\\Options\\NetworkUnmountCommand"), commands.Unmount);
    const QString table =
        settings.ReadString(QStringLiteral("Quillorex\\Options\\NetworkMountTable")).trimmed();
    if (!table.isEmpty()) commands.MountTable = table;
    commands.CredentialsFolder = PrivateTempFolder();
    SetMountCommands(commands);

    if (!CreateDmNetworkDrive(true)) return;
    TDmNetworkDrive* drives = DmNetworkDrive();
    if (!drives || !ReadDmNetworkDrive(settings)) return;
    drives->SetProgramLog([this](const QString& line) { ProgramLog(line); });
    // Per host: the desktop program's mounts are never this host's to remove.
    drives->SetMountRecordFile(FFolders.Data + ProgramBaseName() + QStringLiteral("Srv.mounts"));
    drives->StartAll();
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
