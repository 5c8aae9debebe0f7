// The main window's service setup: the one service setup window over the
// service program beside this program.

#include "MainForm.h"

#include "DmServers.h"
#include "GlobalProgram.h"
#include "TfrmExportToRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>

TServiceControlOptions TfrmMain::ServiceOptions() const
{
    if (FServiceOptions) return *FServiceOptions;
    // Both programs come out of one build folder and are installed side by side.
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(ProgramBaseName() + QStringLiteral("Srv"));
    return TServiceControl::DefaultOptions(ProgramBaseName(), program);
}

void TfrmMain::SetServiceOptions(const TServiceControlOptions& options)
{
    FServiceOptions = std::make_shared<TServiceControlOptions>(options);
}

TfrmExportToRegistry* TfrmMain::ServiceSetupWindow() const
{
    return frmExportToRegistry.data();
}

void TfrmMain::mniServiceClick()
{
    if (!frmExportToRegistry) {
        TServiceSetupHost host;
        host.Scanning = [this] { return FScanning; };
        host.StopScanning = [this] {
            if (FScanning) mniCommonScanningClick();
        };
        host.StopServers = [] {
            if (TDmServers* servers = DmServers()) servers->StopAll();
        };
        frmExportToRegistry = new TfrmExportToRegistry(ServiceOptions(), std::move(host), this);
    }
    frmExportToRegistry->show();
    frmExportToRegistry->raise();
    frmExportToRegistry->activateWindow();
}
