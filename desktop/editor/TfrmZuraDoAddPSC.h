#pragma once

#include "GlobalRegEx.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QAction;
class QCheckBox;
class QGroupBox;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TDmPSC;
class TDmPSCOptions;
class TDmRule;
class TfrmInfo;
class TScriptEditPage;

// The script destination setup (" Add/Upd Pascal Script"): one TDmPSC
// edited on the caller's copy. LoadFrom fills the controls; Save checks
// that the script compiles (asking when it does not) and ends with
// apsSaveSetup set; SaveTo writes the controls back into the copy.
class TfrmZuraDoAddPSC : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddPSC(QWidget* parent = nullptr);
    ~TfrmZuraDoAddPSC() override;

    // The rule's script options: their variables feed the test runs (as a copy).
    TDmPSCOptions* apsDmPSCOptions = nullptr;
    // The rule whose logs a test run writes to under "[PSCRIPT]" (may be null).
    TDmRule* apsRule = nullptr;
    bool apsSaveSetup = false;
    // The rename dialogs were saved: their tables go back with SaveTo.
    bool apsSaveFileCds = false;
    bool apsSaveDirCds = false;

    void LoadFrom(const TDmPSC& module);
    void SaveTo(TDmPSC& module) const;
    // The test module (the dialog's own, never the rule's).
    TDmPSC& apsDmPSC() const;

    QMenuBar* mnuMain;
    QAction* mniExecute;
    QAction* mniInfo;
    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtRename;
    TScriptEditPage* ScriptPage;
    QCheckBox *cbxRenameFiles, *cbxRenameDirs, *cbxRenameDirsIfExist;
    QGroupBox* rgpFilenameCase;
    QRadioButton* rbCase[3];
    QPushButton *btnRenameFileFilterSetup, *btnRenameDirFilterSetup;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QPointer<TfrmInfo> frmInfo;

    void btnSaveClick();
    void btnCloseClick();
    void mniExecuteClick();
    void mniInfoClick();
    void btnRenameFileFilterSetupClick();
    void btnRenameDirFilterSetupClick();

protected:
    void reject() override;

private:
    TRegExTable FFileRename, FDirRename;
    QString FFileRenameCheck, FDirRenameCheck;
    int FStoredCaseId = 0;
};
