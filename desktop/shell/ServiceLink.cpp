/*
 * Talks to the service over one IPC client, as blocking requests that carry JSON. Requests go
 * through Ensure first, which connects on demand and holds back new tries for a pause after a
 * failure. Commands share Send, which turns the reply's result code into done, queued or a reason;
 * Statuses and StatusExt build their own requests and parse the JSON of the reply. FNextTry and
 * FLastWhy carry the pause and its reason from one call to the next.
 */
#include "ServiceLink.h"

#include "DmIPCClient.h"
#include "IPCMessages.h"
#include "IPCServer.h"
#include "JSON.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QDateTime>

namespace {

const QString KJSON = QStringLiteral("JSON");
const QString KRuleID = QStringLiteral("RuleID");
const QString KResult = QStringLiteral("Result");

}  // namespace

TServiceLink::TServiceLink() : FClient(std::make_unique<TDmIPCClient>())
{
    FClient->SetIPCDestinationID(0);
    // The window waits for each answer: a service that hangs must not hold it long.
    FClient->SetRequestTimeoutMs(2000);
}

TServiceLink::~TServiceLink() = default;

void TServiceLink::SetSocket(const QString& folder, const QString& pipeName)
{
    // The same address again keeps the live connection and any running pause. A new one drops the
    // connection and clears the pause, so the next call tries at once.
    if (FClient->ServerName() == pipeName && FClient->SocketFolders() == QStringList{folder}) return;
    FClient->Disconnect();
    FClient->SetSocketFolders({folder});
    FClient->SetServerName(pipeName);
    FNextTry = 0;
}

void TServiceLink::SetRequestTimeoutMs(int ms)
{
    FClient->SetRequestTimeoutMs(ms);
}

bool TServiceLink::Connected() const
{
    return FClient->Connected();
}

void TServiceLink::Drop()
{
    FClient->Disconnect();
}

// A try that fails at 10000 with retryMs 5000 sets FNextTry to 15000: a call at 12000 returns the
// stored reason without touching the socket, and one at 15000 connects again. The pause counts
// from before the connect, so the time the try itself took is part of it.
bool TServiceLink::Ensure(QString& why, int retryMs)
{
    if (FClient->Connected()) return true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now < FNextTry) {
        // The reason of the last try stands until the next one.
        why = FLastWhy;
        return false;
    }
    QString info;
    if (FClient->Connect(1500, info)) return true;
    FNextTry = now + retryMs;
    FLastWhy = QStringLiteral("the service's IPC socket does not answer (") + info + QLatin1Char(')');
    why = FLastWhy;
    return false;
}

// Success means done or queued, and queued tells the two apart. A negative ruleId leaves the rule
// id out of the request, as Action does because its ids are inside the JSON.
bool TServiceLink::Send(int kind, int ruleId, const QString& json, bool& queued, QString& why)
{
    queued = false;
    // With 0 a failed connect here starts no pause of its own, but a pause set by an earlier
    // status read still holds.
    if (!Ensure(why, 0)) return false;
    TIPCMessage request(QString::number(kind));
    if (ruleId >= 0) request.AddInteger(KRuleID, ruleId);
    request.AddString(KJSON, json);
    TIPCMessage reply;
    // A reply under another id or without a result code does not count as an answer to this
    // request.
    if (!FClient->ExecuteRequest(request, reply) || reply.Id() != request.Id() || !reply.Has(KResult)) {
        why = QStringLiteral("the service gave no valid answer");
        return false;
    }
    const qint64 result = reply.Integer(KResult);
    if (result == IPCResultDone) return true;
    if (result == IPCResultQueued) {
        queued = true;
        return true;
    }
    why = reply.String(QStringLiteral("Error"));
    if (why.isEmpty()) why = QStringLiteral("result %1").arg(result);
    return false;
}

bool TServiceLink::Action(const QStringList& ruleIds, int actionId, QString& why)
{
    // No rules is a success with nothing sent. Ids "3" and "7" travel as "3;7", and a queued
    // result also counts as success because the flag is not passed on.
    if (ruleIds.isEmpty()) return true;
    TIPCRuleAction action;
    action.SetRuleIDS(ruleIds.join(QLatin1Char(';')));
    action.SetActionID(actionId);
    bool queued = false;
    return Send(12, -1, WriteObjectAsJSON(&action), queued, why);
}

bool TServiceLink::Statuses(QHash<QString, int>& codes, QString& why)
{
    if (!Ensure(why)) return false;
    TIPCMessage request(QStringLiteral("5"));
    TIPCMessage reply;
    if (!FClient->ExecuteRequest(request, reply) || reply.Id() != request.Id()) {
        why = QStringLiteral("the service gave no valid answer");
        // A service that does not answer is asked again only after a pause.
        if (!FClient->Connected()) {
            FNextTry = QDateTime::currentMSecsSinceEpoch() + 5000;
            FLastWhy = why;
        }
        return false;
    }
    std::vector<std::unique_ptr<TIPCRuleStatus>> items;
    if (!JSONToObjectList(reply.String(KJSON), items, &why)) return false;
    // Cleared after the parse has succeeded, so on a failure the caller's map still holds its
    // former codes.
    codes.clear();
    for (const auto& s : items) codes.insert(QString::number(s->RuleID()), s->RuleStatus());
    return true;
}

std::unique_ptr<TIPCRuleStatusExt> TServiceLink::StatusExt(int ruleId, QString& why)
{
    if (!Ensure(why)) return nullptr;
    TIPCMessage request(QStringLiteral("7"));
    request.AddInteger(KRuleID, ruleId);
    TIPCMessage reply;
    if (!FClient->ExecuteRequest(request, reply) || reply.Id() != request.Id()) {
        why = QStringLiteral("the service gave no valid answer");
        return nullptr;
    }
    // A valid reply without JSON is how an unknown rule shows, which is a different reason from a
    // failed request.
    if (!reply.Has(KJSON)) {
        why = QStringLiteral("the service has no rule %1").arg(ruleId);
        return nullptr;
    }
    auto ext = std::make_unique<TIPCRuleStatusExt>();
    if (!ReadObjectFromJSON(ext.get(), reply.String(KJSON), &why)) return nullptr;
    return ext;
}

bool TServiceLink::SendRuleOptions(TDmRule& rule, bool& queued, QString& why)
{
    // The options are copied under the rule's lock and sent after it is released, so the wait for
    // the service does not hold up other users of the rule.
    TRuleOptions copy;
    rule.LockCsMR();
    Published::Assign(&copy, rule.DmRuleOptions);
    rule.UnlockCsMR();
    return Send(18, rule.RuleID, WriteObjectAsJSON(&copy), queued, why);
}

bool TServiceLink::SendFileFilter(TDmRule& rule, bool& queued, QString& why)
{
    // Set here too, because a rule without a file filter returns before Send could reset it.
    queued = false;
    auto* filter = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    if (!filter) return true;  // nothing to send
    QString json;
    {
        // The filter lock covers the conversion to text and ends with this block, before the
        // blocking request.
        TFileFilterLock lock(*filter);
        json = WriteObjectAsJSON(filter);
    }
    return Send(20, rule.RuleID, json, queued, why);
}
