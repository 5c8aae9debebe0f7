#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace net {

// A point in steady time after which a wait gives up; "no limit" when made
// from 0 ms. Wall-clock jumps never shorten or stretch it.
class TDeadline {
public:
    using Clock = std::chrono::steady_clock;

    static TDeadline Never() { return TDeadline(); }
    // ms <= 0 means no limit.
    static TDeadline After(long long ms)
    {
        TDeadline d;
        if (ms > 0) {
            d.FLimited = true;
            d.FAt = Clock::now() + std::chrono::milliseconds(ms);
        }
        return d;
    }

    bool Limited() const { return FLimited; }
    bool Expired() const { return FLimited && Clock::now() >= FAt; }
    // Milliseconds left as a poll() argument: -1 without a limit, at most cap.
    int PollMs(int cap = INT_MAX) const
    {
        if (!FLimited) return cap == INT_MAX ? -1 : cap;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FAt - Clock::now()).count();
        if (left <= 0) return 0;
        return int(std::min<long long>(left, cap));
    }
    // The earlier of the two.
    TDeadline Min(const TDeadline& other) const
    {
        if (!FLimited) return other;
        if (!other.FLimited) return *this;
        return FAt <= other.FAt ? *this : other;
    }

private:
    bool FLimited = false;
    Clock::time_point FAt{};
};

}  // namespace net
