/*
 * Describes the WebDAV kind to the registry and registers its source and its destination. Both
 * sides run on the same module class, so RegisterWebDAVSource supplies the TDmWebDAV constructor
 * for both, and the destination adds just its Init routine.
 */
#include "WebDAVKind.h"

#include "DestStage.h"
#include "SourceWebDAV.h"
#include "WebDAVPut.h"

TKindInfo WebDAVKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[WebDAV]");
    k.LoadBalance = TKindInfo::CountByModule;
    k.SourceSlot = QStringLiteral("DmWebDAVGet");
    k.SourceClass = QStringLiteral("TDmWebDAV");
    k.SourceCreateLog = QStringLiteral("CreateWebDAV( ");
    k.SourceLogTag = QStringLiteral("[WebDAVGET]");
    k.CycleLine = QStringLiteral("Cyclus [WebDAVGET]");
    k.KeepsNames = false;
    k.DestKind = dkWebDAV;
    k.DestClass = QStringLiteral("TDmWebDAV");
    k.DestPrefix = QStringLiteral("DmWebDAVPut");
    k.SourceStep = 9;
    k.DestStep = 16;
    k.RegisterBlock = RegisterWebDAVKindBlock;
    return k;
}

void RegisterWebDAVKind()
{
    TKindRegistry::Global().Add(WebDAVKindInfo());
    RegisterWebDAVSource();
    RegisterDestinationWebDAVModules();
}
