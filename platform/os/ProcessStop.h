#pragma once

#include <atomic>

// A stop request for blocking waits on child processes: set from any
// thread, seen by a wait through a flag and a descriptor that becomes
// readable (so a wait in poll() wakes at once).
class TProcessStop {
public:
    TProcessStop();
    ~TProcessStop();
    TProcessStop(const TProcessStop&) = delete;
    TProcessStop& operator=(const TProcessStop&) = delete;

    void Stop();
    // Clears the request (the descriptor is no longer readable).
    void Reset();
    bool Stopped() const { return FStopped.load(); }
    // Readable once stopped; -1 when no descriptor could be made (the wait
    // then looks at the flag in short steps).
    int WakeFd() const { return FWakeFd; }

private:
    std::atomic<bool> FStopped{false};
    int FWakeFd = -1;
};
