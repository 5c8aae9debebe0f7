#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (and, for the service, SIGTSTP and SIGCONT) into Qt signals on the main thread (through a
// self-pipe), so the stop runs in the event loop and not in a signal handler.
class TServiceSignals : public QObject {
    Q_OBJECT
public:
    explicit TServiceSignals(QObject* parent = nullptr);
    ~TServiceSignals() override;
    bool Installed() const { return FNotifier != nullptr; }
    // Turns one more signal (SIGHUP for the desktop program) into StopRequested.
    void AlsoHandle(int signalNumber);
    // The service's pause and continue: SIGTSTP (which then no longer stops
    // the process) and SIGCONT. Neither counts as a stop signal.
    void HandlePauseAndContinue();
    // Stop signals received so far, counted in the handler itself: readable
    // from any thread, also while the main thread is busy (the start-up).
    static int Received();

Q_SIGNALS:
    void StopRequested(int signalNumber);
    void PauseRequested();
    void ContinueRequested();

private:
    void ReadPipe();
    QSocketNotifier* FNotifier = nullptr;
    std::vector<int> FExtra;
};
