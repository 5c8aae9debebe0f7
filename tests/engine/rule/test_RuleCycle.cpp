// Whole cycles of a rule with the in-memory test source and the copying test
// destination: per-file outcomes, counters and summary lines.

#include "EventOptions.h"
#include "GlobalDebug.h"
#include "LogRunTime.h"
#include "RuleList.h"
#include "TempNames.h"
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>
#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds a source file whose content is as long as the given size. The time is the present in UTC,
// moved back by secondsAgo, so a larger number means an older file.
TTestFile File(const QString& name, int size, int secondsAgo = 0)
{
    return {name, QByteArray(size, 'x'), QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)};
}

// The line that frames a summary. It is written above and below, so a cycle with a summary logs it
// twice.
QString Frame()
{
    return QString(60, '*');
}

}  // namespace

TEST(RuleCycle, FailingFileInTheMiddleIsRedoneTheOthersDone)
{
    TTestRule t;
    t.Source->Files = {File("a.txt", 10), File("b.txt", 20), File("c.txt", 30)};
    t.Destination->FailNames = {"b.txt"};
    ASSERT_TRUE(t.RunCycle());

    EXPECT_EQ(t.Destination->Delivered(), QStringList({"a.txt", "c.txt"}));
    EXPECT_EQ(t.Destination->Calls(), 3);
    const TRuleCycleCounts c = t.Rule->LastCycleCounts();
    EXPECT_EQ(c.Done, 2);
    // The files of 10 and 30 bytes arrive, which makes 40; the failed one of 20 is counted apart
    // under Redo.
    EXPECT_EQ(c.DoneSize, 40);
    EXPECT_EQ(c.Redo, 1);
    EXPECT_EQ(c.RedoSize, 20);
    EXPECT_EQ(c.Todo, 0);
    EXPECT_EQ(t.Log.Count(Frame()), 2);
    EXPECT_TRUE(t.Log.Has("Total Files Successful, Count: 2 & Size: 40"));
    EXPECT_TRUE(t.Log.Has("Total Files Redo, Count: 1 & Size: 20"));
    // A group with no files gets no summary line at all, not a line with a zero.
    EXPECT_EQ(t.Log.CountContaining("Total Files Not Exists"), 0);
    EXPECT_EQ(t.Log.CountContaining("Rule Start Time: "), 1);
    EXPECT_EQ(t.Log.CountContaining("Rule End Time: "), 1);
    // A failed delivery is a failure of the cycle.
    EXPECT_TRUE(t.Rule->RuleError.load());
    // Every record went to the done list and was freed by the summary.
    EXPECT_EQ(t.Rule->RuleSrcFiles.Count(), 0);
    EXPECT_EQ(t.Rule->RuleSrcFilesDone.Count(), 0);
    EXPECT_TRUE(QFile::exists(t.Destination->Folder + "/a.txt"));
}

TEST(RuleCycle, EveryDeliveryFailedIsReportedAsRedoOnly)
{
    TTestRule t;
    t.Source->Files = {File("a", 1), File("b", 2)};
    t.Destination->FailNames = {"a", "b"};
    ASSERT_TRUE(t.RunCycle());
    // Sizes 1 and 2 add up to 3. No line may claim a success or a file left to do.
    EXPECT_TRUE(t.Log.Has("Total Files Redo, Count: 2 & Size: 3"));
    EXPECT_EQ(t.Log.CountContaining("Total Files Successful"), 0);
    EXPECT_EQ(t.Log.CountContaining("Total Files Todo"), 0);
    EXPECT_TRUE(t.Rule->RuleError.load());
}

TEST(RuleCycle, VanishedFileEndsAsNoneWithoutFileFoundLine)
{
    TTestRule t;
    TTestFile gone = File("gone.txt", 5);
    // The source still lists the file, but it is gone when its turn comes. It is counted with its
    // listed size of 5 and belongs neither to the successes nor to the redo files.
    gone.Missing = true;
    t.Source->Files = {File("here.txt", 7), gone};
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(t.Destination->Delivered(), QStringList({"here.txt"}));
    EXPECT_TRUE(t.Log.Has("Total Files Not Exists, Count: 1 & Size: 5"));
    EXPECT_TRUE(t.Log.Has("Total Files Successful, Count: 1 & Size: 7"));
    EXPECT_EQ(t.Log.CountContaining("File found gone.txt"), 0);
    EXPECT_EQ(t.Log.CountContaining("File found here.txt"), 1);
}

TEST(RuleCycle, NamesThatDifferOnlyInCaseAreTwoFiles)
{
    TTestRule t;
    t.Source->Files = {File("A.txt", 3), File("a.txt", 4)};
    ASSERT_TRUE(t.RunCycle());
    QStringList delivered = t.Destination->Delivered();
    // This test is about two separate records, not about their order, so the names are sorted
    // before the comparison.
    delivered.sort();
    EXPECT_EQ(delivered, QStringList({"A.txt", "a.txt"}));
    EXPECT_TRUE(t.Log.Has("Total Files Successful, Count: 2 & Size: 7"));
}

TEST(RuleCycle, NoFilesWritesNoSummary)
{
    TTestRule t;
    ASSERT_TRUE(t.RunCycle());
    // The source did run once: the missing summary comes from an empty listing, not from a cycle
    // that was skipped.
    EXPECT_EQ(t.Source->Runs.load(), 1);
    EXPECT_EQ(t.Log.Count(Frame()), 0);
    EXPECT_TRUE(t.Log.Has("Cyclus [WINGET]"));
}

TEST(RuleCycle, TimeSortDeliversOldestFirstAndOnlyAfterTheListing)
{
    TTestRule t(1, 5);
    t.Source->Files = {File("new", 1, 10), File("mid", 1, 100), File("old", 1, 1000)};
    // Starts at -1, a count no delivery can give. The 0 expected below thus proves that the hook
    // ran and that nothing had been delivered by then.
    std::atomic<int> deliveredWhileListing{-1};
    t.Source->AfterListing = [&](TDmRule&) { deliveredWhileListing = t.Destination->Calls(); };
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(deliveredWhileListing.load(), 0);
    // The ages are 1000, 100 and 10 seconds, so the oldest file leaves first although it was
    // listed last.
    EXPECT_EQ(t.Destination->Delivered(), QStringList({"old", "mid", "new"}));
    EXPECT_TRUE(t.Log.Has("Sort Source File List"));
}

TEST(RuleCycle, NameSortOrdersTable)
{
    struct TCase {
        int Sort;
        QStringList Expected;
    };
    // The ages are 50 seconds for B, 10 for c and 30 for a. Sort 1 goes by name without regard to
    // case, as a plain character order would put B first; sort 2 is its reverse. Sort 6 goes by
    // time, newest first: c, a, B.
    const TCase cases[] = {
        {1, {"a", "B", "c"}},
        {2, {"c", "B", "a"}},
        {6, {"c", "a", "B"}},
    };
    for (const TCase& tc : cases) {
        TTestRule t(1, tc.Sort);
        t.Source->Files = {File("B", 1, 50), File("c", 1, 10), File("a", 1, 30)};
        ASSERT_TRUE(t.RunCycle());
        EXPECT_EQ(t.Destination->Delivered(), tc.Expected) << "sort " << tc.Sort;
    }
}

TEST(RuleCycle, StopMidCycleLeavesTheRestToDo)
{
    TTestRule t;
    for (int i = 0; i < 5; ++i) t.Source->Files.push_back(File(QString("f%1").arg(i), 4));
    // Holds the destination at the second file, so the cycle is stopped at a known point.
    t.Destination->BlockName = "f1";
    std::atomic<bool> listed{false};
    t.Source->AfterListing = [&](TDmRule&) { listed = true; };
    ASSERT_TRUE(t.Rule->StartSourceThread());
    // Both conditions matter. The blocked delivery fixes what is done, and the finished listing
    // makes sure all five files are in the list. Stopping earlier would make the count of files to
    // do depend on timing.
    ASSERT_TRUE(WaitFor([&] { return t.Destination->Blocked.load() && listed.load(); }));
    // Disabling from the main thread stops and joins both threads.
    t.Rule->EnableMovingRule(false);
    EXPECT_FALSE(t.Rule->SourceThread.Running());
    EXPECT_FALSE(t.Rule->DestinationThread.Running());
    EXPECT_EQ(t.Destination->Delivered(), QStringList({"f0"}));
    const TRuleCycleCounts c = t.Rule->LastCycleCounts();
    // f0 arrived, f1 was interrupted, and f2, f3 and f4 were never begun. The summary line for
    // those three reads Count: 3 & Size: 12.
    EXPECT_EQ(c.Done, 1);
    EXPECT_EQ(c.Redo, 1);  // the interrupted delivery
    EXPECT_EQ(c.Todo, 3);
    EXPECT_TRUE(
        t.Log.Has(QStringLiteral("Total Files Todo, Count: %1 & Size: %2").arg(c.Todo).arg(c.Todo * 4)));
    // The entries left to do stay in the list for a later cycle.
    EXPECT_EQ(t.Rule->RuleSrcFiles.Count(), c.Todo);
    EXPECT_FALSE(t.Rule->StartSourceThread());  // disabled
}

TEST(RuleCycle, RedoFileIsHandledAgainNextCycle)
{
    TTestRule t;
    t.Source->Files = {File("x", 3)};
    t.Destination->FailNames = {"x"};
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(t.Rule->LastCycleCounts().Redo, 1);
    t.Destination->FailNames.clear();
    // Drops the lines of the first cycle, so the count below speaks for the second one alone.
    t.Log.Clear();
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(t.Rule->LastCycleCounts().Done, 1);
    EXPECT_EQ(t.Log.CountContaining("Updating RuleFileInfo: "), 0);  // the old entry left with its record
}

TEST(RuleCycle, ExceptionInSourceProcedureIsLoggedAndTheSummaryStillRuns)
{
    TTestRule t;
    t.Source->Files = {File("a", 2), File("b", 2)};
    // The hook throws after the second file has been registered, so both files are in the list
    // when the listing breaks off.
    t.Source->AfterRegister = [](TDmRule&, int i) {
        if (i == 1) throw std::runtime_error("listing broke");
    };
    ASSERT_TRUE(t.RunCycle());
    // The line carries the message, the name of the exception class and the version text, and must
    // appear exactly once.
    EXPECT_EQ(t.Log.Count("Source Thread Exception Message: listing broke, Class Name: std::runtime_error;" +
                          RuleEnv().VersionText),
              1);
    EXPECT_FALSE(t.Rule->DestinationThread.Running());
    const TRuleCycleCounts c = t.Rule->LastCycleCounts();
    // How many files the destination handles before the cycle ends depends on timing, so just the
    // sum is fixed: no file may be lost.
    EXPECT_EQ(c.Done + c.Todo, 2);
    EXPECT_EQ(t.Log.Count(Frame()), 2);
    // The request flag has to be cleared on the exception path too.
    EXPECT_FALSE(t.Rule->ReqSourceThread.load());
}

TEST(RuleCycle, RuleBeginScriptZeroSkipsScanButRunsTheEnd)
{
    TTestRule t;
    t.Source->Files = {File("a", 1)};
    ASSERT_TRUE(t.Rule->CreateDmEventOptions(true));
    ASSERT_TRUE(t.Rule->CreateDmPSCOptions(true));
    // A hook takes part when its switch is on and its module exists, so each one is set up in both
    // places.
    t.Rule->DmPSCOptions()->SetUseOnScan(true);
    t.Rule->DmPSCOptions()->SetUseAfterScan(true);
    t.Rule->DmEvtOptions()->SetUseOnPscError(true);
    t.Rule->DmEvtOptions()->SetUseOnAfterScan(true);
    ASSERT_TRUE(t.Rule->CreateDmPSC(true, "DmPSCOnScan"));
    ASSERT_TRUE(t.Rule->CreateDmPSC(true, "DmPSCAfterScan"));
    ASSERT_TRUE(t.Rule->CreateDmEvent(true, "DmEvtOnPscError"));
    ASSERT_TRUE(t.Rule->CreateDmEvent(true, "DmEvtOnAfterScan"));
    // A result of 0 from the script at the start of the rule forbids the scan. The source does not
    // run, the script error event fires once, and the steps after the scan are still carried out.
    t.Module<TTestScript>("DmPSCOnScan")->Result = 0;
    ASSERT_TRUE(t.RunCycle());

    EXPECT_EQ(t.Source->Runs.load(), 0);
    auto errors = t.Module<TTestEvent>("DmEvtOnPscError")->Calls();
    // Asserted rather than expected, because the lines below index the first call.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].Success);
    EXPECT_EQ(errors[0].Id, 98);
    EXPECT_EQ(errors[0].Cat, 12);
    auto after = t.Module<TTestEvent>("DmEvtOnAfterScan")->Calls();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].Cat, 10);
    EXPECT_EQ(t.Module<TTestScript>("DmPSCAfterScan")->Runs.load(), 1);
}

TEST(RuleCycle, RuleBeginCommandWrongExitCodeSkipsScan)
{
    TTestRule t;
    ASSERT_TRUE(t.Rule->CreateDmCMDOptions(true));
    t.Rule->DmCMDOptions()->SetUseOnScan(true);
    ASSERT_TRUE(t.Rule->CreateDmCommand(true, "DmCMDOnScan"));
    auto* cmd = t.Module<TTestCommand>("DmCMDOnScan");
    // Turns on the comparison with the continue code. The command returns 1 where 0 is asked for,
    // so the scan is skipped and the log shows the exit code and then the refusal.
    cmd->FUseContinue = true;
    cmd->FContinueCode = 0;
    cmd->Code = [](const QString&) { return 1u; };
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(t.Source->Runs.load(), 0);
    EXPECT_TRUE(t.Log.Has("Execute Command On Rule Begin, ExitCode : 1"));
    EXPECT_TRUE(t.Log.Has("Execute Command On Rule Begin, wrong ExitCode : 1"));
}

// A command run once per destination run decides with its exit code for
// the file it ran for; the later files carry no exit code of their own.
TEST(RuleCycle, ExecuteOnceWrongExitCodeHoldsBackOnlyItsFile)
{
    TTestRule t(1, 1);  // sorted: one destination run for all files
    // Error checking is on, so that the last expectation says something: a delivery that failed
    // would set the flag.
    t.Rule->DmRuleOptions->SetUseErrorCheck(true);
    t.Source->Files = {File("a", 1), File("b", 1), File("c", 1)};
    ASSERT_TRUE(t.Rule->CreateDmCMDOptions(true));
    t.Rule->DmCMDOptions()->SetUseBefore(true);
    ASSERT_TRUE(t.Rule->CreateDmCommand(true, "DmCMDBefore"));
    auto* cmd = t.Module<TTestCommand>("DmCMDBefore");
    // With one destination run for all three files, the command runs for a alone. Its wrong code 2
    // holds a back, while b and c find no exit code to obey and are delivered.
    cmd->FOnce = true;
    cmd->FUseContinue = true;
    cmd->Code = [](const QString&) { return 2u; };
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(cmd->Runs.load(), 1);
    EXPECT_EQ(t.Destination->Delivered(), QStringList({"b", "c"}));
    EXPECT_EQ(t.Rule->LastCycleCounts().Redo, 1);
    EXPECT_EQ(t.Rule->LastCycleCounts().Done, 2);
    EXPECT_EQ(t.Log.Count("Execute Command before Move/Copy/Delete, wrong ExitCode : 2"), 1);
    // Held back by its exit code, not failed: the rule shows no error.
    EXPECT_FALSE(t.Rule->RuleError.load());
}

// The rule's error flag follows failed deliveries, not files that a step
// before the delivery held back on purpose.
TEST(RuleCycle, ErrorFlagOnFailedDeliveriesOnly)
{
    {
        TTestRule t;
        t.Rule->DmRuleOptions->SetUseErrorCheck(true);
        t.Source->Files = {File("a", 1)};
        ASSERT_TRUE(t.Rule->CreateDmCMDOptions(true));
        t.Rule->DmCMDOptions()->SetUseBefore(true);
        ASSERT_TRUE(t.Rule->CreateDmCommand(true, "DmCMDBefore"));
        auto* cmd = t.Module<TTestCommand>("DmCMDBefore");
        cmd->FUseContinue = true;
        cmd->Code = [](const QString&) { return 1u; };
        ASSERT_TRUE(t.RunCycle());
        // No delivery was tried, yet the file counts as redo. The redo count by itself therefore
        // does not tell a held file from a failed one.
        EXPECT_EQ(t.Destination->Calls(), 0);
        EXPECT_EQ(t.Rule->LastCycleCounts().Redo, 1);
        EXPECT_FALSE(t.Rule->RuleError.load());
    }
    // The same failed delivery with error checking on and off: the file is redone both times, but
    // the rule's flag rises just when checking is on.
    for (const bool check : {true, false}) {
        TTestRule t;
        t.Rule->DmRuleOptions->SetUseErrorCheck(check);
        t.Source->Files = {File("a", 1), File("b", 1)};
        t.Destination->FailNames = {"b"};
        ASSERT_TRUE(t.RunCycle());
        EXPECT_EQ(t.Rule->LastCycleCounts().Redo, 1);
        EXPECT_EQ(t.Rule->RuleError.load(), check);
    }
}

TEST(RuleCycle, ExitCodeMapsToDestinations)
{
    struct TCase {
        QStringList Mapping;
        quint32 Code;
        bool Restricted;
        QStringList Ids;
    };
    // An entry reads exit code = destination number. With code 2 the first row picks ID1 and ID3
    // and passes over 5=2. In the second row the 0 lifts the restriction, even next to 2=3. In the
    // third nothing matches code 2, so the delivery is restricted to an empty list and not opened
    // to every destination.
    const TCase cases[] = {
        {{"2=1", "2=3", "5=2"}, 2, true, {"ID1", "ID3"}},
        {{"2=0", "2=3"}, 2, false, {}},
        {{"5=2"}, 2, true, {}},
    };
    for (const TCase& tc : cases) {
        TTestRule t;
        t.Source->Files = {File("a", 1)};
        ASSERT_TRUE(t.Rule->CreateDmCMDOptions(true));
        t.Rule->DmCMDOptions()->SetUseBefore(true);
        ASSERT_TRUE(t.Rule->CreateDmCommand(true, "DmCMDBefore"));
        auto* cmd = t.Module<TTestCommand>("DmCMDBefore");
        cmd->FUseMapping = true;
        cmd->FMapping = tc.Mapping;
        const quint32 code = tc.Code;
        cmd->Code = [code](const QString&) { return code; };
        QStringList seen;
        // Takes the place of the delivery stage and copies the rule's list during the call. It
        // reports success, so the file does not end up as redo.
        struct TSpy : IDestinationStage {
            QStringList* Seen;
            bool Restricted = false;
            bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& r) override
            {
                *Seen = rule.ExitCodeDestinationList.ToQStringList();
                Restricted = r.UseExitCodeDestinations;
                return true;
            }
        } spy;
        spy.Seen = &seen;
        t.Rule->SetDestinationStage(&spy);
        ASSERT_TRUE(t.RunCycle());
        EXPECT_EQ(spy.Restricted, tc.Restricted) << tc.Mapping.join(',').toStdString();
        EXPECT_EQ(seen, tc.Ids) << tc.Mapping.join(',').toStdString();
    }
}

TEST(RuleCycle, OnDestinationScriptZeroLeavesFileUndelivered)
{
    TTestRule t;
    t.Source->Files = {File("a", 1)};
    ASSERT_TRUE(t.Rule->CreateDmEventOptions(true));
    ASSERT_TRUE(t.Rule->CreateDmPSCOptions(true));
    t.Rule->DmPSCOptions()->SetUseOnDestination(true);
    t.Rule->DmEvtOptions()->SetUseOnPscError(true);
    ASSERT_TRUE(t.Rule->CreateDmPSC(true, "DmPSCOnDestination"));
    ASSERT_TRUE(t.Rule->CreateDmEvent(true, "DmEvtOnPscError"));
    // The script's 0 keeps the file from the destination. The file counts as redo, and the script
    // error event is told its name.
    t.Module<TTestScript>("DmPSCOnDestination")->Result = 0;
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(t.Destination->Calls(), 0);
    EXPECT_EQ(t.Rule->LastCycleCounts().Redo, 1);
    auto calls = t.Module<TTestEvent>("DmEvtOnPscError")->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Id, 95);
    EXPECT_EQ(calls[0].Cat, 12);
    EXPECT_EQ(calls[0].FileName, "a");
}

// A cycle that handled no file empties the destination memory (rows of
// files gone since could pass a later file of the same name, size and time
// over destinations it never reached); one that handled files trims it.
TEST(RuleCycle, DestinationMemoryIsEmptiedAfterEmptyCyclesAndTrimmedAfterFiles)
{
    TTestRule t;
    ASSERT_TRUE(t.Rule->CreateDestMem(true));
    auto* mem = t.Module<TTestDestMem>("DmDestMem");
    ASSERT_TRUE(t.RunCycle());  // nothing found: the destination thread does not even run
    EXPECT_EQ(mem->Deletes.load(), 1);
    EXPECT_EQ(mem->Clears.load(), 0);
    EXPECT_EQ(mem->Trims.load(), 0);
    EXPECT_TRUE(t.Log.Has("Clear Destination Memory Database"));
    t.Source->Files = {File("a", 1)};
    // A failed delivery still means that the cycle handled a file, so the memory is trimmed and
    // not emptied: the deletes stay at 1.
    t.Destination->FailNames = {"a"};
    ASSERT_TRUE(t.RunCycle());
    EXPECT_EQ(mem->Deletes.load(), 1);
    EXPECT_EQ(mem->Trims.load(), 1);
}

// A delivery killed before its rename leaves its temporary file; the rule's
// first cycle in the next process removes it, also when it has nothing more
// to deliver.
TEST(RuleCycle, TemporaryNamesLeftByAKilledRunGoAtTheFirstCycle)
{
    // The record of temporary names is kept per rule number, so a number of its own keeps this
    // test apart from the other rules.
    constexpr int kId = 7301;
    TTestRule t(kId);
    const QString left = t.Temp.File(QStringLiteral("left.bin.tmp"));
    // The temporary file has to belong to another process that has ended, because names owned by a
    // running process could still be in use. Hence a real child and not a file simply written
    // here.
    const pid_t child = ::fork();
    if (child == 0) {
        int fd = -1;
        auto own = TOwnTempName::Create(QFile::encodeName(left), 0600, kId, fd);
        // Leaving through _exit runs no destructors, so the object that owns the name cannot tidy
        // up and the file stays behind.
        const bool written = fd >= 0 && ::write(fd, "half", 4) == 4;
        ::_exit(own && written ? 0 : 1);  // killed, as it were: never renamed
    }
    int status = 0;
    // Waiting collects the child, so its process is truly gone before the cycle runs. The exit
    // status confirms that the file was made and written.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(left));
    ASSERT_TRUE(t.RunCycle());
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(t.Log.CountContaining(QStringLiteral("Removed leftover temporary file ")), 1)
        << t.Log.Lines().join('\n').toStdString();
    // Takes the record of this rule number away again, so that a later run starts without it.
    QFile::remove(TempNameRecordFile(kId));
}

TEST(RuleCycle, FirstCycleOfRemoteRuleCleansTempAndQueuesOrphans)
{
    TTestRule t;
    const QString temp = RuleEnv().TempFolder + "/" + RuleEnv().BaseName + t.Rule->RuleExt + "/";
    // Two leftovers with different fates: the file ending in .tmpdwnld is deleted, while left.txt
    // counts as an orphan and is delivered.
    t.Temp.Write("tmp/" + RuleEnv().BaseName + t.Rule->RuleExt + "/half.tmpdwnld", "zz");
    t.Temp.Write("tmp/" + RuleEnv().BaseName + t.Rule->RuleExt + "/left.txt", "abc");
    // Registers the test source for the FTP kind as well. Without it the rule would find no
    // procedure for its new source.
    t.Source->Install(t.Procedures, "[FTP]");
    t.Rule->DmRuleOptions->SetSource("[FTP]host/dir");
    ASSERT_TRUE(t.RunCycle());
    EXPECT_FALSE(QFile::exists(temp + "half.tmpdwnld"));
    EXPECT_TRUE(t.Log.Has("Delete Temporary Files"));
    EXPECT_TRUE(t.Log.Has("Orphan file found " + temp + "left.txt"));
    // The source lists no files, so the single request can only be the orphan. It is marked as
    // coming from the temporary folder.
    ASSERT_EQ(t.Destination->Requests().size(), 1u);
    EXPECT_TRUE(t.Destination->Requests()[0].FromTempFolder);
    EXPECT_TRUE(t.Log.Has("Cyclus [FTPGET]"));
}

TEST(RuleCycle, FolderRuleNeitherCleansTempNorSearchesOrphans)
{
    TTestRule t;
    // The same kind of leftover as in the remote case, which a rule with a folder source must
    // leave alone.
    t.Temp.Write("tmp/" + RuleEnv().BaseName + t.Rule->RuleExt + "/half.tmpdwnld", "zz");
    ASSERT_TRUE(t.RunCycle());
    EXPECT_TRUE(
        QFile::exists(RuleEnv().TempFolder + "/" + RuleEnv().BaseName + t.Rule->RuleExt + "/half.tmpdwnld"));
    EXPECT_EQ(t.Log.CountContaining("Orphan"), 0);
}

TEST(RuleCycle, KindWithoutProcedureIsReportedNotCrashed)
{
    TTestRule t;
    // SQL is a known kind that has no procedure here, so the cycle starts and reports the gap. The
    // second source names a kind that is not known at all and gets a different line. Both cycles
    // still end normally.
    t.Rule->DmRuleOptions->SetSource("[SQL]dsn");
    ASSERT_TRUE(t.RunCycle());
    EXPECT_TRUE(t.Log.Has("Cyclus [SQLGET]"));
    EXPECT_TRUE(t.Log.Has("Source procedure for [SQL] not available"));
    t.Rule->DmRuleOptions->SetSource("[NOPE]x");
    ASSERT_TRUE(t.RunCycle());
    EXPECT_TRUE(t.Log.Has("Unknown source kind: [NOPE]x"));
}

TEST(RuleCycle, SummaryReachesTheRunTimeLogAndResetEmptiesIt)
{
    TTestRule t;
    ASSERT_TRUE(t.Rule->CreateRunTimeLogger(true));
    auto* rtl = t.Module<TRunTimeLogger>("RunTimeLogger");
    ASSERT_NE(rtl, nullptr);
    t.Source->Files = {File("a", 4)};
    ASSERT_TRUE(t.RunCycle());
    // The summary must reach the rule's own run-time log, not just the test's logger. The update
    // flag then tells that there is something new to show.
    EXPECT_TRUE(rtl->LogList()->Snapshot().join('\n').contains("Total Files Successful, Count: 1 & Size: 4"));
    EXPECT_TRUE(t.Rule->RunTimeLoggerUpd.load());
    t.Rule->ResetRTlog();
    EXPECT_EQ(rtl->LogList()->Count(), 0);
}

TEST(RuleCycle, LevelQueryFollowsTheLoggersThatWouldWriteALine)
{
    TTestRule t;
    // The test rule comes with the test log attached. It is taken off first, because that log
    // alone would make every level count as wanted.
    t.Rule->SetExtraLogger(nullptr);
    EXPECT_FALSE(t.Rule->IsLogging(1));
    ASSERT_TRUE(t.Rule->CreateRunTimeLogger(true));
    auto* rtl = t.Module<TRunTimeLogger>("RunTimeLogger");
    ASSERT_NE(rtl, nullptr);
    // At level 3 a line of level 3 is written and one of level 10 is not; raising the logger to 10
    // admits both.
    rtl->SetLevel(3);
    EXPECT_TRUE(t.Rule->IsLogging(3));
    EXPECT_FALSE(t.Rule->IsLogging(10));
    rtl->SetLevel(10);
    EXPECT_TRUE(t.Rule->IsLogging(10));
    // Back to the lowest level used here, so that a yes for level 10 can come from the extra
    // logger alone.
    rtl->SetLevel(1);
    // The host's view takes every line.
    t.Rule->SetExtraLogger(&t.Log);
    EXPECT_TRUE(t.Rule->IsLogging(10));
}

// "Use Debug" writes every line of the rule to the debug trace, also the
// detail lines no logger takes and those of a rule without loggers.
TEST(RuleCycle, UseDebugWritesTheTrace)
{
    QStringList trace;
    // The sink is shared by the whole process and holds a reference to the local list, so it must
    // be taken off again before the test returns.
    SetDebugSink([&](const QString& line) { trace << line; });
    {
        TTestRule t;
        t.Rule->UpdateLogging(0, 1, QStringLiteral("[DST]"), QStringLiteral("not traced"));
        EXPECT_TRUE(trace.isEmpty());
        t.Rule->DmRuleOptions->SetUseDebug(true);
        const QString name = t.Rule->DmRuleOptions->DisplayName();
        // The line break in the text becomes a blank, so one logged text stays one line of the
        // trace. Just the end is compared, since other text stands in front of the rule's name.
        t.Rule->UpdateLogging(0, 1, QStringLiteral("[DST]"), QStringLiteral("first\nsecond"));
        ASSERT_EQ(trace.size(), 1);
        EXPECT_TRUE(trace[0].endsWith(QStringLiteral(": ") + name + QStringLiteral(" [DST] first second")))
            << trace[0].toStdString();
        trace.clear();
        t.Source->Files = {File("a", 1)};
        ASSERT_TRUE(t.RunCycle());
        bool detail = false;
        for (const QString& line : trace) detail |= line.endsWith(QStringLiteral("[DST] Search for next file"));
        EXPECT_TRUE(detail);
    }
    // The inner block has ended, so the rule is gone and can no longer write to the sink when it
    // is removed.
    SetDebugSink({});
}

namespace {

// A destination's open session that records how the cycle's end closed it.
class TRecordingSession : public TObject, public IRuleSession {
public:
    explicit TRecordingSession(QStringList& closes) : FCloses(closes) {}
    bool SessionActive() const override { return FOpen; }
    // Never asks to stay connected, so the end of the cycle has to close it.
    bool StayConnected() const override { return false; }
    QString DisconnectSession(const QString& stepText, bool) override
    {
        // From here on the session reports itself as inactive, which keeps a later pass from
        // closing it a second time.
        FOpen = false;
        FCloses << stepText;
        return QString();
    }

private:
    QStringList& FCloses;
    bool FOpen = true;
};

}  // namespace

TEST(RuleCycle, SessionsThatDoNotStayAreClosedUnderTheirDeliveryTag)
{
    TTestRule t;
    QStringList closes;
    TStringList* dests = t.Rule->DmRuleOptions->Destinations();
    // The session travels as the object attached to the destination's line, and that is where the
    // end of the cycle finds it.
    dests->AddObject("ID1[FTP]host/a", new TRecordingSession(closes));
    dests->AddObject("ID2[SFTP]host/b", new TRecordingSession(closes));
    t.Source->Files = {File("a", 1)};
    ASSERT_TRUE(t.RunCycle());
    const QString name = t.Rule->DmRuleOptions->DisplayName();
    // Exactly one close per session, in the order of the destinations. The tag follows each
    // destination's own kind: [FTP] becomes [FTPPUT] and [SFTP] becomes [SFTPPUT].
    EXPECT_EQ(closes, QStringList({name + " [FTPPUT] : ", name + " [SFTPPUT] : "}));
}
