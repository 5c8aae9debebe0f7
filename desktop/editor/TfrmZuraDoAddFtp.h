#pragma once

#include "FilterParts.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class TdmFTP;
class TPortKnockPage;
class TRemoteFileDirPage;
class TRenamePage;
class TCryptoPages;
class TSetupTask;
class TSocksPage;
class TWebTunnelPage;
struct TFtpTestOutcome;
struct TRemoteSharedPages;

// " Add/Upd FTP": the settings of one TdmFTP, the rule's FTP source or one
// FTP destination (aftDestination), edited on the caller's copy. LoadFrom
// fills the controls, Save checks and ends with aftSaveSetup set, SaveTo
// writes them back (a destination's values only for a destination, Resume
// only for the source). Connect tests the values on screen with a client of
// the dialog's own on a worker thread; a certificate trusted there is
// pinned only by SaveTo.
class TfrmZuraDoAddFtp : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddFtp(QWidget* parent = nullptr);
    ~TfrmZuraDoAddFtp() override;

    bool aftDestination = false;
    bool aftSaveSetup = false;
    bool FirstShow = false;

    // False with the reason when the stored rename tables cannot be read.
    bool LoadFrom(const TdmFTP& module, QString& error);
    bool SaveTo(TdmFTP& module, QString& error) const;
    // The first reason the values on screen cannot be saved; empty when they can.
    QString Fault() const;

    QTabWidget* pclAddFtp;
    QWidget *shtSetup, *shtCommon, *shtSecurity, *shtSocket, *shtVerify, *shtCrypto = nullptr, *shtPGP = nullptr;
    TRemoteFileDirPage* shtFileDir;
    TRenamePage* shtRename;
    TCryptoPages* CryptoPages;
    TSocksPage* shtSocks;
    TWebTunnelPage* shtWebTunnel;
    TPortKnockPage* shtPortKnock;
    // Setup
    QGroupBox* gbxSetup;
    QLineEdit *edtFtpHost, *edtFtpUsername, *edtFtpPassword, *edtFtpDirectory, *edtFtpAccountInfo;
    QSpinBox* edtFtpPort;
    QCheckBox *cbxFtpPassive, *cbxExtLogging;
    QTabWidget* pclDebug;
    QPlainTextEdit *mmInfo, *mmControl;
    QLabel *LEDSHA1, *LEDMD5, *LEDCRC, *LEDResume, *LEDMLST, *LEDMDTM, *LEDUTF8, *LEDHOST;
    // Common
    QGroupBox *gbxCommon, *gbxRetry;
    QCheckBox *cbxFtpResumeData, *cbxFtpAppendData, *cbxUseTmpExt, *cbxFtpCompressor, *cbxFtpMLSD, *cbxFtpUseAscii,
        *cbxFtpEncDataChannel, *cbxFTPAdjustFileTimes, *cbxFtpStayConnected, *cbxFTPUseSizeCmd, *cbxFTPUseFeatCmd,
        *cbxFTPUseAdjustPasvAddress, *cbxUseCtrlInfo, *cbxUseGetFileTime;
    QLineEdit* edtVirtualHostname;
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
    // Security
    QGroupBox *gbxFtps, *gbxServerCert, *gbxClientCert;
    QComboBox *cbxFtpSSLMethod, *cbxFtpSSLVersions;
    QCheckBox *cbxFtpCertIsValid, *cbxFtpCertIsSelfSigned, *cbxFtpVerifyClientOnce, *cbxSSLUseSessionResumption;
    QLineEdit *edtFtpCertFile, *edtFtpCertFilePassword;
    QToolButton *btnCertFile, *btnDelCertFile;
    QLabel* lblPinned;
    // Socket
    QGroupBox *gbxSocket, *gbxProxy;
    QSpinBox *edtFtpBufferSize, *edtFtpTransferTimeOut, *edtFtpConnectTimeOut, *edtFtpListenTimeOut,
        *edtFtpDownloadSpeed, *edtFtpUploadSpeed, *edtFtpTransferKeepAlivePeriod, *edtProxyPort;
    QCheckBox *cbxFtpIPv6, *cbxUseProxySettingsForDataChannel;
    QComboBox* cmbProxyType;
    QLineEdit *EdtProxyHost, *edtProxyUsername, *edtProxyPassword;
    // Verify
    QGroupBox* gbxVerify;
    QCheckBox *cbxVerifyActive, *cbxVerifyLogCRC, *cbxVerifyDeleteIfFail;
    QComboBox* cmbVerifyAlgorithm;
    // Bottom
    QPushButton *btnClose, *btnBtnSave, *btnConnect, *btnClear;
    QStatusBar* StatusBar;
    TSetupTask* Task;

    // The first-show setup of the use (pages, enabled boxes); once.
    void FormShow();
    void btnBtnSaveClick();
    void btnCloseClick();
    void btnClearClick();
    void btnConnectClick();
    void cbxFtpSSLMethodChange();
    void btnCertFileClick();
    // The test's state: a live test connection (Connect reads "Disconnect").
    bool TestConnected() const { return FConnected; }
    // The fingerprint the person trusted in this dialog (pinned by SaveTo).
    QString TrustedFingerprint() const { return FTrusted; }

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void BuildSetupPage();
    void BuildCommonPage();
    void BuildSecurityPage();
    void BuildSocketPage();
    void BuildVerifyPage();
    void StartTest();
    void TestDone(const TFtpTestOutcome& outcome);
    void ShowConnected();
    void ShowDisconnected();
    TRemoteSharedPages SharedPages() const;
    void Info(const QString& line);
    QList<QWidget*> LockedGroups() const;
    TPropertyBinding FBinding, FDestBinding, FSourceBinding, FVerifyBinding;
    QStringList FStoredPins;
    QString FTrusted;
    bool FConnected = false;
    bool FLoading = false;
    std::unique_ptr<TdmFTP> FTest;  // the test's own module: its client, set from the controls
    std::shared_ptr<std::atomic<bool>> FCancel;
};
