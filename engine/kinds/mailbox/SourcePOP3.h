#pragma once

class TDmRule;

// The source procedure of "[POP3]" rules (one cycle): every message of the
// mailbox is fetched, its parts saved and handed on; a move removes a
// message only once all its files were delivered.
void CyclusPOP3(TDmRule& rule);
// Registers the procedure, the "TDmPOP3" module constructor and the Init
// routine of "DmPOP3".
void RegisterPop3Source();
