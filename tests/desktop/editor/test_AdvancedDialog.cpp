// The advanced rule options on a real configuration database and a loaded
// rule: only Save stores, a counter text that is not a number is shown red
// and stored as 0, and a folder that cannot be used is shown red with its
// reason; a missing one, or one that is no full path, is replaced by the
// default only when the user agrees to it by name.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TfrmAdvanced.h"
#include "TfrmZuraDoAdd.h"
#include "support_Editor.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Calls ParseFilesCounter directly, without a dialog or a rule. The parsed number is compared just
// for the accepted texts, so what a refused text leaves in v is not fixed here.
TEST(AdvancedDialog, CounterTexts)
{
    // The edges of a quint32: 4294967295 is the largest value that fits and 4294967296 is one too
    // many. The long row of nines exceeds even 64 bits, so a parser that wraps around would be
    // caught. Blanks around the digits are accepted, but a sign, an exponent or a non-ASCII digit
    // (the last text is an Arabic-Indic three) is not.
    const struct {
        const char* Text;
        bool Valid;
        quint32 Value;
    } cases[] = {
        {"0", true, 0},          {" 12 ", true, 12},     {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"abc", false, 0},     {"", false, 0},
        {"-1", false, 0},         {"+5", false, 0},      {"1e3", false, 0},
        {"99999999999999999999999", false, 0},           {"٣", false, 0},
    };
    for (const auto& c : cases) {
        quint32 v = 0;
        EXPECT_EQ(ParseFilesCounter(QString::fromUtf8(c.Text), v), c.Valid) << c.Text;
        if (c.Valid) EXPECT_EQ(v, c.Value) << c.Text;
    }
}

// Builds the callback that the test prompt runs in place of a user when a dialog opens modally.
// Both arguments are captured by value because the callback runs after this function has returned.
// A failed ASSERT_TRUE leaves just the callback, not the test that set it.
std::function<void(QDialog&)> Play(std::function<void(TfrmAdvanced&)> play, bool save)
{
    return [play, save](QDialog& d) {
        auto* a = qobject_cast<TfrmAdvanced*>(&d);
        ASSERT_TRUE(a);
        a->show();
        if (play) play(*a);
        // play may have clicked Save itself and closed the dialog, so the final click is made just
        // while it is still visible. That is also why show() has to come first.
        if (a->isVisible()) (save ? a->btnSave : a->btnClose)->click();
    };
}

TEST(AdvancedDialog, SaveStoresTheOptionsAndTheCounterCloseNothing)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TDmRule& rule = *rig.Rule;
    // 17 differs from both results the test could leave behind, 0 and 4294967295, so an unwanted
    // write would show.
    rule.MRFilesCounter.store(17);
    const QString work = rig.Temp.File("work");
    QDir().mkpath(work);
    const QStringList before = rig.StoredRows();
    rig.Prompt.OnModal = Play(
        [&](TfrmAdvanced& a) {
            EXPECT_EQ(a.edtCounter->text(), "17");
            EXPECT_EQ(a.edtTemporaryPath->text(), TDmAdvRuleOptions::DefaultTemporaryPath());
            a.edtTemporaryPath->setText(work);
            a.edtCounter->setText("abc");
            a.cbxUseWinValidation->setChecked(false);
        },
        false);
    // First pass: all three fields are changed, then the dialog is closed. The false result, the
    // unchanged rows and the unchanged rule in memory are checked separately, because a change
    // could leak into one and not the others.
    EXPECT_FALSE(EditRuleAdvanced(rig.Context, rule, &rig.Config->RunTimeDBStore(), nullptr));
    EXPECT_EQ(rig.StoredRows(), before) << "Close stores nothing";
    EXPECT_EQ(rule.MRFilesCounter.load(), 17u);
    EXPECT_TRUE(RuleAdvOptions(rule)->UseWinValidation());

    rig.Prompt.OnModal = Play(
        [&](TfrmAdvanced& a) {
            a.edtTemporaryPath->setText(work);
            a.edtCounter->setText("4294967295");
            a.cbxUseWinValidation->setChecked(false);
        },
        true);
    EXPECT_TRUE(EditRuleAdvanced(rig.Context, rule, &rig.Config->RunTimeDBStore(), nullptr));
    EXPECT_EQ(rule.MRFilesCounter.load(), 4294967295u);
    // The folder was typed without a slash at its end and is kept with one, in memory as well as
    // in the database.
    EXPECT_EQ(RuleAdvOptions(rule)->TemporaryPath(), work + "/");
    EXPECT_FALSE(RuleAdvOptions(rule)->UseWinValidation());
    auto fresh = rig.LoadAfresh();
    EXPECT_EQ(RuleAdvOptions(*fresh)->TemporaryPath(), work + "/");
    EXPECT_FALSE(RuleAdvOptions(*fresh)->UseWinValidation());
    // The cast compares the value as unsigned, so a signed 32-bit read that yields -1 still counts
    // as 4294967295.
    EXPECT_EQ(quint32(rig.Config->RunTimeDBStore().ReadInteger(rule.RuleIdPath + "Options\\FilesCounter", 0)),
              4294967295u);
}

TEST(AdvancedDialog, ACounterThatIsNoNumberIsRedAndStoredAsZero)
{
    TEditorRig rig({1, "Invoices", {}, false});
    TDmRule& rule = *rig.Rule;
    rule.MRFilesCounter.store(17);
    for (const char* text : {"abc", "", "-1", "4294967296"}) {
        // Set again in each round, since the round before has left 0 and a save that did nothing
        // would then pass.
        rule.MRFilesCounter.store(17);
        rig.Prompt.OnModal = Play(
            [&](TfrmAdvanced& a) {
                // Colour 1 stands for an accepted text and 2 for a refused one. The colour follows
                // setText at once, before Save is clicked.
                EXPECT_EQ(a.CounterColour, 1);
                a.edtCounter->setText(QString::fromUtf8(text));
                EXPECT_EQ(a.CounterColour, 2) << text;
                EXPECT_TRUE(a.lblCounterFault->isVisible()) << text;
                // Save is clicked here so that advSaveSetup can be read while the dialog object
                // still exists. Play then finds the dialog hidden and does not click a second
                // time.
                a.btnSave->click();
                EXPECT_TRUE(a.advSaveSetup) << text;
            },
            true);
        EXPECT_TRUE(EditRuleAdvanced(rig.Context, rule, &rig.Config->RunTimeDBStore(), nullptr)) << text;
        EXPECT_EQ(rule.MRFilesCounter.load(), 0u) << text;
        // The default of 99 tells a stored 0 from a value that was not written at all.
        EXPECT_EQ(rig.Config->RunTimeDBStore().ReadInteger(rule.RuleIdPath + "Options\\FilesCounter", 99), 0)
            << text;
    }
    // Unlike an unusable folder, a bad counter is taken as 0 without a question. The list covers
    // all four rounds.
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join("|").toStdString();
}

TEST(AdvancedDialog, FoldersThatCannotBeUsedAreRedWithTheirReason)
{
    TTempDir temp;
    TTestPrompt prompt;
    // The dialog runs without a rig here, so the test installs its own prompt. It is a local
    // object, and the pointer to it is taken back at the end of the test.
    SetEditorPrompt(&prompt);
    TfrmAdvanced a;
    a.Load(true, temp.Path(), 0);
    a.show();
    EXPECT_EQ(a.TemporaryPathColour, 1);
    const struct {
        const char* Text;
        const char* Reason;
    } cases[] = {{"work/tmp", "full path"}, {"~/tmp", "\"~\""}, {"/no/such/folder", "does not exist"}};
    // The fault text is checked after each setText without a Save, so the reason has to be worked
    // out while typing.
    for (const auto& c : cases) {
        a.edtTemporaryPath->setText(c.Text);
        EXPECT_EQ(a.TemporaryPathColour, 2) << c.Text;
        EXPECT_TRUE(a.lblTemporaryPathFault->text().contains(c.Reason)) << c.Text;
    }
    // Relative or "~": the default is named and taken on Yes, as for a missing one.
    a.edtTemporaryPath->setText("~/tmp");
    // No answer has been prepared in prompt.Answers, and the question still comes out as Yes.
    a.btnSave->click();
    EXPECT_TRUE(
        prompt.WasAsked("Temporary Directory: the folder ~/tmp is no full path. Use the default folder " +
                        TDmAdvRuleOptions::DefaultTemporaryPath()));
    EXPECT_TRUE(a.advSaveSetup);
    EXPECT_EQ(a.TemporaryPathText(), TDmAdvRuleOptions::DefaultTemporaryPath());
    // The accepted Save has set the flag and closed the dialog. Both are put back, or the second
    // half would pass on the old true.
    a.advSaveSetup = false;
    a.show();
    // Missing: the default is named and taken on Yes (the default button).
    a.edtTemporaryPath->setText("/no/such/folder");
    a.btnSave->click();
    EXPECT_TRUE(prompt.WasAsked("/no/such/folder does not exist. Use the default folder " +
                                TDmAdvRuleOptions::DefaultTemporaryPath()));
    EXPECT_TRUE(a.advSaveSetup);
    EXPECT_EQ(a.TemporaryPathText(), TDmAdvRuleOptions::DefaultTemporaryPath());
    SetEditorPrompt(nullptr);
}

// A missing folder is never stored: No keeps the dialog open with the text
// as typed, and the rule keeps what it had.
TEST(AdvancedDialog, AMissingFolderIsNeverStoredNoKeepsTheDialogOpen)
{
    TEditorRig rig({1, "Invoices", {}, false});
    const QStringList before = rig.StoredRows();
    bool stillOpen = false;
    // An answer is picked by a piece of the question's text, so this No applies to the
    // missing-folder question.
    rig.Prompt.Answers = {{"does not exist", qbNo}};
    // Play is not used here because the state between the refused Save and the final Close has to
    // be looked at.
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* a = qobject_cast<TfrmAdvanced*>(&d);
        ASSERT_TRUE(a);
        a->show();
        a->edtTemporaryPath->setText("/no/such/share");
        a->btnSave->click();
        // Read before Close is clicked, since afterwards the dialog is hidden whether or not Save
        // was refused.
        stillOpen = a->isVisible() && !a->advSaveSetup;
        EXPECT_EQ(a->edtTemporaryPath->text(), "/no/such/share");
        a->btnClose->click();
    };
    EXPECT_FALSE(EditRuleAdvanced(rig.Context, *rig.Rule, &rig.Config->RunTimeDBStore(), nullptr));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(rig.Prompt.WasAsked("/no/such/share does not exist"));
    EXPECT_EQ(rig.StoredRows(), before);
    // The slash at the end matters: folders are stored with one, so comparing without it would
    // prove nothing.
    EXPECT_NE(RuleAdvOptions(*rig.LoadAfresh())->TemporaryPath(), "/no/such/share/");
}

TEST(AdvancedDialog, ChooserDefaultAndOpenFolder)
{
    TTempDir temp;
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmAdvanced a;
    a.Load(true, temp.Path(), 0);
    // This runs later, inside the click on btnAddTemporaryPath, by which time the sub folder has
    // been created. The chooser has to start with the folder the dialog was loaded with.
    prompt.OnModal = [&](QDialog& d) {
        auto& chooser = static_cast<TfrmZuraDoAdd&>(d);
        EXPECT_EQ(chooser.edtDirectory->text(), temp.Path());
        chooser.edtDirectory->setText(temp.Path() + "/sub");
        chooser.btnSave->click();
    };
    QDir().mkpath(temp.Path() + "/sub");
    a.btnAddTemporaryPath->click();
    EXPECT_EQ(a.edtTemporaryPath->text(), temp.Path() + "/sub/");
    a.mniDefaultTmpFolder->trigger();
    EXPECT_EQ(a.edtTemporaryPath->text(), TDmAdvRuleOptions::DefaultTemporaryPath());
    // Makes the prompt report that opening failed. The request is still recorded in Opened, so one
    // click checks both the folder passed on and the message shown.
    prompt.OpenResult = false;
    a.mniOpenTmpFolderID->trigger();
    ASSERT_EQ(prompt.Opened.size(), 1);
    EXPECT_EQ(prompt.Opened[0].toLocalFile(), TDmAdvRuleOptions::DefaultTemporaryPath());
    EXPECT_TRUE(prompt.WasAsked("The folder could not be opened"));
    SetEditorPrompt(nullptr);
}

}  // namespace
