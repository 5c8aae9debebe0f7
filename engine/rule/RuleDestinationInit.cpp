#include "RuleDestinationInit.h"

#include "Persistent.h"
#include "RuleObject.h"

bool LoadOrCloseRenameTables(QObject* module)
{
    auto* tables = dynamic_cast<IRenameTables*>(module);
    if (!tables) return false;
    if (Published::Get(module, QStringLiteral("RegExFile")).toBool())
        tables->LoadCdsFileRegexFromData();
    else
        tables->CloseCdsFileRegEx();
    if (Published::Get(module, QStringLiteral("RegExDir")).toBool())
        tables->LoadCdsDirRegexFromData();
    else
        tables->CloseCdsDirRegEx();
    return true;
}

bool InitDestinationModule(TDmRule& rule, QObject* module, const TDestinationInit& init)
{
    if (!module) return false;
    if (init.SetsDirection) Published::Set(module, QStringLiteral("DirectionId"), 2);
    if (init.Wiring) init.Wiring();
    LoadOrCloseRenameTables(module);
    if (init.After) init.After();
    rule.UpdateLogging(0, 10, init.Tag, init.Name + QStringLiteral(" Successful"));
    return true;
}
