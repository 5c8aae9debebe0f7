// What the setups store is what CorventaXSrv acts on: a rule whose "Before"
// command (set in the command setup, with its exit-code table) sends each
// file to one of two folder destinations, started only by a schedule made in
// the scan setup; a second rule kept from running by an exclude date set in
// the precondition setup.

#include "AppStorage.h"
#include "RadioGroup.h"
#include "RuleObject.h"
#include "TFrmScheduleEditor.h"
#include "TfrmCommandSetup.h"
#include "TfrmExitCodeDestination.h"
#include "TfrmPreconditionSetup.h"
#include "TfrmScanSetup.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>

#include <csignal>

namespace {

// Writes text into a table cell. A cell has no item until one is set, so a missing one is created
// first, and the grid takes ownership of it. The row must already exist, which is why callers
// click the add button before they fill it.
void Cell(QTableWidget* grid, int row, int column, const QString& text)
{
    if (!grid->item(row, column)) grid->setItem(row, column, new QTableWidgetItem);
    grid->item(row, column)->setText(text);
}

}  // namespace

TEST(RuleSetupService, TheServiceActsOnCommandsScheduleAndPreconditionSetHere)
{
    if (!QFileInfo(ServiceBinary()).isExecutable()) GTEST_SKIP() << "the service program is not built";
    // The rules stay inactive while they are being set up and are switched on shortly before the
    // service starts.
    TEditorRig rig({.Active = false});
    TJvCustomAppStorage& s = rig.Settings();
    // The closing slash matters, because file names are appended directly to these paths further
    // down.
    const QString red = rig.Temp.File("red") + "/", blue = rig.Temp.File("blue") + "/";
    const QString in2 = rig.Temp.File("in2") + "/", marker = rig.Temp.File("cycle-ended");
    for (const QString& d : {red, blue, in2}) QDir().mkpath(d);
    // Rule 1 gets a second folder destination, then is read again.
    ASSERT_TRUE(s.WriteString(rig.Rule->RuleIdPath + "DmWINPutID1\\Path", red));
    ASSERT_TRUE(s.WriteString(rig.Rule->RuleIdPath + "DmWINPutID2\\Path", blue));
    rig.Rule->DmRuleOptions->Destinations()->Clear();
    // The number after "ID" is what the exit-code table refers to: 1 leads to the red folder and 2
    // to the blue one.
    rig.Rule->DmRuleOptions->Destinations()->Add("ID1[WIN]" + red);
    rig.Rule->DmRuleOptions->Destinations()->Add("ID2[WIN]" + blue);
    ASSERT_TRUE(s.WritePersistent(rig.Rule->RuleIdPath + "DmRuleOptions", rig.Rule->DmRuleOptions));
    ASSERT_TRUE(s.WriteBoolean(rig.Rule->RuleIdPath + "RunTimeLogger\\Save", true));
    // The rule is read back from the store so that the object matches the paths and options just
    // written. The context must then be pointed at the new object, or the setups would edit the
    // old one.
    rig.Rule = std::shared_ptr<TDmRule>(rig.LoadAfresh(1).release());
    rig.Context.SelectedRule = rig.Rule;
    auto second = rig.AddRule({.Id = 2, .Name = "Not today", .Source = "[WIN]" + in2, .Active = false});
    // The run-time log is saved because the last check reads it to learn why rule 2 did nothing.
    ASSERT_TRUE(s.WriteBoolean(second->RuleIdPath + "RunTimeLogger\\Save", true));
    TStringList ids;
    ids.Add("1");
    ids.Add("2");
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));

    // The commands.
    rig.Prompt.OnModal = [&](QDialog& d) {
        // The handler runs for nested dialogs too. The click on the exit-code button below opens
        // the table while the command setup is still inside this same handler, so the type of the
        // dialog decides which part runs.
        if (auto* t = qobject_cast<TfrmExitCodeDestination*>(&d)) {
            t->btnAdd->click();
            Cell(t->vleExitCodeDestination, 0, 0, "1");
            Cell(t->vleExitCodeDestination, 0, 1, "1");
            t->btnAdd->click();
            Cell(t->vleExitCodeDestination, 1, 0, "2");
            Cell(t->vleExitCodeDestination, 1, 1, "2");
            t->btnSave->click();
            return;
        }
        auto* f = qobject_cast<TfrmCommandSetup*>(&d);
        ASSERT_TRUE(f);
        f->show();
        // The row is selected first, since the fields belong to the selected command. Moving on to
        // row 10 switches them to another command, and the single save at the end covers both.
        f->lbxCmdOption->setCurrentRow(4);
        f->lbxCmdOption->item(4)->setCheckState(Qt::Checked);
        f->edtCmdAppName->setText("/bin/sh");
        // "red apple.txt" matches red* and gives exit code 1, so it goes to the red folder;
        // "sky.txt" gives 2 and goes to the blue one. The blank in the first name also checks that
        // it reaches the script as one argument.
        f->edtCmdCommandLine->setText("-c 'case \"$1\" in red*) exit 1;; *) exit 2;; esac' sh %SFN");
        f->cbxCmdWaitForTerminate->setChecked(true);
        f->cbxCmdExitCodeDestination->setChecked(true);
        f->btnCmdExitCodeDestination->click();
        f->lbxCmdOption->setCurrentRow(10);
        f->lbxCmdOption->item(10)->setCheckState(Qt::Checked);
        f->edtCmdAppName->setText("/usr/bin/touch");
        // This command creates the marker file, by which the test can tell from outside that a
        // cycle has ended.
        f->edtCmdCommandLine->setText(marker);
        f->cbxCmdWaitForTerminate->setChecked(true);
        f->btnSave->click();
    };
    ASSERT_TRUE(EditRuleCommands(rig.Context, nullptr));

    // The schedule: every second, the rule's own and the common timer off.
    rig.Prompt.OnModal = [&](QDialog& d) {
        if (auto* e = qobject_cast<TFrmScheduleEditor*>(&d)) {
            e->rbDaily->setChecked(true);
            // A start date of yesterday means that the schedule is already in force when the
            // service comes up.
            e->dtpStartDate->setDate(QDate::currentDate().addDays(-1));
            e->rbFreqInterval->setChecked(true);
            e->edtFreqInterval->setValue(1);
            e->cmbFreqIntervalUnit->setCurrentIndex(1);
            e->edtName->setText("Every second");
            e->btnSave->click();
            return;
        }
        auto* f = qobject_cast<TfrmScanSetup*>(&d);
        ASSERT_TRUE(f);
        // With the other timers off, a file that moves was picked up through the schedule.
        // Otherwise the test could pass without the schedule ever firing.
        f->rgpScanTime->SetItemIndex(2);
        f->cbxUseMRScheduledEvents->setChecked(true);
        f->btnAddScheduledEvents->click();
        f->btnSave->click();
    };
    ASSERT_TRUE(EditScanSetup(rig.Context, nullptr));

    // A precondition that lets rule 1 run (tomorrow excluded), one that stops rule 2 (today).
    auto exclude = [&](const QDate& date) {
        // The date is captured by value because the handler is stored in the rig and outlives this
        // call, while the parameter does not.
        rig.Prompt.OnModal = [date](QDialog& d) {
            auto* f = qobject_cast<TfrmPreconditionSetup*>(&d);
            ASSERT_TRUE(f);
            f->cbxExcludeDates->setChecked(true);
            f->dtpExcludeDate->setDate(date);
            f->btnAddExcludeDate->click();
            f->btnSave->click();
        };
        ASSERT_TRUE(EditRulePrecondition(rig.Context, nullptr));
    };
    // Excluding tomorrow shows that a filled list of dates does not stop a rule by itself; the
    // date has to be today's, as it is for the second rule.
    exclude(QDate::currentDate().addDays(1));
    // The precondition setup edits the rule selected in the context, so the selection moves before
    // the second call.
    rig.Context.SelectedRule = second;
    exclude(QDate::currentDate());
    // The user enables both.
    ASSERT_TRUE(s.WriteBoolean(rig.Rule->RuleIdPath + "DmRuleOptions\\Active", true));
    ASSERT_TRUE(s.WriteBoolean(second->RuleIdPath + "DmRuleOptions\\Active", true));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    // The context, the rig and the test let go of their rules before the service starts; from here
    // on it works from the stored settings.
    rig.Context.SelectedRule.reset();
    rig.Rule.reset();
    second.reset();

    for (const char* n : {"red apple.txt", "sky.txt"}) rig.Temp.Write(QStringLiteral("in/") + n, QByteArray(n));
    rig.Temp.Write("in2/stays.txt", "x");
    QProcess srv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The service is pointed at the rig's data folder, so it reads the settings written above.
    // NOTIFY_SOCKET is removed so that a systemd notification does not reach whatever supervises
    // the test run.
    env.insert("STATE_DIRECTORY", rig.Data);
    env.remove("NOTIFY_SOCKET");
    srv.setProcessEnvironment(env);
    srv.setProcessChannelMode(QProcess::MergedChannels);
    srv.start(ServiceBinary(), {});
    ASSERT_TRUE(srv.waitForStarted(60000));
    // The outcome is kept in a variable instead of being asserted at once, so that the service is
    // stopped first in either case and its output can go into the failure message.
    const bool sorted = WaitFor(
        [&] { return QFileInfo::exists(red + "red apple.txt") && QFileInfo::exists(blue + "sky.txt"); });
    // One more whole cycle, started by the schedule again.
    const bool again = sorted && WaitFor([&] { return QFileInfo::exists(marker); }) &&
                       QFile::remove(marker) && WaitFor([&] { return QFileInfo::exists(marker); });
    ::kill(pid_t(srv.processId()), SIGTERM);
    // The output and the log are read after the process has ended, when nothing more is being
    // written to them.
    ASSERT_TRUE(WaitFor([&] { return srv.state() == QProcess::NotRunning; }));
    const QString output = QString::fromUtf8(srv.readAll());
    ASSERT_TRUE(sorted) << output.toStdString();
    // The marker had to appear, be deleted and appear again, so at least one more cycle ended
    // after the files were sorted.
    EXPECT_TRUE(again);
    // Comparing the whole listing also catches a file that was copied to both folders.
    EXPECT_EQ(QDir(red).entryList(QDir::Files), QStringList{"red apple.txt"});
    EXPECT_EQ(QDir(blue).entryList(QDir::Files), QStringList{"sky.txt"});
    // A file left in place could also mean that rule 2 was never looked at, so the log below has
    // to give the exclude date as the reason.
    EXPECT_TRUE(QFileInfo::exists(in2 + "stays.txt")) << "today is excluded for rule 2";
    const QString log2 = QString::fromUtf8(ReadAll(rig.Data + "/Log/SrvCorventaX.RuleId2.rtl"));
    // The text is matched letter for letter with what the service logs, so its spelling must stay
    // as it is here unless the service changes too.
    EXPECT_TRUE(log2.contains("Current Date in Exlude List, Exit")) << log2.toStdString();
}
