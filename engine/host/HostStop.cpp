/*
 * Ends the rules' work when a host stops, and stores their counters while it runs. Begin takes a
 * snapshot of the rule list and tells the rules to end; Tick, called by the host or by Wait, goes
 * from waiting to cancelling to giving up. HostSaveWhatTheStopOwns then writes the given rules'
 * hold states and counters. Until the stop, THostMinuteWriter saves counters on a timer. Both
 * writers check the stored id list, so a deleted rule is not written back.
 */
#include "HostStop.h"

#include "AppStorage.h"
#include "Config.h"
#include "HostRules.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RuleRunTimeSave.h"

#include <QCoreApplication>
#include <QTimer>

#include <optional>
#include <set>

namespace {

using TClock = std::chrono::steady_clock;

// Either thread counts: a delivery may still run when the source thread has ended.
bool Busy(const TDmRule& rule)
{
    return rule.SourceThread.Running() || rule.DestinationThread.Running();
}

QString RuleText(const TDmRule& rule)
{
    return QStringLiteral("RuleId ") + QString::number(rule.RuleID) + QStringLiteral(": ") +
           rule.DisplayName();
}

}  // namespace

void THostStopWait::Begin(std::chrono::milliseconds wait, std::chrono::milliseconds cancelGrace, THostLog log,
                          THostStepLog step)
{
    // The snapshot's shared pointers keep the rules alive through the wait; a rule added to the
    // global list later is not watched.
    FRules = TRuleList::Global().Snapshot();
    FLog = std::move(log);
    FCancelGrace = cancelGrace;
    FCancelSent = false;
    for (const auto& e : FRules) {
        TDmRule* rule = e.second.get();
        if (!rule) continue;
        if (step) {
            step(*rule, QStringLiteral(" Stop Scan Triggers"));
            step(*rule, QStringLiteral(" Terminate Source Thread"));
        }
        // Of the two threads only the source is told to end here; a running destination thread
        // goes on until Tick cancels it.
        HostStopRuleTriggers(*rule);
    }
    // Set after the loop, so the time spent telling the rules is not taken from their wait.
    FDeadline = TClock::now() + wait;
}

bool THostStopWait::Tick(bool cancel, std::vector<TDmRule*>* busy)
{
    std::vector<TDmRule*> running;
    for (const auto& e : FRules)
        if (e.second && Busy(*e.second)) running.push_back(e.second.get());
    if (busy) *busy = running;
    if (running.empty()) return true;
    const auto now = TClock::now();
    // With a wait of 10 s and a grace of 5 s, the cancel goes out at 10 s and Tick gives up at 15
    // s. If cancel is set at 3 s, the deadline moves to 8 s. FCancelSent lets this branch run
    // once, so a cancel that stays set cannot extend the grace with every look.
    if (!FCancelSent && (now >= FDeadline || cancel)) {
        // Time is up, or asked twice: cancel the transfers still under way.
        for (TDmRule* rule : running) {
            if (FLog) FLog(RuleText(*rule) + QStringLiteral(" Cancel Running Transfers"));
            rule->SourceThread.Terminate();
            rule->DestinationThread.Terminate();
        }
        FCancelSent = true;
        FDeadline = now + FCancelGrace;
        return false;
    }
    if (!FCancelSent || now < FDeadline) return false;
    if (FLog)
        for (TDmRule* rule : running)
            FLog(RuleText(*rule) + QStringLiteral(" still busy after the stop time limit"));
    return true;
}

void THostStopWait::Wait(const std::atomic<bool>& cancel)
{
    std::vector<TDmRule*> busy;
    while (!Tick(cancel.load(), &busy)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Tick answers false only with at least one busy rule, so front() exists. The wait is on
        // one thread and kept to 100 ms, so that events, the cancel flag and the other rules get
        // their turn again soon.
        TRuleThread& t = busy.front()->SourceThread.Running() ? busy.front()->SourceThread
                                                              : busy.front()->DestinationThread;
        t.WaitFor(std::chrono::milliseconds(100));
    }
}

bool HostSaveWhatTheStopOwns(TDmConfig* config, const std::vector<TRuleList::TEntry>& rules,
                             const THostLog& log, const THostStepLog& step)
{
    if (!config || !config->Connected()) return false;
    auto say = [&](const QString& line) {
        if (log) log(line);
    };
    TJvCustomAppStorage& settings = config->AppDBStore();
    TJvCustomAppStorage& runTime = config->RunTimeDBStore();
    // One transaction for all rules: one durable commit instead of one each,
    // and the stored rule list read inside it, so a rule deleted by the other
    // program up to the write is seen.
    TJvCustomAppStorage::TUpdate update(runTime);
    // The other host (or this one's editor) may have edited or deleted rules
    // since they were loaded: only ids still stored are written, and of the
    // options only the hold state.
    const std::set<int> stored = HostStoredRuleIds(settings);
    // Hold states changed remotely while the host ran.
    for (const auto& e : rules) {
        TDmRule* rule = e.second.get();
        if (!rule || !rule->RuleSaveHoldState.load() || !stored.count(rule->RuleID)) continue;
        if (step) step(*rule, QStringLiteral(" Moving Rule Save Hold State"));
        if (!SrvWriteRuleHoldState(*rule, settings))
            say(RuleText(*rule) + QStringLiteral(" Hold State not saved: ") + settings.LastError());
    }
    // Files counters and run-time logs.
    bool ok = true;
    // A rule that cannot be written makes the result false, but the rules after it are still
    // written and the commit is still tried.
    for (const auto& e : rules) {
        TDmRule* rule = e.second.get();
        if (!rule) continue;
        if (!stored.count(rule->RuleID)) {
            say(QStringLiteral("RuleId %1 is no longer stored: nothing of it is written").arg(rule->RuleID));
            continue;
        }
        if (step) step(*rule, QStringLiteral(" Save Moving Rule File Counter"));
        if (!SrvWriteRuleRunTime(*rule, runTime)) {
            ok = false;
            say(RuleText(*rule) + QStringLiteral(" File Counter not saved: ") + runTime.LastError());
        }
    }
    if (update.Active() && !update.Commit()) {
        say(QStringLiteral("The rules' file counters could not be saved: ") + update.Error());
        return false;
    }
    return ok;
}

THostMinuteWriter::THostMinuteWriter(QObject* parent) : QObject(parent)
{
    tmrRunTime = new QTimer(this);
    tmrRunTime->setInterval(60000);
    connect(tmrRunTime, &QTimer::timeout, this, &THostMinuteWriter::tmrRunTimeTimer);
}

THostMinuteWriter::~THostMinuteWriter() = default;

void THostMinuteWriter::Start(TDmConfig* config, THostLog log)
{
    FConfig = config;
    FLog = std::move(log);
    tmrRunTime->start();
}

void THostMinuteWriter::Stop()
{
    // The stop writes every counter itself.
    tmrRunTime->stop();
    // A SaveRunTimeValues called after this fails with its reason instead of using a configuration
    // that may be closing.
    FConfig = nullptr;
}

void THostMinuteWriter::tmrRunTimeTimer()
{
    QString error;
    if (!SaveRunTimeValues(error) && FLog)
        FLog(QStringLiteral("Save Moving Rule File Counters failed: ") + error);
}

bool THostMinuteWriter::SaveRunTimeValues(QString& error)
{
    if (!FConfig || !FConfig->Connected()) {
        error = QStringLiteral("the configuration database is not open");
        return false;
    }
    // Made at the first save and kept for the later ones.
    if (!FWriter) FWriter = std::make_unique<TFilesCounterWriter>();
    const std::vector<TRuleList::TEntry> entries = TRuleList::Global().Snapshot();
    std::vector<TDmRule*> rules;
    rules.reserve(entries.size());
    for (const auto& e : entries) rules.push_back(e.second.get());
    // Read once, and only when a counter is due.
    std::optional<std::set<int>> stored;
    // The id set is local to this save, so the next minute reads the list afresh and notices rules
    // deleted in between.
    auto stillStored = [&](int id) {
        if (!stored) stored = HostStoredRuleIds(FConfig->AppDBStore());
        return stored->count(id) > 0;
    };
    return FWriter->WriteChanged(rules, FConfig->RunTimeDBStore(), error, nullptr, stillStored);
}
