#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class TDmRule;

// Hands a fetched copy in the download folder to the destinations: its
// entry in the rule's source files (under their lock), then the
// destination thread. sourceType: 1 FTP, 2 SFTP.
void RegisterFetchedCopy(TDmRule& rule, const QString& local, const QString& prefix, const QString& name, qint64 size,
                         const QDateTime& mtimeUtc, const QString& localFolder, const QString& tempRoot,
                         const QString& remote, int sourceType, const QString& checksum = QString());
// A copy rule fetches its server's file again after a loss unless a memory
// says it was done: only then may the copies made of its download skip
// their flush.
bool OriginalFetchedAgain(TDmRule& rule);
// Whether a copy is in the rule's source files, waiting for its delivery.
bool FetchedCopyRegistered(TDmRule& rule, const QString& local);

// The sub-folder recorded in the folder filter's CreatePaths, made at the
// destinations after the cycle; with a file handled below it (or in it) the
// folder and its recorded ancestors come anyway and are dropped.
void RecordCreatePath(TDmRule& rule, const QString& rootPath, const QString& folder);
void DropCreatePaths(TDmRule& rule, const QString& folder);

// Gives a complete fetched copy its name, never over another file (a
// hard link where the file system lacks the no-replace rename), and with
// flush makes the new entry durable. False with the reason in error.
bool PlaceFetchedCopy(const QString& partial, const QString& local, bool flush, QString& error);

// Replaces a source's small journal file by contents (through a new file
// and a rename, flushed first with flush); empty contents remove it. A
// failure leaves the old file.
void ReplaceJournalFile(const QString& path, const QByteArray& contents, bool flush);

// The rule's file memory when it is active, else null.
class TDmFileMem;
TDmFileMem* ActiveFileMemory(TDmRule& rule);
// A file handled with success is remembered under its server folder and name.
void RememberFile(TDmRule& rule, const QString& tag, const QString& remote, qint64 size, const QDateTime& mtimeUtc);
// The same under the folder and name the source's memory check built its key
// from (a source whose check key is not its server path).
void RememberFileAt(TDmRule& rule, const QString& tag, const QString& folder, const QString& name, qint64 size,
                    const QDateTime& mtimeUtc);

// A server file's claim in the program's locked-files store while it is
// fetched, when the file filter's ExclLocked is on: not held when another
// rule holds the file or the store could not decide (the file waits). The
// claim ends at Release or with the object.
class TRemoteClaim {
public:
    TRemoteClaim(TDmRule& rule, const QString& tag, const QString& prefix, const QString& remote, bool exclLocked);
    ~TRemoteClaim() { Release(); }
    TRemoteClaim(const TRemoteClaim&) = delete;
    TRemoteClaim& operator=(const TRemoteClaim&) = delete;
    bool Held() const { return FHeld; }
    void Release();

private:
    TDmRule& FRule;
    QString FTag, FPrefix, FRemote;
    bool FHeld = true;
    bool FClaimed = false;
};

// The transfer statistics line of a fetched file: size + " bytes
// transferred in " + seconds + " seconds. Transfer rate " + rate +
// " KB/sec." (a kilobyte is 1000 bytes, both with three decimals, both 0
// when no time was measured).
QString RemoteTransferLine(qint64 size, qint64 elapsedMs);

// What the FTP and SFTP source cycles tell of their work: each file's
// outcome through the events and commands, and the end-of-cycle no-file
// reaction. EventId is the kind's (6 FTP, 11 SFTP); Prefix the step text.
struct TRemoteOutcome {
    TDmRule& Rule;
    QString Prefix;
    QString Tag;
    int EventId;

    // A failure: the rule's error flag and the error event.
    void Error(const QString& rootPath, const QString& name, const QString& subPath, const QString& writePath,
               const QString& ctrlInfo) const;
    // A failed connection: the rule's error flag and, only when the error
    // event module includes connect errors (UseConnectError), the error
    // event, with what standing for the file and where as read path and
    // read sub-path.
    void ConnectError(const QString& what, const QString& where, const QString& ctrlInfo) const;
    // A file's outcome: the success event and after-success command where
    // those modules take part in the source's moves (UseTempEvents,
    // UseTempDirCommand), or the error event and after-error command.
    void File(bool ok, const QString& rootPath, const QString& name, const QString& subPath,
              const QString& localFolder, const QString& localName, const QString& ctrlInfo) const;
    // End of a cycle: the no-file event (a failure when nothing was found,
    // a success that re-arms it) and, when nothing was found, the no-file
    // command, given the step text unless stepText is off (the cloud and
    // WebDAV sources run it without one).
    void NoFile(bool found, const QString& ctrlInfo, bool stepText = true) const;

    // The "On FTP Get" hook (hookName "On FTP Get" or "On SFTP Get"), when
    // switched on, before a server file is claimed and fetched: true when
    // the file goes on (result 1, or no hook). 0 raises the script-error
    // event; any other result stops the file without one.
    bool GetHook(const QString& hookName, const QString& name, const QString& rootPath, const QString& subPath,
                 qint64 size, const QDateTime& timeUtc, const QString& ctrlInfo) const;
    // The "On Temp File" hook, when switched on, once the copy is complete
    // under its name: 1 (and any result but 0 and -1) keeps the copy; 0
    // deletes it and the file fails; -1 leaves it where it is and the file
    // ends without an outcome.
    enum class TTempVerdict { Keep, Failed, Dropped };
    TTempVerdict TempFileHook(const QString& localName, const QString& tempRoot, const QString& localFolder,
                              const QString& ctrlInfo) const;
};
