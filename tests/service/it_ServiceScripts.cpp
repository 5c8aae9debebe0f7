// The service running a stored rule with script hooks and a script
// destination: the hook's variable reaches the destination's script, a
// moved source goes only when that script answered 1, and a hook that never
// ends does not hold the service's stop.

#include "AppStorage.h"
#include "Config.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace {

// The settings root, the rule list and the log file pattern are built from this id. The counter
// path in the first test spells out RuleID5, so it has to change along with it.
constexpr int kRuleId = 5;

// Stores one active rule with a folder as source and a script as destination. It returns void
// because the ASSERT macros need that; a failed one leaves this function only.
void WriteScriptRule(const QString& state, const QString& from, const QString& onRuleBegin,
                     const QString& destination)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    ids.Add(QString::number(kRuleId));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    TRuleOptions o;
    o.SetDisplayName("Scripted inbox");
    o.SetSource("[WIN]" + from);
    // ID1 ties this entry to the settings under DmPSCPutID1, where the destination script is
    // stored below.
    o.Destinations()->Add("ID1[PS]PS");
    o.SetDestRuleFunction(0);
    o.SetScanTimeFunction(0);
    o.SetActive(true);
    const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(kRuleId);
    ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
    ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
    // The hook script is stored under DmPSCOnScan, apart from this switch that turns it on.
    ASSERT_TRUE(s.WriteBoolean(root + "DmPSCOptions\\UseOnScan", true));
    TStringList begin, put;
    begin.SetText(onRuleBegin);
    put.SetText(destination);
    ASSERT_TRUE(s.WriteStringList(root + "DmPSCOnScan\\ScriptList", begin));
    ASSERT_TRUE(s.WriteStringList(root + "DmPSCPutID1\\ScriptList", put));
    // The tests wait for lines in the rule's file log, so logging has to be on.
    ASSERT_TRUE(s.WriteBoolean(root + "HotLogger\\Logging", true));
    ASSERT_TRUE(s.WriteInteger(root + "HotLogger\\Level", 2));
}

// The rule's file log, wherever the service put it below the state folder.
QString RuleLogText(const QString& state)
{
    // For rule 5 the pattern is "*.RuleId5.log". With no log yet the text is empty, so callers can
    // poll it from the start.
    QDirIterator it(state, {QStringLiteral("*.RuleId%1.log").arg(kRuleId)}, QDir::Files,
                    QDirIterator::Subdirectories);
    QString text;
    while (it.hasNext()) text += QString::fromUtf8(ReadAll(it.next()));
    return text;
}

class ServiceScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TServiceProcess::Binary()).isExecutable())
            GTEST_SKIP() << "the service program is not built";
        state = MakeStateFolder(t);
        QDir().mkpath(from);
        QDir().mkpath(to);
    }

    TTempDir t;
    QString state;
    // Both are built from t, which must therefore stay declared above them.
    const QString from = t.File("inbox"), to = t.File("archive");
};

}  // namespace

// For a.dat, Pos gives 0, the copy lands as seen_a.dat and the answer 1 removes the source. For
// keep.dat, Pos gives 1, the answer is 2, and the file stays and is logged as a move error.
TEST_F(ServiceScripts, TheScriptDestinationMovesWhatItCopiedAndKeepsTheRest)
{
    // The archive path replaces %1; the rule's settings do not hold it, so only this script knows
    // where the files go.
    const QString destination = QStringLiteral(
        "begin\n"
        "  if Pos('keep', psFileName) = 1 then psExitCode := 2\n"
        "  else if psCopyFile(psFilePath + psFileName, '%1/' + psVSA + psFileName, True) then psExitCode := 1\n"
        "  else psExitCode := 0;\n"
        "end.").arg(to);
    WriteScriptRule(state, from, QStringLiteral("begin psVSA := 'seen_'; end."), destination);
    for (const char* name : {"a.dat", "b.dat", "keep.dat"}) t.Write(QStringLiteral("inbox/") + name, name);

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // Done when the kept file was refused in a cycle after the other two went.
    const bool done = WaitFor([&] {
        return QDir(from).entryList(QDir::Files) == QStringList{"keep.dat"} &&
               RuleLogText(state).contains(QStringLiteral("Move Error ") + from + QStringLiteral("/keep.dat"));
    });
    // The stop comes before the check of done, so a timed-out wait still ends the service and
    // reports its output and log.
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(done) << srv.Output().toStdString() << RuleLogText(state).toStdString();
    EXPECT_EQ(srv.ExitCode(), 0);
    // entryList sorts by name by default, so the expected order is fixed.
    EXPECT_EQ(QDir(to).entryList(QDir::Files), (QStringList{"seen_a.dat", "seen_b.dat"}));
    EXPECT_EQ(ReadAll(to + "/seen_a.dat"), "a.dat");
    EXPECT_EQ(ReadAll(from + "/keep.dat"), "keep.dat");

    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    // Two of the three files were delivered; the refused one, though tried, is not counted.
    EXPECT_EQ(config->RunTimeDBStore().ReadInteger("Quillorex\\RuleID5\\Options\\FilesCounter", -1), 2);
}

// The destination script would answer 1 and so let the source go. That a.dat is still in the inbox
// at the end shows that the interrupted hook led to no delivery.
TEST_F(ServiceScripts, AHookThatNeverEndsDoesNotHoldTheStop)
{
    WriteScriptRule(state, from, QStringLiteral("begin while True do psSleep(50); end."),
                    QStringLiteral("begin psExitCode := 1; end."));
    t.Write(QStringLiteral("inbox/a.dat"), "a");

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // The stop must meet the hook once it is compiled, not an idle service. The spelling has to
    // match the log text as the service writes it.
    ASSERT_TRUE(WaitFor([&] { return RuleLogText(state).contains(QStringLiteral("Compiled succesfully")); }))
        << RuleLogText(state).toStdString();
    srv.Signal(SIGTERM);
    // Well inside the 30 s the stop grants a running cycle.
    ASSERT_TRUE(srv.WaitForExit(std::chrono::seconds(20))) << srv.Output().toStdString();
    EXPECT_EQ(srv.ExitCode(), 0);
    // The endless script was broken off with an error; it did not end by itself.
    EXPECT_TRUE(RuleLogText(state).contains(QStringLiteral("Execute error code: ")));
    EXPECT_TRUE(QFileInfo::exists(from + "/a.dat"));
}
