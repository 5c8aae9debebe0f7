// Rules set up through the S3, Drive and WebDAV setups (the source panel's
// and the destination list's adders, on a real configuration database),
// saved, and then run by CorventaXSrv on that data folder against the real
// peers: each rule fetches from its peer (the source made in the setup) and
// delivers to it (a destination made in the setup) beside the rule's folder
// destination, so every file leaves the source, arrives whole in the folder
// and at the peer's other place. S3 lists its buckets from s3rver before
// Save; Drive signs in through the browser against the fake service and its
// folders are chosen in the explorer; WebDAV (over TLS) shows the server's
// properties.

#include "AppStorage.h"
#include "DmAWSS3.h"
#include "DrivePeer.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "SetupTask.h"
#include "TfrmDriveExplorer.h"
#include "TfrmDriveLogin.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddAWSS3.h"
#include "TfrmZuraDoAddDrive.h"
#include "TfrmZuraDoAddWebDAV.h"
#include "UnitTypesRuleOptions.h"
#include "support_DriveBrowser.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <map>

#include <unistd.h>

namespace {

// Makes reproducible bytes that differ by file and position. File 1 starts with 11, 48, 85. The
// term k / 5003 shifts the pattern by one every 5003 bytes, so it does not simply repeat every 256
// and a block that is lost, doubled or misplaced shows up in the comparison.
QByteArray Content(int i, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = static_cast<char>((k * 37 + i * 11 + k / 5003) & 0xff);
    return data;
}

// The files the peer starts with, by name.
std::map<QString, QByteArray> Files()
{
    // Built anew on each call with the same result, so callers need not share it. The map keeps
    // the names sorted, and neither size is a multiple of 1024, which leaves a partial block at
    // the end.
    return {{QStringLiteral("a.dat"), Content(1, 120001)}, {QStringLiteral("b.dat"), Content(2, 70002)}};
}

// The names of a folder's files (hidden ones too), sorted.
QStringList Names(const QString& folder)
{
    // Hidden files are included so that a leftover under a dot name keeps the list from equalling
    // the expected one. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Comes out in the map's order, a.dat before b.dat, which matches the sorted lists from Names;
// they are compared with ==, where order counts.
QStringList Expected()
{
    QStringList names;
    for (const auto& [name, data] : Files()) names << name;
    return names;
}

// Every file whole in the folder destination.
void ExpectInFolder(const QString& folder)
{
    // Name and folder are joined without a separator, so the folder must be passed with its
    // trailing slash. EXPECT_TRUE around == keeps a mismatch from printing the whole contents.
    for (const auto& [name, data] : Files()) EXPECT_TRUE(ReadAll(folder + name) == data) << name.toStdString();
}

bool Finished(TCloudStorageDialog& d)
{
    return WaitFor([&] { return !d.Task->Running(); });
}

// Clicks Save and demands that the dialog accepted. A refused one is rejected here, so the dialog
// still ends and the caller goes on to report what is missing.
void Save(QDialog& dialog, QPushButton* save)
{
    save->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << "Save refused";
    if (dialog.result() != QDialog::Accepted) dialog.reject();
}

// Holds a rule that starts switched off, so the setups can be made and stored first; each test
// switches it on just before it runs the service.
class CloudDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (!QFileInfo(ServiceBinary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    }
    void TearDown() override { qunsetenv("SSL_CERT_FILE"); }

    // The rule's source and a destination through their setups (the dialog
    // of each played by setup), the folder destination kept.
    void SetUpThroughTheDialogs(const std::function<void()>& addSource, const char* button,
                                const std::function<void(QDialog&)>& source,
                                const std::function<void(QDialog&)>& destination)
    {
        // The handler has to be in place before the adder is called, because the setup opens and
        // is played within that call.
        Rig.Prompt.OnModal = source;
        // The source's text is the evidence that the setup was saved: it must differ from this
        // value afterwards. On failure the prompts shown so far are printed.
        const QString before = Rig.Rule->DmRuleOptions->Source();
        addSource();
        ASSERT_NE(Rig.Rule->DmRuleOptions->Source(), before) << Rig.Prompt.Asked.join("|").toStdString();
        TfrmSelectDestination w(Rig.Context);
        // Fills the list from the rule; the edit branch below picks an entry by its position in
        // it.
        w.ShowRule();
        Rig.Prompt.OnModal = destination;
        if (button) {
            w.KindButtons.at(button)->click();
        } else {  // the second entry is there already: edited
            // Edit works on the selection, so it is reduced to the second entry. Entry 0 is the
            // rule's folder destination.
            w.lbxOutputDestination->clearSelection();
            w.lbxOutputDestination->item(1)->setSelected(true);
            w.btnEdit->click();
        }
        // Both ways end with two: the button adds one to the folder destination, while editing
        // changes an entry that was already counted.
        ASSERT_EQ(Rig.Rule->DmRuleOptions->Destinations()->Count(), 2)
            << Rig.Prompt.Asked.join("|").toStdString();
        // The handlers refer to local variables of the test, so they are dropped once both dialogs
        // are done.
        Rig.Prompt.OnModal = nullptr;
    }

    TEditorRig Rig{TEditorRuleSetup{.Active = false}};
    QString Report;
};

}  // namespace

TEST_F(CloudDelivery, S3BucketToBucketAndFolder)
{
    TPeerScript peer("s3rver_peer.py", {"--bucket", "inbox", "--bucket", "archive"});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(peer.Port());
    const QString data = peer.ReadyValue("data");
    // An object on disk at s3rver: the key and a suffix of its own.
    auto keys = [&](const QString& bucket) {
        QStringList out;
        // The suffix has 15 characters, so "a.dat._S3rver_object" becomes "a.dat". Files with
        // other endings are left out, which makes the result comparable with Expected().
        for (const QString& n : Names(data + "/" + bucket))
            if (n.endsWith("._S3rver_object")) out << n.chopped(15);
        return out;
    };
    {
        // Fills the inbox with the program's own S3 module. InitAWSS3 comes after the settings and
        // before the first upload.
        TDmAWSS3 put;
        put.Region = 0;
        put.BaseUrl = host;
        put.UseSSL = false;
        put.UseVersion4Signatures = false;
        ASSERT_TRUE(put.SetEncKeyID("S3RVER"));
        ASSERT_TRUE(put.SetEncAccessKey("S3RVER"));
        put.InitAWSS3();
        for (const auto& [name, bytes] : Files()) {
            // The same temporary file is rewritten for each upload; the object's key comes from
            // the name passed along, not from the file.
            const QString file = Rig.Temp.Write("put.tmp", bytes);
            QString error;
            ASSERT_TRUE(put.UploadFileAWSS3(file, "inbox", name, error)) << error.toStdString();
        }
    }
    auto account = [&](TfrmZuraDoAddAWSS3& d, const QString& bucket) {
        d.cmbRegion->setCurrentIndex(0);
        d.edtBaseUrl->setText(host);
        d.edtRegionID->setText("us-east-1");
        d.edtKeyID->setText("S3RVER");
        d.edtAccessKey->setText("S3RVER");
        d.cbxUseSSL->setChecked(false);
        d.cbxUseVersion4Signatures->setChecked(false);
        d.edtBucketname->setText(bucket);
    };
    TfrmSelectSource panel(Rig.Context);
    SetUpThroughTheDialogs(
        [&] { panel.AddInputAWSS3(); }, "btnAddAWSS3",
        [&](QDialog& dialog) {
            // A cast to a reference throws if a different dialog has opened, so the fields below
            // are never set on the wrong one.
            auto& d = dynamic_cast<TfrmZuraDoAddAWSS3&>(dialog);
            account(d, "inbox");
            d.rgpBucketId->button(0)->click();
            Save(d, d.btnSave);
        },
        [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmZuraDoAddAWSS3&>(dialog);
            account(d, "archive");
            d.btnConnect->click();
            ASSERT_TRUE(Finished(d));
            // The peer was given inbox first, yet archive is expected first: the listing does not
            // follow the order of creation.
            EXPECT_TRUE(d.mmInfo->toPlainText().contains("Bucket 1: archive\nBucket 2: inbox"))
                << d.mmInfo->toPlainText().toStdString();
            Save(d, d.btnSave);
        });
    ASSERT_EQ(Rig.Rule->DmRuleOptions->Source(), "[AWSS3]inbox@" + host);
    StoreRuleSwitchedOn(Rig);
    const QString out = Rig.Out;
    // All three conditions are needed together. An empty inbox alone would not show that both
    // copies have arrived, and both copies alone would not show that the source was cleared.
    ASSERT_TRUE(RunServiceUntil(Rig,
                                [&] {
                                    return keys("inbox").isEmpty() && Names(out) == Expected() &&
                                           keys("archive") == Expected();
                                },
                                Report))
        << Report.toStdString() << "\nout: " << Names(out).join(' ').toStdString()
        << "\ninbox: " << keys("inbox").join(' ').toStdString()
        << "\narchive: " << keys("archive").join(' ').toStdString();
    ExpectInFolder(out);
    // Reads the object files on the peer's disk directly, so the contents are checked without
    // going through the S3 client again.
    for (const auto& [name, bytes] : Files())
        EXPECT_TRUE(ReadAll(data + "/archive/" + name + "._S3rver_object") == bytes) << name.toStdString();
}

TEST_F(CloudDelivery, WebDavFolderToFolderOverTls)
{
    if (!QFileInfo("/usr/sbin/apache2").isExecutable()) GTEST_SKIP() << "apache2 is not installed";
    TPeerScript peer("apache_peer.py", {"--auth", "basic", "--tls"});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QString cert = peer.ReadyValue("cert");
    // This covers the Connect made inside the test process; the service gets the variable
    // separately further down.
    qputenv("SSL_CERT_FILE", QFile::encodeName(cert));
    const QString dav = peer.ReadyValue("dav");
    // The server's user owns what it serves.
    auto own = [](const QString& path) {
        // Only root can hand files to another user, so the step is left out for anyone else.
        // Without it, folders made by root could not be changed by the server's user.
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();
        }
    };
    for (const char* folder : {"/in", "/out"}) {
        // Ownership of both folders matters: the server must be able to remove files from the one
        // and create them in the other.
        ASSERT_TRUE(QDir().mkpath(dav + folder));
        own(dav + folder);
    }
    for (const auto& [name, bytes] : Files()) {
        QFile f(dav + "/in/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
        // Closing writes out what is still buffered, so the whole file is on disk before the
        // service fetches it.
        f.close();
        own(f.fileName());
    }
    const QString at = QStringLiteral("127.0.0.1:%1/dav/").arg(peer.Port());
    auto account = [&](TfrmZuraDoAddWebDAV& d, const QString& url) {
        d.edtBaseUrl->setText(url);
        d.edtUsername->setText("cx");
        d.edtPassword->setText("secret");
        d.cbxUseSSL->setChecked(true);
    };
    TfrmSelectSource panel(Rig.Context);
    SetUpThroughTheDialogs(
        [&] { panel.AddInputWebDAV(); }, "btnAddWebDAV",
        [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmZuraDoAddWebDAV&>(dialog);
            account(d, at + "in/");  // no scheme: "Use SSL" gives https
            d.btnConnect->click();
            ASSERT_TRUE(Finished(d));
            EXPECT_TRUE(d.mmInfo->toPlainText().split('\n').contains("- getlastmodified"))
                << d.mmInfo->toPlainText().toStdString();
            Save(d, d.btnSave);
        },
        [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmZuraDoAddWebDAV&>(dialog);
            // Saved without a Connect, unlike the source: a setup need not have been tested to be
            // stored.
            account(d, "HTTPS://" + at + "out/");
            Save(d, d.btnSave);
        });
    StoreRuleSwitchedOn(Rig);
    QProcessEnvironment env;
    // The service is a process of its own and must trust the same certificate for its transfers.
    env.insert("SSL_CERT_FILE", cert);
    const QString out = Rig.Out;
    ASSERT_TRUE(RunServiceUntil(
        Rig, [&] { return Names(dav + "/in").isEmpty() && Names(out) == Expected() && Names(dav + "/out") == Expected(); },
        Report, env))
        << Report.toStdString() << "\nout: " << Names(out).join(' ').toStdString()
        << "\nin: " << Names(dav + "/in").join(' ').toStdString()
        << "\ndav out: " << Names(dav + "/out").join(' ').toStdString();
    ExpectInFolder(out);
    // The peer's folder is read from disk, so this checks what the server stored and not what it
    // would send back.
    ExpectInFolder(dav + "/out/");
}

// Prepares a stored rule that points at the fake service, signs in and picks a folder once for the
// source and once for the destination, then runs the service. At the end it compares the remote
// files and searches the logs for secrets.
TEST_F(CloudDelivery, DriveFolderToFolderSignedInThroughTheBrowser)
{
    TDrivePeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QString inbox = peer.Folder("Inbox");
    const QString delivered = peer.Folder("Delivered");
    for (const auto& [name, bytes] : Files()) peer.Put("Inbox/" + name, bytes);
    // Lies outside the Inbox, so the rule must leave it where it is.
    peer.Put("Elsewhere.dat", "stays");
    // The rule's Drive modules name the fake service (the address has no
    // control of its own: a stored rule carries it into its setups).
    {
        // Edits the stored rule directly. The "ID2" in front of the destination is also the end of
        // the key "DmDrivePutID2", which ties the entry to the settings of its own Drive module.
        TJvCustomAppStorage& s = Rig.Settings();
        const QString root = Rig.Rule->RuleIdPath;
        TRuleOptions o;
        ASSERT_TRUE(s.ReadPersistent(root + "DmRuleOptions", &o));
        o.SetSource("[DRIVE]@" + peer.RootUrl());
        o.Destinations()->Add("ID2[DRIVE]@" + peer.RootUrl());
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteString(root + "DmDriveGet\\RootURL", peer.RootUrl()));
        ASSERT_TRUE(s.WriteString(root + "DmDrivePutID2\\RootURL", peer.RootUrl()));
        // The rule in memory was loaded before these changes, so it is loaded again. The context
        // keeps a pointer of its own and has to be given the new rule as well, or the panels would
        // go on with the old one.
        Rig.Rule = std::shared_ptr<TDmRule>(Rig.LoadAfresh().release());
        Rig.Context.SelectedRule = Rig.Rule;
    }
    TTestBrowser browser;
    QStringList secrets{TDrivePeer::kClientSecret};
    // Signs in, chooses the folder in the explorer, saves.
    auto setup = [&](const QString& folder, const QString& folderId) {
        // The returned handler runs after setup() has returned, so the folder and its ID are
        // captured by value. The rest is captured by reference and lives until the end of the
        // test.
        return [&, folder, folderId](QDialog& dialog) {
            // One handler serves both dialogs: the click on btnDirectory further down opens the
            // explorer and calls this handler again from within itself.
            if (auto* e = qobject_cast<TfrmDriveExplorer*>(&dialog)) {
                ASSERT_TRUE(WaitFor([&] { return e->Listings() == 1; }));
                const auto items = e->lvwDriveExplorer->findItems(folder, Qt::MatchExactly);
                ASSERT_EQ(items.size(), 1) << folder.toStdString();
                items.first()->setSelected(true);
                ASSERT_TRUE(WaitFor([&] { return e->Listings() == 2; }));
                e->btnSave->click();
                return;
            }
            auto& d = dynamic_cast<TfrmZuraDoAddDrive&>(dialog);
            d.cbxUseSSL->setChecked(false);
            d.edtClientID->setText(TDrivePeer::kClientId);
            d.edtClientSecret->setText(TDrivePeer::kClientSecret);
            d.Browser = browser.Seam();
            // The browser is used for two sign-ins. Joining the earlier visit before Done is reset
            // keeps the second wait from being met by the first one's flag.
            browser.Join();
            browser.Done = false;
            d.btnConnect->click();
            ASSERT_TRUE(WaitFor([&] { return browser.Done && !d.Login && !d.Task->Running(); }))
                << d.mmInfo->toPlainText().toStdString();
            ASSERT_TRUE(d.Connected()) << d.mmInfo->toPlainText().toStdString();
            // Each sign-in adds its token to the list that the logs are searched for at the end.
            secrets << d.RefreshToken();
            d.btnDirectory->click();
            // The click returns only after the explorer has been closed, so the chosen folder can
            // be checked at once.
            EXPECT_EQ(d.edtDirectory->text(), folder + "\\");
            EXPECT_EQ(d.edtDirectoryID->text(), folderId);
            Save(d, d.btnSave);
        };
    };
    TfrmSelectSource panel(Rig.Context);
    // No button name here: the destination was written into the stored rule above, so its entry is
    // edited instead of added.
    SetUpThroughTheDialogs([&] { panel.AddInputDrive(); }, nullptr, setup("Inbox", inbox),
                           setup("Delivered", delivered));
    EXPECT_EQ(browser.Opened.load(), 2) << "one sign-in for each use";
    StoreRuleSwitchedOn(Rig);
    const QString out = Rig.Out;
    auto remote = [&] {
        QStringList names;
        for (const auto& [path, bytes] : peer.Files()) names << path;
        return names;
    };
    QStringList after{"Elsewhere.dat"};
    for (const QString& n : Expected()) after << "Delivered/" + n;
    // Sorted to match the order of the remote paths: Delivered/a.dat, Delivered/b.dat,
    // Elsewhere.dat. No Inbox path is in the list, so a file left at the source keeps the
    // condition false.
    after.sort();
    ASSERT_TRUE(RunServiceUntil(Rig, [&] { return Names(out) == Expected() && remote() == after; }, Report))
        << Report.toStdString() << "\nout: " << Names(out).join(' ').toStdString()
        << "\ndrive: " << remote().join(' ').toStdString();
    ExpectInFolder(out);
    const auto files = peer.Files();
    for (const auto& [name, bytes] : Files()) EXPECT_TRUE(files.at("Delivered/" + name) == bytes) << name.toStdString();
    // The service's logs carry no secret the setups stored or the run used.
    QString logs;
    for (const QFileInfo& f : QDir(Rig.Data + "/Log").entryInfoList(QDir::Files)) logs += ReadAll(f.filePath());
    // Finding no secret in an empty text would prove nothing, so a line that the connection writes
    // must be there first.
    EXPECT_TRUE(logs.contains("Connected to ")) << "the rule's log was read";
    for (const QString& secret : secrets + peer.Tokens())
        EXPECT_FALSE(!secret.isEmpty() && logs.contains(secret)) << secret.toStdString();
}
