#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class TDmMainUnitSrv;
class TServiceSignals;

// The service program's application object: an exception that escapes an
// event handler is logged with its class name and the service goes on.
class TServiceApplication : public QCoreApplication {
    Q_OBJECT
public:
    TServiceApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Where the line goes (nullptr: stderr).
    void SetLogSink(std::function<void(const QString&)> sink) { FLog = std::move(sink); }

private:
    std::function<void(const QString&)> FLog;
};

// The service program: "/install" and "/uninstall" of its systemd unit, and
// the service itself, run in the foreground by systemd (Type=notify) or by
// hand. It creates the engine host on start, reports readiness only after a
// good start-up, runs the orderly stop on SIGTERM or SIGINT, and pauses
// and continues on SIGTSTP and SIGCONT ("systemctl kill -s SIGTSTP").
class TCorventaXService : public QObject {
    Q_OBJECT
public:
    explicit TCorventaXService(QObject* parent = nullptr);
    ~TCorventaXService() override;

    // Sets the program-wide names and version from the program file.
    void ServiceCreate(const QString& programFile);
    QString Name() const { return FName; }
    QString DisplayName() const { return FDisplayName; }

    // Parses the command line and does what it says; returns the exit code.
    int Main(const QStringList& arguments);

    int Install(const QStringList& folders, const QString& unitDir, bool silent);
    int Uninstall(const QString& unitDir, bool silent);

    // The service in the foreground until it has stopped; returns the exit code.
    int Run(const QStringList& arguments);

    void ServiceStart(const QStringList& arguments, int startupDelayMs = 1000);
    void ServiceStop();
    // Pause and continue (the service's own requests; scanning off and on).
    void ServicePause();
    void ServiceContinue();

    TDmMainUnitSrv* DmMainUnitSrv() const { return FHost; }
    bool Paused() const { return FPaused; }

    // One line to the terminal and the system log (source: the service name).
    void LogEvent(int eventType, const QString& text);

    static constexpr const char* DefaultUnitDir = "/etc/systemd/system";

private:
    void OnStartupFinished(bool ok, const QString& error);
    void Notify(const QString& state);
    QString Moment(const QString& what) const;

    QString FName;
    QString FDisplayName;
    TDmMainUnitSrv* FHost = nullptr;
    TServiceSignals* FSignals = nullptr;
    bool FStartupHandled = false;  // the start-up's outcome was reported
    bool FStopPending = false;
    bool FStopping = false;
    bool FPaused = false;
    int FExitCode = 0;
};
