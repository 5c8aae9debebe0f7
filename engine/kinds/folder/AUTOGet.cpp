/*
 * Makes the removable-drive settings module known to the rule engine: one registration creates the
 * object, the other checks it when a rule is prepared.
 */
#include "AUTOGet.h"

#include "RuleObject.h"
#include "RulePersistence.h"

TDmAUTOGet::TDmAUTOGet(QObject* parent) : TPersistent(parent)
{
    setObjectName(QStringLiteral("DmAUTOGet"));
}

void RegisterAUTOGet()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmAUTOGet"),
                                           [](TDmRule&) -> QObject* { return new TDmAUTOGet; });
    // The cast gives null for a missing module as well as for one of another class, so both end
    // with the error text.
    TRuleInitRoutines::Global().Register(QStringLiteral("DmAUTOGet"), [](TDmRule& rule, QObject* module,
                                                                         TJvCustomAppStorage&,
                                                                         QString& error) {
        if (!qobject_cast<TDmAUTOGet*>(module)) {
            error = QStringLiteral("not a removable-drive module");
            return false;
        }
        rule.UpdateLogging(0, 10, QStringLiteral("[AUTOGET]"), QStringLiteral("InitDmAUTOGet Successful"));
        return true;
    });
}
