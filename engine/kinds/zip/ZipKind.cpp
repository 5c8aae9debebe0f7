#include "ZipKind.h"

#include "DestStage.h"
#include "UnitZIP.h"

TKindInfo ZipKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[ZIP]");
    k.DestKind = dkZIP;
    k.DestClass = QStringLiteral("TDmZIP");
    k.DestPrefix = QStringLiteral("DmZIPPut");
    k.EndsSessionEachRun = true;  // the archive is closed, its files then count as delivered
    k.DestStep = 21;
    k.RegisterBlock = RegisterZipKindBlock;
    return k;
}

void RegisterZipKind()
{
    TKindRegistry::Global().Add(ZipKindInfo());
    RegisterDestinationZipModules();
}
