#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TDmFTPSrv;
class THotLogger;

// " Corventa - Basic - Ftp Server Setup": the built-in FTP server, edited on
// the caller's copy; nothing reaches the running server before Save.
class TfrmFtpSrvSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFtpSrvSetup(QWidget* parent = nullptr);
    ~TfrmFtpSrvSetup() override;

    // The working copy of the server's logger, which "Setup Log" edits.
    std::unique_ptr<THotLogger> fssLogger;
    bool fssUseWinValidation = false;
    bool SaveFtpSrvSetup = false;
    bool SaveFtpSrvLogSetup = false;

    QTabWidget* pclFtpSrv;
    QCheckBox* cbxFtpSrvEna;
    QGroupBox *gbxServer, *gbxSecurity, *gbxUser, *gbxVerify, *gbxLog;
    QLineEdit* edtFtpSrvBoundIp;
    QSpinBox *edtFtpSrvBoundPort, *edtFtpSrvBoundDataPort, *edtFtpSrvMaxConnections;
    QCheckBox* cbxFtpSrvCompressor;
    QComboBox *cbxFtpSrvSecType, *cbxFtpSrvSecMethod;
    QLineEdit *edtFtpSrvCertKeyFile, *edtFtpSrvPrivateKeyFile, *edtFtpSrvRootCertKeyFile;
    QToolButton *btnCertKeyFile, *btnPrivateKeyFile, *btnRootCertKeyFile;
    QToolButton *btnClearCertKeyFile, *btnClearPrivateKeyFile, *btnClearRootCertKeyFile;
    QLineEdit* edtFtpSrvPrivateKeyPassword;
    QCheckBox *cbxFtpSrvVerifyPeer, *cbxFtpSrvFailNoPeerCert, *cbxFtpSrvVerifyClientOnce;
    QLineEdit *edtFtpSrvGUsername, *edtFtpSrvGPassword, *edtFtpSrvGHomeDir;
    QToolButton* btnFtpSrvAddGHomeDir;
    QCheckBox *cbxFtpSrvAnonymousLogin, *cbxFtpSrvAnonymousCheck, *cbxFtpSrvGRead, *cbxFtpSrvGWrite;
    QPushButton* btnFtpSrvSetupLog;
    QPushButton *btnSave, *btnClose;

    void LoadFrom(bool useServer, const TDmFTPSrv& module);
    // The controls into the copy (the logger only when its setup was
    // confirmed); false with the reason when a password cannot be stored.
    bool StoreTo(bool& useServer, TDmFTPSrv& module, QString& error) const;

    // The text the security notice shows.
    static QString TlsNoticeText();

    void cbxFtpSrvEnaClick();
    void cbxFtpSrvSecTypeChange();
    void btnFtpSrvAddGHomeDirClick();
    void btnFtpSrvSetupLogClick();
    // Refuses an address, port or home folder the server could not use,
    // and asks before the server listens beyond this machine without TLS.
    void btnSaveClick();
    void btnCloseClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void BrowseKeyFile(QLineEdit* field);
    void SetHomeDir(const QString& folder);
    void ColourIp();
    bool FLoading = false;
};

// Why the FTP server cannot be published so, empty when it can.
QString FtpSetupFault(const QString& address, int port, const QString& homeDir, const QString& user,
                      const QString& password, bool anonymous);
