// Other rules: start, stop, wait for, and their error flags. Lookups read a
// snapshot of the rule list, which keeps each rule alive while it is used.
// A wait steps in 200 ms through the calling rule thread's sleep, so the
// caller's stop ends it at once; a script waits for its own rule only up to
// its time-out (that cycle cannot end while the script runs in it). The
// waiting routines answer whether the rule exists, not how the wait ended.

#include "RuleList.h"
#include "RuleObject.h"
#include "ScriptApiImpl.h"

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<TDmRule> FindRule(qint64 id)
{
    for (const TRuleList::TEntry& e : TRuleList::Global().Snapshot())
        if (e.second && e.second->RuleID == id) return e.second;
    return nullptr;
}

// Whether the script would wait for its own rule without a time limit:
// that wait could never end, so it is skipped and said once per call.
bool EndlessOwnWait(TScriptCall& c, qint64 id, qint64 timeoutMs, const char* routine)
{
    const TDmRule* own = ApiEnv(c).Rule;
    if (!own || own->RuleID != id || timeoutMs > 0) return false;
    ApiLog(c, 1, QString::fromLatin1(routine) + QStringLiteral(": the script runs in rule ") + QString::number(id) +
                     QStringLiteral(", whose cycle cannot end while it waits; not waiting"));
    return true;
}

// Until the rule's cycle has ended, the time-out (ms, 0 or less: none) has
// passed or the calling rule was told to stop.
void WaitWhileRunning(TScriptCall& c, TDmRule& rule, qint64 timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (rule.SourceThread.Running()) {
        auto step = std::chrono::milliseconds(200);
        if (timeoutMs > 0) {
            const auto left = std::chrono::milliseconds(timeoutMs) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) return;
            step = std::min(step, left);
        }
        if (!ApiSleep(c, step)) return;
    }
}

void TerminateSource(TDmRule& rule)
{
    if (!rule.SourceThread.Terminated()) rule.SourceThread.Terminate();
}

}  // namespace

void BindScriptApiRules(TApiBinder& bind)
{
    bind("psExecuteRule", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        if (rule) rule->StartSourceThread();
        c.ResultBool(rule != nullptr);
    });
    bind("psExecuteRuleAndWait", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        if (!rule) {
            c.ResultBool(false);
            return;
        }
        rule->StartSourceThread();
        if (!EndlessOwnWait(c, c.Int(0), c.Int(1), "psExecuteRuleAndWait")) WaitWhileRunning(c, *rule, c.Int(1));
        c.ResultBool(true);
    });
    bind("psRuleIsRunning", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        c.ResultBool(rule && rule->SourceThread.Running());
    });
    bind("psTerminateRule", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        if (rule) TerminateSource(*rule);
        c.ResultBool(rule != nullptr);
    });
    bind("psTerminateRuleAndWait", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        if (!rule) {
            c.ResultBool(false);
            return;
        }
        TerminateSource(*rule);
        if (!EndlessOwnWait(c, c.Int(0), c.Int(1), "psTerminateRuleAndWait")) WaitWhileRunning(c, *rule, c.Int(1));
        c.ResultBool(true);
    });
    bind("psSleep", [](TScriptCall& c) { ApiSleep(c, std::chrono::milliseconds(quint32(c.Int(0)))); });
    bind("psGetRuleError", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        c.ResultBool(!rule || rule->RuleError.load());
    });
    bind("psSetRuleError", [](TScriptCall& c) {
        auto rule = FindRule(c.Int(0));
        if (rule) rule->RuleError.store(c.Bool(1));
        c.ResultBool(rule != nullptr);
    });
}
