#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TDmEvent;
class TDmEventOptions;
class TDmRule;
class TEventPopup;
class TJvCustomAppStorage;
class TProcessStop;
class TRadioGroup;
class TRuleEditContext;
class TSetupTask;

// " Event Manager": what each of the rule's twelve event kinds does, on the
// dialog's copies of the rule's event modules (the caller's THookSetEdit);
// only Save (OnSave) reaches the rule. The tests run off the GUI thread
// (mail, event log, sound) with the window busy and every outcome shown;
// the trigger's wait polls by timer.
class TfrmEventManager : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEventManager(QWidget* parent = nullptr);
    ~TfrmEventManager() override;

    QList<TDmEvent*> uemDmEvtList;               // not owned
    TDmEventOptions* uemDmEvtOptions = nullptr;  // not owned
    TDmRule* uemRule = nullptr;                  // the owning rule (logging, script variables)
    TJvCustomAppStorage* Settings = nullptr;     // for the common mail setup
    int uemIdEvt = 0;
    bool uemSaveSetup = false;
    bool uemFirstShow = false;
    bool uemMsnPopupActive = false;
    std::function<bool()> OnSave;

    QListWidget* lbxEvents;
    QMenu* pmnEvents;
    QTabWidget* pclEvents;
    QCheckBox* cbxUseMail;
    QLineEdit* edtMailSubject;
    TRadioGroup* rgpMailSettings;
    QPushButton* btnMailSetup;
    QPushButton* btnMailSrvSetup;
    QPushButton* btnMailTest;
    QCheckBox* cbxUseSound;
    QLineEdit* edtSoundInfo;
    QToolButton* btnSoundSetup;
    QPushButton* btnSoundTest;
    QCheckBox* cbxUseEvtLog;
    QLineEdit* edtEvtLogInfo;
    QToolButton* btnEvtLogAddParam;
    QPushButton* btnEvtLogTest;
    QCheckBox* cbxUsePopup;
    QLineEdit* edtPopupInfo;
    QPushButton* btnPopupTest;
    QCheckBox* cbxUseRuleTrigger;
    QComboBox* cmbRuleTriggerId;
    QLineEdit* edtRuleTriggerInfo;
    QCheckBox* cbxRuleTriggerWait;
    QPushButton* btnRuleTriggerTest;
    QCheckBox* cbxResetRuleScanTimer;
    QComboBox* cmbResetRuleScanTimerId;
    QLineEdit* edtResetRuleScanTimerInfo;
    QPushButton* btnResetRuleScanTimerTest;
    QCheckBox* cbxErrorOnce;
    QCheckBox* cbxMailEventAfterScan;
    QCheckBox* cbxUseConnectError;
    QCheckBox* cbxUseTempEvents;
    QLabel* lblTestState;
    QPushButton* btnCancelTest;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QTimer* tmrTriggerWait;

    static const QStringList& Entries();
    // Both rule-id boxes: "0" "No RuleId Selected", then each rule (id, display name).
    void FillRuleIds(const QList<QPair<int, QString>>& rules);
    TDmEvent* Selected() const;
    void lbxEventsClick();
    void lbxEventsClickCheck(int row);
    void rgpMailSettingsClick();
    void btnSoundSetupClick();
    void btnEvtLogAddParamClick();
    void btnMailSetupClick();
    void btnMailSrvSetupClick();
    void CopySettingsTo1Click();
    void btnSaveClick();

    // --- the tests (EventManagerTests.cpp)
    bool TestRunning() const;
    void btnMailTestClick();
    void btnEvtLogTestClick();
    void btnSoundTestClick();
    void btnPopupTestClick();
    void btnRuleTriggerTestClick();
    void btnResetRuleScanTimerTestClick();
    // Where the rule-trigger and reset tests look rules up (default: the global rule list).
    std::function<std::shared_ptr<TDmRule>(int id)> FindRule;
    TEventPopup* Popup() const { return FPopup; }

Q_SIGNALS:
    // A test ended with this text shown.
    void TestFinished(const QString& outcome);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void ShowOutcome(bool ok, const QString& text);
    void RunTest(const std::function<QString()>& work, const std::function<void()>& cancel);
    void TriggerWaitTick();
    void EndTriggerWait(const QString& outcome, bool ok);
    QList<QWidget*> BusyControls() const;
    QList<QWidget*> TriggerWaitControls() const;
    TSetupTask* FTask;
    std::shared_ptr<TProcessStop> FSoundStop;
    TEventPopup* FPopup = nullptr;  // owned; a window of the dialog's
    std::shared_ptr<TDmRule> FTriggerTarget;
};

// The "Rule Events" command on the selected rule. True when saved.
bool EditRuleEvents(TRuleEditContext& context, QWidget* parent);

// Per event kind: the mail test's log prefix, and the event-log test's prefix, type, id and category.
struct TEventKindTest {
    const char* MailPrefix;
    const char* LogPrefix;
    int Type, EventId, Category;
    bool Success;
};
const TEventKindTest& EventKindTest(int kind);
