#pragma once

// The messages a host and the remote console exchange over IPC. One
// definition serves the service, the desktop program and the console; on the
// wire each message is the JSON object of its published properties, in
// declaration order. Every property is always written (none has a storage
// default), and the constructors set every default.

#include "Persistent.h"

#include <QString>

// What the console shows after connecting (reply of kind 1).
class TIPCAppInfo : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString AppName READ AppName WRITE SetAppName)
    Q_PROPERTY(QString AppExePath READ AppExePath WRITE SetAppExePath)
    Q_PROPERTY(bool AppSrvVersion READ AppSrvVersion WRITE SetAppSrvVersion)
    Q_PROPERTY(QString Hostname READ Hostname WRITE SetHostname)
public:
    Q_INVOKABLE explicit TIPCAppInfo(QObject* parent = nullptr);
    ~TIPCAppInfo() override;

    // The host's base name; the folder of its program, ending in the delimiter.
    QString AppName() const { return FAppName; }
    void SetAppName(const QString& value) { FAppName = value; }
    QString AppExePath() const { return FAppExePath; }
    void SetAppExePath(const QString& value) { FAppExePath = value; }
    // True for the service, false for the desktop program.
    bool AppSrvVersion() const { return FAppSrvVersion; }
    void SetAppSrvVersion(bool value) { FAppSrvVersion = value; }
    QString Hostname() const { return FHostname; }
    void SetHostname(const QString& value) { FHostname = value; }

private:
    QString FAppName;
    QString FAppExePath;
    bool FAppSrvVersion = false;
    QString FHostname;
};

// One rule of the rule list (element of the reply of kind 3).
class TIPCRuleInfo : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString DisplayName READ DisplayName WRITE SetDisplayName)
    Q_PROPERTY(QString GroupName READ GroupName WRITE SetGroupName)
    Q_PROPERTY(int RuleID READ RuleID WRITE SetRuleID)
public:
    Q_INVOKABLE explicit TIPCRuleInfo(QObject* parent = nullptr);
    ~TIPCRuleInfo() override;

    QString DisplayName() const { return FDisplayName; }
    void SetDisplayName(const QString& value) { FDisplayName = value; }
    QString GroupName() const { return FGroupName; }
    void SetGroupName(const QString& value) { FGroupName = value; }
    int RuleID() const { return FRuleID; }
    void SetRuleID(int value) { FRuleID = value; }

private:
    QString FDisplayName;
    QString FGroupName;
    int FRuleID = 0;
};

// The status code of one rule (element of the reply of kind 5).
class TIPCRuleStatus : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int RuleID READ RuleID WRITE SetRuleID)
    Q_PROPERTY(int RuleStatus READ RuleStatus WRITE SetRuleStatus)
public:
    Q_INVOKABLE explicit TIPCRuleStatus(QObject* parent = nullptr);
    ~TIPCRuleStatus() override;

    int RuleID() const { return FRuleID; }
    void SetRuleID(int value) { FRuleID = value; }
    int RuleStatus() const { return FRuleStatus; }
    void SetRuleStatus(int value) { FRuleStatus = value; }

private:
    int FRuleID = 0;
    int FRuleStatus = 0;
};

// Live state of one rule (reply of kind 7).
class TIPCRuleStatusExt : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString SRCInfo READ SRCInfo WRITE SetSRCInfo)
    Q_PROPERTY(QString DSTInfo READ DSTInfo WRITE SetDSTInfo)
    Q_PROPERTY(qint64 SRCProc READ SRCProc WRITE SetSRCProc)
    Q_PROPERTY(qint64 DSTProc READ DSTProc WRITE SetDSTProc)
    Q_PROPERTY(uint FilesCounter READ FilesCounter WRITE SetFilesCounter)
    Q_PROPERTY(bool HoldState READ HoldState WRITE SetHoldState)
    Q_PROPERTY(bool UseErrorCheck READ UseErrorCheck WRITE SetUseErrorCheck)
public:
    Q_INVOKABLE explicit TIPCRuleStatusExt(QObject* parent = nullptr);
    ~TIPCRuleStatusExt() override;

    bool Active() const { return FActive; }
    void SetActive(bool value) { FActive = value; }
    // The threads' latest activity texts.
    QString SRCInfo() const { return FSRCInfo; }
    void SetSRCInfo(const QString& value) { FSRCInfo = value; }
    QString DSTInfo() const { return FDSTInfo; }
    void SetDSTInfo(const QString& value) { FDSTInfo = value; }
    // Progress of the threads' current transfers, in percent.
    qint64 SRCProc() const { return FSRCProc; }
    void SetSRCProc(qint64 value) { FSRCProc = value; }
    qint64 DSTProc() const { return FDSTProc; }
    void SetDSTProc(qint64 value) { FDSTProc = value; }
    uint FilesCounter() const { return FFilesCounter; }
    void SetFilesCounter(uint value) { FFilesCounter = value; }
    bool HoldState() const { return FHoldState; }
    void SetHoldState(bool value) { FHoldState = value; }
    bool UseErrorCheck() const { return FUseErrorCheck; }
    void SetUseErrorCheck(bool value) { FUseErrorCheck = value; }

private:
    bool FActive = false;
    QString FSRCInfo;
    QString FDSTInfo;
    qint64 FSRCProc = 0;
    qint64 FDSTProc = 0;
    uint FFilesCounter = 0;
    bool FHoldState = false;
    bool FUseErrorCheck = false;
};

// A rule's run-time log (reply of kind 9): the lines, newest first, as comma
// text. The server leaves RuleID 0.
class TIPCRuleLog : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int RuleID READ RuleID WRITE SetRuleID)
    Q_PROPERTY(QString RuleLog READ RuleLog WRITE SetRuleLog)
public:
    Q_INVOKABLE explicit TIPCRuleLog(QObject* parent = nullptr);
    ~TIPCRuleLog() override;

    int RuleID() const { return FRuleID; }
    void SetRuleID(int value) { FRuleID = value; }
    QString RuleLog() const { return FRuleLog; }
    void SetRuleLog(const QString& value) { FRuleLog = value; }

private:
    int FRuleID = 0;
    QString FRuleLog;
};

// A rule's report page (reply of kind 13).
class TIPCRuleReport : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString HTMLReport READ HTMLReport WRITE SetHTMLReport)
public:
    Q_INVOKABLE explicit TIPCRuleReport(QObject* parent = nullptr);
    ~TIPCRuleReport() override;

    QString HTMLReport() const { return FHTMLReport; }
    void SetHTMLReport(const QString& value) { FHTMLReport = value; }

private:
    QString FHTMLReport;
};

// An action on one or more rules (request body of kind 12): ActionID 1 to 8,
// RuleIDS the decimal rule ids separated by ";".
class TIPCRuleAction : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int ActionID READ ActionID WRITE SetActionID)
    Q_PROPERTY(QString RuleIDS READ RuleIDS WRITE SetRuleIDS)
public:
    Q_INVOKABLE explicit TIPCRuleAction(QObject* parent = nullptr);
    ~TIPCRuleAction() override;

    int ActionID() const { return FActionID; }
    void SetActionID(int value) { FActionID = value; }
    QString RuleIDS() const { return FRuleIDS; }
    void SetRuleIDS(const QString& value) { FRuleIDS = value; }

private:
    int FActionID = 0;
    QString FRuleIDS;
};

// A rule's information lines as comma text (reply of kind 15, request body
// of kind 16).
class TIPCRuleInformation : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Information READ Information WRITE SetInformation)
public:
    Q_INVOKABLE explicit TIPCRuleInformation(QObject* parent = nullptr);
    ~TIPCRuleInformation() override;

    QString Information() const { return FInformation; }
    void SetInformation(const QString& value) { FInformation = value; }

private:
    QString FInformation;
};
