// The S3, Drive and WebDAV setups through the source panel's and the
// destination list's adders, on a real configuration database and a rule
// loaded by the engine's loader: every setting of each use survives the
// dialog and a fresh load, the other use's settings stay untouched, Close
// and refused input store nothing, a new entry joins the list only with
// Save, the rename rows change only with Save, and no summary carries a
// secret.

#include "Crypto.h"
#include "DestinationKinds.h"
#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmWebDAV.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "StringList.h"
#include "TfrmRename.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddAWSS3.h"
#include "TfrmZuraDoAddDrive.h"
#include "TfrmZuraDoAddWebDAV.h"
#include "FilterParts.h"
#include "HttpClient.h"
#include "SourceSetupParts.h"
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
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The shared settings every kind publishes, set away from their defaults.
void FillShared(QObject& m, bool destination)
{
    // The settings are set by property name, so one helper serves three unrelated module classes.
    // The names must match the published ones exactly, because Qt's setProperty turns an unknown
    // name into a dynamic property instead of failing to compile.
    for (auto [p, v] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"UseCtrlInfo", true},      {"UseSSL", false},          {"UseTempExt", true},
             {"UseSSLSessionResumption", true}, {"StayConnected", false}, {"SSLVersions", 6},
             {"IncomingSpeedLimit", 11}, {"OutgoingSpeedLimit", 22}, {"SocketTimeout", 33333},
             {"UseIPv6", true},          {"UseHTTPProxy", true},     {"HTTPProxyAuth", 2},
             {"HTTPProxyHost", "proxy.example.org"}, {"HTTPProxyPort", 8080},
             {"HTTPProxyUsername", "proxy user"}})
        m.setProperty(p, v);
    // The settings below belong to a destination. A source keeps its defaults for them, since the
    // dialog does not write them back and the comparison after the round trip would otherwise
    // differ.
    if (!destination) return;
    for (auto [p, v] : std::initializer_list<std::pair<const char*, QVariant>>{
             {"AdjustFileTimes", true}, {"Retries", 4},       {"RetriesTime", 9},
             {"SubDir", false},         {"DestDirSetup", "%SFS\\%YYYY"}, {"FailIfExistId", 4},
             {"ResetSourceArchiveBit", true}, {"RegExFile", true}, {"DelExtention", true},
             {"DelPrefix", true},       {"RegExDir", true},   {"RegExDirIfExist", true},
             {"CaseId", 2}})
        m.setProperty(p, v);
}

// Used for destinations alone. A failed ASSERT_TRUE in this helper, or in the Fill functions
// below, returns from that function and marks the test as failed, but the caller goes on.
void FillCrypto(TDmCrypto& c)
{
    c.SetActive(true);
    c.SetCipherAlg(15);
    ASSERT_TRUE(c.SetEncPassphrase(QStringLiteral("crypto secret")));
    c.SetExtention(QStringLiteral(".enc"));
    c.SetPGPUseArmor(true);
}

void FillS3(TDmAWSS3& m, bool destination)
{
    if (destination) FillCrypto(*m.Crypto());
    FillShared(m, destination);
    // Region 0 is the Custom choice, the one for which the region id and the base URL can be
    // edited in the dialog.
    m.Region = 0;
    m.RegionID = QStringLiteral("eu-north-9");
    m.BaseUrl = QStringLiteral("objects.example.org:9000");
    ASSERT_TRUE(m.SetEncKeyID(QStringLiteral("KEY ID")));
    ASSERT_TRUE(m.SetEncAccessKey(QStringLiteral("access secret")));
    ASSERT_TRUE(m.SetEncHTTPProxyPassword(QStringLiteral("proxy secret")));
    // The dialog disables the bucket choice for a destination, which names one bucket, so the
    // value 1 is tried with a source.
    m.BucketId = destination ? 0 : 1;
    m.BucketName = QStringLiteral("invoices");
    // Two masks in the form the dialog's filter list writes: a semicolon after each mask, the last
    // one included.
    m.BucketInclName = QStringLiteral("logs*;data?;");
    m.UseVersion4Signatures = true;
    m.RetryCount = 7;
    m.UseDelayedPut = false;
    m.UseUrlEncoding = false;
    m.AddBucketName = false;
    m.UseProtection = true;
    m.CertFile = QStringLiteral("/etc/cx/cert.pem");
    ASSERT_TRUE(m.SetEncCertFilePassword(QStringLiteral("cert secret")));
    m.PrivateKeyFile = QStringLiteral("/etc/cx/key.pem");
    ASSERT_TRUE(m.SetEncPrivateKeyFilePassword(QStringLiteral("key secret")));
    m.IntegrityProtection = 2;
    m.ServerSideEnc = 1;
}

void FillWebDAV(TDmWebDAV& m, bool destination)
{
    if (destination) FillCrypto(*m.Crypto());
    FillShared(m, destination);
    m.AdjustFileTimes = true;  // both uses
    // Set after FillShared on purpose. For a destination this replaces the 4 and 9 set there with
    // 3 and 5, and for a source, where FillShared stops early, it sets them for the first time,
    // because WebDAV keeps its retries in both uses.
    m.Retries = 3;
    m.RetriesTime = 5;
    m.BaseUrl = QStringLiteral("dav.example.org/remote.php/dav/");
    m.Username = QStringLiteral("clerk");
    // The blanks around the password are part of it and must survive the dialog, so a trimmed
    // field would show up as a difference.
    ASSERT_TRUE(m.SetEncUserPassword(QStringLiteral("  dav secret ")));
    ASSERT_TRUE(m.SetEncHTTPProxyPassword(QStringLiteral("proxy secret")));
    m.OwnerRes = QStringLiteral("owner one");
    m.HTTPVersion = 0;
    m.UseUrlEncoding = false;
    m.UseDigestAuth = true;
    m.UseNTLMAuth = true;
    m.ForceNTLMAuth = true;
    m.UseCompression = false;
    m.Use100Continue = true;
}

void FillDrive(TDmDrive& m, bool destination)
{
    if (destination) FillCrypto(*m.Crypto());
    FillShared(m, destination);
    // Drive shares the file times between both uses but, unlike WebDAV, sets no retries here, so
    // for a source those stay at the module's defaults.
    m.AdjustFileTimes = true;  // both uses
    ASSERT_TRUE(m.SetEncClientID(QStringLiteral("client.apps.example")));
    ASSERT_TRUE(m.SetEncClientSecret(QStringLiteral("client secret")));
    ASSERT_TRUE(m.SetEncRefreshToken(QStringLiteral("1//refresh-secret")));
    ASSERT_TRUE(m.SetEncHTTPProxyPassword(QStringLiteral("proxy secret")));
    m.Directory = QStringLiteral("Reports\\2026\\");
    m.DirectoryID = QStringLiteral("id0123");
    m.AccountInfo = QStringLiteral("the archive account");
    m.UseTrashNotDelete = false;
}

// Loads expected into the dialog and saves: what the module holds then.
template <class D, class M>
void RoundTrip(const M& expected, bool destination, M& out)
{
    // The dialog is neither shown nor run modally: loading and storing are called directly, which
    // leaves the adders and the Save button out of it. Whatever the dialog does not write keeps
    // the value out had before, and the test below relies on that for the settings a source must
    // not touch.
    D d;
    d.SetDestination(destination);
    d.LoadFromModule(expected);
    QString error;
    ASSERT_TRUE(d.StoreToModule(out, error)) << error.toStdString();
}

// Builds a callback that edits the dialog and clicks its Save button. It is given the dialog type
// because the prompt hands over a plain QDialog; a dialog of another type fails the test with its
// class name.
template <class D>
std::function<void(QDialog&)> Save(std::function<void(D&)> edit = {})
{
    return [edit](QDialog& dialog) {
        auto* d = qobject_cast<D*>(&dialog);
        ASSERT_TRUE(d) << dialog.metaObject()->className();
        if (edit) edit(*d);
        d->btnSave->click();
        // A refused Save leaves the dialog open. Rejecting it ends the modal run, so the test goes
        // on and fails at its own checks.
        if (d->result() != QDialog::Accepted) d->reject();
    };
}

// Gives the texts of the list held in memory. Tests compare them with those of a freshly loaded
// rule to see that the list and the database agree.
QStringList Entries(const TDmRule& rule)
{
    return DestinationTexts(*rule.DmRuleOptions->Destinations());
}

}  // namespace

TEST(CloudDialogs, EveryUseKeepsItsSettingsAndLeavesTheOtherUsesAlone)
{
    // Destination use: every control of the tables comes back as it went in.
    // Source use: the destination-only settings keep the module's own values.
    for (const bool destination : {true, false}) {
        const char* use = destination ? "destination" : "source";
        QString diff;
        {
            // Both modules start from the same defaults, so a setting the helper leaves alone also
            // has to come back unchanged. A difference is named in diff.
            TDmAWSS3 expected, out;
            FillS3(expected, destination);
            RoundTrip<TfrmZuraDoAddAWSS3>(expected, destination, out);
            EXPECT_TRUE(Published::Equal(&out, &expected, &diff)) << use << " S3: " << diff.toStdString();
        }
        {
            TDmWebDAV expected, out;
            FillWebDAV(expected, destination);
            RoundTrip<TfrmZuraDoAddWebDAV>(expected, destination, out);
            EXPECT_TRUE(Published::Equal(&out, &expected, &diff)) << use << " WebDAV: " << diff.toStdString();
        }
        {
            TDmDrive expected, out;
            FillDrive(expected, destination);
            RoundTrip<TfrmZuraDoAddDrive>(expected, destination, out);
            EXPECT_TRUE(Published::Equal(&out, &expected, &diff)) << use << " Drive: " << diff.toStdString();
        }
    }
    // A source dialog given a module with destination values writes none of them.
    TDmAWSS3 full, source;
    // The module loaded has Retries 4, FailIfExistId 4 and the file times switched on, while the
    // target holds Retries 1 and its defaults. After a source round trip the target must still
    // show 1, 0 and false, and its folder setup must be %SFS without the added %YYYY.
    FillS3(full, true);
    source.Retries = 1;
    RoundTrip<TfrmZuraDoAddAWSS3>(full, false, source);
    EXPECT_EQ(source.Retries, 1);
    EXPECT_EQ(source.FailIfExistId, 0);
    EXPECT_FALSE(source.AdjustFileTimes) << "S3 stores Adjust File Times only for a destination";
    EXPECT_EQ(source.DestDirSetup, "%SFS");
}

TEST(CloudDialogs, SourcesAreStoredWithTheirSourceStringsAndCloseChangesNothing)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    const QStringList before = rig.StoredRows();
    rig.Prompt.OnModal = [](QDialog& d) { d.reject(); };
    for (const char* button : {"btnAddSourceAWSS3", "btnAddSourceDrive", "btnAddSourceWebDAV"})
        panel.KindButtons.at(button)->click();
    // Three modal runs prove that each button opened a dialog. Without this count, unchanged rows
    // could just mean that nothing had happened.
    EXPECT_EQ(rig.Prompt.Modals, 3);
    EXPECT_EQ(rig.StoredRows(), before) << "Close stores nothing";

    // From here three kinds of source are saved one after the other on the same rule, each taking
    // the place of the one before. After each save the rule is loaded afresh, so the checks see
    // what reached the database and not what is left in memory.
    rig.Prompt.OnModal = Save<TfrmZuraDoAddAWSS3>([](TfrmZuraDoAddAWSS3& d) {
        d.cmbRegion->setCurrentIndex(0);
        d.edtBaseUrl->setText("127.0.0.1:4569");
        d.edtRegionID->setText("local-1");
        d.edtBucketname->setText("in/box\\one");
        d.edtKeyID->setText("S3RVER");
        d.edtAccessKey->setText("S3RVER");
    });
    panel.AddInputAWSS3();
    // A source string is the kind in brackets, the bucket, an @ and the base URL. The bucket was
    // set as in/box\one and appears here without its separators.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[AWSS3]inboxone@127.0.0.1:4569");
    auto fresh = rig.LoadAfresh();
    const auto* s3 = fresh->SlotAs<TDmAWSS3>("DmAWSS3Get");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->BucketName, "inboxone") << "every / and \\ is removed while typing";
    EXPECT_EQ(s3->GetDecAccessKey(), "S3RVER");
    EXPECT_NE(s3->AccessKey, "S3RVER") << "stored scrambled";
    EXPECT_EQ(fresh->DmRuleOptions->Source(), rig.Rule->DmRuleOptions->Source());

    rig.Prompt.OnModal = Save<TfrmZuraDoAddDrive>([](TfrmZuraDoAddDrive& d) {
        d.edtClientID->setText("client.apps.example");
        d.edtClientSecret->setText("client secret");
        // Puts a token in without running Connect. The field then shows a status text in place of
        // the token, which the two checks on edtRefreshToken below pin down.
        d.SetRefreshToken("1//the-refresh-token");
        d.edtDirectory->setText("Reports\\");
        EXPECT_FALSE(d.edtRefreshToken->text().contains("the-refresh-token")) << "only whether one is set";
        EXPECT_FALSE(d.edtRefreshToken->text().isEmpty());
        EXPECT_EQ(d.edtClientID->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d.edtClientSecret->echoMode(), QLineEdit::Password);
    });
    panel.AddInputDrive();
    const QString source = rig.Rule->DmRuleOptions->Source();
    EXPECT_EQ(source, "[DRIVE]Reports\\@" + TDmDrive::kDefaultRootURL);
    EXPECT_FALSE(source.contains("client")) << "no secret in the source string";
    fresh = rig.LoadAfresh();
    ASSERT_TRUE(fresh->SlotAs<TDmDrive>("DmDriveGet"));
    EXPECT_EQ(fresh->SlotAs<TDmDrive>("DmDriveGet")->GetDecRefreshToken(), "1//the-refresh-token");
    // The S3 module saved earlier must be gone after the reload, not merely unused.
    EXPECT_EQ(fresh->Slot("DmAWSS3Get"), nullptr) << "one source kind at a time";

    rig.Prompt.OnModal = Save<TfrmZuraDoAddWebDAV>([](TfrmZuraDoAddWebDAV& d) {
        d.edtBaseUrl->setText("  Dav.Example.org/files ");
        d.edtUsername->setText("clerk");
        d.cbxUseSSL->setChecked(true);
    });
    panel.AddInputWebDAV();
    // The blanks around the URL also go into the source string, so it agrees with the stored base
    // URL.
    EXPECT_EQ(rig.Rule->DmRuleOptions->Source(), "[WebDAV]clerk@  Dav.Example.org/files ");
    fresh = rig.LoadAfresh();
    ASSERT_TRUE(fresh->SlotAs<TDmWebDAV>("DmWebDAVGet"));
    EXPECT_EQ(fresh->SlotAs<TDmWebDAV>("DmWebDAVGet")->BaseUrl, "  Dav.Example.org/files ")
        << "the stored base URL stays as typed";
}

TEST(CloudDialogs, RefusedInputKeepsTheDialogOpenAndStoresNothing)
{
    struct TCase {
        const char* Name;
        std::function<void(TfrmZuraDoAddAWSS3&)> Edit;
        const char* Says;
    };
    // Edit makes one change that Save must refuse, and Says is a piece of the message expected for
    // it. Everything else stays at the dialog's defaults, so the refusal can come from nothing but
    // the chosen method.
    const TCase cases[] = {
        {"legacy TLS 1.0", [](TfrmZuraDoAddAWSS3& d) { d.cmbSSLVersions->setCurrentIndex(4); },
         "security method"},
        {"legacy SSL 3", [](TfrmZuraDoAddAWSS3& d) { d.cmbSSLVersions->setCurrentIndex(3); },
         "security method"},
    };
    for (const TCase& c : cases) {
        // Each case gets its own rig, so messages and rows from the case before cannot satisfy its
        // checks.
        TEditorRig rig({.Active = false});
        TfrmSelectSource panel(rig.Context);
        const QStringList before = rig.StoredRows();
        bool stayed = false;
        rig.Prompt.OnModal = [&](QDialog& dialog) {
            auto& d = static_cast<TfrmZuraDoAddAWSS3&>(dialog);
            c.Edit(d);
            d.btnSave->click();
            // Both signs of a save are read before reject(): the dialog's result and the
            // as3SaveSetup flag.
            stayed = d.result() != QDialog::Accepted && !d.as3SaveSetup;
            d.reject();
        };
        panel.AddInputAWSS3();
        EXPECT_TRUE(stayed) << c.Name;
        EXPECT_TRUE(rig.Prompt.WasAsked(c.Says)) << c.Name << ": " << rig.Prompt.Asked.join("|").toStdString();
        EXPECT_EQ(rig.StoredRows(), before) << c.Name;
    }
    // The automatic methods and TLS 1.2 are taken.
    for (int index : {0, 6, 7}) {
        // No rig is needed here, because Fault() judges the dialog's current fields without
        // storing and returns an empty text when there is nothing to refuse.
        TfrmZuraDoAddAWSS3 d;
        d.cmbSSLVersions->setCurrentIndex(index);
        EXPECT_TRUE(d.Fault().isEmpty()) << index;
    }
}

// Save checks nothing of the connection: an empty bucket, key id or Custom
// endpoint is stored as typed.
TEST(CloudDialogs, EmptyConnectionValuesAreStoredAsTyped)
{
    TEditorRig rig({.Active = false});
    TfrmSelectSource panel(rig.Context);
    bool saved = false;
    rig.Prompt.OnModal = [&](QDialog& dialog) {
        auto& d = static_cast<TfrmZuraDoAddAWSS3&>(dialog);
        // Custom is the choice that uses the base URL and the region id, so it is the one where
        // leaving them empty could matter.
        d.cmbRegion->setCurrentIndex(0);
        d.edtBaseUrl->setText("  ");
        d.edtRegionID->clear();
        d.edtBucketname->clear();
        d.edtKeyID->clear();
        d.btnSave->click();
        saved = d.result() == QDialog::Accepted && d.as3SaveSetup;
        // If Save was refused the dialog is closed here, and the prompt's messages are printed by
        // the check after the modal run.
        if (!saved) d.reject();
    };
    panel.AddInputAWSS3();
    EXPECT_TRUE(saved) << rig.Prompt.Asked.join("|").toStdString();
    auto fresh = rig.LoadAfresh();
    auto* m = fresh->SlotAs<TDmAWSS3>("DmAWSS3Get");
    // The module has to exist after the reload even though the bucket and the key id are empty.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Region, 0);
    EXPECT_EQ(m->BaseUrl, "  ");
    EXPECT_EQ(m->RegionID, "");
}

TEST(CloudDialogs, SecurityMethodLabelsSayWhatTheHttpLayerAllows)
{
    // A label promises later versions exactly when the layer's range for its
    // index reaches as high as the automatic choice's; a refused index says so.
    long automatic = 0;
    // The range of index 0, the automatic choice, is the yardstick for the other indexes.
    ASSERT_TRUE(HttpTlsRange(0, automatic));
    const std::vector<TTlsChoice>& choices = HttpTlsChoices();
    // The index itself is what a rule stores, so the number and order of the choices must stay as
    // they are. Adding one in the middle would change the meaning of rules already saved.
    ASSERT_EQ(choices.size(), 8u) << "the stored indexes 0 to 7";
    TfrmZuraDoAddWebDAV d;
    for (int i = 0; i < int(choices.size()); ++i) {
        const QString label = QString::fromLatin1(choices[size_t(i)].Label);
        EXPECT_EQ(d.cmbSSLVersions->itemText(i), label) << i;
        long bits = 0;
        const bool taken = HttpTlsRange(i, bits);
        // Two sources have to agree for each index: the Legacy mark in the table of choices and
        // the answer of HttpTlsRange. The label shown to the user must then say the same.
        EXPECT_EQ(taken, !choices[size_t(i)].Legacy) << i << " " << label.toStdString();
        EXPECT_EQ(label.contains("not supported"), !taken) << label.toStdString();
        // A refused index has no range to compare, so the checks on bits are skipped for it.
        if (!taken) continue;
        // A label counts as reaching upward if it says so or names TLS 1.3. Its bits must then
        // equal the automatic ones, and a label without either must have different bits, so a
        // method pinned to one version cannot pass as an open one.
        const bool upward = label.contains("and later") || label.contains("TLS 1.3");
        EXPECT_EQ(upward, bits == automatic) << i << " " << label.toStdString();
        EXPECT_TRUE(label.contains("1.2")) << label.toStdString();
    }
}

TEST(CloudDialogs, NewDestinationsJoinTheListOnlyWithSaveAndRepeatsAreAsked)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    const QStringList entries = Entries(*rig.Rule);
    const QStringList before = rig.StoredRows();
    // Starts at -1, a count no list can have, so a callback that did not run cannot look like an
    // empty list.
    int seen = -1;
    rig.Prompt.OnModal = [&](QDialog& d) {
        // Counted while the dialog is open. An adder that put the entry in first and removed it on
        // Close would pass the later checks but not this one.
        seen = rig.Rule->DmRuleOptions->Destinations()->Count();
        d.reject();
    };
    w.KindButtons.at("btnAddAWSS3")->click();
    EXPECT_EQ(seen, entries.size()) << "not in the list while the dialog is open";
    EXPECT_EQ(Entries(*rig.Rule), entries);
    EXPECT_EQ(rig.StoredRows(), before);

    // Makes a callback that fills in a Custom endpoint and saves. The bucket and URL are captured
    // by value, because the callback is run after typed has returned.
    auto typed = [](const QString& bucket, const QString& url) {
        return Save<TfrmZuraDoAddAWSS3>([bucket, url](TfrmZuraDoAddAWSS3& d) {
            EXPECT_FALSE(d.gbxBucketId->isEnabled()) << "a destination names one bucket";
            d.cmbRegion->setCurrentIndex(0);
            d.edtBaseUrl->setText(url);
            d.edtBucketname->setText(bucket);
            d.edtSubdirSetup->setText("%SFS");
        });
    };
    rig.Prompt.OnModal = typed("archive", "127.0.0.1:4569");
    w.KindButtons.at("btnAddAWSS3")->click();
    ASSERT_EQ(Entries(*rig.Rule).size(), entries.size() + 1);
    // The rule starts with one entry, so the new one is ID2 and sits at index 1 of the list.
    EXPECT_EQ(Entries(*rig.Rule).last(), "ID2[AWSS3]archive@127.0.0.1:4569");
    auto fresh = rig.LoadAfresh();
    EXPECT_EQ(DestinationTexts(*fresh->DmRuleOptions->Destinations()), Entries(*rig.Rule));
    ASSERT_TRUE(dynamic_cast<TDmAWSS3*>(fresh->DmRuleOptions->Destinations()->Objects(1)));

    // The same bucket and base URL in other letter case: asked; No drops it.
    rig.Prompt.OnModal = typed("ARCHIVE", "127.0.0.1:4569");
    rig.Prompt.Answers = {{"AWSS3 Destination already exists", qbNo}};
    const QStringList stored = rig.StoredRows();
    w.KindButtons.at("btnAddAWSS3")->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("AWSS3 Destination already exists. Are you sure?"));
    EXPECT_EQ(Entries(*rig.Rule).size(), entries.size() + 1);
    EXPECT_EQ(rig.StoredRows(), stored);
    rig.Prompt.Answers = {{"AWSS3 Destination already exists", qbYes}};
    // The same callback plays again, this time with Yes, and the repeat is added. It becomes the
    // third entry, which is why the WebDAV entry below is ID4 and the Drive entry ID5.
    w.KindButtons.at("btnAddAWSS3")->click();
    EXPECT_EQ(Entries(*rig.Rule).size(), entries.size() + 2);

    // WebDAV and Drive entries with their summaries; editing asks nothing.
    rig.Prompt.OnModal = Save<TfrmZuraDoAddWebDAV>([](TfrmZuraDoAddWebDAV& d) {
        EXPECT_TRUE(d.gbxRetry->isEnabled());
        d.edtBaseUrl->setText("dav.example.org");
        d.edtUsername->setText("clerk");
    });
    w.KindButtons.at("btnAddWebDAV")->click();
    EXPECT_EQ(Entries(*rig.Rule).last(), "ID4[WebDAV]clerk@dav.example.org");
    rig.Prompt.OnModal = Save<TfrmZuraDoAddDrive>([](TfrmZuraDoAddDrive& d) { d.edtDirectory->setText("Out\\"); });
    w.KindButtons.at("btnAddDrive")->click();
    EXPECT_EQ(Entries(*rig.Rule).last(), "ID5[DRIVE]Out\\@" + TDmDrive::kDefaultRootURL);
    // Cleared because the question from the repeats above is still in the list and would be found
    // by the check after the edit.
    rig.Prompt.Asked.clear();
    rig.Prompt.OnModal = Save<TfrmZuraDoAddAWSS3>();
    w.lbxOutputDestination->clearSelection();
    // Index 2 is the ARCHIVE entry, which does repeat another one. Saving it unchanged would bring
    // up the question if editing ran the same check as adding.
    w.lbxOutputDestination->item(2)->setSelected(true);
    w.btnEdit->click();
    EXPECT_FALSE(rig.Prompt.WasAsked("already exists"));
    // Four entries were added in all: two S3, one WebDAV and one Drive. The edit must not add a
    // fifth.
    EXPECT_EQ(Entries(*rig.Rule).size(), entries.size() + 4);
    fresh = rig.LoadAfresh();
    EXPECT_EQ(DestinationTexts(*fresh->DmRuleOptions->Destinations()), Entries(*rig.Rule));
}

TEST(CloudDialogs, RenameRowsReachTheModuleOnlyWithSave)
{
    TEditorRig rig({.Active = false});
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();
    rig.Prompt.OnModal = Save<TfrmZuraDoAddWebDAV>([](TfrmZuraDoAddWebDAV& d) { d.edtBaseUrl->setText("h"); });
    w.KindButtons.at("btnAddWebDAV")->click();
    ASSERT_EQ(Entries(*rig.Rule).size(), 2);
    // The pointer is used again after both edits below, so it relies on an edit writing into this
    // module and not putting a new one in its place.
    auto* live = dynamic_cast<TDmWebDAV*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(live);
    const QString rowsBefore = live->RegExFileData()->Text();

    // Plays the setup and, inside it, the rename dialog: one row, saved there.
    bool saveSetup = false;
    // The callback is entered twice for each edit. The WebDAV setup opens first, and the click on
    // its rename button opens the rename dialog, which comes back through the same callback while
    // the first call is still running. The cast tells the two apart.
    rig.Prompt.OnModal = [&](QDialog& dialog) {
        if (auto* r = qobject_cast<TfrmFileRename*>(&dialog)) {
            // One row of four columns, with ^a as the pattern. The model takes ownership of the
            // items, so they are not deleted here.
            r->Rows->appendRow({new QStandardItem("^a"), new QStandardItem("b"), new QStandardItem("CE"), new QStandardItem()});
            r->EdtInput->setText("abc");
            r->btnSave->click();
            // Without this return the rename dialog would go on to the cast below and be treated
            // as the WebDAV setup.
            return;
        }
        auto& d = static_cast<TfrmZuraDoAddWebDAV&>(dialog);
        d.RenamePage->btnRenameFileFilterSetup->click();
        // The rename dialog has been saved at this point, but its rows are held by the setup
        // dialog. Whether they reach the module depends on how the setup itself is closed.
        EXPECT_TRUE(d.wdvSaveFileCds);
        if (saveSetup)
            d.btnSave->click();
        else
            d.reject();
    };
    // The argument is the index of the entry to edit, here the WebDAV entry added above.
    w.AddOutputWebDAV(1);
    EXPECT_EQ(live->RegExFileData()->Text(), rowsBefore) << "Close keeps the rows as they were";
    EXPECT_TRUE(live->RegExFileCheck.isEmpty());

    // The callback holds this variable by reference, so the same one now ends the setup with Save.
    saveSetup = true;
    w.AddOutputWebDAV(1);
    EXPECT_TRUE(live->RegExFileData()->Text().contains("^a")) << live->RegExFileData()->Text().toStdString();
    // The check text typed in the rename dialog travels with the rows: it stayed empty after Close
    // and arrives with Save.
    EXPECT_EQ(live->RegExFileCheck, "abc");
    auto fresh = rig.LoadAfresh();
    auto* stored = dynamic_cast<TDmWebDAV*>(fresh->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->RegExFileData()->Text(), live->RegExFileData()->Text());
}

TEST(CloudDialogs, BucketFilterAndCheck)
{
    TfrmZuraDoAddAWSS3 d;
    TMaskSide& f = *d.BucketFilter;
    // The check text is set once, before any mask exists, and not touched again until data1. The
    // colour therefore has to be worked out anew when the filter changes as well as when the text
    // does.
    f.edtCheck->setText("logs-2026");
    EXPECT_EQ(MatchColour(f.edtCheck), 2) << "an empty filter compiles to no mask: red";
    EXPECT_EQ(d.as3BucketMasks().Count(), 0);
    // The blanks are dropped when the mask is added. Of the three adds the first two differ in
    // letter case and both stay, while the third equals the second and is left out.
    f.edtNewFilter->setText(" Logs* ");
    f.btnAdd->click();
    f.edtNewFilter->setText("logs*");
    f.btnAdd->click();
    f.edtNewFilter->setText("logs*");
    f.btnAdd->click();
    EXPECT_EQ(f.lbxFilter->count(), 2) << "Logs* and logs* both stand, a repeat does not";
    EXPECT_EQ(f.edtFilter->text(), "Logs*;logs*;");
    // The dialog keeps its own copy of the filter text, which must follow each add and not wait
    // for Save.
    EXPECT_EQ(d.as3BucketMask, "Logs*;logs*;");
    EXPECT_EQ(MatchColour(f.edtCheck), 1) << "masks ignore case";
    f.edtCheck->setText("data1");
    EXPECT_EQ(MatchColour(f.edtCheck), 2);
    TDmAWSS3 m;
    QString error;
    ASSERT_TRUE(d.StoreToModule(m, error));
    // The semicolon after the last mask is stored too, in the same form as BucketInclName in
    // FillS3.
    EXPECT_EQ(m.BucketInclName, "Logs*;logs*;");
}

TEST(CloudDialogs, PresetRegionsKeepTheFieldsDisabledButStoreThem)
{
    TfrmZuraDoAddAWSS3 d;
    d.cmbRegion->setCurrentIndex(0);
    EXPECT_TRUE(d.edtBaseUrl->isEnabled());
    d.edtBaseUrl->setText("custom.example.org");
    d.edtRegionID->setText("x-1");
    // Index 5 is a preset region. Switching to it disables the two fields but does not clear them,
    // so going back to Custom finds the old entries.
    d.cmbRegion->setCurrentIndex(5);
    EXPECT_FALSE(d.edtBaseUrl->isEnabled());
    EXPECT_FALSE(d.edtRegionID->isEnabled());
    EXPECT_TRUE(d.cmbRegion->currentText().startsWith("EUIreland (")) << d.cmbRegion->currentText().toStdString();
    EXPECT_TRUE(d.Fault().isEmpty()) << "a preset needs neither field";
    TDmAWSS3 m;
    QString error;
    ASSERT_TRUE(d.StoreToModule(m, error));
    EXPECT_EQ(m.Region, 5);
    // Both texts are stored next to the preset region, although the dialog no longer lets them be
    // edited.
    EXPECT_EQ(m.BaseUrl, "custom.example.org");
    EXPECT_EQ(m.RegionID, "x-1");
}

TEST(CloudDialogs, DriveFirstShowLinesAndTheDeleteTokenQuestion)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    struct TCase {
        const char* Id;
        const char* Secret;
        // Lines is the whole expected text of the info box, so an extra or repeated line fails as
        // well. An id of blanks counts as missing, just like an empty secret.
        QString Lines;
    } cases[] = {
        {"client.apps.example", "secret", "Please connect first.."},
        {"  ", "secret",
         "Please click the info button next to the Client ID + Secret option.\nAdd your Client ID + Secret and "
         "click connect."},
        {"client.apps.example", "", "Please click the info button next to the Client ID + Secret option.\nAdd "
                                    "your Client ID + Secret and click connect."},
    };
    for (const TCase& c : cases) {
        TDmDrive m;
        ASSERT_TRUE(m.SetEncClientID(c.Id));
        ASSERT_TRUE(m.SetEncClientSecret(c.Secret));
        // A refresh token is present in each case. The first case still asks the user to connect,
        // so a stored token alone does not count as a connection.
        ASSERT_TRUE(m.SetEncRefreshToken("1//token"));
        TfrmZuraDoAddDrive d;
        d.LoadFromModule(m);
        d.show();
        d.hide();
        // The dialog is shown, hidden and shown again. If the lines were added at each show, the
        // box would hold them twice here.
        d.show();
        EXPECT_EQ(d.mmInfo->toPlainText(), c.Lines) << c.Id << "/" << c.Secret << ": once, at the first show";
        d.btnDirectory->click();
        // This message takes the place of the first lines instead of being added below them, as
        // the exact comparison shows.
        EXPECT_EQ(d.mmInfo->toPlainText(), "Not connected. Please connect first.");
        EXPECT_EQ(prompt.Modals, 0) << "no browser before a Connect";
        // No has to leave the token alone. The same click with Yes then clears both the token and
        // the field that shows its status.
        prompt.Answers = {{"delete the Refresh Token", qbNo}};
        d.btnDeleteToken->click();
        EXPECT_EQ(d.RefreshToken(), "1//token");
        prompt.Answers = {{"delete the Refresh Token", qbYes}};
        d.btnDeleteToken->click();
        EXPECT_TRUE(d.RefreshToken().isEmpty());
        EXPECT_TRUE(d.edtRefreshToken->text().isEmpty());
        TDmDrive out;
        QString error;
        ASSERT_TRUE(d.StoreToModule(out, error));
        EXPECT_TRUE(out.GetDecRefreshToken().isEmpty()) << "the module changes only on Save";
        // The module the dialog was loaded from keeps its token, because the empty one was written
        // to out.
        EXPECT_EQ(m.GetDecRefreshToken(), "1//token");
    }
    // The prompt is a local of this test, so the editor must stop pointing to it before it is
    // destroyed.
    SetEditorPrompt(nullptr);
}
