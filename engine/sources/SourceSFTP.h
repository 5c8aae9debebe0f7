#pragma once

class TDmRule;

// The source procedure of "[SFTP]" rules (one cycle).
void CyclusSFTPGet(TDmRule& rule);
// Registers the procedure, the "TDmSFTP" module constructor and the Init
// routine of "DmSFTPGet".
void RegisterSftpSource();
