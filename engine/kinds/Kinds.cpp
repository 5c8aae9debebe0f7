#include "Kinds.h"

#include "AWSS3Put.h"
#include "DestStage.h"
#include "DrivePut.h"
#include "FTPPut.h"
#include "MailDestination.h"
#include "SFTPPut.h"
#include "UnitZIP.h"
#include "WINPut.h"
#include "WebDAVPut.h"

void RegisterBuiltInKindBlocks(TDestStage& stage)
{
    RegisterFolderKindBlock(stage);
    RegisterZipKindBlock(stage);
    RegisterSftpKindBlock(stage);
    RegisterFtpKindBlock(stage);
    RegisterMailKindBlock(stage);
    RegisterWebDAVKindBlock(stage);
    RegisterAWSS3KindBlock(stage);
    RegisterDriveKindBlock(stage);
}
