#include "ProcessStop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

TProcessStop::TProcessStop() : FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TProcessStop::~TProcessStop()
{
    if (FWakeFd >= 0) ::close(FWakeFd);
}

void TProcessStop::Stop()
{
    FStopped.store(true);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
}

void TProcessStop::Reset()
{
    FStopped.store(false);
    if (FWakeFd >= 0) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &value, sizeof value);
    }
}
