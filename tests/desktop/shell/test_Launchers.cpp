// The main window's launchers on a real configuration: the one guard of
// the rule setups (edit mark while the dialog is open, checked again after
// it), the setups still to come, help, the about box and the network-drive
// window over the engine's drive module with a stand-in mount command.

#include "AppStorage.h"
#include "Config.h"
#include "NetworkDrive.h"
#include "NetworkMount.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "TfrmAbout.h"
#include "TfrmNetworkDriveSetup.h"
#include "TfrmRulePar.h"
#include "UnitTypesRuleOptions.h"
#include "UserGuide.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

class Launchers : public ::testing::Test {
protected:
    TDesktopRig Rig;
    void SetUp() override
    {
        const QString box = Rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(Rig.Data(),
                   {{1, "Invoices to archive", "", box, box}, {2, "Scans to share", "", box, box}}, 3600000);
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TRuleOptions o;
        ASSERT_TRUE(config->AppDBStore().ReadPersistent("Quillorex\\RuleID2\\DmRuleOptions", &o));
        o.SetActive(false);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\RuleID2\\DmRuleOptions", &o));
    }
    void Start()
    {
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        Rig.Main()->SelectRule("2");
    }
};

TEST_F(Launchers, AnActiveRulesSetupsAskToDisableItFirstAndHelpOpensTheGuide)
{
    Start();
    TfrmMain& main = *Rig.Main();
    // An active rule's setups stay enabled and ask, as the flow bar does;
    // No opens nothing and leaves the rule running.
    main.SelectRule("1");
    TShellPrompt person;
    QStringList opened;
    person.OnModal = [&](QDialog& dialog) {
        opened << dialog.objectName();
        dialog.reject();
    };
    for (QAction* a : {main.mniScanSetup, main.mniLogging, main.mniRuleEvents}) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_TRUE(a->isEnabled());
        Rig.Questions.Asked.clear();
        a->trigger();
        EXPECT_EQ(Rig.Questions.Asked, QStringList({"Disable Moving Rule First. Do it now?"}));
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(main.SelectedRule()->DmRuleOptions->Active());
    }
    // Yes disables the rule and opens the setup.
    Rig.Questions.Answers = {{"Disable Moving Rule First", qbYes}};
    main.mniScanSetup->trigger();
    EXPECT_FALSE(main.SelectedRule()->DmRuleOptions->Active());
    EXPECT_EQ(opened.size(), 1);
    Rig.Questions.Answers.clear();

    // Help opens the user guide in the desktop's browser; without the guide
    // it says so, and when the desktop cannot open it, where it is.
    Rig.Questions.Asked.clear();
    const QString guide = Rig.Temp.File("guide/index.html");
    SetUserGuideFile(guide);
    main.mniHelp->trigger();
    EXPECT_EQ(Rig.Questions.Asked, QStringList({"Help is not available"}));
    QDir().mkpath(Rig.Temp.File("guide"));
    Rig.Temp.Write("guide/index.html", "<html></html>");
    {
        TUrlCatcher urls;
        Rig.Questions.Asked.clear();
        main.mniHelp->trigger();
        EXPECT_EQ(urls.Opened, QStringList{guide});
        EXPECT_TRUE(Rig.Questions.Asked.isEmpty()) << Rig.Questions.Asked.join("|").toStdString();
        urls.Refuse();
        main.mniHelp->trigger();
        EXPECT_EQ(Rig.Questions.Asked, QStringList({"The user guide could not be opened: " + guide}));
    }
    SetUserGuideFile(QString());
    EXPECT_EQ(main.mniHelp->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(Launchers, ScanPreconditionEventsCommandsAndMailSetupOpenTheirDialogs)
{
    Start();
    TfrmMain& main = *Rig.Main();
    TShellPrompt person;
    QStringList opened;
    person.OnModal = [&](QDialog& dialog) {
        opened << dialog.objectName();
        if (dialog.objectName() != "frmMailServerSetup") {
            EXPECT_TRUE(main.SelectedRule()->Editing()) << "the rule carries the edit mark";
        }
        dialog.reject();
    };
    for (QAction* a : {main.mniScanSetup, main.mniPrecondition, main.mniRuleEvents, main.mniCommand,
                       main.mniCommonSMTPSetup})
        a->trigger();
    EXPECT_EQ(opened, QStringList({"frmScanSetup", "frmPreconditionSetup", "frmEventManager", "frmCommandSetup",
                                   "frmMailServerSetup"}));
    EXPECT_FALSE(main.SelectedRule()->Editing());
}

// The event and script setups show the start-up information window on top
// while they write (the script setup centred on the main window); the
// command setup does not.
TEST_F(Launchers, EventAndScriptSavesShowTheStartupInformationWhileTheyWrite)
{
    Start();
    TfrmMain& main = *Rig.Main();
    TJvCustomAppStorage& store = main.Config()->AppDBStore();
    const QString root = main.SelectedRule()->RuleIdPath;
    TRuleEditContext& context = main.EditContext();
    const auto show = context.ShowStartupInformation;
    ASSERT_TRUE(show);
    struct TSeen {
        int Shown = 0;
        bool OnTop = false, Centred = false, StoredBefore = true, StoredAfter = false, GoneAfter = false;
    } seen;
    QString options;
    context.ShowStartupInformation = [&](bool centred) -> std::shared_ptr<void> {
        ++seen.Shown;
        std::shared_ptr<void> inner = show(centred);
        QWidget* splash = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral(" Startup Information")) splash = w;
        seen.OnTop = splash && (splash->windowFlags() & Qt::WindowStaysOnTopHint);
        seen.Centred =
            splash &&
            (splash->frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2;
        if (centred) EXPECT_TRUE(seen.Centred) << "centred on the main window";
        seen.StoredBefore = store.PathExists(root + options);
        QPointer<QWidget> guard(splash);
        return std::shared_ptr<void>(nullptr, [&seen, inner, guard, &store, root, &options](void*) mutable {
            seen.StoredAfter = store.PathExists(root + options);
            inner.reset();
            seen.GoneAfter = guard.isNull();
        });
    };
    TShellPrompt person;
    person.OnModal = [&](QDialog& dialog) { dialog.findChild<QPushButton*>("btnSave")->click(); };
    const struct {
        QAction* Action;
        const char* Options;
        bool Shown;
    } cases[] = {{main.mniRuleEvents, "DmEvtOptions", true},
                 {main.mniPascalScript, "DmPSCOptions", true},
                 {main.mniCommand, "DmCMDOptions", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        seen = TSeen{};
        options = QString::fromLatin1(c.Options);
        ASSERT_FALSE(store.PathExists(root + options));
        c.Action->trigger();
        EXPECT_TRUE(store.PathExists(root + options)) << "saved";
        EXPECT_EQ(seen.Shown, c.Shown ? 1 : 0);
        if (!c.Shown) continue;
        EXPECT_TRUE(seen.OnTop);
        EXPECT_FALSE(seen.StoredBefore) << "shown before the write";
        EXPECT_TRUE(seen.StoredAfter) << "hidden after it";
        EXPECT_TRUE(seen.GoneAfter) << "freed";
    }
    context.ShowStartupInformation = show;
}

TEST_F(Launchers, TheDialogHoldsTheRuleMarkedAndNothingIsStoredForARuleDeletedUnderIt)
{
    Start();
    TfrmMain& main = *Rig.Main();
    std::weak_ptr<TDmRule> watched = main.SelectedRule();
    TShellPrompt person;
    bool marked = false, enableRefused = false;
    person.OnModal = [&](QDialog& dialog) {
        auto* pars = qobject_cast<TfrmRulePar*>(&dialog);
        ASSERT_TRUE(pars);
        auto rule = watched.lock();
        marked = rule->Editing();
        enableRefused = !rule->BeginEnableMovingRule(true);
        rule.reset();
        // The rule list's delete runs while the dialog is open.
        EXPECT_TRUE(main.DeleteRule("2", false));
        EXPECT_FALSE(watched.expired()) << "the launcher holds the rule";
        pars->edtFilenameFC->setText("/no/such/file.txt");
        pars->btnSave->click();
    };
    main.mniRuleParameters->trigger();
    EXPECT_EQ(person.Modals, 1);
    EXPECT_TRUE(marked);
    EXPECT_TRUE(enableRefused);
    EXPECT_TRUE(watched.expired()) << "freed once the launcher let go";
    TJvCustomAppStorage& s = main.Config()->AppDBStore();
    EXPECT_FALSE(s.PathExists("Quillorex\\RuleID2\\DmPSCOptions"))
        << "nothing of the deleted rule stored again";
    ASSERT_FALSE(Rig.Questions.Asked.isEmpty());
    EXPECT_TRUE(Rig.Questions.Asked.last().contains("was deleted"))
        << Rig.Questions.Asked.last().toStdString();

    // The mark ends with the launcher: the remaining rule enables again.
    auto first = TRuleList::Global().Find("1");
    EXPECT_FALSE(first->Editing());
}

TEST_F(Launchers, TheAboutBoxNamesTheVersionAndAClickClosesIt)
{
    Start();
    TShellPrompt person;
    QString title, version;
    bool closed = false;
    person.OnModal = [&](QDialog& dialog) {
        auto* about = qobject_cast<TfrmAbout*>(&dialog);
        ASSERT_TRUE(about);
        title = about->windowTitle();
        version = about->lblVersion->text();
        QTest::mouseClick(about->lblVersion, Qt::LeftButton);
        closed = !about->isVisible();
    };
    Rig.Main()->mniAbout->trigger();
    EXPECT_EQ(person.Modals, 1);
    EXPECT_EQ(title, " About");
    EXPECT_EQ(version, "Quillorex v1.0.0.0");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Rig.Questions.Asked.isEmpty());
}

// The mount stand-in: appends "SOURCE TARGET" to a mount table of its own
// and fails for any resource containing "fail".
class NetworkDriveWindow : public Launchers {
protected:
    QString Table;
    void SetUp() override
    {
        Launchers::SetUp();
        Table = Rig.Temp.Write("mounts", QByteArray());
        const QString mount =
            Rig.Temp.Write("mount.sh", QStringLiteral("#!/bin/sh\ncase \"$1\" in *fail*) exit 32;; esac\n"
                                                      "echo \"$1 $2 cifs rw 0 0\" >> '%1'\n")
                                           .arg(Table)
                                           .toUtf8());
        QFile::setPermissions(mount, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        auto config = OpenDesktopConfig(Rig.Data());
        TJvCustomAppStorage& s = config->AppDBStore();
        ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkMountCommand",
                                  mount + ",%RESOURCE%,%MOUNTPOINT%,-o,%OPTIONS%"));
        ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkUnmountCommand", "/bin/true,%MOUNTPOINT%"));
        ASSERT_TRUE(s.WriteString("Quillorex\\Options\\NetworkMountTable", Table));
    }
    void TearDown() override
    {
        if (Rig.Main()) Rig.Stop();
        SetMountCommands(TMountCommands());
    }
    QString Mounts() { return QString::fromUtf8(ReadAll(Table)); }
    void Fill(TfrmNetworkDriveSetup& w, const QString& folder, const QString& user, const QString& password,
              const QString& mountPoint)
    {
        w.edtNetworkFolder->setText(folder);
        w.edtUsername->setText(user);
        w.edtPassword->setText(password);
        w.edtDriveLetter->setText(mountPoint);
    }
};

TEST_F(NetworkDriveWindow, EditsAppliesAndSavesTheListInOneWindow)
{
    Start();
    TfrmMain& main = *Rig.Main();
    ASSERT_TRUE(DmNetworkDrive());
    main.mniNetworkDrive->trigger();
    QPointer<TfrmNetworkDriveSetup> window = main.NetworkDriveWindow();
    ASSERT_TRUE(window);
    main.mniNetworkDrive->trigger();
    EXPECT_EQ(main.NetworkDriveWindow(), window.data()) << "a second click raises the one window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), " Network Drive Setup");
    EXPECT_EQ(window->edtPassword->echoMode(), QLineEdit::Password);

    Fill(*window, "//srv/docs", "bob", "s3,cret", " /mnt//docs/ ");
    window->btnAdd->click();
    Fill(*window, "//srv/fail", "", "", "/mnt/f");
    window->btnAdd->click();
    Fill(*window, "//srv/other", "", "", "/mnt/f");
    window->btnAdd->click();  // the mount point is taken
    ASSERT_EQ(window->lbxNetworkDrives->count(), 2);
    EXPECT_EQ(window->lbxNetworkDrives->item(0)->text(), "//srv/docs  [User: bob, Mount point: /mnt/docs]");
    for (int i = 0; i < window->lbxNetworkDrives->count(); ++i)
        EXPECT_FALSE(window->lbxNetworkDrives->item(i)->text().contains("s3")) << "no password shown";

    // Selecting an entry brings its fields back, the password unscrambled.
    window->lbxNetworkDrives->setCurrentRow(0);
    window->lbxNetworkDrivesClick();
    EXPECT_EQ(window->edtPassword->text(), "s3,cret");

    // Apply mounts now and stores nothing.
    Rig.Questions.Asked.clear();
    window->btnApply->click();
    EXPECT_TRUE(Mounts().contains("//srv/docs /mnt/docs"));
    ASSERT_EQ(Rig.Questions.Asked.size(), 1);
    EXPECT_TRUE(Rig.Questions.Asked[0].startsWith("Error connecting to network resource: //srv/fail"))
        << Rig.Questions.Asked[0].toStdString();
    TJvCustomAppStorage& s = main.Config()->AppDBStore();
    TDmNetworkDrive stored;
    s.ReadPersistent("Quillorex\\DmNetworkDrive", &stored);
    EXPECT_EQ(stored.Drives()->Count(), 0);

    // Delete the failing one, recheck every 5 minutes, save: stored, running, closed.
    window->lbxNetworkDrives->setCurrentRow(1);
    window->btnDel->click();
    EXPECT_TRUE(window->edtNetworkFolder->text().isEmpty());
    window->edtNetworkDrive->setValue(5);
    window->btnSave->click();
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
    EXPECT_EQ(main.NetworkDriveWindow(), nullptr);
    ASSERT_TRUE(s.ReadPersistent("Quillorex\\DmNetworkDrive", &stored));
    ASSERT_EQ(stored.Drives()->Count(), 1);
    EXPECT_TRUE(stored.Drives()->Get(0).startsWith("//srv/docs,bob,"));
    EXPECT_FALSE(stored.Drives()->Get(0).contains("s3,cret")) << "stored scrambled";
    EXPECT_EQ(stored.TimerValue(), 5);
    EXPECT_EQ(DmNetworkDrive()->Drives()->Count(), 1);
    EXPECT_EQ(DmNetworkDrive()->TimerValue(), 5);
    EXPECT_TRUE(WaitFor([] { return DmNetworkDrive()->RunCount() >= 1; }));

    // A new window starts from what is stored; Close stores nothing.
    main.mniNetworkDrive->trigger();
    window = main.NetworkDriveWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->lbxNetworkDrives->count(), 1);
    EXPECT_EQ(window->edtNetworkDrive->value(), 5);
    window->lbxNetworkDrives->setCurrentRow(0);
    window->btnDel->click();
    window->btnClose->click();
    ASSERT_TRUE(s.ReadPersistent("Quillorex\\DmNetworkDrive", &stored));
    EXPECT_EQ(stored.Drives()->Count(), 1);
}

}  // namespace
