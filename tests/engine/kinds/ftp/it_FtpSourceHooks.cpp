// The script hooks of the FTP source cycle, with the real script module
// against proftpd: "On FTP Get" decides before a file is fetched, "On Temp
// File" once its copy is complete; each result leads to its own end of the
// file on the server, in the download folder and at the destinations.

#include "support_FtpSourceRig.h"

#include "DmPSC.h"
#include "EventOptions.h"
#include "NotedModules.h"
#include "StringList.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

// The result by the file's name: "zero…" 0, "minus…" -1, "seven…" 7, else 1.
const QString kScript = QStringLiteral(
    "begin\n"
    "  if Pos('zero', psFileName) = 1 then psExitCode := 0\n"
    "  else if Pos('minus', psFileName) = 1 then psExitCode := -1\n"
    "  else if Pos('seven', psFileName) = 1 then psExitCode := 7\n"
    "  else psExitCode := 1;\n"
    "end.");

// The rule's hook in slot, switched on by use, with the script above; the
// script and after-scan events noted. False when this build's event
// modules are not the test's.
bool WithHook(FtpSourceRig& rig, void (TDmPSCOptions::*use)(bool), const QString& slot)
{
    TDmRule& rule = *rig.Rule;
    RegisterDmPSCModule();
    if (!rule.CreateDmPSCOptions(true) || !rule.CreateDmPSC(true, slot)) return false;
    (rule.DmPSCOptions()->*use)(true);
    auto* script = rule.SlotAs<TDmPSC>(slot);
    if (!script) return false;
    script->LockCS();
    script->ScriptList()->SetText(kScript);
    script->UnlockCS();
    if (!rule.CreateDmEventOptions(true)) return false;
    TDmEventOptions* evt = rule.DmEvtOptions();
    evt->SetUseOnPscSuccess(true);
    evt->SetUseOnPscError(true);
    evt->SetUseOnError(true);
    evt->SetUseOnAfterScan(true);
    TNotedCalls::Global().Clear();
    return AttachNotedModules(rule,
                              {QStringLiteral("DmEvtOnPscSuccess"), QStringLiteral("DmEvtOnPscError"),
                               QStringLiteral("DmEvtOnError"), QStringLiteral("DmEvtOnAfterScan")},
                              {});
}

long Noted(const char* slot, bool success, const char* name)
{
    return TNotedCalls::Global().Count(QString::fromLatin1(slot), success, QString::fromLatin1(name));
}

struct TCase {
    const char* Name;
    bool Delivered;
    long PscSuccess, PscError;
};

}  // namespace

// 1 fetches (script-success event); 0 leaves the file on the server
// (script-error event); any other result leaves it without an event.
TEST(FtpSourceHooks, OnFtpGetDecidesWhichFilesAreFetched)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    if (!WithHook(rig, &TDmPSCOptions::SetUseOnFTPGet, QStringLiteral("DmPSCOnFTPGet")))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    const TCase cases[] = {{"go.dat", true, 1, 0},
                           {"zero.dat", false, 0, 1},
                           {"minus.dat", false, 0, 0},
                           {"seven.dat", false, 0, 0}};
    for (const TCase& c : cases) rig.Put(QString::fromLatin1(c.Name), c.Name);
    ASSERT_TRUE(rig.RunCycle());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        EXPECT_EQ(rig.Stage.Delivered.contains(name), c.Delivered) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.OnServer(name), !c.Delivered);
        EXPECT_FALSE(QFile::exists(rig.DownloadFolder() + name));
        EXPECT_EQ(Noted("DmEvtOnPscSuccess", true, c.Name), c.PscSuccess);
        EXPECT_EQ(Noted("DmEvtOnPscError", false, c.Name), c.PscError);
        EXPECT_EQ(Noted("DmEvtOnError", false, c.Name), 0) << "a file the hook stops has no outcome";
    }
    EXPECT_EQ(Noted("DmEvtOnAfterScan", true, ""), 1);

    // The delete function asks the hook too: only the file it lets go is removed.
    rig.Rule->DmRuleOptions->SetDestRuleFunction(2);
    rig.Put(QStringLiteral("gone.dat"), "x");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_FALSE(rig.OnServer(QStringLiteral("gone.dat"))) << rig.Log.Text().toStdString();
    for (const char* kept : {"zero.dat", "minus.dat", "seven.dat"})
        EXPECT_TRUE(rig.OnServer(QString::fromLatin1(kept))) << kept;
    EXPECT_EQ(Noted("DmEvtOnAfterScan", true, ""), 2);
}

// 1 and any result but 0 and -1 hand the copy on; 0 deletes it, fails the
// file (its server file stays); -1 leaves the copy in the download folder,
// never handed on and without an outcome, and the next cycle fetches the
// file anew over it.
TEST(FtpSourceHooks, OnTempFileDecidesWhatIsHandedOn)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    if (!WithHook(rig, &TDmPSCOptions::SetUseOnTempFile, QStringLiteral("DmPSCOnTempFile")))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    const TCase cases[] = {{"go.dat", true, 1, 0},
                           {"zero.dat", false, 0, 1},
                           {"minus.dat", false, 0, 0},
                           {"seven.dat", true, 0, 0}};
    for (const TCase& c : cases) rig.Put(QString::fromLatin1(c.Name), c.Name);
    ASSERT_TRUE(rig.RunCycle());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        EXPECT_EQ(rig.Stage.Delivered.contains(name), c.Delivered) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.OnServer(name), !c.Delivered);
        EXPECT_EQ(Noted("DmEvtOnPscSuccess", true, c.Name), c.PscSuccess);
        EXPECT_EQ(Noted("DmEvtOnPscError", false, c.Name), c.PscError);
    }
    EXPECT_FALSE(QFile::exists(rig.DownloadFolder() + QStringLiteral("zero.dat")));
    EXPECT_EQ(Noted("DmEvtOnError", false, "zero.dat"), 1);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Move Error FTP://127.0.0.1:") +
                            QString::number(rig.Server.Port()) + QStringLiteral("/zero.dat")));
    EXPECT_EQ(ReadAll(rig.DownloadFolder() + QStringLiteral("minus.dat")), "minus.dat");
    EXPECT_FALSE(rig.Log.Has(QStringLiteral("/minus.dat to "))) << "no outcome line for a dropped copy";
    EXPECT_EQ(Noted("DmEvtOnError", false, "minus.dat"), 0);

    rig.Put(QStringLiteral("minus.dat"), "minus.dat, rewritten");
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_FALSE(rig.Stage.Delivered.contains(QStringLiteral("minus.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.DownloadFolder() + QStringLiteral("minus.dat")), "minus.dat, rewritten");
    EXPECT_TRUE(rig.OnServer(QStringLiteral("minus.dat")));
    EXPECT_TRUE(rig.OnServer(QStringLiteral("zero.dat")));
}
