#include "ScheduleEvents.h"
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
        e->Schedule->DayFrequency().SetInterval(3600000);
        events->StartAll();

        now = MakeStamp(2024, 5, 6, 9, 0);
        TScheduleThread::Instance().PollPass();
        EXPECT_TRUE(WaitFor([&] { return tr.Source->Runs.load() == 1 && !tr.Rule->SourceThread.Running(); }));

        // Queued, then the host stops scanning: the other host may run the rule now.
        now = MakeStamp(2024, 5, 6, 10, 0);
        TScheduleThread::Instance().PollPass();
        RuleEnv().Scanning.store(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(tr.Source->Runs.load(), 1);
        RuleEnv().Scanning.store(true);
    }
    SetScheduleClock({});
    TScheduleThread::Instance().SetPolling(true);
}

}  // namespace
