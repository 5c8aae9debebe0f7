// User modes over the forms that exist: the rule panel's pages and the main
// window's controls, by their stored keys; the setup dialog edits a copy.

#include "AppStorage.h"
#include "Config.h"
#include "RadioGroup.h"
#include "RuleList.h"
#include "TfrmDestination.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "UserMode.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

// Checks which pages, buttons and radio groups a user mode hides, where the choice is stored and
// how it is edited. Most tests follow one order: StoreBasic writes mode 1 and a visibility key
// into the data folder, Start opens the window on it, and the menu entries then switch between
// basic and expert. A key of false hides its control in the basic mode, while a missing key leaves
// it shown. The expert mode shows everything but leaves the keys alone, so going back to basic
// hides the same controls again.
class UserMode : public ::testing::Test {
protected:
    void Start(const QStringList& args = {"CorventaX"})
    {
        ASSERT_TRUE(rig.Start(args)) << rig.Error.toStdString();
        rig.Main()->show();
    }
    // Runs for the test that never calls Start as well, so Stop has to succeed on a rig that was
    // not started.
    void TearDown() override { ASSERT_TRUE(rig.Stop()); }
    // Needs a started rig, as the store is reached through the main window. Before Start the tests
    // open a config of their own.
    TJvCustomAppStorage& Store() { return rig.Main()->Config()->AppDBStore(); }
    // The page is found by object name. A name that does not exist gives index -1 and so reads as
    // hidden, which means a misspelt name can satisfy an EXPECT_FALSE.
    bool TabShown(const char* page)
    {
        QTabWidget* tabs = rig.Main()->frmSource->pclSource;
        return tabs->isTabVisible(tabs->indexOf(tabs->findChild<QWidget*>(page)));
    }
    // Call this before Start, which reads the stored mode. The config is local, so it is closed
    // again on return.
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
        // A key path that ends without a control name has to be passed over as well.
        config->AppDBStore().WriteBoolean("Quillorex\\DmUserMode\\GroupBoxes\\", false);
    }
    Start();
    EXPECT_FALSE(TabShown("shtRuleReport"));
    EXPECT_TRUE(TabShown("shtRunTimeLog")) << "no key: shown";
    EXPECT_EQ(rig.Main()->frmSource->pclSource->currentIndex(), 0);

    rig.Main()->ExpertUserMode1->trigger();
    EXPECT_TRUE(TabShown("shtRuleReport"));
    // The default is true, so false can only come from the stored key: the expert mode has not
    // removed or changed it.
    EXPECT_FALSE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", true)) << "keys untouched";
    // The same key takes effect again without being written a second time.
    rig.Main()->BasicUserMode1->trigger();
    EXPECT_FALSE(TabShown("shtRuleReport"));
}

// The rule panel opens on its first page the mode shows: a hidden run-time
// log tab never shows its page.
TEST_F(UserMode, BasicModeWithTheFirstTabHiddenShowsTheFirstTabItKeeps)
{
    StoreRules(rig.Data(), {{1, "One"}, {2, "Two"}});
    StoreBasic("Quillorex\\DmUserMode\\TabSheets\\shtRunTimeLog", false);
    Start();
    QTabWidget* tabs = rig.Main()->frmSource->pclSource;
    EXPECT_FALSE(TabShown("shtRunTimeLog"));
    // With the log hidden, the report page is the first one left and has to be the current one.
    EXPECT_EQ(tabs->currentWidget(), tabs->findChild<QWidget*>("shtRuleReport"));
    // Checked apart from the tab, because a page could still be displayed although its tab is
    // hidden.
    EXPECT_FALSE(rig.Main()->frmSource->shtRunTimeLog->isVisible()) << "the hidden page is not shown";
    // Going through expert and back must not leave the log page current.
    rig.Main()->ExpertUserMode1->trigger();
    rig.Main()->BasicUserMode1->trigger();
    EXPECT_EQ(tabs->currentWidget(), tabs->findChild<QWidget*>("shtRuleReport"));
    // A rule whose stored page is the hidden one keeps the page shown.
    rig.Main()->SelectRule("2");
    // Without a real change of rule the checks after it would prove nothing.
    ASSERT_EQ(rig.Main()->SelectedRuleId(), "2");
    EXPECT_EQ(tabs->currentWidget(), tabs->findChild<QWidget*>("shtRuleReport"));
    EXPECT_FALSE(rig.Main()->frmSource->shtRunTimeLog->isVisible());
    // Files dropped on the rule: the drop tab stays, the hidden log is not shown.
    tabs->setCurrentWidget(tabs->findChild<QWidget*>("shtDragDrop"));
    rig.Main()->SetRuleActive(false, TRuleList::Global().Find("2"));
    // The drop handler is called directly with the path, so no drag has to be simulated. The rule
    // was set inactive just before.
    rig.Main()->frmSource->JvDragDropDrop({rig.Temp.Write("dropped.txt", "d")}, {});
    EXPECT_EQ(tabs->currentWidget(), tabs->findChild<QWidget*>("shtDragDrop"));
    EXPECT_TRUE(rig.Main()->frmSource->mmDragDrop->toPlainText().contains("dropped.txt"));
}

TEST_F(UserMode, ExpertOnTheCommandLineSkipsTheStoredModeAtStart)
{
    StoreBasic("Quillorex\\DmUserMode\\TabSheets\\shtRuleReport", false);
    // The first entry stands for the program name, so the switch is the second.
    Start({"CorventaX", "/EXPERT"});
    EXPECT_TRUE(TabShown("shtRuleReport"));
    // The switch affects only the start. Choosing basic afterwards applies the stored key, and the
    // page disappears.
    rig.Main()->BasicUserMode1->trigger();
    EXPECT_FALSE(TabShown("shtRuleReport"));
}

// Works on a bare widget with three controls and needs no window. The children belong to the form,
// which frees them.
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
    // The same widget is given for two forms, yet the expected lists hold each name once.
    forms.Source = &form;
    EXPECT_EQ(UserModeControls(forms, TUserModeKind::GroupBoxes), QStringList({"gbxPlain"}));
    EXPECT_TRUE(UserModeControls(forms, TUserModeKind::RadioGroups).isEmpty()) << "only the destination panel's";
    EXPECT_EQ(UserModeControls(forms, TUserModeKind::Buttons), QStringList({"btnImage"}));
    // Radio groups are collected from the destination panel alone, so "rgpKind" appears only after
    // this form is set. Until then that form is simply skipped.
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
    // The second call hands back the dialog already open. Since it is not modal, the menu can
    // still be reached while it is there.
    EXPECT_EQ(rig.Main()->UserModeDialog(), dialog);
    EXPECT_FALSE(dialog->lbxTabsheets->isEnabled()) << "lists only for the basic mode";
    // Index 1 is the basic mode and 0 the expert mode, the same numbers that are stored.
    dialog->rgpUserMode->SetItemIndex(1);
    EXPECT_TRUE(dialog->lbxTabsheets->isEnabled());
    ASSERT_GE(dialog->lbxTabsheets->count(), 3);
    EXPECT_EQ(dialog->lbxTabsheets->item(0)->text(), "shtRunTimeLog");
    // Back to expert before saving: the mode itself is stored, but no branch of visibility keys is
    // made.
    dialog->rgpUserMode->SetItemIndex(0);
    dialog->btnSave->click();
    EXPECT_FALSE(Store().PathExists("Quillorex\\DmUserMode\\TabSheets"));
    EXPECT_TRUE(Store().PathExists("Quillorex\\DmUserMode"));

    rig.Main()->mniUserMode->trigger();
    // The pointer is fetched again because the earlier dialog has been saved and must not be
    // relied on any more.
    dialog = rig.Main()->UserModeDialog();
    ASSERT_TRUE(dialog);
    dialog->rgpUserMode->SetItemIndex(1);
    // An unchecked entry means hidden. Calling first() relies on the name being in the list.
    dialog->lbxTabsheets->findItems("shtDragDrop", Qt::MatchExactly).first()->setCheckState(Qt::Unchecked);
    dialog->btnSave->click();
    EXPECT_FALSE(TabShown("shtDragDrop"));
    // Both defaults are the opposite of what is expected, so a missing key would fail. Saving in
    // the basic mode writes keys for the shown controls too, not just for the hidden one.
    EXPECT_FALSE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtDragDrop", true));
    EXPECT_TRUE(Store().ReadBoolean("Quillorex\\DmUserMode\\TabSheets\\shtRunTimeLog", false));
}

// The selection windows' buttons and the destination panel's pages and
// radio groups follow the mode as the main window's controls do; the
// selection windows' own group boxes are not covered.
TEST_F(UserMode, SelectionWindowsAndDestinationPanelFollowTheMode)
{
    StoreBasic("Quillorex\\DmUserMode\\Buttons\\btnAddSourceFtp", false);
    {
        auto config = OpenDesktopConfig(rig.Data());
        TJvCustomAppStorage& s = config->AppDBStore();
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\DmUserMode\\Buttons\\btnAddFTP", false));
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\DmUserMode\\RadioGroups\\rgpDestRuleFunctionEx", false));
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\DmUserMode\\TabSheets\\shtDestMemory", false));
        // Stored on purpose for a group box that is not covered, to show below that the key has no
        // effect.
        ASSERT_TRUE(s.WriteBoolean("Quillorex\\DmUserMode\\GroupBoxes\\gbsDefault", false));
    }
    // The panel can be inspected only while it is open, so the handler copies its state here and
    // the test checks it afterwards.
    struct TPanel {
        bool Opened = false, RadiosHidden = false, FunctionHidden = false, MemoryTab = false;
    };
    TShellPrompt prompt;
    TPanel panel;
    prompt.OnModal = [&panel](QDialog& d) {
        auto* p = qobject_cast<TfrmDestination*>(&d);
        ASSERT_TRUE(p);
        panel.Opened = true;
        // isHidden reports that the control itself was hidden, whereas isVisible would also depend
        // on its parents being on screen.
        panel.RadiosHidden = p->rgpDestRuleFunctionEx->isHidden();
        panel.FunctionHidden = p->rgpDestRuleFunction->isHidden();
        QWidget* memory = p->pclFunction->findChild<QWidget*>("shtDestMemory");
        panel.MemoryTab = p->pclFunction->isTabVisible(p->pclFunction->indexOf(memory));
        p->btnClose->click();
    };
    auto openPanel = [&] {
        // The reset keeps values of an earlier opening from passing for new ones. Opened is
        // checked as well, because the other flags start as false and could match by chance.
        panel = {};
        rig.Main()->frmSource->btnFunction->click();
        EXPECT_TRUE(panel.Opened);
    };
    auto shown = [](QToolButton* b) { return !b->isHidden(); };
    Start();
    TfrmMain* main = rig.Main();
    // This test stores no rules of its own, yet the steps below count on a selected one, so that
    // is settled first.
    ASSERT_TRUE(main->EditContext().SelectedRule);
    EXPECT_FALSE(shown(main->frmSelectSource->KindButtons.at("btnAddSourceFtp")));
    // A neighbour without a key stays shown, so hiding works button by button and not for the
    // whole row.
    EXPECT_TRUE(shown(main->frmSelectSource->KindButtons.at("btnAddSourceWin")));
    EXPECT_FALSE(shown(main->frmSelectDestination->KindButtons.at("btnAddFTP")));
    EXPECT_TRUE(shown(main->frmSelectDestination->KindButtons.at("btnAddSFTP")));
    EXPECT_FALSE(main->frmSelectDestination->gbsDefault->isHidden()) << "not a covered group box";
    openPanel();
    EXPECT_TRUE(panel.RadiosHidden);
    EXPECT_FALSE(panel.FunctionHidden);
    EXPECT_FALSE(panel.MemoryTab);

    main->ExpertUserMode1->trigger();
    EXPECT_TRUE(shown(main->frmSelectSource->KindButtons.at("btnAddSourceFtp")));
    EXPECT_TRUE(shown(main->frmSelectDestination->KindButtons.at("btnAddFTP")));
    // The selection windows change at once, and the panel is opened again to see the new mode in
    // it.
    openPanel();
    EXPECT_FALSE(panel.RadiosHidden);
    EXPECT_TRUE(panel.MemoryTab);

    // The setup lists the covered controls of these forms too.
    main->mniUserMode->trigger();
    TfrmUserMode* dialog = main->UserModeDialog();
    ASSERT_TRUE(dialog);
    dialog->rgpUserMode->SetItemIndex(1);
    EXPECT_FALSE(dialog->lbxButtons->findItems("btnAddFTP", Qt::MatchExactly).isEmpty());
    EXPECT_FALSE(dialog->lbxButtons->findItems("btnAddSourceFtp", Qt::MatchExactly).isEmpty());
    EXPECT_FALSE(dialog->lbxRadioGroups->findItems("rgpDestRuleFunctionEx", Qt::MatchExactly).isEmpty());
    EXPECT_FALSE(dialog->lbxTabsheets->findItems("shtDestMemory", Qt::MatchExactly).isEmpty());
    EXPECT_TRUE(dialog->lbxGroupBoxes->findItems("gbsDefault", Qt::MatchExactly).isEmpty());
    // Radio groups have a list of their own and must not turn up among the group boxes.
    EXPECT_TRUE(dialog->lbxGroupBoxes->findItems("rgpDestRuleFunction", Qt::MatchExactly).isEmpty());
    dialog->btnClose->click();
}

// The destination panel with its first tab hidden opens on a tab the mode keeps.
TEST_F(UserMode, TheDestinationPanelOpensOnATabTheModeKeeps)
{
    StoreBasic("Quillorex\\DmUserMode\\TabSheets\\shtFunction", false);
    TShellPrompt prompt;
    QString current;
    // Starts as true, and the name above as empty, so both checks fail if the panel never opens.
    bool functionShown = true;
    prompt.OnModal = [&](QDialog& d) {
        auto* p = qobject_cast<TfrmDestination*>(&d);
        ASSERT_TRUE(p);
        current = p->pclFunction->currentWidget()->objectName();
        // Tab 0 is taken to be "shtFunction". The test does not fix which other page becomes
        // current, only that it is not this one.
        functionShown = p->pclFunction->isTabVisible(0);
        p->btnClose->click();
    };
    Start();
    rig.Main()->frmSource->btnFunction->click();
    EXPECT_FALSE(functionShown);
    EXPECT_FALSE(current.isEmpty());
    EXPECT_NE(current, "shtFunction") << "a hidden tab's page is not shown";
}

TEST_F(UserMode, ExpertOnTheCommandLineLeavesTheDestinationPanelWhole)
{
    StoreBasic("Quillorex\\DmUserMode\\RadioGroups\\rgpDestRuleFunctionEx", false);
    TShellPrompt prompt;
    // Stays -1 if the handler never ran; 0 means the control was shown and 1 that it was hidden.
    int hidden = -1;
    prompt.OnModal = [&hidden](QDialog& d) {
        auto* p = qobject_cast<TfrmDestination*>(&d);
        ASSERT_TRUE(p);
        hidden = p->rgpDestRuleFunctionEx->isHidden() ? 1 : 0;
        p->btnClose->click();
    };
    Start({"CorventaX", "/EXPERT"});
    rig.Main()->frmSource->btnFunction->click();
    EXPECT_EQ(hidden, 0);
    // The stored key was passed over at the start only. After this switch the next opening of the
    // panel obeys it, and the value goes from 0 to 1.
    rig.Main()->BasicUserMode1->trigger();
    rig.Main()->frmSource->btnFunction->click();
    EXPECT_EQ(hidden, 1);
}
