// Pictures of the remote console against the real service: the connection
// dialog before and after Connect, the main window on each tab, the rule
// pop-up, the legend and the about box. Skipped unless CX_SCREENSHOT_DIR
// names the folder and an X display is there (scripts/screenshots).

#include "AppStorage.h"
#include "Config.h"
#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "RmtRuleModel.h"
#include "StringList.h"
#include "TfrmAbout.h"
#include "TfrmIPCClientLogin.h"
#include "TfrmMainRmt.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"
#include "support_Service.h"
#include "ShotSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

namespace {

// Fills the service's store with four rules before the service is started. It returns void because
// a failing ASSERT_TRUE leaves by a plain return; that ends this helper alone, with the test
// marked as failed, and the caller goes on.
void StoreRules(const QString& state, const TTempDir& t)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    // Group names differ in case and alternate between rows, so the list has to sort and gather
    // them. Rules 4 and 6 are inactive; the test later waits for a status on rule 6 and for log
    // lines of rule 3.
    const struct {
        int Id;
        const char* Name;
        const char* Group;
        bool Active;
        int Function;
    } rules[] = {
        {3, "Invoices to archive", "Beta", true, 0},
        {4, "Scans to share", "alpha", false, 1},
        {5, "Old reports", "alpha", true, 2},
        {6, "Camera uploads", "Beta", false, 0},
    };
    TStringList ids;
    for (const auto& r : rules) ids.Add(QString::number(r.Id));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 500));
    for (const auto& r : rules) {
        // Folder names follow the id: rule 3 gets in3 and out3 below the temporary folder, and in3
        // is where the test drops its invoices.
        const QString from = t.File(QStringLiteral("in%1").arg(r.Id)), to = t.File(QStringLiteral("out%1").arg(r.Id));
        QDir().mkpath(from);
        QDir().mkpath(to);
        TRuleOptions o;
        o.SetDisplayName(QString::fromUtf8(r.Name));
        o.SetGroupName(QString::fromUtf8(r.Group));
        // Each path is stored twice, here behind its "[WIN]" prefix and again bare under DmWINGet
        // or DmWINPutID1 below. The ID1 of the destination matches the key DmWINPutID1, so the two
        // must change together.
        o.SetSource("[WIN]" + from);
        o.Destinations()->Add("ID1[WIN]" + to);
        o.SetDestRuleFunction(r.Function);
        o.SetScanTimeFunction(0);
        o.SetActive(r.Active);
        o.Information()->Add("Moves the scanned invoices to the archive share.");
        o.Information()->Add("Owner: accounting, ext. 214");
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(r.Id);
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", from));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", to));
    }
}

}  // namespace

TEST(RemoteScreenshots, DialogWindowTabsMenusAndAbout)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    if (!QFileInfo(TServiceProcess::Binary()).isExecutable()) GTEST_SKIP() << "the service is not built";
    QDir().mkpath(ShotFolder());
    // Fusion comes with Qt itself, so the pictures do not take on the theme of the desktop they
    // are made on.
    qApp->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    TTempDir t;
    const QString state = MakeStateFolder(t);
    StoreRules(state, t);
    // Makes invoice-0.pdf to invoice-11.pdf; the last name is the one the log wait further down
    // looks for.
    for (int i = 0; i < 12; ++i) t.Write(QStringLiteral("in3/invoice-%1.pdf").arg(i), "%PDF");
    TNotifySocket notify(t.File("notify.sock"));
    // Locals are destroyed in reverse order, so srv goes before the notify socket and the
    // temporary folder it was given.
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    TTableQuestion questions;
    // The questions object lives on this stack frame and is installed by pointer, which is why the
    // last line of the test takes it out again.
    SetUserQuestion(&questions);

    // A rule list wide enough for the names, as a user would drag it.
    t.Write("state/Remote/CorventaXR.ini",
            "[DmAppOptionsRmt]\nRuleGrpCollapse=FALSE\nRuleSplitterPos=260\n");
    auto window = std::make_unique<TfrmMainRmt>(QStringList{}, QStringList{state}, QStringLiteral("CorventaXR"));
    window->resize(1000, 640);
    window->move(10, 10);
    window->show();
    // The first show opens the connection dialog: picture it before and after Connect.
    bool shot = false;
    // Armed before the wait below, whose event processing lets it fire while the dialog stands
    // open.
    QTimer::singleShot(200, [&] {
        TfrmIPCClientLogin* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TfrmIPCClientLogin*>(w)) dlg = d;
        // A failure here leaves only the lambda. The flag shot then stays false, and the wait
        // below ends the test at its time limit.
        ASSERT_TRUE(dlg);
        dlg->move(200, 180);
        EXPECT_TRUE(SaveScreen("remote-login"));
        dlg->btnConnect->click();
        EXPECT_TRUE(SaveScreen("remote-login-connected"));
        dlg->btnOK->click();
        // Set last, so the wait cannot finish before both pictures are taken and OK is clicked.
        shot = true;
    });
    ASSERT_TRUE(WaitFor([&] { return shot && window->Polling(); }, std::chrono::seconds(30)));
    const QModelIndex invoices = window->RuleModel->IndexOfRule(3);
    // Selecting rule 3 comes before the log wait, since the log shown is expected to name that
    // rule's files.
    window->lstbxMovingRule->selectionModel()->setCurrentIndex(invoices, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(WaitFor([&] { return window->mmRunTimeLog->toPlainText().contains("invoice-11"); },
                        std::chrono::seconds(30)));
    // An EXPECT, unlike the wait before it: a status that does not arrive fails the test but still
    // lets the remaining pictures be made.
    EXPECT_TRUE(WaitFor([&] { return window->RuleModel->Status(6) == 4; }, std::chrono::seconds(10)));
    EXPECT_TRUE(SaveScreen("remote-main-log"));
    window->pclSource->setCurrentIndex(1);
    EXPECT_TRUE(SaveScreen("remote-main-report"));
    window->pclSource->setCurrentIndex(2);
    EXPECT_TRUE(SaveScreen("remote-main-information"));
    window->pclSource->setCurrentIndex(0);

    window->pmnMovingRulePopup();
    // popup() returns at once, unlike exec(), so the menu can be pictured and hidden by the lines
    // that follow.
    window->pmnMovingRule->popup(window->lstbxMovingRule->viewport()->mapToGlobal(QPoint(60, 60)));
    EXPECT_TRUE(SaveScreen("remote-rule-popup"));
    window->pmnMovingRule->hide();
    window->pmnLegend->popup(window->mapToGlobal(QPoint(300, 40)));
    EXPECT_TRUE(SaveScreen("remote-legend"));
    window->pmnLegend->hide();

    // Must be armed before mniAboutClick(): the timer needs events processed inside that call, and
    // accept() then closes the box so the call can return.
    QTimer::singleShot(300, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<TfrmAbout*>(w)) {
                a->move(320, 200);
                EXPECT_TRUE(SaveScreen("remote-about"));
                a->accept();
            }
    });
    window->mniAboutClick();
    // The window goes first, while the question object is still installed, and only then is the
    // pointer cleared.
    window.reset();
    SetUserQuestion(nullptr);
}
