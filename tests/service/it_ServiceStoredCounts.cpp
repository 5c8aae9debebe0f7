// The service on a configuration database whose rule list count was edited
// to two thousand million: it starts at once with the rules that are
// stored, says the count is damaged, and stops in order.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QFileInfo>

#include <csignal>

TEST(ServiceStoredCounts, AHugeRuleListCountStartsWithTheStoredRules)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
        GTEST_SKIP() << "the service program is not built: " << TServiceProcess::Binary().toStdString();
    TTempDir t;
    const QString state = MakeStateFolder(t);
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TStringList ids;
        ids.Add(QStringLiteral("5"));
        ids.Add(QStringLiteral("9"));
        ASSERT_TRUE(config->AppDBStore().WriteStringList(QStringLiteral("Quillorex\\RuleIDList"), ids));
        // As sqlite3 would change it.
        QString why;
        ASSERT_TRUE(config->dbConfig().Exec(
            QStringLiteral("UPDATE tblConfiguration SET Value = '2000000000' "
                           "WHERE Section = 'Quillorex\\RuleIDList' AND Key = 'Count'"),
            &why))
            << why.toStdString();
        ASSERT_EQ(config->dbConfig().Changes(), 1);
    }
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    EXPECT_TRUE(srv.WaitForOutput("Quillorex\\RuleIDList: the stored count \"2000000000\" is damaged, 2 items read"))
        << srv.Output().toStdString();
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);

    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    // Both stored rules ran and were saved at the stop; no rule 1 was made up.
    for (int id : {5, 9})
        EXPECT_TRUE(config->RunTimeDBStore().ValueStored(
            QStringLiteral("Quillorex\\RuleID%1\\Options\\FilesCounter").arg(id)))
            << id;
    EXPECT_FALSE(config->RunTimeDBStore().ValueStored(QStringLiteral("Quillorex\\RuleID1\\Options\\FilesCounter")));
}
