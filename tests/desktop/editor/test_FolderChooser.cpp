// The folder chooser: its check colours, Save taking any text, browsing and drops.

#include "TfrmZuraDoAdd.h"
#include "support_Editor.h"

#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The colour after the check ran (the timer fires 500 ms after the last change).
int ColourOf(TfrmZuraDoAdd& d, const QString& text)
{
    // QLineEdit signals a change only when the text really differs, so a call needs a text other
    // than the one already in the field, or the timer has no reason to start.
    d.edtDirectory->setText(text);
    EXPECT_TRUE(d.TmrChckDir->isActive()) << "a change restarts the check";
    // The timer's slot is called directly, which saves waiting out the interval. The slot has to
    // stop the timer itself, as the next line checks.
    d.TmrChckDirTimer();
    EXPECT_FALSE(d.TmrChckDir->isActive());
    return d.CheckColour();
}

}  // namespace

TEST(FolderChooser, FolderTextFaults)
{
    // List says whether several folders joined with ";" are allowed, and Required says whether an
    // empty text is a fault.
    struct TCase {
        const char* Text;
        bool List, Required;
        const char* Fault;  // part of the reason, nullptr: accepted
    };
    // The rows come in pairs that differ in one point: "" passes when not required and fails when
    // required. " ; " counts as empty because its entries hold nothing after trimming. In
    // "/ok;rel" the reason must end with the entry at fault, "rel". A leading parameter such as
    // %VSA passes where a relative path does not.
    const TCase cases[] = {
        {"/data/in/", false, true, nullptr},
        {" /data/in ; /data/two ", true, true, nullptr},
        {"/data/%TCD/", false, true, nullptr},
        {"", false, false, nullptr},
        {"", true, true, "No folder given"},
        {" ; ", true, true, "No folder given"},
        {"data/in", false, false, "full path"},
        {"/ok;rel", true, false, "\"/\"): rel"},
        {"~/in", false, false, "\"~\" is not expanded"},
        {"/a;/b", false, false, "cannot hold \";\""},
        {"%VSA", false, true, nullptr},
        {" %VSA/in ; /data/two", true, true, nullptr},
    };
    for (const TCase& c : cases) {
        const QString fault = FolderTextFault(QString::fromUtf8(c.Text), c.List, c.Required);
        if (c.Fault)
            EXPECT_TRUE(fault.contains(QString::fromUtf8(c.Fault))) << c.Text << " -> " << fault.toStdString();
        else
            EXPECT_TRUE(fault.isEmpty()) << c.Text << " -> " << fault.toStdString();
    }
    // Entries are trimmed, empty ones dropped and a missing final slash added, with no ";" left at
    // the end: " /a " becomes "/a/", while "/b/" stays as it is.
    EXPECT_EQ(NormaliseFolderList(" /a ;; /b/ ;"), "/a/;/b/");
    EXPECT_EQ(NormaliseFolderList("/a"), "/a/");
}

TEST(FolderChooser, GreenWhenEveryTestedFolderExistsRedFromTheFirstMissing)
{
    TEditorRig rig;
    TfrmZuraDoAdd d;
    // The second entry holds a parameter and exists nowhere, yet the result is 1, so an entry with
    // a parameter is not tested on disk.
    EXPECT_EQ(ColourOf(d, rig.In + ";/x/%TCD/"), 1);
    // One missing folder is enough for 2, even though an existing one follows it.
    EXPECT_EQ(ColourOf(d, "/no/such/folder;" + rig.In), 2);
    EXPECT_EQ(ColourOf(d, rig.In + ";relative"), 2);
    // Brings the colour back to 1, so that the check with validation off has a value other than
    // the initial 0 to preserve.
    EXPECT_EQ(ColourOf(d, rig.In), 1);
    d.addUseWinValidation = false;
    EXPECT_EQ(ColourOf(d, "/no/such/folder"), 1) << "validation off leaves the colour as it was";
    TfrmZuraDoAdd off;
    off.addUseWinValidation = false;
    EXPECT_EQ(ColourOf(off, "/no/such/folder"), 0);
}

TEST(FolderChooser, SaveTakesAnyText)
{
    TEditorRig rig;
    // Several of these texts are faults for FolderTextFault, such as "relative" and "~/in". This
    // dialog stores them unchanged and asks nothing.
    for (const char* text : {"relative", "~/in", "%VSA", "", "/missing/is/fine/", "/a;/b"}) {
        TfrmZuraDoAdd d;
        d.edtDirectory->setText(QString::fromUtf8(text));
        d.btnSave->click();
        EXPECT_TRUE(d.addSaveSetup) << text;
        EXPECT_EQ(d.edtDirectory->text(), QString::fromUtf8(text));
        // Close after Save takes the flag back, so addSaveSetup tells a caller how the dialog was
        // last left.
        d.btnClose->click();
        EXPECT_FALSE(d.addSaveSetup);
    }
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join("|").toStdString();
}

TEST(FolderChooser, BrowseStartsAtTheFirstExistingFolderAndAppendsInListMode)
{
    TEditorRig rig;
    TfrmZuraDoAdd d;
    d.addBackupDirReq = true;
    d.edtDirectory->setText("/no/such;" + rig.In);
    // Folders is the queue of answers to the folder question, and one entry is used up per browse.
    rig.Prompt.Folders = {rig.Out};
    d.btnDirectory->click();
    // The missing first entry is skipped and browsing starts at the second.
    EXPECT_EQ(rig.Prompt.FolderStarts.value(0), rig.In);
    EXPECT_EQ(d.edtDirectory->text(), "/no/such;" + rig.In + ";" + rig.Out);
    // With the flag off, the chosen folder replaces the whole text instead of being added after a
    // ";".
    d.addBackupDirReq = false;
    rig.Prompt.Folders = {rig.Out};
    d.btnDirectory->click();
    EXPECT_EQ(d.edtDirectory->text(), rig.Out);
    d.btnDirectory->click();  // cancelled
    EXPECT_EQ(d.edtDirectory->text(), rig.Out);
}

TEST(FolderChooser, DropsTakeLocalFoldersOnly)
{
    TEditorRig rig;
    const QString a = rig.Temp.File("a"), b = rig.Temp.File("b"), c = rig.Temp.File("c");
    // The folders must really exist, because the drop tells folders from files.
    for (const QString& f : {a, b, c}) QDir().mkpath(f);
    QFile file(rig.Temp.File("file.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TfrmZuraDoAdd d;
    d.addBackupDirReq = true;
    // The plain file in the middle is left out without ending the drop: b and c after it are still
    // taken.
    d.DragDropDirDrop({a, file.fileName(), b, c});
    EXPECT_EQ(d.edtDirectory->text(), a + ";" + b + ";" + c);
    d.addBackupDirReq = false;
    // Outside list mode the first dropped folder wins and c is ignored.
    d.DragDropDirDrop({b, c});
    EXPECT_EQ(d.edtDirectory->text(), b);
    // An empty drop, or one with nothing but files, must not clear the field.
    d.DragDropDirDrop({});
    d.DragDropDirDrop({file.fileName()});
    EXPECT_EQ(d.edtDirectory->text(), b);
}
