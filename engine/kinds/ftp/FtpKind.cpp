/*
 * Describes FTP to the kind registry in one record for source and destination, and registers the
 * modules of both directions.
 */
#include "FtpKind.h"

#include "DestStage.h"
#include "FTPPut.h"
#include "SourceFTP.h"

TKindInfo FtpKindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[FTP]");
    k.SourceSlot = QStringLiteral("DmFTPGet");
    k.SourceClass = QStringLiteral("TdmFTP");
    k.SourceCreateLog = QStringLiteral("CreateFTPGet( ");
    k.SourceLogTag = QStringLiteral("[FTPGET]");
    k.CycleLine = QStringLiteral("Cyclus [FTPGET]");
    k.DestKind = dkFTP;
    k.DestClass = QStringLiteral("TdmFTP");
    k.DestPrefix = QStringLiteral("DmFTPPut");
    k.LoadBalance = TKindInfo::CountByModule;
    k.SourceStep = 1;
    k.DestStep = 2;
    k.RegisterBlock = RegisterFtpKindBlock;
    return k;
}

void RegisterFtpKind()
{
    // RegisterFtpKindBlock and RegisterDestinationFtpModules add the same record too, so the
    // registry receives it more than once.
    TKindRegistry::Global().Add(FtpKindInfo());
    RegisterFtpSource();
    RegisterDestinationFtpModules();
}
