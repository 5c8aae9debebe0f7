// User modes over the forms that exist: the rule panel's pages and the main
// window's controls, by their stored keys; the setup dialog edits a copy.

#include "AppStorage.h"
#include "Config.h"
#include "RadioGroup.h"
#include "TfrmSource.h"
#include "UserMode.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

class UserMode : public ::testing::Test {
protected:
    void Start(const QStringList& args = {"CorventaX"})
    {
        ASSERT_TRUE(rig.Start(args)) << rig.Error.toStdString();
        rig.Main()->show();
    }
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    TJvCustomAppStorage& Store() { return rig.Main()->Config()->AppDBStore(); }
    bool TabShown(const char* page)
    {
        QTabWidget* tabs = rig.Main()->frmSource->pclSource;
        return tabs->isTabVisible(tabs->indexOf(tabs->findChild<QWidget*>(page)));
    }
    void StoreBasic(const QString& key, bool on)
    {
        auto config = OpenDesktopConfig(rig.Data());
        TDmUserMode mode;
        mode.SetMode(1);
        ASSERT_TRUE(config->AppDBStore().WritePersistent(TDmUserMode::StoragePath, &mode));
        ASSERT_TRUE(config->AppDBStore().WriteBoolean(key, on));
    }
    TDesktopRig rig;
};

TEST_F(UserMode, BasicModeAppliesStoredKeysAndExpertShowsAllAgain)
{
    StoreBasic("Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", false);
    {
        auto config = OpenDesktopConfig(rig.Data());
        // Keys of controls no form has are ignored.
        config->AppDBStore().WriteBoolean("Quillorex\\DmUserMode\\Buttons\\btnNoSuchButton", false);
        config->AppDBStore().WriteBoolean("Quillorex\\DmUserMode\\GroupBoxes\\", false);
    }
    Start();
    EXPECT_FALSE(TabShown("shtRuleReport"));
    EXPECT_TRUE(TabShown("shtRunTimeLog")) << "no key: shown";
    EXPECT_EQ(rig.Main()->frmSource->pclSource->currentIndex(), 0);

    rig.Main()->ExpertUserMode1->trigger();
    EXPECT_TRUE(TabShown("shtRuleReport"));
    EXPECT_FALSE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", true)) << "keys untouched";
    rig.Main()->BasicUserMode1->trigger();
    EXPECT_FALSE(TabShown("shtRuleReport"));
}

TEST_F(UserMode, ExpertOnTheCommandLineSkipsTheStoredModeAtStart)
{
    StoreBasic("Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", false);
    Start({"CorventaX", "/EXPERT"});
    EXPECT_TRUE(TabShown("shtRuleReport"));
    rig.Main()->BasicUserMode1->trigger();
    EXPECT_FALSE(TabShown("shtRuleReport"));
}

TEST_F(UserMode, WalkerTellsRadioGroupsFromGroupBoxesAndSkipsFormsNotBuilt)
{
    QWidget form;
    auto* box = new QGroupBox("Box", &form);
    box->setObjectName("gbxPlain");
    auto* radios = new TRadioGroup("Radios", {"a", "b"}, &form);
    radios->setObjectName("rgpKind");
    auto* button = new QToolButton(&form);
    button->setObjectName("btnImage");
    TUserModeForms forms;
    forms.Main = &form;
    forms.Source = &form;
    EXPECT_EQ(UserModeControls(forms, TUserModeKind::GroupBoxes), QStringList({"gbxPlain"}));
    EXPECT_TRUE(UserModeControls(forms, TUserModeKind::RadioGroups).isEmpty()) << "only the destination panel's";
    EXPECT_EQ(UserModeControls(forms, TUserModeKind::Buttons), QStringList({"btnImage"}));
    forms.Destination = &form;
    EXPECT_EQ(UserModeControls(forms, TUserModeKind::RadioGroups), QStringList({"rgpKind"}));
}

TEST_F(UserMode, DialogIsOneAtATimeAndSavingExpertWritesNoKeys)
{
    Start();
    rig.Main()->mniUserMode->trigger();
    TfrmUserMode* dialog = rig.Main()->UserModeDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isModal());
    rig.Main()->mniUserMode->trigger();
    EXPECT_EQ(rig.Main()->UserModeDialog(), dialog);
    EXPECT_FALSE(dialog->lbxTabsheets->isEnabled()) << "lists only for the basic mode";
    dialog->rgpUserMode->SetItemIndex(1);
    EXPECT_TRUE(dialog->lbxTabsheets->isEnabled());
    ASSERT_GE(dialog->lbxTabsheets->count(), 3);
    EXPECT_EQ(dialog->lbxTabsheets->item(0)->text(), "shtRunTimeLog");
    dialog->rgpUserMode->SetItemIndex(0);
    dialog->btnSave->click();
    EXPECT_FALSE(Store().PathExists("Quillorex\\DmUserMode\\TabSheets"));
    EXPECT_TRUE(Store().PathExists("Quillorex\\DmUserMode"));

    rig.Main()->mniUserMode->trigger();
    dialog = rig.Main()->UserModeDialog();
    ASSERT_TRUE(dialog);
    dialog->rgpUserMode->SetItemIndex(1);
    dialog->lbxTabsheets->findItems("shtDragDrop", Qt::MatchExactly).first()->setCheckState(Qt::Unchecked);
    dialog->btnSave->click();
    EXPECT_FALSE(TabShown("shtDragDrop"));
    EXPECT_FALSE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtDragDrop", true));
    EXPECT_TRUE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtRunTimeLog", false));
}
