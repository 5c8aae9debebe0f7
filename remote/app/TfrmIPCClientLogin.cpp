/*
 * Shows a modal dialog that picks a destination, connects the shared IPC client to it and reports
 * who answered, which RunIPCClientLogin turns into a yes or no. A connect attempt runs in stages;
 * a stage that fails writes its reason to the info box and leaves the buttons as they were, so the
 * user can try again. Full success swaps Connect and Close for OK. The outcome travels through
 * iclSaveSetup, not through the dialog's result code.
 */
#include "TfrmIPCClientLogin.h"

#include "DmGlobalRmt.h"
#include "DmIPCClient.h"
#include "FormStorage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmIPCClientLogin::TfrmIPCClientLogin(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmIPCClientLogin"));
    setWindowTitle(QStringLiteral(" IPC Login"));
    setMinimumSize(480, 225);
    auto* layout = new QVBoxLayout(this);
    gbxLogin = new QGroupBox(QStringLiteral(" Login Options "), this);
    gbxLogin->setObjectName(QStringLiteral("gbxLogin"));
    auto* grid = new QGridLayout(gbxLogin);
    grid->addWidget(new QLabel(QStringLiteral("Destination"), gbxLogin), 0, 0);
    cmbDestination = new QComboBox(gbxLogin);
    cmbDestination->setObjectName(QStringLiteral("cmbDestination"));
    grid->addWidget(cmbDestination, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Connection Info: "), gbxLogin), 1, 0, Qt::AlignTop);
    mmInfo = new QPlainTextEdit(gbxLogin);
    mmInfo->setObjectName(QStringLiteral("mmInfo"));
    mmInfo->setReadOnly(true);
    grid->addWidget(mmInfo, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(gbxLogin, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnConnect = new QPushButton(QStringLiteral("  C&onnect"), this);
    btnConnect->setObjectName(QStringLiteral("btnConnect"));
    btnConnect->setToolTip(QStringLiteral("Connect"));
    btnOK = new QPushButton(QStringLiteral("  &OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close & Exit"));
    buttons->addWidget(btnConnect);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    connect(btnConnect, &QPushButton::clicked, this, &TfrmIPCClientLogin::btnConnectClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmIPCClientLogin::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmIPCClientLogin::btnCloseClick);
    FormCreate();
    RestoreFormGeometry(*this);
}

// The dialog lives on the stack of RunIPCClientLogin, so its place is saved whichever way it
// ended.
TfrmIPCClientLogin::~TfrmIPCClientLogin()
{
    SaveFormGeometry(*this);
}

void TfrmIPCClientLogin::FormCreate()
{
    btnOK->hide();
}

void TfrmIPCClientLogin::btnConnectClick()
{
    // A retry starts from an empty box, or its text would follow that of the attempt before.
    mmInfo->clear();
    TDmIPCClient* client = DmIPCClient();
    // The list index is the destination id, 0 for the service and 1 for the application, so the
    // order in which RunIPCClientLogin adds the entries matters.
    if (client) client->SetIPCDestinationID(cmbDestination->currentIndex());
    if (!SetIPCClientServerName()) {
        mmInfo->appendPlainText(QStringLiteral("Connection Error:"));
        mmInfo->appendPlainText(QStringLiteral(" "));
        mmInfo->appendPlainText(QStringLiteral("Could not Init IPC Client"));
        return;
    }
    QString info;
    if (!StartIPCClient(info)) {
        mmInfo->appendPlainText(QStringLiteral("Connection not Successful:"));
        mmInfo->appendPlainText(QStringLiteral(" "));
        mmInfo->appendPlainText(info);
        return;
    }
    auto app = client->GetAppInfo(info);
    if (!app) {
        mmInfo->appendPlainText(info);
        return;
    }
    mmInfo->appendPlainText(QStringLiteral("Connection Successful, connected to:"));
    mmInfo->appendPlainText(QStringLiteral(" "));
    mmInfo->appendPlainText(QStringLiteral("- Hostname: ") + app->Hostname());
    mmInfo->appendPlainText((app->AppSrvVersion() ? QStringLiteral("- Service: ") : QStringLiteral("- Application: ")) +
                            app->AppName());
    mmInfo->appendPlainText(QStringLiteral("- Path: ") + app->AppExePath());
    btnClose->hide();
    btnConnect->hide();
    btnOK->show();
    btnOK->setDefault(true);
    // RunIPCClientLogin reads the index again after the dialog ends, so the choice is locked to
    // keep it equal to the host now connected.
    cmbDestination->setEnabled(false);
}

void TfrmIPCClientLogin::btnOKClick()
{
    iclSaveSetup = true;
    accept();
}

void TfrmIPCClientLogin::btnCloseClick()
{
    iclSaveSetup = false;
    QDialog::reject();
}

// Leaving this way after a successful connect still counts as no login, since only btnOKClick sets
// the flag to true.
void TfrmIPCClientLogin::reject()
{
    iclSaveSetup = false;
    QDialog::reject();
}

bool RunIPCClientLogin(QWidget* parent)
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmIPCClient* client = DmIPCClient();
    if (!g || !client) return false;
    TfrmIPCClientLogin dlg(parent);
    dlg.setWindowTitle(QStringLiteral(" Login to ") + g->ServerName + QStringLiteral(" Remote"));
    dlg.cmbDestination->addItem(g->ServerName + QStringLiteral(" Service"));
    dlg.cmbDestination->addItem(g->ServerName + QStringLiteral(" Application"));
    dlg.cmbDestination->setEnabled(g->MemLeak);
    const int stored = client->IPCDestinationID();
    // A stored 1 selects the application in memory-leak mode but gives 0, the service, without it;
    // a stored -1 or 2 gives 0 in either mode.
    dlg.cmbDestination->setCurrentIndex(g->MemLeak && stored >= 0 && stored <= 1 ? stored : 0);
    dlg.exec();
    if (!dlg.iclSaveSetup) return false;
    client->SetIPCDestinationID(dlg.cmbDestination->currentIndex());
    return true;
}
