// Script hooks and script destinations of a stored folder rule, loaded and
// run as the service runs them: the rule acts on each hook's result, the
// parameters load at their moments, a script destination delivers only on
// 1, and disabling the rule ends a hook that would never end.

#include "DmPSC.h"
#include "EventOptions.h"
#include "ScriptVars.h"
#include "StringList.h"
#include "support_ScriptRule.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

namespace {

// Builds the shortest script with a given result: Ends(-1) is "begin psExitCode := -1; end.".
QString Ends(int code)
{
    return QStringLiteral("begin psExitCode := %1; end.").arg(code);
}

}  // namespace

// The hooks read their result differently. In these cases the scan hook and the single-destination
// hook let the file through on 1 alone, while the hook for all destinations also accepts 7 and
// refuses 0 and -1.
TEST(ScriptRule, TheRuleActsOnEachHooksResult)
{
    struct TCase {
        const char* Switch;
        const char* Slot;
        int Result;
        bool Delivered;
    } const cases[] = {
        {"UseOnScan", "DmPSCOnScan", 1, true},          {"UseOnScan", "DmPSCOnScan", 0, false},
        {"UseOnScan", "DmPSCOnScan", 2, false},         {"UseOnDestination", "DmPSCOnDestination", 1, true},
        {"UseOnDestination", "DmPSCOnDestination", 0, false},
        {"UseOnDestination", "DmPSCOnDestination", 3, false},
        {"UseOnDestinations", "DmPSCOnDestinations", 1, true},
        {"UseOnDestinations", "DmPSCOnDestinations", -1, false},
        {"UseOnDestinations", "DmPSCOnDestinations", 0, false},
        {"UseOnDestinations", "DmPSCOnDestinations", 7, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Slot) + " -> " + std::to_string(c.Result));
        // Each case gets its own folders and database, so a file or switch from one case cannot
        // affect the next.
        TScriptRule r;
        r.StoreRule({QStringLiteral("ID1[WIN]")});
        r.StoreHook(QString::fromLatin1(c.Switch), QString::fromLatin1(c.Slot), Ends(c.Result));
        r.Put(QStringLiteral("f.txt"));
        ASSERT_TRUE(r.Load());
        ASSERT_TRUE(r.RunCycle());
        EXPECT_EQ(QFileInfo::exists(r.Dst + "f.txt"), c.Delivered) << r.Log.Text().toStdString();
        // StoreRule makes a move rule by default, so a delivered file must leave the source and a
        // refused one must stay there.
        EXPECT_EQ(QFileInfo::exists(r.Src + "f.txt"), !c.Delivered);
        // Proves that the hook ran with this result; a file left undelivered for another reason
        // would otherwise pass the refusing cases.
        EXPECT_TRUE(r.Log.Contains(QStringLiteral("2 [PSCRIPT] Execute succesfully, psExitCode = ") +
                                   QString::number(c.Result)));
    }
}

TEST(ScriptRule, OnlyTheSwitchedOnHooksAreMadeAndAnEmptyOneGetsTheTemplate)
{
    TScriptRule r;
    r.StoreRule({QStringLiteral("ID1[WIN]")});
    r.StoreHook(QStringLiteral("UseOnScan"), QStringLiteral("DmPSCOnScan"), QString());
    r.StoreHook(QStringLiteral("UseAfterScan"), QStringLiteral("DmPSCAfterScan"), Ends(1));
    r.StoreScript(QStringLiteral("DmPSCOnBackup"), Ends(0));  // stored, but switched off
    ASSERT_TRUE(r.Load());
    // Gives null when the slot holds no script module, which is how the checks below tell a hook
    // that was made from one that was not.
    auto script = [&](const char* slot) { return r.Rule->SlotAs<TDmPSC>(QString::fromLatin1(slot)); };
    ASSERT_TRUE(script("DmPSCOnScan"));
    ASSERT_TRUE(script("DmPSCAfterScan"));
    // Text() ends every line with a line break, the last one too, hence the added '\n'.
    EXPECT_EQ(script("DmPSCOnScan")->ScriptList()->Text(), DmPSCTemplateScript().join('\n') + '\n');
    EXPECT_EQ(script("DmPSCAfterScan")->ScriptList()->Text(), Ends(1) + '\n');
    for (const char* off : {"DmPSCOnBackup", "DmPSCOnCommand", "DmPSCOnDestination", "DmPSCOnDestinations",
                            "DmPSCOnFTPGet", "DmPSCOnTempFile"})
        EXPECT_FALSE(r.Rule->Slot(QString::fromLatin1(off))) << off;

    // The editor's forced pass makes all eight, the next plain pass keeps two.
    ASSERT_TRUE(r.Rule->InitDmPSCOptions(r.Settings(), r.Root(), true));
    for (const TDmPSCHook& hook : kDmPSCHooks) EXPECT_TRUE(script(hook.Slot)) << hook.Slot;
    // The forced pass also reads the stored script of a hook that is switched off, so the editor
    // shows the real text and not the template.
    EXPECT_EQ(script("DmPSCOnBackup")->ScriptList()->Text(), Ends(0) + '\n');
    // A plain pass goes by the switches again and drops the six modules that only the forced pass
    // had made, leaving the scan and after-scan hooks.
    ASSERT_TRUE(r.Rule->InitDmPSCOptions(r.Settings(), r.Root(), false));
    int kept = 0;
    for (const TDmPSCHook& hook : kDmPSCHooks) kept += script(hook.Slot) ? 1 : 0;
    EXPECT_EQ(kept, 2);
}

// Gives three parameters three different load moments, then checks the first two after Load() and
// all three through the script's decision on the file.
TEST(ScriptRule, ParametersLoadOnStartupAtEachCycleAndForEachFile)
{
    TScriptRule r;
    r.StoreRule({QStringLiteral("ID1[WIN]")});
    const QString start = r.Temp.Write(QStringLiteral("p/start.txt"), "start");
    const QString cycle = r.Temp.Write(QStringLiteral("p/cycle.txt"), "cycle");
    const QString perFile = r.Temp.Write(QStringLiteral("p/file.txt"), "file");
    TDmPSCOptions options;
    // The switch is stored together with the parameters in one options object, so StoreHook is not
    // needed here.
    options.SetUseOnDestination(true);
    const struct {
        TFileContents* Fc;
        QString Name;
        int Mode;
    } params[] = {{options.DmPSCVar()->FCA(), start, TFileContents::umOnStartup},
                  {options.DmPSCVar()->FCB(), cycle, TFileContents::umOnRuleBegin},
                  {options.DmPSCVar()->FCC(), perFile, TFileContents::umOnDestination}};
    // Only names and moments are set; the contents stay empty, so any text seen later was loaded
    // by the rule.
    for (const auto& p : params) {
        p.Fc->SetFilename(p.Name);
        p.Fc->SetUpdateMode(p.Mode);
    }
    ASSERT_TRUE(r.Settings().WritePersistent(r.Root() + QStringLiteral("DmPSCOptions"), &options));
    // Delivered only when the three texts are there as the file comes.
    r.StoreScript(QStringLiteral("DmPSCOnDestination"),
                  QStringLiteral("begin\n"
                                 "  if psFCA + psFCB + psFCC = 'start' + 'cycle' + 'file' then psExitCode := 1\n"
                                 "  else begin psExitCode := 0; psLogWrite(1, '[T]', psFCA + psFCB + psFCC); end;\n"
                                 "end."));
    r.Put(QStringLiteral("f.txt"));
    ASSERT_TRUE(r.Load());
    // Belongs to the loaded rule and is valid only until the next Load() replaces it.
    TDmPSCVar* vars = r.Rule->DmPSCOptions()->DmPSCVar();
    EXPECT_EQ(vars->FCA()->FileContents(), QStringLiteral("start"));
    // Loading the rule must not read the cycle parameter early; it is due when a cycle begins.
    EXPECT_TRUE(vars->FCB()->FileContents().isEmpty());
    ASSERT_TRUE(r.RunCycle());
    // The script returns 1 only for "startcyclefile", so delivery shows that the cycle and
    // per-file texts were both in place before the hook ran. On failure the log holds what it saw
    // instead.
    EXPECT_TRUE(QFileInfo::exists(r.Dst + "f.txt")) << r.Log.Text().toStdString();
    EXPECT_TRUE(r.Log.Contains(QStringLiteral("3 [PSCRIPT] UpdateUserParam Filename ") + cycle +
                               QStringLiteral(" successful;")));
}

TEST(ScriptRule, AScriptDestinationDeliversOnlyOnOne)
{
    // The script itself does the delivery and %1 becomes the target folder. a.txt and b.txt are
    // copied and give 1, keep.txt gives 2 without a copy, and dup.txt gives 0 because the third
    // argument, True, makes the copy fail on an existing file.
    const QString copy = QStringLiteral(
        "begin\n"
        "  if Pos('keep', psFileName) = 1 then psExitCode := 2\n"
        "  else if psCopyFile(psFilePath + psFileName, '%1' + psFileName, True) then psExitCode := 1\n"
        "  else psExitCode := 0;\n"
        "end.");
    TScriptRule r;
    // The entry's ID2 links it to the script stored below as DmPSCPutID2. StoreRule writes no
    // folder for it, so the script has to know its target.
    r.StoreRule({QStringLiteral("ID2[PS]PS")});
    r.StoreScript(QStringLiteral("DmPSCPutID2"), copy.arg(r.Dst));
    // Each file contains its own name, so the checks on the target also catch contents that were
    // mixed up.
    for (const char* name : {"a.txt", "b.txt", "keep.txt"}) r.Put(QString::fromLatin1(name), name);
    r.Put(QStringLiteral("dup.txt"));
    r.Temp.Write(QStringLiteral("dst/dup.txt"), "already there");  // the copy fails: 0
    ASSERT_TRUE(r.Load());
    ASSERT_TRUE(r.RunCycle());
    // The script only copies; the rule removes the source, and only after a 1. Both the 0 and the
    // 2 leave theirs in place.
    EXPECT_EQ(Entries(r.Src), (QStringList{"dup.txt", "keep.txt"})) << r.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(r.Dst + "a.txt"), "a.txt");
    EXPECT_EQ(ReadAll(r.Dst + "b.txt"), "b.txt");
    // Counts the two delivered files, not the four that were tried.
    EXPECT_EQ(r.Rule->MRFilesCounter.load(), 2u);
    EXPECT_TRUE(r.Log.Contains(QStringLiteral("2 [PSCPUT] Execute: ID2[PS]PS")));
    EXPECT_TRUE(r.Log.Contains(QStringLiteral("1 [PSCPUT] Move Error ") + r.Src + QStringLiteral("keep.txt to ID2[PS]PS")));
}

// The template returns 1 when run, which for a destination would mean delivered, and the move
// would then remove a source that was copied nowhere. The rule therefore has to recognise the
// template and report "No script".
TEST(ScriptRule, AScriptDestinationWithoutAScriptOfItsOwnDeliversNothing)
{
    // Empty (the loader gives it the template) or the template as stored:
    // nothing was delivered anywhere, so a move must keep its sources.
    for (const QString& stored : {QString(), DmPSCTemplateScript().join('\n')}) {
        SCOPED_TRACE(stored.isEmpty() ? "empty" : "template");
        TScriptRule r;
        r.StoreRule({QStringLiteral("ID2[PS]PS")});
        r.StoreScript(QStringLiteral("DmPSCPutID2"), stored);
        r.Put(QStringLiteral("f.txt"));
        ASSERT_TRUE(r.Load());
        ASSERT_TRUE(r.RunCycle());
        EXPECT_TRUE(QFileInfo::exists(r.Src + "f.txt")) << r.Log.Text().toStdString();
        // The log line shows that the file was offered to the destination and turned down there,
        // not merely missed by the scan.
        EXPECT_TRUE(r.Log.Contains(QStringLiteral("1 [PSCPUT] No script")));
        EXPECT_EQ(r.Rule->MRFilesCounter.load(), 0u);
    }
}

TEST(ScriptRule, DisablingTheRuleEndsAHookThatNeverEnds)
{
    TScriptRule r;
    r.StoreRule({QStringLiteral("ID1[WIN]")});
    // Runs for 3000 * 20 ms = 60 s if left alone, three times the wait allowed below.
    r.StoreHook(QStringLiteral("UseOnScan"), QStringLiteral("DmPSCOnScan"),
                QStringLiteral("var i: Integer; begin for i := 1 to 3000 do psSleep(20); end."));
    r.Put(QStringLiteral("f.txt"));
    ASSERT_TRUE(r.Load());
    // Started directly, because RunCycle would wait for the very hook that has to be interrupted.
    ASSERT_TRUE(r.Rule->StartSourceThread());
    // Disabling before this line appears could end the cycle without ever meeting a running hook.
    ASSERT_TRUE(WaitFor([&] { return r.Log.Contains(QStringLiteral("Compiled succesfully")); }));
    // The two halves of EnableMovingRule(false), with a bound on the wait between.
    ASSERT_TRUE(r.Rule->BeginEnableMovingRule(false));
    EXPECT_TRUE(WaitFor([&] { return !r.Rule->ThreadsRunning(); }, std::chrono::seconds(20)));
    // Called after the wait, so the second half finds the threads already ended.
    r.Rule->FinishEnableMovingRule(false);
    EXPECT_TRUE(r.Log.Contains(QStringLiteral("1 [PSCRIPT] Execute error code: "))) << r.Log.Text().toStdString();
    // A hook that was cut short counts as a refusal, so the file is not moved.
    EXPECT_TRUE(QFileInfo::exists(r.Src + "f.txt"));
}
