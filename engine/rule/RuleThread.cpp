/*
 * Runs blocking work on a std::thread, one run at a time and a fresh thread for each. Execute
 * starts the worker, Run takes body and finish through on it, and other threads end or await it
 * with Terminate, WaitFor and StopAndJoin. FLock guards the run state and pairs with FCond, which
 * serves both a sleeping worker and threads waiting for the end. The cancel hooks have a lock of
 * their own.
 */
#include "RuleThread.h"

#include <exception>
#include <typeinfo>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "RtlTypes.h"
#include "SysUtils.h"

TRuleThread::TRuleThread(const char* name) : FName(name) {}

TRuleThread::~TRuleThread()
{
    StopAndJoin();
    // Only reached joinable when destroyed from its own worker, which the
    // rule's owner never does; a detached worker is then its last user.
    if (FThread.joinable()) FThread.detach();
}

bool TRuleThread::Execute(TBody body, TBody finish, TExceptionHandler onException)
{
    // Held until FWorkerId is set, so two simultaneous calls cannot both pass the running check,
    // and the new worker cannot mark its run as ended before then.
    std::unique_lock lock(FLock);
    if (FRunning.load()) return false;
    if (FThread.joinable()) {
        // The previous run has ended (running is false); its worker is on
        // its way out and joins at once.
        if (FThread.get_id() == std::this_thread::get_id()) return false;
        // Assigning to a std::thread that is still joinable calls std::terminate, so the old
        // worker has to be joined first.
        FThread.join();
    }
    // Stop and wake requests belong to the previous run; left set, they would cut the new one
    // short.
    FTerminated.store(false);
    FWake = false;
    ++FRuns;
    FRunning.store(true);
    FThread = std::thread([this, body = std::move(body), finish = std::move(finish),
                           onException = std::move(onException)]() mutable {
        Run(std::move(body), std::move(finish), std::move(onException));
    });
    FWorkerId = FThread.get_id();
    return true;
}

void TRuleThread::Run(TBody body, TBody finish, TExceptionHandler onException)
{
    ApplyPriority();
    // Body and finish are guarded separately, so finish still runs after body has thrown.
    auto guarded = [&](TBody& part) {
        try {
            if (part) part();
        } catch (const Exception& e) {
            if (onException) onException(e.Message(), ClassNameOf(typeid(e)));
        } catch (const std::exception& e) {
            if (onException) onException(QString::fromLocal8Bit(e.what()), ClassNameOf(typeid(e)));
        } catch (...) {
            if (onException) onException(QStringLiteral("unknown exception"), QStringLiteral("unknown"));
        }
    };
    guarded(body);
    guarded(finish);
    {
        // Count and flag change together: during run 3 CurrentRun gives 3 and FinishedRuns 2,
        // afterwards 0 and 3.
        std::lock_guard lock(FLock);
        ++FFinishedRuns;
        FRunning.store(false);
    }
    FCond.notify_all();
    if (OnRunEnded) {
        // An exception leaving a thread function would end the process, so it is dropped here.
        try {
            OnRunEnded();
        } catch (...) {
        }
    }
}

void TRuleThread::Terminate()
{
    {
        // The flag is atomic, but without the lock a Sleep between its test and its wait would
        // miss the notify and sleep on.
        std::lock_guard lock(FLock);
        FTerminated.store(true);
    }
    FCond.notify_all();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(FHookLock);
        // Copied so that the hooks run without FHookLock and may themselves add or remove hooks.
        for (auto& h : FCancelHooks) hooks.push_back(h.second);
    }
    for (auto& h : hooks) {
        try {
            h();
        } catch (...) {
        }
    }
}

bool TRuleThread::IsCurrentThread() const
{
    std::lock_guard lock(FLock);
    // FWorkerId keeps its value after a join and the system may reuse ids, hence the joinable
    // test.
    return FThread.joinable() && FWorkerId == std::this_thread::get_id();
}

quint64 TRuleThread::CurrentRun() const
{
    std::lock_guard lock(FLock);
    return FRunning.load() ? FRuns : 0;
}

quint64 TRuleThread::FinishedRuns() const
{
    std::lock_guard lock(FLock);
    return FFinishedRuns;
}

bool TRuleThread::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FLock);
    return FCond.wait_for(lock, timeout, [this] { return !FRunning.load(); });
}

void TRuleThread::StopAndJoin()
{
    Terminate();
    std::unique_lock lock(FLock);
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) return;
    FCond.wait(lock, [this] { return !FRunning.load(); });
    // Moved out so that the join happens without FLock; FThread is then no longer joinable, and a
    // second call returns early.
    std::thread worker = std::move(FThread);
    lock.unlock();
    worker.join();
}

void TRuleThread::Sleep(std::chrono::milliseconds ms)
{
    std::unique_lock lock(FLock);
    FCond.wait_for(lock, ms, [this] { return FTerminated.load() || FWake; });
    // Uses up one wake. A Wake sent before Sleep is remembered and makes it return at once, while
    // a termination keeps cutting every later Sleep of the run short.
    FWake = false;
}

void TRuleThread::Wake()
{
    {
        std::lock_guard lock(FLock);
        FWake = true;
    }
    FCond.notify_all();
}

int TRuleThread::AddCancelHook(std::function<void()> hook)
{
    std::lock_guard lock(FHookLock);
    int id = FNextHookId++;
    FCancelHooks.emplace_back(id, std::move(hook));
    return id;
}

void TRuleThread::RemoveCancelHook(int id)
{
    std::lock_guard lock(FHookLock);
    for (auto it = FCancelHooks.begin(); it != FCancelHooks.end(); ++it) {
        if (it->first == id) {
            FCancelHooks.erase(it);
            return;
        }
    }
}

int TRuleThread::NiceForPriority(int priority)
{
    switch (priority) {
        case 0:
            return 19;  // idle
        case 1:
            return 10;  // lowest
        case 2:
            return 5;  // lower
        case 4:
            return -5;  // higher
        case 5:
            return -10;  // highest
        case 6:
            return -15;  // time critical: still only a nice value
        default:
            return 0;  // normal, and any value out of range
    }
}

void TRuleThread::ApplyPriority()
{
    const int nice = NiceForPriority(FPriority.load());
    // On Linux a thread's nice value is per kernel task.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == nice) return;
    // Lowering the nice value normally needs a privilege: priority 5 asks for -10, and if that is
    // refused the run simply goes on at its current value.
    if (::setpriority(PRIO_PROCESS, tid, nice) != 0) {
        bool log = false;
        {
            std::lock_guard lock(FLock);
            log = !FPriorityLogged;
            FPriorityLogged = true;
        }
        if (log && OnPriorityLog)
            OnPriorityLog(QStringLiteral("%1 priority %2 (nice %3) not permitted, running at nice %4")
                              .arg(QString::fromLatin1(FName))
                              .arg(FPriority.load())
                              .arg(nice)
                              .arg(current));
    }
}
