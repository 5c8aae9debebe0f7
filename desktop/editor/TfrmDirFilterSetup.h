#pragma once

#include "FilterParts.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QTabWidget;
class TDmDirFilter;
class TDmPSCVar;

// The directory filter setup (" Directory Filter Setup") over a copy of the
// rule's sub-folder filter: depth, names, dates, sizes and the sub-folder
// options. The live tests build the masks as the rule does (macros
// expanded, "/" kept) and match with the scan's own matcher. Save refuses
// masks that do not build.
class TfrmDirFilterSetup : public QDialog {
    Q_OBJECT
public:
    TfrmDirFilterSetup(TDmDirFilter& filter, const TDmPSCVar* vars, QWidget* parent = nullptr);

    bool dfsSaveSetup = false;
    bool dfsFirstShow = false;

    void LoadFromFilter();
    void StoreToFilter();
    QString SaveFault();

    QTabWidget* pclMain;
    QCheckBox* cbxIncludeSubDirectories;
    QCheckBox* cbxIncludeEmptySubDir;
    QCheckBox* cbxExcludeBaseDirectory;
    QCheckBox* cbxDeleteEmptyFolders;
    QSpinBox* edtInputSubDirScanDepth;
    QSpinBox* edtInputSubDirFilterDepth;
    QSpinBox* edtInputSubDirRescanAfter;
    QComboBox* cmbSubDirSearchMode;
    QCheckBox* cbxUseStabilize;
    TMaskSide* InclDN;
    TMaskSide* ExclDN;
    struct TDateSide {
        QCheckBox* cbxOlder;
        QSpinBox* edtOlderMinutes;
        QSpinBox* edtOlderHours;
        QSpinBox* edtOlderDays;
        QCheckBox* cbxYounger;
        QSpinBox* edtYoungerMinutes;
        QSpinBox* edtYoungerHours;
        QSpinBox* edtYoungerDays;
        QButtonGroup* rgpDateType;
        QButtonGroup* rgpDateRef;
    };
    TDateSide InclDD, ExclDD;
    TSizeGroup* ddInclDSLarger;
    TSizeGroup* ddInclDSSmaller;
    TSizeGroup* ddExclDSLarger;
    TSizeGroup* ddExclDSSmaller;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void cbxIncludeSubDirectoriesClick();
    void cbxIncludeEmptySubDirClick();
    // The check text without NUL (the one character a Linux name cannot hold).
    void CheckTextChanged(TMaskSide& side);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QWidget* BuildDateSide(TDateSide& side, const QString& p);
    TDmDirFilter& FFilter;
    const TDmPSCVar* FVars;
    TPropertyBinding FBinding;
};
