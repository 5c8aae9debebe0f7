// The pages the destination dialogs share: Crypto and PGP keep a stored
// index that is not one of their items, and the rename tables are edited on
// the dialog's copy, read from the stored lines of a module copy.

#include "Crypto.h"
#include "CryptoPages.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "TfrmRename.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddWin.h"
#include "WINPut.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>

#include <memory>

TEST(SharedDestinationPages, StoredIndexOutsideTheListIsKeptNotWrittenAsMinusOne)
{
    QTabWidget tabs;
    TCryptoPages pages(&tabs);
    TDmCrypto stored;
    stored.SetCipherAlg(25);
    stored.SetHashAlg(40);
    stored.SetPGPSymKeyAlgorithm(9);
    pages.LoadFrom(stored);
    EXPECT_EQ(pages.cmbCryptoCipherAlg->currentIndex(), -1) << "nothing shown for an unknown value";
    TDmCrypto back;
    pages.SaveTo(back);
    EXPECT_EQ(back.CipherAlg(), 25);
    EXPECT_EQ(back.HashAlg(), 40);
    EXPECT_EQ(back.PGPSymKeyAlgorithm(), 9);
    // A value the person picks is stored as picked.
    pages.cmbCryptoCipherAlg->setCurrentIndex(4);
    pages.SaveTo(back);
    EXPECT_EQ(back.CipherAlg(), 4);
    // Encryption switched on with an unknown cipher cannot be saved.
    pages.LoadFrom(stored);
    pages.cbxCryptoActive->setChecked(true);
    EXPECT_TRUE(pages.Fault().Text.contains("not one this program knows"));
}

TEST(SharedDestinationPages, TabsGoWhereTheDialogPutsThem)
{
    QTabWidget tabs;
    tabs.addTab(new QWidget, "Setup");
    tabs.addTab(new QWidget, "Socks");
    TCryptoPagesSetup setup;
    setup.InsertAt = 1;
    setup.ContinueOnErrorBox = false;
    TCryptoPages pages(&tabs, setup);
    ASSERT_EQ(tabs.count(), 4);
    EXPECT_EQ(tabs.tabText(1), "Crypto");
    EXPECT_EQ(tabs.tabText(2), "PGP");
    EXPECT_EQ(tabs.tabText(3), "Socks");
    EXPECT_EQ(pages.cbxCryptoContinueOnError, nullptr);
    TDmCrypto stored;
    stored.SetContinueOnError(true);
    pages.LoadFrom(stored);
    TDmCrypto back;
    back.SetContinueOnError(true);
    pages.SaveTo(back);
    EXPECT_TRUE(back.ContinueOnError()) << "without its box the value is kept";
}

namespace {

void AddRows(QDialog& d)
{
    auto& rename = static_cast<TRenameDialog&>(d);
    rename.btnAdd->click();
    rename.Rows->item(rename.Rows->rowCount() - 1, TRenameDialog::colRegEx)->setText("x$");
    rename.Rows->item(rename.Rows->rowCount() - 1, TRenameDialog::colReplacement)->setText("y");
    rename.EdtInput->setText(" sample.x ");
    rename.btnSave->click();
}

}  // namespace

// The frame's copy of a module has its rename rows only as stored lines: the
// rename dialog must show them, and Save writes rows and lines together.
TEST(SharedDestinationPages, RenameTablesOfACopyComeFromTheStoredLines)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmWINPut live;
    live.RegExFileData()->Add("^a,b,CE");
    live.RegExDirData()->Add("^d,e,CE");
    TDmWINPut copy;
    Published::Assign(&copy, &live);
    TRenamePage page;
    page.LoadFrom(copy);
    int shown = -1;
    prompt.OnModal = [&](QDialog& d) {
        shown = static_cast<TRenameDialog&>(d).Rows->rowCount();
        AddRows(d);
    };
    page.btnRenameFileFilterSetup->click();
    EXPECT_EQ(shown, 1) << "the stored row is shown";
    EXPECT_EQ(live.RegExFileData()->Count(), 1) << "nothing reaches the module before Save";
    page.SaveTo(copy);
    ASSERT_EQ(copy.RegExFileData()->Count(), 2);
    EXPECT_TRUE(copy.RegExFileData()->Get(1).startsWith("x$,y,"))
        << copy.RegExFileData()->Get(1).toStdString();
    EXPECT_EQ(copy.RegExFileCheck, "sample.x");
    EXPECT_EQ(copy.RegExDirData()->Get(0), "^d,e,CE") << "the table not edited keeps its lines";
    SetEditorPrompt(nullptr);
}

TEST(SharedDestinationPages, UnreadableStoredLinesStayUnlessTheTableIsSavedAnew)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmWINPut m;
    m.RegExFileData()->Add("\"open,quote");
    m.RegExDirData()->Add("\"open,quote");
    TRenamePage page;
    page.LoadFrom(m);
    page.SaveTo(m);
    EXPECT_EQ(m.RegExFileData()->Count(), 1);
    EXPECT_EQ(m.RegExFileData()->Get(0), "\"open,quote") << "kept as stored";
    prompt.OnModal = AddRows;
    page.btnRenameDirFilterSetup->click();
    EXPECT_TRUE(prompt.WasAsked("cannot be read"));
    page.SaveTo(m);
    ASSERT_EQ(m.RegExDirData()->Count(), 1);
    EXPECT_TRUE(m.RegExDirData()->Get(0).startsWith("x$,y,")) << "saved anew in its dialog";
    SetEditorPrompt(nullptr);
}

// The folder, mail and HTTP upload dialogs take several public key files at
// once, each followed by ";"; one file stands alone.
TEST(SharedDestinationPages, SeveralPublicKeyFilesAreChosenAtOnce)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<TfrmZuraDoAddWin>());
    dialogs.push_back(std::make_unique<TfrmZuraDoAddMail>());
    dialogs.push_back(std::make_unique<TfrmZuraDoAddHttpPut>());
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d->metaObject()->className());
        auto* add = d->findChild<QToolButton*>("btnAddPGPPublicKeyFile");
        auto* field = d->findChild<QLineEdit*>("edtPGPPublicKeyFile");
        ASSERT_TRUE(add && field);
        prompt.OpenFileLists = {{"/k/a.asc", "/k/b key.asc"}, {"/k/c.asc"}, {}};
        add->click();
        EXPECT_EQ(field->text(), "/k/a.asc;/k/b key.asc;");
        add->click();
        EXPECT_EQ(field->text(), "/k/c.asc");
        add->click();
        EXPECT_EQ(field->text(), "/k/c.asc") << "a cancelled choice keeps the field";
    }
    SetEditorPrompt(nullptr);
}
