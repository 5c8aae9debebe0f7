#pragma once

#include <QDate>
#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class TDmPrecondition;
class TRuleEditContext;

// " Precondition Setup": when the rule's source thread may start a cycle.
// The controls are the only working state; Store writes them into a copy of
// the rule's module, which the caller stores and then assigns whole.
class TfrmPreconditionSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPreconditionSetup(QWidget* parent = nullptr);

    bool upsFirstShow = false;
    bool upsSaveSetup = false;
    bool upsUseWinValidation = true;
    std::function<bool()> OnSave;

    QTabWidget* pclPrecondition;
    QCheckBox* cbxRuleIdNotRunning;
    QLineEdit* edtRuleIdNotRunning;
    QLabel* lblRuleIdFault;
    QCheckBox* cbxExcludeDates;
    QListWidget* lbxExcludeDates;
    QDateEdit* dtpExcludeDate;
    QPushButton* btnAddExcludeDate;
    QPushButton* btnUpdExcludeDate;
    QPushButton* btnDelExcludeDate;
    QCheckBox* cbxIncludeIP;
    QLineEdit* edtIncludeIP;
    QCheckBox* cbxIncludePing;
    QLineEdit* edtIncludePing;
    QCheckBox* cbxIncludePingFail;
    QLineEdit* edtIncludePingFail;
    QLabel* lblIPFault;
    QCheckBox* cbxFreeDiskSpace;
    QLineEdit* edtFreeDiskSpaceDir;
    QToolButton* btnFreeDiskSpaceDir;
    QSpinBox* edtFreeDiskSpaceStart;
    QSpinBox* edtFreeDiskSpaceStop;
    QLabel* lblFreeDiskSpace;
    QTimer* tmrChkFreeDiskSpaceDir;
    QCheckBox* cbxUsedDiskSpace;
    QLineEdit* edtUsedDiskSpaceDir;
    QToolButton* btnUsedDiskSpaceDir;
    QSpinBox* edtUsedDiskSpaceStart;
    QSpinBox* edtUsedDiskSpaceStop;
    QLabel* lblUsedDiskSpace;
    QTimer* tmrChkUsedDiskSpaceDir;
    QCheckBox* cbxFileExists;
    QLineEdit* edtFileExists;
    QToolButton* btnFileExists;
    QCheckBox* cbxFileExistsDelAfterSuccess;
    QCheckBox* cbxFileExistsDelAfterTransfer;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void Load(const TDmPrecondition& pc);
    void Store(TDmPrecondition& pc) const;
    // Why Save is refused, naming the tab; empty when it may save.
    QString Fault() const;

    void btnAddExcludeDateClick();
    void btnUpdExcludeDateClick();
    void btnDelExcludeDateClick();
    void edtRuleIdNotRunningChange();
    void edtIncludeIPChange();
    void ClampStop(QSpinBox* start, QSpinBox* stop);
    // The folder check of a disk-space tab (the timers call it).
    void CheckSpaceFolder(bool used);
    void btnSaveClick();

    // Files or folders dropped on a disk-space or the file tab: the first
    // name goes into that tab's box.
    void DragDropDirDrop(QLineEdit* target, const QStringList& names);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// An exclude date's stored form: the Unix time of its midnight, UTC both ways.
QString ExcludeDateToStored(const QDate& date);
// The date of a stored line; invalid when the line is no number.
QDate ExcludeDateFromStored(const QString& line);
// Why a ";" list of rule ids is refused ("Not a valid RuleId: x"), empty when each item is a rule id.
QString RuleIdListFault(const QString& text);
// Why a ";" list of addresses is refused, empty when each item is an address.
QString AddressListFault(const QString& text);

// The "Precondition" command on the selected rule. True when saved.
bool EditRulePrecondition(TRuleEditContext& context, QWidget* parent);
