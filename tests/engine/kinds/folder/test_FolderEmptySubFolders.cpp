// "Delete empty sub-folders" of a folder move rule: after the cycle every
// sub-folder the scan took that is empty now is removed, deepest first; a
// folder that gained an entry since the scan and the source folder itself
// stay, and the list is not kept from cycle to cycle.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "DestStage.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"
#include "support_SourceRig.h"

namespace {

class FolderEmptySubFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterFolderRuleModules();
        src = tmp.Path() + "/src/";
        // The destination block delivers nothing, so a move takes its
        // sources away; on its first file a new file lands in b/.
        stage.RegisterKindBlock(dkWIN, [this](TDestCall& call) {
            if (!planted) {
                QFile f(src + "b/late.txt");
                planted = f.open(QIODevice::WriteOnly) && f.write("came after the scan") > 0;
            }
            call.DeliveredHere = true;
        });
        rule->SetExtraLogger(&log);
        rule->SetDestinationStage(&stage);
        TRuleOptions& options = *rule->DmRuleOptions;
        options.SetSource(QStringLiteral("[WIN]") + src);
        options.SetDestRuleFunction(0);
        options.SetActive(true);
        auto* put = new TDmWINPut;
        put->SetPath(tmp.File(QStringLiteral("dst/")));
        options.Destinations()->AddObject(QStringLiteral("ID1[WIN]") + put->Path(), put);
        rule->CreateFileFilter(true);
        rule->CreateDirFilter(true);
        rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
        auto* df = qobject_cast<TDmDirFilter*>(rule->Slot(QStringLiteral("DmDF")));
        df->SetIncSub(true);
        df->SetDelEmptySub(true);
        win = qobject_cast<TDmWINGet*>(rule->Slot(QStringLiteral("DmWINGet")));
        win->SetPath(src);
        win->SetLockedFiles(&locked);
        rule->RuleInitialised = true;
    }
    void TearDown() override
    {
        rule->StopThreads();
        rule->SetExtraLogger(nullptr);
    }
    void Cycle()
    {
        ASSERT_TRUE(rule->StartSourceThread());
        ASSERT_TRUE(rule->SourceThread.WaitFor(std::chrono::seconds(60)));
        ASSERT_TRUE(rule->DestinationThread.WaitFor(std::chrono::seconds(60)));
    }

    TTempDir tmp;
    QString src;
    bool planted = false;
    TDmLockedFiles locked;
    TDestStage stage;
    TSourceLog log;
    std::unique_ptr<TDmRule> rule = std::make_unique<TDmRule>(43);
    TDmWINGet* win = nullptr;
};

TEST_F(FolderEmptySubFolders, EmptiedAndEmptyOnesGoTheRootAndAFolderWithANewEntryStay)
{
    tmp.Write(QStringLiteral("src/a/x.txt"), "moved away");
    tmp.Write(QStringLiteral("src/a/deep/y.txt"), "moved away");
    ASSERT_TRUE(QDir().mkpath(src + "b"));
    ASSERT_TRUE(QDir().mkpath(src + "c/d/e"));
    Cycle();
    EXPECT_FALSE(QFile::exists(src + "a")) << log.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(src + "c"));
    EXPECT_EQ(ReadAll(src + "b/late.txt"), QByteArray("came after the scan"));
    EXPECT_TRUE(log.HasContaining("Remove Empty Path: \"" + src + "a/deep/\" successful"));
    EXPECT_TRUE(log.HasContaining("Remove Empty Path: \"" + src + "b/\" not empty"));
    EXPECT_EQ(win->EmptyPaths.Count(), 0);

    // Next cycle: b is moved empty and goes; the source folder stays, empty.
    Cycle();
    EXPECT_FALSE(QFile::exists(src + "b"));
    EXPECT_TRUE(QDir(src).exists());
    EXPECT_TRUE(QDir(src).isEmpty());
    EXPECT_EQ(win->EmptyPaths.Count(), 0);
}

}  // namespace
