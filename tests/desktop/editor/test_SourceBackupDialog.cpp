// The source backup setup from the rule panel's Backup button: the
// settings go to the rule's backup module only on Save, the folder texts
// that would lose files are refused, and a backup saved here is written
// when the rule runs.

#include "AppStorage.h"
#include "Backup.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "TfrmZuraDoAdd.h"
#include "TfrmZuraDoAddBackup.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

// Opens the backup dialog by a click on the source panel's button and checks the rule's backup
// module, the stored rows and, in one test, the files a running rule writes. TBackupRig joins the
// editor rig, the selection panel and the source page; Rig comes first because Panel and Bak are
// initialised from it, and the page gets its editor before it shows the rule. Run installs a
// handler that passes the dialog to the test and then clicks the button, so the test's checks
// after Run see the finished dialog.
struct TBackupRig {
    TEditorRig Rig;
    TfrmSelectSource Panel{Rig.Context};
    TfrmSource Source;
    // The slash at the end lets the tests append a file name directly, and it matches the path
    // read back from the module.
    QString Bak = Rig.Temp.File("bak") + "/";
    explicit TBackupRig(bool active = false) : Rig({.Active = active})
    {
        Source.SetEditor(&Rig.Context, &Panel);
        Source.ShowRule();
    }
    void Run(std::function<void(TfrmZuraDoAddBackup&)> edit)
    {
        // Takes a copy of edit; what the test's lambda holds by reference stays valid because the
        // click below runs the handler before Run returns.
        Rig.Prompt.OnModal = [edit](QDialog& d) {
            auto* b = qobject_cast<TfrmZuraDoAddBackup*>(&d);
            ASSERT_TRUE(b);
            edit(*b);
            // A refused Save leaves the dialog open, and this ends it so that the click can
            // return. After an accepted Save the dialog is hidden with the result Accepted and is
            // left alone.
            if (b->isVisible() || b->result() != QDialog::Accepted) b->reject();
        };
        Source.btnSourceBackup->click();
    }
};

}  // namespace

TEST(SourceBackupDialog, SavedBackupKeepsEverySettingAndTheRuleWritesTheCopy)
{
    TBackupRig s(true);
    // This rig's rule is active, so the question about disabling it comes up and needs a yes
    // before the setup can go on.
    s.Rig.Prompt.Answers = {{"Disable Moving Rule First", qbYes}};
    s.Run([&](TfrmZuraDoAddBackup& d) {
        d.cbxInputBkpFiles->setChecked(true);
        d.edtInputBkp->setText(s.Bak);
        d.cbxInputBkpCreateSubDir->setChecked(false);
        d.edtInputBkpSubDirSetup->setText("%SFS\\%SFS");
        d.cbxInputBkpNoOutputOnError->setChecked(true);
        d.cmbxInputBkpOption->setCurrentIndex(4);
        d.rgpInputBkpFixOption->button(1)->setChecked(true);
        // Chosen before the chunk values are set: index 0 disables their fields, yet setValue
        // still works on a disabled box, and 64 has to reach the module.
        d.cmbCopyFileFunction->setCurrentIndex(0);
        d.edtCopyFileBufSize->setValue(64);
        d.edtChunkSleep->setValue(5);
        d.cbxInputBkpVerifyFile->setChecked(true);
        d.cmbxInputBkpVerifyFileAlg->setCurrentIndex(1);
        d.cbxInputBkpVerifyFileLogCrc->setChecked(true);
        d.cbxInputBkpVerifyFileDelOutput->setChecked(true);
        EXPECT_FALSE(d.edtCopyFileBufSize->isEnabled()) << "the chunk fields go with Chunks";
        d.btnSave->click();
    });
    TDmRule& rule = *s.Rig.Rule;
    auto* live = rule.SlotAs<TDmBackup>("DmBackup");
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->Active());
    EXPECT_EQ(live->Path(), s.Bak);
    EXPECT_EQ(live->CopyFileBufSize(), 64) << "kept although disabled";
    EXPECT_EQ(live->Verify()->Algorithm(), 1);
    EXPECT_TRUE(rule.RuleUpdateHtml.load());
    auto fresh = s.Rig.LoadAfresh();
    QString diff;
    ASSERT_TRUE(fresh->Slot("DmBackup"));
    // Compares all published values of the stored module with the live one, so settings without a
    // check of their own above are covered too; diff names what differs.
    EXPECT_TRUE(Published::Equal(fresh->Slot("DmBackup"), live, &diff)) << diff.toStdString();

    // The rule runs with it: the file reaches its destination and its backup.
    QFile f(s.Rig.In + "invoice.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("invoice 1\n");
    f.close();
    rule.EnableMovingRule(true);
    // The main window's timer starts the cycles; here the test does.
    EXPECT_TRUE(WaitFor(
        [&] {
            // Starts a further cycle only when both threads are idle, so cycles never overlap. It
            // is repeated on each poll because one cycle need not bring the file to both places.
            if (!rule.SourceThread.Running() && !rule.DestinationThread.Running()) rule.StartSourceThread();
            return QFile::exists(s.Bak + "invoice.txt") && QFile::exists(s.Rig.Out + "invoice.txt");
        },
        std::chrono::seconds(60)))
        << "no backup copy in " << s.Bak.toStdString();
    // Stops the rule before the copy is read and the rig is taken down.
    rule.EnableMovingRule(false);
    EXPECT_EQ(ReadAll(s.Bak + "invoice.txt"), "invoice 1\n");
}

TEST(SourceBackupDialog, FolderTextsThatLoseFilesAreNotSaved)
{
    struct TCase {
        const char* Text;
        const char* Reason;
    };
    const TCase cases[] = {
        {"", "No backup folder given"},         {"  ", "No backup folder given"}, {"backups/", "full path"},
        {"~/backups", "\"~\" is not expanded"}, {"C:\\Backup\\", "full path"},
    };
    for (const TCase& c : cases) {
        // A new rig for each case: questions recorded or rows stored for one text cannot make the
        // next one pass.
        TBackupRig s;
        const QStringList before = s.Rig.StoredRows();
        s.Run([&](TfrmZuraDoAddBackup& d) {
            d.cbxInputBkpFiles->setChecked(true);
            d.edtInputBkp->setText(QString::fromUtf8(c.Text));
            // The refusal leaves the dialog open here; Run rejects it afterwards, so nothing gets
            // stored on the way out.
            d.btnSave->click();
        });
        EXPECT_TRUE(s.Rig.Prompt.WasAsked(c.Reason))
            << c.Text << ": " << s.Rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(s.Rig.StoredRows(), before) << c.Text;
        // The module is there even when no backup was ever saved, merely inactive, so it is used
        // without a null check.
        EXPECT_FALSE(s.Rig.Rule->SlotAs<TDmBackup>("DmBackup")->Active()) << c.Text;
    }
}

// What only looks odd is stored: quotes (the module reads the text without
// them) and any folder text of a backup that is switched off.
TEST(SourceBackupDialog, QuotesAndSwitchedOffBackupsAreStoredAsTyped)
{
    struct TCase {
        bool Active;
        const char* Text;
        const char* Path;  // as the module reads it
    };
    // Text is what the user types and Path what GetPath returns after loading. They differ only in
    // the first case, where the quotes are dropped. The other two would be refused for an active
    // backup, as the test above shows.
    const TCase cases[] = {
        {true, "/srv/\"bak\"/", "/srv/bak/"},
        {false, "backups/", "backups/"},
        {false, "", ""},
    };
    for (const TCase& c : cases) {
        TBackupRig s;
        s.Run([&](TfrmZuraDoAddBackup& d) {
            d.cbxInputBkpFiles->setChecked(c.Active);
            d.edtInputBkp->setText(QString::fromUtf8(c.Text));
            d.btnSave->click();
        });
        // Not even a warning may appear, so the list of questions must be empty, not just free of
        // one certain text.
        EXPECT_TRUE(s.Rig.Prompt.Asked.isEmpty())
            << c.Text << ": " << s.Rig.Prompt.Asked.join("|").toStdString();
        auto fresh = s.Rig.LoadAfresh();
        ASSERT_TRUE(fresh->SlotAs<TDmBackup>("DmBackup")) << c.Text;
        EXPECT_EQ(fresh->SlotAs<TDmBackup>("DmBackup")->Active(), c.Active) << c.Text;
        EXPECT_EQ(fresh->SlotAs<TDmBackup>("DmBackup")->GetPath(), QString::fromUtf8(c.Path)) << c.Text;
    }
}

TEST(SourceBackupDialog, ABackupInsideTheSourceIsAskedAbout)
{
    for (int answer : {qbNo, qbYes}) {
        TBackupRig s;
        const QStringList before = s.Rig.StoredRows();
        s.Rig.Prompt.Answers = {{"lies inside the source folder", answer}};
        s.Run([&](TfrmZuraDoAddBackup& d) {
            d.cbxInputBkpFiles->setChecked(true);
            // Two folders in one text, of which only the second lies inside the source, so a check
            // of the first folder alone would miss it.
            d.edtInputBkp->setText("/elsewhere/;" + s.Rig.In + "bak");
            d.btnSave->click();
        });
        EXPECT_TRUE(s.Rig.Prompt.WasAsked("lies inside the source folder"));
        // No keeps the store as it was; yes saves the same text, so the question warns but does
        // not forbid.
        if (answer == qbNo) {
            EXPECT_EQ(s.Rig.StoredRows(), before);
        } else {
            EXPECT_TRUE(s.Rig.Rule->SlotAs<TDmBackup>("DmBackup")->Active());
        }
    }
}

TEST(SourceBackupDialog, CloseWritesNothingAndChosenFoldersKeepTheirSlashes)
{
    TBackupRig s;
    const QStringList before = s.Rig.StoredRows();
    s.Run([](TfrmZuraDoAddBackup& d) {
        d.cbxInputBkpFiles->setChecked(true);
        d.edtInputBkp->setText("/srv/bak/");
        d.btnClose->click();
    });
    EXPECT_EQ(s.Rig.StoredRows(), before);
    EXPECT_FALSE(s.Rig.Rule->SlotAs<TDmBackup>("DmBackup")->Active());
    // Close must also end the editing state of the rule, not only leave its values alone.
    EXPECT_FALSE(s.Rig.Rule->Editing());

    // A dialog of its own, not opened from the panel. Its folder chooser still goes through the
    // rig's prompt, so s has to stay alive until the end.
    TfrmZuraDoAddBackup d;
    d.adbUseWinValidation = false;
    d.edtInputBkp->setText("/old/");
    s.Rig.Prompt.OnModal = [](QDialog& c) {
        auto& chooser = static_cast<TfrmZuraDoAdd&>(c);
        // The blanks around each folder are trimmed, and each gets a slash at its end: \"
        // /srv/backup ; /mnt/copy\" becomes \"/srv/backup/;/mnt/copy/\". The result replaces
        // \"/old/\" and is not appended to it.
        chooser.edtDirectory->setText(" /srv/backup ; /mnt/copy");
        chooser.btnSave->click();
    };
    d.btnInputBkpAddBackupClick();
    EXPECT_EQ(d.edtInputBkp->text(), "/srv/backup/;/mnt/copy/");
    s.Rig.Prompt.OnModal = [](QDialog& c) { c.reject(); };
    d.btnInputBkpAddBackupClick();
    EXPECT_EQ(d.edtInputBkp->text(), "/srv/backup/;/mnt/copy/") << "a cancelled chooser changes nothing";
}
