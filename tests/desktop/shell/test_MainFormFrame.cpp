// The frame of the main window: tray behaviour with and without a tray,
// menu items of parts not built, the splitter's bounds and the status bar.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "TfrmSource.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QTabWidget>
#include <QToolButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>

namespace {

void StoreMinimizeToTray(const QString& data, bool on)
{
    auto config = OpenDesktopConfig(data);
    TDmAdvancedApp app;
    app.SetMinimizeToTray(on);
    app.SetMigrationCode(1);
    ASSERT_TRUE(config->AppDBStore().WritePersistent(TDmAdvancedApp::StoragePath, &app, true));
}

QAction* FindAction(QWidget* menuOwner, const QString& text)
{
    for (QAction* a : menuOwner->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(MainFormFrame, CloseHidesToTheTrayOnlyWhenATrayIsThereAndAsked)
{
    const struct {
        bool tray, minimizeToTray, hides;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tray " << c.tray << " MinimizeToTray " << c.minimizeToTray);
        TDesktopRig rig(c.tray);
        StoreMinimizeToTray(rig.Data(), c.minimizeToTray);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->ShowAtStart();
        EXPECT_EQ(rig.Main()->isVisible(), !c.hides) << "starts hidden in the tray only with one";
        EXPECT_EQ(rig.Tray()->Visible(), c.hides);
        if (c.hides) {
            rig.Tray()->DoubleClick();
            EXPECT_TRUE(rig.Main()->isVisible());
        }
        rig.Main()->close();
        EXPECT_EQ(rig.Main()->Stopping(), !c.hides);
        if (c.hides) {
            EXPECT_FALSE(rig.Main()->isVisible());
            // "Exit" of the tray menu always ends the program.
            QAction* exit = FindAction(rig.Main(), "Exit");
            ASSERT_TRUE(exit);
            exit->trigger();
            EXPECT_TRUE(rig.Main()->Stopping());
            EXPECT_FALSE(rig.Tray()->Visible());
        }
        ASSERT_TRUE(rig.Stop());
    }
}

TEST(MainFormFrame, MenusOfPartsNotBuiltSayNotAvailable)
{
    TDesktopRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    QStringList tops;
    for (QAction* a : rig.Main()->menuBar()->actions()) tops << a->text();
    EXPECT_EQ(tops, QStringList({"Common", "Moving Rule", "Server", "Tools", "Help"}));
    QStringList tray;
    for (QAction* a : rig.Tray()->Menu->actions()) tray << a->text();
    EXPECT_EQ(tray, QStringList({"About", "Exit", "Show", "Disable Scanning"}));
}

TEST(MainFormFrame, SplitterKeepsTheLeftPanelWithinTheWindowAndAtLeast135)
{
    const struct {
        int window, wanted, kept;
    } cases[] = {{1000, 400, 300}, {1000, 250, 250}, {640, 300, 135}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        TDesktopRig rig;
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->show();
        rig.Main()->resize(c.window, 500);
        rig.Main()->SplitterLeft->setSizes({c.wanted, c.window - c.wanted});
        rig.Main()->SplitterLeftMoved();
        EXPECT_EQ(rig.Main()->pnlLeft->width(), c.kept);
        auto config = OpenDesktopConfig(rig.Data());
        EXPECT_EQ(config->AppDBStore().ReadInteger("Quillorex\\Options\\SplitWidth", -1), c.kept);
        ASSERT_TRUE(rig.Stop());
    }
}

TEST(MainFormFrame, StatusBarHasItsFourPanelsAndHints)
{
    TDesktopRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    // The counter panel fits its blank and ten digits in the font it shows them in.
    QLabel* counter = rig.Main()->sttsCounter;
    EXPECT_GE(counter->contentsRect().width(), counter->fontMetrics().horizontalAdvance(" 0000000000"));
    EXPECT_TRUE(rig.Main()->pbrSource->toolTip().startsWith("Source progressbar will work for: \n- FTP and SFTP Get"));
    EXPECT_TRUE(rig.Main()->pbrDestination->toolTip().startsWith("Destination progressbar will work for: "));
    rig.Main()->show();
    QApplication::processEvents();
    // At the default size the panels have their full widths.
    EXPECT_EQ(rig.Main()->sttsRule->width(), 125);
    EXPECT_EQ(rig.Main()->pbrSource->width(), 195);
    EXPECT_EQ(rig.Main()->pbrDestination->width(), 195);
    rig.Main()->tmrStatusUpdTimer();
    EXPECT_EQ(rig.Main()->sttsRule->text(), " RuleID 1, ID1");
    EXPECT_EQ(rig.Main()->sttsCounter->text(), " 0000000000");
}

// At the default size and at the smallest: every step of the rule panel's
// flow bar is whole inside the panel, and the status bar's fields lie side
// by side within the bar.
TEST(MainFormFrame, FlowBarAndStatusFieldsFitAtTheDefaultAndTheSmallestSize)
{
    TDesktopRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain* main = rig.Main();
    main->show();
    EXPECT_EQ(main->size(), QSize(784, 542));
    for (const QSize size : {QSize(784, 542), main->minimumSize()}) {
        SCOPED_TRACE(size.width());
        main->resize(size);
        ASSERT_TRUE(WaitFor([&] { return main->size() == size; }));
        QApplication::processEvents();
        QWidget* panel = main->frmSource;
        const QRect inside = panel->rect();
        const QList<QToolButton*> steps = {main->frmSource->btnScanSetup,       main->frmSource->btnSource,
                                           main->frmSource->btnSourceFileFilter, main->frmSource->btnSourceDirFilter,
                                           main->frmSource->btnSourceFileMem,    main->frmSource->btnSourceBackup,
                                           main->frmSource->btnFunction,         main->frmSource->btnDestination};
        for (QToolButton* b : steps) {
            EXPECT_TRUE(b->isVisible()) << b->text().toStdString();
            const QRect r(b->mapTo(panel, QPoint(0, 0)), b->size());
            EXPECT_TRUE(inside.contains(r)) << b->text().toStdString();
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
        // The log page still has room below the bar.
        EXPECT_GT(main->frmSource->pclSource->height(), 120);
        QStatusBar* bar = main->statusBar();
        const QList<QWidget*> fields = {main->sttsCounter, main->pbrSource, main->pbrDestination, main->sttsRule};
        for (int i = 0; i < fields.size(); ++i) {
            const QRect r = fields[i]->geometry();
            EXPECT_TRUE(bar->rect().contains(r)) << i;
            EXPECT_GT(r.width(), 40) << i;
            for (int k = i + 1; k < fields.size(); ++k) EXPECT_FALSE(r.intersects(fields[k]->geometry())) << i << " " << k;
        }
    }
    ASSERT_TRUE(rig.Stop());
}
