/*
 * Turns the command line into one of three actions: installing the systemd unit, removing it, or
 * running the engine host under the Qt event loop. While the service runs, process signals and the
 * host's start-up result arrive as Qt signals and move the state kept in FStartupHandled,
 * FStopPending, FStopping and FPaused. Deleting FHost is the stop itself, so the paths that end a
 * running service delete it, clear the pointer and then leave the event loop with FExitCode.
 * ServiceCreate must come before Main, because the unit name, the log source and the messages are
 * built from FName.
 */
#include "ServiceApp.h"

#include "EventLog.h"
#include "GlobalProgram.h"
#include "HostEscapes.h"
#include "LogHotLogger.h"
#include "MainUnitSrv.h"
#include "ServiceAppSignals.h"
#include "ServiceAppUnit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

#include <unistd.h>

#ifdef CX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#ifndef CX_VERSION_TEXT
// Used when the build does not define the version on the compiler's command line.
#define CX_VERSION_TEXT "0.0.0.0"
#endif

namespace {

void Print(FILE* to, const QString& text)
{
    // The flush matters when the stream is a pipe or a file: stdout is then block-buffered, and a
    // reader would see the line late.
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

// "/install", "-INSTALL" and the like: the switch name in upper case, else empty.
QString SwitchName(const QString& arg, QString* value = nullptr)
{
    // A lone "/" or "-" is too short to be a switch, so it gives an empty name and the caller
    // takes it as a folder.
    if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-'))) return QString();
    // "--unitdir=/tmp/u" loses two characters and becomes "unitdir=/tmp/u"; the "=" at index 7
    // then splits it into the value "/tmp/u" and the name "UNITDIR". Only the name is put in upper
    // case, because the value may be a case-sensitive path.
    QString body = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const int eq = body.indexOf(QLatin1Char('='));
    if (eq >= 0) {
        if (value) *value = body.mid(eq + 1);
        body = body.left(eq);
    }
    return body.toUpper();
}

// systemctl where it works; its failure is reported, never fatal to the install.
bool RunSystemctl(const QStringList& args, QString& output)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (tool.isEmpty()) {
        output = QStringLiteral("systemctl is not installed");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // Bounded waits, 10 s to start and 60 s to finish, so a hanging systemctl cannot block the
    // install for good. The output is read even after a failure, since the caller quotes it in its
    // note.
    const bool ran = p.waitForStarted(10000) && p.waitForFinished(60000);
    output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ran && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

const char* kUsage =
    "Usage: CorventaXSrv                 run the service in the foreground (Ctrl-C stops it in order)\n"
    "       CorventaXSrv /install [/unitdir=DIR] [/silent] [FOLDER...]\n"
    "                                    write the systemd unit; FOLDERs are the rules' folders the\n"
    "                                    service may write to (everything else is read-only to it)\n"
    "       CorventaXSrv /uninstall [/unitdir=DIR] [/silent]\n"
    "       /MEMLEAK                     report leaked memory at the end\n"
    "The data folder is $STATE_DIRECTORY (set by systemd), else /var/lib/<name>.";

}  // namespace

TServiceApplication::TServiceApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

// Wraps the delivery of events to receivers in this application. An exception must not travel up
// through Qt's event loop, so it ends here and the event counts as handled.
bool TServiceApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (...) {
        // std::current_exception() gives the exception only while the handler is active, so the
        // line is made inside the catch block.
        const QString line = EscapedExceptionLine(receiver, std::current_exception());
        if (FLog)
            FLog(line);
        else
            Print(stderr, line);
    }
    return true;
}

TCorventaXService::TCorventaXService(QObject* parent) : QObject(parent) {}

// Covers the case where the event loop ended without ServiceStop: deleting the host runs its stop
// sequence. After a normal stop FHost is already null and nothing happens.
TCorventaXService::~TCorventaXService()
{
    delete FHost;
    FHost = nullptr;
}

void TCorventaXService::ServiceCreate(const QString& programFile)
{
    SetProgramVersion(QStringLiteral(CX_VERSION_TEXT));
    const QString base =
        BaseNameOfProgram(programFile.isEmpty() ? QStringLiteral("CorventaXSrv") : programFile);
    SetProgramBaseName(base);
    FName = base;
    FDisplayName = base;
}

QString TCorventaXService::Moment(const QString& what) const
{
    return QStringLiteral("Service ") + FName + QStringLiteral(" v") + ProgramVersion() + QLatin1Char(' ') +
           what;
}

// Writes to stderr and syslog on every call, and to the host's own log only while a host with an
// active logger exists, so it also works before the start-up and after the host is freed. Callers
// pass 0 for normal progress, 1 for failures and 2 for stop requests that are deferred or
// repeated.
void TCorventaXService::LogEvent(int eventType, const QString& text)
{
    Print(stderr, text);
    if (FHost && FHost->GLogger() && FHost->GLogger()->Logging()) FHost->GLogger()->SendLogger(text);
    WriteSyslog(FName, eventType, text);
}

void TCorventaXService::Notify(const QString& state)
{
#ifdef CX_HAVE_SYSTEMD
    // The first argument 0 keeps NOTIFY_SOCKET in the environment, so later states can be sent
    // too. Without that variable, as in a run by hand, the call does nothing.
    sd_notify(0, state.toUtf8().constData());
#else
    (void)state;
#endif
}

// Parses everything before acting, so the order of switches and folders does not matter. Known
// switch names win over paths: "/silent" is the switch, while "/srv/in" yields the unknown name
// "SRV/IN" and is kept as a folder because it starts with "/". An unknown name behind "-" ends
// with code 2, as do contradictory arguments.
int TCorventaXService::Main(const QStringList& arguments)
{
    bool install = false, uninstall = false, silent = false;
    QString unitDir = QString::fromLatin1(DefaultUnitDir);
    QStringList folders;
    for (int i = 1; i < arguments.size(); ++i) {
        QString value;
        const QString name = SwitchName(arguments[i], &value);
        if (name == QLatin1String("INSTALL"))
            install = true;
        else if (name == QLatin1String("UNINSTALL"))
            uninstall = true;
        else if (name == QLatin1String("SILENT"))
            silent = true;
        else if (name == QLatin1String("UNITDIR"))
            unitDir = value;
        else if (name == QLatin1String("HELP") || name == QLatin1String("H") || name == QLatin1String("?")) {
            Print(stdout, QString::fromLatin1(kUsage));
            return 0;
        } else if (name == QLatin1String("MEMLEAK")) {
            // read by the engine host
        } else if (arguments[i].startsWith(QLatin1Char('/'))) {
            folders << arguments[i];  // an absolute path, not a switch
        } else if (!name.isEmpty()) {
            Print(stderr,
                  QStringLiteral("unknown switch %1\n%2").arg(arguments[i], QString::fromLatin1(kUsage)));
            return 2;
        } else {
            folders << arguments[i];
        }
    }
    // Without this check a mistyped command such as a bare folder name would start the service
    // instead of reporting the mistake.
    if (!install && !folders.isEmpty()) {
        Print(stderr, QStringLiteral("folders are named only with /install\n") + QString::fromLatin1(kUsage));
        return 2;
    }
    if (install && uninstall) {
        Print(stderr, QStringLiteral("/install and /uninstall exclude each other"));
        return 2;
    }
    if (install) return Install(folders, unitDir, silent);
    if (uninstall) return Uninstall(unitDir, silent);
    return Run(arguments);
}

// Checks the folders first, then settles the user, writes the unit and finally registers it with
// systemd. Only bad folders or an unwritable unit give code 1; a missing folder, user or systemctl
// leaves a note and the install still succeeds.
int TCorventaXService::Install(const QStringList& folders, const QString& unitDir, bool silent)
{
    QString error;
    TServiceUnitOptions o;
    o.BaseName = FName;
    o.ExecPath = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    o.Description =
        FName + QStringLiteral(" service: moves files by rules between folders, servers and cloud storage");
    if (!NormaliseUnitPaths(folders, o.ReadWritePaths, error)) {
        Print(stderr, QStringLiteral("Service %1 could not be installed: %2").arg(FName, error));
        return 1;
    }
    for (const QString& f : o.ReadWritePaths)
        if (!QFileInfo(f).isDir())
            Print(stderr, QStringLiteral("note: the folder %1 does not exist yet").arg(f));
    // Another unit folder stages the unit for elsewhere: no user, no systemctl here.
    const bool system = unitDir == QLatin1String(DefaultUnitDir);
    const QString user = ServiceUserName(FName);
    if (!system) {
        // A staged unit names the user without creating it, so the account has to exist on the
        // machine where the unit is used.
        o.User = user;
    } else if (::geteuid() == 0 && EnsureServiceUser(user, error)) {
        o.User = user;
    } else {
        // o.User stays empty here, which makes ServiceUnitText leave out User= and Group=.
        Print(stderr, QStringLiteral("note: no dedicated user %1 (%2); the service runs as root")
                          .arg(user, ::geteuid() == 0 ? error : QStringLiteral("not run as root")));
    }
    if (!WriteServiceUnit(unitDir, o, error)) {
        Print(stderr, QStringLiteral("Service %1 could not be installed: %2").arg(FName, error));
        return 1;
    }
    if (system) {
        QString out;
        // The unit file must be in place before this: daemon-reload makes systemd read it, and
        // enable then works on the loaded unit. A failed reload skips the enable, and out holds
        // the message of the command that failed.
        if (!RunSystemctl({QStringLiteral("daemon-reload")}, out) ||
            !RunSystemctl({QStringLiteral("enable"), ServiceUnitName(FName)}, out))
            Print(stderr,
                  QStringLiteral("note: systemctl did not enable the unit (%1); run \"systemctl daemon-reload"
                                 " && systemctl enable %2\" where systemd runs")
                      .arg(out, ServiceUnitName(FName)));
        if (!o.User.isEmpty())
            Print(stderr, QStringLiteral("note: give the user %1 access to the rules' folders").arg(o.User));
    }
    if (!silent) Print(stdout, QStringLiteral("Service installed successfully"));
    return 0;
}

// Stops and disables the unit while its file still exists, because disable reads the [Install]
// section from it. The result of systemctl is ignored, so the file is removed even where systemd
// is not running; a missing file gives code 1.
int TCorventaXService::Uninstall(const QString& unitDir, bool silent)
{
    const bool system = unitDir == QLatin1String(DefaultUnitDir);
    QString out;
    if (system)
        RunSystemctl({QStringLiteral("disable"), QStringLiteral("--now"), ServiceUnitName(FName)}, out);
    QString error;
    if (!RemoveServiceUnit(unitDir, FName, error)) {
        Print(stderr, QStringLiteral("Service %1 could not be uninstalled: %2").arg(FName, error));
        return 1;
    }
    // Makes systemd forget the definition it still holds in memory after the file is gone.
    if (system) RunSystemctl({QStringLiteral("daemon-reload")}, out);
    if (!silent) Print(stdout, QStringLiteral("Service uninstalled successfully"));
    return 0;
}

// Connects the signal handling before the host is made, so that a stop request during the start-up
// already has a receiver. The return value is the code handed to QCoreApplication::exit by the
// stop or by a failed start-up.
int TCorventaXService::Run(const QStringList& arguments)
{
    FSignals = new TServiceSignals(this);
    connect(FSignals, &TServiceSignals::StopRequested, this, [this](int) { ServiceStop(); });
    FSignals->HandlePauseAndContinue();
    connect(FSignals, &TServiceSignals::PauseRequested, this, [this] {
        // Once a stop is under way, a pause or continue must not touch a host that is being freed.
        if (!FPaused && !FStopping) ServicePause();
    });
    // SIGCONT also follows any SIGSTOP: only a paused service continues.
    connect(FSignals, &TServiceSignals::ContinueRequested, this, [this] {
        if (FPaused && !FStopping) ServiceContinue();
    });
    ServiceStart(arguments);
    return QCoreApplication::exec();
}

// Returns with the start-up still outstanding; its outcome comes later through OnStartupFinished.
// FHost has no QObject parent, so this class alone deletes it.
void TCorventaXService::ServiceStart(const QStringList& arguments, int startupDelayMs)
{
    FHost = new TDmMainUnitSrv(arguments, nullptr, startupDelayMs);
    // The signal pipe is not read while the start-up runs; the count is.
    FHost->SetStopRequestCounter([] { return TServiceSignals::Received(); });
    // Queued: the handler may free the host, which must not happen inside its own timer.
    connect(FHost, &TDmMainUnitSrv::StartupFinished, this, &TCorventaXService::OnStartupFinished,
            Qt::QueuedConnection);
    Notify(QStringLiteral("STATUS=Starting"));
}

void TCorventaXService::OnStartupFinished(bool ok, const QString& error)
{
    if (FStopping || !FHost) return;
    // Set before the branches below, because ServiceStop only defers the stop as long as this flag
    // is false.
    FStartupHandled = true;
    if (!ok && FHost->StartupStopped()) {
        // A stop request ended the start-up: what it made is stopped in order.
        LogEvent(0, Moment(QStringLiteral("Start-up stopped by a stop request")));
        ServiceStop();
        return;
    }
    if (!ok) {
        LogEvent(1, Moment(QStringLiteral("Start-up failed: ")) + error);
        Notify(QStringLiteral("STATUS=Start-up failed: ") + error);
        FExitCode = 1;
        // Marks the service as ended, so that a stop request handled before the loop exits finds
        // FStopping set and FHost null and returns at once.
        FStopping = true;
        delete FHost;  // frees what the start-up made
        FHost = nullptr;
        QCoreApplication::exit(FExitCode);
        return;
    }
    LogEvent(0, Moment(QStringLiteral("Started")));
    // A pause that came during the start-up holds once it has switched scanning on.
    if (FPaused) {
        FHost->SetScanning(false);
        FHost->SetScanningStatus(false);
    }
    if (FHost->StoredRuleCount() == 0)
        Print(stderr,
              QStringLiteral("No rules are stored yet in %1. Rules are added with the rule editor of the "
                             "desktop program %2, which shares this configuration database; the "
                             "service loads them when it starts.")
                  .arg(FHost->ConfigDatabase(), FName));
    // READY=1 is what a unit of Type=notify waits for. It is sent even when paused, since the
    // start-up itself succeeded.
    Notify(FPaused ? QStringLiteral("READY=1\nSTATUS=Paused") : QStringLiteral("READY=1\nSTATUS=Running"));
    // Carries out a stop that arrived before the outcome was known and was only noted by
    // ServiceStop.
    if (FStopPending) ServiceStop();
}

// What a request does depends on the phase: before the start-up's outcome is handled it is only
// noted, the first one after that runs the whole stop, and one during the stop cancels the running
// transfers. Without a host it just leaves the event loop.
void TCorventaXService::ServiceStop()
{
    if (FStopping) {
        if (!FHost) return;
        // A second request while stopping: do not wait for running deliveries.
        FHost->CancelNow();
        LogEvent(2, Moment(QStringLiteral("Stop requested again: cancelling running transfers")));
        return;
    }
    if (!FHost) {
        QCoreApplication::exit(FExitCode);
        return;
    }
    if (!FStartupHandled) {
        // The start-up has ended and its outcome is on its way: the stop follows it.
        if (FHost->StartupComplete()) {
            FStopPending = true;
            return;
        }
        // The stop runs as soon as the start-up has completed.
        LogEvent(2,
                 QStringLiteral(
                     "You can't stop the service at this moment. Initiation not completed. Please wait.."));
        FStopPending = true;
        return;
    }
    // Must be set before the delete: a request handled while the host's destructor runs then takes
    // the cancel branch above instead of deleting the host a second time.
    FStopping = true;
    Notify(QStringLiteral("STOPPING=1"));
    LogEvent(0, Moment(QStringLiteral("Stopping")));
    // Blocks until the host has stopped. FHost is cleared only afterwards, so a repeated request
    // can still reach CancelNow in the meantime.
    delete FHost;  // the stop sequence
    FHost = nullptr;
    LogEvent(0, Moment(QStringLiteral("Stopped")));
    QCoreApplication::exit(FExitCode);
}

// The flag is set even without a host and outlives the start-up, where OnStartupFinished applies
// it again.
void TCorventaXService::ServicePause()
{
    FPaused = true;
    if (FHost) {
        FHost->SetScanning(false);
        FHost->SetScanningStatus(false);
    }
    LogEvent(0, Moment(QStringLiteral("Paused")));
    Notify(QStringLiteral("STATUS=Paused"));
}

// During the start-up, clearing FPaused is what keeps OnStartupFinished from switching scanning
// off again.
void TCorventaXService::ServiceContinue()
{
    FPaused = false;
    if (FHost) {
        FHost->SetScanning(true);
        FHost->SetScanningStatus(true);
    }
    LogEvent(0, Moment(QStringLiteral("Continued")));
    Notify(QStringLiteral("STATUS=Running"));
}
