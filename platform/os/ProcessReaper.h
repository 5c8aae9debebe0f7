#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

// What the process runner and the reaper do with one child: each child is
// looked at and reaped by its own pid (never waitpid(-1), no SIGCHLD handler),
// so children that other code started stay that code's.
enum class TChildState {
    Running,
    Ended,  // ended, not reaped yet (its process group id is still ours)
    Gone,   // not our child any more (reaped elsewhere)
};

// A descriptor that becomes readable when the child ends; -1 when the
// kernel has none (callers then look again in short steps).
int OpenPidFd(pid_t pid);
// Looks without reaping; with Ended, status is the wait status.
TChildState PeekChild(pid_t pid, int& status);
void ReapChild(pid_t pid);
// Signals the child's whole process group (the child leads it), or the child
// alone when the group is gone.
void SignalGroup(pid_t pid, int signal);

// Time a terminated group gets between SIGTERM and SIGKILL.
constexpr int kTerminateGraceMs = 2000;

// Reaps the children nobody waits for, on one thread for the whole process,
// started with the first child handed over.
class TProcessReaper {
public:
    // Takes over a child and its pid descriptor (closed when it is reaped;
    // -1 without one). terminate: its group gets SIGTERM now, and SIGKILL
    // once the child has ended or the grace time has passed. drain: read
    // ends of the child's output pipes, read and dropped until their end or
    // the child's (then closed), so the child never writes into a closed pipe.
    static void Adopt(pid_t pid, int pidFd, bool terminate = false, std::vector<int> drain = {});
    // Terminates an adopted child's group as above; false when the child is
    // not (any more) held here.
    static bool Terminate(pid_t pid);
    // Children held and not reaped yet.
    static std::size_t Pending();
};
