/*
 * Describes the S3 kind to the program and hooks it in: the registry gets the description, then
 * the source and destination modules are registered.
 */
#include "AWSS3Kind.h"

#include "AWSS3Put.h"
#include "DestStage.h"
#include "SourceAWSS3.h"

TKindInfo AWSS3KindInfo()
{
    TKindInfo k;
    k.Tag = QStringLiteral("[AWSS3]");
    k.LoadBalance = TKindInfo::CountByModule;
    k.SourceSlot = QStringLiteral("DmAWSS3Get");
    k.SourceClass = QStringLiteral("TDmAWSS3");
    k.SourceCreateLog = QStringLiteral("CreateAWSS3( ");
    k.SourceLogTag = QStringLiteral("[AWSS3GET]");
    k.CycleLine = QStringLiteral("Cyclus [AWSS3GET]");
    k.KeepsNames = false;
    k.DestKind = dkAWSS3;
    k.DestClass = QStringLiteral("TDmAWSS3");
    k.DestPrefix = QStringLiteral("DmAWSS3Put");
    k.SourceStep = 7;
    k.DestStep = 15;
    // Only the function is stored here; when it is called with a stage, it ties the delivery block
    // to dkAWSS3.
    k.RegisterBlock = RegisterAWSS3KindBlock;
    return k;
}

void RegisterAWSS3Kind()
{
    TKindRegistry::Global().Add(AWSS3KindInfo());
    RegisterAWSS3Source();
    RegisterDestinationAWSS3Modules();
}
