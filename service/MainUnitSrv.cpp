/*
 * Brings the service's engine host up, driven by a one-shot timer so that the work runs inside the
 * event loop. The start-up builds on its own earlier steps: the locked data folder gives the
 * paths, the database opened there gives the global settings, and those give the list of rule ids
 * to load. Scanning and the built-in servers come last. A stop counter is polled between steps,
 * since no event is handled meanwhile. Success, failure, stop request and exception all end in the
 * same stored result and one signal.
 */
#include "MainUnitSrv.h"

#include "Config.h"
#include "DmHTTPSrv.h"
#include "DmServers.h"
#include "GlobalProgram.h"
#include "HostRules.h"
#include "HostStop.h"
#include "IPCServer.h"
#include "LockedFiles.h"
#include "LogHotLogger.h"
#include "GlobalProgramLog.h"
#include "MainUnitSrvPaths.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SftpModule.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

// Starts nothing but the start-up timer. The caller thus has until the first timeout to connect to
// StartupFinished and to set the stop request counter, which RunStartup reads first.
TDmMainUnitSrv::TDmMainUnitSrv(const QStringList& arguments, QObject* parent, int startupDelayMs)
    : QObject(parent), FArguments(arguments)
{
    tmrCyclus = new QTimer(this);
    // One hour is a placeholder: ReadGlobalSettings puts the stored cycle time in before the
    // start-up starts this timer.
    tmrCyclus->setInterval(3600000);
    connect(tmrCyclus, &QTimer::timeout, this, &TDmMainUnitSrv::tmrCyclusTimer);
    tmrStatusUpd = new QTimer(this);
    tmrStatusUpd->setInterval(200);
    connect(tmrStatusUpd, &QTimer::timeout, this, &TDmMainUnitSrv::tmrStatusUpdTimer);
    FMinuteWriter = new THostMinuteWriter(this);
    // Points at the writer's own timer; it is not a second one.
    tmrRunTime = FMinuteWriter->tmrRunTime;
    tmrStartup = new QTimer(this);
    tmrStartup->setSingleShot(true);
    tmrStartup->setInterval(startupDelayMs);
    connect(tmrStartup, &QTimer::timeout, this, &TDmMainUnitSrv::tmrStartupTimer);
    tmrStartup->start();
}

void TDmMainUnitSrv::SetStopTimeLimit(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace)
{
    FStopWait = wait;
    FCancelGrace = cancelGrace;
}

void TDmMainUnitSrv::ProgramLog(const QString& text)
{
    // FGLogger is null until RunStartup makes it, so earlier lines reach stderr only.
    if (FGLogger && FGLogger->Logging()) FGLogger->SendLogger(text);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TDmMainUnitSrv::tmrStartupTimer()
{
    tmrStartup->stop();
    QString error;
    bool ok = false;
    // Qt does not support exceptions leaving a slot, so whatever RunStartup throws becomes an
    // ordinary failure text here.
    try {
        ok = RunStartup(error);
    } catch (const std::exception& e) {
        error = QStringLiteral("start-up exception: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("start-up exception of an unknown kind");
    }
    // Set also after a failure, so the stop can run.
    FStartupComplete = true;
    FStartupOk = ok;
    FStartupError = error;
    // After a failure neither the status pass nor the minute writer runs. FStartupComplete is
    // already set, as tmrStatusUpdTimer returns at once without it.
    if (ok) {
        tmrStatusUpd->start();
        FMinuteWriter->Start(FConfig, [this](const QString& line) { ProgramLog(line); });
    }
    // Comes last, so that connected slots read the final flags and error text.
    Q_EMIT StartupFinished(ok, error);
}

bool TDmMainUnitSrv::ResolveFolders(QString& error)
{
    const QString base = ProgramBaseName();
    const QString data = ServiceDataFolderCandidate(base);
    // Must come before the lock: the lock file lies in this folder, which the check creates when
    // it is missing.
    if (!CheckServiceDataFolder(data, error)) return false;
    // One service per data folder: two would run the same rules at once.
    const QString lockFile = data + QLatin1Char('/') + base + QStringLiteral("Srv.lock");
    bool held = false;
    // held tells a lock owned by a running service from other failures, whose error text is passed
    // on unchanged.
    if (!FInstanceLock.Acquire(lockFile, error, &held)) {
        if (held)
            error =
                QStringLiteral("%1Srv is already running on the data folder %2 (%3)").arg(base, data, error);
        return false;
    }
    // Done only with the lock held, so a second service leaves before it sets up any subfolder.
    SetDataFolder(data);
    FFolders = DataSubFolders(data, 0700);
    return true;
}

void TDmMainUnitSrv::StartProgramLog()
{
    // Folder and file name are joined without a separator, here and in RunStartup, so the FFolders
    // entries must end in a slash.
    FProgramLogFile = FFolders.Log + FGLogger->SrvPrefix() + ProgramBaseName() + QStringLiteral(".log");
    FGLogger->SetFileName(FProgramLogFile);
    FGLogger->InitLogger();
    FLogNameList->Add(QStringLiteral("0;") + FProgramLogFile);
}

bool TDmMainUnitSrv::StopRequested() const
{
    // Without a counter nothing counts as a stop. With one, only requests after the base do: if
    // the start-up began at 1, a count of 1 is ignored and 2 stops it.
    return FStopCounter && FStopCounter() > FStopBase;
}

// Returns false in every case, so that a step can leave RunStartup with the reason set in one
// statement. FStartupStopped tells this end from a real failure.
bool TDmMainUnitSrv::StartupStop(QString& error)
{
    FStartupStopped = true;
    error = QStringLiteral("stopped by a stop request");
    ProgramLog(QStringLiteral("Start-up stopped by a stop request, %1 of %2 rules loaded")
                   .arg(TRuleList::Global().Count())
                   .arg(FRuleIdList.Count()));
    return false;
}

// Leaves at the first step that fails or finds a stop request, and undoes nothing itself: what was
// made so far stays in the members for the stop.
bool TDmMainUnitSrv::RunStartup(QString& error)
{
    // Requests that came before the start-up are the service's to defer.
    FStopBase = FStopCounter ? FStopCounter() : 0;

    // The configuration module and its program logger.
    FConfig = new TDmConfig(this);
    FGLogger = std::make_unique<THotLogger>();
    FGLogger->SetLogging(true);
    FGLogger->SetHisCnt(5);
    FGLogger->SetPrefixTag(QStringLiteral("{now}"));
    FConfig->SetLogSink([this](const QString& line) { ProgramLog(line); });
    // The program log of every module that belongs to no rule.
    SetProgramLogSink([this](const QString& line) { ProgramLog(line); });
    FConfig->SetVersionText(ProgramVersion());
    SrvCreateAdvancedApp(true);
    FConfig->SetGlobalVar(true);

    for (const QString& arg : FArguments)
        if (arg.toUpper() == QLatin1String("/MEMLEAK")) FMemLeak = true;
    FLogNameList = std::make_unique<TStringList>();

    if (!ResolveFolders(error)) return false;
    // Needs FFolders, and makes tmrRunLock, which HoldRunLock uses without a null test. It
    // therefore stands after ResolveFolders and before the first HoldRunLock.
    InstallCycleGate();
    if (StopRequested()) return StartupStop(error);
    FFileMemPrefix = ProgramBaseName() + QStringLiteral(".Mem");
    FDestMemPrefix = ProgramBaseName() + QStringLiteral(".DMem");
    if (FGLogger->Logging()) StartProgramLog();

    // Filled before LoadRules, so that the rules find names and temporary folder in place.
    TRuleEnv& env = RuleEnv();
    env.BaseName = ProgramBaseName();
    env.VersionText = ProgramVersion();
    env.TempFolder = PrivateTempFolder();

    FConfigDatabase = FFolders.Data + ProgramBaseName() + QStringLiteral(".sqlite");
    // Backup folder and file mode are handed over before the open, so that they are known when the
    // database is opened.
    FConfig->SetBackupFolder(FFolders.Bak);
    FConfig->SetFileMode(0600);
    if (!FConfig->OpenDBConfig(QString(), false, FConfigDatabase)) {
        error = QStringLiteral("cannot open the configuration database %1: %2")
                    .arg(FConfigDatabase, FConfig->LastError());
        return false;
    }
    if (StopRequested()) return StartupStop(error);
    // Also fills FRuleIdList, without which LoadRules would have nothing to load.
    ReadGlobalSettings(FConfig->AppDBStore());
    if (StopRequested()) return StartupStop(error);
    SrvRegisterEngineModules(FFolders.Log);
    SetSftpKnownHostsFile(FFolders.Data + QStringLiteral("known_hosts"));
    // A borrowed pointer: FLogNameList keeps ownership and must outlive its use there.
    RulePersistenceEnv().LogNameList = FLogNameList.get();
    // False means a stop request here, not a rule that failed to load, hence StartupStop.
    if (!LoadRules()) return StartupStop(error);
    // Requests find the rules loaded.
    if (FIPCServerNamed && DmIPCServer()) DmIPCServer()->StartIPCServer();
    StartNetworkDrives(FConfig->AppDBStore());
    if (StopRequested()) return StartupStop(error);

    // SetScanning does not take the run lock while FStartupComplete is false, so HoldRunLock is
    // called by hand below, after the flag it tests is set.
    SetScanning(true);
    SetScanningStatus(true);
    HoldRunLock();

    // Built-in HTTP and FTP servers, by their stored switches. The HTTP module
    // stores a hold at once, so it writes through the host's store.
    TJvAppDBStorage* store = &FConfig->AppDBStore();
    RegisterDmHTTPSrvMaker([store] {
        auto srv = std::make_unique<TDmHTTPSrv>();
        srv->SetSettingsStore(store);
        return srv;
    });
    // Servers that cannot be created or read are left unstarted; the start-up still counts as
    // successful.
    if (CreateDmServers(true, &FConfig->AppDBStore()) && ReadDmServers()) DmServers()->StartAll();
    return true;
}

void TDmMainUnitSrv::SetScanning(bool on)
{
    FScanning = on;
    RuleEnv().Scanning.store(on);
    // Takes the lock again when scanning continues after a pause. Switching off does not release
    // it here: the status pass does that once no rule is busy.
    if (on && FStartupComplete && tmrRunLock) HoldRunLock();
}

void TDmMainUnitSrv::ReadGlobalSettings(TJvCustomAppStorage& settings)
{
    const THostRuleSettings rules =
        HostReadRuleSettings(settings, FRuleIdList, [this](const QString& line) { ProgramLog(line); });
    FCyclusTime = rules.CyclusTime;
    FSorted = rules.Sorted;
    // Replaces the constructor's placeholder; the timer itself is started later by
    // SetScanningStatus.
    tmrCyclus->setInterval(FCyclusTime);

    TSrvAdvancedApp advanced;
    SrvReadAdvancedApp(settings, advanced);
    FExtServiceLogging = advanced.ExtServiceLogging;
    SetScanning(true);

    // The IPC server (pipe base name + "Srv"): made here, listening once the rules are loaded.
    if (!DmIPCServer())
        FIPCServerMade = CreateHostIPCServer(
            true, FConfig, [this](const QString& line) { ProgramLog(line); },
            [this] { return FInstanceLock.Held(); }, FIPCServerNamed);
    // The common mail setup ("Quillorex\Options\DmSMTPSetup").
    FSMTPSetupMade = SrvCreateSMTPSetup(true, &settings);

    if (!DmLockedFilesAssigned()) FLockedFilesMade = CreateDmLockedFiles(true);

    // The default backup path is set first, so the stored properties are read on top of it.
    if (TDmBackupDB* backup = FConfig->DmBackupDB()) {
        backup->SetbdbPath(FFolders.Bak);
        settings.ReadPersistent(QStringLiteral("Quillorex\\DmBackupDB"), backup);
    }
}
