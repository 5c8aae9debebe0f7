#include "ProcessReaper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    return fd >= 0 ? fd : -1;  // pidfds are close-on-exec
#else
    (void)pid;
    return -1;
#endif
}

TChildState PeekChild(pid_t pid, int& status)
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return TChildState::Gone;
        }
        if (info.si_pid == 0) return TChildState::Running;
        if (info.si_code == CLD_EXITED)
            status = W_EXITCODE(info.si_status, 0);
        else
            status = info.si_status & 0x7f;  // killed or dumped: the signal
        return TChildState::Ended;
    }
}

void ReapChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void SignalGroup(pid_t pid, int signal)
{
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

namespace {
using TClock = std::chrono::steady_clock;

struct TAdopted {
    pid_t Pid;
    int PidFd;
    bool Terminate;
    TClock::time_point KillAt;
    bool Killed;
    std::vector<int> Drain;
};

class TReaper {
public:
    void Adopt(pid_t pid, int pidFd, bool terminate, std::vector<int> drain)
    {
        for (const int fd : drain) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::lock_guard<std::mutex> g(FLock);
        TAdopted a{pid, pidFd, false, {}, false, std::move(drain)};
        FChildren.push_back(a);
        if (terminate) StartTerminate(FChildren.back());
        StartLocked();
        Wake();
    }

    bool Terminate(pid_t pid)
    {
        std::lock_guard<std::mutex> g(FLock);
        for (TAdopted& a : FChildren)
            if (a.Pid == pid) {
                if (!a.Terminate) StartTerminate(a);
                Wake();
                return true;
            }
        return false;
    }

    std::size_t Pending()
    {
        std::lock_guard<std::mutex> g(FLock);
        return FChildren.size();
    }

private:
    static void StartTerminate(TAdopted& a)
    {
        a.Terminate = true;
        a.KillAt = TClock::now() + std::chrono::milliseconds(kTerminateGraceMs);
        // Not reaped yet, so the group id cannot name anybody else's group.
        SignalGroup(a.Pid, SIGTERM);
    }

    void StartLocked()
    {
        if (FStarted) return;
        FStarted = true;
        FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread t([this] { Loop(); });
        pthread_setname_np(t.native_handle(), "cx-reaper");
        t.detach();  // lives as long as the process
    }

    void Wake()
    {
        if (FWakeFd < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }

    // Under the lock: reaps who ended, kills who overstayed; answers how long
    // the next poll may sleep.
    int Sweep(std::vector<pollfd>& fds)
    {
        fds.clear();
        fds.push_back({FWakeFd, POLLIN, 0});
        int timeout = -1;
        const auto now = TClock::now();
        for (auto it = FChildren.begin(); it != FChildren.end();) {
            int status = 0;
            const TChildState state = PeekChild(it->Pid, status);
            if (state != TChildState::Running) {
                // A terminated child's group goes with it: what ignored
                // SIGTERM gets SIGKILL before the group id is given up.
                if (state == TChildState::Ended) {
                    if (it->Terminate) SignalGroup(it->Pid, SIGKILL);
                    ReapChild(it->Pid);
                }
                if (it->PidFd >= 0) ::close(it->PidFd);
                for (const int fd : it->Drain) ::close(fd);
                it = FChildren.erase(it);
                continue;
            }
            if (it->Terminate && !it->Killed) {
                if (now >= it->KillAt) {
                    SignalGroup(it->Pid, SIGKILL);
                    it->Killed = true;
                } else {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(it->KillAt - now).count() + 1;
                    timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
                }
            }
            for (const int fd : it->Drain) fds.push_back({fd, POLLIN, 0});
            if (it->PidFd >= 0)
                fds.push_back({it->PidFd, POLLIN, 0});
            else
                timeout = timeout < 0 ? 50 : std::min(timeout, 50);
            ++it;
        }
        if (FWakeFd < 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
        return timeout;
    }

    // Reads what adopted children wrote and drops it; a pipe at its end closes.
    void DrainOutput()
    {
        std::lock_guard<std::mutex> g(FLock);
        char buffer[16384];
        for (TAdopted& a : FChildren)
            a.Drain.erase(std::remove_if(a.Drain.begin(), a.Drain.end(),
                                         [&](int fd) {
                                             for (;;) {
                                                 const ssize_t n = ::read(fd, buffer, sizeof buffer);
                                                 if (n > 0) continue;
                                                 if (n < 0 && errno == EINTR) continue;
                                                 if (n < 0 && errno == EAGAIN) return false;
                                                 ::close(fd);
                                                 return true;
                                             }
                                         }),
                          a.Drain.end());
    }

    void Loop()
    {
        std::vector<pollfd> fds;
        for (;;) {
            int timeout;
            {
                std::lock_guard<std::mutex> g(FLock);
                timeout = Sweep(fds);
            }
            ::poll(fds.data(), nfds_t(fds.size()), timeout);
            DrainOutput();
            if (FWakeFd >= 0) {
                uint64_t v = 0;
                [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &v, sizeof v);
            }
        }
    }

    std::mutex FLock;
    std::vector<TAdopted> FChildren;
    bool FStarted = false;
    int FWakeFd = -1;
};

TReaper& Reaper()
{
    static TReaper* reaper = new TReaper;  // never destroyed: its thread runs to the process's end
    return *reaper;
}
}  // namespace

void TProcessReaper::Adopt(pid_t pid, int pidFd, bool terminate, std::vector<int> drain)
{
    Reaper().Adopt(pid, pidFd, terminate, std::move(drain));
}

bool TProcessReaper::Terminate(pid_t pid)
{
    return Reaper().Terminate(pid);
}

std::size_t TProcessReaper::Pending()
{
    return Reaper().Pending();
}
