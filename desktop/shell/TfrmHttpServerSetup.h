#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TDmHTTPSrv;
class TDmHTTPUser;

// " Http Server Setup": the built-in HTTP status server and the web user of
// the rule selected at the opening. The settings are edited on copies;
// Apply and Default put a template into the running server at once, and
// Close without Save takes the templates back to those of the opening.
class TfrmHttpServerSetup : public QDialog {
    Q_OBJECT
public:
    // live: the running module that Apply and Default act on.
    explicit TfrmHttpServerSetup(TDmHTTPSrv* live, QWidget* parent = nullptr);
    ~TfrmHttpServerSetup() override;

    bool hssFirstShow = false;
    bool hssSaveSetup = false;
    bool hssRestartNeeded = false;

    QTabWidget* pclHttpSetup;
    QWidget *shtServerSetup, *shtHead, *shtBodyTop, *shtBodyBottom;
    QCheckBox* cbxHttpServer;
    QLineEdit* edtHttpBoundIp;
    QSpinBox* edtHttpBoundPort;
    QCheckBox* cbxHttpRootDir;
    QLineEdit* edtHttpRootDir;
    QToolButton* btnHttpRootDir;
    QLineEdit *edtGHttpUsername, *edtGHttpPassword;
    QWidget* gbxRule;
    QLineEdit *edtHttpUsername, *edtHttpPassword;
    QCheckBox *cbxHttpEnaExecute, *cbxHttpEnaHold, *cbxHttpEnaClearRTLog, *cbxHttpEnaClearRTLogs, *cbxHttpHideRule;
    QPlainTextEdit *mmGHead, *mmGBodyTop, *mmGBodyBot;
    QCheckBox* cbxHttpGDebug;
    QPushButton *btnClose, *btnSave, *btnApply, *btnDefault;

    // user: the rule's web user, nullptr when no rule is selected (its part
    // is disabled then).
    void LoadFrom(bool useServer, const TDmHTTPSrv& module, const TDmHTTPUser* user);
    // The controls into the copies; false with the reason when a password
    // cannot be stored.
    bool StoreTo(bool& useServer, TDmHTTPSrv& module, TDmHTTPUser* user, QString& error) const;
    // Sets the live module's templates and debug switch back to those of
    // the opening.
    void RestoreLive();

    void btnApplyClick();
    void btnDefaultClick();
    // Refuses what would publish the server unsafely or not at all; asks
    // before the server listens beyond this machine.
    void btnSaveClick();
    void btnCloseClick();
    void btnHttpRootDirClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void PageChanged(int index);
    void ColourIp();
    TDmHTTPSrv* FLive;
    QStringList FHead, FBodyTop, FBodyBottom;
    bool FUseDebug = false;
    bool FLoaded = false;
};

// Why the server cannot be published on this address and port, empty when
// it can: an IP address, a port from 1, and outside loopback a common user
// name and password.
QString HttpAddressFault(const QString& address, int port, const QString& user, const QString& password);
// The built-in body top with the program's file name.
QString DefaultHttpBodyTopOfProgram();
