#pragma once

class TDmRule;

// The source procedure of "[IMAP4]" rules (one cycle): the messages the
// search finds, by UID, saved and handed on; a move removes (or moves to
// another mailbox) a message only once all its files were delivered.
void CyclusIMAP4(TDmRule& rule);
// Registers the procedure, the "TDmIMAP4" module constructor and the Init
// routine of "DmIMAP4".
void RegisterImap4Source();
