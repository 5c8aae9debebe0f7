/*
 * Checks that scheduled events start a rule only when they are due, the host is scanning and the
 * schedule is still running. Background polling is off, so a test sets an injected clock and calls
 * PollPass itself; a due event is first queued and starts the rule when the main thread processes
 * its events. Several cases change the state in the gap between those two steps. The clock, the
 * polling switch and the scanning flag outlive a single test, so the clock and polling are put
 * back at the end.
 */
#include "AppStorage.h"
#include "Config.h"
#include "RulePersistence.h"
#include "ScheduleRule.h"
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

TEST(ScheduleRule, ADueEventStartsTheRuleOnlyWhileTheHostScans)
{
    RegisterTestModules();
    RegisterRuleTriggerModules();
    TScheduleThread::Instance().SetPolling(false);
    TTimeStamp now = MakeStamp(2024, 5, 6, 8, 0);
    SetScheduleClock([&now] { return now; });
    RuleEnv().Scanning.store(true);
    {
        // The inner scope destroys the rule and its events before the clock is reset, while the
        // local now that the clock lambda refers to still exists.
        TTestRule tr;
        ASSERT_TRUE(tr.Rule->CreateModule(true, QStringLiteral("MRScheduledEvents"),
                                          QStringLiteral("TJvScheduledEvents"), QString(), QString()));
        auto* events = tr.Module<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"));
        ASSERT_NE(events, nullptr);
        tr.Rule->DmRuleOptions->SetUseScheduledEvents(true);
        TJvEventCollectionItem* e = events->Add();
        e->SetName(QStringLiteral("hourly"));
        e->Schedule->SetRecurringType(srkDaily);
        e->Schedule->SetStartDate(MakeStamp(2024, 1, 1));
        e->Schedule->Daily().SetInterval(1);
        // 3600000 ms is one hour, so the passes at 09:00 and 10:00 below each find the event due.
        e->Schedule->DayFrequency().SetInterval(3600000);
        events->StartAll();

        now = MakeStamp(2024, 5, 6, 9, 0);
        TScheduleThread::Instance().PollPass();
        // Waits for the source thread to end as well, so that a run still in progress cannot be
        // the reason why the second firing starts nothing.
        EXPECT_TRUE(WaitFor([&] { return tr.Source->Runs.load() == 1 && !tr.Rule->SourceThread.Running(); }));

        // Queued, then the host stops scanning: the other host may run the rule now.
        now = MakeStamp(2024, 5, 6, 10, 0);
        TScheduleThread::Instance().PollPass();
        // The flag drops after the pass has queued the event but before processEvents delivers it.
        // The count staying at 1 shows that scanning is checked at the hand-over, not just when
        // queueing.
        RuleEnv().Scanning.store(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(tr.Source->Runs.load(), 1);
        RuleEnv().Scanning.store(true);
    }
    SetScheduleClock({});
    TScheduleThread::Instance().SetPolling(true);
}

// A rule stored in the configuration database with a one-shot event two
// seconds ahead of the injected clock.
class StoredSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterRulePersistenceModules();
        TScheduleThread::Instance().SetPolling(false);
        SetScheduleClock([this] { return Now; });
        RuleEnv().Scanning.store(true);
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));

        // This rule only fills the store and is gone when SetUp returns. The tests read the
        // settings back into another TTestRule made with the same 5.
        TTestRule tr(5);
        tr.Rule->DmRuleOptions->SetUseScheduledEvents(true);
        tr.Rule->DmRuleOptions->SetScanTimeFunction(2);
        ASSERT_TRUE(tr.Rule->CreateModule(true, QStringLiteral("MRScheduledEvents"),
                                          QStringLiteral("TJvScheduledEvents"), QString(), QString()));
        auto* events = tr.Module<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"));
        TJvEventCollectionItem* e = events->Add();
        e->SetName(QStringLiteral("soon"));
        e->Schedule->SetRecurringType(srkOneShot);
        e->Schedule->SetStartDate(MakeStamp(2024, 5, 6, 8, 0, 2));
        QString error;
        ASSERT_TRUE(WriteRuleSettings(*tr.Rule, Config.AppDBStore(), error)) << error.toStdString();
    }
    void TearDown() override
    {
        SetScheduleClock({});
        TScheduleThread::Instance().SetPolling(true);
    }
    // The stored rule loaded into a fresh rule object; its schedule started as the host does.
    TJvScheduledEvents* Load(TTestRule& tr)
    {
        // The result is null if reading did not bring the module back, so callers assert on it
        // before use.
        ReadDMZuraDo(*tr.Rule, &Config.AppDBStore(), nullptr);
        auto* events = tr.Module<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"));
        if (events) events->StartAll();
        return events;
    }
    void Pass(int second)
    {
        // One call moves the clock to 08:00 plus the given seconds and makes one pass. A due event
        // is only queued by this, so process events before looking at Runs.
        Now = MakeStamp(2024, 5, 6, 8, 0, second);
        TScheduleThread::Instance().PollPass();
    }

    TTimeStamp Now = MakeStamp(2024, 5, 6, 8, 0, 0);
    // Declared before Config and therefore destroyed after it, since the database and the backup
    // folder lie inside.
    TTempDir Dir;
    TDmConfig Config;
};

TEST_F(StoredSchedule, SurvivesSaveAndReloadAndStartsTheRuleWhenDue)
{
    TTestRule tr(5);
    TJvScheduledEvents* events = Load(tr);
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->Count(), 1);
    EXPECT_EQ(events->Event(0)->Name(), QStringLiteral("soon"));
    EXPECT_EQ(events->Event(0)->Schedule->RecurringType(), srkOneShot);
    ASSERT_TRUE(tr.Rule->DmRuleOptions->UseScheduledEvents());

    Pass(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(tr.Source->Runs.load(), 0);
    Pass(2);
    EXPECT_TRUE(WaitFor([&] { return tr.Source->Runs.load() == 1 && !tr.Rule->SourceThread.Running(); }));
    // A one-shot fires once.
    Pass(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(tr.Source->Runs.load(), 1);
}

TEST_F(StoredSchedule, AStoppedScheduleNeverStartsTheRule)
{
    for (bool queuedFirst : {false, true}) {
        SCOPED_TRACE(queuedFirst ? "stopped after the hand-over was queued" : "stopped before it was due");
        // The first turn leaves the clock at 08:00:05, past the event's 08:00:02. Without this
        // reset the one-shot would already be over when Load starts it in the second turn.
        Now = MakeStamp(2024, 5, 6, 8, 0, 0);
        TTestRule tr(5);
        TJvScheduledEvents* events = Load(tr);
        ASSERT_NE(events, nullptr);
        if (queuedFirst) {
            Pass(2);
            EXPECT_EQ(events->QueuedCount(), 1);
        }
        // Disabling the rule stops its schedule.
        tr.Rule->EnableMovingRule(false);
        // Made active again so that the missing run is due to the stopped schedule and not to an
        // inactive rule.
        tr.Rule->DmRuleOptions->SetActive(true);
        Pass(5);
        QCoreApplication::processEvents();
        EXPECT_EQ(events->QueuedCount(), 0);
        EXPECT_EQ(tr.Source->Runs.load(), 0);
    }
}

}  // namespace
