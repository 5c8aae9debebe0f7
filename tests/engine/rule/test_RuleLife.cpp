// The rule object's life: starting, holding, registration, the rule-id test,
// the factories and the preconditions.

#include "EventOptions.h"
#include "RuleList.h"
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QDate>

// Drives a single rule through starts, registration, factory calls and precondition checks, and
// judges it by return values, slot contents and the text of its log. A TTestRule supplies a rule
// that can start at once, with a source and destination the test controls; threads are then waited
// for, so results are read after the run has ended. Log counts matter as much as results, because
// several tests pin whether a repeated call logs again. Tests that touch the global rule list or
// module registry undo their entries before returning, since later tests share both.
TEST(RuleLife, StartIsRefusedUnlessInitialisedActiveAndNotHeld)
{
    TTestRule t;
    t.Rule->RuleInitialised = false;
    EXPECT_FALSE(t.Rule->StartSourceThread());
    t.Rule->RuleInitialised = true;
    t.Rule->DmRuleOptions->SetHoldState(true);
    EXPECT_FALSE(t.Rule->StartSourceThread());
    t.Rule->DmRuleOptions->SetHoldState(false);
    EXPECT_TRUE(t.Rule->StartSourceThread());
    // The run has to end here, so that the refusal below comes from the inactive option and not
    // from a thread still at work.
    ASSERT_TRUE(t.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    t.Rule->DmRuleOptions->SetActive(false);
    EXPECT_FALSE(t.Rule->StartSourceThread());
    // Four starts were tried and one was accepted; the three refusals leave no start line.
    EXPECT_EQ(t.Log.CountContaining("Start Source Thread"), 1);
}

TEST(RuleLife, EnableTwiceChangesAndLogsNothing)
{
    TTestRule t;
    // Lines logged during set-up would spoil the check for an empty log further down.
    t.Log.Clear();
    t.Rule->EnableMovingRule(true);  // already active
    EXPECT_TRUE(t.Rule->DmRuleOptions->Active());
    // The first call really switches the rule off and the second changes nothing; neither writes a
    // log line.
    t.Rule->EnableMovingRule(false);
    t.Rule->EnableMovingRule(false);
    EXPECT_FALSE(t.Rule->DmRuleOptions->Active());
    EXPECT_TRUE(t.Log.Lines().isEmpty());
    // While settings are being read the call is ignored, so the rule stays inactive from the step
    // before.
    t.Rule->RuleReadingSettings = true;
    t.Rule->EnableMovingRule(true);
    EXPECT_FALSE(t.Rule->DmRuleOptions->Active());
}

TEST(RuleLife, ResetCounterWaitsWhileSettingsAreRead)
{
    TTestRule t;
    // The reset is dropped, not postponed: 7 is still there after the first call, and it takes a
    // second call with the flag cleared to reach 0.
    t.Rule->MRFilesCounter = 7;
    t.Rule->RuleReadingSettings = true;
    t.Rule->ResetCounter();
    EXPECT_EQ(t.Rule->MRFilesCounter.load(), 7u);
    t.Rule->RuleReadingSettings = false;
    t.Rule->ResetCounter();
    EXPECT_EQ(t.Rule->MRFilesCounter.load(), 0u);
}

TEST(RuleLife, GetRuleFileInfoIdFindsOrAdds)
{
    TTestRule t;
    // The lock is held for the whole test, and the locked list is handed to the method, so index
    // and content cannot shift between calls.
    TLockedList list(t.Rule->RuleSrcFiles);
    const int a = t.Rule->GetRuleFileInfoId("/x/A.txt", *list);
    // The "Updating" line is written when an entry is found, so its absence shows that this call
    // added one.
    EXPECT_FALSE(t.Log.Has("Updating RuleFileInfo: /x/A.txt"));
    const int b = t.Rule->GetRuleFileInfoId("/x/A.txt", *list);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(t.Log.Has("Updating RuleFileInfo: /x/A.txt"));
    // Another letter case is another file.
    const int twin = t.Rule->GetRuleFileInfoId("/x/a.txt", *list);
    EXPECT_NE(twin, a);
    EXPECT_FALSE(t.Log.Has("Updating RuleFileInfo: /x/a.txt"));
    // An entry that lost its record is not reused.
    list->PutObject(a, nullptr);  // frees the record
    const int c = t.Rule->GetRuleFileInfoId("/x/A.txt", *list);
    EXPECT_NE(c, a);
    // The name is still in the list at index a, but without a record. The lookup has to pass over
    // it and add a new entry, or the caller would get an index with nothing behind it.
    EXPECT_NE(list->Objects(c), nullptr);
}

TEST(RuleLife, UnsortedRegistrationWakesDeliverySortedDoesNot)
{
    // 0 is the unsorted order, where one registration starts the destination thread; 3 is a sorted
    // order, where the thread must stay idle.
    for (int sort : {0, 3}) {
        TTestRule t(1, sort);
        t.Rule->RuleInfoStartDSTThread();
        // (A woken destination thread clears the request itself when it finds the listing over.)
        if (sort != 0) EXPECT_FALSE(t.Rule->ReqDestinationThread.load());
        // The wait also succeeds for a thread that was never started, which is the sorted case.
        ASSERT_TRUE(t.Rule->DestinationThread.WaitFor(std::chrono::seconds(60)));
        EXPECT_EQ(t.Log.CountContaining("Start Destination Thread"), sort == 0 ? 1 : 0);
    }
}

TEST(RuleLife, CheckRuleIdRunningReadsTheGlobalList)
{
    RegisterTestModules();
    TTempDir temp;
    TSourceProcedures table;
    std::atomic<bool> release{false};
    // Keeps a started rule running until the test sets the flag; the check for termination lets
    // the run end even if the flag is never set. The procedure refers to locals of the test, so
    // the rules using it must be gone before the test returns.
    table.Register("[WIN]", [&](TDmRule& r) {
        while (!release && !r.SourceThread.Terminated()) r.SourceThread.Sleep(std::chrono::milliseconds(20));
    });
    for (int id : {3, 5, 7}) {
        auto* r = new TDmRule(id);
        r->SetSourceProcedures(&table);
        r->DmRuleOptions->SetActive(true);
        r->RuleInitialised = true;
        ASSERT_TRUE(TRuleList::Global().Add(r));
    }
    // Id 5 is already in the list, so a second rule with that id is turned away.
    EXPECT_FALSE(TRuleList::Global().Add(new TDmRule(5)));
    auto seven = TRuleList::Global().Find("7");
    ASSERT_TRUE(seven->StartSourceThread());
    // The probe is not in the list itself; it merely asks about the others.
    TDmRule probe(99);
    // Ids are separated by semicolons, and blanks around them are ignored. Here 3 is idle, "x" and
    // the empty part match nothing, and 7 is running, which is enough for true.
    EXPECT_TRUE(probe.CheckRuleIdRunning("3; x;;7"));  // the last rule of the list too
    // Rules 3 and 5 exist but were not started: being in the list does not count as running.
    EXPECT_FALSE(probe.CheckRuleIdRunning("3;x;;5"));
    // "07x" must not be read as 7, which is running at this moment.
    EXPECT_FALSE(probe.CheckRuleIdRunning("-1;07x"));
    EXPECT_TRUE(probe.CheckRuleIdRunning(" 7 "));
    release = true;
    // The order matters: the source procedure is released first, then the test gives up its own
    // hold on the rule, and then the rule leaves the list.
    seven.reset();
    EXPECT_TRUE(TRuleList::Global().Remove("7"));
    EXPECT_FALSE(probe.CheckRuleIdRunning("7"));
    // Rules 3 and 5 still point to the local procedure table and would also be seen by later
    // tests.
    TRuleList::Global().Clear();
    EXPECT_EQ(TRuleList::Global().Count(), 0);
}

TEST(RuleFactories, CreateTwiceKeepsTheFirstAndLogsBoth)
{
    TTestRule t;
    t.Log.Clear();
    ASSERT_TRUE(t.Rule->CreateDmEventOptions(true));
    QObject* first = t.Rule->Slot("DmEvtOptions");
    ASSERT_TRUE(t.Rule->CreateDmEventOptions(true));
    EXPECT_EQ(t.Rule->Slot("DmEvtOptions"), first);
    // Each request is logged, including the one that found the slot filled and kept the first
    // object.
    EXPECT_EQ(t.Log.Count("CreateDmEventOptions( True )"), 2);
    EXPECT_TRUE(t.Rule->CreateDmEventOptions(false));
    EXPECT_EQ(t.Rule->Slot("DmEvtOptions"), nullptr);
}

TEST(RuleFactories, FreeingAnEmptySlotSucceeds)
{
    TTestRule t;
    EXPECT_TRUE(t.Rule->CreateSourceModule(QStringLiteral("DmWINGet"), false));
    EXPECT_TRUE(t.Log.Has("CreateWINGet( False )"));
}

TEST(RuleFactories, KindNotBuiltYetIsReported)
{
    TTestRule t;
    EXPECT_FALSE(t.Rule->CreateSourceModule(QStringLiteral("DmSQLGet"), true));
    // The attempt is logged before its failure. The name in this line is not simply the slot name
    // without "Dm": DmSQLGet gives CreateSQL, while DmWINGet gives CreateWINGet.
    EXPECT_TRUE(t.Log.Has("CreateSQL( True )"));
    EXPECT_TRUE(t.Log.Has("Create DmSQLGet: module TDmSQL not available"));
    EXPECT_EQ(t.Rule->Slot("DmSQLGet"), nullptr);
}

TEST(RuleFactories, CreateDmPSCRenamesAnExistingModule)
{
    TTestRule t;
    ASSERT_TRUE(t.Rule->CreateDmPSC(true, "DmPSCOnScan"));
    // The slot name is also given to the module as its object name.
    EXPECT_EQ(t.Rule->Slot("DmPSCOnScan")->objectName(), "DmPSCOnScan");
    EXPECT_TRUE(t.Log.Has("CreateDmPSC( True )"));
    EXPECT_TRUE(t.Rule->CreateDmPSC(false, "DmPSCOnScan"));
    EXPECT_EQ(t.Rule->Slot("DmPSCOnScan"), nullptr);
}

TEST(RuleFactories, DestinationModulesAreNamedByIdAndKind)
{
    RegisterTestModules();
    // A plain QObject is enough here, because the test looks at whether a module is created and
    // where it is kept.
    TRuleModuleRegistry::Global().Register("TdmFTP", [](TDmRule&) { return new QObject; });
    TTestRule t;
    t.Rule->DmRuleOptions->Destinations()->Add("ID1[FTP]host/a");
    t.Rule->DmRuleOptions->Destinations()->Add("ID3[FTP]host/b");
    t.Rule->DmRuleOptions->Destinations()->Add("ID4[ZIP]x.zip");
    EXPECT_TRUE(t.Rule->CreateDestinationModule(0));
    // The argument is the position in the destination list, not the id: position 1 holds ID3.
    EXPECT_TRUE(t.Rule->CreateDestinationModule(1));
    EXPECT_FALSE(t.Rule->CreateDestinationModule(2));  // no ZIP module yet
    // The module name joins kind and id, so "ID4[ZIP]" becomes DmZIPPutID4.
    EXPECT_TRUE(t.Log.Has("Create DmZIPPutID4: module TDmZIP not available"));
    // A created module is attached to its own destination entry.
    EXPECT_NE(t.Rule->DmRuleOptions->Destinations()->Objects(0), nullptr);
    EXPECT_NE(t.Rule->DmRuleOptions->Destinations()->Objects(1), nullptr);
    // The registry is global; a creator left behind would make FTP modules available to later
    // tests.
    TRuleModuleRegistry::Global().Unregister("TdmFTP");
}

TEST(RuleFactories, SourceSlotsFollowTheLeadingTag)
{
    EXPECT_EQ(TDmRule::SourceSlotsForSource("[FTP]h"), QStringList({"DmFTPGet"}));
    // This kind needs two slots, its own and the one for plain folders.
    EXPECT_EQ(TDmRule::SourceSlotsForSource("[AUTO]E:"), QStringList({"DmAUTOGet", "DmWINGet"}));
    // The first tag decides; a second one behind it adds no slot.
    EXPECT_EQ(TDmRule::SourceSlotsForSource("[SFTP][FTP]"), QStringList({"DmSFTPGet"}));
    EXPECT_TRUE(TDmRule::SourceSlotsForSource("nothing").isEmpty());
}

// A module freed while a cycle may use it leaves the cycle running: it goes
// out of its slot at once and is freed once the run has ended.
TEST(RuleFactories, FreeingAModuleDuringACycleLeavesTheCycleRunning)
{
    TTestRule t;
    ASSERT_TRUE(t.Rule->CreateDmCMDOptions(true));
    t.Rule->DmCMDOptions()->SetUseBefore(true);
    ASSERT_TRUE(t.Rule->CreateDmCommand(true, "DmCMDBefore"));
    // A QPointer turns null when its object is destroyed, so the test can tell when the module is
    // freed without touching freed memory.
    QPointer<QObject> command = t.Rule->Slot("DmCMDBefore");
    t.Source->Files = {{"a", "1", {}}, {"b", "1", {}}};
    t.Destination->BlockName = "a";
    ASSERT_TRUE(t.Rule->StartSourceThread());
    // Once the destination is held on "a", the cycle is certainly in progress when the module is
    // freed.
    ASSERT_TRUE(WaitFor([&] { return t.Destination->Blocked.load(); }));
    EXPECT_TRUE(t.Rule->CreateDmCommand(false, "DmCMDBefore"));
    EXPECT_EQ(t.Rule->Slot("DmCMDBefore"), nullptr);
    // Out of the slot but still alive, as the running cycle may hold it.
    EXPECT_TRUE(command);
    EXPECT_TRUE(t.Rule->DestinationThread.Running());
    // Freeing the module neither ended the destination thread nor asked it to stop.
    EXPECT_FALSE(t.Rule->DestinationThread.Terminated());
    t.Destination->Release();
    ASSERT_TRUE(t.Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    ASSERT_TRUE(t.Rule->DestinationThread.WaitFor(std::chrono::seconds(60)));
    EXPECT_EQ(t.Destination->Delivered().size(), 2);
    // The module may be freed slightly after the threads end, so its disappearance is polled for.
    EXPECT_TRUE(WaitFor([&] { return !command; }, std::chrono::seconds(30)));
}

// ---------------------------------------------------------------- preconditions

class RulePreconditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(T.Rule->CreatePrecondition(true));
        P = T.Module<TTestPrecondition>("DmPrecondition");
        ASSERT_NE(P, nullptr);
        // Creating the precondition module may log, and the tests below count lines from an empty
        // log.
        T.Log.Clear();
    }
    TTestRule T;
    // Borrowed from the rule's slot; the fixture does not delete it.
    TTestPrecondition* P = nullptr;
};

TEST_F(RulePreconditions, NoneConfiguredPasses)
{
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Log.Lines().isEmpty());
}

TEST_F(RulePreconditions, SameResultIsLoggedOnce)
{
    P->FUseFreeDiskSpace = true;
    // The percentage is part of the log text, so it is fixed to keep both messages predictable.
    P->FFreePercent = 42;
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_EQ(T.Log.Count("Check Free Disk Space of \"/data\" 42% Successful, Continue"), 1);
    P->FFreeResult = false;
    // The percentage is unchanged, but the result flipped from passed to failed, so a new line is
    // due.
    EXPECT_FALSE(T.Rule->CheckPreCondition());
    EXPECT_EQ(T.Log.Count("Check Free Disk Space of \"/data\" 42% Failed, Exit"), 1);
}

TEST_F(RulePreconditions, ExcludedTodayStopsBeforeTheAddressTest)
{
    P->FUseExcludeDates = true;
    // Excluded dates are given as seconds from 1 January 1970 to the start of the day: 2 January
    // 1970 would be 1 * 86400 = 86400.
    P->FExcludeDates = {QString::number(qint64(QDate(1970, 1, 1).daysTo(QDate::currentDate())) * 86400)};
    P->FUseIncludeIP = true;
    EXPECT_FALSE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Log.Has("Current Date in Exlude List, Exit"));
    // The failed date test ends the check, so the address test is not reached.
    EXPECT_EQ(P->IPChecks.load(), 0);
    // "0" stands for 1 January 1970, which is not today, so the check goes on to the address test
    // and its counter rises to 1.
    P->FExcludeDates = {"0"};
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Log.Has("Current Date not in Exlude List, Continue"));
    EXPECT_EQ(P->IPChecks.load(), 1);
}

// A machine that cannot tell its addresses passes the address test; the
// reason stands in the log once, however many cycles it lasts.
TEST_F(RulePreconditions, AddressTestThatCannotBeEvaluatedPassesWithItsReason)
{
    P->FUseIncludeIP = true;
    P->FIPResult = true;
    P->FIPError = "address list unreadable";
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Rule->CheckPreCondition());
    EXPECT_EQ(T.Log.CountContaining("address list unreadable"), 1);
    // The usual success line is still written beside the reason.
    EXPECT_TRUE(T.Log.Has("IP address \"10.0.0.1\" Valid, Continue"));
}

TEST_F(RulePreconditions, FileExistsArmsTheValidCopyFlag)
{
    P->FUseFileExists = true;
    EXPECT_TRUE(T.Rule->CheckPreCondition());  // empty name passes
    // The flag is set even though no file name was configured.
    EXPECT_TRUE(P->FileExistsValidCopy);
    P->FFileExists = T.Temp.File("flag");
    // With a name set, the missing file fails the check; creating it below is enough to pass, with
    // no other change.
    EXPECT_FALSE(T.Rule->CheckPreCondition());
    EXPECT_TRUE(T.Log.Has("Check File Exists \"" + P->FFileExists + "\" Exists Failed, Exit"));
    T.Temp.Write("flag", "1");
    EXPECT_TRUE(T.Rule->CheckPreCondition());
}

TEST_F(RulePreconditions, FailedPreconditionSkipsTheCycleButNotTheSummary)
{
    P->FUseFileExists = true;
    P->FFileExists = T.Temp.File("never");
    T.Source->Files = {{"a", "1", {}}};
    // A failed precondition is not an error of the cycle: the run completes, the source is never
    // called and no "Total Files" line appears.
    ASSERT_TRUE(T.RunCycle());
    EXPECT_EQ(T.Source->Runs.load(), 0);
    EXPECT_EQ(T.Log.CountContaining("Total Files"), 0);
}

TEST_F(RulePreconditions, RunningRuleIsReportedEveryTime)
{
    RegisterTestModules();
    TSourceProcedures table;
    std::atomic<bool> release{false};
    table.Register("[WIN]", [&](TDmRule& r) {
        while (!release && !r.SourceThread.Terminated()) r.SourceThread.Sleep(std::chrono::milliseconds(20));
    });
    auto* other = new TDmRule(41);
    other->SetSourceProcedures(&table);
    other->DmRuleOptions->SetActive(true);
    other->RuleInitialised = true;
    ASSERT_TRUE(TRuleList::Global().Add(other));
    ASSERT_TRUE(other->StartSourceThread());
    P->FUseRuleIdNotRunning = true;
    P->FRuleIdNotRunning = "41";
    EXPECT_FALSE(T.Rule->CheckPreCondition());
    EXPECT_FALSE(T.Rule->CheckPreCondition());
    // Unlike the disk space result, this message is repeated for each check, even when nothing has
    // changed.
    EXPECT_EQ(T.Log.Count("RuleId Running, Exit"), 2);
    // The source procedure must be let go before the list is cleared, and the list cleared before
    // the flag and table it uses go out of scope.
    release = true;
    TRuleList::Global().Clear();
}
