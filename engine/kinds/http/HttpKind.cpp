/*
 * Describes the HTTP kind in one record for both directions and registers source and destination
 * together. HttpKindInfo builds the record anew on each call.
 */
#include "HttpKind.h"

#include "DestStage.h"
#include "HTTPPut.h"
#include "SourceHTTP.h"

TKindInfo HttpKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[HTTP]");
    k.SourceSlot = QStringLiteral("DmHTTPGet");
    k.SourceClass = QStringLiteral("TDmHTTP");
    k.SourceCreateLog = QStringLiteral("CreateHTTPGet( ");
    k.SourceLogTag = QStringLiteral("[HTTPGET]");
    k.CycleLine = QStringLiteral("Cyclus [HTTPGET]");
    k.KeepsNames = false;
    // The delivery block is registered under this same constant, so the number here and the
    // block's key cannot drift apart.
    k.DestKind = dkHTTP;
    k.DestClass = QStringLiteral("TDmHTTP");
    k.DestPrefix = QStringLiteral("DmHTTPPut");
    k.SourceStep = 11;
    k.DestStep = 18;
    k.RegisterBlock = RegisterHttpKindBlock;
    return k;
}

void RegisterHttpKind()
{
    TKindRegistry::Global().Add(HttpKindInfo());
    RegisterHTTPSource();
    RegisterDestinationHttpModules();
}
