// The real CorventaXSrv runs the rules of the window's data folder (it holds
// the run lock): executing and deleting rules in the window are refused with
// the reason, and nothing is run or removed.

#include "AppStorage.h"
#include "Config.h"
#include "HostRunLock.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include <unistd.h>

namespace {

// The service of the build run as a child on the rig's data folder.
class TService {
public:
    explicit TService(const QString& dataFolder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATE_DIRECTORY"), dataFolder);
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        Process.setProcessEnvironment(env);
        Process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~TService()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(60000);
        }
    }
    static QString Binary()
    {
        // build/tests/desktop/shell/<test> -> build/service/CorventaXSrv
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../service/CorventaXSrv"));
    }
    bool Start()
    {
        Process.start(Binary(), {});
        return Process.waitForStarted(60000);
    }
    QString Output()
    {
        FOutput += QString::fromLocal8Bit(Process.readAll());
        return FOutput;
    }
    bool Stop()
    {
        ::kill(static_cast<pid_t>(Process.processId()), SIGTERM);
        return WaitFor([&] { return Process.state() == QProcess::NotRunning; }, std::chrono::seconds(120));
    }
    QProcess Process;

private:
    QString FOutput;
};

}  // namespace

TEST(RuleCommandsService, WhileTheRealServiceRunsTheRulesExecuteAndDeleteAreRefusedWithTheReason)
{
    if (!QFileInfo(TService::Binary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    TDesktopRig rig;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("outbox");
    QDir().mkpath(from);
    QDir().mkpath(to);
    // The common cycle an hour apart: neither host runs a cycle of its own
    // during the test, so a moved file can only be the window's doing.
    StoreRules(rig.Data(), {{1, "Rule 1", "", from, to}, {2, "Rule 2", "", from, to}, {3, "Rule 3", "", from, to}},
               3600000);
    rig.Temp.Write("inbox/b.txt", "beta");

    TService service(rig.Data());
    ASSERT_TRUE(service.Start());
    THostRunLock probe;
    probe.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    ASSERT_TRUE(WaitFor([&] { return probe.HeldByOther(); }, std::chrono::seconds(60))) << service.Output().toStdString();

    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    rig.Main()->show();
    ASSERT_FALSE(rig.Main()->RunLock().Held());
    ASSERT_FALSE(rig.Main()->Scanning()) << "the service scans this data folder";
    rig.Main()->SetRuleActive(false, TRuleList::Global().Find("2"));
    rig.Main()->SetRuleActive(false, TRuleList::Global().Find("3"));
    rig.Questions.Answers = {{"delete", qbYes}};

    struct Case {
        QAction* action;
        const char* select;  // a rule the command would act on
        const char* what;
    };
    const Case cases[] = {
        {rig.Main()->mniExecuteRule, "1", "Execute Rule"},
        {rig.Main()->mniExecuteAllRules, "1", "Execute All Rules"},
        {rig.Main()->mniDeleteRule, "2", "Delete Rule"},
        {rig.Main()->mniDeleteRules, "3", "Delete Rule(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.Main()->SelectRule(c.select);
        rig.Questions.Asked.clear();
        c.action->trigger();
        ASSERT_EQ(rig.Questions.Asked.size(), 1);
        EXPECT_EQ(rig.Questions.Asked[0],
                  QString(c.what) + " is refused: CorventaXSrv runs the rules of this data folder.");
        EXPECT_FALSE(TRuleList::Global().Find("1")->SourceThread.Running());
    }
    EXPECT_TRUE(TRuleList::Global().Find("2"));
    EXPECT_TRUE(TRuleList::Global().Find("3"));
    EXPECT_TRUE(QFileInfo::exists(from + "/b.txt")) << "the window ran a cycle";
    EXPECT_FALSE(QFileInfo::exists(to + "/b.txt"));
    {
        auto config = OpenDesktopConfig(rig.Data());
        TStringList ids;
        config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
        EXPECT_EQ(ids.ToQStringList(), QStringList({"1", "2", "3"}));
        EXPECT_TRUE(config->AppDBStore().ValueStored("Quillorex\\RuleID2\\DmRuleOptions\\DisplayName"));
    }

    ASSERT_TRUE(rig.Stop());
    ASSERT_TRUE(service.Stop()) << service.Output().toStdString();
    EXPECT_EQ(service.Process.exitCode(), 0) << service.Output().toStdString();
}
