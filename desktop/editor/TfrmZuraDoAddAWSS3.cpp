/*
 * Extends the shared cloud storage dialog with the S3 settings and moves them between the controls
 * and a TDmAWSS3. LoadFromModule and StoreToModule mirror each other, so a new setting needs a
 * control and a line in both. as3Destination decides whether buckets may be picked by a filter or
 * only by name. The Connect button stores the screen into a module of its own and lists the
 * buckets with it through RunTest, reporting in the info area, so a test leaves the edited rule's
 * module alone.
 */
#include "TfrmZuraDoAddAWSS3.h"

#include "DmAWSS3.h"
#include "EditorPrompt.h"
#include "GlobalFilters.h"
#include "RuleEdit.h"
#include "ServerCertificateNote.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The position of a caption is the number kept in the module's Region, so the order is part of the
// stored data: a preset put in the middle would shift the meaning of saved settings. Position 0
// must stay the Custom entry, which cmbRegionChange tests for, and position 1 is the fallback of
// LoadFromModule.
QStringList S3RegionCaptions()
{
    struct TPreset {
        const char* Name;
        const char* Host;
        const char* Region;
    };
    static const TPreset presets[] = {
        {"Default", "s3.amazonaws.com", "us-east-1"},
        {"USStandard", "s3-external-1.amazonaws.com", nullptr},
        {"USWestOregon", "s3.us-west-2.amazonaws.com", "us-west-2"},
        {"USWestNCalifornia", "s3.us-west-1.amazonaws.com", "us-west-1"},
        {"EUIreland", "s3.eu-west-1.amazonaws.com", "eu-west-1"},
        {"EUFrankfurt", "s3.eu-central-1.amazonaws.com", "eu-central-1"},
        {"APSingapore", "s3.ap-southeast-1.amazonaws.com", "ap-southeast-1"},
        {"APSydney", "s3.ap-southeast-2.amazonaws.com", "ap-southeast-2"},
        {"APTokyo", "s3.ap-northeast-1.amazonaws.com", "ap-northeast-1"},
        {"SASaoPaulo", "s3.sa-east-1.amazonaws.com", "sa-east-1"},
    };
    QStringList out{QStringLiteral("Custom (Base Url & RegionID need to be provided by the user)")};
    // A preset without a region leaves out the "&" part: "USStandard
    // (s3-external-1.amazonaws.com)" against "Default (s3.amazonaws.com & us-east-1)".
    for (const TPreset& p : presets)
        out << QString::fromLatin1(p.Name) + QStringLiteral(" (") + QString::fromLatin1(p.Host) +
                   (p.Region ? QStringLiteral(" & ") + QString::fromLatin1(p.Region) : QString()) +
                   QLatin1Char(')');
    return out;
}

// The base constructor has already made the tab widget, the Setup and Common pages and the info
// panel; this one fills and extends them. Controls come first, then the connections, then the
// first load, because the slots and the load use the controls without checking for null.
TfrmZuraDoAddAWSS3::TfrmZuraDoAddAWSS3(QWidget* parent)
    : TCloudStorageDialog(QStringLiteral("frmZuraDoAddAWSS3"), QStringLiteral(" Add/Upd AWSS3 Data Storage"),
                          S3FileOptions(), false, false, parent)
{
    // Setup
    {
        auto* l = new QGridLayout(shtSetup);
        cmbRegion = MakeCombo(shtSetup, "cmbRegion", S3RegionCaptions());
        edtRegionID = MakeEdit(shtSetup, "edtRegionID");
        edtBaseUrl = MakeEdit(shtSetup, "edtBaseUrl");
        edtKeyID = MakeEdit(shtSetup, "edtKeyID");
        edtAccessKey = MakeEdit(shtSetup, "edtAccessKey", true);
        btnConnect = Named(new QPushButton(QStringLiteral("Connect"), shtSetup), "btnConnect");
        btnConnect->setToolTip(QStringLiteral("List Buckets"));
        btnConnect->setAutoDefault(false);
        int r = 0;
        l->addWidget(new QLabel(QStringLiteral("Region"), shtSetup), r, 0);
        l->addWidget(cmbRegion, r++, 1, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Region ID:"), shtSetup), r, 0);
        l->addWidget(edtRegionID, r++, 1, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Base Url:"), shtSetup), r, 0);
        l->addWidget(edtBaseUrl, r++, 1, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Key ID:"), shtSetup), r, 0);
        l->addWidget(edtKeyID, r++, 1, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Access Key:"), shtSetup), r, 0);
        // The row number is not advanced here, so that the Connect button lands beside the access
        // key in column 2.
        l->addWidget(edtAccessKey, r, 1);
        l->addWidget(btnConnect, r++, 2);
        // The info panel spans all three columns, and its row takes the spare height, which keeps
        // the fields above packed at the top.
        l->addWidget(pclInfo, r, 0, 1, 3);
        l->setRowStretch(r, 1);
        l->setColumnStretch(1, 1);
    }
    // Bucket, after Setup
    shtBucket = new QWidget(pclSetup);
    shtBucket->setObjectName(QStringLiteral("shtBucket"));
    pclSetup->insertTab(1, shtBucket, QStringLiteral("Bucket"));
    {
        auto* l = new QVBoxLayout(shtBucket);
        rgpBucketId = MakeRadioGroup(shtBucket, QStringLiteral("rgpBucketId"), QStringLiteral(" Bucket Selection "),
                                     {QStringLiteral("Bucketname"), QStringLiteral("Bucket Filter")}, &gbxBucketId);
        auto* nameBox = Named(new QGroupBox(QStringLiteral(" Bucketname  "), shtBucket), "gbxBucketname");
        auto* nl = new QVBoxLayout(nameBox);
        edtBucketname = MakeEdit(nameBox, "edtBucketname");
        nl->addWidget(edtBucketname);
        gbxBucketFilter = Named(new QGroupBox(QStringLiteral(" Bucket Filter "), shtBucket), "gbxBucketFilter");
        auto* fl = new QVBoxLayout(gbxBucketFilter);
        BucketFilter = new TMaskSide(QStringLiteral("Bucket"), QStringLiteral("Bucket Filter as String"),
                                     QStringLiteral("CheckBucket"), QStringLiteral("Check Bucket"), QString(),
                                     gbxBucketFilter);
        // No update button is needed here: the masks are rebuilt at every change of the filter
        // text, by the connection further down.
        BucketFilter->btnUpd->setVisible(false);
        // Buckets have a single mask list, so an empty one is passed in the last place. It is
        // static and the function captures nothing, so the test does not depend on the dialog.
        BucketFilter->Test = [](const TMaskSide& side, const QString& sample) {
            static const TMaskArray none;
            return DirMatchesMasks(QString(), QString(), sample, side.Masks, none);
        };
        fl->addWidget(BucketFilter);
        l->addWidget(gbxBucketId);
        l->addWidget(nameBox);
        l->addWidget(gbxBucketFilter, 1);
    }
    // Common: the S3 rows
    {
        cbxUseVersion4Signatures = MakeCheck(shtCommon, "cbxUseVersion4Signatures", "Use Version 4 Signatures");
        cbxUseCrcCheck = MakeCheck(shtCommon, "cbxUseCrcCheck", "Use CRC Check");
        // Greyed out, but still loaded and stored, so the value found in a module survives an
        // edit.
        cbxUseCrcCheck->setEnabled(false);
        cbxUseDelayedPut = MakeCheck(shtCommon, "cbxUseDelayedPut", "Use Delayed Put");
        cbxUseUrlEncoding = MakeCheck(shtCommon, "cbxUseUrlEncoding", "Use Url Encoding");
        cbxAddBucketName = MakeCheck(shtCommon, "cbxAddBucketName", "Add Bucket to Folder name");
        edtRetryCount = MakeSpin(shtCommon, QStringLiteral("edtRetryCount"), 0, 65535);
        QGroupBox* protocolBox = nullptr;
        rgpProtocol = MakeRadioGroup(shtCommon, QStringLiteral("rgpProtocol"), QStringLiteral(" Protocol "),
                                     {QStringLiteral("REST"), QStringLiteral("SOAP")}, &protocolBox);
        // The S3 rows go below whatever rows the base has already placed. If those were 6, the
        // check boxes take rows 6 to 10, the protocol box stands beside rows 6 to 8, the retry
        // count gets row 11 and row 12 stretches. The protocol box shares column 1 with the retry
        // spin box, so its span must not exceed the number of check boxes.
        int r = CommonGrid->rowCount();
        CommonGrid->addWidget(protocolBox, r, 1, 3, 1, Qt::AlignTop);
        for (QCheckBox* c : {cbxUseVersion4Signatures, cbxUseCrcCheck, cbxUseDelayedPut, cbxUseUrlEncoding,
                             cbxAddBucketName})
            CommonGrid->addWidget(c, r++, 0);
        CommonGrid->addWidget(new QLabel(QStringLiteral("Retry Count"), shtCommon), r, 0);
        CommonGrid->addWidget(edtRetryCount, r++, 1);
        CommonGrid->setRowStretch(r, 1);
    }
    // Security, after Common
    shtSecurity = new QWidget(pclSetup);
    shtSecurity->setObjectName(QStringLiteral("shtSecurity"));
    // The place is looked up from the Common page because the Bucket tab inserted above has
    // already shifted the positions.
    pclSetup->insertTab(pclSetup->indexOf(shtCommon) + 1, shtSecurity, QStringLiteral("Security"));
    {
        auto* l = new QGridLayout(shtSecurity);
        cbxProtection = MakeCheck(shtSecurity, "cbxProtection", "Enable Protection");
        edtCertFile = MakeEdit(shtSecurity, "edtCertFile");
        // The path cannot be typed, so the "..." and "X" buttons are the user's only ways to set
        // and to empty it. The private key file works the same way.
        edtCertFile->setReadOnly(true);
        edtCertFilePassword = MakeEdit(shtSecurity, "edtCertFilePassword", true);
        edtPrivateKeyFile = MakeEdit(shtSecurity, "edtPrivateKeyFile");
        edtPrivateKeyFile->setReadOnly(true);
        edtPrivateKeyPassword = MakeEdit(shtSecurity, "edtPrivateKeyPassword", true);
        auto tool = [this](const char* name, const QString& text, const QString& hint) {
            auto* b = Named(new QToolButton(shtSecurity), name);
            b->setText(text);
            b->setToolTip(hint);
            return b;
        };
        btnCertFile = tool("btnCertFile", QStringLiteral("..."), QStringLiteral("Select the certificate file"));
        btnDelCertFile = tool("btnDelCertFile", QStringLiteral("X"), QStringLiteral("Clear"));
        btnKeyFile = tool("btnKeyFile", QStringLiteral("..."), QStringLiteral("Select the private key file"));
        btnDelKeyFile = tool("btnDelKeyFile", QStringLiteral("X"), QStringLiteral("Clear"));
        // The position is stored as IntegrityProtection, so these three entries must keep their
        // order; LoadFromModule limits the number to 0 to 2.
        cmbIntegrityProtection =
            MakeCombo(shtSecurity, "cmbIntegrityProtection",
                      {QStringLiteral("No protection"), QStringLiteral("Basic protection (whole object only)"),
                       QStringLiteral("Extended protection (block-based data integrity protection)")});
        QGroupBox* sse = nullptr;
        rgpServerSideEnc = MakeRadioGroup(shtSecurity, QStringLiteral("rgpServerSideEnc"),
                                          QStringLiteral(" Server Side Encryption "),
                                          {QStringLiteral("None"), QStringLiteral("AES-256")}, &sse);
        int r = 0;
        l->addWidget(cbxProtection, r++, 0, 1, 4);
        l->addWidget(new QLabel(QStringLiteral("Certificate File"), shtSecurity), r, 0);
        l->addWidget(edtCertFile, r, 1);
        l->addWidget(btnCertFile, r, 2);
        l->addWidget(btnDelCertFile, r++, 3);
        l->addWidget(new QLabel(QStringLiteral("Certificate File Password"), shtSecurity), r, 0);
        l->addWidget(edtCertFilePassword, r++, 1);
        l->addWidget(new QLabel(QStringLiteral("Private Key File"), shtSecurity), r, 0);
        l->addWidget(edtPrivateKeyFile, r, 1);
        l->addWidget(btnKeyFile, r, 2);
        l->addWidget(btnDelKeyFile, r++, 3);
        l->addWidget(new QLabel(QStringLiteral("Private Key Password"), shtSecurity), r, 0);
        l->addWidget(edtPrivateKeyPassword, r++, 1);
        l->addWidget(new QLabel(QStringLiteral("Integrity protection:"), shtSecurity), r, 0);
        l->addWidget(cmbIntegrityProtection, r++, 1, 1, 3);
        l->addWidget(sse, r++, 0, 1, 4);
        l->setRowStretch(r, 1);
        l->setColumnStretch(1, 1);
    }

    // The name is kept as a bare pointer until the click, so only string literals or other text
    // that outlives the dialog may be passed.
    auto on = [this](QAbstractButton* b, const char* where, std::function<void()> work) {
        connect(b, &QAbstractButton::clicked, this, [where, work] { GuardedSlot(where, work); });
    };
    on(btnConnect, "btnConnectClick", [this] { btnConnectClick(); });
    on(btnCertFile, "btnCertFileClick", [this] { btnCertFileClick(); });
    on(btnKeyFile, "btnKeyFileClick", [this] { btnKeyFileClick(); });
    on(btnDelCertFile, "btnDelCertFileClick", [this] { edtCertFile->clear(); });
    on(btnDelKeyFile, "btnDelKeyFileClick", [this] { edtPrivateKeyFile->clear(); });
    connect(cmbRegion, &QComboBox::currentIndexChanged, this, [this] { cmbRegionChange(); });
    connect(edtBucketname, &QLineEdit::textChanged, this, [this] { edtBucketnameChange(); });
    // Keeps as3BucketMask and the parsed masks in step with the text on every keystroke, so no
    // extra step is needed before they are read.
    connect(BucketFilter->edtFilter, &QLineEdit::textChanged, this, [this] {
        as3BucketMask = BucketFilter->edtFilter->text();
        BucketFilter->Rebuild();
    });
    connect(BucketFilter->edtCheck, &QLineEdit::textChanged, this, [this] { BucketFilter->RunTest(); });
    // The sample is tested again after adding or deleting, since the result on show belongs to the
    // masks as they were before.
    connect(BucketFilter->btnAdd, &QPushButton::clicked, this, [this] {
        BucketFilter->AddClick();
        BucketFilter->RunTest();
    });
    connect(BucketFilter->btnDel, &QPushButton::clicked, this, [this] {
        BucketFilter->DelClick();
        BucketFilter->RunTest();
    });

    // A fresh module supplies the starting values, so the defaults live in TDmAWSS3 and are not
    // repeated in the dialog.
    TDmAWSS3 defaults;
    LoadFromModule(defaults);
    ApplyUseState();
    pclSetup->setCurrentIndex(0);
}

// The task is stopped first because its work calls PostInfo and PostControl on this dialog. The
// masks are freed by hand while BucketFilter still exists: Qt deletes child widgets only later, in
// the base destructor.
TfrmZuraDoAddAWSS3::~TfrmZuraDoAddAWSS3()
{
    Task->Stop();
    FreeMaskArray(BucketFilter->Masks);
}

// Hands out a reference into the filter widget, not a copy: it must not outlive the dialog, and
// its content changes with the next edit of the filter.
const TMaskArray& TfrmZuraDoAddAWSS3::as3BucketMasks() const
{
    return BucketFilter->Masks;
}

void TfrmZuraDoAddAWSS3::LoadFromModule(const TDmAWSS3& m)
{
    FLoading = true;
    LoadShared(m, m.GetDecHTTPProxyPassword());
    {
        const QSignalBlocker block(cmbRegion);
        // The list has 11 entries, so 0 to 10 are taken as they are; -1 or 11 falls back to 1, the
        // Default preset, and not to Custom, which would need a URL. The signal is blocked because
        // cmbRegionChange is called once at the end, which also covers an index that did not
        // change.
        cmbRegion->setCurrentIndex(m.Region >= 0 && m.Region < cmbRegion->count() ? m.Region : 1);
    }
    edtRegionID->setText(m.RegionID);
    edtBaseUrl->setText(m.BaseUrl);
    edtKeyID->setText(m.GetDecKeyID());
    edtAccessKey->setText(m.GetDecAccessKey());
    // Any number but 1 selects the first button, so an unknown stored value still leaves a choice
    // made. The protocol and encryption groups below follow the same rule.
    if (QAbstractButton* b = rgpBucketId->button(m.BucketId == 1 ? 1 : 0)) b->setChecked(true);
    edtBucketname->setText(m.BucketName);
    BucketFilter->edtFilter->setText(m.BucketInclName);
    // Done by hand although the text has a connection for it: textChanged is not sent when the new
    // text equals the old one, for instance an empty filter loaded into an empty edit.
    as3BucketMask = m.BucketInclName;
    BucketFilter->Rebuild();
    cbxUseVersion4Signatures->setChecked(m.UseVersion4Signatures);
    edtRetryCount->setValue(m.RetryCount);
    cbxUseCrcCheck->setChecked(m.UseCrcCheck);
    cbxUseDelayedPut->setChecked(m.UseDelayedPut);
    cbxUseUrlEncoding->setChecked(m.UseUrlEncoding);
    cbxAddBucketName->setChecked(m.AddBucketName);
    if (QAbstractButton* b = rgpProtocol->button(m.Protocol == 1 ? 1 : 0)) b->setChecked(true);
    cbxProtection->setChecked(m.UseProtection);
    edtCertFile->setText(m.CertFile);
    edtCertFilePassword->setText(m.GetDecCertFilePassword());
    edtPrivateKeyFile->setText(m.PrivateKeyFile);
    edtPrivateKeyPassword->setText(m.GetDecPrivateKeyFilePassword());
    // A number out of range goes to the nearest end: -1 gives 0 and 7 gives 2.
    cmbIntegrityProtection->setCurrentIndex(qBound(0, m.IntegrityProtection, 2));
    if (QAbstractButton* b = rgpServerSideEnc->button(m.ServerSideEnc == 1 ? 1 : 0)) b->setChecked(true);
    LoadDestinationTabs(m);
    cmbRegionChange();
    FLoading = false;
}

// The plain settings are written first and the secrets last, because only the secrets can fail. On
// false the module is already partly changed and error comes from the setter that failed, so the
// caller must not go on with that module.
bool TfrmZuraDoAddAWSS3::StoreToModule(TDmAWSS3& m, QString& error) const
{
    StoreShared(m);
    m.Region = cmbRegion->currentIndex();
    m.RegionID = edtRegionID->text();
    m.BaseUrl = edtBaseUrl->text();
    // A destination is stored with selection 0, the bucket name, whatever button is checked.
    // Otherwise qMax turns the -1 that checkedId gives for no checked button into 0.
    m.BucketId = as3Destination ? 0 : qMax(0, rgpBucketId->checkedId());
    m.BucketName = edtBucketname->text();
    m.BucketInclName = BucketFilter->edtFilter->text();
    m.UseVersion4Signatures = cbxUseVersion4Signatures->isChecked();
    m.RetryCount = edtRetryCount->value();
    m.UseCrcCheck = cbxUseCrcCheck->isChecked();
    m.UseDelayedPut = cbxUseDelayedPut->isChecked();
    m.UseUrlEncoding = cbxUseUrlEncoding->isChecked();
    m.AddBucketName = cbxAddBucketName->isChecked();
    m.Protocol = qMax(0, rgpProtocol->checkedId());
    m.UseProtection = cbxProtection->isChecked();
    m.CertFile = edtCertFile->text();
    m.PrivateKeyFile = edtPrivateKeyFile->text();
    m.IntegrityProtection = cmbIntegrityProtection->currentIndex();
    m.ServerSideEnc = qMax(0, rgpServerSideEnc->checkedId());
    StoreDestinationTabs(m);
    // The chain stops at the first setter that fails, so the secrets after it keep their former
    // values and its message is not overwritten.
    return m.SetEncKeyID(edtKeyID->text(), &error) && m.SetEncAccessKey(edtAccessKey->text(), &error) &&
           m.SetEncCertFilePassword(edtCertFilePassword->text(), &error) &&
           m.SetEncPrivateKeyFilePassword(edtPrivateKeyPassword->text(), &error) &&
           m.SetEncHTTPProxyPassword(edtHTTPProxyPassword->text(), &error);
}

QString TfrmZuraDoAddAWSS3::Fault() const
{
    // An empty bucket, key or Custom endpoint is stored as typed: its
    // connection fails and says why.
    return TCloudStorageDialog::Fault();
}

// A destination needs one definite bucket, so the choice is put on the name and both the selection
// and the filter are greyed. Going back to a source enables them again but does not bring back an
// earlier filter choice. The retry box works the other way round and is enabled for destinations
// only.
void TfrmZuraDoAddAWSS3::ApplyUse()
{
    gbxRetry->setEnabled(as3Destination);
    if (as3Destination)
        if (QAbstractButton* b = rgpBucketId->button(0)) b->setChecked(true);
    gbxBucketId->setEnabled(!as3Destination);
    gbxBucketFilter->setEnabled(!as3Destination);
    cmbRegionChange();
}

// Only the enabled state changes. The texts stay and StoreToModule saves them even when greyed, so
// a custom URL is still there after a switch to a preset and back.
void TfrmZuraDoAddAWSS3::cmbRegionChange()
{
    const bool custom = cmbRegion->currentIndex() == 0;
    edtBaseUrl->setEnabled(custom);
    edtRegionID->setEnabled(custom);
}

// Removes slashes and backslashes as they are typed or pasted, and keeps the cursor at the same
// character.
void TfrmZuraDoAddAWSS3::edtBucketnameChange()
{
    QString text = edtBucketname->text();
    if (!text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))) return;
    // Must be read before setText, which moves the cursor to the end. Each separator left of the
    // cursor pulls it back by one: in "a/b\c" with the cursor at 4 two are removed, so it ends at
    // 2 in "abc", still behind the "b".
    const int at = edtBucketname->cursorPosition();
    const int before = int(text.left(at).count(QLatin1Char('/')) + text.left(at).count(QLatin1Char('\\')));
    text.remove(QLatin1Char('/'));
    text.remove(QLatin1Char('\\'));
    // Keeps the cleaned text from calling this slot again.
    const QSignalBlocker block(edtBucketname);
    edtBucketname->setText(text);
    edtBucketname->setCursorPosition(at - before);
}

void TfrmZuraDoAddAWSS3::btnCertFileClick()
{
    // The present path is offered as the starting point, and an empty answer keeps it. The private
    // key button does the same.
    const QString f = EditorPrompt().ChooseOpenFile(this, QStringLiteral("Certificate File"), edtCertFile->text(),
                                                    QStringLiteral("All Files (*)"));
    if (!f.isEmpty()) edtCertFile->setText(f);
}

void TfrmZuraDoAddAWSS3::btnKeyFileClick()
{
    const QString f = EditorPrompt().ChooseOpenFile(this, QStringLiteral("Private Key File"),
                                                    edtPrivateKeyFile->text(), QStringLiteral("All Files (*)"));
    if (!f.isEmpty()) edtPrivateKeyFile->setText(f);
}

void TfrmZuraDoAddAWSS3::btnConnectClick()
{
    // The lines of earlier clicks stay.
    const QString legacy = TCloudStorageDialog::Fault();
    if (!legacy.isEmpty()) {
        mmInfo->appendPlainText(legacy);
        return;
    }
    // The test module takes the values on screen, never the rule's module.
    auto test = std::make_shared<TDmAWSS3>();
    QString error;
    const bool dest = as3Destination;
    // StoreToModule reads this flag, so it is changed just for that call and put back before the
    // result is looked at; the early return on failure therefore cannot leave the dialog in the
    // wrong use. It also means that the test runs with bucket selection 0.
    as3Destination = true;  // the test takes every value shown
    const bool stored = StoreToModule(*test, error);
    as3Destination = dest;
    if (!stored) {
        mmInfo->appendPlainText(error);
        return;
    }
    // Holds the plain dialog pointer, so the dialog must outlast the run; the destructor stops the
    // task for that reason.
    test->OnLog = [this](int, const QString& line) { PostInfo(line); };
    WatchTransport(test->Http);
    RunTest(
        {btnConnect},
        [this, test]() -> QString {
            // From here on the work uses the values copied into the test module and reads no
            // control. It reports through PostInfo and PostControl, and its returned text is the
            // failure reason, empty on success.
            test->InitAWSS3();
            PostInfo(QStringLiteral("List Buckets"));
            PostControl(QStringLiteral("Operation Start: List"));
            QStringList buckets;
            QString why;
            const bool ok = test->ListBucketsAWSS3(buckets, why);
            PostControl(QStringLiteral("Operation Finished: List"));
            if (!ok) {
                // The certificate lines are posted ahead of the reason, and only for an SSL
                // connection whose failure was about the certificate; other failures return the
                // reason alone.
                if (test->UseSSL && IsCertificateFailure(why))
                    for (const QString& line : ServerCertificateNote(QStringLiteral("https://") + test->Endpoint.Host))
                        PostInfo(line);
                return why.trimmed();
            }
            // Numbering starts at 1 for the reader, as in "Bucket 1: name". The names come from
            // the server, so they go through EscapedControls before they are shown. An account
            // without buckets adds no lines and still counts as a success.
            for (int i = 0; i < buckets.size(); ++i)
                PostInfo(QStringLiteral("Bucket ") + QString::number(i + 1) + QStringLiteral(": ") +
                         EscapedControls(buckets.at(i)));
            return QString();
        },
        ArmCancel(test));
}
