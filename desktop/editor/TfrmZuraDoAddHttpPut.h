#pragma once

#include "FilterParts.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TCryptoPages;
class TDmHTTP;
class TRenamePage;

// Why a destination URL cannot be used (empty when it can): it must read as
// an http or https address with a host; without a scheme curl takes http.
QString HttpUrlFault(const QString& url);
// Why a custom success code text cannot be used: each code of the ","/";"
// list must be a number from 100 to 599.
QString SuccessCodeFault(const QString& codes);
// The URL for the screen and the entry text: a password written into it
// ("user:password@") is left out.
QString UrlWithoutPassword(const QString& url);

// The HTTP upload destination setup (" Add/Upd HTTP"): one TDmHTTP edited on
// the caller's copy. LoadFrom fills the controls under signal blockers, Save
// checks what would not work and only then ends with ahpSaveSetup set,
// SaveTo writes the controls back (passwords scrambled).
class TfrmZuraDoAddHttpPut : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddHttpPut(QWidget* parent = nullptr);

    bool ahpSaveSetup = false;
    bool ahpFirstShow = false;
    // Set by the adder: the destination tabs and the archive-bit box.
    bool ahpDestination = false;

    void LoadFrom(const TDmHTTP& module);
    bool SaveTo(TDmHTTP& module, QString& error) const;
    // "[HTTP]" user "@" URL, the URL without a password in it.
    static QString Summary(const TDmHTTP& module);

    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtRequest, *shtFileDir, *shtCommon, *shtSocket;
    // Setup
    QLineEdit *edtBaseUrl, *edtUsername, *edtPassword;
    QLabel* lblBaseUrlFault;
    QComboBox* cmbRequestType;
    // Request
    QComboBox* cmbContentType;
    QLineEdit *edtContentText, *edtContentFile, *edtWebFrmFileField, *edtWebFrmFilename, *edtWebFrmFile,
        *edtWebFrmContentType;
    QToolButton *btnContentTextParam, *btnContentFile, *btnWebFrmFileField, *btnWebFrmFilename,
        *btnWebFrmFile, *btnWebFrmContentType, *btnWebFrmFieldsParams;
    QPlainTextEdit* mmWebFrmFields;
    QButtonGroup* rgpSuccessCodeType;
    QLineEdit* edtSuccessCode;
    QLabel* lblSuccessCodeFault;
    // File & Directory
    QCheckBox *cbxResetSourceArchiveBit, *cbxSubDir;
    QLineEdit* edtSubdirSetup;
    QToolButton* btnSubdirSetup;
    // Rename, Common
    TRenamePage* Rename;
    QComboBox *cmbHTTPVersion, *cmbSSLMode, *cmbSSLVersions;
    QCheckBox *cbxUseCtrlInfo, *cbxUseSSLSessionResumption, *cbxUseDigestAuth, *cbxUseNTLMAuth,
        *cbxForceNTLMAuth, *cbxUseCompression, *cbxUse100Continue, *cbxStayConnected;
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
    // Socket
    QSpinBox *edtDownloadSpeed, *edtUploadSpeed, *edtSocketTimeOut;
    QCheckBox *cbxUseIPv6, *cbxUseHTTPProxy;
    QComboBox* cmbHTTPProxyAuth;
    QLineEdit* edtHTTPProxyHost;
    QSpinBox* edtHTTPProxyPort;
    QLineEdit *edtHTTPProxyUsername, *edtHTTPProxyPassword;
    // Crypto, PGP
    TCryptoPages* Crypto;

    QPushButton* btnSave;
    QPushButton* btnClose;

    void btnSaveClick();
    void btnCloseClick();
    void btnSubdirSetupClick();
    // The parameter buttons of the request texts: the chosen parameter is
    // appended to the edit's text.
    void AppendParameter(QLineEdit* edit);
    void btnWebFrmFieldsParamsClick();
    // The URL and success code turn red while they cannot be used.
    void CheckFields();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    bool CheckBeforeSave();
    TPropertyBinding FBinding;
};
