// Settings export and import through the two dialogs of real main windows:
// rules of one installation exported, then imported into another one that
// has rules of its own, where they come in inactive under new ids and one
// of them then runs.

#include "AppStorage.h"
#include "Config.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SettingsTransfer.h"
#include "TfrmSettingsTransfer.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Puts stored rules through an export file and checks what arrives, both through the dialogs and
// by calling the export directly. The window tests follow one path: rules are written to a data
// folder, a rig starts on it, a handler for the modal dialog is set, and only then is the menu
// entry called. Messages and questions are recorded, and their text and order are part of what is
// checked. This struct supplies the source and destination folders, in1, in2, out1 and out2, and
// makes them at construction so that rules can name them at once.
struct TFolders {
    TTempDir Dir;
    QString In(int n) const { return Dir.File(QStringLiteral("in%1").arg(n)); }
    QString Out(int n) const { return Dir.File(QStringLiteral("out%1").arg(n)); }
    TFolders()
    {
        for (int n = 1; n <= 2; ++n) {
            QDir().mkpath(In(n));
            QDir().mkpath(Out(n));
        }
    }
};

}  // namespace

TEST(SettingsTransferDialogs, RulesExportedHereImportInactiveUnderNewIdsThereAndRun)
{
    TFolders folders;
    TTempDir files;
    // Declared outside the block below because the file has to outlast the installation that
    // writes it.
    const QString exported = files.File(QStringLiteral("transfer.sqlite"));
    {
        TDesktopRig here;
        // Rules have to be in the data folder before Start, which builds the window from it. The
        // empty group name of the second rule is what later shows as "Default Group".
        StoreRules(here.Data(),
                   {{1, "Invoices to archive", "Accounts", folders.In(1), folders.Out(1)},
                    {2, "Scans to share", "", folders.In(2), folders.Out(2)}},
                   3600000);
        ASSERT_TRUE(here.Start()) << here.Error.toStdString();
        // The handler has to be in place before the menu call, because the results are checked as
        // soon as that call returns.
        TShellPrompt prompt;
        // Onto the configuration database: refused, nothing lost.
        here.Questions.Answers = {{QStringLiteral("Overwrite File?"), qbYes}};
        // The running installation's own database serves as the target. The overwrite question is
        // answered Yes, so the refusal comes from the export itself and not from the answer.
        const QString db = here.Main()->Config()->dbConfig().FileName();
        prompt.OnModal = [&](QDialog& d) {
            auto& e = dynamic_cast<TfrmExportSettings&>(d);
            EXPECT_EQ(e.lvMovingRules->topLevelItemCount(), 2);  // "Accounts" and "Default Group"
            e.TakeFile(db);
            e.SelectAll();
            e.btnExport->click();
            e.btnClose->click();
        };
        here.Main()->mniExportSettingsClick();
        // Two entries in this order: the question that was answered Yes, then the failure. The
        // size is asserted first because both are read by index.
        ASSERT_EQ(here.Questions.Asked.size(), 2);
        EXPECT_EQ(here.Questions.Asked[0], QStringLiteral("Export File already exists. Overwrite File?"));
        EXPECT_TRUE(here.Questions.Asked[1].startsWith(
            QStringLiteral("Export Settings Exception The export file cannot be written")))
            << here.Questions.Asked[1].toStdString();
        // Reading a rule name back through the open store shows that the database still holds its
        // settings after the refused export.
        EXPECT_EQ(here.Main()->Config()->AppDBStore().ReadString(
                      QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName")),
                  QStringLiteral("Invoices to archive"));

        // The record keeps growing across calls. Without this the two messages of the refused
        // export would fail the isEmpty check below.
        here.Questions.Asked.clear();
        prompt.OnModal = [&](QDialog& d) {
            auto& e = dynamic_cast<TfrmExportSettings&>(d);
            e.TakeFile(files.File(QStringLiteral("transfer")));  // the extension is added
            e.SelectAll();
            // With the common settings off, the file is asked to carry the selected rules alone.
            e.cbxExportCommon->setChecked(false);
            e.btnExport->click();
            // The result and the title are read before the click on Close, while the dialog is
            // still in use.
            EXPECT_TRUE(e.LastResult.Ok) << e.LastResult.Error.toStdString();
            EXPECT_EQ(e.windowTitle(), QStringLiteral(" Export Settings Finished"));
            e.btnClose->click();
        };
        here.Main()->mniExportSettingsClick();
        EXPECT_TRUE(here.Questions.Asked.isEmpty()) << here.Questions.Asked.join("|").toStdString();
        // The chosen file is remembered in the settings with its extension: "transfer" was given,
        // and the full path ending in "transfer.sqlite" is stored.
        EXPECT_EQ(here.Main()->Config()->AppDBStore().ReadString(
                      QStringLiteral("Quillorex\\Options\\ExportDatabase")),
                  exported);
        // Both installations run in this one process and the rules are reached through
        // TRuleList::Global(), so the first is stopped before the second starts.
        ASSERT_TRUE(here.Stop());
    }
    ASSERT_TRUE(QFileInfo::exists(exported));

    TDesktopRig there;
    // Ids 1 and 2 are taken here as well, so the exported rules 1 and 2 cannot keep theirs.
    StoreRules(there.Data(),
               {{1, "Local one", "", folders.In(2), folders.Out(2)},
                {2, "Local two", "", folders.In(2), folders.Out(2)}},
               200);
    ASSERT_TRUE(there.Start()) << there.Error.toStdString();
    TShellPrompt prompt;
    // One handler serves both imports below; only the prepared answer differs. A failed ASSERT
    // inside it leaves the lambda, not the test.
    prompt.OnModal = [&](QDialog& d) {
        auto& i = dynamic_cast<TfrmImportSettings&>(d);
        i.TakeFile(exported);
        ASSERT_EQ(i.File().Rules().size(), 2);
        i.SelectAll();
        i.btnImport->click();
    };
    // Answered No: nothing comes in.
    there.Main()->mniImportSettingsClick();
    ASSERT_FALSE(there.Questions.Asked.isEmpty());
    // Only the beginning is compared, so the question may go on with further text. No answer has
    // been prepared for this rig yet.
    EXPECT_TRUE(
        there.Questions.Asked.last().startsWith(QStringLiteral("Import 2 rules? They come in inactive.")));
    EXPECT_EQ(TRuleList::Global().Snapshot().size(), 2u);

    // An answer is found by a part of the question's text, so these few words are enough to match
    // the whole import question.
    there.Questions.Answers = {{QStringLiteral("They come in inactive"), qbYes}};
    there.Main()->mniImportSettingsClick();
    ASSERT_EQ(TRuleList::Global().Snapshot().size(), 4u);
    // In the import list's order: "Default Group" first.
    const std::shared_ptr<TDmRule> scans = TRuleList::Global().Find(QStringLiteral("3"));
    // New ids follow the order of the import list and not the old ids: "Scans to share" was 2 and
    // becomes 3, "Invoices to archive" was 1 and becomes 4.
    const std::shared_ptr<TDmRule> invoices = TRuleList::Global().Find(QStringLiteral("4"));
    ASSERT_TRUE(invoices && scans);
    EXPECT_EQ(invoices->DisplayName(), QStringLiteral("Invoices to archive"));
    EXPECT_EQ(scans->DisplayName(), QStringLiteral("Scans to share"));
    EXPECT_FALSE(invoices->DmRuleOptions->Active());
    EXPECT_FALSE(scans->DmRuleOptions->Active());
    TJvCustomAppStorage& s = there.Main()->Config()->AppDBStore();
    // The local rule with the same old id keeps its entry, and the imported one is stored under
    // its new id together with its group.
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions\\DisplayName")),
              QStringLiteral("Local one"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Quillorex\\RuleID4\\DmRuleOptions\\GroupName")),
              QStringLiteral("Accounts"));

    // Switched on, the imported rule moves its files.
    there.Main()->SetRuleActive(true, invoices);
    // The file is written elsewhere and then copied in. Among the rules present, in1 belongs to
    // the imported invoice rule alone, so its arrival in out1 can be credited to that rule.
    QFile::copy(files.Write(QStringLiteral("invoice.txt"), "paid"),
                folders.In(1) + QStringLiteral("/invoice.txt"));
    // The move does not happen within a call made here, so the test waits for its result, for up
    // to 60 seconds.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(folders.Out(1) + QStringLiteral("/invoice.txt")); },
                        std::chrono::seconds(60)));
    ASSERT_TRUE(there.Stop());
}

TEST(SettingsTransferDialogs, ChosenAndDroppedFilesGetTheirExtensionAndTheBackupNameIsRefused)
{
    // Only an ending in lower case counts as the extension: "/a/b.SQLITE" gets a second one, and
    // so does a name where ".sqlite" stands in the middle.
    struct Case {
        const char* given;
        const char* taken;
    } cases[] = {{"/a/b", "/a/b.sqlite"},
                 {"/a/b.sqlite", "/a/b.sqlite"},
                 {"/a/b.SQLITE", "/a/b.SQLITE.sqlite"},
                 {"/a/b.sqlite.bak", "/a/b.sqlite.bak.sqlite"}};
    for (const Case& c : cases)
        EXPECT_EQ(TSettingsFileDialog::CompleteName(QString::fromLatin1(c.given)),
                  QString::fromLatin1(c.taken));

    TDesktopRig rig;
    StoreRules(rig.Data(), {{1, "Invoices to archive", "", rig.Temp.File("in"), rig.Temp.File("out")}},
               3600000);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    TShellPrompt prompt;
    const QString forbidden = rig.Main()->Folders().Bak + QStringLiteral("CorventaX.sqlite");
    prompt.OnModal = [&](QDialog& d) {
        auto& e = dynamic_cast<TfrmExportSettings&>(d);
        // The first local file of a drop, as a path.
        EXPECT_TRUE(e.DropUrls(
            {QUrl(QStringLiteral("https://example.org/x")), QUrl::fromLocalFile(rig.Temp.File("my file"))}));
        // The web address comes first in the drop but is passed over; the local file is taken and
        // completed like a typed name.
        EXPECT_EQ(e.edtExportDatabase->text(), rig.Temp.File("my file") + QStringLiteral(".sqlite"));

        // The path is put in upper case to show that the comparison ignores case. The extension
        // goes back to lower case, since ".SQLITE" would get another ".sqlite" added and become a
        // different name.
        e.TakeFile(forbidden.toUpper().replace(QStringLiteral(".SQLITE"), QStringLiteral(".sqlite")));
        e.SelectAll();
        e.btnExport->click();
        e.TakeFile(rig.Temp.File("nothing"));
        // With no rule selected and the common settings off there is nothing to export, which has
        // its own message.
        e.lvMovingRules->clearSelection();
        e.cbxExportCommon->setChecked(false);
        e.btnExport->click();
        e.btnClose->click();
    };
    rig.Main()->mniExportSettingsClick();
    // Comparing the whole list also shows that neither attempt raised a further question or error.
    EXPECT_EQ(rig.Questions.Asked,
              QStringList({"Filename not allowed", "Please select Moving Rules to Export"}));
    EXPECT_FALSE(QFileInfo::exists(forbidden));
    EXPECT_FALSE(QFileInfo::exists(rig.Temp.File("nothing.sqlite")));
    ASSERT_TRUE(rig.Stop());
}

// At the rule limit the import takes the first selected rules that find a
// free id and names the others in its question.
TEST(SettingsTransferDialogs, AtTheRuleLimitTheFirstRulesComeInAndTheRestAreNamed)
{
    TFolders folders;
    TTempDir files;
    const QString exported = files.File(QStringLiteral("three.sqlite"));
    {
        // No window is needed to make the file: the config is opened directly and the export job
        // is called without its dialog. The block ends the use of this config before the rig
        // starts.
        TTempDir data;
        StoreRules(data.Path(),
                   {{1, "First", "", folders.In(1), folders.Out(1)},
                    {2, "Second", "", folders.In(1), folders.Out(1)},
                    {3, "Third", "", folders.In(1), folders.Out(1)}},
                   3600000);
        auto config = OpenDesktopConfig(data.Path());
        ASSERT_TRUE(config);
        SettingsTransfer::TExportJob job;
        job.File = exported;
        job.RuleIds = {1, 2, 3};
        const SettingsTransfer::TTransferResult r = SettingsTransfer::Export(*config, job);
        ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    }
    TDesktopRig rig;
    // The local rule takes id 1. With 2 to 998 added below, 999 and 1000 are the free ones.
    StoreRules(rig.Data(), {{1, "Local", "", folders.In(2), folders.Out(2)}}, 3600000);
    ASSERT_TRUE(rig.Start()) << rig.Error.toStdString();
    // Rules 2 to 998 fill the list: two ids are left.
    for (int id = 2; id <= 998; ++id) ASSERT_TRUE(TRuleList::Global().Add(new TDmRule(id)));
    TShellPrompt prompt;
    prompt.OnModal = [&](QDialog& d) {
        auto& i = dynamic_cast<TfrmImportSettings&>(d);
        i.TakeFile(exported);
        i.SelectAll();
        i.btnImport->click();
    };
    rig.Questions.Answers = {{QStringLiteral("They come in inactive"), qbYes}};
    rig.Main()->mniImportSettingsClick();
    ASSERT_FALSE(rig.Questions.Asked.isEmpty());
    const QString asked = rig.Questions.Asked.last();
    // Three rules are selected but the question counts only those that fit: 998 are present, two
    // are added, and the total below is 1000.
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Import 2 rules? They come in inactive.")))
        << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("these rules find no free id and are left out: ")))
        << asked.toStdString();
    EXPECT_EQ(TRuleList::Global().Count(), 1000);
    const std::shared_ptr<TDmRule> a = TRuleList::Global().Find(QStringLiteral("999"));
    const std::shared_ptr<TDmRule> b = TRuleList::Global().Find(QStringLiteral("1000"));
    ASSERT_TRUE(a && b);
    // Which two came in, and the one named: the list's order decides.
    QStringList in{a->DisplayName(), b->DisplayName()};
    QString out;
    // Finds the name that did not come in. If "First" and "Second" got the ids, this leaves
    // "Third".
    for (const QString& name : {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")})
        if (!in.contains(name)) out = name;
    ASSERT_FALSE(out.isEmpty()) << in.join(",").toStdString();
    // The opening bracket after the name ties the match to an entry in the list of rules left out.
    EXPECT_TRUE(asked.contains(out + QStringLiteral(" ("))) << asked.toStdString();
    // The fillers were put into the global list by this test, so they are taken out again before
    // the rig stops.
    for (int id = 2; id <= 998; ++id) TRuleList::Global().Remove(QString::number(id));
    ASSERT_TRUE(rig.Stop());
}
