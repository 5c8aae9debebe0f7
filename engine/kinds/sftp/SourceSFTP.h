#pragma once

class TDmRule;
class TDmSFTP;

// The source procedure of "[SFTP]" rules (one cycle).
void CyclusSFTPGet(TDmRule& rule);
// Takes back the moves an earlier run left waiting for their delivery
// (their copies are still in the rule's download folder); the Init routine
// of "DmSFTPGet" does this before the first cycle.
void RestoreSftpMoves(TDmRule& rule, TDmSFTP& module);
// Registers the procedure, the "TDmSFTP" module constructor and the Init
// routine of "DmSFTPGet".
void RegisterSftpSource();
