// The folder destination setup on its own: every control round-trips the
// module, what cannot work is refused before Save, and the live checks.

#include "Crypto.h"
#include "Persistent.h"
#include "TfrmRename.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A module with every setting away from its default.
void SetAll(TDmWINPut& m)
{
    // A setting left at its default here would pass the round trip even if its control were never
    // saved, so a new module setting belongs in this list with a value other than its default.
    m.SetPath("/srv/out/");
    m.DestDirSetup = "%SFS/%SFN";
    m.SubDir = false;
    m.SetSubDirNTFSSec(true);
    m.SetSubDirAttr(true);
    m.SetFailIfExistId(14);
    m.SetDestExistsSuffix("_old");
    m.SetWinFileNTFSSec(true);
    m.ResetSourceArchiveBit = true;
    m.SetFileAttr(true);
    m.SetResetFileDateTime(true);
    m.CaseId = 2;
    m.RegExFile = true;
    m.DelExtention = true;
    m.DelPrefix = true;
    m.RegExDir = true;
    m.SetRegExDirIfExist(true);
    m.Retries = 7;
    m.RetriesTime = 9;
    m.SetCopyFileFunction(1);
    m.SetCopyFileBufSize(256);
    m.SetChunkSleep(3);
    m.SetUseMoveFile(true);
    m.SetUseTmpExtention(true);
    m.SetMoveFileNTFSSec(true);
    // Crypto() hands out the module's own object, so the calls below change m itself.
    TDmCrypto& c = *m.Crypto();
    c.SetActive(true);
    c.SetEncDec(1);
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves SetAll but not the
    // test that called it.
    ASSERT_TRUE(c.SetEncPassphrase("pass word"));
    c.SetHashAlg(9);
    c.SetCipherAlg(15);
    c.SetCipherMode(4);
    c.SetExtention(".enc");
    c.SetContinueOnError(true);
    // The public key field takes a list closed by ";", whereas the private key below is a single
    // path.
    c.SetPGPPublicKeyFile("/k/a.asc;/k/b.asc;");
    c.SetPGPPrivateKeyFile("/k/s.asc");
    ASSERT_TRUE(c.SetEncPGPKeyPassphrase("key pass"));
    c.SetPGPEncryptionType(0);
    ASSERT_TRUE(c.SetEncPGPDataPassphrase("data pass"));
    c.SetPGPHashAlgorithm(7);
    c.SetPGPSymKeyAlgorithm(8);
    c.SetPGPCompress(false);
    c.SetPGPTextCompatibilityMode(false);
    c.SetPGPUseNewFeatures(false);
    c.SetPGPUseOldPackets(true);
    c.SetPGPInputIsText(true);
    c.SetPGPUseArmor(true);
    TDmVerify& v = *m.Verify();
    v.SetActive(true);
    v.SetAlgorithm(10);
    v.SetLogCRC(true);
    v.SetDestCRCFile(true);
    v.SetDestCRCFileEOL("%CWS*%DFN");
    v.SetReadCRCFile(true);
    v.SetDeleteIfFail(true);
    v.SetReplaceFileExt(true);
    v.SetUseLowerCaseCrc(true);
    m.SetDestIncSubDir(true);
    m.SetDestInclDirMask("a*;b*;");
    m.SetDestInclCheckDir("/x/a1");
    m.SetDestExclDirMask("tmp;");
    m.SetDestExclCheckDir("/x/tmp");
}

// Passphrases compared plain: each scrambling differs.
void ExpectSame(const TDmWINPut& a, const TDmWINPut& b)
{
    QString diff;
    const QStringList secret = {"Passphrase", "PGPKeyPassphrase", "PGPDataPassphrase"};
    // The comparison works on copies because the passphrases are blanked below, and a and b are
    // const and must stay whole for the plain comparison at the end.
    TDmWINPut x, y;
    Published::Assign(&x, &a);
    Published::Assign(&y, &b);
    for (TDmWINPut* m : {&x, &y}) {
        // SetPassphrase writes the stored, scrambled form directly, unlike SetEncPassphrase, which
        // takes the plain text. Blanking the three stored forms on both sides leaves
        // Published::Equal with the other settings to compare.
        m->Crypto()->SetPassphrase(QString());
        m->Crypto()->SetPGPKeyPassphrase(QString());
        m->Crypto()->SetPGPDataPassphrase(QString());
    }
    EXPECT_TRUE(Published::Equal(&x, &y, &diff)) << diff.toStdString();
    // The blanked values are checked here on the originals, after unscrambling: two modules that
    // both hold "pass word" are the same even if the stored texts differ.
    EXPECT_EQ(a.Crypto()->GetDecPassphrase(), b.Crypto()->GetDecPassphrase());
    EXPECT_EQ(a.Crypto()->GetDecPGPKeyPassphrase(), b.Crypto()->GetDecPGPKeyPassphrase());
    EXPECT_EQ(a.Crypto()->GetDecPGPDataPassphrase(), b.Crypto()->GetDecPGPDataPassphrase());
}

}  // namespace

TEST(FolderDestinationDialog, EveryControlRoundTripsTheModule)
{
    TTestPrompt prompt;
    // The editor keeps a pointer to this local object, so the test sets it back to nullptr before
    // prompt goes out of scope.
    SetEditorPrompt(&prompt);
    TDmWINPut stored;
    SetAll(stored);
    TfrmZuraDoAddWin dialog;
    dialog.LoadFrom(stored);
    EXPECT_TRUE(prompt.Asked.isEmpty()) << "filling asks nothing: " << prompt.Asked.join("|").toStdString();
    EXPECT_EQ(dialog.edtCryptoPassphrase->text(), "pass word") << "shown plain in a masked field";
    EXPECT_EQ(dialog.edtCryptoPassphrase->echoMode(), QLineEdit::Password);
    // "a*;b*;" gives two rows: the closing ";" does not add an empty third one.
    EXPECT_EQ(dialog.Incl.LBDNFilter->count(), 2);
    // A new module holds defaults, so a control that SaveTo forgets shows up as a difference from
    // the stored one.
    TDmWINPut back;
    dialog.SaveTo(back);
    ExpectSame(back, stored);
    SetEditorPrompt(nullptr);
}

TEST(FolderDestinationDialog, LabelsNameThePassphraseHashTheEncryptionUses)
{
    TfrmZuraDoAddWin dialog;
    // The file encryption reads 9 as Haval and every index above as SHA1.
    EXPECT_EQ(dialog.cmbCryptoHashAlg->itemText(9), "Haval");
    EXPECT_TRUE(dialog.cmbCryptoHashAlg->itemText(10).startsWith("SHA1"));
    // The two lists have their own numbering: index 9 is Haval for the passphrase hash but CRC32
    // for the verification, so an index cannot be carried from one to the other.
    EXPECT_EQ(dialog.cmbVerifyAlgorithm->itemText(9), "CRC32");
}

TEST(FolderDestinationDialog, NewModuleStartsInPgpStateAndExtensionGetsItsDot)
{
    TDmWINPut fresh;
    TfrmZuraDoAddWin dialog;
    dialog.LoadFrom(fresh);
    // Index 19 is the PGP entry. While it is chosen the PGP page is enabled, and the passphrase
    // and its hash, which belong to the other ciphers, are disabled.
    EXPECT_EQ(dialog.cmbCryptoCipherAlg->currentIndex(), 19);
    EXPECT_TRUE(dialog.shtPGP->isEnabled());
    EXPECT_FALSE(dialog.edtCryptoPassphrase->isEnabled());
    EXPECT_FALSE(dialog.cmbCryptoHashAlg->isEnabled());
    // Any dependent control must follow the change of cipher at once, without another load.
    dialog.cmbCryptoCipherAlg->setCurrentIndex(15);
    EXPECT_FALSE(dialog.shtPGP->isEnabled());
    EXPECT_TRUE(dialog.edtCryptoPassphrase->isEnabled());
    // The extension is trimmed and gets a dot if it lacks one: "enc" becomes ".enc" and " .x "
    // becomes ".x" with no second dot. An empty text stays empty and does not become a lone dot.
    for (auto [typed, stored] : {std::pair<const char*, const char*>{"enc", ".enc"}, {" .x ", ".x"}, {"", ""}}) {
        dialog.edtCryptoEncExt->setText(typed);
        TDmWINPut m;
        dialog.SaveTo(m);
        EXPECT_EQ(m.Crypto()->Extention(), stored) << typed;
    }
}

TEST(FolderDestinationDialog, SaveRefusesWhatCannotWork)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TTempDir temp;
    // The closing slash lets the cases below append "done/" to get a folder inside the source.
    const QString source = temp.File("in") + "/";
    struct TCase {
        const char* What;
        // Set runs on a dialog that already holds a valid folder, so a case changes just the point
        // it is about.
        std::function<void(TfrmZuraDoAddWin&)> Set;
        const char* Message;  // empty: saved
    } cases[] = {
        {"empty folder", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("  "); }, "No folder given"},
        {"relative folder", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("out/"); }, "must be a full path"},
        {"home folder", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("~/out"); }, "\"~\" is not expanded"},
        {"unknown sub-folder parameter",
         [](TfrmZuraDoAddWin& d) { d.edtOutputWin32SubdirSetup->setText("%SFS/%XYZ"); }, "%XYZ"},
        {"every parameter a delivery puts into sub-folders",
         [](TfrmZuraDoAddWin& d) {
             // A parameter missing from the dialog's list of known ones would be refused like %XYZ
             // above. %SFM carries its own format between colons, which must not be mistaken for
             // part of a name.
             d.edtOutputWin32SubdirSetup->setText("%FCA/%SFP/%QST/%SFO/%VSB/%SFM:yyyy:/%MLA/%TCD");
         },
         ""},
        {"cipher without passphrase",
         [](TfrmZuraDoAddWin& d) {
             // Encryption has to be switched on as well, since a new module without a passphrase
             // is saved in the cases that leave it off.
             d.cbxCryptoActive->setChecked(true);
             d.cmbCryptoCipherAlg->setCurrentIndex(15);
         },
         "passphrase is empty"},
        {"PGP without public key",
         [](TfrmZuraDoAddWin& d) {
             d.cbxCryptoActive->setChecked(true);
             d.cmbCryptoCipherAlg->setCurrentIndex(19);
             // With this encryption type a public key file is required, and a new module names
             // none.
             d.cmbPGPEncryptionType->setCurrentIndex(2);
         },
         "needs a public key file"},
        {"the source folder", [&](TfrmZuraDoAddWin& d) { d.edtDirectory->setText(source); }, "Save anyway?"},
        {"inside the source read with sub-folders",
         [&](TfrmZuraDoAddWin& d) {
             // A destination below the source matters when the source is read with its
             // sub-folders, because delivered files would be found there again. The case after
             // this uses the same folder without the flag and is saved without a question.
             d.SourceSubFolders = true;
             d.edtDirectory->setText(source + "done/");
         },
         "Save anyway?"},
        {"inside the source read without sub-folders",
         [&](TfrmZuraDoAddWin& d) { d.edtDirectory->setText(source + "done/"); }, ""},
        {"a folder of its own", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("/srv/out"); }, ""},
        {"a parameter alone", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("%VSA"); }, ""},
        {"a parameter and a sub-folder", [](TfrmZuraDoAddWin& d) { d.edtDirectory->setText("%VSA/out"); }, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // WasAsked searches what has been collected so far, so an earlier case's message would
        // otherwise count for this one.
        prompt.Asked.clear();
        TDmWINPut fresh;
        TfrmZuraDoAddWin dialog;
        // The source folders come from outside the dialog. They are set before Save, which
        // compares the destination with them.
        dialog.SourceFolders = {source};
        dialog.LoadFrom(fresh);
        // A folder valid in itself, so that the cases about ciphers and sub-folder parameters are
        // not stopped by an empty one. It comes after LoadFrom, which fills the field from the
        // module.
        dialog.edtDirectory->setText("/srv/out/");
        c.Set(dialog);
        dialog.btnSave->click();
        // Tests the first character of the message, so "" means that Save must succeed.
        if (*c.Message) {
            // The "Save anyway?" cases queue no answer, and the setup must then stay unsaved:
            // without a clear yes the dialog does not save.
            EXPECT_FALSE(dialog.awiSaveSetup);
            EXPECT_TRUE(prompt.WasAsked(c.Message)) << prompt.Asked.join("|").toStdString();
        } else {
            EXPECT_TRUE(dialog.awiSaveSetup) << prompt.Asked.join("|").toStdString();
        }
    }
    SetEditorPrompt(nullptr);
}

TEST(FolderDestinationDialog, FolderCheckColoursAndCheckDirectoryKeepsColons)
{
    TTempDir temp;
    TfrmZuraDoAddWin dialog;
    dialog.edtDirectory->setText(temp.Path());
    // Runs the check at once instead of waiting for the timer.
    dialog.TmrChckDirTimer();
    EXPECT_EQ(dialog.DirectoryColour, 1);
    dialog.edtDirectory->setText(temp.Path() + "/missing");
    dialog.TmrChckDirTimer();
    EXPECT_EQ(dialog.DirectoryColour, 2);
    // The folder set next exists and would give 1, so a colour that stays at 2 proves that no
    // check took place.
    dialog.UseWinValidation = false;
    dialog.edtDirectory->setText(temp.Path());
    dialog.TmrChckDirTimer();
    EXPECT_EQ(dialog.DirectoryColour, 2) << "without validation the colour is left alone";

    dialog.Incl.edtDNFilter->setText("2026*;");
    // The text ends in a NUL character, which is removed, while the colon and the space stay
    // because they are valid in Linux folder names.
    dialog.Incl.edtDNCheckDir->setText(QString("/x/2026-01-02 10:00") + QChar(0));
    EXPECT_EQ(dialog.Incl.edtDNCheckDir->text(), "/x/2026-01-02 10:00") << "only NUL goes";
    // The mask is matched against the last folder of the path: "2026-01-02 10:00" fits "2026*" and
    // gives 1, "2025" below does not and gives 2. No timer is run here, so the colour follows the
    // text directly.
    EXPECT_EQ(dialog.Incl.CheckColour, 1);
    dialog.Incl.edtDNCheckDir->setText("/x/2025");
    EXPECT_EQ(dialog.Incl.CheckColour, 2);
}

TEST(FolderDestinationDialog, FilterListEditsTheStoredText)
{
    TfrmZuraDoAddWin dialog;
    // The filter methods take the page they work on as an argument. The stored text in edtDNFilter
    // is what the test follows, since it is the form the module keeps.
    TDirFilterPage& p = dialog.Incl;
    // A filter of spaces alone is not added.
    p.edtDNNewFilter->setText("  ");
    dialog.DNAddClick(p);
    EXPECT_EQ(p.edtDNFilter->text(), "");
    // The second "a*" is dropped as a duplicate, while "A*" is kept because the comparison
    // respects case.
    for (const char* f : {"a*", "b*", "a*", "A*"}) {
        p.edtDNNewFilter->setText(f);
        dialog.DNAddClick(p);
    }
    EXPECT_EQ(p.edtDNFilter->text(), "a*;b*;A*;");
    p.LBDNFilter->setCurrentRow(0);
    // The first row cannot move further up, so the list must stay as it is.
    dialog.DNMove(p, -1);
    EXPECT_EQ(p.edtDNFilter->text(), "a*;b*;A*;");
    // Row 0 changes places with row 1, and the selection goes along with "a*" to row 1.
    dialog.DNMove(p, 1);
    EXPECT_EQ(p.edtDNFilter->text(), "b*;a*;A*;");
    p.edtDNNewFilter->setText("c*");
    // Replaces the selected row, which is "a*" in its new place. Had the selection stayed on row
    // 0, "b*" would have been overwritten.
    dialog.DNUpdClick(p);
    EXPECT_EQ(p.edtDNFilter->text(), "b*;c*;A*;");
    // The updated row is still selected, so it is "c*" that goes.
    dialog.DNDelClick(p);
    EXPECT_EQ(p.edtDNFilter->text(), "b*;A*;");
}

TEST(FolderDestinationDialog, AllSubdirectoriesAsksOnlyOnceShownAndPgpNoticeOnce)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmWINPut m;
    m.SetDestIncSubDir(true);
    // A cipher other than PGP, so that opening the PGP page later has a reason to show its notice.
    m.Crypto()->SetCipherAlg(3);
    TfrmZuraDoAddWin dialog;
    dialog.LoadFrom(m);
    // LoadFrom ticks the box from the module while the dialog is hidden, and that must not count
    // as a user's choice.
    EXPECT_FALSE(prompt.WasAsked("Are you sure ?"));
    EXPECT_TRUE(dialog.pclDirFilter->isEnabled());
    // From here a tick counts as the user's own and raises the question.
    dialog.show();
    dialog.cbxOutputInclSubDirectories->setChecked(false);
    EXPECT_FALSE(dialog.pclDirFilter->isEnabled());
    // The answer is looked up by a part of the question, so it must be in place before the tick
    // that asks.
    prompt.Answers = {{"Are you sure ?", qbNo}};
    dialog.cbxOutputInclSubDirectories->setChecked(true);
    EXPECT_TRUE(prompt.WasAsked("Are you sure ?"));
    EXPECT_FALSE(dialog.cbxOutputInclSubDirectories->isChecked()) << "No unchecks it again";
    // The PGP page is opened, left and opened again, but the notice may appear once.
    dialog.pclSetup->setCurrentWidget(dialog.shtPGP);
    dialog.pclSetup->setCurrentIndex(0);
    dialog.pclSetup->setCurrentWidget(dialog.shtPGP);
    EXPECT_EQ(prompt.Asked.filter("To enable PGP").size(), 1);
    dialog.hide();
    SetEditorPrompt(nullptr);
}

TEST(FolderDestinationDialog, RenameButtonsEditTheTablesThatSaveWrites)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmWINPut m;
    m.cdsRegexFile.Append("^a", "b", "CE");
    m.cdsRegexDir.Append("^d", "e", "CE");
    m.RegExFileCheck = "a.txt";
    m.RegExDirCheck = "dir";
    TfrmZuraDoAddWin dialog;
    dialog.LoadFrom(m);
    // OnModal stands in for the user: it receives a dialog that would otherwise block, and works
    // its controls until it closes.
    prompt.OnModal = [](QDialog& d) {
        auto& rename = static_cast<TRenameDialog&>(d);
        // The module supplied row 0, so the added rule is row 1.
        rename.btnAdd->click();
        rename.Rows->item(1, TRenameDialog::colRegEx)->setText("\\.txt$");
        rename.Rows->item(1, TRenameDialog::colReplacement)->setText(".csv");
        rename.EdtInput->setText("new.txt");
        rename.btnSave->click();
    };
    // Runs the handler above before click() returns, so its edits are already in this dialog's own
    // tables when the next handler is installed.
    dialog.btnRenameFileFilterSetup->click();
    // Close in the folder rename: its table stays as loaded.
    prompt.OnModal = [](QDialog& d) {
        auto& rename = static_cast<TRenameDialog&>(d);
        rename.btnAdd->click();
        rename.btnClose->click();
    };
    dialog.btnRenameDirFilterSetup->click();
    EXPECT_EQ(prompt.Modals, 2);
    EXPECT_EQ(m.cdsRegexFile.Rows().size(), 1) << "nothing reaches the module before this dialog's Save";
    TDmWINPut back;
    dialog.SaveTo(back);
    // The number of rows is asserted before index 1 is used, since a missing row would otherwise
    // be read out of bounds.
    ASSERT_EQ(back.cdsRegexFile.Rows().size(), 2);
    EXPECT_EQ(back.cdsRegexFile.Rows()[1].RegEx, "\\.txt$");
    EXPECT_EQ(back.cdsRegexFile.Rows()[1].Replacement, ".csv");
    // The test input typed in the rename dialog is stored along with the rules.
    EXPECT_EQ(back.RegExFileCheck, "new.txt");
    // The row added before Close must be gone, leaving the one rule loaded from the module.
    ASSERT_EQ(back.cdsRegexDir.Rows().size(), 1);
    EXPECT_EQ(back.cdsRegexDir.Rows()[0].RegEx, "^d");
    EXPECT_EQ(back.RegExDirCheck, "dir");
    SetEditorPrompt(nullptr);
}
