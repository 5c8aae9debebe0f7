// The start-up of the main window: configuration module, command line,
// program log, configuration database, global settings, rules into the
// list, network drives, which host scans, tray and status timer.

#include "SftpModule.h"
#include "AdvancedApp.h"
#include "AppStorage.h"
#include "BrowserOpen.h"
#include "Config.h"
#include "GlobalProgram.h"
#include "LockedFiles.h"
#include "LogHotLogger.h"
#include "MailSettings.h"
#include "MainForm.h"
#include "HostDrives.h"
#include "HostRules.h"
#include "IPCServer.h"
#include "MainUnitSrvRuleIO.h"
#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "Pictures.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleFolders.h"
#include "RuleObject.h"
#include "RulePopupWindows.h"
#include "SplashScreen.h"
#include "UserMode.h"
#include "TrayIcon.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <exception>

// Start-up runs in a fixed order and returns false with a text in error when the database cannot
// be opened or something throws. ReadGlobalSettings comes first on the open database, because
// LoadRules needs the id list, the sort flag and the mail setup it prepares. The run lock is asked
// for only after the rules are in the list, and SetScanningStatus then applies the outcome.
// FStartupComplete is set near the end; until then the status pass returns at once. ShowAtStart
// decides separately whether the window appears, and StopNetworkDrives is the counterpart of
// StartNetworkDrives.
bool TfrmMain::FormCreate(TfrmSplashScreen* splash, QString& error)
{
    try {
        // The configuration module and its program logger.
        FConfig = new TDmConfig();
        FGLogger = std::make_unique<THotLogger>();
        FGLogger->SetLogging(true);
        FGLogger->SetHisCnt(5);
        FGLogger->SetPrefixTag(QStringLiteral("{now}"));
        FConfig->SetLogSink([this](const QString& line) { ProgramLog(line); });
        FConfig->SetVersionText(ProgramVersion());
        CreateDmAdvancedApp(true);
        FConfig->SetGlobalVar(false);

        // Compared in upper case, so "/expert" works as well. FExpert later skips ApplyUserMode;
        // FMemLeak adds to the title text.
        for (const QString& arg : FArguments) {
            const QString a = arg.toUpper();
            if (a == QLatin1String("/MEMLEAK")) FMemLeak = true;
            if (a == QLatin1String("/EXPERT")) FExpert = true;
        }
        FLogNameList = std::make_unique<TStringList>();

        const TDataFolders& f = FFolders.Folders;
        // Only the folder handed to SetDataFolder loses its closing slash, "/srv/data/" becoming
        // "/srv/data". The code below appends file names straight to f.Data and so relies on the
        // slash being there.
        SetDataFolder(f.Data.endsWith(QLatin1Char('/')) ? f.Data.chopped(1) : f.Data);
        TRuleEnv& env = RuleEnv();
        env.BaseName = ProgramBaseName();
        env.VersionText = ProgramVersion();
        env.TempFolder = PrivateTempFolder();

        if (FGLogger->Logging()) {
            FProgramLogFile = f.Log + ProgramBaseName() + QStringLiteral(".log");
            FGLogger->SetFileName(FProgramLogFile);
            FGLogger->InitLogger();
            FLogNameList->Add(QStringLiteral("0;") + FProgramLogFile);
        }
        // These notes existed before the log had a file name, so they are written only now.
        for (const QString& note : FFolders.Notes) ProgramLog(note);

        FTitleText = QStringLiteral(" ") + ProgramBaseName() + QStringLiteral(" Quillorex v") + ProgramVersion();
        if (FMemLeak) FTitleText += QStringLiteral(" (Memleak Mode)");
        QCoreApplication::setApplicationName(ProgramBaseName());
        lblDataFolder->setText(QStringLiteral("Data folder: ") + f.Data);
        if (!FFolders.ServiceFolderWarning.isEmpty()) {
            lblServiceWarning->setText(FFolders.ServiceFolderWarning);
            lblServiceWarning->show();
            ProgramLog(FFolders.ServiceFolderWarning);
        }

        if (splash) splash->SetOperation(QStringLiteral("Opening the configuration database"));
        const QString database = f.Data + ProgramBaseName() + QStringLiteral(".sqlite");
        FConfig->SetBackupFolder(f.Bak);
        // Octal: read and write for the owner, nothing for others. Set before the open below, so
        // it is known when the file is opened.
        FConfig->SetFileMode(0600);
        if (!FConfig->OpenDBConfig(QString(), false, database)) {
            error = QStringLiteral("The configuration database %1 cannot be opened: %2")
                        .arg(database, FConfig->LastError());
            return false;
        }
        ReadGlobalSettings(FConfig->AppDBStore());
        SrvRegisterEngineModules(f.Log, false);
        SetSftpKnownHostsFile(f.Data + QStringLiteral("known_hosts"));
        SetRemoteBrowserOpener(&OpenRemoteBrowser);
        // The lock needs its file name before the cycle gate receives it and before
        // TakeRunLockForScanning tries to hold it.
        FRunLock.SetFileName(THostRunLock::FileNameFor(f.Data, ProgramBaseName()));
        HostInstallCycleGate(FClosing, FRunLock);
        // Before the rules: their first cycles may raise popup events.
        FPopups = std::make_unique<TRulePopupWindows>();
        FPopups->Install();
        LoadRules(splash);
        mniSortGroups->setChecked(FConfig->AppDBStore().ReadBoolean(QStringLiteral("Quillorex\\Options\\RuleGrpSort")));
        mniCollapseAllGroups->setChecked(
            FConfig->AppDBStore().ReadBoolean(QStringLiteral("Quillorex\\Options\\RuleGrpCollapse")));
        CollapseAllGroups(mniCollapseAllGroups->isChecked());
        mniIconViewStyle->setChecked(FConfig->AppDBStore().ReadBoolean(QStringLiteral("Quillorex\\Options\\IconViewStyle")));
        mniIconViewStyleClick();
        StartNetworkDrives(FConfig->AppDBStore());
        {
            // "/RULEID" names the rule shown first; else the first of the list.
            const QStringList shown = RuleModel->AllRuleIds();
            // Without a usable argument this is "0". Unless a rule has that id, the first rule of
            // the list is selected.
            const QString wanted = QString::number(RuleIdArgument(FArguments));
            if (shown.contains(wanted))
                SelectRule(wanted);
            else if (!shown.isEmpty())
                SelectRule(shown.first());
        }
        FTray->SetToolTip(ProgramBaseName() + QStringLiteral(" v") + ProgramVersion());

        // One host scans: the run lock decides, not a question.
        if (FScanning && !TakeRunLockForScanning()) {
            // Unlike the menu command, this shows no dialog.
            FScanning = false;
            // Set only when another process holds the lock: KeepRunLock then takes scanning back
            // once that process lets go. If the lock failed for another reason, scanning stays off
            // until the user switches it on.
            FScanOffForService = FHeldByService;
        }
        // Called even when scanning is off, since it also sets the captions, the icons, the cycle
        // timer and the rule triggers to match.
        SetScanningStatus(FScanning);
        CreateDmUserMode(true);
        ReadDmUserMode(FConfig->AppDBStore());
        if (!FExpert && DmUserMode()) ApplyUserMode(DmUserMode()->Mode());

        FMinimizeToTray = DmAdvancedApp() && DmAdvancedApp()->MinimizeToTray();
        if (FMinimizeToTray && !FTray->Available()) {
            ProgramLog(QStringLiteral("No system tray is available: MinimizeToTray is ignored, the window is "
                                      "shown and closing it ends the program"));
            FMinimizeToTray = false;
        }
        FTray->SetVisible(TrayShown());
        // Requests find the rules loaded; the console's "App" target.
        if (FIPCServerNamed && DmIPCServer()) DmIPCServer()->StartIPCServer();
        StartBuiltInServers();
        RestoreGeometry();
        // Must precede the direct call of tmrStatusUpdTimer below, which does nothing while this
        // is false.
        FStartupComplete = true;
        ProgramLog(FTitleText.trimmed() + QStringLiteral(" started on the data folder ") + f.Data +
                   (FScanning ? QStringLiteral(", scanning") : QStringLiteral(", scanning off")));
        tmrStatusUpd->start();
        FMinuteWriter->Start(FConfig, [this](const QString& line) { ProgramLog(line); });
        // A first pass at once, so the list and the status bar do not wait for the timer's first
        // interval.
        tmrStatusUpdTimer();
        return true;
    } catch (const std::exception& e) {
        error = QStringLiteral("Start-up exception: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("Start-up exception of an unknown kind");
    }
    return false;
}

// Accepts a colon or an equals sign and any letter case: "/RULEID:12" and "/ruleid=12" both give
// 12. Returns 0 when no argument holds a positive number.
int TfrmMain::RuleIdArgument(const QStringList& arguments)
{
    for (const QString& arg : arguments) {
        const QString a = arg.toUpper();
        // The name takes 7 characters, the separator sits at index 7 and the number starts at
        // index 8, so 9 is the shortest useful length. The check also keeps at(7) within the
        // string.
        if (!a.startsWith(QLatin1String("/RULEID")) || a.size() < 9) continue;
        const QChar sep = a.at(7);
        if (sep != QLatin1Char(':') && sep != QLatin1Char('=')) continue;
        bool ok = false;
        const int id = a.mid(8).trimmed().toInt(&ok);
        // A bad value does not end the search: "/RULEID=x" followed by "/RULEID=7" gives 7. The
        // first valid one wins.
        if (ok && id > 0) return id;
    }
    return 0;
}

void TfrmMain::ShowAtStart()
{
    if (TrayShown()) return;  // starts hidden in the tray
    show();
}

// Needs the open database and must run before LoadRules. It leaves the wished scanning state in
// FScanning; FormCreate may still clear it when the run lock is not to be had.
void TfrmMain::ReadGlobalSettings(TJvCustomAppStorage& settings)
{
    FTray->SetToolTip(QStringLiteral("Loading Global Settings.."));
    int split = settings.ReadInteger(QStringLiteral("Quillorex\\Options\\SplitWidth"), 220);
    // A width no screen has is a damaged value: the default, not a rule panel squeezed to nothing.
    if (const QScreen* screen = QGuiApplication::primaryScreen();
        screen && split > screen->availableGeometry().width())
        split = 220;
    // The left side gets at least 135 and the right side at least 1, so neither is given zero or a
    // negative size. With a window width of 1000, a stored 220 gives 220 and 780, while a stored
    // 50 gives 135 and 950.
    SplitterLeft->setSizes({std::max(135, split), std::max(1, width() - split)});

    const THostRuleSettings rules =
        HostReadRuleSettings(settings, FRuleIdList, [this](const QString& line) { ProgramLog(line); });
    FCyclusTime = rules.CyclusTime;
    FSorted = rules.Sorted;
    mniSorted->setChecked(FSorted);
    // Only the interval is set here; SetScanningStatus starts the timer once it is settled which
    // host scans.
    tmrCyclus->setInterval(FCyclusTime);

    ReadDmAdvancedApp(settings, false);
    FScanning = RuleEnv().Scanning.load();
    // Export and import defaults: read here once they are built.
    // The IPC server (pipe base name + "App"): made here, listening once the rules are loaded.
    if (!DmIPCServer())
        FIPCServerMade = CreateHostIPCServer(
            false, FConfig, [this](const QString& line) { ProgramLog(line); },
            [this] { return FInstanceLockHeld && FInstanceLockHeld(); }, FIPCServerNamed);
    // The common mail setup before the rules load: their mail modules copy it when they initialise.
    if (!DmSMTPSetupAssigned()) FSMTPSetupMade = SrvCreateSMTPSetup(true, &settings);
    // An object that exists already is left alone; the flag records whether one was made here.
    if (!DmLockedFilesAssigned()) FLockedFilesMade = CreateDmLockedFiles(true);
    if (TDmBackupDB* backup = FConfig->DmBackupDB()) {
        backup->SetbdbPath(FFolders.Folders.Bak);
        settings.ReadPersistent(QStringLiteral("Quillorex\\DmBackupDB"), backup);
    }
    setWindowTitle(FTitleText);
    RuleModel->AddGroup(QStringLiteral("Default Group"));

    const QString host = ConfigGlobals().HostName;
    // FTitleText carries the version, so a new version or another host causes one write and later
    // starts cause none. The Memleak suffix is part of the text too, so switching that mode on or
    // off also counts as a change.
    if (settings.ReadString(QStringLiteral("Quillorex\\Options\\Version")) != FTitleText ||
        settings.ReadString(QStringLiteral("Quillorex\\Options\\Hostname")) != host) {
        settings.WriteString(QStringLiteral("Quillorex\\Options\\Version"), FTitleText);
        settings.WriteString(QStringLiteral("Quillorex\\Options\\Hostname"), host);
    }
}

// The hooks capture this window and locals of this method by reference, so they must not be used
// after HostLoadRules has returned.
void TfrmMain::LoadRules(TfrmSplashScreen* splash)
{
    QElapsedTimer paint;
    paint.start();
    THostLoadHooks hooks;
    hooks.Log = [this](const QString& line) { ProgramLog(line); };
    // The tray hint changes at each call, the splash at most once in 50 ms: with calls 10 ms
    // apart, about every fifth one repaints it.
    hooks.Loading = [&](int id, int, int) {
        const QString hint = QStringLiteral("Load Settings RuleID: ") + QString::number(id);
        FTray->SetToolTip(hint);
        // The splash keeps painting while many rules load.
        if (paint.elapsed() >= 50) {
            if (splash) splash->SetOperation(hint);
            // User input is held back, so no click reaches a half-filled list. Other events,
            // timers among them, are still handled in the middle of loading.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            paint.restart();
        }
    };
    // Each rule into the rule list's model, in the group of its GroupName.
    hooks.Added = [this](TDmRule& rule) {
        RuleModel->AddRule(QString::number(rule.RuleID), rule.DisplayName(),
                           RuleModel->AddGroup(rule.DmRuleOptions->GroupName()));
    };
    HostLoadRules(FRuleIdList, FSorted, FConfig->AppDBStore(), FConfig->RunTimeDBStore(), hooks);
    // Sorted once after the last rule was added, not at each insertion.
    if (FSorted) RuleModel->SortRules();
}

void TfrmMain::StartNetworkDrives(TJvCustomAppStorage& settings)
{
    // Per host: the service's mounts are never this host's to remove.
    HostStartNetworkDrives(settings, FFolders.Folders.Data + ProgramBaseName() + QStringLiteral(".mounts"),
                           [this](const QString& line) { ProgramLog(line); });
}

// The drives are stopped first, then this host's own mounts are removed, and the log callback is
// cleared last so that messages of both steps can still be written. The callback uses this window
// and must not outlive it.
void TfrmMain::StopNetworkDrives()
{
    if (TDmNetworkDrive* drives = DmNetworkDrive()) {
        drives->StopAll();
        drives->UnmountOwn();
        drives->SetProgramLog(nullptr);
    }
    // Also called when no drive object exists.
    CreateDmNetworkDrive(false);
}
