#include "TfrmZuraDoAddHttpGet.h"

#include "DmHTTP.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

TfrmZuraDoAddHttpGet::TfrmZuraDoAddHttpGet(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmZuraDoAddHttpGet"));
    setWindowTitle(QStringLiteral("Add/Upd HTTP Get"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    pclSetup = Named(new QTabWidget(this), "pclSetup");

    auto* setup = Named(new QWidget(pclSetup), "shtSetup");
    auto* sv = new QVBoxLayout(setup);
    auto* g1 = new QGroupBox(QStringLiteral(" Setup 1 "), setup);
    auto* f1 = new QFormLayout(g1);
    EdtHost = Named(new QLineEdit(g1), "EdtHost");
    edtPort = MakeSpin(g1, QStringLiteral("edtPort"), 0, 65535);
    edtPath = Named(new QLineEdit(g1), "edtPath");
    f1->addRow(QStringLiteral("Host:"), EdtHost);
    f1->addRow(QStringLiteral("Port:"), edtPort);
    f1->addRow(QStringLiteral("Path:"), edtPath);
    QGroupBox* optionBox = nullptr;
    rgpGetId =
        MakeRadioGroup(setup, QStringLiteral("rgpGetId"), QStringLiteral(" Setup Option "),
                       {QStringLiteral("Setup method 1"), QStringLiteral("Setup method 2")}, &optionBox);
    auto* g2 = new QGroupBox(QStringLiteral(" Setup 2 "), setup);
    auto* f2 = new QFormLayout(g2);
    mmURLs = Named(new QPlainTextEdit(g2), "mmURLs");
    mmURLs->setToolTip(QStringLiteral("Direct file URLs, one per line"));
    mmURLs->setMinimumHeight(70);
    edtURLFile = Named(new QLineEdit(g2), "edtURLFile");
    edtURLFile->setReadOnly(true);
    edtURLFile->setToolTip(QStringLiteral("A local text file that lists file URLs"));
    edtURLFile->setContextMenuPolicy(Qt::CustomContextMenu);
    btnAddURLFile = Named(new QPushButton(QStringLiteral("..."), g2), "btnAddURLFile");
    btnAddURLFile->setToolTip(QStringLiteral("Add/Upd URL File"));
    btnDelURLFile = Named(new QPushButton(QStringLiteral("X"), g2), "btnDelURLFile");
    btnDelURLFile->setToolTip(QStringLiteral("Clear URL File"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(edtURLFile, 1);
    fileRow->addWidget(btnAddURLFile);
    fileRow->addWidget(btnDelURLFile);
    edtURLLink = Named(new QLineEdit(g2), "edtURLLink");
    edtURLLink->setToolTip(QStringLiteral("The web address of a text file that lists file URLs"));
    f2->addRow(QStringLiteral("URL List:"), mmURLs);
    f2->addRow(QStringLiteral("URL File:"), fileRow);
    f2->addRow(QStringLiteral("URL Link:"), edtURLLink);
    sv->addWidget(g1);
    sv->addWidget(optionBox);
    sv->addWidget(g2, 1);
    pclSetup->addTab(setup, QStringLiteral("Setup"));

    auto* security = Named(new QWidget(pclSetup), "shtSecurity");
    auto* tv = new QVBoxLayout(security);
    auto* https = new QGroupBox(QStringLiteral(" HTTPS Options "), security);
    auto* hf = new QFormLayout(https);
    cbxSSLMethod = Named(new QComboBox(https), "cbxSSLMethod");
    cbxSSLMethod->addItems({QStringLiteral("No TLS/SSL Support"), QStringLiteral("Use TLS/SSL Support")});
    cbxSSLVersions = Named(new QComboBox(https), "cbxSSLVersions");
    FillTlsChoices(cbxSSLVersions, HttpTlsChoices());
    hf->addRow(QStringLiteral("Method:"), cbxSSLMethod);
    hf->addRow(QStringLiteral("Versions:"), cbxSSLVersions);
    auto* user = new QGroupBox(QStringLiteral("User Options"), security);
    auto* uf = new QFormLayout(user);
    edtUsername = Named(new QLineEdit(user), "edtUsername");
    edtPassword = Named(new QLineEdit(user), "edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    uf->addRow(QStringLiteral("Username:"), edtUsername);
    uf->addRow(QStringLiteral("Password:"), edtPassword);
    tv->addWidget(https);
    tv->addWidget(user);
    tv->addStretch(1);
    pclSetup->addTab(security, QStringLiteral("Security"));

    auto* common = Named(new QWidget(pclSetup), "shtCommon");
    auto* cv = new QVBoxLayout(common);
    cbxUseCtrlInfo =
        Named(new QCheckBox(QStringLiteral("Add Control Information to Log"), common), "cbxUseCtrlInfo");
    cv->addWidget(cbxUseCtrlInfo);
    cv->addStretch(1);
    pclSetup->addTab(common, QStringLiteral("Common"));

    auto* socket = Named(new QWidget(pclSetup), "shtSocket");
    auto* kf = new QFormLayout(socket);
    cbxUseIPv6 = Named(new QCheckBox(QStringLiteral("Use IPv6"), socket), "cbxUseIPv6");
    edtDownloadSpeed = MakeSpin(socket, QStringLiteral("edtDownloadSpeed"), 0, 2147483647);
    edtUploadSpeed = MakeSpin(socket, QStringLiteral("edtUploadSpeed"), 0, 2147483647);
    edtSocketTimeOut = MakeSpin(socket, QStringLiteral("edtSocketTimeOut"), 0, 2147483647);
    kf->addRow(cbxUseIPv6);
    kf->addRow(QStringLiteral("Download Speed in KiBps (0 = Unlimited):"), edtDownloadSpeed);
    kf->addRow(QStringLiteral("Upload Speed in KiBps (0 = Unlimited):"), edtUploadSpeed);
    kf->addRow(QStringLiteral("Socket Timeout in ms:"), edtSocketTimeOut);
    pclSetup->addTab(socket, QStringLiteral("Socket"));

    auto* advanced = Named(new QWidget(pclSetup), "shtAdvanced");
    auto* af = new QFormLayout(advanced);
    edtLinksFilter = Named(new QLineEdit(advanced), "edtLinksFilter");
    af->addRow(QStringLiteral("Links Filter:"), edtLinksFilter);
    pclSetup->addTab(advanced, QStringLiteral("Advanced"));
    pclSetup->setCurrentIndex(0);
    layout->addWidget(pclSetup, 1);

    auto* bottom = new QHBoxLayout;
    btnAdd = Named(new QPushButton(QStringLiteral(" &Save"), this), "btnAdd");
    btnAdd->setToolTip(QStringLiteral("Save Setup & Close"));
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnAdd);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    auto* menu = new QMenu(this);
    OpenFolder1 = menu->addAction(QStringLiteral("Open Folder"));
    OpenFolder1->setObjectName(QStringLiteral("OpenFolder1"));

    FBinding.Bind(edtPort, "Port");
    FBinding.Bind(rgpGetId, "GetId");
    FBinding.Bind(edtURLLink, "LinkURLs");
    FBinding.Bind(cbxSSLMethod, "SSLMode");
    FBinding.Bind(cbxSSLVersions, "SSLVersions");
    FBinding.Bind(edtUsername, "Username");
    FBinding.Bind(cbxUseCtrlInfo, "UseCtrlInfo");
    FBinding.Bind(cbxUseIPv6, "UseIPv6");
    FBinding.Bind(edtDownloadSpeed, "IncomingSpeedLimit");
    FBinding.Bind(edtUploadSpeed, "OutgoingSpeedLimit");
    FBinding.Bind(edtSocketTimeOut, "SocketTimeout");
    FBinding.Bind(edtLinksFilter, "LinksFilter");

    connect(cbxSSLMethod, &QComboBox::currentIndexChanged, this, [this] { cbxSSLMethodChange(); });
    connect(btnAddURLFile, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddURLFileClick", [this] { btnAddURLFileClick(); }); });
    connect(btnDelURLFile, &QPushButton::clicked, this, [this] { edtURLFile->clear(); });
    connect(edtURLFile, &QLineEdit::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(edtURLFile->mapToGlobal(p)); });
    connect(OpenFolder1, &QAction::triggered, this,
            [this] { GuardedSlot("OpenFolder1Click", [this] { OpenFolder1Click(); }); });
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddClick", [this] { btnAddClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        ahgSaveSetup = false;
        reject();
    });
    resize(560, 480);
    KeepPlacement(*this);
}

void TfrmZuraDoAddHttpGet::LoadFromModule(const TDmHTTP& module)
{
    FBinding.Load(&module);
    EdtHost->setText(module.Address);
    edtPath->setText(module.Path());
    mmURLs->setPlainText(CommaTextToLines(module.ListURLs));
    edtURLFile->setText(module.FileURLs);
    edtPassword->setText(module.GetDecUserPassword());
    cbxSSLMethodChange();
}

bool TfrmZuraDoAddHttpGet::StoreToModule(TDmHTTP& module, QString& error) const
{
    FBinding.Store(&module);
    module.Address = EdtHost->text().trimmed();
    module.SetPath(edtPath->text());
    module.ListURLs = LinesToCommaText(mmURLs->toPlainText());
    module.FileURLs = edtURLFile->text();
    return module.SetEncUserPassword(edtPassword->text(), &error);
}

void TfrmZuraDoAddHttpGet::cbxSSLMethodChange()
{
    cbxSSLVersions->setEnabled(cbxSSLMethod->currentIndex() > 0);
}

QString TfrmZuraDoAddHttpGet::Fault() const
{
    if (rgpGetId->checkedId() == 1) {
        if (mmURLs->toPlainText().trimmed().isEmpty() && edtURLFile->text().trimmed().isEmpty() &&
            edtURLLink->text().trimmed().isEmpty())
            return QStringLiteral("Setup method 2 needs a URL List, a URL File or a URL Link");
    } else if (EdtHost->text().trimmed().isEmpty()) {
        return QStringLiteral("Setup method 1 needs a Host");
    }
    return LegacyTlsFault(HttpTlsChoices(), cbxSSLMethod->currentIndex() > 0, cbxSSLVersions->currentIndex());
}

void TfrmZuraDoAddHttpGet::btnAddClick()
{
    if (ShowFault(Fault())) return;
    ahgSaveSetup = true;
    accept();
}

void TfrmZuraDoAddHttpGet::btnAddURLFileClick()
{
    const QString current = edtURLFile->text().trimmed();
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen = EditorPrompt().ChooseOpenFile(this, QStringLiteral("URL File"), start,
                                                         QStringLiteral("URL File (*.txt)"));
    if (!chosen.isEmpty()) edtURLFile->setText(chosen);
}

void TfrmZuraDoAddHttpGet::OpenFolder1Click()
{
    const QString file = edtURLFile->text().trimmed();
    if (file.isEmpty()) return;
    const QString folder = QFileInfo(file).absolutePath();
    if (!EditorPrompt().OpenUrl(QUrl::fromLocalFile(folder)))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The folder could not be opened: ") + folder);
}
