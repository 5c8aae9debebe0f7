#pragma once

#include "FilterParts.h"

#include <QDialog>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDmHTTP;

// "Add/Upd HTTP Get": method 1 reads a page and fetches what its links
// name; method 2 fetches the URLs of a list, a local file or a file on the web.
class TfrmZuraDoAddHttpGet : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddHttpGet(QWidget* parent = nullptr);

    bool ahgSaveSetup = false;
    QTabWidget* pclSetup;
    QLineEdit* EdtHost;
    QSpinBox* edtPort;
    QLineEdit* edtPath;
    QButtonGroup* rgpGetId;
    QPlainTextEdit* mmURLs;
    QLineEdit* edtURLFile;
    QPushButton* btnAddURLFile;
    QPushButton* btnDelURLFile;
    QAction* OpenFolder1;
    QLineEdit* edtURLLink;
    QComboBox* cbxSSLMethod;
    QComboBox* cbxSSLVersions;
    QLineEdit* edtUsername;
    QLineEdit* edtPassword;
    QCheckBox* cbxUseCtrlInfo;
    QCheckBox* cbxUseIPv6;
    QSpinBox* edtDownloadSpeed;
    QSpinBox* edtUploadSpeed;
    QSpinBox* edtSocketTimeOut;
    QLineEdit* edtLinksFilter;
    QPushButton* btnAdd;
    QPushButton* btnClose;

    void LoadFromModule(const TDmHTTP& module);
    bool StoreToModule(TDmHTTP& module, QString& error) const;
    QString Fault() const;
    void btnAddClick();
    void btnAddURLFileClick();
    void OpenFolder1Click();
    void cbxSSLMethodChange();

private:
    TPropertyBinding FBinding;
};
