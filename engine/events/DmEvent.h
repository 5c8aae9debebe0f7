#pragma once

// The actions of one event kind of a rule: event-log entry, popup, sound,
// mail, starting another rule and restarting another rule's scan timer;
// plus the memory of files whose error was already reported.

#include "DmSMTP.h"
#include "Persistent.h"
#include "RuleInterfaces.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

class TDmRule;

class TDmEvent : public TPersistent, public IRuleEvent {
    Q_OBJECT
    Q_PROPERTY(TDmSMTP* DmSMTPevt READ DmSMTPevt)
    Q_PROPERTY(QString EvtLogInfo READ EvtLogInfo WRITE SetEvtLogInfo)
    Q_PROPERTY(QString MailInfo READ MailInfo WRITE SetMailInfo)
    Q_PROPERTY(QString PopupInfo READ PopupInfo WRITE SetPopupInfo)
    Q_PROPERTY(int RuleTriggerId READ RuleTriggerId WRITE SetRuleTriggerId)
    Q_PROPERTY(QString SoundInfo READ SoundInfo WRITE SetSoundInfo)
    Q_PROPERTY(bool UseConnectError READ UseConnectError WRITE SetUseConnectError)
    Q_PROPERTY(bool UseDebug READ UseDebug WRITE SetUseDebug)
    Q_PROPERTY(bool UseErrorOnce READ UseErrorOnce WRITE SetUseErrorOnce)
    Q_PROPERTY(bool UseEvtLog READ UseEvtLog WRITE SetUseEvtLog)
    Q_PROPERTY(bool UseMail READ UseMail WRITE SetUseMail)
    Q_PROPERTY(bool UseMailEventAfterScan READ UseMailEventAfterScan WRITE SetUseMailEventAfterScan)
    Q_PROPERTY(bool UsePopup READ UsePopup WRITE SetUsePopup)
    Q_PROPERTY(bool UseRuleTrigger READ UseRuleTrigger WRITE SetUseRuleTrigger)
    Q_PROPERTY(bool RuleTriggerWait READ RuleTriggerWait WRITE SetRuleTriggerWait)
    Q_PROPERTY(bool UseSound READ UseSound WRITE SetUseSound)
    Q_PROPERTY(bool UseTempEvents READ UseTempEvents WRITE SetUseTempEvents)
    Q_PROPERTY(bool UseResetRuleScanTimer READ UseResetRuleScanTimer WRITE SetUseResetRuleScanTimer)
    Q_PROPERTY(int ResetRuleScanTimerId READ ResetRuleScanTimerId WRITE SetResetRuleScanTimerId)
public:
    // Without a rule there is no mail module (it is made for a rule).
    Q_INVOKABLE explicit TDmEvent(QObject* parent = nullptr);
    explicit TDmEvent(TDmRule* rule, QObject* parent = nullptr);
    ~TDmEvent() override;

    TDmSMTP* DmSMTPevt() const { return FDmSMTPevt; }
    QString EvtLogInfo() const { return FEvtLogInfo; }
    void SetEvtLogInfo(const QString& v) { FEvtLogInfo = v; }
    QString MailInfo() const { return FMailInfo; }
    void SetMailInfo(const QString& v) { FMailInfo = v; }
    QString PopupInfo() const { return FPopupInfo; }
    void SetPopupInfo(const QString& v) { FPopupInfo = v; }
    int RuleTriggerId() const { return FRuleTriggerId; }
    void SetRuleTriggerId(int v) { FRuleTriggerId = v; }
    QString SoundInfo() const { return FSoundInfo; }
    void SetSoundInfo(const QString& v) { FSoundInfo = v; }
    bool UseConnectError() const { return FUseConnectError; }
    void SetUseConnectError(bool v) { FUseConnectError = v; }
    bool UseDebug() const { return FUseDebug; }
    void SetUseDebug(bool v) { FUseDebug = v; }
    bool UseErrorOnce() const { return FUseErrorOnce; }
    void SetUseErrorOnce(bool v) { FUseErrorOnce = v; }
    bool UseEvtLog() const { return FUseEvtLog; }
    void SetUseEvtLog(bool v) { FUseEvtLog = v; }
    bool UseMail() const { return FUseMail; }
    void SetUseMail(bool v) { FUseMail = v; }
    bool UseMailEventAfterScan() const { return FUseMailEventAfterScan; }
    void SetUseMailEventAfterScan(bool v) { FUseMailEventAfterScan = v; }
    bool UsePopup() const { return FUsePopup; }
    void SetUsePopup(bool v) { FUsePopup = v; }
    bool UseRuleTrigger() const { return FUseRuleTrigger; }
    void SetUseRuleTrigger(bool v) { FUseRuleTrigger = v; }
    bool RuleTriggerWait() const { return FRuleTriggerWait; }
    void SetRuleTriggerWait(bool v) { FRuleTriggerWait = v; }
    bool UseSound() const { return FUseSound; }
    void SetUseSound(bool v) { FUseSound = v; }
    bool UseTempEvents() const { return FUseTempEvents; }
    void SetUseTempEvents(bool v) { FUseTempEvents = v; }
    bool UseResetRuleScanTimer() const { return FUseResetRuleScanTimer; }
    void SetUseResetRuleScanTimer(bool v) { FUseResetRuleScanTimer = v; }
    int ResetRuleScanTimerId() const { return FResetRuleScanTimerId; }
    void SetResetRuleScanTimerId(int v) { FResetRuleScanTimerId = v; }

    // From another event every setting but the mail module; else the base copy.
    void Assign(const TPersistent& source) override;

    // One occurrence: never raises, each action catches and logs its own failure.
    void ExecuteEvents(TDmRule& rule, bool success, int eventId, int eventCat, const QString& fileName,
                       const QString& readPath, const QString& readSubPath, const QString& writePath,
                       const QString& checksum, qint64 size, const QDateTime& dateTime,
                       const QString& controlInfo) override;
    // Sends the cycle's collected mail and empties the collection.
    void ExecuteEventAfterScan(bool success, int eventCat) override;
    void ClearErrorOnceList() override;

    bool CreateDmSMTPEvt(bool create);
    Q_INVOKABLE bool InitDmSMTPEvt();
    // The common mail setup changed: the mail module takes it before its next mail.
    Q_INVOKABLE void MarkSMTPSetupUpdate();

    // --- run-time state, for the rule's readers and tests ---
    bool ErrorOnceMem() const;
    // Files whose error actions ran (sub-path + name), in no order.
    QStringList ErrorOnceList() const;
    // Files collected for the after-scan mail: names, and sub-path + name.
    QStringList FileScanList() const;
    QStringList DirScanList() const;

private:
    // A file as the hand-over list tells files apart: sub-path and name, case-sensitive.
    using TFileKey = std::pair<QString, QString>;
    struct TCall;

    void Execute(TCall& call);
    void DoPopup(TCall& call);
    void DoEventLog(TCall& call);
    void DoMail(TCall& call);
    void DoRuleTrigger(TCall& call);
    void DoResetScanTimer(TCall& call);
    void DoSound(TCall& call);
    bool SendMail(const QString& stepText, const QString& fileName, const QString& readPath,
                  const QString& readSubPath, const QString& writePath, const QString& checksum, qint64 size,
                  const QDateTime& dateTime, const QString& attachment, const QString& controlInfo);
    void Log(int level, const QString& text) const;

    TDmRule* FRule = nullptr;
    TDmSMTP* FDmSMTPevt = nullptr;
    QString FEvtLogInfo, FMailInfo, FPopupInfo, FSoundInfo;
    int FRuleTriggerId = 0;
    int FResetRuleScanTimerId = 0;
    bool FUseConnectError = false, FUseDebug = false, FUseErrorOnce = false, FUseEvtLog = false;
    bool FUseMail = false, FUseMailEventAfterScan = false, FUsePopup = false, FUseRuleTrigger = false;
    bool FRuleTriggerWait = false, FUseSound = false, FUseTempEvents = false, FUseResetRuleScanTimer = false;

    // Both rule threads call one module: the error-once test-and-insert and
    // the collection are single steps under this lock; actions run outside.
    mutable std::mutex FLock;
    bool FErrorOnceMem = false;
    QHash<TFileKey, bool> FErrorOnceList;
    std::vector<TFileKey> FScanList;
    QHash<TFileKey, bool> FScanSet;
    // One mail at a time through the module's one client.
    std::mutex FMailLock;
};

// Registers "TDmEvent" with the rule's module registry.
void RegisterDmEventModules();
