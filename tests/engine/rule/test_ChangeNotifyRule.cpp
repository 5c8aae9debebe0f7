/*
 * Checks that files arriving in a watched folder start cycles of the rule, one for a whole burst.
 * The first test arms the watch by hand; the second lets InitDmChangeNotify derive it from the
 * rule's folder source and then disables and holds the rule. The cycles run on the source thread,
 * so the tests wait until the run counter has reached the expected value and that thread has
 * ended. Module factories live in a process-wide registry and have to be registered before a rule
 * creates its modules.
 */
#include "ChangeNotifyModule.h"
#include "Persistent.h"
#include "ScheduleRule.h"
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// The tag keeps the names of different bursts apart: tag 1 writes b1_0.txt, b1_1.txt and so on.
// With a repeated tag the files would be rewritten instead of added. The function returns void
// because ASSERT_TRUE needs that.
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
    // The watch runs on its own thread. Files written before it is up might go unnoticed, and the
    // wait for a cycle would then time out.
    ASSERT_TRUE(WaitFor([&] { return cn->ChangeNotifier->ChangeThreadIsRunning(); }));
    for (int burst = 0; burst < 2; ++burst) {
        // Read before the new burst, this catches a surplus cycle caused by the previous one.
        EXPECT_EQ(tr.Source->Runs.load(), burst);
        Burst(watched, 20, burst);
        // The run counter can rise while the cycle is still going on, so the source thread must
        // have ended too before the next burst is written.
        EXPECT_TRUE(
            WaitFor([&] { return tr.Source->Runs.load() == burst + 1 && !tr.Rule->SourceThread.Running(); }));
        EXPECT_FALSE(cn->Memory);
    }
    // A lower bound, since one burst may be reported by more than one line.
    EXPECT_GE(tr.Log.CountContaining(QStringLiteral(" ChangeNotify, Directory: ") + watched), 2);
    cn->StopAll();
}

// The folder source module as far as change notification reads it.
class TFolderModule : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
public:
    explicit TFolderModule(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Path() const { return FPath; }
    void SetPath(const QString& v) { FPath = v; }

private:
    QString FPath;
};

// The rule sets its watch up from its own folder source and follows its
// enabling and hold state: off while it cannot run, on again with one look
// for what arrived meanwhile.
TEST(ChangeNotifyRule, TheWatchFollowsTheRuleSourceAndState)
{
    RegisterTestModules();
    RegisterRuleTriggerModules();
    // The factory is registered under the class name TDmWINGet, while the rule's slot below is
    // called DmWINGet.
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmWINGet"),
                                           [](TDmRule&) -> QObject* { return new TFolderModule; });
    RuleEnv().Scanning.store(true);
    TTestRule tr;
    tr.Rule->DmRuleOptions->SetScanTimeFunction(2);
    const QString watched = tr.Temp.File(QStringLiteral("watched"));
    ASSERT_TRUE(QDir().mkpath(watched));
    ASSERT_TRUE(tr.Rule->CreateSourceModule(QStringLiteral("DmWINGet"), true));
    tr.Module<TFolderModule>(QStringLiteral("DmWINGet"))->SetPath(watched);
    ASSERT_TRUE(tr.Rule->CreateChangeNotify(true));
    auto* cn = tr.Module<TdmChangeNotify>(QStringLiteral("DmChangeNotify"));
    ASSERT_NE(cn, nullptr);

    // Inactive: no item, nothing watched.
    EXPECT_TRUE(InitDmChangeNotify(*tr.Rule));
    EXPECT_EQ(cn->ChangeNotifier->Count(), 0);
    cn->SetActive(true);
    EXPECT_TRUE(InitDmChangeNotify(*tr.Rule));
    ASSERT_EQ(cn->ChangeNotifier->Count(), 1);
    EXPECT_EQ(cn->ChangeNotifier->Item(0).Directory(), watched);
    EXPECT_TRUE(tr.Log.Has(QStringLiteral("InitDmChangeNotify Successful")));
    cn->StartAll();
    ASSERT_TRUE(WaitFor([&] { return cn->ChangeNotifier->ChangeThreadIsRunning(); }));
    Burst(watched, 5, 0);
    ASSERT_TRUE(WaitFor([&] { return tr.Source->Runs.load() == 1 && !tr.Rule->SourceThread.Running(); }));

    struct TCase {
        const char* What;
        // The argument tells whether the rule can run. The hold case has to invert it, because a
        // hold state of true stops the rule.
        std::function<void(bool)> Switch;  // false: cannot run
    };
    const TCase cases[] = {
        {"disabled", [&](bool on) { tr.Rule->EnableMovingRule(on); }},
        {"held", [&](bool on) { tr.Rule->SetHoldState(!on); }},
    };
    int runs = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Switch(false);
        EXPECT_FALSE(cn->ChangeNotifier->Active());
        EXPECT_FALSE(cn->tmrCheckChangeNotifier->isActive());
        // The tags stay distinct through both cases: 1 and 12 in the first, 3 and 14 in the
        // second, after 0 above. Each burst therefore adds new files.
        Burst(watched, 3, runs);
        // Gives a notification that is already queued the chance to start the timer, so that the
        // check after it means something.
        QCoreApplication::processEvents();
        EXPECT_FALSE(cn->tmrChangeNotifier->isActive());
        EXPECT_EQ(tr.Source->Runs.load(), runs);
        // Back on: watching again, and what came meanwhile is looked at once.
        c.Switch(true);
        EXPECT_TRUE(cn->ChangeNotifier->Active());
        // Each case adds two cycles, one for the files that came while the rule was off and one
        // for the burst after it. The count goes from 1 to 3 and then to 5.
        ++runs;
        ASSERT_TRUE(
            WaitFor([&] { return tr.Source->Runs.load() == runs && !tr.Rule->SourceThread.Running(); }));
        Burst(watched, 3, runs + 10);
        ++runs;
        ASSERT_TRUE(
            WaitFor([&] { return tr.Source->Runs.load() == runs && !tr.Rule->SourceThread.Running(); }));
    }

    // A rule whose source is no folder keeps no watch item.
    tr.Rule->DmRuleOptions->SetSource(QStringLiteral("[FTP]ftp://host/in/"));
    // Running the setup again on a changed source has to drop the item of the old folder and end
    // the watch, not just skip adding a new one.
    EXPECT_TRUE(InitDmChangeNotify(*tr.Rule));
    EXPECT_EQ(cn->ChangeNotifier->Count(), 0);
    EXPECT_FALSE(cn->ChangeNotifier->Active());
    cn->StopAll();
    tr.Rule->CreateSourceModule(QStringLiteral("DmWINGet"), false);
    TRuleModuleRegistry::Global().Unregister(QStringLiteral("TDmWINGet"));
}

}  // namespace

#include "test_ChangeNotifyRule.moc"
