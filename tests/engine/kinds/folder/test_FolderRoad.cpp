// A folder rule with the real folder source, destination stage and folder
// destination: files delivered on several threads at once arrive complete,
// each once, and the cycle's figures add up.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <thread>

#include "DestStage.h"
#include "Kinds.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"
#include "support_SourceRig.h"

namespace {

// One way to run the rule; Name becomes part of the test's name, so it may hold only letters and
// digits.
struct TRoadCase {
    const char* Name;
    int Function;  // 0 move, 1 copy
    int Sort;      // a sorted list is delivered in order, on one thread
    int Destinations;
};

class FolderRoad : public ::testing::TestWithParam<TRoadCase> {};

TEST_P(FolderRoad, EveryFileArrivesOnceWithItsContent)
{
    const TRoadCase c = GetParam();
    RegisterFolderRuleModules();

    TTempDir tmp;
    const QString src = tmp.Path() + "/src";
    constexpr int kFiles = 600;
    // The files spread evenly over six folders, 100 in each. Content and length follow from the
    // number: file 123 lies in d3 and holds "123" 24 times (123 % 50 + 1), so a mixed-up or
    // cut-off delivery shows in the comparison below.
    for (int i = 0; i < kFiles; ++i)
        tmp.Write(QStringLiteral("src/d%1/f%2.dat").arg(i % 6).arg(i),
                  QByteArray::number(i).repeated(i % 50 + 1));

    // The lock list, stage and log are declared before the rule, because the rule and its source
    // module are given pointers to them and must be destroyed first.
    TDmLockedFiles locked;
    TDestStage stage;
    RegisterBuiltInKindBlocks(stage);
    // Makes the waits that the stage asks for return at once.
    stage.SetWaitFunction([](TDmRule&, int) {});
    TSourceLog log;
    auto rule = std::make_unique<TDmRule>(41);
    rule->SetExtraLogger(&log);
    rule->SetDestinationStage(&stage);
    TRuleOptions& options = *rule->DmRuleOptions;
    options.SetDisplayName(QStringLiteral("Road"));
    options.SetSource(QStringLiteral("[WIN]") + src + QLatin1Char('/'));
    options.SetDestRuleFunction(c.Function);
    options.SetRuleInfoSort(c.Sort);
    options.SetActive(true);
    // Counted from 1 so that the ID in the destination list and the dstN folder carry the same
    // number.
    for (int d = 1; d <= c.Destinations; ++d) {
        auto* put = new TDmWINPut;
        put->SetPath(tmp.File(QStringLiteral("dst%1/").arg(d)));
        options.Destinations()->AddObject(QStringLiteral("ID%1[WIN]").arg(d) + put->Path(), put);
    }
    rule->CreateFileFilter(true);
    rule->CreateDirFilter(true);
    rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
    qobject_cast<TDmDirFilter*>(rule->Slot(QStringLiteral("DmDF")))->SetIncSub(true);
    auto* win = qobject_cast<TDmWINGet*>(rule->Slot(QStringLiteral("DmWINGet")));
    win->SetPath(src + QLatin1Char('/'));
    win->SetLockedFiles(&locked);
    // Set last, when filters, source and destinations are all in place.
    rule->RuleInitialised = true;
    ASSERT_TRUE(rule->StartSourceThread());
    // Both threads have to finish before the counts are read, since deliveries may still be
    // running when the source thread is done.
    ASSERT_TRUE(rule->SourceThread.WaitFor(std::chrono::seconds(300)));
    ASSERT_TRUE(rule->DestinationThread.WaitFor(std::chrono::seconds(300)));
    const TRuleCycleCounts counts = rule->LastCycleCounts();
    rule->StopThreads();
    rule->SetExtraLogger(nullptr);

    // A file counts once however many destinations it has, so the cases with two destinations also
    // expect 600.
    EXPECT_EQ(counts.Done, kFiles);
    EXPECT_EQ(counts.Redo + counts.None + counts.Todo, 0);
    for (int i = 0; i < kFiles; ++i) {
        const QString rel = QStringLiteral("d%1/f%2.dat").arg(i % 6).arg(i);
        for (int d = 1; d <= c.Destinations; ++d)
            ASSERT_EQ(ReadAll(tmp.File(QStringLiteral("dst%1/").arg(d) + rel)),
                      QByteArray::number(i).repeated(i % 50 + 1))
                << rel.toStdString();
        // A copy leaves the source in place, and a move must have taken it away.
        EXPECT_EQ(QFile::exists(src + "/" + rel), c.Function == 1) << rel.toStdString();
    }
    // Nothing else arrived (no temporary file left, no second copy).
    for (int d = 1; d <= c.Destinations; ++d) {
        // The loop above has already found every expected file, so a total of exactly 600 leaves
        // no room for another. Hidden entries are included because temporary names start with a
        // dot.
        int n = 0;
        for (int f = 0; f < 6; ++f)
            n += int(QDir(tmp.File(QStringLiteral("dst%1/d%2").arg(d).arg(f)))
                         .entryList(QDir::Files | QDir::Hidden | QDir::System)
                         .size());
        EXPECT_EQ(n, kFiles);
    }
    // The log line is expected only when several threads can share the work. A sorted list rules
    // that out, as does a single hardware thread or an unknown number, which is reported as 0.
    const bool several = std::thread::hardware_concurrency() > 1 && c.Sort == 0;
    EXPECT_EQ(log.HasContaining("Deliver on "), several);
}

// The numbers are function, sort and destinations: "moveSorted" is a move (0) of a sorted list (1)
// to two destinations.
INSTANTIATE_TEST_SUITE_P(Cases, FolderRoad,
                         ::testing::Values(TRoadCase{"copy", 1, 0, 1}, TRoadCase{"move", 0, 0, 1},
                                           TRoadCase{"moveTwo", 0, 0, 2}, TRoadCase{"copySorted", 1, 1, 1},
                                           TRoadCase{"moveSorted", 0, 1, 2}),
                         [](const ::testing::TestParamInfo<TRoadCase>& info) { return info.param.Name; });

}  // namespace
