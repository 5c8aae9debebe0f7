/*
 * Builds the setup dialog of a WebDAV connection on top of the shared cloud storage dialog and
 * carries its values to and from a TDmWebDAV. The controls are created first, then tied to the
 * module's properties in FBinding, then filled from a default module. Passwords stay out of the
 * binding and pass through the module's decrypting getters and encrypting setters. Connect stores
 * the screen in a temporary module and queries the server with it in a background job that posts
 * its lines to the info box.
 */
#include "TfrmZuraDoAddWebDAV.h"

#include "DmWebDAV.h"
#include "RuleEdit.h"
#include "ServerCertificateNote.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

TfrmZuraDoAddWebDAV::TfrmZuraDoAddWebDAV(QWidget* parent)
    : TCloudStorageDialog(QStringLiteral("frmZuraDoAddWebDAV"), QStringLiteral(" Add/Upd WebDAV Data Storage"),
                          S3FileOptions(), true, true, parent)
{
    {
        auto* l = new QGridLayout(shtSetup);
        edtBaseUrl = MakeEdit(shtSetup, "edtBaseUrl");
        edtUsername = MakeEdit(shtSetup, "edtUsername");
        edtPassword = MakeEdit(shtSetup, "edtPassword", true);
        edtOwner = MakeEdit(shtSetup, "edtOwner");
        btnConnect = Named(new QPushButton(QStringLiteral("Connect"), shtSetup), "btnConnect");
        btnConnect->setToolTip(QStringLiteral("Connect to WebDAV URL"));
        // Push buttons in a QDialog are auto-default, so without this Enter in a field could start
        // the connection test.
        btnConnect->setAutoDefault(false);
        int r = 0;
        l->addWidget(new QLabel(QStringLiteral("Base Url:"), shtSetup), r, 0);
        l->addWidget(edtBaseUrl, r, 1);
        l->addWidget(btnConnect, r++, 2);
        l->addWidget(new QLabel(QStringLiteral("Username:"), shtSetup), r, 0);
        l->addWidget(edtUsername, r++, 1);
        l->addWidget(new QLabel(QStringLiteral("Password:"), shtSetup), r, 0);
        l->addWidget(edtPassword, r++, 1);
        l->addWidget(new QLabel(QStringLiteral("Owner"), shtSetup), r, 0);
        l->addWidget(edtOwner, r++, 1);
        // r has reached 4 after the four field rows, so the info area spans all three columns
        // below them and takes the spare height.
        l->addWidget(pclInfo, r, 0, 1, 3);
        l->setRowStretch(r, 1);
        l->setColumnStretch(1, 1);
    }
    {
        cmbHTTPVersion = MakeCombo(shtCommon, "cmbHTTPVersion", {QStringLiteral("10"), QStringLiteral("11")});
        cbxUseUrlEncoding = MakeCheck(shtCommon, "cbxUseUrlEncoding", "Use Url Encoding");
        cbxUseDigestAuth = MakeCheck(shtCommon, "cbxUseDigestAuth", "Use Digest Authentication");
        cbxUseNTLMAuth = MakeCheck(shtCommon, "cbxUseNTLMAuth", "Use NTLM Authentication");
        cbxForceNTLMAuth = MakeCheck(shtCommon, "cbxForceNTLMAuth", "Force NTLM Authentication");
        cbxUseCompression = MakeCheck(shtCommon, "cbxUseCompression", "Use Compression");
        cbxUse100Continue = MakeCheck(shtCommon, "cbxUse100Continue", "Use 100 Continue");
        // Continues below the rows CommonGrid already holds, so that the new controls don't land
        // on top of them.
        int r = CommonGrid->rowCount();
        CommonGrid->addWidget(new QLabel(QStringLiteral("HTTP Version"), shtCommon), r, 0);
        CommonGrid->addWidget(cmbHTTPVersion, r++, 1);
        for (QCheckBox* c : {cbxUseUrlEncoding, cbxUseDigestAuth, cbxUseNTLMAuth, cbxForceNTLMAuth,
                             cbxUseCompression, cbxUse100Continue})
            CommonGrid->addWidget(c, r++, 0);
        CommonGrid->setRowStretch(r, 1);
    }
    // Kept for the stored layout; never shown.
    shtSecurity = new QWidget(pclSetup);
    shtSecurity->setObjectName(QStringLiteral("shtSecurity"));
    pclSetup->insertTab(pclSetup->indexOf(shtSocket) + 1, shtSecurity, QStringLiteral("Security"));
    pclSetup->setTabVisible(pclSetup->indexOf(shtSecurity), false);

    FBinding.Bind(edtBaseUrl, "BaseUrl");
    FBinding.Bind(edtUsername, "Username");
    FBinding.Bind(edtOwner, "OwnerRes");
    FBinding.Bind(cmbHTTPVersion, "HTTPVersion");
    FBinding.Bind(cbxUseUrlEncoding, "UseUrlEncoding");
    FBinding.Bind(cbxUseDigestAuth, "UseDigestAuth");
    FBinding.Bind(cbxUseNTLMAuth, "UseNTLMAuth");
    FBinding.Bind(cbxForceNTLMAuth, "ForceNTLMAuth");
    FBinding.Bind(cbxUseCompression, "UseCompression");
    FBinding.Bind(cbxUse100Continue, "Use100Continue");
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnConnectClick", [this] { btnConnectClick(); }); });

    // Has to follow the Bind calls, as FBinding.Load can fill only controls it knows.
    TDmWebDAV defaults;
    LoadFromModule(defaults);
    ApplyUseState();
    pclSetup->setCurrentIndex(0);
}

TfrmZuraDoAddWebDAV::~TfrmZuraDoAddWebDAV()
{
    // The job captures this and posts to the dialog, so it is stopped while the dialog's members
    // still exist.
    Task->Stop();
}

void TfrmZuraDoAddWebDAV::LoadFromModule(const TDmWebDAV& m)
{
    LoadShared(m, m.GetDecHTTPProxyPassword());
    FBinding.Load(&m);
    edtPassword->setText(m.GetDecUserPassword());
    LoadDestinationTabs(m);
}

// The fields are written before the passwords, and the second setter is skipped when the first
// fails. After a false return m is therefore partly filled, and error holds the reason;
// btnConnectClick then drops its module.
bool TfrmZuraDoAddWebDAV::StoreToModule(TDmWebDAV& m, QString& error) const
{
    StoreShared(m);
    FBinding.Store(&m);
    StoreDestinationTabs(m);
    return m.SetEncUserPassword(edtPassword->text(), &error) &&
           m.SetEncHTTPProxyPassword(edtHTTPProxyPassword->text(), &error);
}

void TfrmZuraDoAddWebDAV::btnConnectClick()
{
    mmInfo->clear();
    const QString legacy = TCloudStorageDialog::Fault();
    if (!legacy.isEmpty()) {
        mmInfo->appendPlainText(legacy);
        return;
    }
    // Shared, because the job and the cancel hook both hold the module after this method has
    // returned.
    auto test = std::make_shared<TDmWebDAV>();
    QString error;
    if (!StoreToModule(*test, error)) {
        mmInfo->appendPlainText(error);
        return;
    }
    WatchTransport(test->Http);
    // The stored base URL stays as typed; only the test completes the scheme.
    const QString url = NormalizeUrlScheme(edtBaseUrl->text(), cbxUseSSL->isChecked());
    // The job works on values captured beforehand, the module and the completed URL, and reads no
    // widget from the worker. An empty return means success, any other text is the reason of the
    // failure.
    RunTest(
        {btnConnect},
        [this, test, url]() -> QString {
            QString why;
            if (!test->ConnectWebDAV(url, why)) return why.trimmed();
            PostInfo(QStringLiteral("Supported Properties of ") + EscapedControls(url));
            QStringList names;
            if (!test->SupportedPropertiesWebDAV(url, names, why)) {
                // The certificate details are posted ahead of the returned reason, and just for an
                // https URL whose failure text points to the certificate.
                if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) && IsCertificateFailure(why))
                    for (const QString& line : ServerCertificateNote(url)) PostInfo(line);
                return why.trimmed();
            }
            for (const QString& n : names) {
                const QString name = n.trimmed();
                // "#text" is the DOM name of a text node, such as the white space between XML
                // elements, and not a property.
                if (name.compare(QLatin1String("#text"), Qt::CaseInsensitive) == 0) continue;
                PostInfo(QStringLiteral("- ") + EscapedControls(name));
            }
            return QString();
        },
        ArmCancel(test));
}
