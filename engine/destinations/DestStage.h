#pragma once

// The destination stage: one registered file walked through the rule's
// destinations (selection, destination memory, per-kind blocks with their
// shared steps), then the source of a move removed.
//
// What a move never does: remove its source before every destination that
// had to take the file confirmed it. A pass in which no destination was
// tried (all passed over by a script, an exit-code choice or a preferred
// position) is not a success, and a source whose removal failed keeps the
// file's claim; only the removal is tried again, the deliveries are not.

#include "DeliveryHandle.h"
#include "RuleInterfaces.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TDmRule;
class TDmPSCVar;
class TDestStage;
class TDmCrypto;
class TRegExTable;
class TDurableDelivery;

// The kind number of an entry that is no destination; each kind registers
// its own number (they show in events and logs).
constexpr int dkNone = -1;

// The number of the registered kind whose tag leads the entry; dkNone for none.
int DestinationKindOf(const QString& entry);
// The worker-module class of a registered kind, empty for none.
QByteArray DestinationModuleClass(int kind);

// The values of one DeliverToDestinations call and the shared steps the kind
// blocks use. Lives on the destination thread for the duration of the call.
class TDestCall {
public:
    TDestCall(TDestStage& stage, TDmRule& rule, const TDeliveryRequest& request);

    TDestStage& Stage;
    TDmRule& Rule;
    const TDeliveryRequest& Request;

    QString InputFile;       // ReadSubPath + FileName
    QString BaseOutputName;  // with the file-type extension rule applied
    QString OutputName;      // the name for the destination in hand, once derived
    bool OverallResult = true;
    bool DeliveredHere = false;
    // Set by a block that moved the input away itself (native move): the
    // stage then does not remove it.
    bool MovedNatively = false;
    int Tried = 0;  // destinations whose block ran in this call
    // Where a delivered move's source removal goes when it waits for its
    // batch (null: flushed and removed at the end of the call).
    TPendingSourceRemoval* Defer = nullptr;
    // Set by a block whose delivery is complete only at the end of the run
    // (an archive written then): the file's outcome, and a moved source's
    // removal, wait in Hold for CommitSourceRemovals after the run.
    bool HoldToRunEnd = false;
    TPendingSourceRemoval* Hold = nullptr;
    // The source, opened from its handle, and the copies written from it
    // (DurableDelivery.h): the blocks read the source through it and hand
    // it every copy they write, still open.
    std::shared_ptr<TDurableDelivery> Durable;
    // Work a block asks for before a moved source may go (flushing the
    // folders that received it, ...); a failure keeps the source.
    std::vector<std::function<bool(QString& errorText)>> BeforeSourceRemoval;

    // The destination in hand.
    int Index = -1;
    QString Entry;
    int Kind = dkNone;
    QObject* Module = nullptr;

    // --- context ---
    bool IsMove() const { return Request.FileFunction == 0; }
    bool Debug() const;
    bool Terminated() const;
    TDmPSCVar* ScriptVars() const;
    // Display name + " " + tag + " ".
    QString Prefix(const QString& tag) const;
    void Log(int level, const QString& tag, const QString& text) const;
    int DeleteType() const;
    // The rule's delete method (by DeleteType); error gets the reason.
    bool DeleteByMethod(const QString& fileName, QString* error = nullptr) const;

    // --- hooks (nothing happens without the switch or the module) ---
    // slotName "DmEvtOnSuccess" ...; switchOn is the switch of that event.
    void RaiseEvent(const QString& slotName, bool switchOn, bool success, int eventId, int eventCat,
                    const QString& writePath, const QString& controlInfo) const;
    // Runs a command module and logs "<text>" and "<text>, ExitCode : n" at
    // level 3; false when the module is not there.
    bool RunCommand(const QString& slotName, bool switchOn, const QString& tag, const QString& logText,
                    const QString& stepText, const QString& outputName, const QString& outputPath,
                    quint32* exitCode = nullptr) const;

    // --- shared steps of the kind blocks ---
    // Rename table, case, extension and prefix removal of the base name.
    QString DeriveOutputName(const QString& tag, bool regExFile, TRegExTable* table, int caseId,
                             bool delExtension, bool delPrefix) const;
    // The retry wait: seconds (at least one) of five 200 ms sleeps, ended by a
    // terminate request.
    void WaitRetry(int seconds) const;
    // Runs transfer up to retries + 1 times with the retry lines between.
    bool AttemptLoop(const QString& tag, int retries, int retriesTime, const std::function<bool()>& transfer);
    void FailureOutcome(const QString& tag, int eventId, const QString& text, const QString& writePath,
                        const QString& controlInfo);
    // successText is the whole line ("Moved a to b;12"); empty: no line.
    void SuccessOutcome(const QString& tag, int eventId, const QString& successText, const QString& writePath,
                        const QString& controlInfo, bool resetArchiveBit, bool incrementAlways = false);
    // The session could not be made: the error text once, the rule's error,
    // and with connect errors included the error event under the kind's
    // event id, writePath whole ("[FTPPut] host , Connect Error").
    void ConnectFailure(const QString& tag, int eventId, const QString& errorText, const QString& writePath);
    // The remote folder could not be reached or made: no rule error, the
    // line text + folder + " error" ("FTP Change Dir to "), the error event.
    void ChangeDirFailure(const QString& tag, int eventId, const QString& text, const QString& folder,
                          const QString& controlInfo);
    void DestinationExistsCommand(const QString& tag, const QString& outputName, const QString& outputFolder);
    void TransferException(const QString& tag, const QString& message, const QString& extra = QString());
    void StatisticsLine(const QString& tag, qint64 milliseconds);

    // --- the steps every remote delivery shares ---
    // Whether crypto's step encrypts (the delivered name then takes its extension).
    static bool Encrypts(const TDmCrypto* crypto);
    // The encryption step of a remote delivery: encrypts or decrypts the
    // input by crypto's EncDec and logs "Encryption Successful on " or
    // "Encryption Error on " (decryption alike) with the input. workFile
    // gets the file to send instead of the input (empty: no step ran).
    // False: the step failed and nothing is to be sent.
    bool RemoteCryptoStep(TDmCrypto* crypto, const QString& tag, QString& workFile);
    // A file of the remote name at the destination, by FailIfExistId: 0
    // overwrite, 2 skip (quietly; the overall result false), 3 fail, 13 the
    // old file deleted first (where the kind can), any other a free name
    // from the kind's helper (the same name back fails). Then the
    // destination-exists command. Probe answers nullopt when it cannot tell,
    // which fails the delivery. Not asked when nothing depends on it, unless
    // the kind always needs to know (it replaces an existing file in place).
    // With Newer, 1 sends only a file newer than the remote one (else as 2).
    struct TExistingFile {
        std::function<std::optional<bool>()> Probe;
        std::function<bool()> Delete;  // unset: 13 as the free-name options
        bool AlwaysProbe = false;
        std::function<bool()> Newer;
        std::function<bool(int id, const QString& name, QString& freeName, QString& error)> FreeName;
    };
    enum class TExistStep { Send, Skipped, Failed };
    // Failed: the failure outcome is the caller's (its text); Skipped: done.
    TExistStep ExistingFile(const QString& tag, int failIfExistId, const TExistingFile& kind, const QString& folder,
                            QString& remoteName);
    // What a remote delivery does between reaching its folder and sending:
    // the existing-file step, then the encryption step. False: nothing is
    // to be sent, the outcome told (the failure outcome with OutcomeText,
    // which reads the remote name in force, and Folder as the write path).
    struct TBeforeSend {
        QString Tag;
        int EventId = 0;
        QString Folder;
        std::function<QString()> OutcomeText;
        QString ControlInfo;
        int FailIfExistId = 0;
        TExistingFile Existing;
        TDmCrypto* Crypto = nullptr;
    };
    bool BeforeSend(const TBeforeSend& step, QString& remoteName, QString& workFile);

    // Encryption work folder of the rule (with a trailing "/").
    QString CryptoWorkFolder() const;
    // The encryption step: crypto's cipher or OpenPGP run on input into a
    // new private work file (workFile); the step's own lines are logged
    // under tag. The outcome line is the caller's (its wording differs).
    bool EncryptionStep(TDmCrypto& crypto, const QString& tag, const QString& input, QString& workFile);
    // Removes a work file after the outcome: erased by the rule's overwrite
    // methods, else deleted for good (a plain copy never goes to a trash). A
    // removal or an erase that did not complete is logged under tag with its
    // reason and sets the rule's error flag; false then. A file that is
    // already gone is no failure.
    bool RemoveWorkFile(const QString& workFile, const QString& tag = QStringLiteral("[DST]")) const;
};

// The log sink of a destination's worker module: the lines go to the rule's
// log under tag. It holds the rule, which owns the module and outlives it,
// never a call: a module logs after the call that used it too (a session
// closed at the end of the cycle, its destructor).
std::function<void(int level, const QString& text)> ModuleLogSink(TDmRule& rule, const QString& tag);

// A kind block: delivers call.InputFile to the destination call.Index whose
// module is call.Module; sets call.OverallResult false on failure and
// call.DeliveredHere on success (through the shared outcomes).
using TKindBlock = std::function<void(TDestCall& call)>;

class ISubDirRemote;
struct TSubDirDestination;

// A kind's part of the sub-folder step: fills d from the entry's module when
// the module is its kind's (true), keeping any remote session it opens in
// sessions so it lives until the step ends.
using TSubDirAdapter = std::function<bool(TDmRule& rule, QObject* module, TSubDirDestination& d,
                                          std::vector<std::unique_ptr<ISubDirRemote>>& sessions)>;

// The adapter of a remote kind: its session S made over the entry's module
// of class M, the folders filled in by SetRemoteSubDirs (DestFolders.h).
template <class S, class M>
TSubDirAdapter RemoteSubDirAdapter()
{
    return [](TDmRule& rule, QObject* module, TSubDirDestination& d,
              std::vector<std::unique_ptr<ISubDirRemote>>& sessions) {
        auto* m = qobject_cast<M*>(module);
        if (!m) return false;
        sessions.push_back(std::make_unique<S>(rule, *m));
        SetRemoteSubDirs(d, *m, sessions.back().get());
        return true;
    };
}

class TDestStage : public IDestinationStage {
public:
    TDestStage();
    ~TDestStage() override;

    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) override;
    bool DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request,
                        TPendingSourceRemoval* pending) override;
    std::vector<bool> CommitSourceRemovals(TDmRule& rule, std::vector<TPendingSourceRemoval>& batch) override;
    // On every destination whose kind registered a sub-folder adapter.
    void MakeSubFolder(TDmRule& rule, const QString& readPath, const QString& readSubPath) override;

    // Blocks by kind; a kind without a block fails its destinations.
    void RegisterKindBlock(int kind, TKindBlock block);
    bool HasKindBlock(int kind) const;
    void RegisterSubDirAdapter(int kind, TSubDirAdapter adapter);

    // The wait between retries (tests shorten it). Default: the 200 ms sleeps.
    using TWaitFunc = std::function<void(TDmRule& rule, int seconds)>;
    void SetWaitFunction(TWaitFunc wait) { FWait = std::move(wait); }
    void Wait(TDmRule& rule, int seconds) const;

    // Removal of a moved source (tests replace it to make it fail); default:
    // the rule's delete method.
    using TDeleteFunc = std::function<bool(TDestCall& call, const QString& fileName, QString& error)>;
    void SetSourceDeleteFunction(TDeleteFunc del) { FDeleteSource = std::move(del); }


    // Files of a rule whose deliveries are complete but whose source could
    // not be removed yet.
    int PendingRemovals(int ruleId) const;

private:
    void DeliverFile(TDestCall& call);
    void RemoveMovedSource(TDestCall& call, bool& success);
    // flushError: why the copies are not known to be on the disk (empty:
    // they are, or were not flushed yet).
    void RemoveSourceDurably(TDestCall& call, bool& success, const QString* flushError);
    bool TakePendingRemoval(TDestCall& call, bool& success);
    QString PendingKey(const TDeliveryRequest& request) const;

    mutable std::mutex FLock;
    std::map<int, TKindBlock> FBlocks;
    std::map<int, TSubDirAdapter> FSubDirAdapters;
    TWaitFunc FWait;
    TDeleteFunc FDeleteSource;
    std::map<int, QHash<QString, TFileIdentity>> FPending;  // rule id -> key, identity delivered
};

// The program-wide stage, installed as every rule's default stage; each kind
// registers its block on it.
TDestStage& DefaultDestinationStage();
void InstallDestinationStage();
