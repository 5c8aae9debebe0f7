// The rule parameters on a real configuration database and a loaded rule:
// the working copy across tabs, Close, Save writing only the parameters'
// settings (never the strings running scripts set), the "On Startup" load,
// and the preview's lines for missing, binary and huge files.

#include "AppStorage.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TfrmFileFilterSetup.h"
#include "TfrmRulePar.h"
#include "TfrmSource.h"
#include "support_Editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Plays the rule parameters dialog and checks where its values end up: in the live rule's
// TDmPSCVar, in the stored rows and in a rule loaded afresh. Play turns a test's steps into a
// handler for the modal dialog and ends it with Save or Close. The preview tests build TfrmRulePar
// themselves and wait for its reading to finish, because that goes on after the call that starts
// it.
TDmPSCVar& Vars(TDmRule& rule)
{
    return *rule.DmPSCOptions()->DmPSCVar();
}

void Write(const QString& path, const QByteArray& data)
{
    // The file is closed when f goes out of scope, so the data is on disk once Write returns.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

std::function<void(QDialog&)> Play(std::function<void(TfrmRulePar&)> play, bool save)
{
    // Both arguments are copied into the handler, which runs long after Play has returned. An
    // empty play is allowed: the dialog is then just shown and ended.
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmRulePar*>(&d);
        ASSERT_TRUE(dialog);
        dialog->show();
        if (play) play(*dialog);
        (save ? dialog->btnSave : dialog->btnClose)->click();
    };
}

QString Preview(TfrmRulePar& d, const QString& name)
{
    d.edtFilenameFC->setText(name);
    // Starts the reading at once instead of waiting for the typing delay. The text is taken only
    // when PreviewRunning() is false; before that it could still belong to the name shown earlier.
    d.RefreshPreview();
    EXPECT_TRUE(WaitFor([&] { return !d.PreviewRunning(); }));
    return d.mmFileContents->toPlainText();
}

}  // namespace

TEST(RuleParameters, TabsKeepWhatWasTypedAndCloseDropsIt)
{
    TEditorRig rig({.Active = false});
    Vars(*rig.Rule).FCA()->SetFilename("/stored/a.txt");
    // A copy of the stored rows is compared at the end, so a change to a setting this test does
    // not name is noticed too.
    const QStringList rows = rig.StoredRows();
    QString back;
    rig.Prompt.OnModal = Play([&](TfrmRulePar& d) {
        EXPECT_EQ(d.edtFilenameFC->text(), "/stored/a.txt");
        // The blanks around the name are there to be lost: after the tab has been left and chosen
        // again, the field reads "/typed/a.txt".
        d.edtFilenameFC->setText("  /typed/a.txt ");
        d.rgpUpdateModeFC->button(2)->click();
        d.tclFileContents->setCurrentIndex(1);
        // The second tab has no file name yet, so an empty field shows that the controls were
        // reloaded instead of keeping the first tab's text.
        EXPECT_EQ(d.edtFilenameFC->text(), "");
        d.tclFileContents->setCurrentIndex(0);
        back = d.edtFilenameFC->text();
        EXPECT_EQ(d.rgpUpdateModeFC->checkedId(), 2);
    }, false);
    EXPECT_FALSE(RunRuleParameters(rig.Context, *rig.Rule, nullptr));
    EXPECT_EQ(back, "/typed/a.txt");
    EXPECT_EQ(Vars(*rig.Rule).FCA()->Filename(), "/stored/a.txt");
    EXPECT_EQ(rig.StoredRows(), rows);
}

TEST(RuleParameters, SaveStoresTheSettingsLoadsOnStartupOnesAndKeepsScriptStrings)
{
    TEditorRig rig;  // an active rule: no question, its scripts may be running
    const QString startup = rig.Temp.File("startup.txt");
    const QString begin = rig.Temp.File("begin.txt");
    Write(startup, "alpha\nbeta\n");
    Write(begin, "gamma\n");
    rig.Prompt.OnModal = Play([&](TfrmRulePar& d) {
        d.edtFilenameFC->setText(startup);
        d.rgpUpdateModeFC->button(1)->click();
        d.cbxClearIfFileNotExists->setChecked(true);
        // The same controls now edit another set of parameters: index 0 is FCA and index 2 is FCC,
        // as the checks after Save show. The change of tab must keep what was entered for FCA.
        d.tclFileContents->setCurrentIndex(2);
        d.edtFilenameFC->setText(begin);
        d.rgpUpdateModeFC->button(2)->click();
        // A script sets a string while the dialog is open.
        Vars(*rig.Rule).SetVarStringA("set by a script");
    }, true);
    ASSERT_TRUE(RunRuleParameters(rig.Context, *rig.Rule, nullptr));
    EXPECT_TRUE(rig.Prompt.Asked.filter("Disable Moving Rule First").isEmpty());
    TDmPSCVar& live = Vars(*rig.Rule);
    EXPECT_EQ(live.VarStringA(), "set by a script") << "Save must not copy the strings back";
    EXPECT_EQ(live.FCA()->Filename(), startup);
    EXPECT_EQ(live.FCA()->UpdateMode(), 1);
    EXPECT_TRUE(live.FCA()->ClearIfFileNotExists());
    EXPECT_EQ(live.FCA()->FileContents(), "alpha\nbeta\n") << "On Startup loads at once";
    EXPECT_EQ(live.FCC()->Filename(), begin);
    EXPECT_EQ(live.FCC()->FileContents(), "") << "On Rule Begin waits for the cycle";
    // A rule read from the database again shows what was really stored; the live object would look
    // right even if nothing had been written.
    auto fresh = rig.LoadAfresh();
    EXPECT_EQ(Vars(*fresh).FCA()->Filename(), startup);
    EXPECT_EQ(Vars(*fresh).FCC()->UpdateMode(), 2);
    EXPECT_TRUE(rig.Rule->RuleUpdateHtml.load());
}

TEST(RuleParameters, TheFileFiltersButtonsOpenThem)
{
    TEditorRig rig({.Active = false});
    TfrmSource panel;
    panel.SetEditor(&rig.Context, nullptr);
    panel.ShowRule();
    int parameterDialogs = 0;
    // One handler serves two dialogs. The filter's btnExcludeFC opens the parameters from inside
    // the filter, so this handler is entered a second time while its first call is still running.
    rig.Prompt.OnModal = [&](QDialog& d) {
        if (auto* par = qobject_cast<TfrmRulePar*>(&d)) {
            ++parameterDialogs;
            par->show();
            par->edtFilenameFC->setText("/from/the/filter.txt");
            par->btnSave->click();
            return;
        }
        auto* filter = qobject_cast<TfrmFileFilterSetup*>(&d);
        ASSERT_TRUE(filter);
        filter->show();
        filter->btnExcludeFC->click();
        // The filter is closed without saving, after the parameters were saved.
        filter->btnClose->click();
    };
    panel.btnSourceFileFilter->click();
    EXPECT_EQ(parameterDialogs, 1);
    EXPECT_EQ(Vars(*rig.LoadAfresh()).FCA()->Filename(), "/from/the/filter.txt")
        << "stored at once, whatever the filter dialog does";
}

TEST(RuleParameters, ThePreviewSaysWhatItCannotShow)
{
    TEditorRig rig({.Active = false});
    const QString text = rig.Temp.File("list.txt");
    const QString binary = rig.Temp.File("image.bin");
    const QString huge = rig.Temp.File("huge.txt");
    Write(text, "one\ntwo\n");
    // The length is given because the data contains zero bytes; without it QByteArray would stop
    // at the first of them and keep four bytes.
    Write(binary, QByteArray("PK\x03\x04\x00\x00\xff\xfe", 8));
    Write(huge, QByteArray(TfrmRulePar::PreviewLimit * 3, 'x'));
    TfrmRulePar d;
    // The dialog edits its own rpDmPSCVar, filled here by hand because RunRuleParameters is not
    // used.
    d.rpDmPSCVar->Assign(Vars(*rig.Rule));
    d.show();
    EXPECT_EQ(Preview(d, text), "one\ntwo\n");
    EXPECT_TRUE(Preview(d, rig.Temp.File("missing.txt")).contains("doesn't exists"));
    EXPECT_TRUE(Preview(d, binary).startsWith("Binary contents, not shown"));
    const QString shown = Preview(d, huge);
    EXPECT_TRUE(shown.startsWith(QString(TfrmRulePar::PreviewLimit, 'x')));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(%1 bytes; the first 64 KiB shown)").arg(TfrmRulePar::PreviewLimit * 3)));
    // The 100 characters leave room for the closing note, but not for the two thirds of the file
    // beyond the limit.
    EXPECT_LT(shown.size(), TfrmRulePar::PreviewLimit + 100);
}

TEST(RuleParameters, ThePreviewWaitsForTheLastKeystrokeAndShowsTheExpandedName)
{
    TEditorRig rig({.Active = false});
    const QString folder = rig.Temp.File("");
    Write(folder + "b.txt", "bee\n");
    TfrmRulePar d;
    // The folder takes the place of %VSB in the name, so "%VSBb.txt" becomes the folder followed
    // by "b.txt". Nothing is put between them, which is why the folder must end in a slash.
    d.rpDmPSCVar->SetVarStringB(folder);
    d.show();
    d.edtFilenameFC->setText("%VSBb.tx");
    d.edtFilenameFC->setText("%VSBb.txt");
    EXPECT_TRUE(d.tmrPreview->isActive()) << "no read at each keystroke";
    EXPECT_FALSE(d.PreviewRunning());
    // The first name, "b.tx", does not exist. The text of b.txt can only appear if the last name
    // typed is the one read.
    ASSERT_TRUE(WaitFor([&] { return d.mmFileContents->toPlainText() == "bee\n"; }));
    EXPECT_EQ(d.edtFilenameFC->toolTip(), folder + "b.txt");
}
