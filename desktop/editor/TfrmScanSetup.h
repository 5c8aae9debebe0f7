#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TJvScheduledEvents;
class TRadioGroup;
class TRuleEditContext;
class TRuleOptions;
class TdmChangeNotify;

// " Moving Rule Scan Setup": how a rule is started (timers, scheduled
// events, change notification) plus its thread priority, the files per scan
// and the sort order. Works on copies: the scheduled events are the
// caller's copy of the rule's component; Save (OnSave) decides what the rule
// takes.
class TfrmScanSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmScanSetup(QWidget* parent = nullptr);

    TJvScheduledEvents* ScheduledEvents = nullptr;  // not owned
    bool MyStabilize = false;
    bool SaveScanSetup = false;
    // Runs on Save; false keeps the dialog open.
    std::function<bool()> OnSave;

    QTabWidget* pclScanSetup;
    TRadioGroup* rgpScanTime;
    QDoubleSpinBox* edtScanTime;
    QDoubleSpinBox* edtMRScanTime;
    QCheckBox* cbxUseMRScheduledEvents;
    QListWidget* LBScheduledEvents;
    QPushButton* btnAddScheduledEvents;
    QPushButton* btnDelScheduledEvents;
    QCheckBox* cbxUseMRChangeNotify;
    QCheckBox* cbxChangeFileName;
    QCheckBox* cbxChangeDirName;
    QCheckBox* cbxChangeAttributes;
    QCheckBox* cbxChangeSize;
    QCheckBox* cbxChangeLastWrite;
    QCheckBox* cbxChangeSecurity;
    QCheckBox* cbxChangeNotifyForceScan;
    QComboBox* cmbThreadPriority;
    QSpinBox* edtMaxFilesAtOnce;
    QComboBox* cmbRuleInfoSort;
    QPushButton* btnSave;
    QPushButton* btnClose;

    // The controls from the rule's settings (common cycle time in ms).
    void Load(const TRuleOptions& options, const TdmChangeNotify& notify, int cyclusTimeMs);
    // The controls into copies; the common cycle time in ms.
    void Store(TRuleOptions& options, TdmChangeNotify& notify, int& cyclusTimeMs) const;
    // Why Save is refused, naming the tab; empty when the values can be saved.
    QString Fault() const;

    void UpdateLBScheduledEvents();
    void cbxUseMRChangeNotifyClick();
    void btnAddScheduledEventsClick();
    void LBScheduledEventsDblClick();
    void btnDelScheduledEventsClick();
    void btnSaveClick();
};

// The "Scan Setup" command on the selected rule (never on an active rule).
// True when something was saved.
bool EditScanSetup(TRuleEditContext& context, QWidget* parent);

// Milliseconds of a seconds box (whole milliseconds, as typed).
int MsOfSeconds(double seconds);
