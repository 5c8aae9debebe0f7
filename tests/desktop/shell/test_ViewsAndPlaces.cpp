// The icon view shows the tree's selection (and hands its own back), and
// the information and user-mode windows open where they were last.

#include "AppStorage.h"
#include "Config.h"
#include "InfoWindow.h"
#include "RuleIconModel.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "UserMode.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>

// Checks that the icon list and the rule tree keep one common selection, and that two windows
// reopen in the place they were left. SetUp starts a window with three rules, two without a group
// and one in "Sales". The helpers turn positions in either view into rule ids, so that the two can
// be compared although their models number the rows differently.
class ViewsAndPlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(box);
        StoreRules(rig.Data(),
                   {{1, "One", "", box, box}, {2, "Two", "Sales", box, box}, {3, "Three", "", box, box}}, 3600000);
        ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
        rig.Main()->show();
        // Stopped so that no tick of this timer can come between the steps of a test.
        rig.Main()->tmrStatusUpd->stop();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    // Each icon index is mapped back to the tree's model to get its rule id. The ids are sorted
    // because the selection does not promise an order.
    QStringList IconSelection()
    {
        QStringList ids;
        for (const QModelIndex& i : rig.Main()->lstbxMovingRuleIcons->selectionModel()->selectedIndexes())
            ids << TRuleListModel::RuleIdOf(rig.Main()->RuleIconModel->SourceIndex(i));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    QString IconCurrent()
    {
        return TRuleListModel::RuleIdOf(
            rig.Main()->RuleIconModel->SourceIndex(rig.Main()->lstbxMovingRuleIcons->currentIndex()));
    }
    QStringList TreeSelection()
    {
        QStringList ids = rig.Main()->SelectedRuleIds();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The opposite way: from a rule id to its index in the tree's model, and from there to the
    // icon.
    QModelIndex IconOf(const char* id)
    {
        return rig.Main()->RuleIconModel->FromSource(rig.Main()->RuleModel->IndexOfRule(id));
    }

    TDesktopRig rig;
    // Has to stay below the rig, whose temporary folder is used to initialise it.
    const QString box = rig.Temp.File("box");
};

TEST_F(ViewsAndPlaces, TheIconViewShowsTheTreesSelectionAndHandsItsOwnBack)
{
    rig.Main()->mniIconViewStyle->trigger();
    ASSERT_TRUE(rig.Main()->lstbxMovingRuleIcons->isVisible());

    rig.Main()->SelectRule("2");
    EXPECT_EQ(IconCurrent(), "2");
    EXPECT_EQ(IconSelection(), QStringList({"2"}));
    // A search selects in the tree; the icons follow.
    rig.Main()->edtFindRule->setText("th");
    // The search is called directly after the text is set. "th" finds "Three", so case does not
    // matter.
    rig.Main()->edtFindRuleChange();
    EXPECT_EQ(IconCurrent(), "3");
    EXPECT_EQ(IconSelection(), QStringList({"3"}));

    // Selecting in the icon view: the commands (which read the tree) act on it.
    QItemSelectionModel* icons = rig.Main()->lstbxMovingRuleIcons->selectionModel();
    icons->setCurrentIndex(IconOf("1"), QItemSelectionModel::ClearAndSelect);
    // Adds rule 2 without moving the current index, so rule 1 stays the current one while both are
    // selected.
    icons->select(IconOf("2"), QItemSelectionModel::Select);
    EXPECT_EQ(rig.Main()->SelectedRuleId(), "1");
    EXPECT_EQ(TreeSelection(), QStringList({"1", "2"}));

    // A new row rebuilds the icon list; the selection stays shown.
    rig.Main()->SelectRule("1");
    // The new group has no rules, yet its row is enough to rebuild the icon list.
    rig.Main()->RuleModel->AddGroup("Later");
    EXPECT_EQ(IconCurrent(), "1");
    EXPECT_EQ(IconSelection(), QStringList({"1"}));
}

TEST_F(ViewsAndPlaces, UserModeAndInfoWindowsOpenWhereTheyWereLast)
{
    rig.Main()->mniUserModeClick();
    ASSERT_TRUE(rig.Main()->UserModeDialog());
    const QRect place(130, 90, 520, 380);
    rig.Main()->UserModeDialog()->setGeometry(place);
    rig.Main()->UserModeDialog()->btnClose->click();
    // The dialog is not gone the moment Close is clicked. Waiting for the null pointer makes sure
    // the next call builds a new one, which has to take its place from the store.
    ASSERT_TRUE(WaitFor([&] { return rig.Main()->UserModeDialog() == nullptr; })) << "closing frees the dialog";
    rig.Main()->mniUserModeClick();
    ASSERT_TRUE(rig.Main()->UserModeDialog());
    EXPECT_EQ(rig.Main()->UserModeDialog()->geometry(), place);
    rig.Main()->UserModeDialog()->btnClose->click();
    {
        // A second config on the same data folder reads what was stored while the window is still
        // running.
        auto config = OpenDesktopConfig(rig.Data());
        EXPECT_FALSE(config->RunTimeDBStore().ReadString("Quillorex\\frmUserMode\\Geometry").isEmpty())
            << "kept in the run-time store";
    }

    const QString help = rig.Temp.Write("help.txt", "first");
    const QRect infoPlace(60, 70, 610, 330);
    {
        TfrmInfo info(rig.Main());
        info.ShowFile(" Pascal Script Info", help);
        info.setGeometry(infoPlace);
        info.btnCloseClick();
        EXPECT_FALSE(info.SaveInfo);
        // The file changes while the window is closed, so the second ShowFile has to read it again
        // instead of showing the old text.
        rig.Temp.Write("help.txt", "second");
        info.ShowFile(" Pascal Script Info", help);
        EXPECT_EQ(info.geometry(), infoPlace) << "the kept window shows again in its place";
        EXPECT_EQ(info.MemoInfo->toPlainText(), "second");
        info.close();
    }
    // This is a new object, so the place can only come from what the first window stored under the
    // same name.
    TfrmInfo again(rig.Main());
    again.ShowFile(" Pascal Script Info", help);
    EXPECT_EQ(again.geometry(), infoPlace) << "a new window of that name opens where the last one was";
    again.close();
}
