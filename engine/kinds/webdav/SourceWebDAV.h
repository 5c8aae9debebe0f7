#pragma once

class TDmRule;
class TDmWebDAV;

// The source procedure of "[WebDAV]" rules (one cycle).
void CyclusWebDAVGet(TDmRule& rule);
// Takes back the moves an earlier run left waiting for their delivery; the
// Init routine of "DmWebDAVGet" does this before the first cycle.
void RestoreWebDAVMoves(TDmRule& rule, TDmWebDAV& module);
// Registers the procedure, the "TDmWebDAV" module constructor and the Init
// routine of "DmWebDAVGet".
void RegisterWebDAVSource();
