#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QStatusBar;
class QTableView;
class TDmPSCVar;
class TRegExTable;

// The rename dialogs: a module's rename table edited as a copy in a grid,
// tested live on a sample name with the engine's own rename pass. Errors
// and results the engine would refuse show in the row's "Result"; only
// Save writes the rows back into the table handed over (the caller's module
// copy, which reaches the rule with the caller's own Save).
class TRenameDialog : public QDialog {
    Q_OBJECT
public:
    enum TColumn { colRegEx = 0, colReplacement, colOptions, colResult };
    bool SaveSetup() const { return FSaveSetup; }

    QTableView* DbGrdRegEx;
    QStandardItemModel* Rows;
    QCheckBox* cbxCaseLess;
    QCheckBox* cbxExtended;
    QCheckBox* cbxAnchored;
    QCheckBox* cbxUngreedy;
    QCheckBox* cbxReplaceAll;
    QCheckBox* cbxExitMatch;
    QPushButton* btnInsert;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QPushButton* btnCheck;
    QPushButton* btnParams;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QLineEdit* EdtInput;
    QLineEdit* EdtOutput;
    QStatusBar* StatusBar;
    bool LControlLock = false;

    // Runs the copy over the trimmed sample; fills "Result" and EdtOutput.
    void Test();
    // The boxes from the current row's letters.
    void ShowRowOptions();
    // A box changed: the row's Options rebuilt, then the test.
    void OptionClick();
    void InsertRow(int before);
    void btnParamsClick();
    // Why the final output would be refused by the engine, empty when not.
    QString OutputRefusal() const { return FOutputRefusal; }
    // The rows as a table (what Save writes back).
    void CopyInto(TRegExTable& table) const;

protected:
    TRenameDialog(const QString& objectName, const QString& caption, bool dirDialog, TRegExTable& table,
                  const TDmPSCVar* vars, QWidget* parent);
    void reject() override;

private:
    QString LettersFromBoxes() const;
    void AppendRow(int at, const QString& regEx, const QString& replacement, const QString& options);
    bool FDir;
    bool FSaveSetup = false;
    TRegExTable& FTable;
    const TDmPSCVar* FVars;
    QString FOutputRefusal;
};

// " File Rename using regular expressions".
class TfrmFileRename : public TRenameDialog {
    Q_OBJECT
public:
    TfrmFileRename(TRegExTable& table, const TDmPSCVar* vars, QWidget* parent = nullptr);
    bool freSaveSetup() const { return SaveSetup(); }
};

// " Directory Rename using Regular Expressions".
class TfrmDirRename : public TRenameDialog {
    Q_OBJECT
public:
    TfrmDirRename(TRegExTable& table, const TDmPSCVar* vars, QWidget* parent = nullptr);
    bool dreSaveSetup() const { return SaveSetup(); }
};

// The calling contract: the dialog over table with check as the sample; on
// Save the rows go into table and the trimmed sample into check. True when
// saved.
bool RunRenameDialog(bool dirDialog, TRegExTable& table, QString& check, const TDmPSCVar* vars, QWidget* parent);
