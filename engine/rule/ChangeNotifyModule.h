#pragma once

#include "ChangeNotify.h"
#include "Persistent.h"
#include "RuleInterfaces.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;
class TDmRule;

// A rule's change notification options and timers.
class TdmChangeNotify : public TPersistent, public IRuleChangeNotify {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool ForceScan READ ForceScan WRITE SetForceScan)
    Q_PROPERTY(bool UseFileName READ UseFileName WRITE SetUseFileName)
    Q_PROPERTY(bool USeDirName READ USeDirName WRITE SetUSeDirName)
    Q_PROPERTY(bool Attributes READ Attributes WRITE SetAttributes)
    Q_PROPERTY(bool Size READ Size WRITE SetSize)
    Q_PROPERTY(bool LastWrite READ LastWrite WRITE SetLastWrite)
    Q_PROPERTY(bool Security READ Security WRITE SetSecurity)
public:
    Q_INVOKABLE explicit TdmChangeNotify(QObject* parent = nullptr);
    explicit TdmChangeNotify(TDmRule* rule, QObject* parent = nullptr);
    ~TdmChangeNotify() override;

    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    bool ForceScan() const { return FForceScan; }
    void SetForceScan(bool value) { FForceScan = value; }
    bool UseFileName() const { return FUseFileName; }
    void SetUseFileName(bool value) { FUseFileName = value; }
    bool USeDirName() const { return FUSeDirName; }
    void SetUSeDirName(bool value) { FUSeDirName = value; }
    bool Attributes() const { return FAttributes; }
    void SetAttributes(bool value) { FAttributes = value; }
    bool Size() const { return FSize; }
    void SetSize(bool value) { FSize = value; }
    bool LastWrite() const { return FLastWrite; }
    void SetLastWrite(bool value) { FLastWrite = value; }
    bool Security() const { return FSecurity; }
    void SetSecurity(bool value) { FSecurity = value; }

    bool Memory = false;
    TJvChangeNotify* ChangeNotifier = nullptr;
    QTimer* tmrChangeNotifier = nullptr;       // re-fires a refused start
    QTimer* tmrCheckChangeNotifier = nullptr;  // watchdog
    QTimer* tmrFallbackScan = nullptr;         // stands in while the watch limit is hit

    // Watcher on and watchdog on. True when the watcher is active.
    void StartAll() override;
    bool StartAllChecked();
    // Watcher off, watchdog, re-fire and fall-back timers off, waiting change forgotten.
    void StopAll() override;
    void ChangeServed() override;

    // The core of the rule's InitDmChangeNotify: one watch item for folder
    // (empty: no item) with the chosen actions. False with the reason when
    // the folder cannot be watched.
    bool InitWatch(const QString& folder, bool includeSubTrees, QString* error = nullptr);
    TJvChangeActions ChosenActions();

    void ChangeNotifierChangeNotify(QObject* sender, const QString& dir, TJvChangeActions actions);
    void tmrChangeNotifierTimer();
    void tmrCheckChangeNotifierTimer();

    // Seams to the rule (defaults use the rule given at construction).
    std::function<bool()> StartCycle;                        // starts a cycle; true when it started
    std::function<void(int level, const QString&)> LogLine;  // logs with "[CNOTIFY]"
    std::function<void()> Reinit;                            // the rule's InitDmChangeNotify
    std::function<int()> FallbackInterval;                   // ms of the rule's scan timer

private:
    void Setup();
    void Log(int level, const QString& text);

    TDmRule* FRule = nullptr;
    bool FActive = false;
    bool FForceScan = false;
    bool FUseFileName = true;
    bool FUSeDirName = true;
    bool FAttributes = false;
    bool FSize = true;
    bool FLastWrite = true;
    bool FSecurity = false;
};

// The rule's InitDmChangeNotify: an active module of a rule with a folder
// source watches the folder of the rule's folder source module (sub-folders
// as its directory filter says); any other gets no watch item. Does not
// start watching (StartAll does). False when the rule has no module.
bool InitDmChangeNotify(TDmRule& rule);
// After the rule was enabled, disabled, held or released (main thread): a
// rule that cannot run stops watching; one that can, while the host scans,
// watches again and looks once for what arrived meanwhile.
void RuleChangeNotifyFollowState(TDmRule& rule);
