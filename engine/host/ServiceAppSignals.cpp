/*
 * Carries process signals into the Qt event loop. OnSignal writes the signal's number as one byte
 * to a pipe shared by the whole process; a socket notifier then wakes ReadPipe, which emits the
 * matching Qt signal. Stop signals are also counted in an atomic, so they can be seen before the
 * event loop runs.
 */
#include "ServiceAppSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gReceived{0};  // lock-free: safe in the handler
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int sig)
{
    // The handler may interrupt code that is about to read errno, so write must not leave its own
    // value there.
    const int saved = errno;
    if (sig != SIGTSTP && sig != SIGCONT) gReceived.fetch_add(1);
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The pipe is non-blocking: when full, the byte is dropped instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TServiceSignals::TServiceSignals(QObject* parent) : QObject(parent)
{
    // Made once and reused by later instances; on failure FNotifier stays null and no handler is
    // installed.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A vanished peer is reported by the write that failed, not by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    FNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TServiceSignals::ReadPipe);
}

TServiceSignals::~TServiceSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    for (int sig : FExtra) ::signal(sig, SIG_DFL);
}

void TServiceSignals::AlsoHandle(int signalNumber)
{
    if (!FNotifier) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &sa, nullptr);
    FExtra.push_back(signalNumber);
}

void TServiceSignals::HandlePauseAndContinue()
{
    AlsoHandle(SIGTSTP);
    AlsoHandle(SIGCONT);
}

int TServiceSignals::Received()
{
    return gReceived.load();
}

void TServiceSignals::ReadPipe()
{
    unsigned char byte = 0;
    // One wake-up may stand for several signals, so the pipe is read until it is empty.
    while (::read(gPipe[0], &byte, 1) == 1) {
        if (byte == SIGTSTP)
            Q_EMIT PauseRequested();
        else if (byte == SIGCONT)
            Q_EMIT ContinueRequested();
        else
            Q_EMIT StopRequested(byte);
    }
}
