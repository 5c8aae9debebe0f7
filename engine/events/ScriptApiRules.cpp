// Other rules: start, stop, wait for, and their error flags. Lookups read a
// snapshot of the rule list, which keeps each rule alive while it is used.
// A wait steps in 200 ms through the calling rule thread's sleep, so the
// caller's stop ends it at once; a script never waits for its own rule
// (that cycle cannot end while the script runs in it).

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

bool IsOwnRule(TScriptCall& c, qint64 id, const char* routine)
{
    const TDmRule* own = ApiEnv(c).Rule;
    if (!own || own->RuleID != id) return false;
    ApiLog(c, 1, QString::fromLatin1(routine) + QStringLiteral(" refused: the script runs in rule ") +
                     QString::number(id) + QStringLiteral(" and cannot wait for its own cycle"));
    return true;
}

// True once the rule's cycle has ended; false when the time-out (ms, 0 or
// less: none) passed first or the calling rule was told to stop.
bool WaitWhileRunning(TScriptCall& c, TDmRule& rule, qint64 timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (rule.SourceThread.Running()) {
        auto step = std::chrono::milliseconds(200);
        if (timeoutMs > 0) {
            const auto left = std::chrono::milliseconds(timeoutMs) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) return false;
            step = std::min(step, left);
        }
        if (!ApiSleep(c, step)) return false;
    }
    return true;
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
        if (!rule || IsOwnRule(c, c.Int(0), "psExecuteRuleAndWait")) {
            c.ResultBool(false);
            return;
        }
        rule->StartSourceThread();
        c.ResultBool(WaitWhileRunning(c, *rule, c.Int(1)));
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
        if (!rule || IsOwnRule(c, c.Int(0), "psTerminateRuleAndWait")) {
            c.ResultBool(false);
            return;
        }
        TerminateSource(*rule);
        c.ResultBool(WaitWhileRunning(c, *rule, c.Int(1)));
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
