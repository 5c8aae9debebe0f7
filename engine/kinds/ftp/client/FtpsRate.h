#pragma once

// Holds the bytes of one direction to a rate (bytes per second; 0 or less:
// no limit). Data move in chunks of about a tenth of a second, and each
// chunk waits as long as the flow ran ahead of the rate, so progress,
// keep-alives and a cancel are never held back for long.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

class TFtpsRate {
public:
    // The largest chunk to move now at limit.
    static size_t Chunk(long long limit, size_t wanted)
    {
        if (limit <= 0) return wanted;
        return std::min(wanted, size_t(std::max(512LL, limit / 10)));
    }
    // Counts n bytes moved at limit and waits until they fit it. A pause in
    // the flow earns at most a tenth of a second of credit.
    void Took(long long limit, size_t n)
    {
        using namespace std::chrono;
        if (limit <= 0 || n == 0) return;
        const auto now = steady_clock::now();
        FNext = std::max(FNext, now - milliseconds(100));
        FNext += nanoseconds(static_cast<long long>(double(n) * 1e9 / double(limit)));
        if (FNext > now) std::this_thread::sleep_for(FNext - now);
    }

private:
    std::chrono::steady_clock::time_point FNext{};
};
