#pragma once

#include <QString>

class TDmRule;
class TdmFTP;

// The source procedure of "[FTP]" rules (FTP and FTPS, one cycle).
void CyclusFTPGet(TDmRule& rule);
// Registers the procedure, the "TdmFTP" module constructor and the Init
// routine of "DmFTPGet".
void RegisterFtpSource();

// The Init routine's look at the download folder, before anything hands on
// a copy found there: copies an earlier boot left unflushed are removed
// (DownloadBoot.h) and their server files fetched again.
void CheckFtpDownloadBoot(TDmRule& rule, TdmFTP& module);

// Whether a name from a server's listing may become a local name: not
// empty, not "." or "..", and without "/", "\", NUL, CR or LF. Nothing in
// it is converted.
bool AcceptableListedName(const QString& name);
