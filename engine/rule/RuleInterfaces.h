#pragma once

// The seams through which a rule's cycle reaches the subsystems around it:
// per-kind source procedures, the destination stage, hooks (events, commands,
// scripts), preconditions, memories, backup and loggers. Worker modules
// implement these next to their QObject base; the rule finds them in its
// slots with dynamic_cast, so a missing module is simply "not in use".

#include "DeliveryHandle.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "MemoryInterfaces.h"
#include "RuleTrigger.h"

#include <functional>
#include <memory>
#include <vector>

class TDmRule;
class TRuleFileInfo;
class TDurableDelivery;

// A logging target beside the rule's three loggers (a host view, tests).
class IRuleLogger {
public:
    virtual ~IRuleLogger() = default;
    // One finished line (line breaks already turned into blanks).
    virtual void RuleLog(int options, int level, const QString& tag, const QString& text) = 0;
};

// What a delivery of one file carries to the destination stage.
struct TDeliveryRequest {
    QString StepText;
    QString ReadPath;     // the file's base path
    QString ReadSubPath;  // the file's folder
    QString FileName;
    int FileType = 0;
    QDateTime MTimeUTC, MTime, CTime, ATime;
    qint64 FileSize = 0;
    QString OutputName;
    int FileFunction = 0;
    bool UseExitCodeDestinations = false;  // only ids in the rule's ExitCodeDestinationList
    bool FromTempFolder = false;           // source type not 0
    // A download copy of an original its source keeps and fetches again
    // after a loss: its folder copies are placed as a copy rule's are, not
    // flushed before it goes.
    bool OriginalKept = false;
    QString FilePrefix;
    // The file as the scan saw it (invalid: made from the path at delivery).
    TDeliveryHandle Handle;
};

// A move delivered to every destination whose source is still there: its
// removal waits until the copies of a whole batch are on the disk (one flush
// per file system instead of one per file). Until then the file is not done:
// a process that dies in between delivers it again, it never loses it.
struct TPendingSourceRemoval {
    bool Valid = false;
    TDeliveryRequest Request;
    QStringList Targets;  // files written for it, to be flushed before the source goes
    // The copies, still open, and the source they were made from.
    std::shared_ptr<TDurableDelivery> Durable;
    // Further work other destination kinds ask for before the source goes.
    std::vector<std::function<bool(QString& errorText)>> BeforeRemoval;
    // Complete only when the destination thread's run ends (copies too):
    // committed after the run's archives are written, with BeforeRemoval
    // deciding whether the file was delivered.
    bool Held = false;
};

// The per-file destination procedure. Returns true when the file was handled
// on its destinations, false when it must be tried again in a later cycle.
// It logs, raises its events and runs its after-commands itself.
class IDestinationStage {
public:
    virtual ~IDestinationStage() = default;
    virtual bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) = 0;
    // The same; a stage that can batch may leave a delivered move's source
    // removal in pending (Valid set) for CommitSourceRemovals.
    virtual bool DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request,
                                TPendingSourceRemoval* pending)
    {
        (void)pending;
        return DeliverToDestinations(rule, request);
    }
    // Flushes the batch's copies and removes their sources in order; one
    // result per entry (false: the source stays, the file is tried again).
    virtual std::vector<bool> CommitSourceRemovals(TDmRule& rule, std::vector<TPendingSourceRemoval>& batch)
    {
        (void)rule;
        return std::vector<bool>(batch.size(), false);
    }
    // Makes a source sub-folder the scan met (readSubPath, below the scan's
    // root readPath) on the destinations that mirror folders, so that an
    // empty one exists there too. Runs after the deliveries of the cycle.
    virtual void MakeSubFolder(TDmRule& rule, const QString& readPath, const QString& readSubPath)
    {
        (void)rule;
        (void)readPath;
        (void)readSubPath;
    }
};

// A destination module that can say whether files may pass through it on
// several threads at once.
class IConcurrentDestination {
public:
    virtual ~IConcurrentDestination() = default;
    virtual bool ConcurrentDeliveryAllowed() const = 0;
};

// Event module (one per event kind in use).
class IRuleEvent {
public:
    virtual ~IRuleEvent() = default;
    virtual void ExecuteEvents(TDmRule& rule, bool success, int eventId, int eventCat,
                               const QString& fileName, const QString& readPath, const QString& readSubPath,
                               const QString& writePath, const QString& checksum, qint64 size,
                               const QDateTime& dateTime, const QString& controlInfo) = 0;
    virtual void ExecuteEventAfterScan(bool success, int eventCat) = 0;
    // Forgets the files whose failure was reported once (a no-file scan re-arms them).
    virtual void ClearErrorOnceList() {}
};

// Command module (one per command moment in use).
class IRuleCommand {
public:
    virtual ~IRuleCommand() = default;
    virtual quint32 Execute(const QString& stepText, bool debug, const QString& fileName,
                            const QString& filePath, const QString& fileSubPath, const QString& outputName,
                            const QString& outputPath) = 0;
    virtual bool UseExitCode2Continue() const = 0;
    virtual quint32 ExitCode2Continue() const = 0;
    virtual bool UseExitCode2Destination() const = 0;
    // Lines "exit code=destination number".
    virtual QStringList ExitCode2Destination() const = 0;
    virtual bool UseExecuteOnce() const = 0;

    // The result of a command that did not run (it could not be started, or
    // a stop ended it): no program's exit code is ever this value.
    static constexpr quint32 DidNotRun = 4294967295u;
    // Whether the work the command guards may go on after it gave code. A
    // command that did not run never lets it, whatever code is expected.
    bool LetsGoOn(quint32 code) const
    {
        return !UseExitCode2Continue() || (code != DidNotRun && code == ExitCode2Continue());
    }
};

// Script module (one per script hook in use). 1 success, 0 error, other: no decision.
class IRuleScript {
public:
    virtual ~IRuleScript() = default;
    virtual int Execute(const QString& stepName, bool debug, const QString& fileName, const QString& readPath,
                        const QString& readSubPath, const QString& checksum, qint64 size,
                        const QDateTime& dateTime, quint32 filesCounter, const QString& controlInfo) = 0;
};

// Preconditions. Each test returns its verdict; a test that could not be
// evaluated returns false and says why in error.
class IRulePrecondition {
public:
    virtual ~IRulePrecondition() = default;
    virtual bool UseRuleIdNotRunning() const = 0;
    virtual QString RuleIdNotRunning() const = 0;
    virtual bool UseExcludeDates() const = 0;
    virtual QStringList ExcludeDates() const = 0;
    virtual bool UseIncludeIP() const = 0;
    virtual QString IncludeIP() const = 0;
    virtual bool UseIncludePing() const = 0;
    virtual QString IncludePing() const = 0;
    virtual bool UseIncludePingFail() const = 0;
    virtual QString IncludePingFail() const = 0;
    virtual bool UseFreeDiskSpace() const = 0;
    virtual QString FreeDiskSpaceDir() const = 0;
    virtual bool UseUsedDiskSpace() const = 0;
    virtual QString UsedDiskSpaceDir() const = 0;
    virtual bool UseFileExists() const = 0;
    virtual QString FileExists() const = 0;
    virtual bool FileExistsDelAfterSuccess() const = 0;
    virtual bool FileExistsDelAfterTransfer() const = 0;

    virtual bool CheckIncludeIP(QString& error) = 0;
    // True when every listed host answers.
    virtual bool CheckIncludePing(QString& error) = 0;
    virtual bool CheckIncludePingFail(QString& error) = 0;
    virtual bool CheckFreeDiskSpace(qint64& percent, QString& error) = 0;
    virtual bool CheckUsedDiskSpace(qint64& percent, QString& error) = 0;
    // The day the exclude dates are compared with.
    virtual QDate Today() const { return QDate::currentDate(); }

    // Last logged text of each test (logged only when it changes).
    QString ExcludeDateMem, IncludeIPMem, IncludePingMem, IncludePingFailMem, FreeDiskSpaceMem,
        UsedDiskSpaceMem, FileExistsMem;
    // Last reason line of each test that could not be made as asked
    // (logged once while it stays the same, again after it went).
    QString IncludeIPErrorMem, IncludePingErrorMem, IncludePingFailErrorMem, FreeDiskSpaceErrorMem,
        UsedDiskSpaceErrorMem;
    // Armed by the check, cleared by the destination cycle after a failed delivery.
    bool FileExistsValidCopy = false;
    // The trigger file as the check saw it: only that file is deleted after the cycle.
    TFileIdentity FileExistsSeen;
};

// Backup of source files before delivery.
class IRuleBackup {
public:
    virtual ~IRuleBackup() = default;
    virtual bool Active() const = 0;
    virtual QString GetPath() const = 0;  // ";"-separated folders
    virtual bool FirstExt() const = 0;
    virtual bool NoOutputOnFailure() const = 0;
    // Sub-folder below a backup folder for this file (empty: none).
    virtual QString BackupSubFolder(TDmRule& rule, const TRuleFileInfo& file, const QString& outputName) = 0;
    // 1 copied, 0 failed, 2 nothing done; may change outputName.
    virtual int BackupFile(const QString& inName, const QString& inFolder, QString& outputName,
                           const QString& outFolder, bool firstExt) = 0;
    // Verifies a made copy (true when verified or verification is off).
    virtual bool VerifyCopy(TDmRule& rule, const TRuleFileInfo& file, const QString& inFile,
                            const QString& outFile) = 0;
};

// Releases a file's locked-files row after delivery.
class IRuleLockedFiles {
public:
    virtual ~IRuleLockedFiles() = default;
    virtual bool ExclLocked() const = 0;
    virtual void ReleaseFile(TDmRule& rule, const QString& sourceName) = 0;
    // Releases every row the rule holds.
    virtual void ReleaseAll(TDmRule& rule) = 0;
};

// The folder source's sub-folders to remove after the cycle when they are
// empty ("delete empty sub-folders").
class IRuleEmptyFolders {
public:
    virtual ~IRuleEmptyFolders() = default;
    // Removes each recorded folder that is empty now (never a scanned root,
    // never one that holds an entry), logs each try, and forgets them all.
    virtual void RemoveEmptyFolders(TDmRule& rule) = 0;
};

// A connection that a module keeps open (FTP and SFTP sources and
// destinations, HTTP-based destinations).
class IRuleSession {
public:
    virtual ~IRuleSession() = default;
    virtual bool SessionActive() const = 0;
    virtual bool StayConnected() const = 0;
    // Closes the session; returns the text to log (empty when nothing to say).
    virtual QString DisconnectSession(const QString& stepText, bool debug) = 0;
    // The rule's cycle is over (its deliveries done): what the session
    // caches for one cycle goes.
    virtual void CycleEnded() {}
};

