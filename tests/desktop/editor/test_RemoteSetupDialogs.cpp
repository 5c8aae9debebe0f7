// The FTP and SFTP setups through the source panel's and the destination
// list's adders, on a real configuration database and a rule loaded by the
// engine's loader: each use carries its own values (destination-only and
// source-only ones as they should), the refused inputs store nothing, Close
// changes nothing, and a new destination joins the list only with Save.

#include "ConnectionPages.h"
#include "ConnectionTrust.h"
#include "FtpTlsChoices.h"
#include "Persistent.h"
#include "RemoteSetupPages.h"
#include "RenamePage.h"
#include "CryptoPages.h"
#include "RuleObject.h"
#include "SftpConnectionTest.h"
#include "SftpModule.h"
#include "StringList.h"
#include "TfrmRename.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddSFtp.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

// The destination list as texts, read anew from the rule at each call; tests compare it before and
// after a dialog.
QStringList Entries(const TDmRule& rule)
{
    return DestinationTexts(*rule.DmRuleOptions->Destinations());
}

// Uses EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value. A
// dialog of another type is reported by its class name and gives null, so handlers that would go
// on to use it check the result.
template <class T>
T* Dialog(QDialog& d)
{
    auto* t = qobject_cast<T*>(&d);
    EXPECT_TRUE(t) << d.metaObject()->className();
    return t;
}

// An FTP module whose settings differ from a new module's.
void FillFtp(TdmFTP& m)
{
    m.Address = QStringLiteral("ftp.example.org");
    m.Port = 2121;
    m.Username = QStringLiteral("clerk");
    // The blanks at both ends are deliberate: a password that was trimmed anywhere on its way
    // through dialog and store would no longer match.
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral(" pass word ")));
    m.Directory = QStringLiteral("in/box");
    m.AccountInfo = QStringLiteral("note");
    m.PassiveMode = false;
    m.Compressor = true;
    m.ASCIIMode = true;
    m.EncryptDataChannel = false;
    m.SSLMode = 2;
    m.SSLVersions = 6;
    // Two flags at once, 2 and 4, making 6. The dialog shows them as two ticked boxes and has to
    // put them together again on saving.
    m.VerifyMode = 2 | 4;
    m.PinnedFingerprints = QStringLiteral("AB01");
    m.CertFile = QStringLiteral("/certs/client.p12");
    ASSERT_TRUE(m.SetEncCertFilePassword(QStringLiteral("cert pw")));
    m.ConnectTimeout = 1234;
    m.TransferKeepAlivePeriod = 7;
    m.ProxyType = 4;
    m.ProxyHost = QStringLiteral("proxy");
    m.ProxyPort = 2100;
    m.ProxyUsername = QStringLiteral("fw");
    ASSERT_TRUE(m.SetEncProxyPassword(QStringLiteral("fw secret")));
    m.UseSocks = true;
    m.SocksHost = QStringLiteral("socks");
    ASSERT_TRUE(m.SetEncSocksPassword(QStringLiteral("sock secret")));
    m.Verify()->SetActive(true);
    m.Verify()->SetAlgorithm(2);
    // Retries and FailIfExistId belong to destinations. A source that carries them shows whether
    // saving it leaves values alone that it does not use.
    m.Retries = 5;
    m.FailIfExistId = 4;
    m.DestDirSetup = QStringLiteral("%SFS\\x");
    m.Resume = true;
}

}  // namespace

TEST(RemoteSetupDialogs, FtpSourceKeepsItsValuesAndWritesNoDestinationValue)
{
    TEditorRig rig({.Active = false});
    TdmFTP preset;
    FillFtp(preset);
    ASSERT_TRUE(rig.Rule->CreateSourceModule(QStringLiteral("DmFTPGet"), true));
    // The filled settings go onto the rule's own module before the panel reads the rule, so the
    // dialog opens on an existing source and not on a new one.
    Published::Assign(rig.Rule->Slot("DmFTPGet"), &preset);
    TfrmSelectSource panel(rig.Context);
    panel.ShowRule();
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* f = Dialog<TfrmZuraDoAddFtp>(d);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->windowTitle(), " Add/Upd FTP");
        EXPECT_EQ(f->edtFtpPassword->text(), " pass word ");
        EXPECT_EQ(f->edtFtpPassword->echoMode(), QLineEdit::Password);
        EXPECT_EQ(f->edtProxyPassword->text(), "fw secret");
        EXPECT_TRUE(f->cbxFtpCertIsSelfSigned->isChecked());
        EXPECT_TRUE(f->cbxFtpVerifyClientOnce->isChecked());
        EXPECT_FALSE(f->cbxFtpCertIsValid->isChecked());
        EXPECT_TRUE(f->cbxFtpResumeData->isChecked()) << "the source shows its Resume";
        // The module holds 5, but the form shows its own 0, as a source's dialog does not load
        // this field. Writing the field back on Save would therefore lose the 5.
        EXPECT_EQ(f->edtOutputRetries->value(), 0) << "a destination value shows the form's own";
        // The pages for target folder and verification are hidden for a source, yet their controls
        // exist and can be set from code, which the edits below rely on.
        EXPECT_FALSE(f->pclAddFtp->isTabVisible(f->pclAddFtp->indexOf(f->shtFileDir)));
        EXPECT_FALSE(f->pclAddFtp->isTabVisible(f->pclAddFtp->indexOf(f->shtVerify)));
        EXPECT_TRUE(f->cbxFtpResumeData->isEnabled());
        EXPECT_FALSE(f->cbxFtpAppendData->isEnabled());
        f->edtOutputRetries->setValue(9);          // destination only: not written
        f->shtFileDir->cmbFileOption->setCurrentIndex(7);
        f->cbxVerifyDeleteIfFail->setChecked(true);  // written for a source too
        f->cbxFtpResumeData->setChecked(false);
        f->edtFtpPort->setValue(21);
        f->edtFtpCertFile->setText(" /certs/other.p12 ");
        f->btnBtnSave->click();
    };
    panel.AddInputFTP();
    // The checks inside the handler count for nothing if it never runs, so the number of dialogs
    // is asserted first.
    ASSERT_EQ(rig.Prompt.Modals, 1);
    // The source text is put together again from the saved values, as kind, user, host and port;
    // the port is already the new 21.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[FTP]clerk@ftp.example.org:21");
    auto fresh = rig.LoadAfresh();
    auto* m = fresh->SlotAs<TdmFTP>("DmFTPGet");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Port, 21);
    // Still the preset 5, neither the 0 that was shown nor the 9 that was typed. FailIfExistId
    // likewise keeps its 4 although index 7 was chosen.
    EXPECT_EQ(m->Retries, 5);
    EXPECT_EQ(m->FailIfExistId, 4);
    EXPECT_TRUE(m->Verify()->DeleteIfFail());
    EXPECT_FALSE(m->Resume);
    EXPECT_EQ(m->CertFile, "/certs/other.p12") << "the source stores it trimmed";
    EXPECT_EQ(m->GetDecUserPassword(), " pass word ");
    EXPECT_EQ(m->GetDecProxyPassword(), "fw secret");
    // Both ticks turn back into 2 + 4 = 6.
    EXPECT_EQ(m->VerifyMode, 6);
    EXPECT_EQ(m->PinnedFingerprints, "AB01") << "a pin is only replaced by a certificate trusted here";
    QString diff;
    EXPECT_TRUE(Published::Equal(m, rig.Rule->Slot("DmFTPGet"), &diff)) << diff.toStdString();
    EXPECT_FALSE(rig.Rule->DmRuleOptions->Source().contains("pass word"));
}

TEST(RemoteSetupDialogs, FtpDestinationJoinsOnlyWithSaveAndKeepsItsResume)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    // The rig's rule already has one destination, so the new one gets index 1 in the list and ID2
    // in its name.
    ASSERT_EQ(Entries(*rig.Rule).size(), 1);
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* f = Dialog<TfrmZuraDoAddFtp>(d);
        ASSERT_TRUE(f);
        EXPECT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 1) << "no entry before Save";
        EXPECT_EQ(f->edtFtpPort->value(), 21);
        EXPECT_EQ(f->edtFtpHost->text(), "127.0.0.1");
        EXPECT_TRUE(f->pclAddFtp->isTabVisible(f->pclAddFtp->indexOf(f->shtRename)));
        // Disabled only stops the user. setChecked still works from code, so the tick made below
        // tests that the save itself leaves Resume out for a destination.
        EXPECT_FALSE(f->cbxFtpResumeData->isEnabled());
        // Blanks around the host and slashes of both kinds at its end are removed before it is
        // used, which leaves "ftp.example.org".
        f->edtFtpHost->setText("  ftp.example.org\\//  ");
        f->edtFtpUsername->setText("clerk");
        f->edtFtpPassword->setText("pw");
        f->edtFtpPort->setValue(2121);
        f->edtOutputRetries->setValue(3);
        f->cbxFtpResumeData->setChecked(true);  // source only: not written
        f->shtFileDir->cmbFileOption->setCurrentIndex(13);
        f->shtRename->rbCase[2]->setChecked(true);
        f->edtFtpCertFile->setText(" /c.p12 ");
        f->btnBtnSave->click();
    };
    w.KindButtons.at("btnAddFTP")->click();
    // The first text is taken from the list itself, so what this pins down is the number of
    // entries and the wording of the second one: ID, kind, user, cleaned host and port.
    ASSERT_EQ(Entries(*rig.Rule), QStringList({Entries(*rig.Rule)[0], "ID2[FTP]clerk@ftp.example.org:2121"}));
    auto fresh = rig.LoadAfresh();
    auto* m = dynamic_cast<TdmFTP*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(m);
    // The module's name ends in the same ID as its entry in the list.
    EXPECT_EQ(m->objectName(), "DmFTPPutID2");
    EXPECT_EQ(m->Address, "ftp.example.org");
    EXPECT_EQ(m->Retries, 3);
    EXPECT_FALSE(m->Resume);
    EXPECT_EQ(m->FailIfExistId, 13);
    EXPECT_EQ(m->CaseId, 2);
    EXPECT_EQ(m->CertFile, " /c.p12 ") << "a destination stores it as typed";

    // Close on an edit changes nothing; the same entry again asks first.
    const QStringList before = rig.StoredRows();
    rig.Prompt.OnModal = [](QDialog& d) {
        auto* f = Dialog<TfrmZuraDoAddFtp>(d);
        f->edtFtpPort->setValue(1);
        f->btnClose->click();
    };
    // The argument is the index of the entry to edit; -1 adds a new one.
    w.AddOutputFTP(1);
    EXPECT_EQ(rig.StoredRows(), before);
    rig.Prompt.OnModal = [](QDialog& d) {
        auto* f = Dialog<TfrmZuraDoAddFtp>(d);
        // Host and user differ from the stored entry only in upper and lower case, and it still
        // counts as the same destination.
        f->edtFtpHost->setText("FTP.example.org");
        f->edtFtpUsername->setText("CLERK");
        f->edtFtpPort->setValue(2121);
        f->btnBtnSave->click();
    };
    // No answer has been queued for this question, so the prompt gives No.
    w.AddOutputFTP(-1);
    EXPECT_TRUE(rig.Prompt.WasAsked("FTP Destination already exists. Are you sure?"));
    EXPECT_EQ(Entries(*rig.Rule).size(), 2) << "No drops the new entry";
    EXPECT_EQ(rig.StoredRows(), before);
}

TEST(RemoteSetupDialogs, RefusedValuesKeepTheDialogOpenAndStoreNothing)
{
    struct TCase {
        const char* What;
        std::function<void(TfrmZuraDoAddFtp&)> Edit;
        const char* Message;
    };
    const TCase cases[] = {
        {"host of slashes", [](TfrmZuraDoAddFtp& f) { f.edtFtpHost->setText(" // \\ "); }, "Check Host"},
        {"SSL 3",
         [](TfrmZuraDoAddFtp& f) {
             // A version is only a fault while TLS is on, as FtpTlsFault shows in a later test, so
             // the method has to be set along with it.
             f.cbxFtpSSLMethod->setCurrentIndex(2);
             f.cbxFtpSSLVersions->setCurrentIndex(3);
         },
         "protocol no longer supported"},
        {"knock sequence",
         [](TfrmZuraDoAddFtp& f) {
             f.shtPortKnock->cbxUsePortKnock->setChecked(true);
             // Above 65535, the highest port number.
             f.shtPortKnock->edtPortKnockBCSequence->setText("70000");
         },
         "Before Connect Sequence"},
    };
    for (const TCase& c : cases) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QStringList before = rig.StoredRows();
        bool stayed = false;
        QString host;
        rig.Prompt.OnModal = [&](QDialog& d) {
            auto* f = Dialog<TfrmZuraDoAddFtp>(d);
            c.Edit(*f);
            f->btnBtnSave->click();
            // Read before Close is clicked, because Close ends the dialog and would hide whether
            // the refused save had already done so.
            stayed = f->result() != QDialog::Accepted && !f->aftSaveSetup;
            // The host box is rewritten with the cleaned host even when the save is refused, hence
            // the empty text expected further down.
            host = f->edtFtpHost->text();
            f->btnClose->click();
        };
        panel.AddInputFTP();
        EXPECT_TRUE(stayed) << c.What;
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Message)) << c.What << ": " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.StoredRows(), before) << c.What;
        // The comparison goes through QLatin1String because == on two char pointers would compare
        // addresses, not texts.
        if (QLatin1String(c.What) == QLatin1String("host of slashes")) {
            EXPECT_EQ(host, "") << "shown normalised";
        }
    }
}

// Socks with the web tunnel is stored as set, in the FTP and the SFTP dialog
// alike: the session takes the tunnel.
TEST(RemoteSetupDialogs, SocksWithTheWebTunnelIsStoredAsSet)
{
    for (bool sftp : {false, true}) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        bool saved = false;
        rig.Prompt.OnModal = [&](QDialog& d) {
            // Both dialogs use the same page classes. Collecting the pages and the Save button in
            // these pointers lets one piece of code drive either dialog.
            TSocksPage* socks = nullptr;
            TWebTunnelPage* tunnel = nullptr;
            QPushButton* save = nullptr;
            if (sftp) {
                auto* f = Dialog<TfrmZuraDoAddSFtp>(d);
                ASSERT_TRUE(f);
                f->EdtSFtpHost->setText("sftp.example.org");
                socks = f->shtSocks, tunnel = f->shtWebTunnel, save = f->btnBtnSave;
            } else {
                auto* f = Dialog<TfrmZuraDoAddFtp>(d);
                ASSERT_TRUE(f);
                f->edtFtpHost->setText("ftp.example.org");
                socks = f->shtSocks, tunnel = f->shtWebTunnel, save = f->btnBtnSave;
            }
            socks->cbxSFtpUseSocks->setChecked(true);
            tunnel->cbxUseWebTunnel->setChecked(true);
            save->click();
            saved = d.result() == QDialog::Accepted;
            // Ends a dialog that refused the save; the failure is then reported below together
            // with the boxes that were raised.
            if (!saved) d.reject();
        };
        sftp ? panel.AddInputSFTP() : panel.AddInputFTP();
        EXPECT_TRUE(saved) << sftp << ": " << rig.Prompt.Asked.join("|").toStdString();
        auto fresh = rig.LoadAfresh();
        QObject* module = fresh->Slot(sftp ? "DmSFTPGet" : "DmFTPGet");
        ASSERT_TRUE(module) << sftp;
        // Read by property name, so the same two checks serve both module types.
        EXPECT_TRUE(module->property("UseSocks").toBool()) << sftp;
        EXPECT_TRUE(module->property("UseWebTunneling").toBool()) << sftp;
    }
}

TEST(RemoteSetupDialogs, SftpSourceAndDestinationCarryTheirOwnValues)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* s = Dialog<TfrmZuraDoAddSFtp>(d);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->windowTitle(), " Add/Upd SFTP");
        EXPECT_EQ(s->edtSFtpPort->value(), 22);
        EXPECT_EQ(s->EdtSFtpHost->text(), "127.0.0.1");
        // Box n stands for the bit 2^n. Boxes 2 to 6 are ticked at the start, which is 4 + 8 + 16
        // + 32 + 64 = 124, the number the destination's check begins from.
        for (int n = 0; n < 7; ++n) EXPECT_EQ(s->cbxSFTP[n]->isChecked(), n >= 2) << n;
        EXPECT_TRUE(s->cbxSFtpAuthPassword->isChecked());
        EXPECT_TRUE(s->cbxSFtpAuthKeyboard->isChecked());
        EXPECT_EQ(s->edtSFtpPipelineLength->value(), 32);
        EXPECT_EQ(s->edtSFtpSocketTimeOut->value(), 60000);
        EXPECT_EQ(s->edtSFtpCommandTimeout->value(), 60000);
        for (int i = 0; i < s->lbxSSHCiphers->count(); ++i)
            EXPECT_FALSE(s->lbxSSHCiphers->item(i)->flags() & Qt::ItemIsEnabled) << "a display, never ticked by hand";
        s->EdtSFtpUsername->setText("deploy");
        s->EdtSFtpPassword->setText("pw");
        // Nothing ticked is a valid choice: the 0 this makes must be stored as 0 and not be
        // replaced by the starting value.
        for (int n = 0; n < 7; ++n) s->cbxSFTP[n]->setChecked(false);
        s->cbxSFtpAuthPassword->setChecked(false);
        s->cbxSFtpAuthKeyboard->setChecked(false);
        s->edtPrivateKeyFile->setText("/keys/id ");
        s->edtPrivateKeyPassword->setText("phrase");
        s->cbxSFtpResumeData->setChecked(true);
        s->edtOutputRetries->setValue(4);
        s->btnBtnSave->click();
    };
    panel.AddInputSFTP();
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[SFTP]deploy@127.0.0.1:22");
    {
        auto fresh = rig.LoadAfresh();
        auto* m = fresh->SlotAs<TDmSFTP>("DmSFTPGet");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->SSHVersions, 0);
        EXPECT_EQ(m->AuthTypes, 0);
        EXPECT_EQ(m->PrivateKey, "/keys/id");
        EXPECT_EQ(m->GetDecPrivateKeyPassword(), "phrase");
        EXPECT_TRUE(m->Resume);
        // The 4 typed above is a destination value, so the source keeps its 0, while its Resume is
        // stored.
        EXPECT_EQ(m->Retries, 0);
    }

    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* s = Dialog<TfrmZuraDoAddSFtp>(d);
        s->EdtSFtpHost->setText("sftp.example.org");
        s->EdtSFtpUsername->setText("deploy");
        s->cbxSFTP[3]->setChecked(false);
        s->cbxSFtpAuthKeyboard->setChecked(false);
        s->edtPrivateKeyFile->setText("/keys/id ");
        s->cbxSFtpResumeData->setChecked(true);
        s->edtOutputRetries->setValue(4);
        s->cbxUseTmpExt->setChecked(true);
        s->btnBtnSave->click();
    };
    w.KindButtons.at("btnAddSFTP")->click();
    ASSERT_EQ(Entries(*rig.Rule).size(), 2);
    EXPECT_EQ(Entries(*rig.Rule)[1], "ID2[SFTP]deploy@sftp.example.org:22");
    auto fresh = rig.LoadAfresh();
    auto* m = dynamic_cast<TDmSFTP*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(m);
    // Only box 3 was cleared, so the bit 8 is missing from 124 and 116 remains.
    EXPECT_EQ(m->SSHVersions, 124 - 8);
    // With the keyboard method cleared, the password method alone is left, which is 1. The key
    // file adds nothing to this number.
    EXPECT_EQ(m->AuthTypes, 1);
    EXPECT_EQ(m->PrivateKey, "/keys/id ") << "a destination stores it as typed";
    // The mirror image of the source above: the same two edits were made, but here Retries is
    // stored and Resume is not.
    EXPECT_FALSE(m->Resume);
    EXPECT_EQ(m->Retries, 4);
    EXPECT_TRUE(m->UseTempExt);

    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* s = Dialog<TfrmZuraDoAddSFtp>(d);
        // The port is left at 22, so together with the user this names the stored destination
        // again, apart from the case of the host.
        s->EdtSFtpHost->setText("SFTP.example.org");
        s->EdtSFtpUsername->setText("deploy");
        s->btnBtnSave->click();
    };
    // An answer is chosen by a part of the question's text and has to be queued before the click,
    // since the question comes up while the dialog is being saved.
    rig.Prompt.Answers << qMakePair(QStringLiteral("already exists"), int(qbYes));
    w.KindButtons.at("btnAddSFTP")->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("FTP Destination already exists. Are you sure?"));
    EXPECT_EQ(Entries(*rig.Rule).size(), 3) << "Yes keeps it";
}

TEST(RemoteSetupDialogs, RenameLinesReachTheModuleOnlyWithSave)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    // Saved with the form's own values, only to have an entry at index 1 for the edits that
    // follow.
    rig.Prompt.OnModal = [](QDialog& d) { Dialog<TfrmZuraDoAddFtp>(d)->btnBtnSave->click(); };
    w.AddOutputFTP(-1);
    ASSERT_EQ(Entries(*rig.Rule).size(), 2);
    auto edit = [&](bool save) {
        // save is copied because it is a parameter of edit, while the handler stays in the rig
        // after edit has returned.
        rig.Prompt.OnModal = [&, save](QDialog& d) {
            // One handler serves two dialogs. The click on the filter setup button opens the
            // rename dialog from inside the FTP dialog, so this handler is entered a second time
            // before the first call ends. Dialog<> would report the other type as a failure, so a
            // plain cast tells them apart.
            if (auto* rename = qobject_cast<TRenameDialog*>(&d)) {
                // The row has to be added first, as the cells filled next belong to it.
                rename->btnAdd->click();
                rename->Rows->item(0, TRenameDialog::colRegEx)->setText("\\.txt$");
                rename->Rows->item(0, TRenameDialog::colReplacement)->setText(".csv");
                rename->EdtInput->setText("sample.txt");
                rename->btnSave->click();
                return;
            }
            auto* f = Dialog<TfrmZuraDoAddFtp>(d);
            f->shtRename->cbxRenameFiles->setChecked(true);
            f->shtRename->btnRenameFileFilterSetup->click();
            (save ? f->btnBtnSave : f->btnClose)->click();
        };
        w.AddOutputFTP(1);
    };
    const QStringList before = rig.StoredRows();
    // The rename dialog is saved in this round as well; only the FTP dialog around it is closed.
    // Its lines must therefore wait in the FTP dialog and not go straight to the module.
    edit(false);
    auto* live = dynamic_cast<TdmFTP*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->RegExFileData()->Count(), 0) << "Close leaves the rename lines as they were";
    EXPECT_EQ(live->RegExFileCheck, "");
    EXPECT_EQ(rig.StoredRows(), before);
    edit(true);
    // The second round makes the same edits and ends with Save, so any difference from the first
    // comes from that click alone.
    auto fresh = rig.LoadAfresh();
    auto* m = dynamic_cast<TdmFTP*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->RegExFileData()->Count(), 1);
    EXPECT_TRUE(m->RegExFileData()->Get(0).contains("\\.txt$"));
    EXPECT_EQ(m->RegExFileCheck, "sample.txt");
    EXPECT_TRUE(m->RegExFile);
}

TEST(RemoteSetupDialogs, CipherListTicksOnlyWhatTheConnectorOffers)
{
    struct TCase {
        bool Restrict;
        int Mode;
        QStringList Ticked;
    };
    // The names stand in the order of the dialog's list, since the comparison below depends on
    // order. Restricting the algorithms leaves 3DES alone, whatever the mode.
    const TCase cases[] = {
        {false, 0, {"3DES", "AES256", "AES192", "AES128", "AES128_CTR", "AES192_CTR", "AES256_CTR", "AES128_GCM",
                    "AES256_GCM", "CHACHA20"}},
        {false, 1, {"AES128_CTR", "AES192_CTR", "AES256_CTR", "3DES_CTR", "BLOWFISH_CTR", "TWOFISH128_CTR",
                    "TWOFISH192_CTR", "TWOFISH256_CTR", "SERPENT128_CTR", "SERPENT192_CTR", "SERPENT256_CTR",
                    "IDEA_CTR", "CAST128_CTR"}},
        {true, 0, {"3DES"}},
        {true, 1, {"3DES"}},
    };
    TTestPrompt prompt;
    // There is no rig here to supply a prompt. The pointer is to a local object, so it has to be
    // taken back before the test ends.
    SetEditorPrompt(&prompt);
    for (const TCase& c : cases) {
        TfrmZuraDoAddSFtp s;
        s.cbxSFtpRestrictAlgorithms->setChecked(c.Restrict);
        s.cmbSFtpCipherMode->setCurrentIndex(c.Mode);
        s.ShowEncryptionAlgorithms();
        QStringList ticked;
        for (int i = 0; i < s.lbxSSHCiphers->count(); ++i)
            if (s.lbxSSHCiphers->item(i)->checkState() == Qt::Checked) ticked << s.lbxSSHCiphers->item(i)->text();
        EXPECT_EQ(ticked, c.Ticked) << c.Restrict << c.Mode;
        // Stands apart from the exact lists above, so it still holds when those are extended.
        for (const char* never : {"NONE", "DES", "ARCFOUR", "ARCFOUR128", "ARCFOUR256"})
            EXPECT_FALSE(ticked.contains(never));
    }
    SetEditorPrompt(nullptr);
}

TEST(RemoteSetupDialogs, ControlLinesNeverShowASecret)
{
    // The passwords in use are given to the function, which can then find them inside a longer
    // line: in "USER fw@fw-pw@host" only the middle part is replaced. A line containing "pass" is
    // replaced whole, even if none of these passwords is in it.
    const QStringList secrets = {"s3cret", "fw-pw"};
    const std::pair<const char*, const char*> cases[] = {
        {"PASS s3cret", "PASS ***"},
        {"USER passmaster", "PASS ***"},  // the whole line goes
        {"USER fw@fw-pw@host", "USER fw@***@host"},
        {"SITE host s3cret", "SITE host ***"},
        {"OPEN host", "OPEN host"},
        {"CWD /in", "CWD /in"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(MaskedControlLine(line, secrets), shown) << line;
}

TEST(RemoteSetupDialogs, TlsLabelsKeepTheirIndexesAndSayWhatTheyMean)
{
    // The position in this table is the value the functions below receive, so entries may be
    // reworded but not moved.
    ASSERT_EQ(FtpTlsChoices().size(), 8u);
    for (int i : {0, 7}) EXPECT_TRUE(QString::fromLatin1(FtpTlsChoices()[size_t(i)].Label).contains("TLS 1.2")) << i;
    // The loops split the eight choices into three groups: 1 to 3 are refused while TLS is on, 4
    // and 5 pass with a warning, and 0, 6 and 7 pass without one.
    for (int i : {1, 2, 3}) {
        EXPECT_TRUE(FtpTlsFault(true, i).contains("protocol no longer supported")) << i;
        EXPECT_TRUE(FtpTlsFault(false, i).isEmpty()) << "no fault while TLS is off";
    }
    for (int i : {4, 5}) {
        EXPECT_TRUE(FtpTlsFault(true, i).isEmpty()) << i;
        EXPECT_FALSE(FtpTlsWarning(true, i).isEmpty()) << i;
    }
    for (int i : {0, 6, 7}) EXPECT_TRUE(FtpTlsFault(true, i).isEmpty() && FtpTlsWarning(true, i).isEmpty()) << i;
}

TEST(RemoteSetupDialogs, EncryptionWithoutPassphraseIsRefusedAndTheCryptoValuesAreStored)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    bool refused = false;
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* s = Dialog<TfrmZuraDoAddSFtp>(d);
        EXPECT_TRUE(s->pclAddSFtp->isTabVisible(s->pclAddSFtp->indexOf(s->shtCrypto)));
        s->CryptoPages->cbxCryptoActive->setChecked(true);
        s->CryptoPages->cmbCryptoCipherAlg->setCurrentIndex(4);
        // Encryption is switched on with an empty passphrase, the combination Save has to refuse.
        s->CryptoPages->edtCryptoPassphrase->clear();
        s->btnBtnSave->click();
        // Noted between the two saves, because the second one sets the flag.
        refused = !s->asfSaveSetup;
        s->CryptoPages->edtCryptoPassphrase->setText("phrase one");
        // The dialog is still open and keeps its other values, so adding the passphrase is enough
        // for the second save; the cipher chosen before the refusal is checked below.
        s->btnBtnSave->click();
    };
    w.AddOutputSFTP(-1);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(rig.Prompt.WasAsked("passphrase is empty")) << rig.Prompt.Asked.join("|").toStdString();
    auto fresh = rig.LoadAfresh();
    ASSERT_EQ(fresh->DmRuleOptions->Destinations()->Count(), 2);
    auto* m = dynamic_cast<TDmSFTP*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Crypto()->Active());
    EXPECT_EQ(m->Crypto()->CipherAlg(), 4);
    EXPECT_EQ(m->Crypto()->GetDecPassphrase(), "phrase one");
    EXPECT_NE(m->Crypto()->Passphrase(), "phrase one") << "stored scrambled";
}

TEST(RemoteSetupDialogs, StoredRenameLinesSurviveASaveThatDoesNotTouchThem)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    rig.Prompt.OnModal = [](QDialog& d) { Dialog<TfrmZuraDoAddSFtp>(d)->btnBtnSave->click(); };
    w.AddOutputSFTP(-1);
    ASSERT_EQ(Entries(*rig.Rule).size(), 2);
    auto* live = dynamic_cast<TDmSFTP*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(live);
    // Lines as a stored setup has them, its switch off.
    live->RegExFileData()->Add(QStringLiteral("^old,new,CE"));
    // Put on the live module and not through a dialog, so the next dialog has to pick the lines up
    // from there and hand them back on Save.
    live->RegExDirData()->Add(QStringLiteral("^a,b,CE"));
    live->RegExFileCheck = QStringLiteral("old.txt");
    rig.Prompt.OnModal = [](QDialog& d) {
        auto* s = Dialog<TfrmZuraDoAddSFtp>(d);
        // The only edit, on a field that has nothing to do with renaming. Building the rename
        // lines from an unopened rename dialog would empty them here.
        s->EdtSFtpUsername->setText("other");
        s->btnBtnSave->click();
    };
    w.AddOutputSFTP(1);
    auto fresh = rig.LoadAfresh();
    auto* m = dynamic_cast<TDmSFTP*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Username, "other");
    ASSERT_EQ(m->RegExFileData()->Count(), 1) << "the rename lines are not lost";
    EXPECT_EQ(m->RegExFileData()->Get(0), "^old,new,CE");
    ASSERT_EQ(m->RegExDirData()->Count(), 1);
    EXPECT_EQ(m->RegExFileCheck, "old.txt");
}

// Remote sub-folders join their levels with "\", as the remote deliveries
// read them.
TEST(RemoteFileDirPage, APickedSubFolderJoinsWithABackslash)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    // Save is found by its object name, so the handler need not know the type of the dialog it
    // gets.
    prompt.OnModal = [](QDialog& d) { d.findChild<QPushButton*>("btnSave")->click(); };
    TRemoteFileDirPage page;
    page.edtSubdirSetup->setText("%SFS");
    page.btnSubdirSetupClick();
    // Only the beginning is fixed: the old text, one backslash and the '%' that opens the added
    // macro. Which macro that is depends on the list.
    EXPECT_TRUE(page.edtSubdirSetup->text().startsWith("%SFS\\%")) << page.edtSubdirSetup->text().toStdString();
    SetEditorPrompt(nullptr);
}
