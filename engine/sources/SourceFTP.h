#pragma once

#include <QString>

class TDmRule;

// The source procedure of "[FTP]" rules (FTP and FTPS, one cycle).
void CyclusFTPGet(TDmRule& rule);
// Registers the procedure, the "TdmFTP" module constructor and the Init
// routine of "DmFTPGet".
void RegisterFtpSource();

// Whether a name from a server's listing may become a local name: not
// empty, not "." or "..", and without "/", "\", NUL, CR or LF. Nothing in
// it is converted.
bool AcceptableListedName(const QString& name);
