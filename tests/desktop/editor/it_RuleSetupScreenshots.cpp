// Pictures of the scan, schedule, command, precondition and event setups on
// an X display (scripts/screenshots runs this under xvfb-run): every tab,
// the schedule's coming times, refused cells and fields with their reasons,
// the popup. Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "ChangeNotifyModule.h"
#include "DmCommand.h"
#include "DmEvent.h"
#include "DmPrecondition.h"
#include "DmSMTP.h"
#include "EventOptions.h"
#include "EventPopup.h"
#include "RuleObject.h"
#include "ScheduleEvents.h"
#include "TFrmScheduleEditor.h"
#include "TfrmCommandSetup.h"
#include "TfrmEventManager.h"
#include "TfrmExitCodeDestination.h"
#include "TfrmMailServerSetup.h"
#include "TfrmMailSetup.h"
#include "TfrmPreconditionSetup.h"
#include "TfrmScanSetup.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QWindow>

namespace {

// Raised, not made active, and left shown.
bool ShotRaised(QWidget& w, const QString& name)
{
    // The result of showing is not looked at here; the return value is that of the picture alone.
    ShowForShot(w, false);
    return GrabShot(w, name);
}

// One picture per tab, named prefix + the tab's index and text.
bool ShotTabs(QWidget& w, QTabWidget* tabs, const QString& prefix)
{
    bool ok = true;
    for (int i = 0; i < tabs->count(); ++i) {
        // The tab's index goes into the name beside its text, so two tabs with the same text still
        // get separate pictures. With the prefix "setup-scan", a first tab reading "Scan time"
        // would give "setup-scan-0-scan-time".
        tabs->setCurrentIndex(i);
        QString tab = tabs->tabText(i).trimmed().toLower();
        tab.replace(' ', '-');
        // The call stands left of the && on purpose: the other way round, one failed picture would
        // stop the remaining tabs from being taken.
        ok = ShotRaised(w, prefix + "-" + QString::number(i) + "-" + tab) && ok;
    }
    // The window is left hidden, so a caller that wants to go on working with it on screen has to
    // show it again.
    w.hide();
    return ok;
}

}  // namespace

TEST(RuleSetupScreenshots, ScanSetupAndScheduleEditor)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TRuleOptions o;
    o.SetScanTime(2500);
    o.SetScanTimeFunction(1);
    TdmChangeNotify n;
    n.SetActive(true);
    TJvScheduledEvents events;
    for (const char* name : {"Every 90 minutes", "Month end", "Schedule 2"}) events.Add()->SetName(name);
    TfrmScanSetup f;
    // The form gets the address of the list, which is declared before it and therefore outlives
    // it. The pointer is set before the list box is updated.
    f.ScheduledEvents = &events;
    f.UpdateLBScheduledEvents();
    f.Load(o, n, 5000);
    f.resize(560, 420);
    EXPECT_TRUE(ShotTabs(f, f.pclScanSetup, "setup-scan"));

    TFrmScheduleEditor e;
    e.edtName->setText("Every 90 minutes");
    e.rbDaily->setChecked(true);
    e.rbFreqInterval->setChecked(true);
    // Read as minutes, as the name says, 90 between 06:00 and 20:00 gives ten starts in a full
    // day, the last at 19:30. The limit of 40 starts below would then cover four full days.
    e.edtFreqInterval->setValue(90);
    e.dtpFreqFrom->setTime(QTime(6, 0));
    e.dtpFreqTo->setTime(QTime(20, 0));
    e.rbTriggerCount->setChecked(true);
    e.edtEventCount->setValue(40);
    e.btnTestClick();
    // The test run goes on after the click handler returns, so the picture waits until the editor
    // is no longer busy. Taken sooner, it could show an unfinished log.
    ASSERT_TRUE(WaitFor([&] { return !e.Busy(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(ShotRaised(e, "setup-schedule-editor-daily-test"));
    e.rbMonthly->setChecked(true);
    e.rbMonthlyIndex->setChecked(true);
    e.cmbMonthlyIndexValue->setCurrentIndex(4);
    e.cmbMonthlyIndexKind->setCurrentIndex(5);
    // The log still holds the times of the daily schedule, which would not belong to the monthly
    // settings in the next picture.
    e.mmLog->clear();
    EXPECT_TRUE(ShotRaised(e, "setup-schedule-editor-monthly"));
}

TEST(RuleSetupScreenshots, CommandSetupAndExitCodeTable)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmCommandSetup f;
    std::vector<std::unique_ptr<TDmCommand>> own;
    // The form's list holds plain pointers, while the vector owns the commands. Eleven entries
    // give the rows 0 to 10.
    for (int i = 0; i < 11; ++i) f.cosDmCmdList << own.emplace_back(std::make_unique<TDmCommand>()).get();
    TDmCMDOptions options;
    options.SetUseBefore(true);
    f.cosDmCMDOptions = &options;
    f.show();
    // The row is chosen before the fields are filled, because they show and edit the selected
    // command.
    f.lbxCmdOption->setCurrentRow(4);
    f.edtCmdAppName->setText("/bin/sh");
    // In the shell call, the word "sh" after the script becomes $0 and %SFN becomes $1. A name
    // that begins with "red" ends with exit code 1, any other with 2.
    f.edtCmdCommandLine->setText("-c 'case \"$1\" in red*) exit 1;; *) exit 2;; esac' sh %SFN");
    f.cbxCmdWaitForTerminate->setChecked(true);
    f.cbxCmdExitCodeDestination->setChecked(true);
    f.resize(820, 460);
    EXPECT_TRUE(ShotTabs(f, f.pclCommand, "setup-command"));
    // Here the macro stands inside the script text itself, whereas the line pictured before hands
    // it over as a separate argument. This is the form that the picture shows as refused.
    f.edtCmdCommandLine->setText("/bin/sh -c 'gzip %SFN'");
    // ShotTabs hid the form after its last picture.
    f.show();
    f.pclCommand->setCurrentIndex(0);
    EXPECT_TRUE(ShotRaised(f, "setup-command-refused-script-macro"));
    f.hide();

    TfrmExitCodeDestination t;
    t.DestinationIds = {1, 2};
    // The lines pair an exit code with a destination id. With the ids 1 and 2 known, the first two
    // lines fit, "x" is not a number and 7 is not among the ids, so the picture has both good and
    // refused cells.
    t.SetLines({"1=1", "2=2", "3=x", "4=7"});
    t.Validate();
    EXPECT_TRUE(ShotRaised(t, "setup-exit-code-table-refused-cells"));
    SetEditorPrompt(nullptr);
}

TEST(RuleSetupScreenshots, PreconditionSetup)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TTempDir temp;
    TDmPrecondition pc;
    pc.SetUseRuleIdNotRunning(true);
    // Several values below are wrong on purpose so that the pages show their reasons: "x" is no
    // rule id, the third exclude date is no number, and the address to include has three parts
    // instead of four.
    pc.SetRuleIdNotRunning("3;x");
    pc.SetUseExcludeDates(true);
    pc.SetExcludeDates(TStringList::FromQStringList({"1704067200", "1735689600", "not a date"}));
    pc.SetUseIncludeIP(true);
    pc.SetIncludeIP("10.0.0");
    pc.SetUseIncludePing(true);
    pc.SetIncludePing("127.0.0.1;::1");
    pc.SetUseFreeDiskSpace(true);
    pc.SetFreeDiskSpaceDir(temp.Path());
    // The start value lies above the stop value, 20 against 10.
    pc.SetFreeDiskSpaceStart(20);
    pc.SetFreeDiskSpaceStop(10);
    pc.SetUseFileExists(true);
    pc.SetFileExists(temp.File("go.flag"));
    TfrmPreconditionSetup f;
    f.Load(pc);
    // Called after Load, when the folder to check is already in the form, and before the first
    // picture.
    f.CheckSpaceFolder(false);
    f.resize(620, 360);
    EXPECT_TRUE(ShotTabs(f, f.pclPrecondition, "setup-precondition"));
}

TEST(RuleSetupScreenshots, EventManagerMailFormsAndPopup)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    TfrmEventManager f;
    std::vector<std::unique_ptr<TDmEvent>> own;
    for (int i = 0; i < 12; ++i) {
        // An event is built for a rule, which is why this test needs the rig. The vector owns the
        // events and the form's list just points to them.
        own.emplace_back(std::make_unique<TDmEvent>(rig.Rule.get()));
        f.uemDmEvtList << own.back().get();
    }
    TDmEventOptions options;
    options.SetUseOnError(true);
    f.uemDmEvtOptions = &options;
    // This is the event that row 1 shows further down. It is filled before the row is selected, so
    // that its values are there to be displayed.
    TDmEvent& e = *own[1];
    e.SetUseMail(true);
    e.DmSMTPevt()->MailData()->Subject = "Transfer failed: %SFN";
    e.SetUseEvtLog(true);
    e.SetEvtLogInfo("Failed %SFN to %DFP");
    e.SetUsePopup(true);
    e.SetPopupInfo("A transfer failed");
    e.SetSoundInfo("/usr/share/sounds/alert.wav");
    f.FillRuleIds({{1, "Invoices to archive"}, {2, "Reports"}});
    f.show();
    f.lbxEvents->setCurrentRow(1);
    // As it opens and at its smallest: every tab in sight.
    EXPECT_TRUE(GrabShot(f, "setup-events-opening-size"));
    const QSize opening = f.size();
    // The opening size is kept aside and put back after the picture at the smallest size.
    f.resize(f.minimumSizeHint());
    EXPECT_TRUE(GrabShot(f, "setup-events-minimum-size"));
    f.resize(opening);
    f.resize(760, 420);
    EXPECT_TRUE(ShotTabs(f, f.pclEvents, "setup-events"));
    f.btnPopupTestClick();
    SettleShot();
    // The && tests the popup before it is dereferenced, so a popup that did not appear fails the
    // check instead of crashing the test.
    EXPECT_TRUE(f.Popup() && ShotRaised(*f.Popup(), "setup-events-popup-error"));

    TfrmMailSetup m;
    // The mail form is loaded from the same event, so its picture shows the subject set above.
    m.Load(*e.DmSMTPevt()->MailData());
    EXPECT_TRUE(ShotRaised(m, "setup-mail-message"));
    m.hide();
    TfrmMailServerSetup s;
    TDmSMTP module;
    module.SetEncUserPassword("secret");
    s.Load(&module, module.GetDecUserPassword(), QString(), QString());
    s.resize(520, 420);
    EXPECT_TRUE(ShotTabs(s, s.pclMailServer, "setup-mail-server"));
    TfrmEventCopy c;
    EXPECT_TRUE(ShotRaised(c, "setup-events-copy"));
}
