#pragma once

#include "RuleFileInfo.h"
#include "RuleInterfaces.h"
#include "RuleProgress.h"
#include "RuleStatusInputs.h"
#include "RuleThread.h"
#include "StringList.h"
#include "ThreadStringList.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;
class TRuleOptions;
class TDmEventOptions;
class TDmCMDOptions;
class TDmPSCOptions;
class TDmPSCVar;
class TDmRule;
class TJvCustomAppStorage;
struct TRulePopup;

// A text read and written by both threads and the status timer.
class TThreadSafeString {
public:
    QString Value() const;
    void SetValue(const QString& value)
    {
        std::lock_guard lock(FLock);
        FValue = value;
        FPending = false;
    }
    // head + ", Size " + size + ", UTC Time " + the time in the system's short
    // date and long time format. The text is built when it is read: a thread
    // that sets it for every file of a large tree formats no date per file.
    void SetFileValue(const QString& head, qint64 size, const QDateTime& time)
    {
        std::lock_guard lock(FLock);
        FValue = head;
        FFileSize = size;
        FFileTime = time;
        FPending = true;
    }

private:
    mutable std::mutex FLock;
    mutable QString FValue;
    mutable bool FPending = false;  // FValue is the head of a file text
    QDateTime FFileTime;
    qint64 FFileSize = 0;
};

// Program-wide values the rule needs, set once by the host at start-up.
struct TRuleEnv {
    QString BaseName = QStringLiteral("CorventaX");
    QString VersionText = QStringLiteral("0.0.0.0");
    QString TempFolder;  // empty: the system temporary folder
    QString HostName;    // for the database log
    std::atomic<bool> Scanning{true};
    // How long one script run may take, in ms; 0: no limit (a script may
    // wait for other rules). The rule's stop ends a run either way.
    std::atomic<qint64> ScriptTimeLimitMs{0};
    std::atomic<int> CyclusTime{5000};  // the host's common cycle, milliseconds

    // Asked by StartSourceThread, from any thread, before a cycle starts: the
    // host answers whether it may run rules now (the run lock the desktop
    // program and the service share, and the host's closing switch). No gate
    // set: always.
    using TCycleGate = std::function<bool()>;
    void SetCycleGate(TCycleGate gate)
    {
        std::lock_guard lock(FGateLock);
        FCycleGate = std::move(gate);
    }
    bool CycleAllowed() const
    {
        TCycleGate gate;
        {
            std::lock_guard lock(FGateLock);
            gate = FCycleGate;
        }
        return !gate || gate();
    }

private:
    mutable std::mutex FGateLock;
    TCycleGate FCycleGate;
};
TRuleEnv& RuleEnv();

// A table of functions by name, shared by threads: registered by the
// subsystems at start-up, looked up by the rules. Find answers an empty
// function for a name nobody registered.
template <typename TFunction>
class TNamedRegistry {
public:
    void Register(const QString& name, TFunction function)
    {
        std::lock_guard lock(FLock);
        FEntries[name] = std::move(function);
    }
    // Keeps an entry another subsystem registered first.
    void RegisterIfMissing(const QString& name, TFunction function)
    {
        std::lock_guard lock(FLock);
        FEntries.try_emplace(name, std::move(function));
    }
    void Unregister(const QString& name)
    {
        std::lock_guard lock(FLock);
        FEntries.erase(name);
    }
    TFunction Find(const QString& name) const
    {
        std::lock_guard lock(FLock);
        auto it = FEntries.find(name);
        return it == FEntries.end() ? TFunction() : it->second;
    }

private:
    mutable std::mutex FLock;
    std::map<QString, TFunction> FEntries;
};

// Per-kind source procedures (the source kind is the leading tag of the
// rule's source string). A rule uses the global table unless it was given
// its own.
using TSourceProcedure = std::function<void(TDmRule&)>;
class TSourceProcedures : public TNamedRegistry<TSourceProcedure> {
public:
    static TSourceProcedures& Global();
};

// Constructors of worker modules by class name ("TdmFTP", "TDmBackup" ...),
// registered by the subsystems that build them.
using TModuleConstructor = std::function<QObject*(TDmRule&)>;
class TRuleModuleRegistry : public TNamedRegistry<TModuleConstructor> {
public:
    static TRuleModuleRegistry& Global();
};

// Outcome counts of the last finished cycle (the run summary's figures).
struct TRuleCycleCounts {
    int Done = 0, Redo = 0, None = 0, Todo = 0;
    qint64 DoneSize = 0, RedoSize = 0, NoneSize = 0, TodoSize = 0;
    bool Any() const { return Done + Redo + None + Todo > 0; }
};

// The engine object of one rule: options, worker modules in named slots, the
// hand-over list and the two worker threads. Lives on the main thread; its
// threads are stopped and joined before anything they use is freed.
class TDmRule : public QObject {
    Q_OBJECT
public:
    explicit TDmRule(int ruleId, QObject* parent = nullptr);
    ~TDmRule() override;

    // --- identity and state ---
    const int RuleID;
    const QString RuleExt;     // "." + id
    const QString RuleIdPath;  // "Quillorex\RuleID" + id + "\"
    // These two, RuleStatus, the options' state and the source thread make
    // the status code (RuleStatusInputs.h).
    TStatusInput<bool> RuleError{false};
    TStatusInput<bool> RuleInitialised{false};
    std::atomic<bool> RuleReadingSettings{false};
    std::atomic<int> RulePrefOrderId{0};
    TStatusInput<int> RuleStatus{0};
    std::atomic<int> RuleStatusMem{-1};
    QString RuleLoadBalancingDir;
    std::atomic<bool> RuleSaveHoldState{false};
    std::atomic<int> RuleLBId{0};
    std::atomic<bool> RuleUpdateHtml{false};
    int SourceTabIndex = 0;
    std::atomic<bool> RunTimeLoggerUpd{false};

    bool FirstSourceThreadExecuted = false;       // source thread only
    bool FirstDestinationThreadExecuted = false;  // destination thread only
    // Set when a destination run of the cycle handled a file.
    std::atomic<bool> CycleHandledFiles{false};
    std::atomic<bool> ReqDestinationThread{false};
    std::atomic<bool> ReqSourceThread{false};
    TRuleProgress SourceRuleProgress, DestinationRuleProgress;
    std::atomic<qint64> SourceRuleProgressMax{0}, DestinationRuleProgressMax{0};
    // The destination pass under way: its files and bytes.
    TRunProgress DestinationRun;
    TThreadSafeString SourceInfo, DestinationInfo;
    // The info texts after the progress of the transfer under way (sizes,
    // rate, and on the destination side the pass's total), as hosts show them.
    QString SourceInfoLine() const;
    QString DestinationInfoLine() const;
    std::atomic<quint32> MRFilesCounter{0};

    // Destination ids chosen by the "before" command for the current file
    // (destination thread only; the destination stage reads it).
    TStringList ExitCodeDestinationList;
    // The hand-over list: key = folder + name, object = TRuleFileInfo (owned).
    TThreadStringList RuleSrcFiles;
    // Entries finished in this cycle, counted by the summary; the destination
    // thread counts its entries as they finish instead of keeping them here.
    TStringList RuleSrcFilesDone{true};

    TRuleOptions* DmRuleOptions = nullptr;
    TRuleThread SourceThread{"SourceThread"};
    TRuleThread DestinationThread{"DestinationThread"};
    QTimer* tmrMRScan = nullptr;

    void LockCsMR() { FCsMR.lock(); }
    void UnlockCsMR() { FCsMR.unlock(); }

    // --- life ---
    void ResetCounter();
    void ResetRTlog();
    // Enables or disables the rule. Called off the main thread (IPC, HTTP,
    // another rule's cycle) it is posted to the main thread. On the main
    // thread it waits for the rule's threads: a window that must keep
    // working calls the two halves below instead.
    void EnableMovingRule(bool enable);
    // The asking half (main thread): Active := enable and both threads told
    // to end. False when there is nothing to do (already in that state, or
    // the rule is reading its settings). Until both threads have ended
    // (ThreadsRunning() false) the rule keeps its sessions and claims.
    bool BeginEnableMovingRule(bool enable);
    bool ThreadsRunning() const { return SourceThread.Running() || DestinationThread.Running(); }
    // The finishing half, once both threads have ended (main thread): the
    // source sessions closed ("Disconnect on user request"), the schedule and
    // change notification follow the state, and when disabled the load
    // balancing's recount reset, the locked files released and
    // RulePrefOrderId 0.
    void FinishEnableMovingRule(bool enable);
    // Holds or releases the rule (posted like EnableMovingRule); holding
    // tells a running cycle to stop.
    void SetHoldState(bool hold);
    // Takes Active and HoldState from the options after they were set
    // directly (loader, editor); main thread.
    void SyncStateFromOptions();
    // Refuses every later start and stops both threads: the rule is leaving.
    void Retire();
    // The editor's mark, set while a setup dialog edits a copy of the rule's
    // settings: enabling the rule and starting its threads are refused until
    // the last EndEdit, so nothing runs on settings about to change. Nests.
    void BeginEdit() { FEditDepth.fetch_add(1); }
    void EndEdit()
    {
        if (FEditDepth.load() > 0) FEditDepth.fetch_sub(1);
    }
    bool Editing() const { return FEditDepth.load() > 0; }
    // Runs work on the main thread once neither of the rule's threads runs:
    // at once when the rule is idle, else when its running cycle has ended.
    // No new cycle starts while work waits, so a busy rule cannot hold it
    // off. Main thread.
    void RunAfterCycle(std::function<void()> work);
    // Work waits for the cycle's end (false while that work itself runs).
    bool AfterCyclePending() const { return FAfterCyclePending.load() && !FInAfterCycle.load(); }
    bool StartSourceThread();
    bool StartDestinationThread();
    // Asks the destination thread for a pass after a registration. With an
    // unsorted hand-over and a running destination thread it then holds the
    // caller while more than HandOverLimit() registered files wait.
    void RuleInfoStartDSTThread();
    // Registered files waiting for the destination thread (an estimate,
    // corrected whenever the source has to wait).
    int HandOverPending() const { return FHandOverPending.load(); }
    int HandOverLimit() const { return FHandOverLimit.load(); }
    // 0 or less: no limit.
    void SetHandOverLimit(int limit) { FHandOverLimit.store(limit); }
    // Finds or adds the entry of a file; the caller holds the list's lock.
    int GetRuleFileInfoId(const QString& pathAndName, TStringList& lockedList);
    // True when a rule named in the ";"-separated id list has a running
    // source thread (reads a snapshot of the global rule list).
    bool CheckRuleIdRunning(const QString& ruleIds) const;
    // Stops both threads and waits for them (on any thread but the workers).
    void StopThreads();
    // Enables or disables the rule's own scan timer, on the main thread.
    void SetScanTimerEnabled(bool enabled);
    void tmrMRScanTimer();
    void MRScheduledEventsStartEvent();

    // --- the cycle ---
    void SourceThreadExecute();
    void SourceThreadFinishAll();
    void SourceThreadException(const QString& message, const QString& className);
    bool CheckPreCondition();
    // After the cycle: deletes the file-exists trigger when it is still the file the check saw.
    void RemoveFileExistsTrigger(IRulePrecondition& pc);
    void DestinationThreadExecute();
    void DestinationThreadFinishAll();
    void DestinationThreadException(const QString& message, const QString& className);
    void CyclusDestination();
    TRuleCycleCounts LastCycleCounts() const;

    // --- the popup of the events ---
    // A popup is showing; an error popup is pending (until it is clicked).
    std::atomic<bool> MSNPopupActive{false};
    std::atomic<bool> MSNErrorPopup{false};
    // Held by an event while it tests and sets the two marks.
    std::mutex MSNPopupLock;
    // Main thread: shows the popup through the host's presenter and keeps in
    // MSNPopupActive whether it is showing (an error popup that could not be
    // shown is not pending). Never raises.
    void ShowMyMSNPopup(const TRulePopup& popup);
    // Main thread: closes the rule's open popups.
    void CloseMSNPopups();
    // The presenter's click report: clears both marks.
    void MSNPopupClick();

    // --- logging ---
    void UpdateLogging(int options, int level, const QString& tag, const QString& text);
    // Whether a line of this level would be written anywhere: callers skip
    // building per-file texts nobody reads.
    bool IsLogging(int level) const;
    void psLogWrite(int level, const QString& source, const QString& data)
    {
        UpdateLogging(0, level, source, data);
    }
    // An extra target beside the rule's three loggers (the host's view, tests).
    void SetExtraLogger(IRuleLogger* logger);

    // --- slots and factories ---
    QObject* Slot(const QString& slotName) const;
    template <class I>
    I* SlotAs(const QString& slotName) const
    {
        return dynamic_cast<I*>(Slot(slotName));
    }
    // Generic factory: see the named factories below.
    bool CreateModule(bool create, const QString& slotName, const QString& className, const QString& logText,
                      const QString& tag);

    // The module of a source kind in its slot ("DmFTPGet" ...), made or freed
    // as the kind registered it.
    bool CreateSourceModule(const QString& slotName, bool create);
    bool CreateFileFilter(bool create);
    bool CreateDirFilter(bool create);
    bool CreateDmEventOptions(bool create);
    bool CreateDmPSCOptions(bool create);
    bool CreateDmCMDOptions(bool create);
    bool CreateDmHTTPUser(bool create);
    bool CreateLBI(bool create);
    bool CreateDestMem(bool create);
    bool CreateFileMem(bool create);
    bool CreatePrecondition(bool create);
    bool CreateBackup(bool create);
    bool CreateChangeNotify(bool create);
    bool CreateDatabaseLogger(bool create);
    bool CreateRunTimeLogger(bool create);
    bool CreateHotLogger(bool create);
    // Hook objects: the slot name is the object's name ("DmCMDOnScan" ...).
    bool CreateDmEvent(bool create, const QString& name);
    bool CreateDmCommand(bool create, const QString& name);
    bool CreateDmPSC(bool create, const QString& name);
    bool FreeDmEvents();
    // Puts module (nullptr: none) into the slot under the slot's and the
    // rule's lock. The object it replaces is freed at once when no run of the
    // rule's threads is on, else when the runs that may hold it have ended;
    // a running cycle is never stopped for it.
    void ReplaceSlot(const QString& slotName, QObject* module);
    // Empties the report-once lists of the events whose switch is on.
    void ClearDmEventErrorOnceList();
    // Creates the worker module of destination entry index by its kind tag,
    // named prefix + id, attached as the entry's object when it has none.
    bool CreateDestinationModule(int index);
    // The source module slot(s) a source string calls for.
    static QStringList SourceSlotsForSource(const QString& source);

    // Reads the script options from Path + "DmPSCOptions", loads their
    // start-up parameters and keeps exactly the hooks they switch on (all
    // eight with force), each read from Path + its storage name; a hook
    // without a script gets the template.
    bool InitDmPSCOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force);
    // Init routines the editor runs again after a change (the loader's
    // routines call them too). InitDmFileMem: the memory file of this rule,
    // opened when the memory is active; InitDmDestMem: opened only for the
    // destination function 5, the result is whether it is open; a rule of
    // another function is no failure and gets no reason. With error given
    // the reason of a failure goes there, else into the rule's log.
    bool InitDmFileMem();
    bool InitDmDestMem(QString* error = nullptr);
    // Reads the event options from Path + "DmEvtOptions" and keeps exactly
    // the events they switch on (all twelve with force), each read from
    // Path + its storage name.
    bool InitDmEvtOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force);
    // The same for the command options and their eleven moments.
    bool InitDmCMDOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force);
    // Starts the file log under its configured name, or the rule's default
    // name when none is set or another rule already logs to it. The service
    // puts the logger's SrvPrefix ("Srv") in front of the file-name part.
    bool InitHotLogger();
    // The file filter's four mask arrays from its texts (the pair for
    // downloads in the temporary folder excludes "*.tmpdwnld").
    void UpdateInclExclMasks();
    // One mask array of the sub-folder filter: 0 include (default "*"),
    // 1 exclude, with the rule's variable macros expanded.
    void UpdateDirMasks(int maskId);

    TDmEventOptions* DmEvtOptions() const;
    TDmCMDOptions* DmCMDOptions() const;
    TDmPSCOptions* DmPSCOptions() const;
    // The rule's script variables (%VSA ...), wherever the rule keeps them;
    // nullptr when it has none.
    TDmPSCVar* PSCVar() const;

    // The rule's own tables (tests, hosts that sandbox a rule).
    void SetSourceProcedures(TSourceProcedures* table) { FSourceProcedures = table; }
    void SetDestinationStage(IDestinationStage* stage) { FDestinationStage.store(stage); }
    static void SetGlobalDestinationStage(IDestinationStage* stage);
    void SetLockedFiles(IRuleLockedFiles* lockedFiles) { FLockedFiles.store(lockedFiles); }

    // Holds the source thread until the destination thread has handled what
    // was registered (a remote source removes its server's files only after
    // their delivery). The source registers nothing more in this cycle.
    void WaitForDeliveries()
    {
        ReqSourceThread.store(false);
        WaitForDestinationThread();
    }

    // Source and destination step texts.
    QString DisplayName() const;
    bool UseDebug() const;

private:
    void RunOnMainThread(std::function<void()> work);
    void RunAfterCycleWork();
    // Schedule, change notification, and when disabled the recount, locked
    // files and RulePrefOrderId.
    void FinishRuleState(bool enable);
    void ApplyThreadPriority();
    void FreeAllModules();
    bool FreeSlot(const QString& slotName);
    // Objects out of their slot that a run on at the time may still use:
    // the run numbers of both threads then (0: not running).
    struct TRetiredModule {
        QObject* Module;
        quint64 SourceRun, DestinationRun;
    };
    std::vector<TRetiredModule> FRetired;  // under FSlotLock
    void RetireModule(QObject* module);
    // Frees (main thread) the retired objects no run can hold any more.
    void FreeRetiredModules();
    // A fresh hook object of the class, named and read from Path + name;
    // nullptr when it cannot be made, or when it is not stored or damaged
    // and force is off (logged at level 1).
    QObject* ReadHookObject(TJvCustomAppStorage& settings, const QString& path, const QString& className,
                            const QString& name, const QString& tag, bool force);
    void StoreSlot(const QString& slotName, QObject* module);
    QString SourceString() const;
    void WaitForDestinationThread();
    void RunSourceProcedure();
    void RunScanHooksBegin(bool& goOn);
    void RunScanHooksEnd();
    void TidyAfterDelivery();
    // The sub-folders the scan recorded (CreatePaths) made at the destinations.
    void MakeRecordedFolders();
    void SearchOrphanFiles(const QString& folder);
    // Delivered moves whose sources wait for one flush of the batch.
    struct TPendingMove {
        int Index = -1;
        TRuleFileInfo File;
        TPendingSourceRemoval Removal;
        TObject* Record = nullptr;  // the entry's record, while its index may change
    };
    // Deliveries complete only at the end of the run (archives written then);
    // their entries wait as redo until CommitHeldDeliveries.
    std::mutex FHeldLock;
    std::vector<TPendingMove> FHeldDeliveries;
    void CommitHeldDeliveries();
    // What one thread handling entries of a pass keeps.
    struct TEntryPass {
        bool Moved = false;       // an entry finished (its record left the list)
        bool FileFound = false;   // a file was there to deliver
        bool Concurrent = false;  // other threads handle entries of the same pass
        std::vector<TPendingMove> Moves;
        qint64 MoveBytes = 0;
        std::chrono::steady_clock::time_point MovesSince;
    };
    bool HandleEntry(int index, TEntryPass& pass);
    // The entries of one pass, on several threads when the rule allows it.
    void HandleEntries(int count, int lanes, TEntryPass& total);
    // How many threads may deliver this run's files at once (1: in order,
    // one by one): only a rule whose per-file work touches no shared state
    // (no scripts, commands, events, backup, memories of destinations, load
    // balancing, sorting) and only plain folder destinations.
    int DeliveryLanes() const;
    // The pass about to run: its to-do files and their bytes.
    void BeginRunProgress();
    // The end of an entry: its final status, memory record and claim.
    void FinishEntry(int index, const TRuleFileInfo& file, bool delivered, bool& moved);
    void SetEntryStatus(int index, int status, const char* failText, bool& moved);
    // Removes the sources of the pass's delivered moves (after their copies
    // are flushed) and finishes their entries.
    void CommitPendingMoves(TEntryPass& pass);
    // Removes the sources of the given moves through the stage; one result
    // per move, false where the stage failed or is missing.
    std::vector<bool> CommitSourceRemovals(std::vector<TPendingMove>& moves);
    static bool PendingMovesDue(const TEntryPass& pass);
    void CommitFileMemory();
    void RaiseEvent(const QString& slotName, bool inUse, bool success, int eventId, int eventCat,
                    const QString& fileName, const QString& readPath, const QString& readSubPath,
                    const QString& writePath, const QString& checksum, qint64 size,
                    const QDateTime& dateTime);
    int RunScript(const QString& slotName, bool inUse, const QString& stepName, const TRuleFileInfo* file,
                  bool& ran);
    void UpdateUserParams(int mode);
    void BackupStep(const TRuleFileInfo& file, const QString& outputName, bool& noOutput);
    void BeforeCommandStep(const TRuleFileInfo& file, const QString& outputName, bool& noOutput,
                           bool& exitCodeDestinations);
    bool PrecondLogChanged(QString& memory, const QString& text);
    IDestinationStage* DestinationStage() const;

    std::recursive_mutex FCsMR;
    QDateTime FStartTimeThread;
    QDateTime FEndTimeThread;
    mutable std::recursive_mutex FSlotLock;
    std::map<QString, QObject*> FSlots;
    std::atomic<IRuleLogger*> FExtraLogger{nullptr};
    TSourceProcedures* FSourceProcedures = nullptr;
    std::atomic<IDestinationStage*> FDestinationStage{nullptr};
    std::atomic<IRuleLockedFiles*> FLockedFiles{nullptr};
    std::atomic<bool> FDestroying{false};
    std::atomic<int> FEditDepth{0};
    std::mutex FAfterCycleLock;
    std::vector<std::function<void()>> FAfterCycle;
    std::atomic<bool> FAfterCyclePending{false};
    std::atomic<bool> FInAfterCycle{false};
    // Active and HoldState as other threads may read them.
    std::atomic<bool> FActive{false};
    std::atomic<bool> FHold{false};
    bool OnMainThread() const;
    bool FOrphanSearchDone = false;  // source thread only

    // Per destination-thread run: the "before" command run once and the
    // destinations its exit code chose, kept for every later file of the run.
    bool FBeforeExecutedOnce = false;
    bool FBeforeOnceExitCodeDest = false;
    QStringList FBeforeOnceDestinations;

    mutable std::mutex FCountsLock;
    TRuleCycleCounts FLastCounts;
    // Entries finished since the last summary (destination thread adds).
    TRuleCycleCounts FFinishedCounts;
    void CountFinishedEntry(const TRuleFileInfo& info);

    // Back-pressure of the hand-over list: the source waits while the
    // destination thread lags too far behind (see RuleInfoStartDSTThread).
    std::atomic<int> FHandOverLimit{2000};
    std::atomic<int> FHandOverPending{0};
    std::atomic<bool> FHandOverWaiting{false};
    std::mutex FHandOverLock;
    std::condition_variable FHandOverCond;
    int CountPendingEntries(TStringList& lockedList) const;
    void WaitForHandOverRoom();
};
