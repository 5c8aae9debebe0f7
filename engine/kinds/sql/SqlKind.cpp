/*
 * Describes the SQL rule kind as names, log texts and a step number, and enters it in the global
 * registry before the source is registered.
 */
#include "SqlKind.h"

#include "SourceSQL.h"

TKindInfo SqlKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[SQL]");
    k.SourceSlot = QStringLiteral("DmSQLGet");
    k.SourceClass = QStringLiteral("TDmSQL");
    k.SourceCreateLog = QStringLiteral("CreateSQL( ");
    k.SourceLogTag = QStringLiteral("[SQLGET]");
    k.CycleLine = QStringLiteral("Cyclus [SQLGET]");
    k.SourceStep = 6;
    return k;
}

void RegisterSqlKind()
{
    TKindRegistry::Global().Add(SqlKindInfo());
    RegisterSqlSource();
}
