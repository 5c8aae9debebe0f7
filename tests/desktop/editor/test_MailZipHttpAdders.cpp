// The mail, ZIP and HTTP adders on a real configuration database and a rule
// loaded by the engine's loader: a new entry appears only after Save, with
// its module stored and prepared; Close anywhere, the rename dialogs
// included, leaves store and rule as they were; a fresh load gives the same.

#include "AppStorage.h"
#include "DestinationKinds.h"
#include "DmHTTP.h"
#include "DmSMTP.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "MailConnectionPages.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmRename.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddWin.h"
#include "TfrmZuraDoAddZIP.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "WINPut.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

QStringList Entries(const TDmRule& rule)
{
    return DestinationTexts(*rule.DmRuleOptions->Destinations());
}

// The rule as loaded afresh equals the live rule: entries and modules.
void ExpectStoreIsRule(TEditorRig& rig)
{
    auto fresh = rig.LoadAfresh();
    const TStringList* live = rig.Rule->DmRuleOptions->Destinations();
    const TStringList* stored = fresh->DmRuleOptions->Destinations();
    ASSERT_EQ(Entries(*fresh), Entries(*rig.Rule));
    for (int i = 0; i < live->Count(); ++i) {
        auto* a = dynamic_cast<QObject*>(live->Objects(i));
        auto* b = dynamic_cast<QObject*>(stored->Objects(i));
        ASSERT_TRUE(a && b) << live->Get(i).toStdString();
        EXPECT_EQ(Published::Dump(a), Published::Dump(b)) << live->Get(i).toStdString();
    }
}

// One kind as the person sets it up: the values typed and the entry text
// they give after the id.
struct TKind {
    const char* Button;
    const char* Storage;
    std::function<void(QDialog&, const QString& folder)> Fill;
    std::function<QString(const QString& folder)> Text;
    std::function<QPushButton*(QDialog&)> RenameButton;
};

std::vector<TKind> Kinds()
{
    return {
        {"btnAddSMTP", "DmSMTPPut",
         [](QDialog& d, const QString&) {
             auto& m = dynamic_cast<TfrmZuraDoAddMail&>(d);
             m.edtHost->setText("mail.example.org");
             m.edtPort->setValue(587);
             m.edtUsername->setText("mailer");
             m.edtPassword->setText("mail pass");
             m.Connection->Security->cbxSecType->setCurrentIndex(2);
             m.edtTo->setText("a@example.org");
         },
         [](const QString&) { return QString("[SMTP]mailer@mail.example.org:587"); },
         [](QDialog& d) { return dynamic_cast<TfrmZuraDoAddMail&>(d).Rename->btnRenameFileFilterSetup; }},
        {"btnAddZIP", "DmZIPPut",
         [](QDialog& d, const QString& folder) {
             auto& z = dynamic_cast<TfrmZuraDoAddZIP&>(d);
             z.edtDirectory->setText(folder);
             z.cbEncryptionType->setCurrentIndex(2);
             z.edtEncryptionPassword->setText("zip pass");
         },
         [](const QString& folder) { return "[ZIP]" + folder; },
         [](QDialog& d) { return dynamic_cast<TfrmZuraDoAddZIP&>(d).Rename->btnRenameFileFilterSetup; }},
        {"btnAddHTTP", "DmHTTPPut",
         [](QDialog& d, const QString&) {
             auto& h = dynamic_cast<TfrmZuraDoAddHttpPut&>(d);
             h.edtBaseUrl->setText("http://bob:s3cret@127.0.0.1:8080/in/");
             h.edtUsername->setText("uploader");
             h.edtPassword->setText("http pass");
             h.cmbRequestType->setCurrentIndex(2);
         },
         [](const QString&) { return QString("[HTTP]uploader@http://bob@127.0.0.1:8080/in/"); },
         [](QDialog& d) { return dynamic_cast<TfrmZuraDoAddHttpPut&>(d).Rename->btnRenameFileFilterSetup; }},
    };
}

void Click(QDialog& d, const char* button)
{
    d.findChild<QPushButton*>(button)->click();
}

}  // namespace

TEST(MailZipHttpAdders, NewEntryAfterSaveOnlyWithItsModuleStoredAndPrepared)
{
    for (const TKind& k : Kinds()) {
        SCOPED_TRACE(k.Storage);
        TEditorRig rig({.Active = false});
        const QString folder = rig.Temp.File("zips") + "/";
        QDir().mkpath(folder);
        TfrmSelectDestination w(rig.Context);
        w.ShowRule();
        const QStringList rows = rig.StoredRows();
        // Close: nothing.
        rig.Prompt.OnModal = [&](QDialog& d) {
            k.Fill(d, folder);
            Click(d, "btnClose");
        };
        w.KindButtons.at(k.Button)->click();
        EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 1);
        EXPECT_EQ(rig.StoredRows(), rows);
        // Save: the entry, its module under the entry's id.
        rig.Prompt.OnModal = [&](QDialog& d) {
            EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 1)
                << "no entry while the dialog is open";
            k.Fill(d, folder);
            Click(d, "btnSave");
            if (d.result() != QDialog::Accepted) Click(d, "btnClose");
        };
        w.KindButtons.at(k.Button)->click();
        EXPECT_FALSE(rig.Prompt.WasAsked("not available yet"));
        ASSERT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2)
            << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(Entries(*rig.Rule).at(1), "ID2" + k.Text(folder));
        auto* module = dynamic_cast<QObject*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->objectName(), QString(k.Storage) + "ID2");
        EXPECT_TRUE(rig.Settings().PathExists(rig.Rule->RuleIdPath + k.Storage + "ID2"));
        for (const QString& row : rig.StoredRows()) {
            EXPECT_FALSE(row.contains("pass")) << "no password in the clear: " << row.toStdString();
            EXPECT_FALSE(row.contains("s3cret") && row.contains("Destinations")) << row.toStdString();
        }
        if (auto* mail = qobject_cast<TDmSMTP*>(module)) {
            EXPECT_FALSE(mail->UseCommonSetup) << "a mail destination sends with its own server";
            EXPECT_EQ(mail->GetDecUserPassword(), "mail pass");
        }
        ExpectStoreIsRule(rig);
    }
}

// A new folder or ZIP destination starts at the temporary folder; a ZIP
// destination saved with a blank folder stores the temporary folder, and
// its entry names it.
TEST(MailZipHttpAdders, NewFolderAndZipDestinationsStartAtTheTemporaryFolder)
{
    const QString temp = GetTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    for (const char* button : {"btnAddWIN", "btnAddZIP"}) {
        SCOPED_TRACE(button);
        TEditorRig rig({.Active = false});
        TfrmSelectDestination w(rig.Context);
        w.ShowRule();
        QString start = "unset";
        rig.Prompt.OnModal = [&](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("edtDirectory");
            ASSERT_TRUE(edit);
            start = edit->text();
            if (QLatin1String(button) == QLatin1String("btnAddZIP")) edit->setText("  ");
            Click(d, "btnSave");
            if (d.result() != QDialog::Accepted) Click(d, "btnClose");
        };
        w.KindButtons.at(button)->click();
        EXPECT_EQ(start, temp);
        ASSERT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2)
            << rig.Prompt.Asked.join("|").toStdString();
        const bool zip = QLatin1String(button) == QLatin1String("btnAddZIP");
        EXPECT_EQ(Entries(*rig.Rule).at(1), QStringLiteral("ID2") + (zip ? "[ZIP]" : "[WIN]") + temp);
        auto fresh = rig.LoadAfresh();
        QObject* module = dynamic_cast<QObject*>(fresh->DmRuleOptions->Destinations()->Objects(1));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->property("Path").toString(), temp);
    }
}

// The rename dialogs wrote into the live module, so a Close after a saved
// rename changed the rule at once and reverted at the next start.
TEST(MailZipHttpAdders, RenameRowsReachTheRuleOnlyWithTheDialogsSave)
{
    for (const TKind& k : Kinds()) {
        SCOPED_TRACE(k.Storage);
        TEditorRig rig({.Active = false});
        const QString folder = rig.Temp.File("zips") + "/";
        QDir().mkpath(folder);
        TfrmSelectDestination w(rig.Context);
        w.ShowRule();
        rig.Prompt.OnModal = [&](QDialog& d) {
            k.Fill(d, folder);
            Click(d, "btnSave");
        };
        w.KindButtons.at(k.Button)->click();
        ASSERT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 2);
        auto* module = dynamic_cast<QObject*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
        const QStringList dump = Published::Dump(module);
        const QStringList rows = rig.StoredRows();

        auto editWithRename = [&](const char* end) {
            rig.Prompt.OnModal = [&, end](QDialog& d) {
                if (auto* rename = dynamic_cast<TRenameDialog*>(&d)) {
                    rename->btnAdd->click();
                    const int last = rename->Rows->rowCount() - 1;
                    rename->Rows->item(last, TRenameDialog::colRegEx)->setText("\\.txt$");
                    rename->Rows->item(last, TRenameDialog::colReplacement)->setText(".csv");
                    rename->EdtInput->setText("a.txt");
                    rename->btnSave->click();
                    return;
                }
                k.RenameButton(d)->click();
                Click(d, end);
            };
            w.lbxOutputDestination->clearSelection();
            w.lbxOutputDestination->item(1)->setSelected(true);
            w.btnEdit->click();
        };
        editWithRename("btnClose");
        EXPECT_EQ(Published::Dump(module), dump) << "Close keeps the rule's module";
        EXPECT_EQ(rig.StoredRows(), rows) << "and the store";
        editWithRename("btnSave");
        const TStringList* data = Published::StringList(module, "RegExFileData");
        ASSERT_TRUE(data);
        ASSERT_EQ(data->Count(), 1);
        EXPECT_TRUE(data->Get(0).startsWith("\\.txt$,.csv")) << data->Get(0).toStdString();
        EXPECT_EQ(module->property("RegExFileCheck").toString(), "a.txt");
        ExpectStoreIsRule(rig);
    }
}

TEST(MailZipHttpAdders, EditKeepsIdModuleAndWhatTheDialogDoesNotShow)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    const QString folder = rig.Temp.File("zips") + "/";
    QDir().mkpath(folder);
    rig.Prompt.OnModal = [&](QDialog& d) {
        Kinds()[1].Fill(d, folder);
        Click(d, "btnSave");
    };
    w.KindButtons.at("btnAddZIP")->click();
    auto* zip = dynamic_cast<TDmZIP*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(zip);
    // A limit only the store knows is not lost by an edit.
    ASSERT_TRUE(rig.Settings().WriteInteger(rig.Rule->RuleIdPath + "DmZIPPutID2\\UnzipMaxRatio", 55));
    zip->SetUnzipMaxRatio(55);
    const QString other = rig.Temp.File("other") + "/";
    QDir().mkpath(other);
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& z = dynamic_cast<TfrmZuraDoAddZIP&>(d);
        EXPECT_EQ(z.edtEncryptionPassword->text(), "zip pass");
        z.edtDirectory->setText(other);
        Click(d, "btnSave");
    };
    w.lbxOutputDestination->clearSelection();
    w.lbxOutputDestination->item(1)->setSelected(true);
    w.btnEdit->click();
    EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Objects(1), zip) << "updated in place";
    EXPECT_EQ(Entries(*rig.Rule).at(1), "ID2[ZIP]" + other);
    EXPECT_EQ(zip->UnzipMaxRatio(), 55);
    EXPECT_EQ(zip->GetDecEncryptionPassword(), "zip pass");
    ExpectStoreIsRule(rig);
}
