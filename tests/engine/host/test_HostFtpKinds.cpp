// What the hosts register makes FTP rules buildable: the source procedure,
// the module, both Init routines and the destination block.
#include "DestStage.h"
#include "FTPPut.h"
#include "MainUnitSrvRuleIO.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(HostFtpKinds, FtpSourcesAndDestinationsAreBuildable)
{
    TTempDir temp;
    SrvRegisterEngineModules(temp.Path() + QStringLiteral("/"), true);
    EXPECT_TRUE(TSourceProcedures::Global().Find(QStringLiteral("[FTP]")));
    EXPECT_TRUE(TRuleInitRoutines::Global().Find(QStringLiteral("DmFTPGet")));
    EXPECT_TRUE(TRuleInitRoutines::Global().Find(QStringLiteral("DmFTPPut")));
    EXPECT_TRUE(DefaultDestinationStage().HasKindBlock(dkFTP));
    TDmRule rule(1);
    EXPECT_TRUE(rule.CreateSourceModule(QStringLiteral("DmFTPGet"), true));
    EXPECT_NE(rule.Slot(QStringLiteral("DmFTPGet")), nullptr);
}
