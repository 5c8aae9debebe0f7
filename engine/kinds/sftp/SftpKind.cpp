/*
 * Describes the SFTP kind as one TKindInfo record and registers it in order: the record with the
 * global registry, then the source, then the destination modules.
 */
#include "SftpKind.h"

#include "DestStage.h"
#include "SFTPPut.h"
#include "SourceSFTP.h"

// Built afresh and returned by value; RegisterSftpSource calls it again for a copy of its own.
TKindInfo SftpKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[SFTP]");
    k.SourceSlot = QStringLiteral("DmSFTPGet");
    k.SourceClass = QStringLiteral("TDmSFTP");
    k.SourceCreateLog = QStringLiteral("CreateSFTPGet( ");
    k.SourceLogTag = QStringLiteral("[SFTPGET]");
    k.CycleLine = QStringLiteral("Cyclus [SFTPGET]");
    k.DestKind = dkSFTP;
    k.DestClass = QStringLiteral("TDmSFTP");
    k.DestPrefix = QStringLiteral("DmSFTPPut");
    k.LoadBalance = TKindInfo::CountByModule;
    k.SourceStep = 3;
    k.DestStep = 4;
    k.RegisterBlock = RegisterSftpKindBlock;
    return k;
}

void RegisterSftpKind()
{
    TKindRegistry::Global().Add(SftpKindInfo());
    RegisterSftpSource();
    RegisterDestinationSftpModules();
}
