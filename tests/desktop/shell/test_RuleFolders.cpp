// Opening a rule's folders: one opener for every shell open (macros
// expanded, ";" lists split, only existing folders handed to the desktop,
// everything else named), and the main window's three openers on the
// selected rule of a real configuration.

#include "AppStorage.h"
#include "Config.h"
#include "RuleFolders.h"
#include "TfrmVisualFTP.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QDir>
#include <QFile>

namespace {

// One row of the opener's table. Text and ZipPath go in, and Opened is the exact, ordered list of
// what must reach the desktop. Message also decides the expected result: when it is empty the call
// must return true and ask nothing.
struct TFolderCase {
    const char* Name;
    QString Text;
    bool ZipPath;
    QStringList Opened;
    QString Message;  // part of the one message shown; empty: none
};

// The two recorders stand in for the user and the desktop, so no window appears and both sides can
// be compared. Questions is installed as the global question handler for the length of one test.
class RuleFolders : public ::testing::Test {
protected:
    TTempDir Temp;
    TTableQuestion Questions;
    TUrlCatcher Urls;
    // mkpath creates missing parents too, so a nested name such as "dated/2031" needs one call.
    // The path is returned whether or not the folder could be made.
    QString Dir(const QString& name)
    {
        const QString path = Temp.File(name);
        QDir().mkpath(path);
        return path;
    }
    void SetUp() override { SetUserQuestion(&Questions); }
    // The global handler points at a member of this fixture, so it is cleared before that member
    // is destroyed.
    void TearDown() override { SetUserQuestion(nullptr); }
};

TEST_F(RuleFolders, OnlyExistingFoldersOpenAndEverythingElseIsNamed)
{
    const QString a = Dir("a"), b = Dir("b c");
    // The folder is named after the current year because the row with %TCD:yyyy: must expand to
    // something that exists.
    const QString year = Dir("dated/" + QString::number(QDate::currentDate().year()));
    const QString file = Temp.Write("report.txt", "x");
    const QString toFile = Temp.File("to-file"), toDir = Temp.File("to-dir");
    // Both links must exist, or their rows would only test a missing path. The opener has to judge
    // a link by its target: the one to a file is refused, the one to a folder opens under the
    // link's own name.
    ASSERT_TRUE(QFile::link(file, toFile));
    ASSERT_TRUE(QFile::link(a, toDir));
    // The list row reads " a ; ;b c;". Split at ";" it gives four pieces; two are blank and
    // dropped, and the others are trimmed at the ends while the space inside "b c" stays, so
    // exactly two folders open. The archive row passes the same file that the file row refuses,
    // but with ZipPath set the folder holding it opens instead.
    const TFolderCase cases[] = {
        {"a folder", a, false, {a}, {}},
        {"a folder with its slash", a + "/", false, {a + "/"}, {}},
        {"a date macro", Temp.File("dated") + "/%TCD:yyyy:", false, {year}, {}},
        {"a list", " " + a + " ; ;" + b + ";", false, {a, b}, {}},
        {"a list with a missing folder",
         a + ";" + Temp.File("gone"),
         false,
         {a},
         "Folder not available: " + Temp.File("gone")},
        {"a file", file, false, {}, "Not a folder but a file: " + file},
        {"a link to a file", toFile, false, {}, "Not a folder but a file: " + toFile},
        {"a link to a folder", toDir, false, {toDir}, {}},
        {"a relative folder", "a/b", false, {}, "Not an absolute folder: a/b"},
        {"a macro only a transfer fills", a + "/%SFN", false, {}, "Folder not available: " + a + "/%SFN"},
        {"nothing", "  ", false, {}, "No folder is set"},
        {"an archive opens its folder", file, true, {Temp.Path()}, {}},
    };
    for (const TFolderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both recorders accumulate, so without clearing them the second row would also see the
        // folder opened by the first.
        Urls.Opened.clear();
        Questions.Asked.clear();
        const bool all = OpenFolderInShell(c.Text, nullptr, c.ZipPath);
        EXPECT_EQ(Urls.Opened, c.Opened);
        // The result covers the whole list: with one folder present and one missing, the first
        // still opens and the call returns false.
        EXPECT_EQ(all, c.Message.isEmpty());
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(Questions.Asked.isEmpty()) << Questions.Asked.join("|").toStdString();
        } else {
            // The size is asserted before element 0 is read. A wrong count ends the whole test
            // here, so later rows are not run.
            ASSERT_EQ(Questions.Asked.size(), 1);
            EXPECT_TRUE(Questions.Asked[0].contains(c.Message)) << Questions.Asked[0].toStdString();
        }
    }
}

TEST_F(RuleFolders, ADesktopThatRefusesIsShownNotTakenForDone)
{
    const QString a = Dir("a");
    // The folder exists, so it passes the opener's own checks and the failure can only come from
    // the desktop.
    Urls.Refuse();
    EXPECT_FALSE(OpenFolderInShell(a));
    EXPECT_EQ(Questions.Asked, QStringList({"The folder could not be opened: " + a}));
}

// A folder rule with a ZIP destination and an FTP one, and a second rule.
class MainFolders : public ::testing::Test {
protected:
    TDesktopRig Rig;
    TUrlCatcher Urls;
    QString In, Out, Zip, Backup;
    // The configuration is complete before Rig.Start, since the main window works from what it
    // loads then. A failed assertion in here keeps the test body from running.
    void SetUp() override
    {
        In = Rig.Temp.File("in");
        Out = Rig.Temp.File("out");
        Zip = Rig.Temp.File("zip");
        Backup = Rig.Temp.File("bak");
        for (const QString& d : {In, Out, Zip, Backup}) QDir().mkpath(d);
        // The second rule has the folders of the first swapped, so the list of opened folders
        // tells which rule was used.
        StoreRules(Rig.Data(), {{1, "Invoices to archive", "", In, Out}, {2, "Second", "", Out, In}},
                   3600000);
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TJvCustomAppStorage& s = config->AppDBStore();
        TRuleOptions o;
        // The stored options are read back and extended, not built anew, so the destination
        // written by StoreRules keeps index 0. The ZIP and FTP entries then take indexes 1 and 2.
        ASSERT_TRUE(s.ReadPersistent("Quillorex\\RuleID1\\DmRuleOptions", &o));
        o.Destinations()->Add("ID2[ZIP]" + Zip);
        o.Destinations()->Add("ID3[FTP]user@host:21/in/");
        o.SetActive(false);
        ASSERT_TRUE(s.WritePersistent("Quillorex\\RuleID1\\DmRuleOptions", &o));
        // The number in a destination entry ties it to its settings key: ID2 belongs to
        // DmZIPPutID2 and ID3 to DmFTPPutID3. Both places have to agree on the folder.
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmZIPPutID2\\Path", Zip));
        ASSERT_TRUE(s.WriteString("Quillorex\\RuleID1\\DmFTPPutID3\\Directory", "/in/"));
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
        Rig.Main()->SelectRule("1");
    }
    QStringList Asked() const { return Rig.Questions.Asked; }
};

TEST_F(MainFolders, EachOpenerOpensWhatItNamesOrSaysWhyNot)
{
    TfrmMain& main = *Rig.Main();
    auto rule = TRuleList::Global().Find("1");
    ASSERT_TRUE(rule);
    // The indexes used below depend on this count: 2 is the last valid one and 3 the first
    // outside.
    ASSERT_EQ(rule->DmRuleOptions->Destinations()->Count(), 3);

    main.OpenSourceFolder(rule->DmRuleOptions->Source());
    main.OpenDestinationFolder(0);
    main.OpenDestinationFolder(1);
    main.OpenBackupFolder(Backup);
    main.mniSettings->trigger();
    // One comparison checks all five openers, in the order they were called.
    EXPECT_EQ(Urls.Opened, QStringList({In, Out, Zip, Backup, Rig.Main()->Folders().Data}));
    EXPECT_TRUE(Asked().isEmpty()) << Asked().join("|").toStdString();

    // The FTP destination opens its browser window; a source string with
    // no module behind it has nothing to open.
    TShellPrompt prompt;
    QString caption, remoteDir;
    // The values are copied while the dialog is up. If another kind of dialog came, remoteDir
    // would stay empty and the check below would fail.
    prompt.OnModal = [&](QDialog& d) {
        caption = d.windowTitle();
        if (auto* w = dynamic_cast<TfrmVisualFTP*>(&d)) remoteDir = w->ElVisualFTP->FtpRemoteDir();
    };
    main.OpenDestinationFolder(2);
    main.OpenSourceFolder("[SFTP]user@host:22/in/");
    // Two openers ran but only the FTP one showed a dialog; the SFTP source ends in a message.
    EXPECT_EQ(prompt.Modals, 1);
    EXPECT_TRUE(caption.startsWith(" ") && caption.endsWith(" VisualFTP")) << caption.toStdString();
    EXPECT_EQ(remoteDir, "/in/");
    EXPECT_EQ(Asked(), QStringList({"The SFTP settings of this folder are not loaded"}));

    // Outside the list: nothing.
    Rig.Questions.Asked.clear();
    Urls.Opened.clear();
    // These are one below the list, exactly its count, and far beyond it.
    for (int index : {-1, 3, 100}) main.OpenDestinationFolder(index);
    EXPECT_TRUE(Urls.Opened.isEmpty());
    EXPECT_TRUE(Asked().isEmpty());
}

TEST_F(MainFolders, TheSelectedRulesOwnFolderIsOpenedAndAGoneOneIsNamed)
{
    TfrmMain& main = *Rig.Main();
    main.SelectRule("2");
    auto second = TRuleList::Global().Find("2");
    // The second rule's source is Out and its destination In, the reverse of the first rule.
    main.OpenSourceFolder(second->DmRuleOptions->Source());
    main.OpenDestinationFolder(0);
    EXPECT_EQ(Urls.Opened, QStringList({Out, In}));
    // The same destination opened a moment ago, so the message shows that existence is checked at
    // every opening and not remembered.
    ASSERT_TRUE(QDir(In).removeRecursively());
    main.OpenDestinationFolder(0);
    EXPECT_EQ(Asked(), QStringList({"Folder not available: " + In}));
}

}  // namespace
