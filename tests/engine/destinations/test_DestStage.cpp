/*
 * Tests how the delivery stage chooses destinations, what it does when one fails, and when the
 * source of a move may go. The first fixture replaces the folder block with one that records the
 * index it was called for and fails on demand, so the order of the calls can be compared exactly.
 * The later tests run the built-in blocks on real folders, with encryption and with deferred
 * removal. In the deferred tests DeliverOrDefer fills a pending slot per file, and
 * CommitSourceRemovals must follow before the copies get their names and the sources go.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

#include <unistd.h>
#include <cerrno>
#include <vector>

#include "DestMem.h"
#include "DestStage.h"
#include "DurableDelivery.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "Kinds.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Destinations.h"

namespace {

// Script hook answering by destination id.
class TFakeScript : public QObject, public IRuleScript {
public:
    // Keyed by destination id, such as "ID1". In these tests -1 passes over a destination and 1
    // takes it.
    std::map<QString, int> Answers;
    // Must be set before the first delivery, since Execute uses it unchecked. It points to the
    // rule's own script variables, where the id of the destination at hand is read.
    TDmPSCVar* Vars = nullptr;
    int Execute(const QString&, bool, const QString&, const QString&, const QString&, const QString&, qint64,
                const QDateTime&, quint32, const QString&) override
    {
        // The id is looked up with count first, because operator[] would add an unlisted id with
        // the answer 0 instead of giving 2.
        return Answers.count(Vars->VarDestinationID()) ? Answers[Vars->VarDestinationID()] : 2;
    }
};

// Event module that runs nothing and keeps the success flag and the event id of each ExecuteEvents
// call, so a test can count how often a delivery raised an event.
class TFakeEvent : public QObject, public IRuleEvent {
public:
    std::vector<std::pair<bool, int>> Calls;  // success, event id
    void ExecuteEvents(TDmRule&, bool success, int eventId, int, const QString&, const QString&,
                       const QString&, const QString&, const QString&, qint64, const QDateTime&,
                       const QString&) override
    {
        Calls.emplace_back(success, eventId);
    }
    void ExecuteEventAfterScan(bool, int) override {}
};

// Fixture with a rule, a source folder and a stage whose folder block is a fake. Tests steer the
// block through fail and read back calls, so no destination folder is ever written to.
class DestStageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        rule.DmRuleOptions->SetDisplayName(QStringLiteral("R3"));
        rule.DmRuleOptions->SetDestRuleFunction(0);
        src = tmp.Path() + QStringLiteral("/src/");
        QDir().mkpath(src);
        // Waits are recorded in seconds instead of slept, which keeps the retry tests fast.
        stage.SetWaitFunction([this](TDmRule&, int seconds) { waits.push_back(seconds); });
        stage.RegisterKindBlock(dkWIN, [this](TDestCall& call) {
            calls.push_back(call.Index);
            const auto it = fail.find(call.Index);
            // An index that is not in the map, or is mapped to false, succeeds; clearing the map
            // therefore repairs every destination.
            const bool ok = it == fail.end() || !it->second;
            // The block tells the stage its result through one of the two outcome calls, as it has
            // no return value.
            if (ok)
                call.SuccessOutcome(QStringLiteral("[WINPUT]"), 2, QStringLiteral("Moved x"), QString(),
                                    QString(), false);
            else
                call.FailureOutcome(QStringLiteral("[WINPUT]"), 2, QStringLiteral("x"), QString(), QString());
        });
    }
    // log is destroyed before rule, being declared later, so the rule has to let go of it here.
    void TearDown() override { rule.SetExtraLogger(nullptr); }

    void AddDestinations(int n)
    {
        // The ids count from 1 while call.Index counts from 0: ID2 is index 1 in calls and fail.
        for (int i = 1; i <= n; ++i)
            rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID%1[WIN]/d%1/").arg(i),
                                                          new TDmWINPut);
    }
    TDeliveryRequest Req(const QString& name, int fileFunction = 0)
    {
        // The file is written before the request is made, so the request can describe a file that
        // exists. Function 0 is a move, 1 a copy.
        tmp.Write(QStringLiteral("src/") + name, "content");
        return RequestForFile(src, name, fileFunction);
    }
    bool Deliver(const TDeliveryRequest& r) { return stage.DeliverToDestinations(rule, r); }
    // Creates the script options and sets vars, which is null until then; call it before handing
    // vars to a TFakeScript.
    void UseScriptVars()
    {
        rule.CreateDmPSCOptions(true);
        vars = rule.DmPSCOptions()->DmPSCVar();
    }

    TTempDir tmp;
    TDmRule rule{3};
    TLogCollector log;
    TDestStage stage;
    QString src;
    std::vector<int> calls;
    std::vector<int> waits;
    std::map<int, bool> fail;
    TDmPSCVar* vars = nullptr;
};

// A failure at index 1 does not keep index 2 from its turn, but it does keep the source. With no
// destination memory, the next pass has to succeed as a whole before the file is removed.
TEST_F(DestStageTest, FailedMiddleDestinationKeepsSourceAndOthersAreDelivered)
{
    AddDestinations(3);
    fail[1] = true;
    const TDeliveryRequest r = Req("a.txt");
    EXPECT_FALSE(Deliver(r));
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(QFile::exists(src + "a.txt"));
    EXPECT_TRUE(rule.RuleError.load());

    fail.clear();
    calls.clear();
    EXPECT_TRUE(Deliver(r));
    EXPECT_FALSE(QFile::exists(src + "a.txt"));
}

// The first pass reaches indexes 0 and 2 and stores them; the second calls index 1 alone. Once the
// set is complete the source is removed, and the stored entry with it.
TEST_F(DestStageTest, DestinationMemoryResumesWithTheMissedDestinationOnly)
{
    AddDestinations(3);
    rule.DmRuleOptions->SetDestRuleFunctionEx(5);
    auto* mem = new TDmDestMem;
    mem->InitdmDestMem(tmp.File("dmem.sqlite"), 5, {});
    mem->SetActive(true);
    fail[1] = true;
    // The memory is found by its slot.
    TRuleModuleRegistry::Global().Register("TDmDestMemTest", [mem](TDmRule&) { return mem; });
    ASSERT_TRUE(rule.CreateModule(true, "DmDestMem", "TDmDestMemTest", "", ""));
    const TDeliveryRequest r = Req("b.txt");
    EXPECT_FALSE(Deliver(r));
    // The stored list holds indexes counted from 0, so "0;2;" stands for ID1 and ID3. The skip
    // lines checked below count from 1 and name the same two as OutputId 1 and 3.
    EXPECT_TRUE(log.Contains("Destination Memory, Insert " + src + "b.txt - 0;2;"));

    fail.clear();
    calls.clear();
    EXPECT_TRUE(Deliver(r));
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_TRUE(log.Contains("Destination Memory, Skip OutputId 1 - " + src + "b.txt"));
    EXPECT_TRUE(log.Contains("Destination Memory, Skip OutputId 3 - " + src + "b.txt"));
    EXPECT_TRUE(log.Contains("Destination Memory, Delete " + src + "b.txt"));
    // Starts as true so that the check below passes only if the lookup itself clears it.
    bool found = true;
    mem->ReachedDestinations(src + "b.txt", r.FileSize, r.MTimeUTC, found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(QFile::exists(src + "b.txt"));
    // The factory captured a pointer that belongs to this test, while the registry lives on for
    // the whole process.
    TRuleModuleRegistry::Global().Unregister("TDmDestMemTest");
}

// Every way a pass can take no destination at all: the move keeps its source.
class DestStageSkipTest : public DestStageTest, public ::testing::WithParamInterface<int> {};

TEST_P(DestStageSkipTest, PassWithoutAnyDestinationIsNoSuccess)
{
    AddDestinations(2);
    TDeliveryRequest r = Req("c.txt");
    switch (GetParam()) {
        case 0: {  // the script passes over every destination
            UseScriptVars();
            rule.DmPSCOptions()->SetUseOnDestinations(true);
            auto* script = new TFakeScript;
            script->Vars = vars;
            script->Answers = {{"ID1", -1}, {"ID2", -1}};
            TRuleModuleRegistry::Global().Register("TFakeScript", [script](TDmRule&) { return script; });
            rule.CreateModule(true, "DmPSCOnDestinations", "TFakeScript", "", "");
            // The factory is needed only while CreateModule runs, so the name can be freed before
            // the delivery.
            TRuleModuleRegistry::Global().Unregister("TFakeScript");
            break;
        }
        case 1:  // the exit-code choice names no destination of the list
            r.UseExitCodeDestinations = true;
            // The list holds ID1 and ID2, so a choice of ID9 leaves nothing to deliver to.
            rule.ExitCodeDestinationList.Add("ID9");
            break;
        case 2:  // no entry is of a known kind
            // The two good entries must go first, or they would take the file and the unknown kind
            // would not decide the result.
            rule.DmRuleOptions->Destinations()->Clear();
            rule.DmRuleOptions->Destinations()->Add("ID1[XYZ]somewhere");
            break;
    }
    EXPECT_FALSE(Deliver(r));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(QFile::exists(src + "c.txt"));
    EXPECT_TRUE(log.Contains("No destination took " + src + "c.txt"));
}

// The values are the case numbers of the switch above; a new case runs only when its number is
// added here.
INSTANTIATE_TEST_SUITE_P(Cases, DestStageSkipTest, ::testing::Values(0, 1, 2));

// Passing over ID2 is not a failure: one destination took the file and the delivery counts as a
// success. Compare the skip tests, where none took it.
TEST_F(DestStageTest, ScriptChoosesFirstDestinationOnly)
{
    AddDestinations(2);
    UseScriptVars();
    rule.DmPSCOptions()->SetUseOnDestinations(true);
    auto* script = new TFakeScript;
    script->Vars = vars;
    script->Answers = {{"ID1", 1}, {"ID2", -1}};
    TRuleModuleRegistry::Global().Register("TFakeScript2", [script](TDmRule&) { return script; });
    rule.CreateModule(true, "DmPSCOnDestinations", "TFakeScript2", "", "");
    EXPECT_TRUE(Deliver(Req("d.txt")));
    EXPECT_EQ(calls, (std::vector<int>{0}));
    TRuleModuleRegistry::Global().Unregister("TFakeScript2");
}

// Both destinations succeed, yet the move fails because its source cannot be removed. The stage
// remembers the open removal, so the next pass with the same request tries that alone and sends no
// second copy.
TEST_F(DestStageTest, FailedRemovalOfMovedSourceIsAMoveErrorAndOnlyTheRemovalIsRetried)
{
    AddDestinations(2);
    rule.CreateDmEventOptions(true);
    rule.DmEvtOptions()->SetUseOnError(true);
    auto* events = new TFakeEvent;
    TRuleModuleRegistry::Global().Register("TFakeEvent", [events](TDmRule&) { return events; });
    rule.CreateModule(true, "DmEvtOnError", "TFakeEvent", "", "");
    bool removable = false;
    // removable is captured by reference, so changing it between the two passes is enough to let
    // the removal through.
    stage.SetSourceDeleteFunction([&removable](TDestCall&, const QString& file, QString& error) {
        if (!removable) {
            error = "refused";
            return false;
        }
        return QFile::remove(file);
    });
    const TDeliveryRequest r = Req("e.txt");
    EXPECT_FALSE(Deliver(r));
    EXPECT_TRUE(rule.RuleError.load());
    EXPECT_TRUE(log.Contains("Delete Input File " + src + "e.txt Error"));
    // The failed removal raises a single error event for the file, not one for each destination.
    ASSERT_EQ(events->Calls.size(), 1u);
    EXPECT_FALSE(events->Calls[0].first);
    // The argument is the rule's id, 3 in this fixture.
    EXPECT_EQ(stage.PendingRemovals(3), 1);
    EXPECT_EQ(calls.size(), 2u);

    removable = true;
    EXPECT_TRUE(Deliver(r));
    EXPECT_EQ(calls.size(), 2u);  // not delivered again
    EXPECT_FALSE(QFile::exists(src + "e.txt"));
    EXPECT_EQ(stage.PendingRemovals(3), 0);
    TRuleModuleRegistry::Global().Unregister("TFakeEvent");
}

// The same two successful destinations as in a move, but with function 1 the source has to stay.
TEST_F(DestStageTest, CopyNeverTouchesTheSource)
{
    AddDestinations(2);
    EXPECT_TRUE(Deliver(Req("f.txt", 1)));
    EXPECT_TRUE(QFile::exists(src + "f.txt"));
}

// The position is kept from one delivery to the next and wraps at the end of the list: four files
// on three destinations go to 0, 1, 2 and 0 again.
TEST_F(DestStageTest, LoadBalancingPerFileRotates)
{
    AddDestinations(3);
    rule.DmRuleOptions->SetDestRuleFunctionEx(1);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Deliver(Req(QStringLiteral("g%1").arg(i), 1)));
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 0}));
}

// The turn passes on when the folder changes and not with each file: h1 and h2 come from src and
// both go to index 0, h3 comes from src/sub and goes to index 1.
TEST_F(DestStageTest, LoadBalancingPerFolderKeepsAFolderTogether)
{
    AddDestinations(3);
    rule.DmRuleOptions->SetDestRuleFunctionEx(2);
    TDeliveryRequest a = Req("h1", 1), b = Req("h2", 1), c = Req("h3", 1);
    // Req describes a file directly in src, so the folder is changed afterwards and the file is
    // written there as well.
    c.ReadSubPath = src + "sub/";
    tmp.Write("src/sub/h3", "x");
    EXPECT_TRUE(Deliver(a));
    EXPECT_TRUE(Deliver(b));
    EXPECT_TRUE(Deliver(c));
    EXPECT_EQ(calls, (std::vector<int>{0, 0, 1}));
}

// One working destination is enough here, so i1 succeeds although index 0 refuses it. The position
// that worked is remembered, and i2 goes straight to index 1 without trying 0 again.
TEST_F(DestStageTest, PreferredOrderWithMemoryStartsAtTheLastWorkingDestination)
{
    AddDestinations(3);
    rule.DmRuleOptions->SetDestRuleFunctionEx(4);
    fail[0] = true;
    EXPECT_TRUE(Deliver(Req("i1")));
    EXPECT_EQ(calls, (std::vector<int>{0, 1}));
    calls.clear();
    EXPECT_TRUE(Deliver(Req("i2")));
    EXPECT_EQ(calls, (std::vector<int>{1}));

    // A stale position (the list shrank) starts again at the first.
    rule.RulePrefOrderId.store(7);
    calls.clear();
    fail.clear();
    EXPECT_TRUE(Deliver(Req("i3")));
    EXPECT_EQ(calls, (std::vector<int>{0}));
}

// With this setting the failure at index 0 ends the pass, so indexes 1 and 2 are not called.
// Without it, the others would still get the file, as the failed middle destination shows.
TEST_F(DestStageTest, StopAtFirstFailure)
{
    AddDestinations(3);
    rule.DmRuleOptions->SetDestRuleFunctionEx(6);
    fail[0] = true;
    EXPECT_FALSE(Deliver(Req("j")));
    EXPECT_EQ(calls, (std::vector<int>{0}));
}

// Add puts in the entry text alone, where AddObject also attaches a module. The first destination
// works, but the second counts as failed, so the source of the move is kept.
TEST_F(DestStageTest, MissingModuleFailsTheDestination)
{
    AddDestinations(1);
    rule.DmRuleOptions->Destinations()->Add("ID2[WIN]/nowhere/");
    EXPECT_FALSE(Deliver(Req("k")));
    EXPECT_TRUE(QFile::exists(src + "k"));
    EXPECT_TRUE(log.Contains("Destination module missing: ID2[WIN]/nowhere/"));
}

// Two requests that must fail before any block runs: one with an empty destination list, one with
// a destination but no output name.
TEST_F(DestStageTest, NoDestinationsAndEmptyName)
{
    EXPECT_FALSE(Deliver(Req("l")));
    EXPECT_TRUE(log.Contains("10 [DST] No Output found"));
    AddDestinations(1);
    TDeliveryRequest r = Req("m");
    r.OutputName.clear();
    EXPECT_FALSE(Deliver(r));
    EXPECT_TRUE(log.Contains("1 [DST] Empty Filename Error"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(DestStageTest, AttemptLoopRetriesAndWaits)
{
    AddDestinations(1);
    int attempts = 0;
    // Registering the kind again replaces the fixture's block, so calls stays empty and attempts
    // does the counting.
    stage.RegisterKindBlock(dkWIN, [&attempts](TDestCall& call) {
        const bool ok = call.AttemptLoop(QStringLiteral("[WINPUT]"), 2, 0, [&attempts] {
            ++attempts;
            return false;
        });
        // AttemptLoop does the retries and returns the final result; reporting the outcome remains
        // the block's task.
        if (!ok)
            call.FailureOutcome(QStringLiteral("[WINPUT]"), 2, QStringLiteral("x"), QString(), QString());
    });
    EXPECT_FALSE(Deliver(Req("n")));
    EXPECT_EQ(attempts, 3);
    // Three attempts have two waits between them: there is none after the last, as nothing follows
    // it.
    EXPECT_EQ(waits, (std::vector<int>{0, 0}));
    EXPECT_TRUE(log.Contains("1 [WINPUT] Move Error, retry 1 after 0 seconds"));
    EXPECT_TRUE(log.Contains("1 [WINPUT] Move Error, retry 2 after 0 seconds"));
}

// The stop is requested before the wait begins, so Wait must notice a stop that is already set and
// not just one that arrives while it waits.
TEST_F(DestStageTest, RetryWaitEndsOnStop)
{
    // The fixture's stage only records its waits, so a fresh one is needed to run the real one.
    TDestStage real;  // the real wait
    rule.DestinationThread.Terminate();
    const auto start = std::chrono::steady_clock::now();
    real.Wait(rule, 30);
    // Far below the 30 s asked for; roomy for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(DestStageTest, TypeExtensionReplacesTheExtension)
{
    AddDestinations(1);
    if (!TRuleModuleRegistry::Global().Find("TFileFilter"))
        TRuleModuleRegistry::Global().Register("TFileFilter", [](TDmRule&) { return new TFileFilter; });
    ASSERT_TRUE(rule.CreateFileFilter(true));
    qobject_cast<TFileFilter*>(rule.Slot("DmFF"))->SetAddTypeExtensionId(2);
    QString seen;
    // The block keeps the name it was given and reports no outcome, so the result of the delivery
    // is not checked.
    stage.RegisterKindBlock(dkWIN, [&seen](TDestCall& call) { seen = call.BaseOutputName; });
    TDeliveryRequest r = Req("scan.dat", 1);
    r.FileType = 64;
    Deliver(r);
    // The extension is replaced and not appended: with file type 64, scan.dat becomes scan.pdf and
    // not scan.dat.pdf.
    EXPECT_EQ(seen, "scan.pdf");
}

}  // namespace

namespace {

// The real folder block through the stage: encryption on the way, the work
// file gone afterwards, the source of a move removed once both folders have it.
TEST(DestStageFolders, EncryptedMoveToTwoFolders)
{
    TTempDir tmp;
    // RuleEnv is shared by the process, so the folder set here is cleared again at the end of the
    // test.
    RuleEnv().TempFolder = tmp.File("temp");
    TDmRule rule{4};
    TLogCollector log;
    rule.SetExtraLogger(&log);
    rule.DmRuleOptions->SetDestRuleFunction(0);
    const QString src = tmp.Path() + "/src/";
    rule.DmRuleOptions->SetSource("[WIN]" + src);
    for (int i = 1; i <= 2; ++i) {
        auto* module = new TDmWINPut;
        module->SetPath(tmp.File(QStringLiteral("d%1/").arg(i)));
        // Only the second folder encrypts. The first must still get the plain bytes, which shows
        // that the encryption for one destination does not alter what another receives.
        if (i == 2) {
            module->Crypto()->SetActive(true);
            module->Crypto()->SetEncDec(0);
            module->Crypto()->SetCipherAlg(0);
            module->Crypto()->SetExtention(".enc");
            ASSERT_TRUE(module->Crypto()->SetEncPassphrase("secret words"));
        }
        rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID%1[WIN]").arg(i) + module->Path(),
                                                      module);
    }
    TDestStage stage;
    RegisterBuiltInKindBlocks(stage);
    const QString file = tmp.Write("src/plain.txt", "attack at dawn");
    const QFileInfo fi(file);
    TDeliveryRequest r;
    r.ReadPath = src;
    r.ReadSubPath = src;
    r.FileName = "plain.txt";
    r.OutputName = "plain.txt";
    r.MTime = fi.lastModified();
    r.MTimeUTC = r.MTime.toUTC();
    r.FileSize = fi.size();
    r.FileFunction = 0;
    EXPECT_TRUE(stage.DeliverToDestinations(rule, r)) << log.Text().toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(ReadAll(tmp.File("d1/plain.txt")), "attack at dawn");
    const QByteArray enc = ReadAll(tmp.File("d2/plain.txt.enc"));
    EXPECT_FALSE(enc.isEmpty());
    EXPECT_FALSE(enc.contains("attack at dawn"));
    // The work folder's name ends in the rule's id, 4. Hidden files are listed too, so a leftover
    // under a hidden name would be found.
    EXPECT_TRUE(QDir(tmp.File("temp/CorventaX.crypto.4")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    rule.SetExtraLogger(nullptr);
    RuleEnv().TempFolder.clear();
}

}  // namespace

namespace {

// Moves whose sources wait for the batch: the real folder block writes the
// copies without flushing each, the commit flushes once and then removes.
class DeferredMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rule.SetExtraLogger(&log);
        rule.DmRuleOptions->SetDestRuleFunction(0);
        src = tmp.Path() + "/src/";
        rule.DmRuleOptions->SetSource("[WIN]" + src);
        for (int i = 1; i <= 2; ++i) {
            auto* module = new TDmWINPut;
            module->SetPath(tmp.File(QStringLiteral("d%1/").arg(i)));
            rule.DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID%1[WIN]").arg(i) + module->Path(),
                                                          module);
        }
        RegisterBuiltInKindBlocks(stage);
    }
    void TearDown() override
    {
        // The hooks are static and may hold references to a test's local variables, so they must
        // not outlast the test.
        TDurableDelivery::ResetHooks();
        rule.SetExtraLogger(nullptr);
    }

    TDeliveryRequest Req(const QString& name, int fileFunction = 0)
    {
        tmp.Write("src/" + name, name.toUtf8());
        return RequestForFile(src, name, fileFunction);
    }
    // Delivers each name with a pending slot; the moves come back pending.
    std::vector<TPendingSourceRemoval> DeliverAll(const QStringList& names)
    {
        std::vector<TPendingSourceRemoval> batch;
        for (const QString& n : names) {
            // A new slot for each file, so what one delivery recorded cannot pass for the result
            // of the next.
            TPendingSourceRemoval p;
            EXPECT_TRUE(stage.DeliverOrDefer(rule, Req(n), &p)) << log.Text().toStdString();
            EXPECT_TRUE(p.Valid);
            // One target for each of the two folders; the source may go only when both copies are
            // in place.
            EXPECT_EQ(p.Targets.size(), 2);
            batch.push_back(std::move(p));
        }
        return batch;
    }

    TTempDir tmp;
    TDmRule rule{6};
    TLogCollector log;
    TDestStage stage;
    QString src;
};

TEST_F(DeferredMoveTest, SourcesStayUntilTheCommitThenGoAfterOneFlushPerFileSystem)
{
    int syncs = 0;
    TDurableDelivery::THooks hooks;
    // The hook counts and then makes the real call, so the commit still works with a true flush.
    hooks.SyncFs = [&syncs](int fd) {
        ++syncs;
        return ::syncfs(fd);
    };
    TDurableDelivery::SetHooks(hooks);
    std::vector<TPendingSourceRemoval> batch = DeliverAll({"a.txt", "b.txt", "c.txt"});
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_TRUE(QFile::exists(src + n)) << n;  // not yet
        // The copies take their names only once their data is on the disk.
        EXPECT_FALSE(QFile::exists(tmp.File(QStringLiteral("d1/") + n))) << n;
        EXPECT_FALSE(QFile::exists(tmp.File(QStringLiteral("d2/") + n))) << n;
    }
    // Delivering three files to two folders has caused no flush so far; the cost is put off until
    // the commit.
    EXPECT_EQ(syncs, 0);
    const std::vector<bool> results = stage.CommitSourceRemovals(rule, batch);
    // The results stand in the order of the batch, one for each file.
    EXPECT_EQ(results, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(syncs, 1);  // both folders lie on one file system
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_FALSE(QFile::exists(src + n)) << n;
        EXPECT_EQ(ReadAll(tmp.File(QStringLiteral("d1/") + n)), QByteArray(n));
        EXPECT_EQ(ReadAll(tmp.File(QStringLiteral("d2/") + n)), QByteArray(n));
    }
}

// A failed flush of the whole file system does not fail the batch. The commit makes each copy
// durable by itself, and both moves still complete.
TEST_F(DeferredMoveTest, FailedFileSystemFlushFallsBackToEachFile)
{
    TDurableDelivery::THooks hooks;
    hooks.SyncFs = [](int) {
        // The hook stands in for a system call, so it reports failure the same way, with -1 and
        // errno.
        errno = EIO;
        return -1;
    };
    TDurableDelivery::SetHooks(hooks);
    std::vector<TPendingSourceRemoval> batch = DeliverAll({"a.txt", "b.txt"});
    EXPECT_EQ(stage.CommitSourceRemovals(rule, batch), (std::vector<bool>{true, true}));
    EXPECT_FALSE(QFile::exists(src + "a.txt"));
    EXPECT_FALSE(QFile::exists(src + "b.txt"));
}

TEST_F(DeferredMoveTest, ACopyThatCannotBeFlushedKeepsItsSourceOnly)
{
    TDurableDelivery::THooks hooks;
    hooks.SyncFs = [](int) {
        errno = EIO;
        return -1;
    };
    TDurableDelivery::SetHooks(hooks);
    // d2 never replaces a file: one that appears before the commit keeps
    // the copy from its name, and so the source stays.
    qobject_cast<TDmWINPut*>(dynamic_cast<QObject*>(rule.DmRuleOptions->Destinations()->Objects(1)))
        ->SetFailIfExistId(3);
    std::vector<TPendingSourceRemoval> batch = DeliverAll({"a.txt", "b.txt"});
    // Written between delivery and commit, so the name was still free when the copy was made and
    // is taken when the copy is to receive it.
    tmp.Write("d2/a.txt", "someone else's");
    // The results are per file: a.txt is held back by the name taken in d2, while b.txt from the
    // same batch goes through.
    EXPECT_EQ(stage.CommitSourceRemovals(rule, batch), (std::vector<bool>{false, true}));
    EXPECT_TRUE(QFile::exists(src + "a.txt"));
    EXPECT_FALSE(QFile::exists(src + "b.txt"));
    // The file that was there first must survive untouched.
    EXPECT_EQ(ReadAll(tmp.File("d2/a.txt")), QByteArray("someone else's"));
    EXPECT_TRUE(log.Contains("Delete Input File " + src + "a.txt Error, " + tmp.File("d2/a.txt") + " exists"))
        << log.Text().toStdString();
}

// A removal is put off only for a move that was given a slot. A copy has no source to remove, so
// its slot comes back not valid and needs no commit.
TEST_F(DeferredMoveTest, CopiesAndUnusedSlotsAreNeverDeferred)
{
    TPendingSourceRemoval p;
    EXPECT_TRUE(stage.DeliverOrDefer(rule, Req("copy.txt", 1), &p));
    EXPECT_FALSE(p.Valid);
    EXPECT_TRUE(QFile::exists(src + "copy.txt"));
    // Without a slot a move removes its source at once, as before.
    EXPECT_TRUE(stage.DeliverOrDefer(rule, Req("now.txt"), nullptr));
    EXPECT_FALSE(QFile::exists(src + "now.txt"));
}

}  // namespace
