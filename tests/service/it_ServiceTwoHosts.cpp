// Two hosts on one database: a rule the desktop program deleted while the
// service ran is not revived by the service's stop (no counter row written
// back), and the counters of rules still stored are saved.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <csignal>

TEST(ServiceTwoHosts, StopWritesNothingOfARuleDeletedMeanwhile)
{
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString from = t.File("inbox"), to = t.File("archive");
    QDir().mkpath(from);
    QDir().mkpath(to);
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add("1");
        ids.Add("2");
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
        for (int id : {1, 2}) {
            TRuleOptions o;
            o.SetDisplayName(QStringLiteral("Rule %1").arg(id));
            o.SetSource("[WIN]" + from);
            o.Destinations()->Add("ID1[WIN]" + to);
            o.SetActive(id == 1);
            o.SetDestRuleFunction(0);  // a move: the file is delivered once, whatever the number of cycles
            const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
            ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
            ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
            ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
        }
    }
    t.Write("inbox/a.txt", "alpha");
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); })) << srv.Output().toStdString();

    // The desktop program deletes rule 2 while the service runs.
    {
        auto config = OpenConfig(state);
        TStringList ids;
        ids.Add("1");
        ASSERT_TRUE(config->AppDBStore().WriteStringList("Quillorex\\RuleIDList", ids));
        ASSERT_TRUE(config->AppDBStore().DeleteSubTree("Quillorex\\RuleID2\\"));
        ASSERT_TRUE(config->RunTimeDBStore().DeleteSubTree("Quillorex\\RuleID2\\"));
    }
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0) << srv.Output().toStdString();
    EXPECT_TRUE(srv.Output().contains("RuleId 2 is no longer stored")) << srv.Output().toStdString();

    auto config = OpenConfig(state);
    EXPECT_FALSE(config->RunTimeDBStore().ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"));
    EXPECT_FALSE(config->AppDBStore().PathExists("Quillorex\\RuleID2\\DmRuleOptions"));
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1), 1);
}
