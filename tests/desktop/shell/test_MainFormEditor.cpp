// The rule editor in the main window: the rule panel follows the selected
// rule, and a folder source set up through it is what the service's loader
// builds afterwards.

#include "AppStorage.h"
#include "Config.h"
#include "EditorPrompt.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "support_Desktop.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The person at the folder chooser: browses to a folder, waits for the
// check's colour, saves.
class TChooserPerson : public IEditorPrompt {
public:
    QString Folder;
    int Colour = -1;
    QStringList Asked;
    int Ask(TQuestionKind, const QString&, const QString& text, int, int defaultButton) override
    {
        Asked << text;
        return text.contains("Disable Moving Rule First") ? qbYes : defaultButton;
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return Folder; }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool OpenUrl(const QUrl&) override { return true; }
    int RunModal(QDialog& dialog) override
    {
        auto* chooser = qobject_cast<TfrmZuraDoAdd*>(&dialog);
        if (!chooser) return dialog.result();
        chooser->edtDirectory->clear();
        chooser->btnDirectory->click();
        WaitFor([&] { return !chooser->TmrChckDir->isActive(); }, std::chrono::seconds(10));
        Colour = chooser->CheckColour();
        chooser->btnSave->click();
        return dialog.result();
    }
};

}  // namespace

TEST(MainFormEditor, AFolderSourceSetUpInThePanelIsWhatTheLoaderBuilds)
{
    TDesktopRig rig;
    const QString box = rig.Temp.File("box"), inbox = rig.Temp.File("new inbox");
    QDir().mkpath(box);
    QDir().mkpath(inbox);
    StoreRules(rig.Data(), {{1, "Invoices to archive", "", box, box}});
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain& main = *rig.Main();
    ASSERT_TRUE(main.frmSource);
    ASSERT_EQ(main.frmSource->parentWidget(), main.pnlSource);
    ASSERT_TRUE(main.EditContext().SelectedRule) << "the first rule is selected at start-up";
    EXPECT_TRUE(main.frmSource->isEnabled());

    TChooserPerson person;
    person.Folder = inbox;
    SetEditorPrompt(&person);
    main.frmSource->btnSource->click();
    EXPECT_TRUE(main.frmSelectSource->isVisible());
    main.frmSelectSource->KindButtons.at("btnAddSourceWin")->click();
    SetEditorPrompt(nullptr);
    EXPECT_EQ(person.Colour, 1) << "an existing folder shows green";
    const QString source = "[WIN]" + inbox + "/";
    EXPECT_EQ(main.frmSelectSource->edtSource->text(), source);
    auto rule = TRuleList::Global().Find("1");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->DmRuleOptions->Source(), source);
    EXPECT_FALSE(rule->DmRuleOptions->Active()) << "the question disabled the rule first";
    rule.reset();

    ASSERT_TRUE(rig.Stop());
    auto config = OpenDesktopConfig(rig.Data());
    ASSERT_TRUE(config);
    TDmRule loaded(1);
    bool stored = false;
    ASSERT_TRUE(SrvReadRule(loaded, config->AppDBStore(), nullptr, stored));
    EXPECT_EQ(loaded.DmRuleOptions->Source(), source);
    ASSERT_TRUE(loaded.SlotAs<TDmWINGet>("DmWINGet"));
    EXPECT_EQ(loaded.SlotAs<TDmWINGet>("DmWINGet")->Path(), inbox + "/");
}

TEST(MainFormEditor, TheTabChoiceIsStoredButShowingARuleWritesNothing)
{
    TDesktopRig rig;
    const QString box = rig.Temp.File("box");
    QDir().mkpath(box);
    StoreRules(rig.Data(), {{1, "One", "", box, box}, {2, "Two", "", box, box}});
    {
        auto config = OpenDesktopConfig(rig.Data());
        ASSERT_TRUE(config->AppDBStore().WriteInteger("Quillorex\\RuleID2\\Options\\SourceTabIndex", 2));
    }
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TfrmMain& main = *rig.Main();
    main.SelectRule("2");
    EXPECT_EQ(main.EditContext().SelectedRule->RuleID, 2);
    EXPECT_EQ(main.frmSource->pclSource->currentIndex(), 2);
    main.SelectRule("1");
    EXPECT_EQ(main.EditContext().SelectedRule->RuleID, 1);
    EXPECT_EQ(main.frmSource->pclSource->currentIndex(), 0);
    TJvCustomAppStorage& s = main.Config()->AppDBStore();
    EXPECT_FALSE(s.ValueStored("Quillorex\\RuleID1\\Options\\SourceTabIndex")) << "showing a rule wrote its page";
    main.frmSource->pclSource->setCurrentIndex(1);
    EXPECT_EQ(s.ReadInteger("Quillorex\\RuleID1\\Options\\SourceTabIndex", -1), 1);
    EXPECT_EQ(s.ReadInteger("Quillorex\\RuleID2\\Options\\SourceTabIndex", -1), 2);
}
