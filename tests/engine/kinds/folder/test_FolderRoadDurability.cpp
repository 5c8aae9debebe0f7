// The folder road with the real folder source and destination stage: what
// the scan saw is what is delivered and removed, the road's own folders and
// files in progress are never taken as sources, and every lane runs at the
// rule's priority.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <condition_variable>
#include <mutex>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include "DestFoldersTemp.h"
#include "DestStage.h"
#include "Kinds.h"
#include "LockedFiles.h"
#include "RuleObject.h"
#include "RuleThread.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"
#include "support_SourceRig.h"

namespace {

// The real stage, with a look at every delivery before it runs.
class TWatchedStage : public IDestinationStage {
public:
    TWatchedStage()
    {
        RegisterBuiltInKindBlocks(Real);
        Real.SetWaitFunction([](TDmRule&, int) {});
    }
    bool DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request) override
    {
        return DeliverOrDefer(rule, request, nullptr);
    }
    bool DeliverOrDefer(TDmRule& rule, const TDeliveryRequest& request, TPendingSourceRemoval* pending) override
    {
        if (Before) Before(request);
        return Real.DeliverOrDefer(rule, request, pending);
    }
    std::vector<bool> CommitSourceRemovals(TDmRule& rule, std::vector<TPendingSourceRemoval>& batch) override
    {
        return Real.CommitSourceRemovals(rule, batch);
    }
    TDestStage Real;
    std::function<void(const TDeliveryRequest&)> Before;
};

struct TRoad {
    TRoad(int function, const QString& destination = QString())
    {
        RegisterFolderRuleModules();
        Src = Tmp.Path() + "/src/";
        Dst = destination.isEmpty() ? Tmp.Path() + "/dst/" : destination;
        QDir().mkpath(Src);
        QDir().mkpath(Dst);
        Rule = std::make_unique<TDmRule>(51);
        Rule->SetExtraLogger(&Log);
        Rule->SetDestinationStage(&Stage);
        TRuleOptions& options = *Rule->DmRuleOptions;
        options.SetDisplayName(QStringLiteral("Durable"));
        options.SetSource(QStringLiteral("[WIN]") + Src);
        options.SetDestRuleFunction(function);
        options.SetActive(true);
        auto* put = new TDmWINPut;
        put->SetPath(Dst);
        options.Destinations()->AddObject(QStringLiteral("ID1[WIN]") + Dst, put);
        Rule->CreateFileFilter(true);
        Rule->CreateDirFilter(true);
        Rule->CreateSourceModule(QStringLiteral("DmWINGet"), true);
        qobject_cast<TDmDirFilter*>(Rule->Slot(QStringLiteral("DmDF")))->SetIncSub(true);
        auto* win = qobject_cast<TDmWINGet*>(Rule->Slot(QStringLiteral("DmWINGet")));
        win->SetPath(Src);
        win->SetLockedFiles(&Locked);
        Rule->RuleInitialised = true;
    }
    ~TRoad()
    {
        Rule->StopThreads();
        Rule->SetExtraLogger(nullptr);
    }
    void Cycle()
    {
        ASSERT_TRUE(Rule->StartSourceThread());
        ASSERT_TRUE(Rule->SourceThread.WaitFor(std::chrono::seconds(60)));
        ASSERT_TRUE(Rule->DestinationThread.WaitFor(std::chrono::seconds(60)));
    }

    TTempDir Tmp;
    QString Src, Dst;
    TDmLockedFiles Locked;
    TWatchedStage Stage;
    TSourceLog Log;
    std::unique_ptr<TDmRule> Rule;
};

QStringList FilesBelow(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    for (const QFileInfo& fi :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (fi.isDir() && !fi.isSymLink())
            for (const QString& s : FilesBelow(fi.filePath() + "/")) out << fi.fileName() + "/" + s;
        else
            out << fi.fileName();
    }
    out.sort();
    return out;
}

// A folder swapped for a link to somewhere else after the scan listed it:
// nothing out there is read, copied or removed.
TEST(FolderRoadDurability, FolderSwappedForALinkAfterTheScanIsNotFollowed)
{
    TRoad road(0);
    road.Tmp.Write("src/sub/a.txt", "inside\n");
    road.Tmp.Write("outside/a.txt", "outside secret\n");
    const QString sub = road.Src + "sub";
    bool swapped = false;
    road.Stage.Before = [&](const TDeliveryRequest&) {
        if (swapped) return;
        swapped = true;
        ASSERT_EQ(::rename(sub.toUtf8().constData(), (sub + ".moved").toUtf8().constData()), 0);
        ASSERT_EQ(::symlink(road.Tmp.File("outside").toUtf8().constData(), sub.toUtf8().constData()), 0);
    };
    road.Cycle();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadAll(road.Tmp.File("outside/a.txt")), QByteArray("outside secret\n"));
    for (const QString& f : FilesBelow(road.Dst))
        EXPECT_NE(ReadAll(road.Dst + f), QByteArray("outside secret\n")) << f.toStdString();
    EXPECT_EQ(ReadAll(sub + ".moved/a.txt"), QByteArray("inside\n"));
}

// A destination inside a recursive source is never scanned, nor are the
// road's own hidden copies of a writer that still runs.
TEST(FolderRoadDurability, OwnDestinationAndCopiesInProgressAreNoSources)
{
    TTempDir holder;
    TRoad road(1);
    const QString inside = road.Src + "out/";
    QDir().mkpath(inside);
    auto* put = qobject_cast<TDmWINPut*>(dynamic_cast<QObject*>(road.Rule->DmRuleOptions->Destinations()->Objects(0)));
    put->SetPath(inside);
    road.Rule->DmRuleOptions->Destinations()->Put(0, "ID1[WIN]" + inside);
    road.Tmp.Write("src/a.txt", "a\n");
    const QByteArray hidden = HiddenTempNameOf((road.Src + "b.txt").toUtf8(), LocalTempWriter(), 424242);
    ASSERT_TRUE(QFile(QString::fromUtf8(hidden)).open(QIODevice::WriteOnly));
    for (int i = 0; i < 3; ++i) road.Cycle();
    EXPECT_EQ(FilesBelow(inside), QStringList{"a.txt"});
}

// Every lane of a rule delivers at the rule's nice value.
TEST(FolderRoadDurability, HelperLanesRunAtTheRulesPriority)
{
    TRoad road(0);
    for (int i = 0; i < 96; ++i) road.Tmp.Write(QStringLiteral("src/f%1.dat").arg(i), QByteArray(512, 'x'));
    road.Rule->DmRuleOptions->SetPriority(1);  // lowest
    std::mutex lock;
    std::condition_variable arrived;
    std::set<int> nices;
    std::set<pid_t> threads;
    bool firstWaited = false;
    const bool severalLanes = std::thread::hardware_concurrency() > 1;
    road.Stage.Before = [&](const TDeliveryRequest&) {
        std::unique_lock guard(lock);
        nices.insert(::getpriority(PRIO_PROCESS, ::gettid()));
        threads.insert(::gettid());
        arrived.notify_all();
        // The first delivery holds its lane until another lane takes a file,
        // so that a lowest-priority helper on a busy machine is seen at all.
        if (severalLanes && !firstWaited) {
            firstWaited = true;
            arrived.wait_for(guard, std::chrono::seconds(10), [&] { return threads.size() > 1; });
        }
    };
    road.Cycle();
    EXPECT_EQ(nices, std::set<int>{TRuleThread::NiceForPriority(1)});
    if (severalLanes) EXPECT_GT(threads.size(), 1u);
}

}  // namespace
