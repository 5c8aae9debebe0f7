// A stop request while the real service is still starting: with thousands of
// stored rules the start-up ends at the next rule, the rules loaded so far
// are stopped in order (their counters saved), and readiness is never sent.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>

TEST(ServiceStartupStop, SigtermDuringTheStartUpEndsItAtTheNextRuleThenStopsInOrder)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
        GTEST_SKIP() << "the service program is not built";
    constexpr int kRules = 10000;
    TTempDir t;
    const QString state = MakeStateFolder(t);
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TJvCustomAppStorage::TUpdate update(s);
        ASSERT_TRUE(update.Active());
        TStringList ids;
        for (int id = 1; id <= kRules; ++id) {
            ids.Add(QString::number(id));
            ASSERT_TRUE(s.WriteString(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions\\DisplayName").arg(id),
                                      QStringLiteral("Rule %1").arg(id)));
        }
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(update.Commit());
    }

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    // The instance lock is the start-up's first step: the stop comes while it runs.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(state + "/CorventaXSrv.lock"); }))
        << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(120))) << srv.Output().toStdString();
    EXPECT_FALSE(srv.CrashedOrSignalled());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    const QString out = srv.Output();
    EXPECT_FALSE(out.contains(" Started")) << out.toStdString();
    EXPECT_FALSE(notify.Messages().join("\n").contains("READY=1"));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Start-up stopped by a stop request, (\\d+) of (\\d+) rules loaded"))
            .match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const int loaded = m.captured(1).toInt();
    EXPECT_LT(loaded, kRules);
    EXPECT_LT(out.indexOf(m.captured(0)), out.indexOf(" Stopped"));

    // The rules that were loaded were stopped in order: their counters are saved, no other.
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    int saved = 0;
    for (int id = 1; id <= kRules; ++id)
        if (config->RunTimeDBStore().ValueStored(QStringLiteral("Quillorex\\RuleID%1\\Options\\FilesCounter").arg(id)))
            ++saved;
    EXPECT_EQ(saved, loaded);
}
