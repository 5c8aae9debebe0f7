#pragma once

#include "RuleStatusInputs.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One of a rule's two worker threads: a real thread running blocking code,
// one run at a time. A run is body, then the finish handler, both on the
// worker; "running" stays true until the finish handler has returned, so a
// new run never overlaps the old one's summary. Nothing escapes a run: the
// exception handler gets the message and class name of whatever was thrown.
class TRuleThread {
public:
    using TBody = std::function<void()>;
    using TExceptionHandler = std::function<void(const QString& message, const QString& className)>;

    explicit TRuleThread(const char* name);
    ~TRuleThread();  // stops and joins
    TRuleThread(const TRuleThread&) = delete;
    TRuleThread& operator=(const TRuleThread&) = delete;

    // Starts a run unless one is on; true when started.
    bool Execute(TBody body, TBody finish, TExceptionHandler onException);

    // Asks the run to stop: sets the flag, wakes Sleep and runs the cancel
    // hooks registered by blocking work (closing a socket, a pipe ...).
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    bool Running() const { return FRunning.load(); }
    // True when called on this thread's worker.
    bool IsCurrentThread() const;
    // Runs are numbered from 1. The number of the run in progress (0: none)
    // and how many runs have ended; what a run may still use is known to be
    // free once FinishedRuns() reaches its number.
    quint64 CurrentRun() const;
    quint64 FinishedRuns() const;
    // Called on the worker after each run has ended (running is false).
    std::function<void()> OnRunEnded;

    // Waits until the run has ended; false when the timeout passed first.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Terminate, then wait for the run to end and join the worker. A call on
    // the worker itself only terminates.
    void StopAndJoin();

    // Sleeps up to ms on the worker; returns early on Terminate or Wake.
    void Sleep(std::chrono::milliseconds ms);
    void Wake();

    // Registers work that unblocks a blocked run on Terminate; the returned
    // id removes it. Hooks run on the terminating thread.
    int AddCancelHook(std::function<void()> hook);
    void RemoveCancelHook(int id);

    // 0 idle .. 6 time critical (others count as 3), applied as the worker's
    // nice value at the start of each run. Real-time scheduling is never used.
    void SetPriority(int priority) { FPriority.store(priority); }
    int Priority() const { return FPriority.load(); }
    static int NiceForPriority(int priority);
    // Called once per thread object when a nice value could not be applied.
    std::function<void(const QString&)> OnPriorityLog;

private:
    void Run(TBody body, TBody finish, TExceptionHandler onException);
    void ApplyPriority();

    const char* FName;
    mutable std::mutex FLock;
    std::condition_variable FCond;
    std::thread FThread;
    // The source thread's two make its rule's status code.
    TStatusInput<bool> FRunning{false};
    TStatusInput<bool> FTerminated{false};
    std::atomic<int> FPriority{3};
    quint64 FRuns = 0;          // under FLock
    quint64 FFinishedRuns = 0;  // under FLock
    bool FWake = false;
    bool FPriorityLogged = false;
    std::thread::id FWorkerId;
    std::mutex FHookLock;
    std::vector<std::pair<int, std::function<void()>>> FCancelHooks;
    int FNextHookId = 1;
};
