/*
 * Describes the mail destination in one record, from its tag and module class to its block
 * routine, and registers that record along with the module's factory and init routine.
 */
#include "MailKind.h"

#include "DestStage.h"
#include "MailDestination.h"
#include "Persistent.h"

TKindInfo MailKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[SMTP]");
    k.DestKind = dkSMTP;
    k.DestClass = QStringLiteral("TDmSMTP");
    k.DestPrefix = QStringLiteral("DmSMTPPut");
    k.DestStep = 14;
    k.RegisterBlock = RegisterMailKindBlock;
    // A mail destination always uses its own server settings.
    k.DestinationLoaded = [](QObject* module) { Published::Set(module, QStringLiteral("UseCommonSetup"), false); };
    return k;
}

void RegisterMailKind()
{
    TKindRegistry::Global().Add(MailKindInfo());
    RegisterDestinationMailModules();
}
