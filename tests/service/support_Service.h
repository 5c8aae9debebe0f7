#pragma once

#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>

class TDmConfig;
class TJvCustomAppStorage;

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

// Stores a rule as the only one of the configuration, active and run every
// 200 ms, from the source to its one destination ID1 (both as the rule's
// options name them, e.g. "[WIN]" and a path). Its modules' keys are below
// "Quillorex\RuleID<id>\".
void WriteOnlyRule(TJvCustomAppStorage& s, int id, const QString& displayName, const QString& source,
                   const QString& destination);

// ------------------------------------------------------------ checks of faults

bool ServiceBuilt();
QByteArray Sha256(const QByteArray& data);
QByteArray RandomContent(std::mt19937& rng, int size);
// Plain (not hidden) file names in a folder.
QStringList FinalNames(const QString& folder);
// Every file of the folder, hidden ones included.
QStringList AllNames(const QString& folder);
// A name a delivery or a download writes before the file takes its own.
bool TemporaryName(const QString& name);

// The files a move rule has to bring from Inbox to Archive.
struct TMoveSet {
    QString Inbox, Archive;
    std::map<QString, QByteArray> Hashes;  // name -> SHA-256 of the content
    // Without a temporary name an overwritten file is cut under its own
    // name while its source still waits: only a file whose source is gone
    // must be whole in the archive.
    bool ArchiveMayBeCut = false;
    // A side kept by an S3 peer on disk: each object is a file of its key
    // plus this suffix (beside files of the peer's own).
    QString InboxSuffix, ArchiveSuffix;
};

// The files of a folder by the names they stand for: with a suffix, only the
// files that end in it, the suffix taken off.
QStringList KeptNames(const QString& folder, const QString& suffix);

// Every file whole in its inbox or its archive, and no file of the archive
// under a final name that is not whole (temporary names aside).
void ExpectNothingLost(const TMoveSet& e, const std::string& when);
// The inbox has no file left and every file is in the archive.
bool AllArchived(const TMoveSet& e);
