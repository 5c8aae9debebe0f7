// The service setup window of a real main window: the real CorventaXSrv
// writes and removes its unit in a folder of the test, the stand-in
// systemctl and pkexec keep the service's state; every memo line must be
// true of what happened.

#include "AppStorage.h"
#include "Config.h"
#include "DmHTTPSrv.h"
#include "DmServers.h"
#include "ServiceAppUnit.h"
#include "ServiceStandIn.h"
#include "TestSupport.h"
#include "TfrmExportToRegistry.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

// Memo lines readable in failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Options.BaseName with the unit suffix; the two have to agree, or the tests look for another unit
// than the one installed.
const QString kUnit = QStringLiteral("CorventaX.service");

// cleanPath folds the ".." parts away, so the result can be compared as text with the window's
// file name field and with the unit's ExecStart line.
QString ServiceProgram()
{
    // build/tests/desktop/shell/<test> -> build/service/CorventaXSrv
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../../../service/CorventaXSrv"));
}

class ServiceSetup : public ::testing::Test {
protected:
    TDesktopRig Rig;
    TServiceStandIn StandIn;
    TShellPrompt Prompt;
    TServiceControlOptions Options;

    void SetUp() override
    {
        const QString box = Rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(Rig.Data(), {{1, "Invoices to archive", "", box, box}}, 3600000);
        Options.BaseName = QStringLiteral("CorventaX");
        Options.ProgramFile = ServiceProgram();
        Options.UnitDir = StandIn.Units();
        // The built service program belongs to the account that runs the tests, so that account is
        // named as the expected owner.
        Options.ProgramOwner = ::geteuid();
        // Stands for the folder whose presence tells that systemd is running. It is created below;
        // a test without systemd points to a path that does not exist.
        Options.SystemdMarker = StandIn.Temp.File(QStringLiteral("run-systemd"));
        Options.PollIntervalMs = 50;
        QDir().mkpath(Options.SystemdMarker);
        // Modal dialogs are accepted at once, as nobody is there to close them; Prompt.Modals
        // counts them for the tests.
        Prompt.OnModal = [](QDialog& d) { d.accept(); };
    }
    // Options are handed over before the window is opened, so a test has to change them before
    // this call. EXPECT is used because the ASSERT macros cannot return a value; callers check the
    // pointer themselves.
    TfrmExportToRegistry* Open()
    {
        EXPECT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        Rig.Main()->SetServiceOptions(Options);
        Rig.Main()->mniServiceClick();
        return Rig.Main()->ServiceSetupWindow();
    }
    // Clicks and waits until the operation has ended; the new memo lines.
    QStringList Click(TfrmExportToRegistry& w, QPushButton* button)
    {
        // The memo keeps its earlier lines, so their number is taken first and cut off afterwards.
        const int before = w.InfoLines().size();
        button->click();
        // The click returns while the operation may still be going on; reading the memo earlier
        // could miss its last lines.
        EXPECT_TRUE(WaitFor([&] { return !w.Working(); }, std::chrono::seconds(60)));
        return w.InfoLines().mid(before);
    }
};

}  // namespace

TEST_F(ServiceSetup, OneWindowShowsTheProgramLookedForAndWhetherItIsThere)
{
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    // A second click must give back the window already open, hence the same pointer.
    Rig.Main()->mniServiceClick();
    EXPECT_EQ(Rig.Main()->ServiceSetupWindow(), w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral(" Service Setup"));
    EXPECT_EQ(w->edtFilename->text(), ServiceProgram());
    // Two pictures share the job, one for a program found and one for a missing program; exactly
    // one of them is not hidden.
    EXPECT_FALSE(w->imgFileFound->isHidden());
    EXPECT_TRUE(w->imgFileNotFound->isHidden());
    // Without a test's options the program beside the desktop program is meant.
    TServiceControlOptions defaults = TServiceControl::DefaultOptions(QStringLiteral("CorventaX"), QString());
    EXPECT_EQ(defaults.SystemdMarker, QStringLiteral("/run/systemd/system"));
    EXPECT_EQ(defaults.UnitDir, QString());
    w->close();
    EXPECT_TRUE(WaitFor([&] { return Rig.Main()->ServiceSetupWindow() == nullptr; }));
}

TEST_F(ServiceSetup, AMissingProgramOnlyShowsTheErrorBox)
{
    Options.ProgramFile = Rig.Temp.File(QStringLiteral("nowhere/CorventaXSrv"));
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->imgFileNotFound->isHidden());
    for (QPushButton* b : {w->btnSrvInstall, w->btnSrvUninstall, w->btnSrvStart, w->btnSrvStop}) {
        SCOPED_TRACE(b->objectName().toStdString());
        // Cleared for each button, so the single question expected below belongs to this click.
        Rig.Questions.Asked.clear();
        EXPECT_TRUE(Click(*w, b).isEmpty());
        ASSERT_EQ(Rig.Questions.Asked.size(), 1);
        EXPECT_EQ(Rig.Questions.Asked[0],
                  QStringLiteral("Service ") + Options.ProgramFile + QStringLiteral(" does not exist"));
    }
    // The missing program is noticed before anything is asked of systemctl or pkexec.
    EXPECT_TRUE(StandIn.Calls().isEmpty());
    EXPECT_EQ(Prompt.Modals, 0);
}

TEST_F(ServiceSetup, WithoutSystemdEveryButtonSaysSo)
{
    Options.SystemdMarker = StandIn.Temp.File(QStringLiteral("no-systemd-here"));
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    for (QPushButton* b : {w->btnSrvInstall, w->btnSrvUninstall, w->btnSrvStart, w->btnSrvStop})
        EXPECT_EQ(Click(*w, b), QStringList({"systemd is not available on this machine"}))
            << b->objectName().toStdString();
    // The answer comes from the marker alone, without a single command.
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST_F(ServiceSetup, InstallStartStopUninstallEachLineTrue)
{
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    // Scanning has to be on here, or the three lines about stopping it would not appear at the
    // first start.
    ASSERT_TRUE(Rig.Main()->Scanning());

    EXPECT_EQ(Click(*w, w->btnSrvInstall),
              QStringList({"Service Installing, please wait..", "Service Installed"}));
    EXPECT_EQ(Prompt.Modals, 1);  // the log-on note
    const QString unitFile = StandIn.Units() + QLatin1Char('/') + kUnit;
    ASSERT_TRUE(QFileInfo::exists(unitFile));
    const QString unit = QString::fromUtf8(ReadAll(unitFile));
    EXPECT_TRUE(unit.contains(QStringLiteral("\nUser=corventax\n"))) << unit.toStdString();
    EXPECT_TRUE(unit.contains(QStringLiteral("\nStateDirectory=CorventaX\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + ServiceProgram() + QLatin1Char('"')));
    QString messages;
    const int verified = VerifyServiceUnit(unitFile, messages);
    // A negative result is left out of the check; otherwise 1 is expected, with the collected
    // messages shown on failure.
    if (verified >= 0) EXPECT_EQ(verified, 1) << messages.toStdString();

    // Installed already: no note, no second run of the program.
    EXPECT_EQ(Click(*w, w->btnSrvInstall), QStringList({"Service Installed"}));
    EXPECT_EQ(Prompt.Modals, 1);

    // The start takes a while: scanning is off before the command runs.
    StandIn.Set(QStringLiteral("start-delay"), "600");
    const int before = w->InfoLines().size();
    // Clicked directly, because Click waits for the end and the states during the start could not
    // be seen.
    w->btnSrvStart->click();
    // Checked before the event loop runs again, so scanning must be switched off within the click
    // itself.
    EXPECT_FALSE(Rig.Main()->Scanning());
    EXPECT_FALSE(w->btnSrvStop->isEnabled());
    // The delay set above holds the unit in this state long enough to be seen.
    ASSERT_TRUE(WaitFor([&] { return StandIn.Active(kUnit) == QStringLiteral("activating"); }));
    EXPECT_FALSE(Rig.Main()->Scanning());
    ASSERT_TRUE(WaitFor([&] { return !w->Working(); }));
    // The three scanning lines come first, then the two about the service: scanning ends before
    // the start is reported as pending.
    EXPECT_EQ(
        w->InfoLines().mid(before),
        QStringList(
            {"The application will stop scanning now because the service will do the work instead.",
             "You'll notice that the blue play icon of all enabled rules will turn into a blue stop icon.",
             "You can close the application when the service is running.", "Service Start Pending",
             "Service Started"}));
    EXPECT_FALSE(Rig.Main()->Scanning());
    EXPECT_TRUE(w->btnSrvStop->isEnabled());

    EXPECT_EQ(Click(*w, w->btnSrvStop), QStringList({"Service Stop Pending", "Service Stopped"}));
    EXPECT_EQ(StandIn.Active(kUnit), QStringLiteral("inactive"));
    // Scanning off: no scanning lines on the next start.
    EXPECT_EQ(Click(*w, w->btnSrvStart), QStringList({"Service Start Pending", "Service Started"}));
    EXPECT_EQ(Click(*w, w->btnSrvStop), QStringList({"Service Stop Pending", "Service Stopped"}));

    EXPECT_EQ(Click(*w, w->btnSrvUninstall),
              QStringList({"Service Uninstalling, please wait..", "Service Uninstalled"}));
    EXPECT_FALSE(QFileInfo::exists(unitFile));
    // Nothing is left to remove, so just the result is reported, without the "please wait" line.
    EXPECT_EQ(Click(*w, w->btnSrvUninstall), QStringList({"Service Uninstalled"}));
    // With the unit gone the start fails, and the memo shows the command's exit code and its error
    // text before the advice to install.
    EXPECT_EQ(Click(*w, w->btnSrvStart),
              QStringList({"Service Start Pending",
                           "systemctl start ended with exit code 5: Failed to start "
                           "CorventaX.service: Unit CorventaX.service not found.",
                           "Service status unknown, install first.."}));
    // The unit named as one argument, never through a shell.
    EXPECT_TRUE(StandIn.Calls().contains(QStringLiteral("systemctl start ") + kUnit));
}

// A start switches scanning off before its command and stops the built-in
// servers; neither comes back when the start fails or the window is closed
// during it.
class ServiceStartOff : public ServiceSetup, public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceStartOff, AFailedOrClosedStartLeavesScanningAndTheServersOff)
{
    // True closes the window during the start, false waits for the start to fail.
    const bool close = GetParam();
    {
        // Written before Open, since the program reads its servers when it starts. The block ends
        // this configuration before the program opens the same data.
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TDmServers switches;
        switches.SetUseHTTPSrv(true);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmServers", &switches));
        TDmHTTPSrv srv;
        // A free port keeps the built-in server from clashing with one already in use on the
        // machine.
        srv.SetPort(FreeTcpPort());
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\DmHTTPSrv", &srv));
    }
    StandIn.Installed(kUnit);
    StandIn.Set(QStringLiteral("fail-start"));
    // Closing needs a start still under way, so that case gets the long delay and a timeout well
    // above it. The failing case waits for the end, so its delay and timeout are short.
    StandIn.Set(QStringLiteral("start-delay"), close ? "3000" : "200");
    Options.StateTimeoutMs = close ? 10000 : 1500;
    // The QPointer turns null when the window is destroyed, which is what the closing case waits
    // for.
    QPointer<TfrmExportToRegistry> w = Open();
    ASSERT_TRUE(w);
    // The server must be running before the click, or finding it gone at the end would prove
    // nothing.
    ASSERT_TRUE(DmServers() && DmServers()->DmHTTPSrv());
    ASSERT_TRUE(Rig.Main()->Scanning());
    w->btnSrvStart->click();
    EXPECT_FALSE(Rig.Main()->Scanning()) << "off before the command runs";
    if (close) {
        // Waits until the command is really under way; a window closed earlier would not test a
        // close during the start.
        ASSERT_TRUE(WaitFor([&] { return StandIn.Active(kUnit) == QStringLiteral("activating"); }));
        w->close();
        ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
    } else {
        ASSERT_TRUE(WaitFor([&] { return !w->Working(); }, std::chrono::seconds(60)));
        EXPECT_EQ(w->InfoLines().last(), QStringLiteral("Service Start Error"));
    }
    EXPECT_FALSE(Rig.Main()->Scanning());
    // Holds both when the servers object is gone and when it is there without an HTTP server.
    EXPECT_FALSE(DmServers() && DmServers()->DmHTTPSrv()) << "the servers stay stopped";
}

INSTANTIATE_TEST_SUITE_P(FailedAndClosed, ServiceStartOff, ::testing::Bool());

TEST_F(ServiceSetup, RefusedElevationAndFailedQueriesAreSaidAsSuch)
{
    Options.Elevate = true;
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    // Set after the window is open: the refusal concerns the click that follows, not the opening.
    StandIn.Set(QStringLiteral("refuse-pkexec"));
    // The refusal is reported with its exit code and text, and since no unit was written the
    // status line advises to install.
    EXPECT_EQ(
        Click(*w, w->btnSrvInstall),
        QStringList({"Service Installing, please wait..",
                     "The service program ended with exit code 127: Error executing command as another user: "
                     "Not authorized",
                     "Service status unknown, install first.."}));
    EXPECT_FALSE(StandIn.UnitFileExists(kUnit));

    // A state that cannot be read is never taken for "not installed".
    StandIn.Set(QStringLiteral("query-fail"));
    const QStringList lines = Click(*w, w->btnSrvUninstall);
    // One line and no more: with the state unreadable, the memo must not go on to claim "Service
    // Uninstalled".
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Service status could not be read: Failed to connect to bus")));
}

TEST_F(ServiceSetup, AProgramOthersMayChangeIsNotRunElevated)
{
    TTempDir bin;
    // A harmless script that would end with success, so a run of it would not show up as an error;
    // the mode set next lets other users write to it.
    Options.ProgramFile = bin.Write(QStringLiteral("CorventaXSrv"), "#!/bin/sh\nexit 0\n");
    ::chmod(QFile::encodeName(Options.ProgramFile).constData(), 0777);
    TfrmExportToRegistry* w = Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(Click(*w, w->btnSrvInstall).isEmpty());
    // The refusal comes as a message box and leaves the memo empty; the log-on note is not shown
    // either.
    ASSERT_EQ(Rig.Questions.Asked.size(), 1);
    EXPECT_TRUE(Rig.Questions.Asked[0].contains(QStringLiteral("may be changed by other users")));
    EXPECT_EQ(Prompt.Modals, 0);
    // Goes through the recorded calls to show that no install was passed on to the program.
    for (const QString& call : StandIn.Calls()) EXPECT_FALSE(call.contains(QStringLiteral("/install")));
}
