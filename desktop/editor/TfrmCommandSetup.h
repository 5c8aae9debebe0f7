#pragma once

#include <QDialog>
#include <QList>
#include <QSet>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TDmCMDOptions;
class TDmCommand;
class TRuleEditContext;

// " Command Options": the program a rule runs at each of its eleven
// command moments, on the dialog's copies of the rule's command modules
// (the caller's THookSetEdit); only Save (OnSave) reaches the rule.
class TfrmCommandSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCommandSetup(QWidget* parent = nullptr);

    QList<TDmCommand*> cosDmCmdList;           // not owned
    TDmCMDOptions* cosDmCMDOptions = nullptr;  // not owned
    int cosIdCMD = 0;
    bool cosFirstShow = false;
    bool cosSaveSetup = false;
    bool cosUseWinValidation = true;
    QSet<qint64> DestinationIds;  // for the exit-code table
    std::function<bool()> OnSave;

    QListWidget* lbxCmdOption;
    QMenu* pmnCopy;
    QTabWidget* pclCommand;
    QGroupBox* gbSetup;
    QLineEdit* edtCmdAppName;
    QToolButton* btnCmdAddAppParam;
    QLineEdit* edtCmdCommandLine;
    QToolButton* btnCmdAddCmdParam;
    QLabel* lblCmdFault;
    QLineEdit* edtCmdDefaultDir;
    QToolButton* btnCmdAddDefaultDir;
    QComboBox* cbxCmdShowWindow;
    QCheckBox* cbxCmdWaitForTerminate;
    QCheckBox* cbxCmdExecuteOnce;
    QCheckBox* cbxCmdExitCodeContinue;
    QSpinBox* edtCmdExitCodeContinue;
    QCheckBox* cbxCmdExitCodeDestination;
    QPushButton* btnCmdExitCodeDestination;
    QCheckBox* cbxUseTempDirCommand;
    QCheckBox* cbxUseRedirect;
    QCheckBox* cbxUseSeparateError;
    QCheckBox* cbxUseRedirectToVSA;
    QSpinBox* edtRedirectToVSALineNo;
    QPushButton* btnSave;
    QPushButton* btnClose;

    static const QStringList& Entries();
    TDmCommand* Selected() const;
    void lbxCmdOptionClick();
    void lbxCmdOptionClickCheck(int row);
    void SetEnabledStates();
    void btnCmdAddAppParamClick();
    void btnCmdAddCmdParamClick();
    void btnCmdAddDefaultDirClick();
    void btnCmdExitCodeDestinationClick();
    // "Copy From" the moment source into the selected one.
    void CopyFrom(int source);
    // The engine's reason a moment's command can never run, naming it; empty when all can.
    QString Fault() const;
    void btnSaveClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowFault();
};

// The "Command" command on the selected rule. True when saved.
bool EditRuleCommands(TRuleEditContext& context, QWidget* parent);
