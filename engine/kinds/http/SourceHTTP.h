#pragma once

class TDmRule;

// The source procedure of "[HTTP]" rules (one cycle).
void CyclusHTTPGet(TDmRule& rule);
// Registers the procedure, the "TDmHTTP" module constructor and the Init
// routine of "DmHTTPGet".
void RegisterHTTPSource();
