#pragma once

// The console's connection dialog: pick the host, connect, see what
// answered. It connects the global IPC client itself; OK appears only once
// a host has answered who it is.

#include <QDialog>

class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;

class TfrmIPCClientLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmIPCClientLogin(QWidget* parent = nullptr);
    ~TfrmIPCClientLogin() override;

    bool iclSaveSetup = false;

    QGroupBox* gbxLogin;
    QComboBox* cmbDestination;
    QPlainTextEdit* mmInfo;
    QPushButton* btnConnect;
    QPushButton* btnOK;
    QPushButton* btnClose;

    void FormCreate();
    void btnConnectClick();
    void btnOKClick();
    void btnCloseClick();

protected:
    void reject() override;  // Escape and the close box: no success
};

// Opens the dialog modally for the console: the host list enabled only in
// the memory-leak mode, else fixed on the service. True when it ended with
// OK (the client then connected and its destination set).
bool RunIPCClientLogin(QWidget* parent);
