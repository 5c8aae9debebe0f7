#pragma once

#include <QDialog>
#include <QString>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TDmRule;
class TJvCustomAppStorage;
class TRuleEditContext;

// Reads a files-counter text: a decimal number from 0 to 4294967295, blanks
// around it allowed; false for anything else.
bool ParseFilesCounter(const QString& text, quint32& value);
// Why a temporary folder text cannot be stored, empty when it can: a full
// path is required ("~" is not expanded). A blank text means the default.
QString TemporaryPathFault(const QString& text);

// The rule's advanced options (" Advanced Moving Rule Options"): temporary
// folder, folder validation and the counter of handled files. Save checks
// the counter and the folder (naming the default before it stands in for a
// missing folder) and only then ends with advSaveSetup set.
class TfrmAdvanced : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAdvanced(QWidget* parent = nullptr);

    bool advSaveSetup = false;

    QCheckBox* cbxUseWinValidation;
    QLineEdit* edtTemporaryPath;
    QToolButton* btnAddTemporaryPath;
    QLabel* lblTemporaryPathFault;
    QAction* mniOpenTmpFolderID;
    QAction* mniDefaultTmpFolder;
    QGroupBox* gbxCounter;
    QLineEdit* edtCounter;
    QLabel* lblCounterFault;
    QPushButton* btnSave;
    QPushButton* btnClose;
    // Check colours: 0 untouched, 1 green, 2 red.
    int TemporaryPathColour = 0;
    int CounterColour = 0;

    void Load(bool useWinValidation, const QString& temporaryPath, quint32 counter);
    // Valid after Save.
    QString TemporaryPathText() const;
    quint32 CounterValue() const;

    void btnAddTemporaryPathClick();
    void mniOpenTmpFolderIDClick();
    void mniDefaultTmpFolderClick();
    void edtTemporaryPathChange();
    void edtCounterChange();
    void btnSaveClick();
    void btnCloseClick();

protected:
    void reject() override;
};

// "Moving Rule" > "Advanced": on Save the options are stored under the rule
// and given to it, and the counter is set and stored with the run-time
// values (runTime: the run-time store; none: the counter is only set).
// Close stores nothing.
bool EditRuleAdvanced(TRuleEditContext& context, TDmRule& rule, TJvCustomAppStorage* runTime, QWidget* parent);
