#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class TDmConfig;

// Receives the service's readiness messages as systemd would: a datagram
// socket named by NOTIFY_SOCKET.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& path);
    ~TNotifySocket();
    const QString& Path() const { return FPath; }
    // Every message received so far (reads what is waiting).
    QStringList Messages();
    bool WaitFor(const QString& part, std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    QString FPath;
    int FFd = -1;
    QStringList FMessages;
};

// The real CorventaXSrv run as a child on a data folder of its own.
class TServiceProcess {
public:
    explicit TServiceProcess(const QString& dataFolder, const QString& notifySocket = QString());
    ~TServiceProcess();  // kills a child still running
    static QString Binary();

    bool Start(const QStringList& arguments = {});
    void Signal(int signalNumber);
    // Waits for the end; false when it did not end in time.
    bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool Exited() const;
    int ExitCode() const;
    bool CrashedOrSignalled() const;
    // Everything it wrote to stderr and stdout so far.
    QString Output();
    bool WaitForOutput(const QString& part, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    QProcess Process;

private:
    QString FOutput;
};

// A 0700 folder below a temp folder, as systemd makes a state folder.
QString MakeStateFolder(const TTempDir& temp, const QString& name = QStringLiteral("state"));

// The configuration database of a data folder, opened through the storage API.
std::unique_ptr<TDmConfig> OpenConfig(const QString& dataFolder);
