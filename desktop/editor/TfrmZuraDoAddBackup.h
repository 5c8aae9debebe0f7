#pragma once

#include "FilterParts.h"

#include <QDialog>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TDmBackup;

// " Source Backup Setup": whether and where the rule copies each source
// file before delivery, how, and whether the copy is verified.
class TfrmZuraDoAddBackup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddBackup(QWidget* parent = nullptr);

    bool adbSaveSetup = false;
    bool adbUseWinValidation = true;
    // The rule's source folders (";" list); a backup inside one is asked about.
    QString adbSourceFolders;

    QTabWidget* pclSetup;
    QCheckBox* cbxInputBkpFiles;
    QLineEdit* edtInputBkp;
    QPushButton* btnInputBkpAddBackup;
    QAction* OpenFolder1;
    QCheckBox* cbxInputBkpCreateSubDir;
    QLineEdit* edtInputBkpSubDirSetup;
    QPushButton* btnInputBkpSubDirSetup;
    QCheckBox* cbxInputBkpNoOutputOnError;
    QComboBox* cmbxInputBkpOption;
    QButtonGroup* rgpInputBkpFixOption;
    QComboBox* cmbCopyFileFunction;
    QSpinBox* edtCopyFileBufSize;
    QSpinBox* edtChunkSleep;
    QCheckBox* cbxInputBkpVerifyFile;
    QComboBox* cmbxInputBkpVerifyFileAlg;
    QCheckBox* cbxInputBkpVerifyFileLogCrc;
    QCheckBox* cbxInputBkpVerifyFileDelOutput;
    QPushButton* btnSave;
    QPushButton* btnClose;
    // Opens a folder of the backup text (unset: nothing happens).
    std::function<void(const QString& folder)> OnOpenFolder;

    void LoadFromModule(const TDmBackup& module);
    void StoreToModule(TDmBackup& module) const;
    // Why Save is refused; empty when it is not.
    QString Fault() const;
    void btnSaveClick();
    void btnInputBkpAddBackupClick();
    void btnInputBkpSubDirSetupClick();
    void cmbCopyFileFunctionChange();
    void OpenFolder1Click();

private:
    TPropertyBinding FBinding, FVerifyBinding;
};
