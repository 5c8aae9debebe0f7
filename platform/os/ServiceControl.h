#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

class QProcess;
class QTimer;

// Unit name of a service's base name ("CorventaX.service").
QString ServiceUnitName(const QString& baseName);
// The service's own system user for a base name (lower case, "corventax").
QString ServiceUserName(const QString& baseName);

// States of a systemd service as the service setup shows them.
enum class TServiceState { Unknown, Stopped, StartPending, StopPending, Running };

// The outcome of one state query. A query that failed never stands for a
// state: Ok is false and Error says why.
struct TServiceQuery {
    bool Ok = false;
    TServiceState State = TServiceState::Unknown;
    QString Error;
};

// The outcome of one launched program.
struct TServiceLaunch {
    bool Started = false;   // the program ran
    bool TimedOut = false;  // killed after the launch limit
    int ExitCode = -1;
    QString Output;  // stdout and stderr, trimmed
    bool Ok() const { return Started && !TimedOut && ExitCode == 0; }
};

struct TServiceControlOptions {
    QString BaseName;     // the service's name; the unit is BaseName + ".service"
    QString ProgramFile;  // the service program, run with "/install" and "/uninstall"
    QString UnitDir;      // empty: the system's unit folder; else handed on as "/unitdir="
    // Install and uninstall run the program elevated: it must belong to this
    // owner, and no folder from it up to TrustedRoot may be writable by others.
    uid_t ProgramOwner = 0;
    QString TrustedRoot = QStringLiteral("/");
    QString SystemdMarker = QStringLiteral("/run/systemd/system");  // present while systemd is PID 1
    bool Elevate = false;  // pkexec in front of changes; the default options set it when not root
    int LaunchLimitMs = 120000;
    int PollIntervalMs = 200;
    int StateTimeoutMs = 10000;  // how long a change's target state is waited for
};

// Installs, removes, starts and stops the service through systemctl and the
// service program, and reads its state. Programs run through argument lists,
// never a shell; every launch and query is awaited without blocking the
// caller's event loop, and one operation runs at a time.
class TServiceControl : public QObject {
    Q_OBJECT
public:
    explicit TServiceControl(const TServiceControlOptions& options, QObject* parent = nullptr);
    ~TServiceControl() override;
    // Elevation on when this process is not root.
    static TServiceControlOptions DefaultOptions(const QString& baseName, const QString& programFile);

    const TServiceControlOptions& Options() const { return FOptions; }
    QString UnitName() const { return ServiceUnitName(FOptions.BaseName); }

    // Characters a unit name may hold; anything else is refused before a launch.
    static bool ValidUnitName(const QString& name);
    // systemd's LoadState and ActiveState; false when the text is none of its words.
    static bool StateFromSystemd(const QString& loadState, const QString& activeState, TServiceState& state);
    static QString StateText(TServiceState state);

    bool SystemdAvailable() const;
    // The program file may be run elevated: a regular executable file of the
    // owner, writable by nobody else, in folders writable by nobody else.
    bool CheckProgram(QString& error) const;

    using TQueryDone = std::function<void(const TServiceQuery&)>;
    using TLaunchDone = std::function<void(const TServiceLaunch&)>;
    // "systemctl show -p LoadState,ActiveState --value <unit>".
    void QueryState(TQueryDone done);
    // Polls the state until one of targets holds or timeoutMs has passed;
    // reached tells which. A failed query is polled again; the last one is handed on.
    void WaitForState(const QList<TServiceState>& targets, int timeoutMs,
                      std::function<void(const TServiceQuery& last, bool reached)> done);
    // The changes: elevated when the options say so.
    void Install(TLaunchDone done);
    void Uninstall(TLaunchDone done);
    void Start(TLaunchDone done);
    void Stop(TLaunchDone done);
    // The command line of a change, as it is run.
    QStringList CommandOf(const QString& what) const;

    bool Busy() const { return FProcess != nullptr || FPoll != nullptr; }
    // The programs run, in order (for the memo and the tests).
    QStringList Launched() const { return FLaunched; }

private:
    void Run(const QStringList& command, TLaunchDone done);

    TServiceControlOptions FOptions;
    QProcess* FProcess = nullptr;
    QTimer* FPoll = nullptr;
    QStringList FLaunched;
};
