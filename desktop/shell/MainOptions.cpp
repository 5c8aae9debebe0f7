// The main window's "Options": the application options and the backup
// folder, edited on copies and stored in one update before the live
// objects take them.

#include "MainForm.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "MainSettingsWrite.h"
#include "Persistent.h"
#include "TfrmAdvancedApp.h"
#include "TrayIcon.h"

#include <QCoreApplication>

// Edits the application options on copies and puts them into the live objects only once they are
// stored. WriteSettingsTogether opens one update, writes each object under its path and commits
// only if all of them were written; on failure it returns false with the reason in error.
// mniOptionsClick copies the live objects, runs the dialog, stores the copies and then assigns
// them back, so a cancelled or failed save leaves the live options as they were.
bool WriteSettingsTogether(TJvCustomAppStorage& settings, const QList<QPair<QString, const QObject*>>& objects,
                           QString& error)
{
    TJvCustomAppStorage::TUpdate update(settings);
    if (!update.Active()) {
        error = update.Error();
        return false;
    }
    for (const auto& o : objects) {
        if (!settings.WritePersistent(o.first, o.second)) {
            error = settings.LastError();
            return false;
        }
    }
    if (!update.Commit()) {
        error = update.Error();
        return false;
    }
    return true;
}

void TfrmMain::mniOptionsClick()
{
    TDmAdvancedApp* live = DmAdvancedApp();
    TDmBackupDB* liveBackup = FConfig ? FConfig->DmBackupDB() : nullptr;
    if (!live || !liveBackup || !FConfig->Connected()) return;
    TDmAdvancedApp app;
    Published::Assign(&app, live);
    TDmBackupDB backup;
    Published::Assign(&backup, liveBackup);

    TfrmAdvancedApp dialog(this);
    dialog.DefaultBackupPath = FFolders.Folders.Bak;
    dialog.SettingsDb = &FConfig->dbConfig();
    dialog.SettingsFile = FConfig->dbConfig().FileName();
    dialog.LoadFrom(app, backup);
    EditorPrompt().RunModal(dialog);
    // Leaves before anything is stored if the dialog was not saved or StoreTo refuses the values.
    if (!dialog.uaaSaveSetup || !dialog.StoreTo(app, backup)) return;
    // The present scanning state is recorded only if it is to be remembered; otherwise true is
    // stored, even while scanning is off.
    app.SetScanningState(app.SaveScanning() ? FScanning : true);

    QString error;
    if (!WriteSettingsTogether(FConfig->AppDBStore(),
                               {{TDmAdvancedApp::StoragePath, &app}, {QStringLiteral("Quillorex\\DmBackupDB"), &backup}},
                               error)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The options were not saved: ") + error);
        return;
    }
    Published::Assign(live, &app);
    Published::Assign(liveBackup, &backup);

    // The options are already stored and live here, so a failure is reported but undoes nothing.
    if (!SetRunAtStartup(ProgramBaseName(), QCoreApplication::applicationFilePath(), app.RunAtStartup() ? 1 : 0))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("Set Run @ Startup Error"));

    // Minimizing to a tray that is not available would leave no icon to bring the window back.
    FMinimizeToTray = app.MinimizeToTray() && FTray->Available();
    FTray->SetVisible(TrayShown());
}
