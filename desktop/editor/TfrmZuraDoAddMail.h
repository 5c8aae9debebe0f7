#pragma once

#include "FilterParts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TCryptoPages;
class TDmSMTP;
class TMailConnectionPages;
class TRenamePage;

// The mail destination setup (" Add/Upd SMTP"): one TDmSMTP edited on the
// caller's copy. LoadFrom fills the controls under signal blockers, Save
// checks what would not work and only then ends with asmSaveSetup set,
// SaveTo writes the controls back (passwords scrambled).
class TfrmZuraDoAddMail : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddMail(QWidget* parent = nullptr);

    bool asmSaveSetup = false;

    void LoadFrom(const TDmSMTP& module);
    // False with error when a password could not be scrambled.
    bool SaveTo(TDmSMTP& module, QString& error) const;
    // The entry's text after its id: "[SMTP]" user "@" host ":" port.
    static QString Summary(const TDmSMTP& module);

    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtCommon;
    // Setup
    QLineEdit *edtFrom, *edtTo, *edtCc, *edtBcc, *edtSubject;
    QToolButton* btnAddSubjectParam;
    QPlainTextEdit* edtBody;
    QToolButton* btnBtnAddBodyParam;
    QCheckBox* cbxAttachment;
    QSpinBox* edtMailMaxAttachment;
    QComboBox* cmbMailPriority;
    QLineEdit* edtHost;
    QSpinBox* edtPort;
    QLineEdit *edtUsername, *edtPassword;
    // Rename, Common
    TRenamePage* Rename;
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
    QCheckBox* cbxUseCtrlInfo;
    // Security, Socks, Web Tunnel, Port Knock; Crypto, PGP
    TMailConnectionPages* Connection;
    TCryptoPages* Crypto;

    QPushButton* btnSave;
    QPushButton* btnClose;

    void btnSaveClick();
    void btnCloseClick();
    void btnAddSubjectParamClick();
    void btnBtnAddBodyParamClick();

protected:
    void reject() override;

private:
    // False (with the message shown) when Save must not end the dialog.
    bool CheckBeforeSave();
    TPropertyBinding FBinding, FMailBinding;
};
