// The rule's compiled filter masks: built when the filters are prepared
// (file filter) and after loading (sub-folder filter), and rebuilt by the
// cycle when a folder mask holds a macro that changes between cycles.

#include "Config.h"
#include "EventOptions.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>
#include <QDir>

#include <atomic>

namespace {

// Each test gets a new fixture object, and with it an empty settings database of its own, so keys
// put for one rule cannot reach another test.
class RuleMasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        QDir().mkpath(RulePersistenceEnv().LogFolder);
        RegisterRulePersistenceModules();
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a store
        // that did not open. TearDown still runs.
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    void TearDown() override { RulePersistenceEnv() = TRulePersistenceEnv(); }
    // When a write fails, ASSERT_TRUE leaves only this helper: the test is marked as failed, but
    // its body goes on.
    void Put(int id, const QString& key, const QString& value)
    {
        ASSERT_TRUE(Config.AppDBStore().WriteString(QStringLiteral("Quillorex\\RuleID%1\\").arg(id) + key, value));
    }
    std::unique_ptr<TDmRule> Load(int id)
    {
        auto rule = std::make_unique<TDmRule>(id);
        ReadDMZuraDo(*rule, &Config.AppDBStore(), nullptr);
        return rule;
    }

    // Members are destroyed in reverse order, so Config goes before the folder that holds its
    // database file. Keep Dir first.
    TTempDir Dir;
    TDmConfig Config;
};

}  // namespace

TEST_F(RuleMasks, LoadedFiltersCarryTheirMasks)
{
    Put(51, QStringLiteral("DmRuleOptions\\Source"), QStringLiteral("[WIN]/in/"));
    Put(51, QStringLiteral("DmFF\\InclName"), QStringLiteral("*.txt;*.csv"));
    Put(51, QStringLiteral("DmFF\\ExclName"), QStringLiteral("skip*"));
    // Stored with a backslash, this mask must still match the path in/x below, which has a forward
    // slash.
    Put(51, QStringLiteral("DmDF\\InclName"), QStringLiteral("in\\*"));
    Put(51, QStringLiteral("DmDF\\ExclName"), QStringLiteral("in/old*"));
    auto rule = Load(51);
    auto* ff = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    ASSERT_NE(ff, nullptr);
    EXPECT_TRUE(ff->InclMasks().AnyMatches(u"a.csv"));
    EXPECT_FALSE(ff->InclMasks().AnyMatches(u"a.bin"));
    EXPECT_TRUE(ff->ExclMasks().AnyMatches(u"skip1.txt"));
    // Downloads in the temporary folder: the exclusions with ".tmpdwnld" added.
    EXPECT_TRUE(ff->InclTmpMasks().AnyMatches(u"a.txt"));
    // The suffix extends the mask instead of joining the list as a mask of its own: skip* acts as
    // skip*.tmpdwnld, which takes skip1.txt.tmpdwnld but leaves skip1.txt alone.
    EXPECT_TRUE(ff->ExclTmpMasks().AnyMatches(u"skip1.txt.tmpdwnld"));
    EXPECT_FALSE(ff->ExclTmpMasks().AnyMatches(u"skip1.txt"));

    auto* df = rule->SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    ASSERT_NE(df, nullptr);
    EXPECT_TRUE(df->InclMasks().AnyMatches(u"in/x"));
    EXPECT_TRUE(df->ExclMasks().AnyMatches(u"in/old1"));
    EXPECT_FALSE(df->ExclMasks().AnyMatches(u"in/x"));
}

TEST_F(RuleMasks, SourcesWhoseDownloadsAreRenamedGetThePlainTemporaryPair)
{
    Put(52, QStringLiteral("DmRuleOptions\\Source"), QStringLiteral("[HTTP]http://host/"));
    Put(52, QStringLiteral("DmFF\\InclName"), QStringLiteral("*.txt"));
    Put(52, QStringLiteral("DmFF\\ExclName"), QStringLiteral("skip*"));
    auto rule = Load(52);
    auto* ff = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    ASSERT_NE(ff, nullptr);
    // Neither of the rule's own masks is in force here: a.bin passes although InclName is *.txt,
    // and skip1.txt is not excluded although ExclName is skip*.
    EXPECT_TRUE(ff->InclTmpMasks().AnyMatches(u"a.bin"));
    EXPECT_TRUE(ff->ExclTmpMasks().AnyMatches(u"a.bin.tmpdwnld"));
    EXPECT_FALSE(ff->ExclTmpMasks().AnyMatches(u"skip1.txt"));
}

// A folder whose path holds the tag of a renaming kind keeps its names.
TEST_F(RuleMasks, ATagInTheSourcePathDoesNotChangeTheTemporaryPair)
{
    Put(54, QStringLiteral("DmRuleOptions\\Source"), QStringLiteral("[WIN]/in/[HTTP]/"));
    Put(54, QStringLiteral("DmFF\\InclName"), QStringLiteral("*.txt"));
    auto rule = Load(54);
    auto* ff = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    ASSERT_NE(ff, nullptr);
    EXPECT_TRUE(ff->InclTmpMasks().AnyMatches(u"a.txt"));
    // With the plain pair of the [HTTP] source above, a.bin would pass. That it does not shows
    // *.txt is still in force.
    EXPECT_FALSE(ff->InclTmpMasks().AnyMatches(u"a.bin"));
}

TEST_F(RuleMasks, TheCycleRebuildsFolderMasksWithChangingMacros)
{
    auto rule = Load(53);
    auto* df = rule->SlotAs<TDmDirFilter>(QStringLiteral("DmDF"));
    ASSERT_NE(df, nullptr);
    ASSERT_NE(rule->DmPSCOptions(), nullptr);
    df->SetInclName(QStringLiteral("day%VSA"));
    // The variable must have its value before the masks are compiled, because the macro is
    // replaced at that point: day%VSA with the value 1 gives day1.
    rule->DmPSCOptions()->DmPSCVar()->SetVarStringA(QStringLiteral("1"));
    rule->UpdateDirMasks(0);
    EXPECT_TRUE(df->InclMasks().AnyMatches(u"day1"));

    // The next cycle sees the variable's new value.
    rule->DmPSCOptions()->DmPSCVar()->SetVarStringA(QStringLiteral("2"));
    std::atomic<bool> sawDay2{false};
    TSourceProcedures procedures;
    // The handler runs inside the cycle, and the test itself does not call UpdateDirMasks for the
    // value 2. A match on day2 therefore proves that the cycle rebuilt the masks before it called
    // the source.
    procedures.Register(QStringLiteral("[WIN]"),
                        [&](TDmRule& r) { sawDay2 = r.SlotAs<TDmDirFilter>("DmDF")->InclMasks().AnyMatches(u"day2"); });
    rule->SetSourceProcedures(&procedures);
    rule->DmRuleOptions->SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
    rule->DmRuleOptions->SetActive(true);
    rule->SyncStateFromOptions();
    ASSERT_TRUE(rule->StartSourceThread());
    // The handler refers to sawDay2, which is destroyed before rule, so the thread has to end
    // before the test returns.
    ASSERT_TRUE(rule->SourceThread.WaitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(sawDay2.load());
}
