#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class TDmDestMem;
class TDmLBI;
class TDmRule;
class TRuleEditContext;
class TRuleOptions;

// The rule's function setup (" Function Setup"): move, copy or delete, the
// destination option, the delete type, the destination memory and the
// intelligent load balancing. Filled from the rule by Load; Store keeps
// nothing but what Save set.
class TfrmDestination : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDestination(QWidget* parent = nullptr);

    bool FSSaveSetup = false;
    // The rule's live memory, for the content grid, Clear and Clean.
    TDmDestMem* DestMem = nullptr;

    QTabWidget* pclFunction;
    QGroupBox* rgpDestRuleFunction;
    QRadioButton* rbFunction[3];
    QGroupBox* rgpDestRuleFunctionEx;
    QRadioButton* rbFunctionEx[7];
    QComboBox* cmbDeleteType;
    QSpinBox* edtDestMemoryMaxRecords;
    QCheckBox* cbxClearDestMemAtStartup;
    QCheckBox* cbxExitDestMemOnError;
    QPushButton* btnDestMemoryContent;
    QPushButton* btnClearDestMemory;
    QPushButton* btnCleanDestMemory;
    QCheckBox* cbxOutputLBI;
    QLineEdit* edtOutputLBIFilenameFilter;
    QCheckBox* cbxOutputLBISubDir;
    QSpinBox* edtOutputLBIRecount;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void Load(const TRuleOptions& options, const TDmDestMem& mem, const TDmLBI& lbi);
    void StoreTo(TRuleOptions& options, TDmDestMem& mem, TDmLBI& lbi) const;
    int DestRuleFunction() const;
    int DestRuleFunctionEx() const;

    void btnSaveClick();
    void btnCloseClick();
    void btnDestMemoryContentClick();
    void btnClearDestMemoryClick();
    void btnCleanDestMemoryClick();

protected:
    void reject() override;
};

// The destination memory's rows, read only (" Destination Memory").
class TfrmDestMemGrid : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDestMemGrid(TDmDestMem& mem, QWidget* parent = nullptr);
    QLabel* lblDBDestName;
    QTableWidget* DbGrdDM;
    QPushButton* pngbtbtnClose;
};

// The "Function" button of the rule panel: the active-rule question, the
// dialog over copies, then on Save the options' three values, the memory and
// the load balancing stored in one transaction and only then given to the
// rule, and the memory prepared again. Returns whether anything was saved.
bool EditRuleFunction(TRuleEditContext& context, QWidget* parent);
