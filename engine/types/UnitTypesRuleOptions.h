#pragma once

#include "Persistent.h"
#include "RuleStatusInputs.h"
#include "StringList.h"

#include <QString>

// A rule's general options, stored under the rule's key root as
// "DmRuleOptions" and carried whole by the remote-control messages.
// Not locked: the rule engine governs access.
class TRuleOptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int ScanTime READ ScanTime WRITE SetScanTime)
    Q_PROPERTY(int ScanTimeFunction READ ScanTimeFunction WRITE SetScanTimeFunction)
    Q_PROPERTY(bool UseScheduledEvents READ UseScheduledEvents WRITE SetUseScheduledEvents)
    Q_PROPERTY(bool UseErrorCheck READ UseErrorCheck WRITE SetUseErrorCheck)
    Q_PROPERTY(QString Source READ Source WRITE SetSource)
    Q_PROPERTY(TStringList* Destinations READ Destinations)
    Q_PROPERTY(int DestRuleFunction READ DestRuleFunction WRITE SetDestRuleFunction)
    Q_PROPERTY(int DestRuleFunctionEx READ DestRuleFunctionEx WRITE SetDestRuleFunctionEx)
    Q_PROPERTY(TStringList* Information READ Information)
    Q_PROPERTY(int Priority READ Priority WRITE SetPriority)
    Q_PROPERTY(int MaxFilesAtOnce READ MaxFilesAtOnce WRITE SetMaxFilesAtOnce)
    Q_PROPERTY(QString GroupName READ GroupName WRITE SetGroupName)
    Q_PROPERTY(QString DisplayName READ DisplayName WRITE SetDisplayName)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(bool HoldState READ HoldState WRITE SetHoldState)
    Q_PROPERTY(bool UseDebug READ UseDebug WRITE SetUseDebug)
    Q_PROPERTY(int RuleInfoSort READ RuleInfoSort WRITE SetRuleInfoSort)
    Q_PROPERTY(int DeleteType READ DeleteType WRITE SetDeleteType)
    Q_PROPERTY(bool AddInfoToReport READ AddInfoToReport WRITE SetAddInfoToReport)
public:
    Q_INVOKABLE explicit TRuleOptions(QObject* parent = nullptr);
    ~TRuleOptions() override;

    // Scan interval in milliseconds, used when ScanTimeFunction is 1.
    int ScanTime() const { return FScanTime; }
    void SetScanTime(int value) { FScanTime = value; }
    // 0 common scan time, 1 the rule's own, 2 no timed scans.
    int ScanTimeFunction() const { return FScanTimeFunction; }
    void SetScanTimeFunction(int value) { FScanTimeFunction = value; }
    bool UseScheduledEvents() const { return FUseScheduledEvents; }
    void SetUseScheduledEvents(bool value) { FUseScheduledEvents = value; }
    bool UseErrorCheck() const { return FUseErrorCheck; }
    void SetUseErrorCheck(bool value) { FUseErrorCheck = value; }
    QString Source() const { return FSource; }
    void SetSource(const QString& value) { FSource = value; }

    // One entry per destination; each entry's object is the destination's
    // worker module, owned by the list: deleting an entry, clearing the list
    // or destroying the options frees it. Only the strings are stored.
    TStringList* Destinations() { return &FDestinations; }
    const TStringList* Destinations() const { return &FDestinations; }

    // 0 move, 1 copy, 2 delete.
    int DestRuleFunction() const { return FDestRuleFunction; }
    void SetDestRuleFunction(int value) { SetStatusInput(FDestRuleFunction, value); }
    // 0 none, 1/2 load balanced file/folder, 3/4 preferred order (memory),
    // 5 destination memory, 6 leave the cycle on error.
    int DestRuleFunctionEx() const { return FDestRuleFunctionEx; }
    void SetDestRuleFunctionEx(int value) { FDestRuleFunctionEx = value; }

    TStringList* Information() { return &FInformation; }
    const TStringList* Information() const { return &FInformation; }

    // Thread priority 0 (idle) .. 6 (time critical); stored as given, whoever
    // applies it treats a value outside that range as 3.
    int Priority() const { return FPriority; }
    void SetPriority(int value) { FPriority = value; }
    // Files handled in one scan, 0 for no limit; a negative value stores 0.
    int MaxFilesAtOnce() const { return FMaxFilesAtOnce; }
    void SetMaxFilesAtOnce(int value);
    QString GroupName() const { return FGroupName; }
    void SetGroupName(const QString& value) { FGroupName = value; }
    // The rule's name never yields a ";": both directions turn it into ",",
    // since ";" separates rule names in stored lists.
    QString DisplayName() const;
    void SetDisplayName(const QString& value);
    // Active, HoldState and DestRuleFunction make the rule's status code.
    bool Active() const { return FActive; }
    void SetActive(bool value) { SetStatusInput(FActive, value); }
    bool HoldState() const { return FHoldState; }
    void SetHoldState(bool value) { SetStatusInput(FHoldState, value); }
    bool UseDebug() const { return FUseDebug; }
    void SetUseDebug(bool value) { FUseDebug = value; }
    // 0 as listed (delivery starts during the scan), 1/2 name, 3/4 path and
    // name, 5/6 last write date; odd ascending, even descending.
    int RuleInfoSort() const { return FRuleInfoSort; }
    void SetRuleInfoSort(int value) { FRuleInfoSort = value; }
    // 0 plain delete, 1 zero erase, 2 DoD erase, 3 Gutmann erase, 4 trash.
    int DeleteType() const { return FDeleteType; }
    void SetDeleteType(int value) { FDeleteType = value; }
    bool AddInfoToReport() const { return FAddInfoToReport; }
    void SetAddInfoToReport(bool value) { FAddInfoToReport = value; }

private:
    template <class T>
    static void SetStatusInput(T& field, T value)
    {
        if (field == value) return;
        field = value;
        RuleStatusInputChanged();
    }

    int FScanTime = 5000;
    int FScanTimeFunction = 0;
    bool FUseScheduledEvents = false;
    bool FUseErrorCheck = true;
    QString FSource;
    TStringList FDestinations{true};
    int FDestRuleFunction = 1;
    int FDestRuleFunctionEx = 0;
    TStringList FInformation;
    int FPriority = 3;
    int FMaxFilesAtOnce = 0;
    QString FGroupName;
    QString FDisplayName;
    bool FActive = false;
    bool FHoldState = false;
    bool FUseDebug = false;
    int FRuleInfoSort = 0;
    int FDeleteType = 0;
    bool FAddInfoToReport = true;
};
