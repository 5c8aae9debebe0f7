#pragma once

#include "FilterParts.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class TDmSFTP;
class TPortKnockPage;
class TRemoteFileDirPage;
class TRenamePage;
class TCryptoPages;
class TSetupTask;
class TSftpClient;
class TSocksPage;
class TWebTunnelPage;
struct TRemoteSharedPages;
struct TSftpTestOutcome;

// " Add/Upd SFTP": the settings of one TDmSFTP (the rule's SFTP source or
// one SFTP destination, asfDestination) on the caller's copy, the SSH twin
// of the FTP setup. Connect tests the values on screen on a worker thread;
// a host key trusted there enters the known_hosts store only through
// StoreTrustedKey after Save.
class TfrmZuraDoAddSFtp : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddSFtp(QWidget* parent = nullptr);
    ~TfrmZuraDoAddSFtp() override;

    bool asfDestination = false;
    bool asfSaveSetup = false;
    bool asfFirstShow = false;

    bool LoadFrom(const TDmSFTP& module, QString& error);
    bool SaveTo(TDmSFTP& module, QString& error) const;
    QString Fault() const;
    // Writes the host key trusted in this dialog to the store (nothing when
    // none was); false with the reason.
    bool StoreTrustedKey(QString& error) const;
    QString TrustedKeyEntry() const { return FTrustedEntry; }

    QTabWidget* pclAddSFtp;
    QWidget *shtSetup, *shtCommon, *shtSecurity, *shtSocket, *shtCrypto = nullptr, *shtPGP = nullptr;
    TRemoteFileDirPage* shtFileDir;
    TRenamePage* shtRename;
    TCryptoPages* CryptoPages;
    TSocksPage* shtSocks;
    TWebTunnelPage* shtWebTunnel;
    TPortKnockPage* shtPortKnock;
    QGroupBox *gbxSetup, *gbxCommon, *gbxRetry, *gbxAuth, *gbxSecurity, *gbxSecurityKey, *gbxCiphers, *gbxSocket;
    QLineEdit *EdtSFtpHost, *EdtSFtpUsername, *EdtSFtpPassword, *EdtSFtpDirectory, *edtSFtpAccountInfo;
    QSpinBox* edtSFtpPort;
    QTabWidget* pclDebug;
    QPlainTextEdit *mmInfo, *mmControl;
    QCheckBox *cbxSFtpAutoAdjustTransferBlock, *cbxUseTmpExt, *cbxSFtpAppendData, *cbxSFtpResumeData,
        *cbxSFtpUseAscii, *cbxAdjustFileTimes, *cbxSFtpStayConnected, *cbxUseCtrlInfo, *cbxSuppressAdditionalOp,
        *cbxSFtpAuthPassword, *cbxSFtpAuthKeyboard;
    QSpinBox *edtSFtpPipelineLength, *edtOutputRetries, *edtOutputRetriesTime;
    QCheckBox* cbxSFTP[7];
    QCheckBox *cbxSFtpAutoAdjustCiphers, *cbxSFtpRestrictAlgorithms;
    QComboBox* cmbSFtpCipherMode;
    QLineEdit *edtPublicKeyFile, *edtPrivateKeyFile, *edtPrivateKeyPassword;
    QToolButton *btnAddPublicKeyFile, *btnDelPublicKeyFile, *btnAddPrivateKeyFile, *btnDelPrivateKeyFile;
    QListWidget* lbxSSHCiphers;
    QSpinBox *edtSFtpKeepAlivePeriod, *edtSFtpDownloadSpeed, *edtSFtpUploadSpeed, *edtSFtpSocketTimeOut,
        *edtSFtpCommandTimeout;
    QCheckBox* cbxSFtpIPv6;
    QPushButton *btnClose, *btnBtnSave, *btnConnect, *btnClear;
    QStatusBar* StatusBar;
    TSetupTask* Task;

    // The first-show setup of the use (pages, enabled boxes); once.
    void FormShow();
    void btnBtnSaveClick();
    void btnCloseClick();
    void btnClearClick();
    void btnConnectClick();
    void btnAddKeyFileClick(QLineEdit* field);
    void ShowEncryptionAlgorithms();
    bool TestConnected() const { return FConnected; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void BuildSetupPage();
    void BuildCommonPage();
    void BuildSecurityPage();
    void BuildSocketPage();
    void StartTest();
    void TestDone(const TSftpTestOutcome& outcome);
    void ShowConnected();
    void ShowDisconnected();
    QList<QWidget*> LockedGroups() const;
    TRemoteSharedPages SharedPages() const;
    void Info(const QString& line);
    TPropertyBinding FBinding, FDestBinding, FSourceBinding;
    std::unique_ptr<TSftpClient> FClient;  // the test's own client
    QString FTrustedSha256, FTrustedEntry;
    bool FConnected = false;
    std::shared_ptr<std::atomic<bool>> FCancel;
};
