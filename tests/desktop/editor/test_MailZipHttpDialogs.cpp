// The mail, ZIP and HTTP upload destination setups on their own: every
// property of the module round-trips the controls (passwords shown plain in
// masked fields, stored scrambled), filling asks nothing, and what would not
// work is refused or asked before Save.

#include "Crypto.h"
#include "DmHTTP.h"
#include "DmSMTP.h"
#include "MailConnectionPages.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "StringList.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddZIP.h"
#include "UnitZIP.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>

namespace {

// Scrambling differs each time: secrets are compared plain by the caller,
// the rest through the dump (a set secret shows as "***").
void ExpectSameDump(const QObject& a, const QObject& b)
{
    EXPECT_EQ(Published::Dump(&a).join("\n").toStdString(), Published::Dump(&b).join("\n").toStdString());
}

void SetCrypto(TDmCrypto& c)
{
    c.SetActive(true);
    c.SetEncDec(1);
    ASSERT_TRUE(c.SetEncPassphrase("pass word"));
    c.SetHashAlg(5);
    c.SetCipherAlg(15);
    c.SetCipherMode(3);
    c.SetExtention(".enc");
    c.SetContinueOnError(true);  // no box in these dialogs: kept
    c.SetPGPPublicKeyFile("/k/a.asc;/k/b.asc;");
    c.SetPGPPrivateKeyFile("/k/s.asc");
    ASSERT_TRUE(c.SetEncPGPKeyPassphrase("key pass"));
    c.SetPGPEncryptionType(1);
    ASSERT_TRUE(c.SetEncPGPDataPassphrase("data pass"));
    c.SetPGPHashAlgorithm(6);
    c.SetPGPSymKeyAlgorithm(7);
    c.SetPGPCompress(false);
    c.SetPGPUseArmor(true);
}

void ExpectSameCrypto(const TDmCrypto& a, const TDmCrypto& b)
{
    EXPECT_EQ(a.GetDecPassphrase(), b.GetDecPassphrase());
    EXPECT_EQ(a.GetDecPGPKeyPassphrase(), b.GetDecPGPKeyPassphrase());
    EXPECT_EQ(a.GetDecPGPDataPassphrase(), b.GetDecPGPDataPassphrase());
}

void SetRename(QObject& m, TStringList* fileData)
{
    m.setProperty("CaseId", 2);
    m.setProperty("RegExFile", true);
    m.setProperty("RegExDir", true);
    m.setProperty("RegExFileCheck", "a.txt");
    m.setProperty("RegExDirCheck", "dir");
    fileData->Add("^a,b,CE");
}

void SetMail(TDmSMTP& m)
{
    TDmMailData& d = *m.MailData();
    d.From = "cx@example.org";
    d.Too = "a@example.org; b@example.org";
    d.Cc = "c@example.org";
    d.Bcc = "d@example.org";
    d.Subject = "File %DFN";
    d.Body()->SetText("line one\n  indented line\n\nlast");
    d.Attachment = true;
    d.MaxAttachment = 2048;
    d.Priority = 4;
    m.Address = "mail.example.org";
    m.Port = 587;
    m.Username = "mailer";
    ASSERT_TRUE(m.SetEncUserPassword("mail pass"));
    m.DelExtention = true;
    m.DelPrefix = true;
    m.RegExDirIfExist = true;
    m.Retries = 3;
    m.RetriesTime = 9;
    m.UseCtrlInfo = true;
    m.SSLMode = 3;
    m.SSLVersions = 7;
    m.EHLODomain = "cx.example.org";
    m.SASLMechanism = 2;
    m.AllowAuth = true;
    m.UseSocks = true;
    m.SocksHost = "socks";
    ASSERT_TRUE(m.SetEncSocksPassword("socks pass"));
    m.UseWebTunneling = true;
    m.WebTunnelRequestHeaders()->SetText("X-A: 1\n");
    ASSERT_TRUE(m.SetEncWebTunnelPassword("tunnel pass"));
    m.UsePortKnock = true;
    m.KnockKnock()->Address = "knock";
    m.KnockKnock()->BeforeConnectRules = "9000,8000";
    m.UseCommonSetup = false;
    SetRename(m, m.RegExFileData());
    SetCrypto(*m.Crypto());
}

}  // namespace

TEST(MailDestinationDialog, EveryPropertyRoundTripsAndFillingAsksNothing)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmSMTP stored;
    SetMail(stored);
    TfrmZuraDoAddMail dialog;
    dialog.LoadFrom(stored);
    EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
    EXPECT_EQ(dialog.edtPassword->text(), "mail pass");
    EXPECT_EQ(dialog.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.findChild<QComboBox*>("CmbCryptoCipherAlg"), dialog.Crypto->cmbCryptoCipherAlg);
    QStringList tabs;
    for (int i = 0; i < dialog.pclSetup->count(); ++i) tabs << dialog.pclSetup->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Setup", "Rename", "Common", "Security", "Crypto", "PGP", "Socks",
                                 "Web Tunnel", "Port Knock"}));
    TDmSMTP back;
    // Not on the dialog: the frame's copy keeps them.
    back.UseCommonSetup = stored.UseCommonSetup;
    back.Crypto()->SetContinueOnError(true);
    QString error;
    ASSERT_TRUE(dialog.SaveTo(back, error)) << error.toStdString();
    ExpectSameDump(back, stored);
    EXPECT_EQ(back.GetDecUserPassword(), "mail pass");
    EXPECT_NE(back.Password, "mail pass");
    EXPECT_EQ(back.GetDecSocksPassword(), "socks pass");
    ExpectSameCrypto(*back.Crypto(), *stored.Crypto());
    EXPECT_EQ(TfrmZuraDoAddMail::Summary(back), "[SMTP]mailer@mail.example.org:587");
    SetEditorPrompt(nullptr);
}

TEST(MailDestinationDialog, NewModuleSummaryAndBodyParameterGoesToTheEnd)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmSMTP fresh;
    TfrmZuraDoAddMail dialog;
    dialog.LoadFrom(fresh);
    EXPECT_EQ(TfrmZuraDoAddMail::Summary(fresh), "[SMTP]@127.0.0.1:25");
    dialog.edtBody->setPlainText("Dear,\nsee");
    QTextCursor start = dialog.edtBody->textCursor();
    start.setPosition(0);
    dialog.edtBody->setTextCursor(start);
    prompt.OnModal = [](QDialog& d) { d.findChild<QPushButton*>("btnSave")->click(); };
    dialog.btnBtnAddBodyParam->click();
    EXPECT_TRUE(dialog.edtBody->toPlainText().startsWith("Dear,\nsee%"))
        << dialog.edtBody->toPlainText().toStdString();
    SetEditorPrompt(nullptr);
}

TEST(MailDestinationDialog, SaveAsksForAClearLoginAndRefusesWhatCannotWork)
{
    struct TCase {
        const char* What;
        int SecType, SecMethod;
        const char* User;
        int Answer;  // to the clear-login question
        bool Saved;
        const char* Shown;
    } cases[] = {
        {"clear login, No", 0, 6, "mailer", qbNo, false, "refuses to send the login in clear"},
        {"clear login, Yes", 0, 6, "mailer", qbYes, true, "refuses to send the login in clear"},
        {"no user name", 0, 6, "", qbNo, true, ""},
        {"STARTTLS", 2, 6, "mailer", qbNo, true, ""},
        {"SSL3 under TLS", 1, 2, "mailer", qbYes, false, "cannot be used any more"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTestPrompt prompt;
        SetEditorPrompt(&prompt);
        prompt.Answers = {{"Save anyway?", c.Answer}};
        TfrmZuraDoAddMail dialog;
        TDmSMTP fresh;
        fresh.Crypto()->SetActive(false);
        dialog.LoadFrom(fresh);
        dialog.Connection->Security->cbxSecType->setCurrentIndex(c.SecType);
        dialog.Connection->Security->cbxSecMethod->setCurrentIndex(c.SecMethod);
        dialog.edtUsername->setText(c.User);
        dialog.btnSaveClick();
        EXPECT_EQ(dialog.asmSaveSetup, c.Saved);
        if (*c.Shown) {
            EXPECT_TRUE(prompt.WasAsked(c.Shown)) << prompt.Asked.join("|").toStdString();
        }
        if (!*c.Shown) EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
        if (!c.Saved) {
            EXPECT_EQ(dialog.pclSetup->currentWidget(), dialog.Connection->Security);
        }
        SetEditorPrompt(nullptr);
    }
}

namespace {

void SetZip(TDmZIP& m, const QString& folder)
{
    m.SetFunctionId(1);
    m.SetPath(folder);
    m.SetSubDir(false);
    m.SetDestDirSetup("%SFS/%SFN");
    m.SetChangeExtension(true);
    m.SetExtension(".arc");
    m.SetArchiveComment("made by\nthe rule");
    m.SetFailIfExistId(10);
    m.SetZipToFileId(1);
    m.SetZipToSingleFilename("All-%TCD:YYMMDD:");
    m.SetFailIfExistUId(3);
    m.SetIgnoreArchiveErrors(true);
    m.SetIgnorePasswordCheck(true);
    m.SetModFileDateTime(true);
    m.SetUseUTF8Filenames(true);
    m.SetAddDirectoryToEntry(false);
    m.SetEncryptionType(2);
    m.SetEncryptionAlgorithm(1);
    ASSERT_TRUE(m.SetEncEncryptionPassword("zip pass"));
    m.SetUseTripleDES(false);
    m.SetCertFile("/c/cert.pem");
    ASSERT_TRUE(m.SetEncCertFilePassword("cert pass"));
    m.SetPrivateKeyFile("/c/key.pem");
    ASSERT_TRUE(m.SetEncPrivateKeyFilePassword("key pass"));
    m.SetCompressionAlgorithm(3);
    m.SetCompressionLevel(3);
    m.SetZipRenameId(1);
    m.SetRegExDirIfExist(true);
    m.SetUnzipMaxRatio(77);
    SetRename(m, m.RegExFileData());
}

}  // namespace

TEST(ZipDestinationDialog, EveryPropertyRoundTripsAndFillingAsksNothing)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmZIP stored;
    SetZip(stored, "/srv/zips/");
    TfrmZuraDoAddZIP dialog;
    dialog.LoadFrom(stored);
    EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
    EXPECT_EQ(dialog.cbEncryptionAlgorithm->currentIndex(), 1) << "loading keeps the stored algorithm";
    EXPECT_EQ(dialog.lblCompressionLevel->text(), "Dictionary size:");
    EXPECT_EQ(dialog.cbCompressionLevel->currentText(), "900KB");
    EXPECT_EQ(dialog.edtEncryptionPassword->text(), "zip pass");
    TDmZIP back;
    back.SetUnzipMaxRatio(77);  // not on the dialog: the frame's copy keeps it
    QString error;
    ASSERT_TRUE(dialog.SaveTo(back, error)) << error.toStdString();
    ExpectSameDump(back, stored);
    EXPECT_EQ(back.GetDecEncryptionPassword(), "zip pass");
    EXPECT_EQ(back.GetDecCertFilePassword(), "cert pass");
    EXPECT_EQ(back.GetDecPrivateKeyFilePassword(), "key pass");
    EXPECT_EQ(TfrmZuraDoAddZIP::Summary(back), "[ZIP]/srv/zips/");
    SetEditorPrompt(nullptr);
}

// One handler for both combos reset AES-256 to AES-128 whenever the
// compression changed.
TEST(ZipDestinationDialog, OnlyAChangeOfTheEncryptionTypePicksTheAlgorithm)
{
    TDmZIP m;
    m.SetEncryptionType(2);
    m.SetEncryptionAlgorithm(1);
    TfrmZuraDoAddZIP dialog;
    dialog.LoadFrom(m);
    dialog.cbCompressionAlgorithm->setCurrentIndex(3);
    dialog.cbCompressionAlgorithm->setCurrentIndex(0);
    EXPECT_FALSE(dialog.cbCompressionLevel->isVisibleTo(&dialog)) << "Stored has no level";
    dialog.cbCompressionAlgorithm->setCurrentIndex(1);
    EXPECT_EQ(dialog.cbEncryptionAlgorithm->currentText(), "AES-192") << "the compression leaves it alone";
    dialog.cbEncryptionType->setCurrentIndex(3);
    EXPECT_EQ(dialog.cbEncryptionAlgorithm->currentText(), "AES-128");
    EXPECT_TRUE(dialog.cbxUseTrippleDES->isEnabled());
    dialog.cbEncryptionType->setCurrentIndex(2);
    EXPECT_EQ(dialog.cbEncryptionAlgorithm->currentIndex(), 0) << "a new WinZip AES choice starts at the first item";
    EXPECT_FALSE(dialog.cbxUseTrippleDES->isEnabled());
    dialog.cbEncryptionType->setCurrentIndex(1);
    EXPECT_FALSE(dialog.cbEncryptionAlgorithm->isVisibleTo(&dialog));
}

TEST(ZipDestinationDialog, SaveRefusesOrAsksWhatWouldNotWork)
{
    TTestPrompt base;
    TTempDir temp;
    const QString source = temp.File("in") + "/";
    struct TCase {
        const char* What;
        std::function<void(TfrmZuraDoAddZIP&)> Set;
        const char* Shown;
        bool Saved;
    } cases[] = {
        {"blank folder", [](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText("  "); }, "", true},
        {"relative folder", [](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText("zips/"); }, "full path",
         false},
        {"home folder", [](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText("~/zips"); }, "not expanded",
         false},
        {"source folder", [&](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText(source); }, "read again", false},
        {"inside the source", [&](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText(source + "z"); },
         "read again", false},
        {"empty password",
         [](TfrmZuraDoAddZIP& d) {
             d.cbEncryptionType->setCurrentIndex(2);
             d.edtEncryptionPassword->clear();
         },
         "password is empty", false},
        {"PKWare strong",
         [](TfrmZuraDoAddZIP& d) {
             d.cbEncryptionType->setCurrentIndex(3);
             d.edtEncryptionPassword->setText("x");
         },
         "PKWARE strong encryption cannot be written", false},
        {"Deflate64", [](TfrmZuraDoAddZIP& d) { d.cbCompressionAlgorithm->setCurrentIndex(2); },
         "Deflate64 compression cannot be written", false},
        {"Deflate64 unzipping",
         [](TfrmZuraDoAddZIP& d) {
             d.cbCompressionAlgorithm->setCurrentIndex(2);
             d.rgpFunction->button(1)->setChecked(true);
         },
         "", true},
        {"certificate", [](TfrmZuraDoAddZIP& d) { d.edtCertFile->setText("/c/cert.pem"); },
         "certificate encryption is not available", false},
        {"a folder of its own", [](TfrmZuraDoAddZIP& d) { d.edtDirectory->setText("/srv/zips"); }, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTestPrompt prompt;
        SetEditorPrompt(&prompt);
        TfrmZuraDoAddZIP dialog;
        dialog.SourceFolders = {source};
        dialog.SourceSubFolders = true;
        TDmZIP fresh;
        fresh.SetPath("/srv/zips/");
        dialog.LoadFrom(fresh);
        c.Set(dialog);
        dialog.btnSaveClick();
        EXPECT_EQ(dialog.azpSaveSetup, c.Saved);
        if (*c.Shown) {
            EXPECT_TRUE(prompt.WasAsked(c.Shown)) << prompt.Asked.join("|").toStdString();
        }
        if (!*c.Shown) EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
        SetEditorPrompt(nullptr);
    }
}

TEST(ZipDestinationDialog, SingleFileAdviceOnlyOnceShownAndFolderJoinsWithSlash)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmZIP m;
    m.SetSubDir(true);
    m.SetZipToFileId(1);
    TfrmZuraDoAddZIP dialog;
    dialog.LoadFrom(m);
    EXPECT_FALSE(prompt.WasAsked("Our advice"));
    dialog.show();
    dialog.rgpZipToFile->button(0)->click();
    dialog.rgpZipToFile->button(1)->click();
    EXPECT_TRUE(prompt.WasAsked("Our advice is to disable the 'Create SubDir' option"));
    EXPECT_FALSE(dialog.cbxSubDir->isChecked()) << "Yes unchecks it";
    dialog.hide();
    dialog.edtSubdirSetup->setText("%SFS");
    prompt.OnModal = [](QDialog& d) { d.findChild<QPushButton*>("btnSave")->click(); };
    dialog.btnSubdirSetupClick();
    EXPECT_TRUE(dialog.edtSubdirSetup->text().startsWith("%SFS/%"))
        << dialog.edtSubdirSetup->text().toStdString();
    TDmZIP back;
    QString error;
    dialog.edtDirectory->setText(" /srv/zips ");
    ASSERT_TRUE(dialog.SaveTo(back, error));
    EXPECT_EQ(back.Path(), "/srv/zips/");
    SetEditorPrompt(nullptr);
}

namespace {

void SetHttp(TDmHTTP& m)
{
    m.BaseUrl = "https://upload.example.org/in/%SFN";
    m.Username = "uploader";
    ASSERT_TRUE(m.SetEncUserPassword("http pass"));
    m.RequestType = 1;
    m.ContentType = 1;
    m.ContentText = "text %DFN";
    m.ContentFile = "%SFP%SFN";
    m.WebFrmFields()->SetText("who=the rule\nnote=two  blanks\n");
    m.WebFrmFileField = "upload";
    m.WebFrmFilename = "%DFN.x";
    m.WebFrmFile = "%SFP%SFN";
    m.WebFrmContentType = "text/plain";
    m.SuccessCodeType = 1;
    m.SuccessCode = "201;204";
    m.ResetSourceArchiveBit = true;
    m.SubDir = true;
    m.DestDirSetup = "%SFS/%SFN";
    m.DelExtention = true;
    m.DelPrefix = true;
    m.HTTPVersion = 0;
    m.SSLMode = 1;
    m.SSLVersions = 6;
    m.UseCtrlInfo = true;
    m.UseSSLSessionResumption = true;
    m.UseDigestAuth = true;
    m.UseNTLMAuth = true;
    m.ForceNTLMAuth = true;
    m.UseCompression = false;
    m.Use100Continue = true;
    m.SetStayConnected(false);
    m.Retries = 4;
    m.RetriesTime = 8;
    m.IncomingSpeedLimit = 100;
    m.OutgoingSpeedLimit = 200;
    m.SocketTimeout = 30000;
    m.UseIPv6 = true;
    m.UseHTTPProxy = true;
    m.HTTPProxyAuth = 2;
    m.HTTPProxyHost = "proxy";
    m.HTTPProxyPort = 3129;
    m.HTTPProxyUsername = "proxy user";
    ASSERT_TRUE(m.SetEncHTTPProxyPassword("proxy pass"));
    SetRename(m, m.RegExFileData());
    SetCrypto(*m.Crypto());
}

}  // namespace

TEST(HttpUploadDialog, EveryPropertyRoundTripsAndFillingAsksNothing)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TDmHTTP stored;
    SetHttp(stored);
    TfrmZuraDoAddHttpPut dialog;
    dialog.LoadFrom(stored);
    EXPECT_TRUE(prompt.Asked.isEmpty()) << prompt.Asked.join("|").toStdString();
    EXPECT_EQ(dialog.edtHTTPProxyPassword->text(), "proxy pass");
    TDmHTTP back;
    back.Crypto()->SetContinueOnError(true);  // no box here: the frame's copy keeps it
    QString error;
    ASSERT_TRUE(dialog.SaveTo(back, error)) << error.toStdString();
    ExpectSameDump(back, stored);
    EXPECT_EQ(back.WebFrmFields()->Get(1), "note=two  blanks") << "blanks in a value survive";
    EXPECT_EQ(back.GetDecUserPassword(), "http pass");
    EXPECT_EQ(back.GetDecHTTPProxyPassword(), "proxy pass");
    ExpectSameCrypto(*back.Crypto(), *stored.Crypto());
    SetEditorPrompt(nullptr);
}

TEST(HttpUploadDialog, SummaryNeverHoldsAPasswordWrittenIntoTheUrl)
{
    TDmHTTP m;
    EXPECT_EQ(TfrmZuraDoAddHttpPut::Summary(m), "[HTTP]@127.0.0.1");
    m.Username = "u";
    const std::pair<const char*, const char*> urls[] = {
        {"http://bob:s3cret@host/in/", "[HTTP]u@http://bob@host/in/"},
        {"bob:s3cret@host:8080/x", "[HTTP]u@bob@host:8080/x"},
        {"https://host/a@b", "[HTTP]u@https://host/a@b"},
        {"http://host:8080/in/", "[HTTP]u@http://host:8080/in/"},
    };
    for (const auto& [url, summary] : urls) {
        m.BaseUrl = url;
        EXPECT_EQ(TfrmZuraDoAddHttpPut::Summary(m), summary) << url;
    }
}

TEST(HttpUploadDialog, BadUrlOrSuccessCodeIsRedAndSaveNamesTheTab)
{
    struct TCase {
        const char* Url;
        int CodeType;
        const char* Code;
        const char* Shown;  // empty: saved
    } cases[] = {
        {"http://127.0.0.1:8080/in/", 1, "201; 204", ""},
        {"127.0.0.1", 0, "", ""},
        {"", 0, "200", "Setup tab: No URL given"},
        {"ftp://host/in/", 0, "200", "Setup tab: The URL is not an http or https address"},
        {"http:///nohost", 0, "200", "Setup tab"},
        {"http://host/", 1, "99", "Request tab: A success code is a number from 100 to 599: 99"},
        {"http://host/", 1, "200;6OO", "Request tab"},
        {"http://host/", 1, " ", "Request tab: No custom success code given"},
        {"http://host/", 0, "abc", ""},
        {"http://%VSA/upload", 0, "200", ""},
        {"https://%VSA:%VSB/in/%VSC", 0, "200", ""},
        {"%VSA/upload", 0, "200", ""},
        {"ftp://%VSA/in/", 0, "200", "Setup tab: The URL is not an http or https address"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Url + std::string(" ") + c.Code);
        TTestPrompt prompt;
        SetEditorPrompt(&prompt);
        TfrmZuraDoAddHttpPut dialog;
        TDmHTTP fresh;
        dialog.LoadFrom(fresh);
        dialog.edtBaseUrl->setText(c.Url);
        dialog.rgpSuccessCodeType->button(c.CodeType)->setChecked(true);
        dialog.edtSuccessCode->setText(c.Code);
        const bool urlBad = !HttpUrlFault(c.Url).isEmpty();
        EXPECT_EQ(MatchColour(dialog.edtBaseUrl), urlBad ? 2 : 1);
        dialog.btnSaveClick();
        EXPECT_EQ(dialog.ahpSaveSetup, !*c.Shown);
        if (*c.Shown) {
            EXPECT_TRUE(prompt.WasAsked(c.Shown)) << prompt.Asked.join("|").toStdString();
        }
        SetEditorPrompt(nullptr);
    }
}

TEST(HttpUploadDialog, ParametersAppendAndTheSecurityMethodStaysAsChosen)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TfrmZuraDoAddHttpPut dialog;
    TDmHTTP fresh;
    dialog.LoadFrom(fresh);
    EXPECT_EQ(dialog.edtWebFrmFilename->text(), "%DFN");
    prompt.OnModal = [](QDialog& d) { d.findChild<QPushButton*>("btnSave")->click(); };
    dialog.btnWebFrmFilename->click();
    EXPECT_TRUE(dialog.edtWebFrmFilename->text().startsWith("%DFN%"))
        << dialog.edtWebFrmFilename->text().toStdString();
    EXPECT_GT(dialog.edtWebFrmFilename->text().size(), 4);
    dialog.mmWebFrmFields->setPlainText("a=1\nb=2");
    QTextCursor c = dialog.mmWebFrmFields->textCursor();
    c.setPosition(4);  // after "a=1\n"
    dialog.mmWebFrmFields->setTextCursor(c);
    dialog.btnWebFrmFieldsParams->click();
    EXPECT_TRUE(dialog.mmWebFrmFields->toPlainText().startsWith("a=1\n%")) << "inserted at the cursor";
    dialog.cmbSSLMode->setCurrentIndex(0);
    dialog.cmbSSLVersions->setCurrentIndex(6);
    EXPECT_TRUE(dialog.cmbSSLVersions->isEnabled()) << "Security Type does not switch Security Method";
    TDmHTTP back;
    QString error;
    ASSERT_TRUE(dialog.SaveTo(back, error));
    EXPECT_EQ(back.SSLMode, 0);
    EXPECT_EQ(back.SSLVersions, 6);
    SetEditorPrompt(nullptr);
}
