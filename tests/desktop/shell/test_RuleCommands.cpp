// The rule commands through their actions on a real configuration database
// and real folder rules: add with id reuse, delete with its checks and work
// folders, duplicate, hold, and disabling a running rule with the wait dialog.

#include "AppStorage.h"
#include "Config.h"
#include "DisableThread.h"
#include "FileMemStore.h"
#include "GroupDialog.h"
#include "GlobalProgram.h"
#include "HostRunLock.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <atomic>
#include <functional>

namespace {

// Answers from a table and runs a hook while a question is open (what
// another thread might do meanwhile).
class THookQuestion : public TTableQuestion {
public:
    // May be empty. Ask tests it first, because calling an empty std::function throws.
    std::function<void(const QString&)> During;
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override
    {
        // Runs before the table gives its answer, so a change made by the hook falls between the
        // command's first check and its handling of the answer.
        if (During) During(text);
        return TTableQuestion::Ask(kind, caption, text, buttons, defaultButton);
    }
};

// Reads the list through a config object of its own, so the tests compare what has reached the
// database and not what the window holds in memory. The order is that of the stored list.
QStringList StoredIds(const QString& data)
{
    auto config = OpenDesktopConfig(data);
    TStringList ids;
    config->AppDBStore().ReadStringList("Quillorex\\RuleIDList", ids);
    return ids.ToQStringList();
}

}  // namespace

// Fixture for the command tests: Start stores folder rules that share one inbox and one archive
// and opens the window on them, with the questions answered from a table. Since the rules share
// their folders, a file in the inbox can be taken by whichever rule runs; tests that need a cycle
// to stay busy replace its work with the latch of LongCycle.
class RuleCommands : public ::testing::Test {
protected:
    // Folders and rules must exist before the window starts, since it loads them then. The cycle
    // time of 3600000 ms is one hour, so the interval does not elapse within a test and the
    // commands decide when rules run. The question object is set before the start so that it also
    // receives what the start might ask.
    void Start(const std::vector<int>& ids, const QStringList& arguments = {QStringLiteral("CorventaX")})
    {
        QDir().mkpath(from);
        QDir().mkpath(to);
        std::vector<TStoredRule> rules;
        for (int id : ids) rules.push_back({id, QStringLiteral("Rule %1").arg(id), "", from, to});
        StoreRules(rig.Data(), rules, 3600000);
        SetUserQuestion(&questions);
        ASSERT_TRUE(rig.Start(arguments)) << rig.Error.toStdString();
        rig.Main()->show();
        // A small second value lets the disable dialog give up soon; the test that needs a patient
        // dialog sets a larger one.
        rig.Main()->SetDisableWait(20, 10);
    }
    void TearDown() override
    {
        // Opens the latch before the stop: a cycle held in LongCycle ignores the request to end,
        // and the stop would have to wait for it. This also runs when a test has left early on a
        // failed assertion.
        release = true;
        ASSERT_TRUE(rig.Stop());
    }
    std::shared_ptr<TDmRule> Rule(const QString& id) { return TRuleList::Global().Find(id); }
    void Select(const QString& id) { rig.Main()->SelectRule(id); }
    // The rule's cycle waits on a latch, ignoring the request to end.
    void LongCycle(const QString& id)
    {
        // Replaces the scan of folder rules: it reports that the cycle is in, then sleeps in steps
        // of 5 ms until released. It moves no files, so the tests using it look at states only.
        procedures.Register("[WIN]", [this](TDmRule&) {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        // Has to be called before the rule is executed, as a cycle already running would not wait
        // on the latch.
        Rule(id)->SetSourceProcedures(&procedures);
    }
    // The store the window itself has open, for writing or checking rows while it runs.
    TJvCustomAppStorage& Store() { return rig.Main()->Config()->AppDBStore(); }

    // Declared first because from and to are built from it. Members are destroyed in reverse
    // order, so the latch, the procedures and the questions go before the rig; the stop in
    // TearDown must have ended the rules by then, as their cycles use them.
    TDesktopRig rig;
    THookQuestion questions;
    const QString from = rig.Temp.File("inbox"), to = rig.Temp.File("archive");
    TSourceProcedures procedures;
    // Atomic because the rule's thread and the test's thread both use them.
    std::atomic<bool> entered{false}, release{false};
};

TEST_F(RuleCommands, AddTakesTheLowestFreeIdAndNothingAFormerRuleOfItLeft)
{
    // Leaves a gap at 3, so the next id must be 3 and not 5.
    Start({1, 2, 4});
    // What a former rule 3 left: settings rows, memories, its run-time log.
    ASSERT_TRUE(Store().WriteString("Quillorex\\RuleID3\\DmFileMem\\Active", "1"));
    ASSERT_TRUE(rig.Main()->Config()->RunTimeDBStore().WriteInteger("Quillorex\\RuleID3\\MRFilesCounter", 77));
    const QString mem = MemoryDbFileName(DataFolder(), "CorventaX", ".Mem", 3);
    const QString dmem = MemoryDbFileName(DataFolder(), "CorventaX", ".DMem", 3);
    // A rule object that is never put in the global list; it serves only to get the log file name
    // that belongs to id 3.
    TDmRule probe(3);
    const QString rtl = RuleRunTimeLogFile(probe);
    for (const QString& f : {mem, dmem, rtl}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
        file.write("left over");
    }
    questions.Answers = {{"", qbCancel}};  // the Set Group dialog that follows is not part of this
    rig.Main()->mniAddRule1->trigger();
    // The id is reused but its place is not: the new rule goes to the end of the stored list,
    // after 4.
    EXPECT_EQ(StoredIds(rig.Data()), QStringList({"1", "2", "4", "3"}));
    EXPECT_EQ(rig.Tray()->ToolTip().toStdString(), "CorventaX v1.0.0.0") << "no loading hint left behind";
    auto three = Rule("3");
    ASSERT_TRUE(three);
    EXPECT_TRUE(three->RuleInitialised.load());
    EXPECT_EQ(rig.Main()->SelectedRuleId(), "3");
    // The new rule may already have made files of the same names, so the test checks that the old
    // content is gone, not that the files are missing.
    for (const QString& f : {mem, dmem, rtl}) EXPECT_NE(ReadAll(f), "left over") << f.toStdString();
    EXPECT_FALSE(Store().PathExists("Quillorex\\RuleID3\\DmFileMem"));
    EXPECT_EQ(three->MRFilesCounter.load(), 0u);
}

TEST_F(RuleCommands, WithAThousandRulesAddAndDuplicateSayWhyNothingWasMade)
{
    Start({1});
    // Ids 2 to 1000 add 999 rules to the one from Start, which makes 1000. They go straight into
    // the global list without being stored, as only the number of rules counts here.
    for (int id = 2; id <= 1000; ++id) {
        auto* r = new TDmRule(id);
        ASSERT_TRUE(TRuleList::Global().Add(r));
    }
    Select("1");
    // The duplicate question gets a yes, so that it is the limit and not a declined question that
    // stops the command.
    questions.Answers = {{"duplicate", qbYes}};
    rig.Main()->mniAddRule1->trigger();
    rig.Main()->mniDuplicateRule1->trigger();
    EXPECT_EQ(TRuleList::Global().Count(), 1000);
    EXPECT_TRUE(questions.Asked.contains("Add Rule: 1000 rules exist: no further rule can be made"));
    EXPECT_TRUE(questions.Asked.contains("Duplicate Rule: 1000 rules exist: no further rule can be made"));
    // Closes the group dialog if one was opened, so that it does not stay up into the stop.
    if (auto* dialog = rig.Main()->GroupDialog()) dialog->btnCloseClick();
}

TEST_F(RuleCommands, DeleteRefusesAnActiveRuleAndChecksAgainAfterTheQuestion)
{
    Start({1, 2});
    Select("2");
    questions.Answers = {{"delete Rule", qbYes}};
    rig.Main()->mniDeleteRule->trigger();
    EXPECT_TRUE(Rule("2")) << "an active rule is not deleted";
    // The refusal comes before any question, even though the table would have answered yes.
    EXPECT_TRUE(questions.Asked.isEmpty());

    rig.Main()->SetRuleActive(false, Rule("2"));
    ASSERT_FALSE(Rule("2")->DmRuleOptions->Active());
    // While the question is open a remote enable makes the rule active again.
    questions.During = [&](const QString& text) {
        // Sets the flag on the rule directly, without a window command. The test on the text
        // limits this to the confirmation, so other messages passing through Ask change nothing.
        if (text.startsWith("Are you sure")) Rule("2")->DmRuleOptions->SetActive(true);
    };
    rig.Main()->mniDeleteRule->trigger();
    EXPECT_TRUE(Rule("2")) << "enabled during the question: kept";
    EXPECT_TRUE(Store().PathExists("Quillorex\\RuleID2\\DmRuleOptions"));
    // At least the confirmation and the notice that the rule was kept; the notice has to be the
    // last.
    ASSERT_GE(questions.Asked.size(), 2);
    EXPECT_TRUE(questions.Asked.last().contains("was not deleted"));

    // With the hook still set, a further confirmation would switch the rule on again and the
    // deletion below could not succeed.
    questions.During = nullptr;
    rig.Main()->SetRuleActive(false, Rule("2"));
    const QString mem = MemoryDbFileName(DataFolder(), "CorventaX", ".Mem", 2);
    // Both names are fetched before the deletion: afterwards Rule("2") is null and could not be
    // dereferenced.
    const QString rtl = RuleRunTimeLogFile(*Rule("2"));
    for (const QString& f : {mem, rtl}) QFile(f).open(QIODevice::WriteOnly);
    rig.Main()->DeleteRule("2", false);
    EXPECT_FALSE(Rule("2"));
    for (const QString& f : {mem, rtl}) EXPECT_FALSE(QFileInfo::exists(f)) << "goes with the rule: " << f.toStdString();
    // The rule has to be gone from every place that knew it: the global list, the stored id list,
    // its settings rows and the list model.
    EXPECT_EQ(StoredIds(rig.Data()), QStringList({"1"}));
    EXPECT_FALSE(Store().PathExists("Quillorex\\RuleID2\\DmRuleOptions"));
    EXPECT_FALSE(rig.Main()->RuleModel->IndexOfRule("2").isValid());
    // The last rule cannot be deleted.
    rig.Main()->SetRuleActive(false, Rule("1"));
    // Rule 1 is inactive and the question would get a yes, so only its being the last rule can
    // keep it.
    rig.Main()->mniDeleteRule->trigger();
    EXPECT_TRUE(Rule("1"));
    // After a deletion, an aborted deletion and refusals, the status timer must still be on, or
    // the list would no longer follow the rules.
    EXPECT_TRUE(rig.Main()->tmrStatusUpd->isActive());
}

TEST_F(RuleCommands, WorkFoldersThatAreNotEmptyAreNamedAndMayBeKeptLinksNotFollowed)
{
    Start({1, 2, 3});
    // Lies outside all work folders and is reached only through the link made in the work folder
    // of rule 3. A deletion that followed links would remove it.
    const QString outside = rig.Temp.Write("outside/keep.txt", "precious");
    for (const char* id : {"2", "3"}) rig.Main()->SetRuleActive(false, Rule(id));
    // The returned path ends with a separator: file names are appended to it directly below, and
    // the check of the question cuts that last character off.
    const QString work2 = TfrmMain::WorkFolderOf(2), work3 = TfrmMain::WorkFolderOf(3);
    ASSERT_TRUE(QDir().mkpath(work2));
    QFile download(work2 + "a.txt.tmpdwnld");
    ASSERT_TRUE(download.open(QIODevice::WriteOnly));
    download.write("downloaded, not yet delivered");
    download.close();
    ASSERT_TRUE(QDir().mkpath(work3));
    ASSERT_TRUE(QFile::link(rig.Temp.File("outside"), work3 + "link"));
    QFile(work3 + "b.crypto").open(QIODevice::WriteOnly);

    // No keeps the folder; the rule goes.
    questions.Answers = {{"not yet delivered", qbNo}};
    EXPECT_TRUE(rig.Main()->DeleteRule("2", false));
    EXPECT_TRUE(QFileInfo::exists(work2 + "a.txt.tmpdwnld"));
    // The question must name the folder, here without its closing separator, and the number of
    // files in it, so the user can look before deciding.
    EXPECT_TRUE(questions.Asked.last().contains(work2.chopped(1)));
    EXPECT_TRUE(questions.Asked.last().contains("1 file(s)"));

    // Cancel keeps the rule.
    questions.Answers = {{"not yet delivered", qbCancel}};
    // Cancel differs from No: No deletes the rule and leaves the folder, Cancel gives up the whole
    // deletion and returns false.
    EXPECT_FALSE(rig.Main()->DeleteRule("3", false));
    EXPECT_TRUE(Rule("3"));

    // Yes deletes the folder, the link's target stays.
    questions.Answers = {{"not yet delivered", qbYes}};
    EXPECT_TRUE(rig.Main()->DeleteRule("3", false));
    EXPECT_FALSE(QFileInfo::exists(work3));
    EXPECT_EQ(ReadAll(outside), "precious");
}

TEST_F(RuleCommands, DisablingARunningRuleWaitsWithTheDialogAndFinishesOnlyWhenTheThreadsEnd)
{
    Start({1, 2});
    LongCycle("1");
    Select("1");
    // With the timer off, status passes happen only where the test calls tmrStatusUpdTimer, so the
    // states before and after a pass can be told apart.
    rig.Main()->tmrStatusUpd->stop();
    rig.Main()->mniExecuteRule->trigger();
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    auto rule = Rule("1");
    // Any value other than 0 would do; it marks a claim of the rule, which must survive until its
    // threads have ended and then be reset to 0.
    rule->RulePrefOrderId.store(5);
    rig.Main()->mniEnableRule->trigger();  // toggles: disables
    TfrmDisableThread* dialog = rig.Main()->DisableDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->lblThreadRunning->text(), "Thread is running, please wait..");
    // From here the rule is switched off but not finished: it counts as stopping until a status
    // pass finds its threads ended.
    EXPECT_TRUE(rig.Main()->RuleStopping("1"));
    EXPECT_EQ(rule->RuleStatus.load(), 4) << "told to end, still running";
    EXPECT_EQ(rig.Main()->mniEnableRule->text(), "Disable Rule") << "no setup while stopping";
    dialog->close();
    EXPECT_TRUE(dialog->isVisible()) << "the dialog refuses to be closed";

    // The step limit passes with the cycle still on: the error, and the rule stays stopping.
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->DisableDialog() == nullptr; }));
    EXPECT_TRUE(questions.Asked.contains("Thread did not terminate !"));
    EXPECT_TRUE(rig.Main()->RuleStopping("1"));
    EXPECT_EQ(rule->RulePrefOrderId.load(), 5) << "claims kept until the threads end";
    // A pass while the cycle is still on must not finish the disabling, even though the dialog has
    // already given up.
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_TRUE(rig.Main()->RuleStopping("1"));
    EXPECT_EQ(rig.Main()->mniEnableRule->text(), "Disable Rule");

    release = true;
    ASSERT_TRUE(WaitFor([&] { return !rule->ThreadsRunning(); }));
    // The end of the threads alone changes nothing in the window; this pass notices it, ends the
    // stopping state, gives up the claim and turns the menu text to Enable Rule.
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_FALSE(rig.Main()->RuleStopping("1"));
    EXPECT_EQ(rule->RulePrefOrderId.load(), 0);
    EXPECT_EQ(rig.Main()->mniEnableRule->text(), "Enable Rule");
    // The status is 4 both while the rule is being stopped and once it is disabled, so
    // RuleStopping is what tells the two apart.
    EXPECT_EQ(rule->RuleStatus.load(), 4);
    // Read back from the store to show that the rule would also be inactive at the next start.
    TRuleOptions stored;
    ASSERT_TRUE(Store().ReadPersistent("Quillorex\\RuleID1\\DmRuleOptions", &stored));
    EXPECT_FALSE(stored.Active());
}

TEST_F(RuleCommands, DisableDialogClosesAsSoonAsTheCycleEnds)
{
    Start({1, 2});
    LongCycle("1");
    // Raises the limit from 10 to 100000, so the dialog can only go away here because the cycle
    // ended and not because it gave up.
    rig.Main()->SetDisableWait(20, 100000);
    Select("1");
    rig.Main()->mniExecuteRule->trigger();
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    rig.Main()->mniEnableRule->trigger();
    ASSERT_TRUE(rig.Main()->DisableDialog());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->DisableDialog() == nullptr; }));
    EXPECT_FALSE(questions.Asked.contains("Thread did not terminate !"));
    // The status timer was left on and no pass is called by hand, so the disabling has to finish
    // without help from the test.
    EXPECT_FALSE(rig.Main()->RuleStopping("1"));
    EXPECT_EQ(rig.Main()->mniEnableRule->text(), "Enable Rule");
}

TEST_F(RuleCommands, HoldOnARunningRuleShowsFourUntilItEndsThenSix)
{
    Start({1, 2});
    LongCycle("1");
    rig.Main()->tmrStatusUpd->stop();
    Select("1");
    rig.Main()->mniExecuteRule->trigger();
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    // Hold does not break off the running cycle. The rule first shows 4 and takes 6 only at the
    // first pass after its threads have ended.
    rig.Main()->mniHold->trigger();
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(Rule("1")->RuleStatus.load(), 4);
    release = true;
    ASSERT_TRUE(WaitFor([&] { return !Rule("1")->ThreadsRunning(); }));
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(Rule("1")->RuleStatus.load(), 6);
    EXPECT_FALSE(Rule("1")->StartSourceThread()) << "a rule on hold starts no cycle";
    TRuleOptions stored;
    // The hold state is already in the store while the window runs, so it does not depend on an
    // orderly stop.
    ASSERT_TRUE(Store().ReadPersistent("Quillorex\\RuleID1\\DmRuleOptions", &stored));
    EXPECT_TRUE(stored.HoldState());
    rig.Main()->mniRelease->trigger();
    rig.Main()->tmrStatusUpdTimer();
    // After the release the rule is back at 3 with the next pass, without having been executed
    // again.
    EXPECT_EQ(Rule("1")->RuleStatus.load(), 3);
    // The popup shows the state of the one selected rule.
    rig.Main()->pmnMovingRulePopup();
    EXPECT_FALSE(rig.Main()->mniHold->isChecked());
    EXPECT_TRUE(rig.Main()->mniRelease->isChecked());
}

TEST_F(RuleCommands, ExecuteRunsTheFolderRuleAndDuplicateCopiesItWithAFreshCounter)
{
    rig.Temp.Write("inbox/a.txt", "alpha");
    Start({1, 2});
    Select("1");
    // Gives the source rule a counter above zero, so a copy that took it over would not show the 0
    // expected below.
    Rule("1")->MRFilesCounter.store(9);
    rig.Main()->mniExecuteRule->trigger();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); }));
    // The file can be in the archive before the threads have ended, so both are awaited before the
    // rule is duplicated.
    ASSERT_TRUE(WaitFor([&] { return !Rule("1")->ThreadsRunning(); }));

    // The group is set in the store and in the loaded rule alike, so the two agree when the copy
    // is made.
    Store().WriteString("Quillorex\\RuleID1\\DmRuleOptions\\GroupName", "Sales");
    Rule("1")->DmRuleOptions->SetGroupName("Sales");
    questions.Answers = {{"duplicate", qbYes}};
    rig.Main()->mniDuplicateRule1->trigger();
    auto copy = Rule("3");
    ASSERT_TRUE(copy);
    // The copy keeps the display name unchanged; only the id 3 tells it from its source.
    EXPECT_EQ(copy->DisplayName(), "Rule 1");
    EXPECT_EQ(copy->DmRuleOptions->GroupName(), "Sales");
    EXPECT_EQ(copy->MRFilesCounter.load(), 0u);
    EXPECT_TRUE(copy->DmRuleOptions->Active());
    EXPECT_EQ(rig.Main()->SelectedRuleId(), "3");
    // Looks up the group of the new rule in the model and then that group's header, which shows
    // that the copy is listed under Sales and not in the default group.
    EXPECT_EQ(rig.Main()->RuleModel->GroupHeaderById(rig.Main()->RuleModel->GroupOfRule("3")), "Sales");
    EXPECT_EQ(StoredIds(rig.Data()), QStringList({"1", "2", "3"}));
}

// "/RULEID" selects its rule at start; the button above the list executes the
// selected rule, asking to enable an inactive one first (No leaves it).
TEST_F(RuleCommands, RuleIdArgumentSelectsAndTheExecuteButtonAsksToEnableFirst)
{
    // The switch is accepted in any case, with = or : before the number, and at any place in the
    // list, the first included.
    EXPECT_EQ(TfrmMain::RuleIdArgument({"CorventaX", "/ruleid=7"}), 7);
    EXPECT_EQ(TfrmMain::RuleIdArgument({"/RULEID:12"}), 12);
    // 0 means that no rule was given: here a switch without a value, one with a value that is no
    // number, a longer switch name and the id 0 itself.
    EXPECT_EQ(TfrmMain::RuleIdArgument({"/RULEID", "/RULEID:x", "/RULEIDS=3", "/RULEID=0"}), 0);
    rig.Temp.Write("inbox/a.txt", "alpha");
    Start({1, 2}, {"CorventaX", "/ruleid:2"});
    EXPECT_EQ(rig.Main()->SelectedRuleId(), "2");
    EXPECT_EQ(rig.Main()->lblMovingRuleId->text(), "ID2");
    rig.Main()->SetRuleActive(false, Rule("2"));
    // Drops earlier questions, because the comparison below is with the complete list.
    questions.Asked.clear();
    rig.Main()->btnExecuteRule->click();
    // The table has no entry for this question, so it gets the default No: the rule stays inactive
    // and the file stays in the inbox.
    EXPECT_EQ(questions.Asked, QStringList({"Enable Moving Rule First. Do it now?"}));
    EXPECT_FALSE(Rule("2")->DmRuleOptions->Active());
    EXPECT_TRUE(QFileInfo::exists(from + "/a.txt"));
    questions.Answers = {{"Enable Moving Rule First", qbYes}};
    rig.Main()->btnExecuteRule->click();
    EXPECT_TRUE(Rule("2")->DmRuleOptions->Active());
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/a.txt"); }));
    // The first cycle must be over before b.txt is written, or it could pick the file up and the
    // second button would prove nothing.
    EXPECT_TRUE(WaitFor([&] { return !Rule("2")->ThreadsRunning(); }));
    rig.Temp.Write("inbox/b.txt", "beta");
    // A different button from the one above: this one runs the rules without regard to the
    // selection.
    rig.Main()->btnExecuteRules->click();
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(to + "/b.txt"); }));
}

TEST_F(RuleCommands, WhileTheServiceRunsTheRulesDeleteIsRefusedAndAnUnansweredExecuteSaysWhy)
{
    THostRunLock service;
    service.SetFileName(THostRunLock::FileNameFor(rig.Data(), "CorventaX"));
    // Taken before Start, so the window already finds the lock held when it comes up.
    ASSERT_TRUE(service.TryHold());
    rig.Temp.Write("inbox/b.txt", "beta");
    Start({1, 2});
    rig.Main()->SetRuleActive(false, Rule("2"));
    Select("2");
    // The yes is there so that a deletion that got as far as its question would go through; the
    // single message must be the refusal instead.
    questions.Answers = {{"delete Rule", qbYes}};
    questions.Asked.clear();
    rig.Main()->mniDeleteRule->trigger();
    ASSERT_EQ(questions.Asked.size(), 1);
    EXPECT_TRUE(questions.Asked[0].endsWith("is refused: CorventaXSrv runs the rules of this data folder."));
    // Execute goes to the service; this one has no IPC socket, which is told.
    questions.Asked.clear();
    rig.Main()->mniExecuteAllRules->trigger();
    ASSERT_EQ(questions.Asked.size(), 1);
    EXPECT_TRUE(questions.Asked[0].startsWith("Execute All Rules: CorventaXSrv runs the rules of this data folder "
                                              "and did not take the command: "))
        << questions.Asked[0].toStdString();
    EXPECT_TRUE(Rule("2"));
    // The window must not run the rules itself when the service does not answer: the file is still
    // in the inbox.
    EXPECT_TRUE(QFileInfo::exists(from + "/b.txt"));
}

// Deleting several selected rules: one question for all of them; No to it
// asks for each rule, from the last one of the list up, and No keeps it;
// Yes to it deletes every selected inactive rule without further questions.
TEST_F(RuleCommands, DeleteRulesAsksOnceForAllOrOncePerRuleFromTheLastUp)
{
    Start({1, 2, 3, 4});
    for (const char* id : {"2", "3", "4"}) rig.Main()->SetRuleActive(false, Rule(id));
    // Clears the selection once and then adds rule by rule, so the picks accumulate and their
    // order is the order of the ids given.
    auto selectOnly = [&](const QStringList& ids) {
        QItemSelectionModel* selection = rig.Main()->lstbxMovingRule->selectionModel();
        selection->clearSelection();
        // Picked from the top down or the bottom up: the questions follow the list.
        for (const QString& id : ids)
            selection->select(rig.Main()->RuleModel->IndexOfRule(id), QItemSelectionModel::Select);
    };
    selectOnly({"2", "3"});
    // Each question is matched by a part of its text; the name in it gives rule 3 a yes and rule 2
    // a no.
    questions.Answers = {{"all selected Rules at once", qbNo}, {"delete Rule: Rule 3", qbYes}, {"delete Rule: Rule 2", qbNo}};
    rig.Main()->mniDeleteRules->trigger();
    // Rule 4 is inactive as well but not selected, so no question may name it.
    EXPECT_EQ(questions.Asked, QStringList({"Are you sure you want to delete all selected Rules at once?",
                                            "Are you sure you want to delete Rule: Rule 3",
                                            "Are you sure you want to delete Rule: Rule 2"}));
    EXPECT_FALSE(Rule("3"));
    EXPECT_TRUE(Rule("2")) << "No keeps the rule";
    EXPECT_EQ(StoredIds(rig.Data()), QStringList({"1", "2", "4"}));

    questions.Asked.clear();
    // Rule 2 was kept by the No above and is still inactive, so the yes to all applies to it
    // together with 4.
    selectOnly({"4", "2"});
    questions.Answers = {{"all selected Rules at once", qbYes}};
    rig.Main()->mniDeleteRules->trigger();
    EXPECT_EQ(questions.Asked, QStringList({"Are you sure you want to delete all selected Rules at once?"}));
    EXPECT_FALSE(Rule("2"));
    EXPECT_FALSE(Rule("4"));
    EXPECT_EQ(StoredIds(rig.Data()), QStringList({"1"}));
    EXPECT_FALSE(Store().PathExists("Quillorex\\RuleID4\\DmRuleOptions"));

    // The order in which the rules were picked does not change the order asked.
    ASSERT_TRUE(rig.Main()->AddNewRule(true));
    // Only rule 1 is left, so the two new rules take the lowest free ids, 2 and 3.
    ASSERT_TRUE(rig.Main()->AddNewRule(true));
    for (const char* id : {"2", "3"}) rig.Main()->SetRuleActive(false, Rule(id));
    questions.Asked.clear();
    selectOnly({"2", "3"});
    questions.Answers = {{"all selected Rules at once", qbNo}};
    rig.Main()->mniDeleteRules->trigger();
    selectOnly({"3", "2"});
    rig.Main()->mniDeleteRules->trigger();
    // Each pass asks three questions: the one for all and one per rule. Entries 1 and 2 are
    // therefore the rule questions of the first pass and 4 and 5 those of the second; entries 0
    // and 3 are skipped.
    EXPECT_EQ(questions.Asked.mid(1, 2).join(" | ").toStdString(), questions.Asked.mid(4, 2).join(" | ").toStdString());
    // No rule question has an entry in the table, so each one falls to its default and both rules
    // stay.
    EXPECT_TRUE(Rule("2") && Rule("3")) << "the default answer is No";
}

// A rule switched on elsewhere (the console, the HTTP server, a script) while
// it is selected: the window follows at the next status pass, and its
// display name is no longer edited.
TEST_F(RuleCommands, ARuleEnabledElsewhereIsNoLongerEditableInTheWindow)
{
    Start({1, 2});
    rig.Main()->SetRuleActive(false, Rule("2"));
    Select("2");
    ASSERT_FALSE(rig.Main()->edtMovingRuleShortname->isReadOnly());
    ASSERT_EQ(rig.Main()->mniEnableRule->text(), "Enable Rule");
    // Typed but not yet confirmed: the name is taken over only by the edit's right button, which
    // is clicked after the rule has been switched on.
    rig.Main()->edtMovingRuleShortname->setText("Renamed while off");
    rig.Main()->edtMovingRuleShortnameChange();

    // Goes to the rule itself and not through a window command, so the controls can learn of it
    // only from the status pass below.
    Rule("2")->EnableMovingRule(true);
    ASSERT_TRUE(Rule("2")->DmRuleOptions->Active());
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_TRUE(rig.Main()->edtMovingRuleShortname->isReadOnly());
    EXPECT_TRUE(rig.Main()->mniExecuteRule->isEnabled());
    EXPECT_EQ(rig.Main()->mniEnableRule->text(), "Disable Rule");
    // The name typed before is not given to the running rule.
    rig.Main()->edtMovingRuleShortnameRightButtonClick();
    EXPECT_EQ(Rule("2")->DisplayName(), "Rule 2");
    TRuleOptions stored;
    ASSERT_TRUE(Store().ReadPersistent("Quillorex\\RuleID2\\DmRuleOptions", &stored));
    EXPECT_EQ(stored.DisplayName(), "Rule 2");

    // The same way back: once switched off elsewhere, the name can be edited again after the next
    // pass, and the rule can no longer be executed from the menu.
    Rule("2")->EnableMovingRule(false);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_FALSE(rig.Main()->edtMovingRuleShortname->isReadOnly());
    EXPECT_FALSE(rig.Main()->mniExecuteRule->isEnabled());
}
