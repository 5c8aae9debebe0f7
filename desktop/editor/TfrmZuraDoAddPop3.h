#pragma once

#include "FilterParts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDmPOP3;
class TPortKnockPage;
class TSocksPage;
class TWebTunnelPage;

// " Add/Upd POP3": the settings of a POP3 source on the module's copy.
class TfrmZuraDoAddPop3 : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddPop3(QWidget* parent = nullptr);

    bool AddPop3Dir = false;
    QTabWidget* pclSetup;
    QLineEdit* EdtHost;
    QSpinBox* edtPort;
    QLineEdit* EdtUsername;
    QLineEdit* EdtPassword;
    QCheckBox* cbxSaveTextBodyToFile;
    QCheckBox* cbxSaveHtmlBodyToFile;
    QCheckBox* cbxSaveMsgPartToFile;
    QCheckBox* cbxSaveAttachmenstToFile;
    QCheckBox* cbxAddAttMsgPrefix;
    QComboBox* cbxSecType;
    QComboBox* cbxSecMethod;
    QCheckBox* cbxAdvStrVar1;
    QCheckBox* cbxSenderAsBodyPrefix;
    QCheckBox* cbxSenderAsMsgPartsPrefix;
    QCheckBox* cbxSenderAsAttPrefix;
    QCheckBox* cbxPOP3UseIPv6;
    QSpinBox* edtPOP3DownloadSpeed;
    QSpinBox* edtPOP3UploadSpeed;
    QSpinBox* edtPOP3SocketTimeOut;
    TSocksPage* Socks;
    TWebTunnelPage* WebTunnel;
    TPortKnockPage* PortKnock;
    QPushButton* btnAdd;
    QPushButton* btnClose;

    void LoadFromModule(const TDmPOP3& module);
    // False with the reason when a secret cannot be stored.
    bool StoreToModule(TDmPOP3& module, QString& error) const;
    void btnAddClick();
    void cbxSecTypeChange();
    // The first reason the values on screen cannot be saved; empty when they can.
    QString Fault() const;

private:
    TPropertyBinding FBinding;
};
