// What the script editors store is what the service runs: an "On
// Destination" hook saved in the hooks' editor and a script destination
// saved in its setup, both made through their dialogs on a real
// configuration database, run by the real CorventaXSrv on that data folder.

#include "AppStorage.h"
#include "RuleObject.h"
#include "TfrmPscEditor.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddPSC.h"
#include "ScriptEditPage.h"
#include "SqlEditor.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each script creates a folder named after the file it handles, so in/invoice.pdf leaves
// hook-invoice.pdf and dest-invoice.pdf under marks, and the test can tell from outside the
// service which script ran.
TEST(ScriptService, TheServiceRunsTheSavedHookAndTheSavedScriptDestination)
{
    if (!QFileInfo(ServiceBinary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    // The empty source makes the rule watch the rig's In folder. It stays off until both scripts
    // are saved.
    TEditorRig rig({1, "Invoices", {}, false});
    const QString marks = rig.Temp.File("marks");
    QDir().mkpath(marks);
    TDmRule& rule = *rig.Rule;

    // Called from RunModal while EditRuleScripts runs. The cast is unchecked, so this handler must
    // be in place only for the hooks' editor; it is replaced before the next dialog opens.
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& e = static_cast<TfrmPscEditor&>(d);
        e.show();
        e.lbxPSC->setCurrentRow(4);
        e.lbxPSC->item(4)->setCheckState(Qt::Checked);
        e.mmPSCScript->setPlainText("begin\n  CreateDir('" + marks + "/hook-' + psFileName);\n  psExitCode := 1;\nend.");
        e.btnSave->click();
    };
    ASSERT_TRUE(EditRuleScripts(rig.Context, rule, nullptr));

    TfrmSelectDestination window(rig.Context);
    window.ShowRule();
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& p = static_cast<TfrmZuraDoAddPSC&>(d);
        p.show();
        p.ScriptPage->Editor->setPlainText("begin\n  CreateDir('" + marks + "/dest-' + psFileName);\n  psExitCode := 1;\nend.");
        p.btnSave->click();
    };
    window.AddOutputPSC(-1);
    // The folder destination stored by the rig and the new script destination.
    ASSERT_EQ(rule.DmRuleOptions->Destinations()->Count(), 2);

    // The rule on, scanned every second.
    TRuleOptions o;
    // Read back from the database after both dialogs, so that writing the options whole keeps what
    // they saved.
    ASSERT_TRUE(rig.Settings().ReadPersistent(rule.RuleIdPath + "DmRuleOptions", &o));
    o.SetActive(true);
    o.SetScanTimeFunction(0);
    ASSERT_TRUE(rig.Settings().WritePersistent(rule.RuleIdPath + "DmRuleOptions", &o));
    ASSERT_TRUE(rig.Settings().WriteInteger("Quillorex\\Options\\CyclusTime", 1000));

    QProcess srv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STATE_DIRECTORY", rig.Data);
    // Under systemd the tests may inherit this socket, and the service would then report its state
    // to the wrong manager.
    env.remove("NOTIFY_SOCKET");
    srv.setProcessEnvironment(env);
    srv.setProcessChannelMode(QProcess::MergedChannels);
    srv.start(ServiceBinary(), {});
    ASSERT_TRUE(srv.waitForStarted(60000));
    QString output;
    rig.Temp.Write("in/invoice.pdf", "PDF");
    // All three signs are needed: both marks and the file in Out. Reading the output at each poll
    // also paces the loop.
    const bool done = WaitFor(
        [&] {
            srv.waitForReadyRead(50);
            output += QString::fromLocal8Bit(srv.readAll());
            return QFileInfo(marks + "/hook-invoice.pdf").isDir() && QFileInfo(marks + "/dest-invoice.pdf").isDir() &&
                   QFileInfo::exists(rig.Out + "invoice.pdf");
        },
        std::chrono::seconds(90));
    ::kill(pid_t(srv.processId()), SIGTERM);
    srv.waitForFinished(60000);
    output += QString::fromLocal8Bit(srv.readAll());
    EXPECT_TRUE(done) << output.toStdString();
    // Checked one by one so that a timeout shows which script did not run.
    EXPECT_TRUE(QFileInfo(marks + "/hook-invoice.pdf").isDir());
    EXPECT_TRUE(QFileInfo(marks + "/dest-invoice.pdf").isDir());
    EXPECT_EQ(srv.exitCode(), 0) << output.toStdString();
}

}  // namespace
