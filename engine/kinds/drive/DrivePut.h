#pragma once

// The Drive destination ("DmDrivePut" + id, worker module TDmDrive).

class TDestStage;

// The stage's number of the kind, also in events and logs.
constexpr int dkDrive = 9;

// Registers the Drive block of the destination stage.
void RegisterDriveKindBlock(TDestStage& stage);
// Registers the Init routine "DmDrivePut" (the module constructor comes
// with the Drive source's registration).
void RegisterDestinationDriveModules();
