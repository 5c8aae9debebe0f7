#include "ChangeNotify.h"
#include "ScheduleEvents.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

void Burst(const QString& folder, int count, int tag)
{
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/b%1_%2.txt").arg(tag).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
}

TEST(ChangeNotifyRule, EachBurstStartsOneCycleOfTheRule)
{
    RegisterTestModules();
    RegisterRuleTriggerModules();
    RuleEnv().Scanning.store(true);
    TTestRule tr;
    const QString watched = tr.Temp.File(QStringLiteral("watched"));
    ASSERT_TRUE(QDir().mkpath(watched));
    ASSERT_TRUE(tr.Rule->CreateChangeNotify(true));
    auto* cn = tr.Module<TdmChangeNotify>(QStringLiteral("DmChangeNotify"));
    ASSERT_NE(cn, nullptr);
    cn->SetActive(true);
    ASSERT_TRUE(cn->InitWatch(watched, false));
    cn->StartAll();
    ASSERT_TRUE(WaitFor([&] { return cn->ChangeNotifier->ChangeThreadIsRunning(); }));
    for (int burst = 0; burst < 2; ++burst) {
        EXPECT_EQ(tr.Source->Runs.load(), burst);
        Burst(watched, 20, burst);
        EXPECT_TRUE(
            WaitFor([&] { return tr.Source->Runs.load() == burst + 1 && !tr.Rule->SourceThread.Running(); }));
        EXPECT_FALSE(cn->Memory);
    }
    EXPECT_GE(tr.Log.CountContaining(QStringLiteral(" ChangeNotify, Directory: ") + watched), 2);
    cn->StopAll();
}

}  // namespace
