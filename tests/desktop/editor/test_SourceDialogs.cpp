// The mail, HTTP and removable-drive setups through the source panel's
// adders, on a real configuration database and a rule loaded by the
// engine's loader: every setting survives the dialog and a fresh load, the
// refused inputs store nothing, Close changes nothing.

#include "AUTOGet.h"
#include "AppStorage.h"
#include "ConnectionPages.h"
#include "DmHTTP.h"
#include "MailboxModules.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "SourceKinds.h"
#include "StringList.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddAuto.h"
#include "TfrmZuraDoAddHttpGet.h"
#include "TfrmZuraDoAddIMAP4.h"
#include "TfrmZuraDoAddPop3.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace {

// Plays the person: runs edit on the dialog of type T, then Save; Close
// when Save was refused.
template <class T>
std::function<void(QDialog&)> EditAndSave(std::function<void(T&)> edit, QPushButton* T::*save)
{
    // The callable holds copies of edit and save because it is stored in the prompt and runs
    // later, when the panel opens its dialog. Whatever edit itself captures by reference must
    // still be alive at that moment.
    return [edit, save](QDialog& d) {
        // The cast gives null for a dialog of another class. The ASSERT then leaves just this
        // lambda, so the test body goes on and reports its own failures too.
        auto* dialog = qobject_cast<T*>(&d);
        ASSERT_TRUE(dialog);
        // An empty edit is allowed and means saving the dialog exactly as it was loaded.
        if (edit) edit(*dialog);
        (dialog->*save)->click();
        // A refused Save leaves the result at something other than Accepted with the dialog still
        // open, so it is rejected here, as the person would close it after reading the message.
        if (dialog->result() != QDialog::Accepted) dialog->reject();
    };
}

// Counterpart of EditAndSave for the cancel path: it makes the same kind of edits but ends with
// reject, so a test can show that typed values are dropped.
template <class T>
std::function<void(QDialog&)> EditAndClose(std::function<void(T&)> edit)
{
    return [edit](QDialog& d) {
        auto* dialog = qobject_cast<T*>(&d);
        ASSERT_TRUE(dialog);
        if (edit) edit(*dialog);
        dialog->reject();
    };
}

// Compares three states of one slot: the rule loaded anew from the store, the expected object and
// the live rule. With an independently built expected object this proves the dialog's transfer as
// well; when a caller passes the live module itself, the first two checks both compare the store
// with memory.
void ExpectFreshEquals(TEditorRig& rig, const char* slot, const QObject& expected)
{
    // A second rule object is loaded, so the values come from the stored rows and not from the
    // rule the dialog has just changed.
    auto fresh = rig.LoadAfresh();
    // Guards the dereferences below. It returns from this helper alone, and the calling test
    // continues.
    ASSERT_TRUE(fresh->Slot(slot)) << slot;
    QString diff;
    EXPECT_TRUE(Published::Equal(fresh->Slot(slot), &expected, &diff)) << slot << ": " << diff.toStdString();
    EXPECT_TRUE(Published::Equal(fresh->Slot(slot), rig.Rule->Slot(slot), &diff))
        << slot << ": " << diff.toStdString();
    // The rule options are compared as well, because the source string lives there and not in the
    // module.
    EXPECT_TRUE(Published::Equal(fresh->DmRuleOptions, rig.Rule->DmRuleOptions, &diff)) << diff.toStdString();
}

// A POP3 module whose every setting differs from the defaults.
void FillPop3(TDmPOP3& m)
{
    // Pop3KeepsEverySettingThroughTheDialogAndAFreshLoad expects clerk, this host and port 995
    // again in the source string, so a change here must be repeated there.
    m.Address = QStringLiteral("mail.example.org");
    m.Port = 995;
    m.Username = QStringLiteral("clerk");
    // The blanks at both ends and in the middle are deliberate: a trim anywhere between dialog,
    // encryption and store would change the text that the test reads back.
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("  pass word  ")));
    m.SSLMode = 1;
    m.SSLVersions = 6;
    m.SaveTextBody = true;
    m.SaveHtmlBody = true;
    m.SaveMsgParts = false;
    m.SaveAttachments = false;
    m.AddAttMsgPrefix = true;
    m.CopySenderToPSVarA = true;
    m.AddSenderToBodyFilename = true;
    m.AddSenderToMsgPartsFilename = true;
    m.AddSenderToAttFilename = true;
    m.UseCtrlInfo = true;
    m.SocketTimeout = 12345;
    m.UseIPv6 = true;
    m.IncomingSpeedLimit = 77;
    m.OutgoingSpeedLimit = 88;
    m.UseSocks = true;
    m.SocksHost = QStringLiteral("socks.example.org");
    m.SocksPort = 1081;
    m.SocksVersion = 0;
    m.SocksAuthentication = 1;
    m.SocksUserCode = QStringLiteral("sockuser");
    ASSERT_TRUE(m.SetEncSocksPassword(QStringLiteral("sock secret")));
    m.SocksUseResolveAddres = true;
    m.SocksUseIPv6 = true;
    m.UseWebTunneling = true;
    m.WebTunnelAddress = QStringLiteral("tunnel.example.org");
    m.WebTunnelAuthentication = 2;
    ASSERT_TRUE(m.SetEncWebTunnelPassword(QStringLiteral("tunnel secret")));
    m.WebTunnelPort = 8081;
    m.WebTunnelUserId = QStringLiteral("tunneller");
    // Two lines with colons, blanks and a comma, so a list that was split or joined at such
    // characters on its way through the store would come back different.
    m.WebTunnelRequestHeaders()->SetText(QStringLiteral("X-One: 1\nX-Two: a, b\n"));
    m.UsePortKnock = true;
    m.KnockKnock()->Address = QStringLiteral("knock.example.org");
    // Covers an entry without a protocol (7000) next to one with a protocol (8000:udp), separated
    // by a comma.
    m.KnockKnock()->BeforeConnectRules = QStringLiteral("7000,8000:udp");
    m.KnockKnock()->AfterDisconnectRules = QStringLiteral("9000:tcp");
    m.KnockKnock()->UseIPv6 = true;
}

}  // namespace

TEST(MailSourceDialogs, Pop3KeepsEverySettingThroughTheDialogAndAFreshLoad)
{
    // The rule starts inactive, so the panel does not first ask to disable it; no answer is
    // prepared for that question here.
    TEditorRig rig({.Active = false});
    TDmPOP3 preset;
    FillPop3(preset);
    // The slot is null until a module exists, so the module has to be created before the preset
    // can be assigned into it.
    ASSERT_TRUE(rig.Rule->CreateSourceModule(QStringLiteral("DmPOP3"), true));
    Published::Assign(rig.Rule->Slot("DmPOP3"), &preset);
    TfrmSelectSource panel(rig.Context);
    panel.ShowRule();
    // These locals are filled while the dialog is open and checked after the click returns.
    // Reading the widgets inside the callback is necessary because the dialog is closed by then.
    QString shownPassword, shownSocks;
    bool masked = false;
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddPop3>(
        [&](TfrmZuraDoAddPop3& d) {
            shownPassword = d.EdtPassword->text();
            shownSocks = d.Socks->edtSFtpSocksPassword->text();
            // The three password fields must all hide their text; a single one showing it makes
            // masked false.
            masked = d.EdtPassword->echoMode() == QLineEdit::Password &&
                     d.Socks->edtSFtpSocksPassword->echoMode() == QLineEdit::Password &&
                     d.WebTunnel->edtWebTunnelPassword->echoMode() == QLineEdit::Password;
        },
        &TfrmZuraDoAddPop3::btnAdd);
    // The click runs the whole path: the panel opens the dialog, OnModal presses Save, and the
    // result is in the rule once click returns. The lookup with at throws if the button name is
    // unknown.
    panel.KindButtons.at("btnAddSourcePop3")->click();

    EXPECT_EQ(shownPassword, "  pass word  ");
    EXPECT_EQ(shownSocks, "sock secret");
    EXPECT_TRUE(masked);
    // The source string is put together from the module as user@host:port behind the kind's tag:
    // clerk, mail.example.org and 995.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[POP3]clerk@mail.example.org:995");
    EXPECT_EQ(rig.Rule->Slot("DmWINGet"), nullptr) << "the folder module goes with the folder source";
    // The comparison is against the untouched preset and not the live module, so a setting that
    // the dialog fails to show or to write back is reported by name.
    ExpectFreshEquals(rig, "DmPOP3", preset);
    EXPECT_EQ(rig.LoadAfresh()->SlotAs<TDmPOP3>("DmPOP3")->GetDecUserPassword(), "  pass word  ")
        << "a password is stored exactly as typed";
}

TEST(MailSourceDialogs, Pop3TypedValuesAreTrimmedWhereTheyAreNames)
{
    // The rule has no POP3 module yet, so here the dialog works on a new setup rather than on an
    // existing one.
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddPop3>(
        [](TfrmZuraDoAddPop3& d) {
            // Host and user name lose their outer blanks, the password keeps them: \" anna  \" is
            // stored as anna, while \" x \" stays three characters long.
            d.EdtHost->setText(" pop.example.org ");
            d.edtPort->setValue(1110);
            d.EdtUsername->setText(" anna  ");
            d.EdtPassword->setText(" x ");
        },
        &TfrmZuraDoAddPop3::btnAdd);
    panel.AddInputPOP3();
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[POP3]anna@pop.example.org:1110");
    auto fresh = rig.LoadAfresh();
    EXPECT_EQ(fresh->SlotAs<TDmPOP3>("DmPOP3")->Username, "anna");
    EXPECT_EQ(fresh->SlotAs<TDmPOP3>("DmPOP3")->GetDecUserPassword(), " x ");
}

TEST(MailSourceDialogs, RefusedInputsKeepTheDialogOpenAndStoreNothing)
{
    // Reason is text that must appear in the message shown when Save is refused; Name just labels
    // a failing case.
    struct TCase {
        const char* Name;
        std::function<void(TfrmZuraDoAddPop3&)> Edit;
        const char* Reason;
    };
    // Fills the three required fields, so that a case using it gets past those checks and is
    // refused for its own fault alone.
    auto login = [](TfrmZuraDoAddPop3& d) {
        d.EdtHost->setText("h");
        d.EdtUsername->setText("u");
        d.EdtPassword->setText("p");
    };
    const TCase cases[] = {
        {"no host",
         [](TfrmZuraDoAddPop3& d) {
             // A single blank counts as no host, because the text is trimmed before it is checked.
             d.EdtHost->setText(" ");
             d.EdtUsername->setText("u");
         },
         "Check Host"},
        {"blank user",
         [](TfrmZuraDoAddPop3& d) {
             // With a valid host the check moves on to the user name, where two blanks again count
             // as empty.
             d.EdtHost->setText("h");
             d.EdtUsername->setText("  ");
         },
         "Check UserName"},
        {"no password",
         [](TfrmZuraDoAddPop3& d) {
             // The password is left untouched; the rule has no POP3 module, so there is no earlier
             // one to fall back on.
             d.EdtHost->setText("h");
             d.EdtUsername->setText("u");
         },
         "Check Password"},
        {"SSL3 with TLS on",
         [login](TfrmZuraDoAddPop3& d) {
             login(d);
             // Both selections matter: the old method is refused while TLS is on, whereas
             // ALegacyMethodIsKeptWhileTlsIsOff shows that an old one may stay while TLS is off.
             d.cbxSecType->setCurrentIndex(2);
             d.cbxSecMethod->setCurrentIndex(2);
         },
         "cannot be used any more"},
        {"bad knock",
         [login](TfrmZuraDoAddPop3& d) {
             login(d);
             d.PortKnock->cbxUsePortKnock->setChecked(true);
             // The first entry is a port number, the second is a word. The box above has to be
             // checked so that port knocking is in use when the sequence is tested.
             d.PortKnock->edtPortKnockBCSequence->setText("7000,http");
         },
         "Check the Before Connect Sequence"},
    };
    for (const TCase& c : cases) {
        // Each case gets its own database, rule and panel, so nothing stored or asked in one case
        // can hide a failure in the next.
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        // Rows and source are noted before the dialog opens; a refused Save must leave both
        // exactly equal.
        const QStringList before = rig.StoredRows();
        const QString source = rig.Rule->DmRuleOptions->Source();
        // Save is refused here, so EditAndSave falls through to reject and the panel sees a
        // cancelled dialog.
        rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddPop3>(c.Edit, &TfrmZuraDoAddPop3::btnAdd);
        panel.AddInputPOP3();
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Reason))
            << c.Name << ": " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.StoredRows(), before) << c.Name;
        EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), source) << c.Name;
        // Not just the store but the live rule must be unchanged: no half-filled POP3 module may
        // stay in its slot.
        EXPECT_EQ(rig.Rule->Slot("DmPOP3"), nullptr) << c.Name;
    }
}

TEST(MailSourceDialogs, ALegacyMethodIsKeptWhileTlsIsOff)
{
    TEditorRig rig({.Active = false});
    TDmPOP3 preset;
    FillPop3(preset);
    // Overrides two values of the full preset: mode 0 switches TLS off, while the method stays at
    // one that can no longer be chosen.
    preset.SSLMode = 0;
    preset.SSLVersions = 3;  // TLS 1.0, not spoken any more
    ASSERT_TRUE(rig.Rule->CreateSourceModule(QStringLiteral("DmPOP3"), true));
    Published::Assign(rig.Rule->Slot("DmPOP3"), &preset);
    TfrmSelectSource panel(rig.Context);
    // Starts at true, the opposite of what is expected, so the test also fails if the callback
    // never ran.
    bool methodEnabled = true;
    QString label;
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddPop3>(
        [&](TfrmZuraDoAddPop3& d) {
            methodEnabled = d.cbxSecMethod->isEnabled();
            label = d.cbxSecMethod->currentText();
        },
        &TfrmZuraDoAddPop3::btnAdd);
    panel.AddInputPOP3();
    EXPECT_FALSE(methodEnabled);
    EXPECT_TRUE(label.contains("not supported")) << label.toStdString();
    // The value 3 has to survive a Save even though its box is disabled. Replacing it with a
    // supported method would silently change a setting the person could not edit.
    EXPECT_EQ(rig.LoadAfresh()->SlotAs<TDmPOP3>("DmPOP3")->SSLVersions, 3);
}

TEST(MailSourceDialogs, Imap4SourceStringAndCloseChangesNothing)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    // The fields are filled completely, so that Close is what prevents the storing and not a
    // failed check.
    rig.Prompt.OnModal = EditAndClose<TfrmZuraDoAddIMAP4>([](TfrmZuraDoAddIMAP4& d) {
        d.EdtHost->setText("imap.example.org");
        d.EdtUsername->setText("anna");
        d.EdtPassword->setText("pw");
    });
    panel.AddInputIMAP4();
    EXPECT_EQ(rig.StoredRows(), before) << "Close stores nothing";
    EXPECT_EQ(rig.Rule->Slot("DmIMAP4"), nullptr);
    EXPECT_TRUE(rig.Rule->Slot("DmWINGet")) << "the folder source stays";
    // The edit state has to be released after Close as well as after Save.
    EXPECT_FALSE(rig.Rule->Editing());

    // Serves twice: as the content given to the dialog and as what the store must return after
    // Save.
    TDmIMAP4 expected;
    expected.Address = "imap.example.org";
    expected.Username = "anna";
    ASSERT_TRUE(expected.SetEncUserPassword("pw"));
    expected.SSLMode = 3;
    expected.SSLVersions = 5;
    expected.SSLIOMode = 1;
    expected.AuthType = 1;
    expected.SaveTextBody = expected.SaveHtmlBody = expected.AddAttMsgPrefix = true;
    // The slash belongs to the mailbox name and must come through unchanged into the source
    // string, in front of the # sign.
    expected.MailBox = QStringLiteral("Rechnungen/2026");
    expected.MailBoxOnSuccess = QStringLiteral("Done");
    expected.UseMoveToMailBoxOnSuccess = true;
    expected.CopySenderToPSVarA = expected.AddSenderToBodyFilename = expected.UseCtrlInfo = true;
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddIMAP4>(
        [&](TfrmZuraDoAddIMAP4& d) {
            // The dialog is filled from a copy through LoadFromModule, which spares setting each
            // widget by hand and leaves expected untouched for the comparison.
            TDmIMAP4 shown;
            Published::Assign(&shown, &expected);
            d.LoadFromModule(shown);
            // Set after the load, which would otherwise overwrite it. The port is never assigned
            // in expected, so the comparison below relies on a new TDmIMAP4 having the same value.
            d.edtPort->setValue(143);
        },
        &TfrmZuraDoAddIMAP4::btnAdd);
    panel.AddInputIMAP4();
    // The parts are mailbox#user@host:port, so the mailbox comes before the user name.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[IMAP4]Rechnungen/2026#anna@imap.example.org:143");
    ExpectFreshEquals(rig, "DmIMAP4", expected);
}

TEST(HttpSourceDialog, MethodsGiveTheirSourceStringsAndKeepEverySetting)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddHttpGet>(
        [](TfrmZuraDoAddHttpGet& d) {
            d.EdtHost->setText("127.0.0.1");
            d.edtPort->setValue(8080);
            // Typed with backslashes and without a leading slash; the source string shows it as
            // /files/daily/index.html.
            d.edtPath->setText("files\\daily\\index.html");
            // One address contains a blank and the other a comma, so a list split at either
            // character would return more than two entries. The second round of this test reads
            // them back.
            d.mmURLs->setPlainText("http://a.example/one file.txt\nhttp://a.example/b,c.txt");
            d.edtUsername->setText("web");
            d.edtPassword->setText("web secret");
            d.cbxSSLMethod->setCurrentIndex(1);
            d.cbxSSLVersions->setCurrentIndex(6);
            d.cbxUseCtrlInfo->setChecked(true);
            d.cbxUseIPv6->setChecked(true);
            d.edtDownloadSpeed->setValue(10);
            d.edtUploadSpeed->setValue(20);
            d.edtSocketTimeOut->setValue(3000);
            d.edtLinksFilter->setText("src=");
            d.edtURLLink->setText("http://a.example/list.txt");
        },
        &TfrmZuraDoAddHttpGet::btnAdd);
    panel.AddInputHTTP();
    // The first method builds the source from host, port and path. The URL list is kept in the
    // module but does not show in the string.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[HTTP]127.0.0.1:8080/files/daily/index.html");
    auto* live = rig.Rule->SlotAs<TDmHTTP>("DmHTTPGet");
    ASSERT_TRUE(live);
    // The live module is compared with the store here; that the dialog's input reached the module
    // is covered by the password check and by the second round.
    ExpectFreshEquals(rig, "DmHTTPGet", *live);
    EXPECT_EQ(live->GetDecUserPassword(), "web secret");

    QString shownUrls;
    // Opens the dialog a second time on the saved setup, which shows that stored values are also
    // loaded back into the widgets.
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddHttpGet>(
        [&](TfrmZuraDoAddHttpGet& d) {
            shownUrls = d.mmURLs->toPlainText();
            // Button ids count from zero, so id 1 is the method called 2 in the source string and
            // is stored as GetId 1.
            d.rgpGetId->button(1)->setChecked(true);
        },
        &TfrmZuraDoAddHttpGet::btnAdd);
    panel.AddInputHTTP();
    // Trimmed because a list turned into text may end with a line break that was not typed.
    EXPECT_EQ(shownUrls.trimmed(), "http://a.example/one file.txt\nhttp://a.example/b,c.txt");
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[HTTP]URLs: Setup Method 2");
    EXPECT_EQ(rig.LoadAfresh()->SlotAs<TDmHTTP>("DmHTTPGet")->GetId, 1);
}

TEST(HttpSourceDialog, AMethodWithoutItsAddressIsNotSaved)
{
    struct TCase {
        const char* Name;
        std::function<void(TfrmZuraDoAddHttpGet&)> Edit;
        const char* Reason;
    };
    const TCase cases[] = {
        {"method 1 without host", [](TfrmZuraDoAddHttpGet& d) { d.EdtHost->clear(); }, "needs a Host"},
        {"method 2 without URLs",
         [](TfrmZuraDoAddHttpGet& d) {
             d.rgpGetId->button(1)->setChecked(true);
             // Blanks and a line break alone do not count as a URL list.
             d.mmURLs->setPlainText("  \n");
         },
         "needs a URL List"},
        {"TLS 1.1",
         [](TfrmZuraDoAddHttpGet& d) {
             // The host satisfies the first method, so the refusal can come from the TLS version
             // alone. Index 6 in the same box is accepted in the test above.
             d.EdtHost->setText("h");
             d.cbxSSLMethod->setCurrentIndex(1);
             d.cbxSSLVersions->setCurrentIndex(5);
         },
         "cannot be used any more"},
    };
    // As with the POP3 cases, a new rig per case keeps prompts and rows apart.
    for (const TCase& c : cases) {
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QStringList before = rig.StoredRows();
        rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddHttpGet>(c.Edit, &TfrmZuraDoAddHttpGet::btnAdd);
        panel.AddInputHTTP();
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Reason))
            << c.Name << ": " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.StoredRows(), before) << c.Name;
    }
}

TEST(HttpSourceDialog, UrlFileChooserStartsAtTheFileAndOpenFolderShowsAFailure)
{
    TfrmZuraDoAddHttpGet d;
    TTestPrompt prompt;
    // The prompt is installed globally because the dialog is used here without a panel or context.
    // It is a local object, so the pointer has to be taken back before the test ends.
    SetEditorPrompt(&prompt);
    d.edtURLFile->setText("/srv/lists/urls.txt");
    // OpenFiles is still empty, which stands for a cancelled chooser; the path already entered
    // must not be cleared.
    d.btnAddURLFileClick();  // cancelled
    EXPECT_EQ(d.edtURLFile->text(), "/srv/lists/urls.txt");
    prompt.OpenFiles = {"/srv/other/more.txt"};
    d.btnAddURLFileClick();
    EXPECT_EQ(d.edtURLFile->text(), "/srv/other/more.txt");
    // Makes the desktop report a failure, so the call below has to show a message.
    prompt.OpenResult = false;
    d.OpenFolder1Click();
    ASSERT_EQ(prompt.Opened.size(), 1);
    // The folder is derived from the file path: /srv/other/more.txt opens /srv/other.
    EXPECT_EQ(prompt.Opened[0].toLocalFile(), "/srv/other");
    EXPECT_TRUE(prompt.WasAsked("could not be opened"));
    SetEditorPrompt(nullptr);
}

TEST(AutoSourceDialog, SearchFiltersTheTableBySizeAndShowsErrors)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddAuto d;
    // Sizes are in bytes: 512 shifted by 20 bits is 536870912, shown as 512 MByte. The LL suffix
    // is needed, since 4000 shifted the same way is 4194304000 and does not fit a signed 32-bit
    // int.
    const QList<QPair<QString, qint64>> table = {{"/media/stick/", 512LL << 20},
                                                 {"/media/disk/", 4000LL << 20}};
    // Replaces the real drive search with the table. The table is captured by reference and must
    // outlive the last search that uses it.
    d.DriveLister = [&table](TStringList& drives, QString&) {
        for (const auto& t : table) drives.Add(t.first);
        return true;
    };
    // The return type is spelled out because the two returns differ, a qint64 from the table and
    // the int -1 for an unknown root, and could not be deduced.
    d.DriveSizer = [&table](const QString& root) -> qint64 {
        for (const auto& t : table)
            if (t.first == root) return t.second;
        return -1;
    };
    // Neither limit is checked yet, so both drives are listed in the table's order.
    d.btnSearchClick();
    ASSERT_EQ(d.DriveList->count(), 2);
    EXPECT_EQ(d.DriveList->item(0)->text(), "/media/stick/  Size: 512 MByte");
    // With a lower limit of 1000 MByte the 512 drive drops out and the 4000 drive stays. A count
    // of 1 also shows that the first search's entries were removed.
    d.cbxDSLarger->setChecked(true);
    d.SedtDSLargerMB->setValue(1000);
    d.btnSearchClick();
    ASSERT_EQ(d.DriveList->count(), 1);
    EXPECT_EQ(d.DriveList->item(0)->text(), "/media/disk/  Size: 4000 MByte");

    // The lister reports failure through its return value and the reason through the error text,
    // which must reach the person unchanged.
    d.DriveLister = [](TStringList&, QString& error) {
        error = "mount table unreadable";
        return false;
    };
    d.btnSearchClick();
    EXPECT_TRUE(prompt.WasAsked("mount table unreadable"));
    EXPECT_EQ(d.DriveList->count(), 0) << "a failed search leaves no stale drives";
    // A search that succeeds but finds nothing is a separate case from a failed one and also ends
    // with an empty list.
    d.DriveLister = [](TStringList&, QString&) { return true; };
    d.btnSearchClick();
    EXPECT_EQ(d.DriveList->count(), 0);
    SetEditorPrompt(nullptr);
}

TEST(AutoSourceDialog, SavedKeepsTheFolderModuleAndLimitsThatExcludeEverythingAreStored)
{
    // A rule without a folder module: the drives need one.
    TEditorRig rig({.Source = "[FTP]user@host:21", .Active = false});
    // Secures the starting point: the folder module found at the end must have been created by
    // saving the drive source.
    ASSERT_EQ(rig.Rule->Slot("DmWINGet"), nullptr);
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddAuto>(
        [](TfrmZuraDoAddAuto& d) {
            // Larger than 2000 and smaller than 2000 leave no size that fits. The dialog stores
            // this pair as entered and asks nothing.
            d.cbxDSLarger->setChecked(true);
            d.SedtDSLargerMB->setValue(2000);
            d.cbxDSSmaller->setChecked(true);
            d.SedtDSSmallerMB->setValue(2000);
        },
        &TfrmZuraDoAddAuto::btnSave);
    panel.AddInputAUTO();
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join("|").toStdString();
    EXPECT_NE(rig.StoredRows(), before);
    ASSERT_TRUE(rig.Rule->SlotAs<TDmAUTOGet>("DmAUTOGet"));
    EXPECT_EQ(rig.Rule->SlotAs<TDmAUTOGet>("DmAUTOGet")->InclDirSizeLargerMB, 2000);
    EXPECT_EQ(rig.Rule->SlotAs<TDmAUTOGet>("DmAUTOGet")->InclDirSizeSmallerMB, 2000);

    // The second Save works on the drive module that the first one stored, and this time goes
    // through the kind's button.
    rig.Prompt.OnModal = EditAndSave<TfrmZuraDoAddAuto>(
        [](TfrmZuraDoAddAuto& d) {
            d.cbxDSLarger->setChecked(true);
            d.SedtDSLargerMB->setValue(100);
            d.cbxDSSmaller->setChecked(true);
            // 64000 lies above 32767, so a limit cut to a signed 16-bit value on the way would be
            // noticed.
            d.SedtDSSmallerMB->setValue(64000);
        },
        &TfrmZuraDoAddAuto::btnSave);
    panel.KindButtons.at("btnAddSourceAuto")->click();
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[AUTO]%ADT:Removable");
    EXPECT_TRUE(rig.Rule->Slot("DmWINGet")) << "the drives are scanned by the folder module";
    auto* live = rig.Rule->SlotAs<TDmAUTOGet>("DmAUTOGet");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->InclDirSizeSmallerMB, 64000);
    // Both modules of the drive source are checked against the store, since the source depends on
    // the folder module being saved along with its own.
    ExpectFreshEquals(rig, "DmAUTOGet", *live);
    ExpectFreshEquals(rig, "DmWINGet", *rig.Rule->Slot("DmWINGet"));
}

TEST(SourceDialogs, CloseInEveryKindLeavesStoreAndRuleAsTheyWere)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    const QString source = rig.Rule->DmRuleOptions->Source();
    // Rejects whatever dialog appears without touching it, so the same callback serves all kinds.
    rig.Prompt.OnModal = [](QDialog& d) { d.reject(); };
    // Counts the kinds with a dialog and is compared with the number of modal runs below, which
    // exposes a button that opens nothing.
    int kinds = 0;
    for (const TSourceKind& kind : SourceKinds()) {
        if (!kind.HasDialog) continue;
        ++kinds;
        panel.KindButtons.at(kind.Button)->click();
        // The folder kind is left out because the rule starts with a folder source, whose module
        // rightly stays. QLatin1String compares the characters; comparing the two char pointers
        // would compare addresses.
        if (QLatin1String(kind.Storage) != QLatin1String("DmWINGet")) {
            EXPECT_EQ(rig.Rule->Slot(kind.Storage), nullptr) << kind.Button;
        }
        // Checked after each dialog and not just at the end, so an edit state left behind is
        // reported with the button that caused it.
        EXPECT_FALSE(rig.Rule->Editing()) << kind.Button;
    }
    EXPECT_EQ(rig.Prompt.Modals, kinds);
    EXPECT_EQ(rig.StoredRows(), before);
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), source);
}
