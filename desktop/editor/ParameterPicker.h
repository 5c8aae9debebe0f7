#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;
class TStringList;

// The two parameter pickers share one design: a grid of short names and
// their descriptions filled from a macro list ("%TCD;description" lines),
// Save (or a double click) takes the selected short name, Close takes
// nothing. The first short name is taken when Save is pressed untouched.
class TParameterPicker : public QDialog {
    Q_OBJECT
public:
    QTableWidget* SetupGrid;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void FillGrid(const TStringList& list);
    void SetupGridSelectCell(int row);
    void SetupGridDblClick();
    void btnSaveClick();
    void btnCloseClick();

protected:
    TParameterPicker(const QString& objectName, const QString& caption, const QString& saveHint,
                     const QString& closeHint, QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void FitColumns();
    // The result fields of the concrete dialog.
    virtual void SetResult(bool chosen, const QString& shortName) = 0;
    virtual void SetShortName(const QString& shortName) = 0;
};

// " Replacement Parameters": sub-folder, rename and replacement macros.
class TfrmOutputDirSetup : public TParameterPicker {
    Q_OBJECT
public:
    explicit TfrmOutputDirSetup(QWidget* parent = nullptr);
    bool ODSSave = false;
    QString ODSShortName;

protected:
    void SetResult(bool chosen, const QString& shortName) override;
    void SetShortName(const QString& shortName) override { ODSShortName = shortName; }
};

// " Parameters": mail, event-log, command, rule-parameter and SQL macros.
class TfrmCommandPar : public TParameterPicker {
    Q_OBJECT
public:
    explicit TfrmCommandPar(QWidget* parent = nullptr);
    bool CPAdd = false;
    QString CPShortName;

protected:
    void SetResult(bool chosen, const QString& shortName) override;
    void SetShortName(const QString& shortName) override { CPShortName = shortName; }
};

// Runs a picker over list and appends the chosen short name to text; false
// (text unchanged) when nothing was chosen.
bool PickParameter(TParameterPicker& picker, const TStringList& list, QString& text);
