#pragma once

#include "FilterParts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDmIMAP4;
class TSetupTask;

// " Add/Upd IMAP4": the settings of an IMAP4 source on the module's copy;
// the mailbox lists are read from the server on a worker thread with the
// values on screen.
class TfrmZuraDoAddIMAP4 : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddIMAP4(QWidget* parent = nullptr);
    ~TfrmZuraDoAddIMAP4() override;

    bool AddIMAP4Dir = false;
    QTabWidget* pclSetup;
    QLineEdit* EdtHost;
    QSpinBox* edtPort;
    QLineEdit* EdtUsername;
    QLineEdit* EdtPassword;
    QComboBox* edtMailBox;
    QPushButton* btnGetMailBoxes;
    QCheckBox* cbxSaveTextBodyToFile;
    QCheckBox* cbxSaveHtmlBodyToFile;
    QCheckBox* cbxAddAttMsgPrefix;
    QCheckBox* cbxMoveToMailBoxOnSuccess;
    QComboBox* edtMailBoxOnSuccess;
    QPushButton* btnGetMailBoxOnSuccess;
    QComboBox* cmbSecType;
    QComboBox* cmbSecMethod;
    QComboBox* cmbSecMode;
    QComboBox* cmbAuthType;
    QCheckBox* cbxAdvStrVar1;
    QCheckBox* cbxAdvBodyPrefix;
    QCheckBox* cbxUseCtrlInfo;
    QPushButton* btnCancel;
    QPushButton* btnAdd;
    QPushButton* btnClose;
    TSetupTask* Task;

    void LoadFromModule(const TDmIMAP4& module);
    bool StoreToModule(TDmIMAP4& module, QString& error) const;
    void btnAddClick();
    void cmbSecTypeChange();
    QString Fault() const;
    // Lists the server's mailboxes into target's list (worker thread).
    void GetMailBoxes(QComboBox* target);
    // The listing: what the server named (decoded), or false with the reason.
    static bool ListMailBoxes(const TDmIMAP4& settings, const std::function<bool()>& cancelled,
                              const std::function<void(TDmIMAP4*)>& started, QStringList& names,
                              QString& error);

    void reject() override;

protected:
private:
    TPropertyBinding FBinding;
};
