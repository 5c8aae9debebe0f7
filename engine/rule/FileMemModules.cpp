// The memory and load-balancing modules offered to the rule's factories.

#include "DestMem.h"
#include "FileMem.h"
#include "LoadBalance.h"
#include "RuleObject.h"

void RegisterMemoryModules()
{
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    // Made without an owner: the rule's factories free them.
    registry.Register(QStringLiteral("TDmFileMem"), [](TDmRule&) -> QObject* { return new TDmFileMem; });
    registry.Register(QStringLiteral("TDmDestMem"), [](TDmRule&) -> QObject* { return new TDmDestMem; });
    registry.Register(QStringLiteral("TDmLBI"), [](TDmRule&) -> QObject* { return new TDmLBI; });
}
