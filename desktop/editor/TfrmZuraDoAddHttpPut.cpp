#include "TfrmZuraDoAddHttpPut.h"

#include "CryptoPages.h"
#include "DestinationParts.h"
#include "DmHTTP.h"
#include "EditorPrompt.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"
#include "TfrmZuraDoAddWin.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

QString HttpUrlFault(const QString& url)
{
    const QString t = url.trimmed();
    if (t.isEmpty()) return QStringLiteral("No URL given");
    // Parameters (%VSA, ...) are expanded at delivery: any part, the host
    // and port included, may be one, so each is checked as a plain value.
    static const QRegularExpression parameter(QStringLiteral("%[A-Za-z][A-Za-z0-9]*"));
    QString plain = t;
    plain.replace(parameter, QStringLiteral("1"));
    const QUrl u =
        QUrl(plain.contains(QLatin1String("://")) ? plain : QStringLiteral("http://") + plain, QUrl::TolerantMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        u.host().isEmpty())
        return QStringLiteral("The URL is not an http or https address: ") + UrlWithoutPassword(t);
    return QString();
}

QString SuccessCodeFault(const QString& codes)
{
    QString list = codes;
    list.replace(QLatin1Char(','), QLatin1Char(';'));
    QStringList bad;
    int count = 0;
    for (const QString& item : list.split(QLatin1Char(';'))) {
        const QString code = item.trimmed();
        if (code.isEmpty()) continue;
        ++count;
        bool number = false;
        const int value = code.toInt(&number);
        if (!number || value < 100 || value > 599) bad << code;
    }
    if (!bad.isEmpty())
        return QStringLiteral("A success code is a number from 100 to 599: ") +
               bad.join(QStringLiteral(", "));
    if (count == 0) return QStringLiteral("No custom success code given");
    return QString();
}

QString UrlWithoutPassword(const QString& url)
{
    // Only the authority's user information: "scheme://user:password@host".
    static const QRegularExpression userInfo(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)?([^/@:]*):[^/@]*@"));
    QString out = url;
    return out.replace(userInfo, QStringLiteral("\\1\\2@"));
}

namespace {

QToolButton* Param(QWidget* parent, const char* name, const QString& hint = QStringLiteral("Parameters"))
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(QStringLiteral("%"));
    b->setToolTip(hint);
    return b;
}

QLabel* FaultLabel(QWidget* parent, const char* name)
{
    auto* l = Named(new QLabel(parent), name);
    l->setWordWrap(true);
    l->hide();
    return l;
}

}  // namespace

TfrmZuraDoAddHttpPut::TfrmZuraDoAddHttpPut(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddHttpPut"));
    setWindowTitle(QStringLiteral(" Add/Upd HTTP"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");
    layout->addWidget(pclSetup, 1);

    // --- Setup
    shtSetup = AddNamedPage(pclSetup, "shtSetup", QStringLiteral("Setup"));
    {
        auto* f = new QFormLayout(shtSetup);
        edtBaseUrl = MakeEdit(shtSetup, "edtBaseUrl");
        edtBaseUrl->setToolTip(QStringLiteral("http://host[:port]/path or https://..., parameters allowed"));
        lblBaseUrlFault = FaultLabel(shtSetup, "lblBaseUrlFault");
        edtUsername = MakeEdit(shtSetup, "edtUsername");
        edtPassword = MakeEdit(shtSetup, "edtPassword", true);
        cmbRequestType = MakeCombo(shtSetup, "cmbRequestType", {"POST", "POST WebForm", "PUT"});
        f->addRow(QStringLiteral("Url:"), edtBaseUrl);
        f->addRow(QString(), lblBaseUrlFault);
        f->addRow(QStringLiteral("Username:"), edtUsername);
        f->addRow(QStringLiteral("Password:"), edtPassword);
        f->addRow(QStringLiteral("Request:"), cmbRequestType);
    }

    // --- Request
    shtRequest = AddNamedPage(pclSetup, "shtRequest", QStringLiteral("Request"));
    {
        auto* g = new QGridLayout(shtRequest);
        cmbContentType = MakeCombo(shtRequest, "cmbContentType", {"Text", "File"});
        edtContentText = MakeEdit(shtRequest, "edtContentText");
        btnContentTextParam = Param(shtRequest, "btnContentTextParam");
        edtContentFile = MakeEdit(shtRequest, "edtContentFile");
        edtContentFile->setToolTip(
            QStringLiteral("Content as File should contain the data to be sent to the server as stream  ( "
                           "default = %SFP%SFN )."));
        btnContentFile = Param(shtRequest, "btnContentFile");
        edtWebFrmFileField = MakeEdit(shtRequest, "edtWebFrmFileField");
        btnWebFrmFileField = Param(shtRequest, "btnWebFrmFileField");
        edtWebFrmFilename = MakeEdit(shtRequest, "edtWebFrmFilename");
        edtWebFrmFilename->setToolTip(QStringLiteral(
            "FileName is the name of the file as the server will see it ( default = %DFN ). "));
        btnWebFrmFilename = Param(shtRequest, "btnWebFrmFilename");
        edtWebFrmFile = MakeEdit(shtRequest, "edtWebFrmFile");
        edtWebFrmFile->setToolTip(
            QStringLiteral("File contents of the submitted file. This is optional ( default = %SFP%SFN ). "));
        btnWebFrmFile = Param(shtRequest, "btnWebFrmFile");
        edtWebFrmContentType = MakeEdit(shtRequest, "edtWebFrmContentType");
        edtWebFrmContentType->setToolTip(
            QStringLiteral("Overrides \"application/octet-stream\" for the file and "
                           "\"application/x-www-form-urlencoded\" for the "
                           "form."));
        btnWebFrmContentType = Param(shtRequest, "btnWebFrmContentType");
        mmWebFrmFields = Named(new QPlainTextEdit(shtRequest), "mmWebFrmFields");
        mmWebFrmFields->setToolTip(QStringLiteral("One Name=Value pair a line; the list may be empty."));
        mmWebFrmFields->setMaximumHeight(80);
        btnWebFrmFieldsParams = Param(shtRequest, "btnWebFrmFieldsParams");
        QGroupBox* codeBox = nullptr;
        rgpSuccessCodeType = MakeRadioGroup(
            shtRequest, QStringLiteral("rgpSuccessCodeType"), QStringLiteral(" Succes Code Type "),
            {QStringLiteral("2xx Code Range"), QStringLiteral("Custom Code")}, &codeBox);
        edtSuccessCode = MakeEdit(shtRequest, "edtSuccessCode");
        edtSuccessCode->setToolTip(QStringLiteral("One code, or several separated by \";\""));
        lblSuccessCodeFault = FaultLabel(shtRequest, "lblSuccessCodeFault");
        int r = 0;
        auto row = [&](const QString& caption, QWidget* w, QWidget* button = nullptr) {
            g->addWidget(new QLabel(caption, shtRequest), r, 0, Qt::AlignTop);
            g->addWidget(w, r, 1);
            if (button) g->addWidget(button, r, 2, Qt::AlignTop);
            ++r;
        };
        row(QStringLiteral("Content Type"), cmbContentType);
        row(QStringLiteral("Content as Text"), edtContentText, btnContentTextParam);
        row(QStringLiteral("Content as File"), edtContentFile, btnContentFile);
        row(QStringLiteral("File Field"), edtWebFrmFileField, btnWebFrmFileField);
        row(QStringLiteral("Filename"), edtWebFrmFilename, btnWebFrmFilename);
        row(QStringLiteral("File"), edtWebFrmFile, btnWebFrmFile);
        row(QStringLiteral("Content Type"), edtWebFrmContentType, btnWebFrmContentType);
        row(QStringLiteral("Fields"), mmWebFrmFields, btnWebFrmFieldsParams);
        auto* codes = new QHBoxLayout;
        codes->addWidget(codeBox);
        auto* code = new QFormLayout;
        code->addRow(QStringLiteral("Success Code"), edtSuccessCode);
        code->addRow(lblSuccessCodeFault);
        codes->addLayout(code, 1);
        g->addLayout(codes, r, 0, 1, 3);
    }

    // --- File & Directory
    shtFileDir = AddNamedPage(pclSetup, "shtFileDir", QStringLiteral("File && Directory"));
    {
        auto* v = new QVBoxLayout(shtFileDir);
        cbxResetSourceArchiveBit = MakeCheck(shtFileDir, "cbxResetSourceArchiveBit",
                                             "Reset Source File Archive Bit On Success (WIN as Source)");
        auto* sub = new QHBoxLayout;
        cbxSubDir = MakeCheck(shtFileDir, "cbxSubDir", "Create Subdir, option");
        edtSubdirSetup = MakeEdit(shtFileDir, "edtSubdirSetup");
        btnSubdirSetup = Param(shtFileDir, "btnSubdirSetup", QStringLiteral("Subdirectory Parameters"));
        sub->addWidget(cbxSubDir);
        sub->addWidget(edtSubdirSetup, 1);
        sub->addWidget(btnSubdirSetup);
        v->addWidget(cbxResetSourceArchiveBit);
        v->addLayout(sub);
        v->addStretch(1);
    }

    // --- Rename
    TRenamePageSetup renameSetup;
    renameSetup.DirIfExist = false;
    renameSetup.SubDirNames = true;
    Rename = new TRenamePage(renameSetup, pclSetup);
    pclSetup->addTab(Rename, QStringLiteral("Rename"));

    // --- Common
    shtCommon = AddNamedPage(pclSetup, "shtCommon", QStringLiteral("Common"));
    {
        auto* f = new QFormLayout(shtCommon);
        cmbHTTPVersion = MakeCombo(shtCommon, "cmbHTTPVersion", {"10", "11"});
        cmbSSLMode = MakeCombo(shtCommon, "cmbSSLMode", {"No TLS/SSL Support", "Use TLS/SSL Support"});
        cmbSSLVersions = Named(new QComboBox(shtCommon), "cmbSSLVersions");
        FillTlsChoices(cmbSSLVersions, HttpTlsChoices());
        cbxUseCtrlInfo = MakeCheck(shtCommon, "cbxUseCtrlInfo", "Add Control Information to Log");
        cbxUseSSLSessionResumption =
            MakeCheck(shtCommon, "cbxUseSSLSessionResumption", "Use SSL Session Resumption");
        cbxUseDigestAuth = MakeCheck(shtCommon, "cbxUseDigestAuth", "Use Digest Authentication");
        cbxUseNTLMAuth = MakeCheck(shtCommon, "cbxUseNTLMAuth", "Use NTLM Authentication");
        cbxForceNTLMAuth = MakeCheck(shtCommon, "cbxForceNTLMAuth", "Force NTLM Authentication");
        cbxUseCompression = MakeCheck(shtCommon, "cbxUseCompression", "Use Compression");
        cbxUse100Continue = MakeCheck(shtCommon, "cbxUse100Continue", "Use 100 Continue");
        cbxStayConnected = MakeCheck(shtCommon, "cbxStayConnected", "Stay Connected");
        edtOutputRetries = MakeSpin(shtCommon, QStringLiteral("edtOutputRetries"), 0, 65535);
        edtOutputRetriesTime = MakeSpin(shtCommon, QStringLiteral("edtOutputRetriesTime"), 0, 65535);
        f->addRow(QStringLiteral("HTTP Version"), cmbHTTPVersion);
        f->addRow(QStringLiteral("Security Type"), cmbSSLMode);
        f->addRow(QStringLiteral("Security Method"), cmbSSLVersions);
        auto* boxes = new QGridLayout;
        QCheckBox* list[] = {
            cbxUseCtrlInfo,   cbxUseSSLSessionResumption, cbxUseDigestAuth,  cbxUseNTLMAuth,
            cbxForceNTLMAuth, cbxUseCompression,          cbxUse100Continue, cbxStayConnected};
        for (int i = 0; i < 8; ++i) boxes->addWidget(list[i], i / 2, i % 2);
        f->addRow(boxes);
        f->addRow(QStringLiteral("Retries after failure"), edtOutputRetries);
        f->addRow(QStringLiteral("Seconds between each retry"), edtOutputRetriesTime);
    }

    // --- Socket
    shtSocket = AddNamedPage(pclSetup, "shtSocket", QStringLiteral("Socket"));
    {
        auto* v = new QVBoxLayout(shtSocket);
        auto* f = new QFormLayout;
        edtDownloadSpeed = MakeSpin(shtSocket, QStringLiteral("edtDownloadSpeed"), 0, 2147483647);
        edtUploadSpeed = MakeSpin(shtSocket, QStringLiteral("edtUploadSpeed"), 0, 2147483647);
        edtSocketTimeOut = MakeSpin(shtSocket, QStringLiteral("edtSocketTimeOut"), 0, 2147483647);
        cbxUseIPv6 = MakeCheck(shtSocket, "cbxUseIPv6", "Use IPv6");
        f->addRow(QStringLiteral("Download Speed in KiBps (0 = Unlimited)"), edtDownloadSpeed);
        f->addRow(QStringLiteral("Upload Speed in KiBps (0 = Unlimited)"), edtUploadSpeed);
        f->addRow(QStringLiteral("Socket Timeout (ms)"), edtSocketTimeOut);
        f->addRow(cbxUseIPv6);
        auto* proxy = new QGroupBox(QStringLiteral(" HTTP Proxy "), shtSocket);
        auto* pf = new QFormLayout(proxy);
        cbxUseHTTPProxy = MakeCheck(proxy, "cbxUseHTTPProxy", "Use HTTP Proxy");
        cmbHTTPProxyAuth =
            MakeCombo(proxy, "cmbHTTPProxyAuth", {"No Authentication", "Basic", "Digest", "NTLM"});
        edtHTTPProxyHost = MakeEdit(proxy, "edtHTTPProxyHost");
        edtHTTPProxyPort = MakeSpin(proxy, QStringLiteral("edtHTTPProxyPort"), 0, 65535);
        edtHTTPProxyUsername = MakeEdit(proxy, "edtHTTPProxyUsername");
        edtHTTPProxyPassword = MakeEdit(proxy, "edtHTTPProxyPassword", true);
        pf->addRow(cbxUseHTTPProxy);
        pf->addRow(QStringLiteral("Authentication"), cmbHTTPProxyAuth);
        pf->addRow(QStringLiteral("Host"), edtHTTPProxyHost);
        pf->addRow(QStringLiteral("Port"), edtHTTPProxyPort);
        pf->addRow(QStringLiteral("Username"), edtHTTPProxyUsername);
        pf->addRow(QStringLiteral("Password"), edtHTTPProxyPassword);
        v->addLayout(f);
        v->addWidget(proxy);
        v->addStretch(1);
    }

    // --- Crypto, PGP
    TCryptoPagesSetup cryptoSetup;
    cryptoSetup.ContinueOnErrorBox = false;
    cryptoSetup.CipherModeRunsRule = false;
    cryptoSetup.PGPNotice = false;
    Crypto = new TCryptoPages(pclSetup, cryptoSetup);

    layout->addLayout(SaveCloseBar(this, btnSave, btnClose));

    const std::pair<QWidget*, const char*> bound[] = {
        {edtBaseUrl, "BaseUrl"},
        {edtUsername, "Username"},
        {cmbRequestType, "RequestType"},
        {cmbContentType, "ContentType"},
        {edtContentText, "ContentText"},
        {edtContentFile, "ContentFile"},
        {edtWebFrmFileField, "WebFrmFileField"},
        {edtWebFrmFilename, "WebFrmFilename"},
        {edtWebFrmFile, "WebFrmFile"},
        {edtWebFrmContentType, "WebFrmContentType"},
        {edtSuccessCode, "SuccessCode"},
        {cbxResetSourceArchiveBit, "ResetSourceArchiveBit"},
        {cbxSubDir, "SubDir"},
        {edtSubdirSetup, "DestDirSetup"},
        {cmbHTTPVersion, "HTTPVersion"},
        {cmbSSLMode, "SSLMode"},
        {cmbSSLVersions, "SSLVersions"},
        {cbxUseCtrlInfo, "UseCtrlInfo"},
        {cbxUseSSLSessionResumption, "UseSSLSessionResumption"},
        {cbxUseDigestAuth, "UseDigestAuth"},
        {cbxUseNTLMAuth, "UseNTLMAuth"},
        {cbxForceNTLMAuth, "ForceNTLMAuth"},
        {cbxUseCompression, "UseCompression"},
        {cbxUse100Continue, "Use100Continue"},
        {cbxStayConnected, "StayConnected"},
        {edtOutputRetries, "Retries"},
        {edtOutputRetriesTime, "RetriesTime"},
        {edtDownloadSpeed, "IncomingSpeedLimit"},
        {edtUploadSpeed, "OutgoingSpeedLimit"},
        {edtSocketTimeOut, "SocketTimeout"},
        {cbxUseIPv6, "UseIPv6"},
        {cbxUseHTTPProxy, "UseHTTPProxy"},
        {cmbHTTPProxyAuth, "HTTPProxyAuth"},
        {edtHTTPProxyHost, "HTTPProxyHost"},
        {edtHTTPProxyPort, "HTTPProxyPort"},
        {edtHTTPProxyUsername, "HTTPProxyUsername"},
    };
    for (const auto& [control, property] : bound) FBinding.Bind(control, property);
    FBinding.Bind(rgpSuccessCodeType, "SuccessCodeType");

    ConnectGuarded(this, btnSave, &QPushButton::clicked, "btnSaveClick", [this] { btnSaveClick(); });
    ConnectGuarded(this, btnClose, &QPushButton::clicked, "btnCloseClick", [this] { btnCloseClick(); });
    ConnectGuarded(this, btnSubdirSetup, &QToolButton::clicked, "btnSubdirSetupClick",
                   [this] { btnSubdirSetupClick(); });
    const std::pair<QToolButton*, QLineEdit*> params[] = {
        {btnContentTextParam, edtContentText},    {btnContentFile, edtContentFile},
        {btnWebFrmFileField, edtWebFrmFileField}, {btnWebFrmFilename, edtWebFrmFilename},
        {btnWebFrmFile, edtWebFrmFile},           {btnWebFrmContentType, edtWebFrmContentType}};
    for (const auto& [button, edit] : params) {
        QLineEdit* target = edit;
        ConnectGuarded(this, button, &QToolButton::clicked, "btnParamClick",
                       [this, target] { AppendParameter(target); });
    }
    ConnectGuarded(this, btnWebFrmFieldsParams, &QToolButton::clicked, "btnWebFrmFieldsParamsClick",
                   [this] { btnWebFrmFieldsParamsClick(); });
    connect(edtBaseUrl, &QLineEdit::textChanged, this, [this] { CheckFields(); });
    connect(edtSuccessCode, &QLineEdit::textChanged, this, [this] { CheckFields(); });
    connect(rgpSuccessCodeType, &QButtonGroup::idToggled, this, [this] { CheckFields(); });

    TDmHTTP defaults;
    LoadFrom(defaults);
    pclSetup->setCurrentIndex(0);
    resize(680, 560);
    KeepPlacement(*this);
}

void TfrmZuraDoAddHttpPut::LoadFrom(const TDmHTTP& m)
{
    FBinding.Load(&m);
    {
        const QSignalBlocker block(mmWebFrmFields);
        mmWebFrmFields->setPlainText(m.WebFrmFields()->Text());
    }
    edtPassword->setText(m.GetDecUserPassword());
    edtHTTPProxyPassword->setText(m.GetDecHTTPProxyPassword());
    Rename->LoadFrom(m);
    Crypto->LoadFrom(*m.Crypto());
    CheckFields();
}

bool TfrmZuraDoAddHttpPut::SaveTo(TDmHTTP& m, QString& error) const
{
    FBinding.Store(&m);
    // One field a line; blank lines carry nothing.
    TStringList fields;
    for (const QString& line : mmWebFrmFields->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) fields.Add(line);
    m.WebFrmFields()->Assign(fields);
    Rename->SaveTo(m);
    Crypto->SaveTo(*m.Crypto());
    return m.SetEncUserPassword(edtPassword->text(), &error) &&
           m.SetEncHTTPProxyPassword(edtHTTPProxyPassword->text(), &error);
}

QString TfrmZuraDoAddHttpPut::Summary(const TDmHTTP& m)
{
    return QStringLiteral("[HTTP]") + m.Username + QLatin1Char('@') + UrlWithoutPassword(m.BaseUrl);
}

void TfrmZuraDoAddHttpPut::CheckFields()
{
    const QString url = HttpUrlFault(edtBaseUrl->text());
    SetMatchColour(edtBaseUrl, url.isEmpty());
    SetReason(lblBaseUrlFault, url);
    const QString code =
        rgpSuccessCodeType->checkedId() == 1 ? SuccessCodeFault(edtSuccessCode->text()) : QString();
    SetMatchColour(edtSuccessCode, code.isEmpty());
    SetReason(lblSuccessCodeFault, code);
}

bool TfrmZuraDoAddHttpPut::CheckBeforeSave()
{
    auto refuse = [this](const QString& tab, const QString& text, QWidget* page, QWidget* focus) {
        return RefuseSave(pclSetup, tab + QStringLiteral(" tab: ") + text, page, focus);
    };
    CheckFields();
    const QString url = HttpUrlFault(edtBaseUrl->text());
    if (!url.isEmpty()) return refuse(QStringLiteral("Setup"), url, shtSetup, edtBaseUrl);
    if (rgpSuccessCodeType->checkedId() == 1) {
        const QString code = SuccessCodeFault(edtSuccessCode->text());
        if (!code.isEmpty()) return refuse(QStringLiteral("Request"), code, shtRequest, edtSuccessCode);
    }
    const QString tls =
        LegacyTlsFault(HttpTlsChoices(), StoredIndex(cmbSSLMode) > 0, StoredIndex(cmbSSLVersions));
    if (!tls.isEmpty()) return refuse(QStringLiteral("Common"), tls, shtCommon, cmbSSLVersions);
    const QString macro = SubDirSetupFault(edtSubdirSetup->text());
    if (cbxSubDir->isChecked() && !macro.isEmpty())
        return refuse(QStringLiteral("File & Directory"), macro, shtFileDir, edtSubdirSetup);
    const TPageFault crypto = Crypto->Fault();
    if (!crypto.Text.isEmpty())
        return refuse(pclSetup->tabText(pclSetup->indexOf(crypto.Page)), crypto.Text, crypto.Page,
                      crypto.Focus);
    return true;
}

void TfrmZuraDoAddHttpPut::btnSaveClick()
{
    if (!CheckBeforeSave()) return;
    ahpSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmZuraDoAddHttpPut::btnCloseClick()
{
    ahpSaveSetup = false;
    done(QDialog::Rejected);
}

void TfrmZuraDoAddHttpPut::reject()
{
    ahpSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAddHttpPut::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (ahpFirstShow) return;
    ahpFirstShow = true;
    for (QWidget* page : {shtFileDir, static_cast<QWidget*>(Rename), Crypto->shtCrypto, Crypto->shtPGP})
        pclSetup->setTabVisible(pclSetup->indexOf(page), ahpDestination);
    cbxResetSourceArchiveBit->setEnabled(ahpDestination);
}

void TfrmZuraDoAddHttpPut::btnSubdirSetupClick()
{
    PickSubDirParameter(this, edtSubdirSetup);
}

void TfrmZuraDoAddHttpPut::AppendParameter(QLineEdit* edit)
{
    TfrmOutputDirSetup picker(this);
    QString text = edit->text();
    if (PickParameter(picker, MacroListRename(), text)) edit->setText(text);
}

void TfrmZuraDoAddHttpPut::btnWebFrmFieldsParamsClick()
{
    TfrmOutputDirSetup picker(this);
    QString chosen;
    if (!PickParameter(picker, MacroListRename(), chosen)) return;
    // In place of the selection, or at the cursor.
    mmWebFrmFields->insertPlainText(chosen);
}
