/*
 * Describes the Drive kind to the registry and registers its source and destination, both served
 * by the module class TDmDrive.
 */
#include "DriveKind.h"

#include "DestStage.h"
#include "DrivePut.h"
#include "SourceDrive.h"

TKindInfo DriveKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[DRIVE]");
    k.LoadBalance = TKindInfo::CountByModule;
    k.SourceSlot = QStringLiteral("DmDriveGet");
    k.SourceClass = QStringLiteral("TDmDrive");
    k.SourceCreateLog = QStringLiteral("CreateDrive( ");
    k.SourceLogTag = QStringLiteral("[DRIVEGET]");
    k.CycleLine = QStringLiteral("Cyclus [DRIVEGET]");
    k.DestKind = dkDrive;
    k.DestClass = QStringLiteral("TDmDrive");
    k.DestPrefix = QStringLiteral("DmDrivePut");
    k.SourceStep = 8;
    k.DestStep = 17;
    // Handed over as a function, not called here; it puts the Drive block into the destination
    // stage it is given.
    k.RegisterBlock = RegisterDriveKindBlock;
    return k;
}

void RegisterDriveKind()
{
    TKindRegistry::Global().Add(DriveKindInfo());
    RegisterDriveSource();
    RegisterDestinationDriveModules();
}
