/*
 * Describes the two folder kinds, "[WIN]" and "[AUTO]", and enters them in the global registry
 * together with their source and destination modules. Both descriptions are built afresh on each
 * call and hold no shared state.
 */
#include "FolderKind.h"

#include "DestStage.h"
#include "SourceFolder.h"
#include "WINPut.h"

TKindInfo FolderKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[WIN]");
    k.SourceSlot = QStringLiteral("DmWINGet");
    k.SourceClass = QStringLiteral("TDmWINGet");
    k.SourceCreateLog = QStringLiteral("CreateWINGet( ");
    k.SourceLogTag = QStringLiteral("[WINGET]");
    k.CycleLine = QStringLiteral("Cyclus [WINGET]");
    k.FolderScan = true;
    // Must be the kind under which RegisterFolderKindBlock registers its block and sub-folder
    // adapter.
    k.DestKind = dkWIN;
    k.DestClass = QStringLiteral("TDmWINPut");
    k.DestPrefix = QStringLiteral("DmWINPut");
    k.SeveralLanes = true;
    k.LoadBalance = TKindInfo::CountFolder;
    k.SourceStep = 13;
    k.DestStep = 19;
    k.RegisterBlock = RegisterFolderKindBlock;
    return k;
}

TKindInfo RemovableDriveKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[AUTO]");
    k.SourceSlot = QStringLiteral("DmAUTOGet");
    k.SourceClass = QStringLiteral("TDmAUTOGet");
    k.SourceCreateLog = QStringLiteral("CreateAUTOGet( ");
    k.SourceLogTag = QStringLiteral("[AUTOGET]");
    k.CycleLine = QStringLiteral("Cyclus [AUTOGET]");
    // Names the "[WIN]" kind's source slot as a further one. No destination field is set for this
    // kind, so the defaults of TKindInfo stand.
    k.FurtherSourceSlots = {QStringLiteral("DmWINGet")};
    k.FolderScan = true;
    k.SourceStep = 12;
    return k;
}

void RegisterFolderKind()
{
    TKindRegistry::Global().Add(FolderKindInfo());
    TKindRegistry::Global().Add(RemovableDriveKindInfo());
    RegisterFolderSources();
    RegisterDestinationFileModules();
}
