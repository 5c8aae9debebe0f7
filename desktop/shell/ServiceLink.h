#pragma once

// The desktop program's line to the service while the service runs the
// rules of this data folder: the service's IPC socket, spoken as the remote
// console speaks it (same peer checks). Rule commands go through it, and the
// rule list reads the service's status codes from it.

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class TDmIPCClient;
class TDmRule;
class TIPCRuleStatusExt;

class TServiceLink {
public:
    TServiceLink();
    ~TServiceLink();
    TServiceLink(const TServiceLink&) = delete;
    TServiceLink& operator=(const TServiceLink&) = delete;

    // The folder that holds the service's socket and its pipe name ("CorventaXSrv").
    void SetSocket(const QString& folder, const QString& pipeName);
    // Connected, or connected now; false with the reason. After a failed
    // try the next one waits retryMs, so a status pass does not block on it.
    bool Ensure(QString& why, int retryMs = 5000);
    void Drop();
    bool Connected() const;
    // Milliseconds a request may take (the window waits for it).
    void SetRequestTimeoutMs(int ms);

    // Kind 12 for the rules (ids joined by ";"); false with the service's reason.
    bool Action(const QStringList& ruleIds, int actionId, QString& why);
    // Kind 5: rule id text -> status code.
    bool Statuses(QHash<QString, int>& codes, QString& why);
    // Kind 7 of one rule; null with the reason.
    std::unique_ptr<TIPCRuleStatusExt> StatusExt(int ruleId, QString& why);
    // Kinds 18 and 20: the rule's options and file filter as stored here.
    // queued: the service takes it when the rule's running cycle has ended.
    bool SendRuleOptions(TDmRule& rule, bool& queued, QString& why);
    bool SendFileFilter(TDmRule& rule, bool& queued, QString& why);

private:
    bool Send(int kind, int ruleId, const QString& json, bool& queued, QString& why);

    std::unique_ptr<TDmIPCClient> FClient;
    qint64 FNextTry = 0;
    QString FLastWhy;
};
