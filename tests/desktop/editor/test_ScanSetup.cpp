// The scan setup and the schedule editor on a real configuration database
// and a loaded rule: what Save stores and gives the rule, what Close leaves,
// the refused values, and the editor's schedule round trip and test run.

#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "Persistent.h"
#include "RadioGroup.h"
#include "RuleObject.h"
#include "ScheduleEvents.h"
#include "TFrmScheduleEditor.h"
#include "TfrmScanSetup.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

namespace {

// Plays the scan setup and the schedule editor as a user would, then compares what the rule, the
// storage and the rig hold afterwards. The rig replaces the cycle timer with a plain number behind
// two callbacks. EditScanSetup opens the setup as a modal dialog, and the handler made by Scan
// works on it as well as on a schedule editor opened from inside it. The editor's own tests need
// no rule: they fill a TFrmScheduleEditor through SetSchedule or its controls and read the result
// with UIToSchedule.
struct TScanRig : TEditorRig {
    TScanRig() : TEditorRig({.Active = false})
    {
        // Both callbacks hold a pointer to this rig, so it has to stay where it was built for as
        // long as Context is used.
        Context.CyclusTime = [this] { return Cyclus; };
        Context.SetCyclusTime = [this](int ms) { Cyclus = ms; };
    }
    int Cyclus = 5000;
    TJvScheduledEvents* Events() { return Rule->SlotAs<TJvScheduledEvents>("MRScheduledEvents"); }
};

// Plays the scan setup with work, then presses Save or Close; the schedule
// editor (when one opens) is handed to editor.
std::function<void(QDialog&)> Scan(const std::function<void(TfrmScanSetup&)>& work, bool save,
                                   const std::function<void(TFrmScheduleEditor&)>& editor = {})
{
    // Copies work and editor, because the handler runs after Scan has returned and the temporaries
    // passed to it are gone.
    return [=](QDialog& d) {
        // The setup's Add button opens the schedule editor while the setup is still open, so this
        // handler is then entered again from within work.
        if (auto* e = qobject_cast<TFrmScheduleEditor*>(&d)) {
            if (editor) editor(*e);
            // Presses Save unless the callback has already accepted the editor: it is then hidden
            // with result 1 and left alone.
            if (e->isVisible() || e->result() == 0) e->btnSave->click();
            return;
        }
        auto* f = qobject_cast<TfrmScanSetup*>(&d);
        ASSERT_TRUE(f);
        work(*f);
        if (save) f->btnSave->click();
        // A result of 0 means the dialog has not been accepted, either because save is false or
        // because Save was refused. Close then ends it, so that the modal run can return.
        if (f->result() == 0) f->btnClose->click();
    };
}

}  // namespace

TEST(ScanSetup, SaveStoresTheExactValuesAndGivesThemToTheRule)
{
    TScanRig rig;
    // Not a whole number of seconds on purpose: a setup that rounded would store 2,000 or 3,000
    // although the value was not touched.
    rig.Rule->DmRuleOptions->SetScanTime(2500);
    rig.Prompt.OnModal = Scan(
        [](TfrmScanSetup& f) {
            EXPECT_DOUBLE_EQ(f.edtMRScanTime->value(), 2.5) << "2,500 ms is shown as it is";
            f.rgpScanTime->SetItemIndex(1);
            // This box is the cycle time in seconds, while the storage and the rig hold
            // milliseconds: 10 becomes 10,000. The rule's own time is in edtMRScanTime.
            f.edtScanTime->setValue(10);
            f.cmbThreadPriority->setCurrentIndex(1);
            f.edtMaxFilesAtOnce->setValue(40);
            f.cmbRuleInfoSort->setCurrentIndex(5);
            f.cbxUseMRScheduledEvents->setChecked(true);
        },
        true);
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    TJvCustomAppStorage& s = rig.Settings();
    EXPECT_EQ(s.ReadInteger("Quillorex\\Options\\CyclusTime"), 10000);
    EXPECT_EQ(rig.Cyclus, 10000) << "the cycle timer takes it at once";
    const TRuleOptions& o = *rig.Rule->DmRuleOptions;
    EXPECT_EQ(o.ScanTime(), 2500) << "saved unchanged, the scan time stays 2,500 ms";
    EXPECT_EQ(o.ScanTimeFunction(), 1);
    EXPECT_EQ(o.Priority(), 1);
    EXPECT_EQ(o.MaxFilesAtOnce(), 40);
    EXPECT_EQ(o.RuleInfoSort(), 5);
    EXPECT_TRUE(o.UseScheduledEvents());
    // The checks above read the live rule; this one is loaded from the database and shows that the
    // values were stored too.
    auto fresh = rig.LoadAfresh();
    EXPECT_EQ(fresh->DmRuleOptions->ScanTime(), 2500);
    EXPECT_EQ(fresh->DmRuleOptions->Priority(), 1);
    EXPECT_TRUE(fresh->DmRuleOptions->UseScheduledEvents());
}

TEST(ScanSetup, RefusedValuesKeepTheDialogOpenAndStoreNothing)
{
    struct TCase {
        const char* Name;
        double RuleSeconds;
        const char* Reason;
    };
    // Both values lie between zero and the smallest allowed time: 500 ms and 1 ms. Zero itself is
    // accepted and has its own test.
    for (const TCase& c :
         {TCase{"half a second", 0.5, "at least 1 second"}, TCase{"one ms", 0.001, "at least 1 second"}}) {
        // A new rig for each case, so that one case's questions and stored rows do not count for
        // the next.
        TScanRig rig;
        const QStringList rows = rig.StoredRows();
        bool stayedOpen = false;
        rig.Prompt.OnModal = Scan(
            [&](TfrmScanSetup& f) {
                f.rgpScanTime->SetItemIndex(1);
                f.edtMRScanTime->setValue(c.RuleSeconds);
                f.btnSave->click();
                // Has to be read here, right after the refused Save: Scan presses Close as soon as
                // this function returns, and result() would no longer tell the two apart.
                stayedOpen = f.result() == 0 && !f.SaveScanSetup;
            },
            false);
        EXPECT_FALSE(EditScanSetup(rig.Context, nullptr)) << c.Name;
        EXPECT_TRUE(stayedOpen) << c.Name;
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Reason)) << c.Name;
        // The whole set of stored rows is compared, so a save that wrote some values before
        // refusing would be noticed.
        EXPECT_EQ(rig.StoredRows(), rows) << c.Name;
    }
}

TEST(ScanSetup, ZeroSecondsStoresZeroAndLeavesTheRuleTimerOff)
{
    TScanRig rig;
    rig.Prompt.OnModal = Scan(
        [](TfrmScanSetup& f) {
            f.rgpScanTime->SetItemIndex(1);
            // Zero is not refused as 0.5 is: it is stored, and the rule's timer stays off.
            f.edtMRScanTime->setValue(0);
        },
        true);
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    EXPECT_EQ(rig.Rule->DmRuleOptions->ScanTime(), 0);
    EXPECT_FALSE(rig.Rule->tmrMRScan->isActive()) << "a 0 ms timer would spin";
}

TEST(ScanSetup, AnActiveRuleOpensNothing)
{
    TEditorRig rig({.Active = true});
    // Only there to end a dialog if one should open; the count of modal dialogs below must stay 0.
    rig.Prompt.OnModal = [](QDialog& d) { d.reject(); };
    EXPECT_FALSE(EditScanSetup(rig.Context, nullptr));
    EXPECT_EQ(rig.Prompt.Modals, 0);
}

TEST(ScanSetup, EventsAddedOrDeletedAndClosedNeverReachTheRule)
{
    TScanRig rig;
    // One stored event to delete.
    rig.Prompt.OnModal = Scan([](TfrmScanSetup& f) { f.btnAddScheduledEvents->click(); }, true);
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    ASSERT_EQ(rig.Events()->Count(), 1);
    EXPECT_EQ(rig.Events()->Event(0)->Name(), "Schedule 0") << "an empty name is Schedule + index";
    EXPECT_TRUE(rig.Events()->Event(0)->CountMissedEvents);
    // Taken after the first save, so the comparison at the end covers only what the closed dialog
    // might have changed.
    const QStringList rows = rig.StoredRows();
    TRuleOptions before;
    // Copies the values into a separate object; a pointer to the rule's options would follow their
    // changes and prove nothing.
    Published::Assign(&before, rig.Rule->DmRuleOptions);

    rig.Prompt.Answers = {{"Are you sure?", qbYes}};
    rig.Prompt.OnModal = Scan(
        [](TfrmScanSetup& f) {
            f.btnAddScheduledEvents->click();
            // Row 0 is the stored event and not the one just added. Deleting it makes the dialog's
            // list differ from the rule's although both have one entry.
            f.LBScheduledEvents->setCurrentRow(0);
            f.btnDelScheduledEvents->click();
            EXPECT_EQ(f.LBScheduledEvents->count(), 1) << "the copy lost one, gained one";
            f.edtScanTime->setValue(99);
        },
        false);
    EXPECT_FALSE(EditScanSetup(rig.Context, nullptr));
    ASSERT_EQ(rig.Events()->Count(), 1);
    EXPECT_EQ(rig.Events()->Event(0)->Name(), "Schedule 0");
    EXPECT_EQ(rig.StoredRows(), rows);
    EXPECT_TRUE(Published::Equal(&before, rig.Rule->DmRuleOptions));
    // The 5,000 was stored by the first save. A default of -1 tells a missing entry from the right
    // value, and 99,000 would mean that the closed dialog had been stored.
    EXPECT_EQ(rig.Settings().ReadInteger("Quillorex\\Options\\CyclusTime", -1), 5000);
}

TEST(ScanSetup, DeleteAsksAndNoKeepsTheEvent)
{
    TScanRig rig;
    rig.Prompt.OnModal = Scan(
        [](TfrmScanSetup& f) {
            f.btnAddScheduledEvents->click();
            f.LBScheduledEvents->setCurrentRow(0);
            f.btnDelScheduledEvents->click();  // the default answer: No
        },
        true);
    // Save is pressed here, so a deletion carried out despite the answer No would leave the rule
    // with no event.
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    EXPECT_TRUE(rig.Prompt.WasAsked("Are you sure?"));
    EXPECT_EQ(rig.Events()->Count(), 1);
}

TEST(ScanSetup, ChangeNotificationWatchesOnlyWhileScanningIsOn)
{
    TScanRig rig;
    // Switched off before Save, since that is when the rule takes over the new setting and could
    // start watching.
    RuleEnv().Scanning.store(false);
    rig.Prompt.OnModal = Scan([](TfrmScanSetup& f) { f.cbxUseMRChangeNotify->setChecked(true); }, true);
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    // This flag belongs to RuleEnv() and not to the rig, so it is put back for the tests that
    // follow.
    RuleEnv().Scanning.store(true);
    auto* notify = rig.Rule->SlotAs<TdmChangeNotify>("DmChangeNotify");
    ASSERT_TRUE(notify);
    // Two different things: Active() on the module is the setting, which must be on, while the
    // ChangeNotifier does the watching. The notifier may not exist yet, which counts as not
    // watching.
    EXPECT_TRUE(notify->Active());
    EXPECT_FALSE(notify->ChangeNotifier && notify->ChangeNotifier->Active())
        << "no watching while scanning is off";
    EXPECT_TRUE(rig.Settings().ReadBoolean(rig.Rule->RuleIdPath + "DmChangeNotify\\Active", false));
}

TEST(ScanSetup, StabilizeWarnsWhenChangeNotifyIsTicked)
{
    TScanRig rig;
    TfrmScanSetup f;
    f.MyStabilize = true;
    // click() also emits clicked, as a user's press does; setChecked would emit only toggled.
    f.cbxUseMRChangeNotify->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("Please disable 'Stabilize File' when using this option"));
    // The message is a warning and not a refusal: the option is taken and the box that depends on
    // it can be used.
    EXPECT_TRUE(f.cbxChangeNotifyForceScan->isEnabled());
}

TEST(ScanSetup, AStoredIndexOutsideTheListIsKept)
{
    TRuleOptions o;
    // Values beyond the entries of the combo boxes. They cannot be shown, so the box has no
    // selection, and writing its index back would turn the 9 into -1.
    o.SetPriority(9);
    o.SetRuleInfoSort(12);
    TdmChangeNotify n;
    TfrmScanSetup f;
    f.Load(o, n, 5000);
    EXPECT_EQ(f.cmbThreadPriority->currentIndex(), -1);
    TRuleOptions back;
    TdmChangeNotify nb;
    int cyclus = 0;
    // Stores into new objects, so the 9 and the 12 must come from the dialog and cannot be left
    // over from o.
    f.Store(back, nb, cyclus);
    EXPECT_EQ(back.Priority(), 9);
    EXPECT_EQ(back.RuleInfoSort(), 12);
}

// --- the schedule editor

TEST(ScheduleEditor, IntervalsAreShownInTheirLargestWholeUnit)
{
    struct TCase {
        uint32_t Ms;
        int Number;
        const char* Unit;
    };
    // The unit is the largest that divides the interval without a rest. 90 minutes is one and a
    // half hours, so it stays in minutes; 1,500 ms is no whole number of seconds, so it stays in
    // milliseconds; 7,200,000 ms is exactly 2 hours.
    for (const TCase& c : {TCase{90 * 60000, 90, "Minutes"}, TCase{1500, 1500, "Milliseconds"},
                           TCase{2 * 3600000, 2, "Hours"}, TCase{45000, 45, "Seconds"}}) {
        IJclSchedulePtr s = CreateSchedule();
        s->SetRecurringType(srkDaily);
        s->DayFrequency().SetStartTime(0);
        // The last millisecond of the day: 24 * 3,600,000 - 1.
        s->DayFrequency().SetEndTime(86399999);
        s->DayFrequency().SetInterval(c.Ms);
        TFrmScheduleEditor e;
        e.SetSchedule(s);
        EXPECT_TRUE(e.rbFreqInterval->isChecked());
        EXPECT_EQ(e.edtFreqInterval->value(), c.Number) << c.Ms;
        EXPECT_EQ(e.cmbFreqIntervalUnit->currentText(), c.Unit) << c.Ms;
        QString error;
        // A null result means the input was refused, with the reason in error. Reading the
        // controls back must give the same number of milliseconds, so showing a unit loses
        // nothing.
        IJclSchedulePtr back = e.UIToSchedule(error);
        ASSERT_TRUE(back) << error.toStdString();
        EXPECT_EQ(back->DayFrequency().Interval(), c.Ms);
    }
}

TEST(ScheduleEditor, OneShotStoresEndDateAtStartAndOneFireAtStartTime)
{
    TFrmScheduleEditor e;
    e.rbOneShot->setChecked(true);
    e.dtpStartDate->setDate(QDate(2030, 5, 6));
    e.dtpStartTime->setTime(QTime(7, 8, 9));
    QString error;
    IJclSchedulePtr s = e.UIToSchedule(error);
    ASSERT_TRUE(s) << error.toStdString();
    EXPECT_EQ(s->EndType(), sekDate);
    EXPECT_EQ(s->EndDate(), s->StartDate());
    // Times of day are milliseconds since midnight: 7 * 3,600 + 8 * 60 + 9 is 25,689 seconds, so
    // 25,689,000. An end equal to the start leaves room for a single event.
    EXPECT_EQ(s->DayFrequency().StartTime(), uint32_t((7 * 3600 + 8 * 60 + 9) * 1000));
    EXPECT_EQ(s->DayFrequency().EndTime(), s->DayFrequency().StartTime());
}

TEST(ScheduleEditor, ARejectedValueKeepsTheEditorOpenAndTheScheduleUntouched)
{
    struct TCase {
        const char* Name;
        std::function<void(TFrmScheduleEditor&)> Set;
        const char* Message;
    };
    // Each case also picks a type other than one-shot, which the check on the given schedule
    // further down depends on.
    const TCase cases[] = {
        {"no weekday",
         [](TFrmScheduleEditor& e) {
             e.rbWeekly->setChecked(true);
             for (QCheckBox* c : e.cbxWeekDays) c->setChecked(false);
         },
         "At least one day of the week should be specified"},
        {"day 32",
         [](TFrmScheduleEditor& e) {
             e.rbMonthly->setChecked(true);
             // The box has to accept 32 for this case to work: the editor checks the range itself
             // when it saves.
             e.edtMonthlyDay->setValue(32);
         },
         "Day values should fall in the range 1 .. 31"},
        {"interval 0",
         [](TFrmScheduleEditor& e) {
             e.rbDaily->setChecked(true);
             e.rbDailyInterval->setChecked(true);
             e.edtDailyInterval->setValue(0);
         },
         "Interval should be larger than 0"},
        {"end before start",
         [](TFrmScheduleEditor& e) {
             e.rbDaily->setChecked(true);
             e.rbFreqInterval->setChecked(true);
             e.dtpFreqFrom->setTime(QTime(10, 0));
             e.dtpFreqTo->setTime(QTime(9, 0));
         },
         "End time can not be before start time"},
        {"index text",
         [](TFrmScheduleEditor& e) {
             e.rbMonthly->setChecked(true);
             e.rbMonthlyIndex->setChecked(true);
             // The box can be typed into, so text that is no number reaches the editor and is
             // named in its message.
             e.cmbMonthlyIndexValue->setEditText("x");
         },
         "'x' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        // The prompt is local to the loop, so it is taken out again at the end of each turn,
        // before it is destroyed.
        TTestPrompt prompt;
        SetEditorPrompt(&prompt);
        IJclSchedulePtr given = CreateSchedule();
        const TTimeStamp start = given->StartDate();
        TFrmScheduleEditor e;
        e.SetSchedule(given);
        c.Set(e);
        e.btnSaveClick();
        EXPECT_TRUE(prompt.WasAsked(c.Message)) << c.Name;
        EXPECT_EQ(e.result(), 0) << c.Name << ": the editor stays open";
        EXPECT_EQ(e.Schedule(), given) << c.Name;
        // A new schedule is one-shot, and every case above selects another type. An editor that
        // wrote into the given schedule before checking its input would show up here.
        EXPECT_EQ(given->RecurringType(), srkOneShot) << c.Name << ": the given schedule is not written";
        EXPECT_EQ(given->StartDate(), start) << c.Name;
        SetEditorPrompt(nullptr);
    }
}

TEST(ScheduleEditor, MonthlyAndYearlyIndexValuesRoundTrip)
{
    IJclSchedulePtr s = CreateSchedule();
    s->SetRecurringType(srkYearly);
    s->Yearly().SetIndexKind(sikFriday);
    // -1 stands for the last one in the month. The editor shows it as the word "Last" and has to
    // turn that back into -1, where the other values are plain numbers.
    s->Yearly().SetIndexValue(-1);
    s->Yearly().SetMonth(11);
    s->Yearly().SetInterval(2);
    TFrmScheduleEditor e;
    e.SetSchedule(s);
    EXPECT_EQ(e.cmbYearlyIndexValue->currentText(), "Last");
    EXPECT_EQ(e.cmbYearlyIndexKind->currentText(), "friday");
    QString error;
    IJclSchedulePtr back = e.UIToSchedule(error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->Yearly().IndexKind(), sikFriday);
    EXPECT_EQ(back->Yearly().IndexValue(), -1);
    EXPECT_EQ(back->Yearly().Month(), 11u);
    EXPECT_EQ(back->Yearly().Interval(), 2u);
}

TEST(ScheduleEditor, TestRunAddsLinesInBatchesAndStopsAtItsLimit)
{
    TFrmScheduleEditor e;
    e.rbDaily->setChecked(true);
    e.rbFreqInterval->setChecked(true);
    // One event every second, on every day, does not run out by itself, so only the limit can end
    // the run.
    e.edtFreqInterval->setValue(1);
    e.cmbFreqIntervalUnit->setCurrentIndex(1);  // every second: endless
    e.btnTestClick();
    EXPECT_TRUE(e.Busy());
    EXPECT_FALSE(e.btnSave->isEnabled());
    EXPECT_EQ(e.btnTest->text(), "Stop");
    // The click only starts the run; the lines come later, once events are processed. An empty
    // text box already counts as one block, so 1 means no line yet.
    EXPECT_EQ(e.mmLog->blockCount(), 1) << "no line before the first tick";
    ASSERT_TRUE(WaitFor([&] { return !e.Busy(); }, std::chrono::seconds(60)));
    // One block for each event and none left over: a line break after the last line would add an
    // empty block and make it one more than the limit.
    EXPECT_EQ(e.mmLog->blockCount(), TFrmScheduleEditor::TestLimit);
    EXPECT_EQ(e.lblTestState->text(), "Stopped after 10000 events");
    EXPECT_TRUE(e.btnSave->isEnabled());
    EXPECT_EQ(e.btnTest->text(), " Run");
    EXPECT_TRUE(e.mmLog->toPlainText().startsWith("00001 (0001): "));
}

TEST(ScheduleEditor, SecondClickStopsTheRun)
{
    TFrmScheduleEditor e;
    e.rbDaily->setChecked(true);
    e.rbFreqInterval->setChecked(true);
    e.btnTestClick();
    // The same handler stops a run that is going on. No events are processed between the two
    // calls, so the run ends before its first tick.
    e.btnTestClick();
    EXPECT_FALSE(e.Busy());
    EXPECT_EQ(e.lblTestState->text(), "Stopped");
}

TEST(ScheduleEditor, TestLineFormat)
{
    // The numbers are padded with zeros to five and four digits, the day comes before the month,
    // and the milliseconds take three digits: 6 becomes ".006".
    EXPECT_EQ(ScheduleTestLine(3, 1, MakeStamp(2024, 2, 9, 13, 4, 5, 6)),
              "00003 (0001): 09-02-2024@13:04:05.006");
}

TEST(ScanSetup, AStoredEventTheRuleCouldNotReadIsWrittenBackBySave)
{
    TScanRig rig;
    TJvCustomAppStorage& s = rig.Settings();
    // Writes an event's group straight into the storage, as the editor could not make one with an
    // index kind of 99.
    const QString g = rig.Rule->RuleIdPath + "ScheduledEvents\\Event 0\\";
    ASSERT_TRUE(s.WriteString(g + "Eventname", "Broken"));
    ASSERT_TRUE(s.WriteInteger(g + "RecurringType", 3));
    ASSERT_TRUE(s.WriteInteger(g + "MothIndexKind", 99));
    // Without the count the rule would have no sign that there is an event to load.
    ASSERT_TRUE(s.WriteInteger(rig.Rule->RuleIdPath + "ScheduledEvents\\Count", 1));
    // The rig's rule was loaded before the group was written, so it is loaded again. Context must
    // point to the new one as well, or the setup would go on editing the old rule.
    rig.Rule = std::shared_ptr<TDmRule>(rig.LoadAfresh().release());
    rig.Context.SelectedRule = rig.Rule;
    // Makes sure that the event really could not be read; otherwise the test would pass with an
    // ordinary event.
    ASSERT_FALSE(rig.Events()->UnreadGroups().empty());
    rig.Prompt.OnModal = Scan([](TfrmScanSetup& f) { f.btnAddScheduledEvents->click(); }, true);
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));
    EXPECT_TRUE(rig.StoredRows().join('\n').contains("Eventname=Broken")) << "kept, not lost by the save";
    // The event that could not be read and the one just added both count: 1 + 1.
    EXPECT_EQ(s.ReadInteger(rig.Rule->RuleIdPath + "ScheduledEvents\\Count"), 2);
}
