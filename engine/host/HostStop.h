#pragma once

// The stop both hosts run, and the counters they write while they run:
// triggers off and running cycles told to end, a wait within a time limit
// (then their transfers cancelled), and the writes a host owns of rules
// another program may have edited or deleted meanwhile: hold states and
// files counters, only of ids still stored.

#include "RuleList.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TDmConfig;
class TDmRule;
class TFilesCounterWriter;

using THostLog = std::function<void(const QString&)>;
// A step of the stop for one rule ("Stop Scan Triggers", ...), for hosts
// that log each step.
using THostStepLog = std::function<void(const TDmRule&, const QString&)>;

// The wait of the stop. Begin once, then look with Tick from the host's own
// loop (a timer, or a wait that keeps the event loop running) until it
// answers true.
class THostStopWait {
public:
    // Every rule of the global rule list: its triggers off, its running
    // cycle told to end. All are told at once so the waits overlap; each
    // finishes its current file or stops at a safe point of its own.
    void Begin(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace, THostLog log,
               THostStepLog step = {});
    // One look at the rules. Once the wait is over, or cancel is set, the
    // transfers still under way are cancelled and the grace begins. True
    // when no rule is busy, or the grace is over (the rules still busy are
    // logged). busy receives the rules still busy.
    bool Tick(bool cancel, std::vector<TDmRule*>* busy = nullptr);
    // Ticks until done while the event loop keeps running: rule threads may
    // post work to the main thread and wait for it, and a second stop
    // request must be heard.
    void Wait(const std::atomic<bool>& cancel);
    // The rules the stop began with (kept alive until the stop ends).
    const std::vector<TRuleList::TEntry>& Rules() const { return FRules; }

private:
    std::vector<TRuleList::TEntry> FRules;
    THostLog FLog;
    std::chrono::milliseconds FCancelGrace{0};
    std::chrono::steady_clock::time_point FDeadline;
    bool FCancelSent = false;
};

// The stop's writes, in one transaction: hold states changed remotely while
// the host ran (of the options only the hold state) and every rule's files
// counter and run-time log, of ids still in the stored rule list. False
// when the database is not open or the write failed (logged).
bool HostSaveWhatTheStopOwns(TDmConfig* config, const std::vector<TRuleList::TEntry>& rules,
                             const THostLog& log, const THostStepLog& step = {});

// The files counters written once a minute while a host runs (a crash or a
// kill then loses at most the last minute's counts): only counters that
// changed, only of ids still stored.
class THostMinuteWriter : public QObject {
    Q_OBJECT
public:
    explicit THostMinuteWriter(QObject* parent = nullptr);
    ~THostMinuteWriter() override;
    QTimer* tmrRunTime;  // 60000 ms; started by Start
    void Start(TDmConfig* config, THostLog log);
    void Stop();
    // One write now; false with the reason when it failed (the counters
    // then stay due).
    bool SaveRunTimeValues(QString& error);

private:
    void tmrRunTimeTimer();
    TDmConfig* FConfig = nullptr;
    THostLog FLog;
    std::unique_ptr<TFilesCounterWriter> FWriter;
};
