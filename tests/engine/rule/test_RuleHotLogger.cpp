// The rule's file log name: the configured one, the service's "Srv" prefix
// before its file-name part, and the default for a name another rule holds.

#include "LogHotLogger.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>

namespace {

class RuleHotLogger : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSaved = RulePersistenceEnv();
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        ForceDir(Dir.File(QStringLiteral("log")));
        ForceDir(Dir.File(QStringLiteral("d")));
    }
    void TearDown() override { RulePersistenceEnv() = FSaved; }
    static void ForceDir(const QString& path) { QDir().mkpath(path); }

    THotLogger* Logger(TDmRule& rule, const QString& fileName)
    {
        EXPECT_TRUE(rule.CreateHotLogger(true));
        auto* log = rule.SlotAs<THotLogger>(QStringLiteral("HotLogger"));
        log->SetLogging(true);
        log->SetFileName(fileName);
        return log;
    }
    QString Default(int id, const QString& prefix = QString()) const
    {
        return Dir.File(QStringLiteral("log")) + QLatin1Char('/') + prefix + RuleEnv().BaseName + QStringLiteral(".RuleId") +
               QString::number(id) + QStringLiteral(".log");
    }

    TTempDir Dir;
    TRulePersistenceEnv FSaved;
};

}  // namespace

TEST_F(RuleHotLogger, ServicePutsItsPrefixBeforeTheFileNamePart)
{
    RulePersistenceEnv().Service = true;
    TDmRule rule(301);
    THotLogger* log = Logger(rule, Dir.File(QStringLiteral("d/rule.log")));
    ASSERT_TRUE(rule.InitHotLogger());
    EXPECT_EQ(log->FileName(), Dir.File(QStringLiteral("d/Srvrule.log")));
    EXPECT_TRUE(log->Active());
    log->SendLogger(QStringLiteral("line"));
    log->Flush();
    EXPECT_TRUE(ReadAll(Dir.File(QStringLiteral("d/Srvrule.log"))).contains("line"));

    // An own prefix is used as set; no name at all gives the service's default.
    TDmRule other(302);
    THotLogger* second = Logger(other, QString());
    second->SetSrvPrefix(QStringLiteral("Daemon"));
    ASSERT_TRUE(other.InitHotLogger());
    EXPECT_EQ(second->FileName(), Default(302, QStringLiteral("Daemon")));
}

TEST_F(RuleHotLogger, ANameAnotherRuleHoldsGivesTheDefault)
{
    const QString shared = Dir.File(QStringLiteral("d/shared.log"));
    TDmRule first(311), second(312);
    THotLogger* a = Logger(first, shared);
    // The same name in other case is the same name.
    THotLogger* b = Logger(second, Dir.File(QStringLiteral("d/SHARED.log")));
    ASSERT_TRUE(first.InitHotLogger());
    ASSERT_TRUE(second.InitHotLogger());
    EXPECT_EQ(a->FileName(), shared);
    EXPECT_EQ(b->FileName(), Default(312));
    // The rule that holds the name keeps it when it starts again.
    a->SetFileName(shared);
    ASSERT_TRUE(first.InitHotLogger());
    EXPECT_EQ(a->FileName(), shared);

    // In the service both candidates carry the prefix: still one holder.
    RulePersistenceEnv().Service = true;
    TDmRule third(313), fourth(314);
    THotLogger* c = Logger(third, Dir.File(QStringLiteral("d/svc.log")));
    THotLogger* d = Logger(fourth, Dir.File(QStringLiteral("d/svc.log")));
    ASSERT_TRUE(third.InitHotLogger());
    ASSERT_TRUE(fourth.InitHotLogger());
    EXPECT_EQ(c->FileName(), Dir.File(QStringLiteral("d/Srvsvc.log")));
    EXPECT_EQ(d->FileName(), Default(314, QStringLiteral("Srv")));
}

TEST_F(RuleHotLogger, LoggingOffStopsTheLoggerAndKeepsItsName)
{
    TDmRule rule(321);
    THotLogger* log = Logger(rule, Dir.File(QStringLiteral("d/off.log")));
    ASSERT_TRUE(rule.InitHotLogger());
    EXPECT_TRUE(log->Active());
    log->SetLogging(false);
    ASSERT_TRUE(rule.InitHotLogger());
    EXPECT_FALSE(log->Active());
    EXPECT_EQ(log->FileName(), Dir.File(QStringLiteral("d/off.log")));

    TDmRule bare(322);
    EXPECT_FALSE(bare.InitHotLogger());
}
