// The request kinds: reads answer JSON, actions and writes answer "Result"
// and "Error". Anything that reads or changes a rule's options or filter
// runs on the main thread; the writes change all or nothing.

#include "IPCServer.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "IPCMessages.h"
#include "JSON.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleReport.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace {

const QString KJSON = QStringLiteral("JSON");
const QString KRuleID = QStringLiteral("RuleID");

void PutJSON(TIPCMessage& reply, const QObject* obj)
{
    QString error;
    const QString text = WriteObjectAsJSON(obj, false, &error);
    reply.AddString(KJSON, error.isEmpty() ? text : QString());
}

// The rule's edit mark for a write: while it is held no cycle starts (by a
// trigger, a script of another rule or the HTTP server), so a rule found idle
// stays idle until the new settings are in. Busy() says why the rule may not
// take new settings now (empty: it may).
class TIdleRule {
public:
    explicit TIdleRule(TDmRule& rule) : FRule(rule)
    {
        if (rule.RuleReadingSettings.load())
            FBusy = QStringLiteral("the rule reads its settings");
        else if (rule.Editing())
            FBusy = QStringLiteral("a setup dialog edits the rule");
        if (!FBusy.isEmpty()) return;
        rule.BeginEdit();
        FMarked = true;
        if (rule.ThreadsRunning() || rule.AfterCyclePending()) {
            FBusy = QStringLiteral("a cycle of the rule runs");
            FCycle = true;
        }
    }
    ~TIdleRule() { Release(); }
    const QString& Busy() const { return FBusy; }
    // Busy only because a cycle runs (or changes wait for its end).
    bool CycleRuns() const { return FCycle; }
    // Whether a change must be refused now (error says why). One that may
    // wait for a running cycle goes on, without the edit mark.
    bool Refused(bool mayQueue, QString& error)
    {
        if (FBusy.isEmpty()) return false;
        if (FCycle && mayQueue) {
            Release();
            return false;
        }
        error = FBusy;
        return true;
    }
    void Release()
    {
        if (FMarked) FRule.EndEdit();
        FMarked = false;
    }

private:
    TDmRule& FRule;
    QString FBusy;
    bool FMarked = false;
    bool FCycle = false;
};

// Enables or disables without waiting on the main thread for the rule's
// threads: a transfer stuck on a silent server holds them until its
// time-out, and the host's timers must keep running meanwhile. Sessions,
// schedule and claims follow once the cycle has ended.
void SwitchRuleActive(TDmRule& rule, bool active)
{
    if (!rule.BeginEnableMovingRule(active)) return;
    TDmRule* r = &rule;  // the work is the rule's own
    rule.RunAfterCycle([r] { r->FinishEnableMovingRule(r->DmRuleOptions->Active()); });
}

// Puts the lines and values of copy into the rule's live options, keeping
// the module of every destination entry whose text stays; the modules of
// entries that went are freed.
void SwapOptions(TDmRule& rule, const TRuleOptions& copy)
{
    TRuleOptions& live = *rule.DmRuleOptions;
    TStringList* dests = live.Destinations();
    std::vector<std::pair<QString, TObject*>> kept;
    const bool owns = dests->OwnsObjects();
    dests->SetOwnsObjects(false);
    for (int i = 0; i < dests->Count(); ++i)
        if (TObject* obj = dests->Objects(i)) {
            kept.emplace_back(dests->Get(i), obj);
            dests->PutObject(i, nullptr);
        }
    Published::Assign(&live, &copy);
    for (auto& [text, obj] : kept)
        for (int i = 0; i < dests->Count() && obj; ++i)
            if (dests->Get(i) == text && !dests->Objects(i)) {
                dests->PutObject(i, obj);
                obj = nullptr;
            }
    dests->SetOwnsObjects(owns);
    for (auto& entry : kept) delete entry.second;
}

}  // namespace

void TDmIPCServer::IPCGetAppInfo(TIPCMessage& reply)
{
    if (TDmAdvancedApp* app = DmAdvancedApp()) {
        PutJSON(reply, &app->AppInfo);
        return;
    }
    TIPCAppInfo none;
    PutJSON(reply, &none);
}

void TDmIPCServer::IPCGetRuleInfo(TIPCMessage& reply)
{
    QString text;
    bool ran = OnMainThread([&] {
        std::vector<std::unique_ptr<TIPCRuleInfo>> infos;
        for (const TRuleList::TEntry& e : TRuleList::Global().Snapshot()) {
            auto info = std::make_unique<TIPCRuleInfo>();
            info->SetRuleID(e.second->RuleID);
            info->SetDisplayName(e.second->DmRuleOptions->DisplayName().replace(QLatin1Char(';'), QLatin1Char(',')));
            info->SetGroupName(e.second->DmRuleOptions->GroupName());
            infos.push_back(std::move(info));
        }
        QList<const QObject*> items;
        for (const auto& i : infos) items.append(i.get());
        QString error;
        text = WriteObjectListAsJSON(items, false, &error);
        if (!error.isEmpty()) text.clear();
    });
    if (ran) reply.AddString(KJSON, text);
}

void TDmIPCServer::IPCGetRuleStatus(TIPCMessage& reply)
{
    // Ids are fixed and status codes atomic: no need for the main thread.
    QString text = QStringLiteral("[");
    bool first = true;
    TIPCRuleStatus status;
    TRuleList::Global().ForEach([&](const TRuleList::TEntry& e) {
        status.SetRuleID(e.second->RuleID);
        status.SetRuleStatus(e.second->RuleStatus.load());
        if (!first) text += QLatin1Char(',');
        first = false;
        text += WriteObjectAsJSON(&status);
    });
    text += QLatin1Char(']');
    reply.AddString(KJSON, text);
}

void TDmIPCServer::IPCGetRuleStatusExt(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    TIPCRuleStatusExt ext;
    if (!OnMainThread([&] {
            ext.SetActive(rule->DmRuleOptions->Active());
            ext.SetHoldState(rule->DmRuleOptions->HoldState());
            ext.SetUseErrorCheck(rule->DmRuleOptions->UseErrorCheck());
        }))
        return;
    ext.SetDSTInfo(rule->DestinationInfoLine());
    ext.SetSRCInfo(rule->SourceInfoLine());
    ext.SetDSTProc(rule->DestinationRuleProgress.load());
    ext.SetSRCProc(rule->SourceRuleProgress.load());
    ext.SetFilesCounter(rule->MRFilesCounter.load());
    PutJSON(reply, &ext);
}

void TDmIPCServer::IPCGetRuleRTLog(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    TIPCRuleLog log;
    if (auto* rtl = rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger")))
        log.SetRuleLog(rtl->LogList()->CommaText());
    PutJSON(reply, &log);
}

void TDmIPCServer::IPCGetRuleReport(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    // The report takes its snapshot of the rule under the rule's own lock.
    TIPCRuleReport report;
    report.SetHTMLReport(ppRule(*rule).Content());
    PutJSON(reply, &report);
}

void TDmIPCServer::IPCGetRuleInformation(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    TIPCRuleInformation info;
    if (OnMainThread([&] { info.SetInformation(rule->DmRuleOptions->Information()->CommaText()); }))
        PutJSON(reply, &info);
}

void TDmIPCServer::IPCGetRuleOptions(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    QString text;
    bool written = false;
    if (!OnMainThread([&] {
            QString error;
            text = WriteObjectAsJSON(rule->DmRuleOptions, false, &error);
            written = error.isEmpty();
        }))
        return;
    reply.AddString(KJSON, written ? text : QString());
}

void TDmIPCServer::IPCGetFileFilter(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return;
    QString text;
    bool written = false;
    if (!OnMainThread([&] {
            QString error;
            const QObject* filter = rule->Slot(QStringLiteral("DmFF"));
            text = WriteObjectAsJSON(filter, false, &error);
            written = error.isEmpty();
        }))
        return;
    reply.AddString(KJSON, written ? text : QString());
}

void TDmIPCServer::IPCSetRuleInformation(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return SetResult(reply, IPCResultNoRule, QStringLiteral("no rule with this id"));
    TIPCRuleInformation info;
    QString error;
    if (!ReadObjectFromJSON(&info, request.String(KJSON), &error, KIPCMaxRequestFrame))
        return SetResult(reply, IPCResultBadBody, error);
    int result = IPCResultDone;
    if (!OnMainThread([&] {
            TRuleOptions copy;
            Published::Assign(&copy, rule->DmRuleOptions);
            copy.Information()->SetCommaText(info.Information());
            if (!StoreObject(*rule, QStringLiteral("DmRuleOptions"), copy, error)) {
                result = IPCResultStoreFailed;
                return;
            }
            rule->LockCsMR();
            rule->DmRuleOptions->Information()->Assign(*copy.Information());
            rule->UnlockCsMR();
            rule->RuleUpdateHtml.store(true);
        }))
        return SetResult(reply, IPCResultNoAnswer, QStringLiteral("the host did not take the request in time"));
    SetResult(reply, result, result == IPCResultDone ? QString() : error);
}

void TDmIPCServer::ApplyAfterCycle(TDmRule& rule, const QString& what, TApply apply, const QString& json)
{
    QPointer<TDmIPCServer> self(this);
    TDmRule* r = &rule;  // the work is the rule's own
    rule.RunAfterCycle([self, r, what, apply, json] {
        if (!self) return;
        QString why;
        if (((*self).*apply)(*r, json, false, why) != IPCResultDone)
            r->UpdateLogging(0, 1, QStringLiteral("[IPC]"),
                             what + QStringLiteral(" set over IPC not taken after the cycle: ") + why);
    });
}

int TDmIPCServer::ApplyRuleOptions(TDmRule& rule, const QString& json, bool mayQueue, QString& error)
{
    TIdleRule idle(rule);
    if (idle.Refused(mayQueue, error)) return IPCResultBusy;
    const bool queue = idle.CycleRuns();
    // Read into a copy: a body that does not read changes nothing.
    TRuleOptions copy;
    Published::Assign(&copy, rule.DmRuleOptions);
    if (!ReadObjectFromJSON(&copy, json, &error, KIPCMaxRequestFrame)) return IPCResultBadBody;
    if (!StoreObject(rule, QStringLiteral("DmRuleOptions"), copy, error)) return IPCResultStoreFailed;
    if (queue) {
        // Stored now; the live options change between cycles.
        ApplyAfterCycle(rule, QStringLiteral("Options"), &TDmIPCServer::ApplyRuleOptions, json);
        return IPCResultQueued;
    }
    // Active and HoldState change through the rule's own switches.
    const bool active = copy.Active(), hold = copy.HoldState();
    copy.SetActive(rule.DmRuleOptions->Active());
    copy.SetHoldState(rule.DmRuleOptions->HoldState());
    rule.LockCsMR();
    SwapOptions(rule, copy);
    rule.UnlockCsMR();
    // New destination entries get their modules as the loader makes them.
    if (FConfig) ReadRuleDestinations(rule, FConfig->AppDBStore());
    if (rule.tmrMRScan && rule.DmRuleOptions->ScanTime() > 0)
        rule.tmrMRScan->setInterval(rule.DmRuleOptions->ScanTime());
    // Enabling is refused under the edit mark.
    idle.Release();
    if (hold != rule.DmRuleOptions->HoldState()) rule.SetHoldState(hold);
    if (active != rule.DmRuleOptions->Active()) SwitchRuleActive(rule, active);
    rule.SyncStateFromOptions();
    rule.RuleUpdateHtml.store(true);
    return IPCResultDone;
}

void TDmIPCServer::IPCSetRuleOptions(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return SetResult(reply, IPCResultNoRule, QStringLiteral("no rule with this id"));
    const QString json = request.String(KJSON);
    int result = IPCResultDone;
    QString error;
    if (!OnMainThread([&] { result = ApplyRuleOptions(*rule, json, true, error); }))
        return SetResult(reply, IPCResultNoAnswer, QStringLiteral("the host did not take the request in time"));
    SetResult(reply, result, result == IPCResultDone || result == IPCResultQueued ? QString() : error);
}

int TDmIPCServer::ApplyFileFilter(TDmRule& rule, const QString& json, bool mayQueue, QString& error)
{
    auto* live = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    if (!live) {
        error = QStringLiteral("the rule has no file filter");
        return IPCResultNoFilter;
    }
    TIdleRule idle(rule);
    if (idle.Refused(mayQueue, error)) return IPCResultBusy;
    const bool queue = idle.CycleRuns();
    TFileFilter copy;
    {
        TFileFilterLock lock(*live);
        Published::Assign(&copy, live);
    }
    if (!ReadObjectFromJSON(&copy, json, &error, KIPCMaxRequestFrame)) return IPCResultBadBody;
    if (!StoreObject(rule, QStringLiteral("DmFF"), copy, error)) return IPCResultStoreFailed;
    if (queue) {
        ApplyAfterCycle(rule, QStringLiteral("File filter"), &TDmIPCServer::ApplyFileFilter, json);
        return IPCResultQueued;
    }
    rule.LockCsMR();
    {
        TFileFilterLock lock(*live);
        Published::Assign(live, &copy);
    }
    rule.UpdateInclExclMasks();
    rule.UnlockCsMR();
    rule.RuleUpdateHtml.store(true);
    return IPCResultDone;
}

void TDmIPCServer::IPCSetFileFilter(const TIPCMessage& request, TIPCMessage& reply)
{
    const auto rule = FindRule(request.Integer(KRuleID));
    if (!rule) return SetResult(reply, IPCResultNoRule, QStringLiteral("no rule with this id"));
    const QString json = request.String(KJSON);
    int result = IPCResultDone;
    QString error;
    if (!OnMainThread([&] { result = ApplyFileFilter(*rule, json, true, error); }))
        return SetResult(reply, IPCResultNoAnswer, QStringLiteral("the host did not take the request in time"));
    SetResult(reply, result, result == IPCResultDone || result == IPCResultQueued ? QString() : error);
}

void TDmIPCServer::IPCExecuteAction(const TIPCMessage& request, TIPCMessage& reply)
{
    TIPCRuleAction action;
    QString error;
    if (!ReadObjectFromJSON(&action, request.String(KJSON), &error, KIPCMaxRequestFrame))
        return SetResult(reply, IPCResultBadBody, error);
    const int id = action.ActionID();
    if (id < 1 || id > 8) return SetResult(reply, IPCResultUnknownAction, QStringLiteral("unknown action"));
    int found = 0;
    for (const QString& piece : action.RuleIDS().split(QLatin1Char(';'))) {
        bool ok = false;
        const qint64 ruleId = piece.trimmed().toLongLong(&ok);
        const auto rule = FindRule(ok ? ruleId : -1);
        if (!rule) continue;
        ++found;
        switch (id) {
        case 1: rule->ResetCounter(); break;
        case 2: rule->StartSourceThread(); break;
        case 5: rule->RuleError.store(false); break;
        case 8: rule->ResetRTlog(); break;
        default:
            // Enable, disable, hold and release change the rule's state on
            // the main thread, without holding the reply.
            PostToMainThread([this, rule, id] {
                if (id == 3 || id == 4)
                    SwitchRuleActive(*rule, id == 3);
                else
                    rule->SetHoldState(id == 6);
                QString why;
                StoreObject(*rule, QStringLiteral("DmRuleOptions"), *rule->DmRuleOptions, why);
            });
            break;
        }
    }
    if (found == 0) return SetResult(reply, IPCResultNoRule, QStringLiteral("no listed rule found"));
    SetResult(reply, IPCResultDone);
}
