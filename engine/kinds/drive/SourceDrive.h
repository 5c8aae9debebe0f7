#pragma once

class TDmRule;
class TDmDrive;

// The source procedure of "[DRIVE]" rules (one cycle).
void CyclusDriveGet(TDmRule& rule);
// The Init step of a Drive module (source or destination): the module's
// lines to the rule's log, a running request ended.
bool InitDrive(TDmRule& rule, TDmDrive& module);
// Takes back the moves an earlier run left waiting for their delivery; the
// Init routine of "DmDriveGet" does this before the first cycle.
void RestoreDriveMoves(TDmRule& rule, TDmDrive& module);
// Registers the procedure, the "TDmDrive" module constructor and the Init
// routine of "DmDriveGet".
void RegisterDriveSource();
