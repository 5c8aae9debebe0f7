#pragma once

#include "FilterParts.h"

#include <QDialog>
#include <QString>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class QTreeWidget;
class TDmRule;
class TFileFilter;

// The file filter setup (" File Filter Setup") over a copy of the rule's
// file filter: masks, patterns, dates, sizes, file types, contents, prefix,
// locked and in-use files. The live tests call the scan's own matchers, so
// green here is what a scan takes. Save refuses masks that do not build and
// patterns that do not compile, naming the field and its tab; Close leaves
// the copy for the caller to drop.
class TfrmFileFilterSetup : public QDialog {
    Q_OBJECT
public:
    // filter: the copy edited; rule: read for its destinations and script
    // variables, never changed.
    TfrmFileFilterSetup(TDmRule& rule, TFileFilter& filter, QWidget* parent = nullptr);

    bool ffsSaveSetup = false;
    bool ffsFirstShow = false;

    // Shows or hides what the source kind offers (File Type tab, date type).
    void SetSource(const QString& source);
    // Controls from the filter, controls into the filter.
    void LoadFromFilter();
    void StoreToFilter();
    // What reaches the rule even when the dialog is closed: the exclude name
    // text the guard accepted and a locked-files database chosen in its own
    // dialog, put into target (a copy of the rule's filter). True when
    // either differs from target.
    bool KeepOnClose(TFileFilter& target) const;
    // The first fault that stops a save, with its field and tab; empty when
    // none. Patterns with macros are checked after expansion; their faults
    // come back in warning.
    QString SaveFault(QString* warning = nullptr);

    // Opens the rule parameters (the File Contents buttons); set by the caller.
    std::function<void(QWidget* parent)> OnRuleParameters;

    QTabWidget* pclMain;
    QWidget* shtSetup;
    QWidget* shtAdvanced;
    QWidget* shtFileName;
    QWidget* shtFileDate;
    QWidget* shtFileSize;
    QWidget* shtRegEx;
    QWidget* shtFileContents;
    QWidget* shtFileTypeFilter;
    QTabWidget* pclFileName;
    QTabWidget* pclFileDate;
    QTabWidget* pclFileSize;
    QTabWidget* pclRegEx;
    QTabWidget* pclFileContents;
    QTabWidget* pclFileType;

    QCheckBox* cbxStabilizeFile;
    QCheckBox* cbxExcludeFileInUse;
    QCheckBox* cbxExcludeLockedFiles;
    QPushButton* btnExcludeLockedFiles;
    QCheckBox* cbxIncludeEmptyFiles;
    QLineEdit* edtInputPreFixFilter;
    QPushButton* btnInputPreFixFilter;
    QCheckBox* cbxCheckArchiveBit;
    QComboBox* cmbExtensionFilter;
    QCheckBox* cbxRemoveReadOnlyBit;

    TMaskSide* InclFN;
    TMaskSide* ExclFN;

    struct TDateSide {
        QCheckBox* cbxOlder;
        QDateEdit* dtpOlderAbs;
        QSpinBox* edtOlderMinutes;
        QSpinBox* edtOlderHours;
        QSpinBox* edtOlderDays;
        QCheckBox* cbxYounger;
        QDateEdit* dtpYoungerAbs;
        QSpinBox* edtYoungerMinutes;
        QSpinBox* edtYoungerHours;
        QSpinBox* edtYoungerDays;
        QButtonGroup* rgpDateType;
        QWidget* boxDateType;
        QButtonGroup* rgpDateRef;
        QCheckBox* cbxUseUTC2Compare;
        QWidget* pnlRelative;
        QWidget* pnlAbsolute;
    };
    TDateSide InclFD, ExclFD;

    TSizeGroup* ddInclFSLarger;
    TSizeGroup* ddInclFSSmaller;
    TSizeGroup* ddExclFSLarger;
    TSizeGroup* ddExclFSSmaller;

    struct TRegExSide {
        QListWidget* lbx;
        QLineEdit* edtAddFilter;
        QPushButton* btnAdd;
        QPushButton* btnUpd;
        QPushButton* btnDel;
        QPushButton* btnReplOptions;
        QCheckBox* cbxCaseLess;
        QCheckBox* cbxExtended;
        QCheckBox* cbxAnchored;
        QCheckBox* cbxUngreedy;
        QLineEdit* edtCheckFile;
        QLabel* lblReason;
        bool Include;
    };
    TRegExSide InclRE, ExclRE;

    QComboBox* cmbIncludeFC;
    QCheckBox* cbxIncludeFCAddFilePath;
    QCheckBox* cbxIncludeFCIgnoreEmpty;
    QPushButton* btnIncludeFC;
    QComboBox* cmbExcludeFC;
    QCheckBox* cbxExcludeFCAddFilePath;
    QCheckBox* cbxExcludeFCIgnoreEmpty;
    QPushButton* btnExcludeFC;

    QTreeWidget* lvwInclFileTypes;
    QTreeWidget* lvwExclFileTypes;
    QTableWidget* vleTypeExtensions;
    QButtonGroup* rgpAddTypeExtension;

    QPushButton* btnSave;
    QPushButton* btnClose;

    void btnSaveClick();
    void btnCloseClick();
    void btnExcludeLockedFilesClick();
    void cbxExcludeLockedFilesClick();
    void btnFileContentsClick();
    void btnInputPreFixFilterClick();
    void RegExAdd(TRegExSide& side);
    void RegExUpd(TRegExSide& side);
    void RegExDel(TRegExSide& side);
    void RegExReplOptions(TRegExSide& side);
    void RegExTest(TRegExSide& side);
    static QString RegExCommaText(const TRegExSide& side);
    static int RegExOptions(const TRegExSide& side);
    void DateRefChanged(TDateSide& side);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QWidget* BuildDateSide(TDateSide& side, const QString& p, bool include);
    QWidget* BuildRegExSide(TRegExSide& side, const QString& p, bool include);
    QWidget* BuildContentsSide(bool include);
    void ExcludeGuard(TMaskSide& side);
    void LoadDate(TDateSide& side, bool include);
    void StoreDate(TDateSide& side, bool include);
    TDmRule& FRule;
    TFileFilter& FFilter;
    TPropertyBinding FBinding;
    // The exclude text last accepted by the guard (restored on a refusal).
    QString FExclAccepted;
    QString FExclLoaded;
    bool FDateTypeFixed = false;
};
