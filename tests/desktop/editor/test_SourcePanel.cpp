// The source panel on a real configuration database and a rule loaded by
// the engine's loader: the folder source's setup, the kinds, the edit
// button's choice and the guards.

#include "AppStorage.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "SourceKinds.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "support_Editor.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Plays the person in the folder chooser: types text, then Save (and Close
// when Save was refused).
std::function<void(QDialog&)> TypeAndSave(const QString& text, QString* start = nullptr)
{
    // text is copied into the callable, but start is a plain pointer: the string it points to has
    // to live until the dialog has run.
    return [text, start](QDialog& d) {
        auto* chooser = qobject_cast<TfrmZuraDoAdd*>(&d);
        ASSERT_TRUE(chooser);
        // Read before the next line overwrites it, as this is the folder the chooser opened with.
        // Callers not interested in it pass no pointer.
        if (start) *start = chooser->edtDirectory->text();
        chooser->edtDirectory->setText(text);
        chooser->btnSave->click();
        // Uses the Close button rather than reject, so the chooser's own way of closing is
        // exercised after a refused Save.
        if (chooser->result() != QDialog::Accepted) chooser->btnClose->click();
    };
}

}  // namespace

TEST(SourcePanel, FolderSourceSavedIsWhatTheLoaderBuilds)
{
    // The rule is active here, unlike in most tests of this panel, which is what brings up the
    // question about disabling it.
    TEditorRig rig;
    TfrmSelectSource panel(rig.Context);
    panel.ShowRule();
    const QString second = rig.Temp.File("second");
    QDir().mkpath(second);
    QString start;
    // Yes is needed to get any further: NoOnTheQuestionOpensNothing shows that after a No the
    // chooser does not open.
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    // Blanks stand before the first folder and around the separator, to show that each folder is
    // trimmed and not just the whole text.
    rig.Prompt.OnModal = TypeAndSave(" " + rig.In + " ; " + second, &start);
    panel.KindButtons.at("btnAddSourceWin")->click();

    EXPECT_TRUE(rig.Prompt.WasAsked("Disable Moving Rule First. Do it now?"));
    EXPECT_EQ(start, rig.In) << "the chooser starts at the rule's folder";
    // With /t/in/ as the first folder and /t/second as the other, the typed \" /t/in/ ;
    // /t/second\" becomes /t/in/;/t/second/. The closing slash is added at the end of the text.
    const QString path = rig.In + ";" + second + "/";
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[WIN]" + path);
    EXPECT_EQ(panel.edtSource->text(), "[WIN]" + path);
    // The Yes has really switched the rule off, and it stays off after the Save.
    EXPECT_FALSE(rig.Rule->DmRuleOptions->Active());
    EXPECT_FALSE(rig.Rule->Editing());
    EXPECT_TRUE(rig.Rule->RuleUpdateHtml.load());

    // The loader builds a second rule from the stored rows; options and folder module must match
    // the live rule, and the path is checked once more by value.
    auto fresh = rig.LoadAfresh();
    QString diff;
    EXPECT_TRUE(Published::Equal(fresh->DmRuleOptions, rig.Rule->DmRuleOptions, &diff)) << diff.toStdString();
    ASSERT_TRUE(fresh->Slot("DmWINGet"));
    EXPECT_TRUE(Published::Equal(fresh->Slot("DmWINGet"), rig.Rule->Slot("DmWINGet"), &diff)) << diff.toStdString();
    EXPECT_EQ(fresh->SlotAs<TDmWINGet>("DmWINGet")->Path(), path);
}

TEST(SourcePanel, ARuleWithoutAFolderStartsEmpty)
{
    TEditorRig rig({.Source = "[FTP]user@host:21", .Active = false});
    TfrmSelectSource panel(rig.Context);
    panel.ShowRule();
    const QStringList before = rig.StoredRows();
    // Starts with a text the chooser would not show, so an empty result proves that the callback
    // ran and read the field.
    QString start = "unset";
    rig.Prompt.OnModal = [&start](QDialog& d) {
        auto* chooser = qobject_cast<TfrmZuraDoAdd*>(&d);
        ASSERT_TRUE(chooser);
        start = chooser->edtDirectory->text();
        // Closing leaves the FTP source in place and creates no folder module, as checked below.
        chooser->btnClose->click();
    };
    panel.KindButtons.at("btnAddSourceWin")->click();
    EXPECT_EQ(start, "") << "a default folder saved unseen would become a move's source";
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[FTP]user@host:21");
    EXPECT_EQ(rig.Rule->Slot("DmWINGet"), nullptr);
    EXPECT_EQ(rig.StoredRows(), before);
}

// The chooser takes any text and the source stores it as saved: the scan
// itself refuses (and logs) a folder that is empty or no full path.
TEST(SourcePanel, FolderTextsAreStoredAsSaved)
{
    // Text is what the person types, Path what the module holds after Save and a fresh load.
    struct TCase {
        const char* Text;
        const char* Path;
    };
    // A slash is added at the end of the whole text and not to each folder, as /ok/;data gives
    // /ok/;data/. Blanks alone trim to an empty path, which gets no slash, since a lone slash
    // would mean the root folder.
    const TCase cases[] = {
        {"relative/folder", "relative/folder/"},
        {"~/inbox", "~/inbox/"},
        {"/ok/;data", "/ok/;data/"},
        {"%VSA", "%VSA/"},
        {"  ", ""},
    };
    for (const TCase& c : cases) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        rig.Prompt.OnModal = TypeAndSave(QString::fromUtf8(c.Text));
        panel.AddInputWIN();
        // The rule is inactive and no text is refused, so no message of any kind may appear.
        EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << c.Text << " " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), QStringLiteral("[WIN]") + c.Path) << c.Text;
        auto fresh = rig.LoadAfresh();
        ASSERT_TRUE(fresh->SlotAs<TDmWINGet>("DmWINGet")) << c.Text;
        EXPECT_EQ(fresh->SlotAs<TDmWINGet>("DmWINGet")->Path(), QString::fromUtf8(c.Path)) << c.Text;
    }
}

TEST(SourcePanel, NoOnTheQuestionOpensNothing)
{
    TEditorRig rig;
    TfrmSelectSource panel(rig.Context);
    // The same question as in the first test, now answered with No: the rule has to stay active
    // and no dialog may open.
    rig.Prompt.Answers = {{"Disable Moving Rule First", qbNo}};
    panel.btnEditSource->click();
    EXPECT_EQ(rig.Prompt.Modals, 0);
    EXPECT_TRUE(rig.Rule->DmRuleOptions->Active());
}

TEST(SourcePanel, TheLeadingTagDecidesWhatEditOpens)
{
    // Modals is the number of dialogs expected to open. A null Note means that no message about a
    // setup not being available may appear.
    struct TCase {
        const char* Source;
        int Modals;
        const char* Note;
    };
    // The tag has to stand at the very start: a second tag further on changes nothing, and
    // /no/tag/[WIN] opens no dialog although it contains one.
    const TCase cases[] = {
        {"[WIN]/a/[FTP]/", 1, nullptr},
        {"[FTP]user@host:21/[WIN]", 1, nullptr},
        {"[AUTO]%ADT:Removable", 1, nullptr},
        {"/no/tag/[WIN]", 0, nullptr},
    };
    for (const TCase& c : cases) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        // Written straight into the field, without touching the rule, because the edit action goes
        // by the text shown there.
        panel.edtSource->setText(QString::fromUtf8(c.Source));
        rig.Prompt.OnModal = [](QDialog& d) { d.reject(); };
        panel.edtSourceDblClick();
        EXPECT_EQ(rig.Prompt.Modals, c.Modals) << c.Source;
        if (c.Note) {
            EXPECT_TRUE(rig.Prompt.WasAsked(c.Note)) << c.Source;
        } else {
            EXPECT_FALSE(rig.Prompt.WasAsked("not available")) << c.Source;
        }
    }
}

TEST(SourcePanel, KindsWithoutTheirSetupSaySo)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    for (const TSourceKind& kind : SourceKinds()) {
        // Takes the kinds that the Close test for the source dialogs skips, so between them the
        // two loops go through the whole list.
        if (kind.HasDialog) continue;
        // Cleared for each kind, so the message found below was caused by this button.
        rig.Prompt.Asked.clear();
        panel.KindButtons.at(kind.Button)->click();
        EXPECT_TRUE(rig.Prompt.WasAsked(QString::fromLatin1(kind.KindName) + " setup is not available yet"))
            << kind.Button;
    }
    EXPECT_EQ(rig.Prompt.Modals, 0);
    EXPECT_EQ(rig.StoredRows(), before);
}

TEST(SourcePanel, NothingHappensWithoutARuleOrWhileItReadsItsSettings)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    // Collects the panel's actions so that both guards, no rule and a rule busy reading, are tried
    // with the same set.
    auto everything = [&] {
        for (auto& [name, button] : panel.KindButtons) button->click();
        panel.btnEditSource->click();
        panel.btnExpSource->click();
        panel.btnImpSource->click();
        // The file is not created first; the guard must return before anything tries to read it.
        panel.ImportSourceTemplate(rig.Temp.File("any.ini"));
        panel.OpenFolderIDClick();
        panel.TemplateFolderIDClick();
    };
    // The context is changed before ShowRule, because that call is what makes the panel enable or
    // disable itself for the selected rule.
    rig.Context.SelectedRule.reset();
    panel.ShowRule();
    EXPECT_FALSE(panel.isEnabled());
    everything();
    rig.Context.SelectedRule = rig.Rule;
    panel.ShowRule();
    EXPECT_TRUE(panel.isEnabled());
    // The flag is set by hand to imitate a rule in the middle of loading. The panel stays enabled
    // in this state, so the actions themselves must refuse.
    rig.Rule->RuleReadingSettings.store(true);
    rig.Prompt.OpenResult = true;
    everything();
    rig.Rule->RuleReadingSettings.store(false);
    // Checked once after both rounds: neither may have opened a dialog or changed a stored row.
    EXPECT_EQ(rig.Prompt.Modals, 0);
    EXPECT_EQ(rig.StoredRows(), before);
}

TEST(SourcePanel, FoldersOpenInTheDesktopAndAFailureIsShown)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    // Shows the rule first, so the panel has the folder source whose folder is to be opened.
    panel.ShowRule();
    panel.OpenFolderIDClick();
    ASSERT_EQ(rig.Prompt.Opened.size(), 1);
    EXPECT_EQ(rig.Prompt.Opened[0].toLocalFile(), rig.In);
    // The second call fails on purpose; the message must name the folder, so the person knows
    // which one was meant.
    rig.Prompt.OpenResult = false;
    panel.OpenFolderIDClick();
    EXPECT_TRUE(rig.Prompt.WasAsked("The folder could not be opened: " + rig.In));
}

TEST(SourcePanel, SavingAFolderFreesTheOtherKindsModules)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    // A module of another kind left from before (any class does for the slot).
    ASSERT_TRUE(rig.Rule->CreateModule(true, "DmAUTOGet", "TDmWINGet", QString(), QString()));
    rig.Prompt.OnModal = TypeAndSave(rig.In);
    panel.AddInputWIN();
    // The folder already ends with a slash, so none is added and the source equals the typed text
    // behind its tag.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[WIN]" + rig.In);
    // The slot of the other kind must be emptied by the Save, while the folder module checked
    // below remains.
    EXPECT_EQ(rig.Rule->Slot("DmAUTOGet"), nullptr);
    EXPECT_NE(rig.Rule->Slot("DmWINGet"), nullptr);
}
