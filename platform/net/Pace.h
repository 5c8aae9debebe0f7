#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace net {

// Keeps a byte stream at or below a rate: after each piece moved it tells
// how long to wait before the next. Time spent idle earns no burst.
class TPace {
public:
    using Clock = std::chrono::steady_clock;

    explicit TPace(int64_t bytesPerSecond = 0) : FRate(bytesPerSecond) {}
    bool Limited() const { return FRate > 0; }
    // The largest piece worth moving at once: waits stay near a tenth of a second.
    size_t Piece(size_t wanted) const
    {
        if (FRate <= 0) return wanted;
        return std::min(wanted, size_t(std::max<int64_t>(1024, FRate / 10)));
    }
    Clock::duration Moved(size_t bytes)
    {
        if (FRate <= 0 || bytes == 0) return Clock::duration::zero();
        const auto now = Clock::now();
        FNext = std::max(FNext, now) + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::nanoseconds(int64_t(bytes) * 1000000000 / FRate));
        return FNext - now;
    }

private:
    int64_t FRate;
    Clock::time_point FNext{};
};

}  // namespace net
