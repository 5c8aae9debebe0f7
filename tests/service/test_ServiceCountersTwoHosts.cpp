// Two hosts on one database: the counters written once a minute go only to
// rules still stored. A rule the desktop program deleted while the service
// ran keeps no row (its counter would otherwise come back as the counter of
// the next rule given that id), and of the rules kept only the counter is
// written, so the other program's edits of their options stand.

#include "AppStorage.h"
#include "Config.h"
#include "MainUnitSrv.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "ServiceApp.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTimer>

TEST(ServiceCountersTwoHosts, MinuteWriterWritesOnlyCountersOfRulesStillStored)
{
    TTempDir t;
    const QString state = MakeStateFolder(t);
    {
        auto config = OpenConfig(state);
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TStringList ids;
        ids.Add("1");
        ids.Add("2");
        ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
        for (int id : {1, 2}) {
            TRuleOptions o;
            o.SetDisplayName(QStringLiteral("Rule %1").arg(id));
            o.SetActive(false);
            ASSERT_TRUE(s.WritePersistent(QStringLiteral("Quillorex\\RuleID%1\\DmRuleOptions").arg(id), &o));
        }
    }
    qputenv("STATE_DIRECTORY", QFile::encodeName(state));
    TCorventaXService service;
    service.ServiceCreate("CorventaXSrv");
    service.ServiceStart({}, 0);
    TDmMainUnitSrv* host = service.DmMainUnitSrv();
    ASSERT_TRUE(host);
    ASSERT_TRUE(WaitFor([&] { return host->StartupComplete(); }));
    ASSERT_TRUE(host->StartupOk()) << host->StartupError().toStdString();
    host->tmrRunTime->stop();
    auto kept = TRuleList::Global().Find("1");
    auto gone = TRuleList::Global().Find("2");
    ASSERT_TRUE(kept && gone);
    QString error;
    ASSERT_TRUE(host->SaveRunTimeValues(error)) << error.toStdString();

    // The desktop program renames rule 1 and deletes rule 2 while the service runs.
    auto other = OpenConfig(state);
    ASSERT_TRUE(other);
    TJvCustomAppStorage& s = other->AppDBStore();
    ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName", "Renamed elsewhere"));
    TStringList ids;
    ids.Add("1");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.DeleteSubTree("Quillorex\\RuleID2\\"));
    ASSERT_TRUE(other->RunTimeDBStore().DeleteSubTree("Quillorex\\RuleID2\\"));

    kept->MRFilesCounter.store(7);
    gone->MRFilesCounter.store(5);
    ASSERT_TRUE(host->SaveRunTimeValues(error)) << error.toStdString();
    EXPECT_EQ(other->RunTimeDBStore().ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1), 7);
    EXPECT_FALSE(other->RunTimeDBStore().ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"))
        << "a deleted rule's counter row is not revived";
    EXPECT_FALSE(s.PathExists("Quillorex\\RuleID2\\DmRuleOptions"));
    EXPECT_EQ(s.ReadString("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName"), "Renamed elsewhere");

    // The timer itself takes the same way.
    gone->MRFilesCounter.store(6);
    kept->MRFilesCounter.store(8);
    host->tmrRunTime->setInterval(20);
    host->tmrRunTime->start();
    EXPECT_TRUE(WaitFor([&] {
        return other->RunTimeDBStore().ReadInteger("Quillorex\\RuleID1\\Options\\FilesCounter", -1) == 8;
    }));
    EXPECT_FALSE(other->RunTimeDBStore().ValueStored("Quillorex\\RuleID2\\Options\\FilesCounter"));
    kept.reset();
    gone.reset();
}
