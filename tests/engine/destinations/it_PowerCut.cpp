// Moves by two folder rules (the second with two destinations) on the
// power-loss file system, each rule delivering on up to four threads, with
// the road killed and the power cut at the same moment at random points:
// after the cut every file is whole in its source or in every destination of
// its rule, no final name holds other bytes than the file's, and a restart
// finishes the job. A write-back error on one copy keeps that file's source.
//
// The seed is printed; CX_POWER_SEED=<seed> repeats a run, CX_POWER_ROUNDS
// sets how many cuts it makes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DestStage.h"
#include "FileMemoryRule.h"
#include "LockedFiles.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"
#include "support_FolderRule.h"

namespace {

using TCut = TPowerFs::TCut;
using namespace std::chrono_literals;

constexpr int kRounds = 6;
constexpr auto kRoadTimeout = 120s;

struct TRoadRule {
    int Id = 0;
    int Destinations = 1;
    int Files = 0;  // 16 per delivery thread and more, so that every thread works
    // A copy rule, its destinations skipping an existing file or not, with
    // or without a file memory (kept off the power-loss file system).
    bool Copy = false;
    bool SkipExisting = false;
    bool FileMemory = false;
};

// The files of a run, by rule, below the mount root.
struct TRoad {
    QString Root;
    std::vector<TRoadRule> Rules;
    std::map<int, std::map<QString, QByteArray>> Files;  // rule id -> path below the source -> bytes

    QString Source(int id) const { return Root + QStringLiteral("/src%1/").arg(id); }
    // Destination k (from 0) of a rule; the first is TFolderRule's own.
    QString Destination(int id, int k) const
    {
        return k == 0 ? Root + QStringLiteral("/dst%1/").arg(id)
                      : Root + QStringLiteral("/dst%1_%2/").arg(id).arg(k + 1);
    }
};

// The run's seed: printed, and stored as a property of the test, so a failing run can be repeated.
quint32 RunSeed()
{
    const QByteArray fixed = qgetenv("CX_POWER_SEED");
    const quint32 seed = fixed.isEmpty() ? std::random_device()() : fixed.toUInt();
    std::cout << "[ seed     ] " << seed << " (CX_POWER_SEED=" << seed << " repeats this run)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

int Rounds()
{
    const int n = qEnvironmentVariableIntValue("CX_POWER_ROUNDS");
    return n > 0 ? n : kRounds;
}

TRoad MakeRoad(const QString& root, const std::vector<TRoadRule>& rules, std::mt19937& gen)
{
    TRoad road;
    road.Root = root;
    road.Rules = rules;
    std::uniform_int_distribution<int> small(1, 40 * 1024), large(150 * 1024, 300 * 1024);
    for (const TRoadRule& r : rules) {
        for (int i = 0; i < r.Files; ++i) {
            // An empty file, a few that take several write requests, the rest small.
            const int size = i == 0 ? 0 : (i % 9 == 1 ? large(gen) : small(gen));
            QByteArray data(size, Qt::Uninitialized);
            for (char& c : data) c = char(gen() & 0xFF);
            road.Files[r.Id][QStringLiteral("d%1/f%2.bin").arg(i % 4).arg(i, 2, 10, QLatin1Char('0'))] = data;
        }
    }
    return road;
}

// The sources and the destination folders, durable before the road starts.
bool Populate(const TRoad& road)
{
    for (const TRoadRule& r : road.Rules) {
        for (int k = 0; k < r.Destinations; ++k)
            if (!MakeFolderDurably(road.Destination(r.Id, k))) return false;
        for (const auto& [rel, data] : road.Files.at(r.Id))
            if (!WriteDurably(road.Source(r.Id) + rel, data)) return false;
    }
    return true;
}

void RegisterModules()
{
    RegisterFolderSources();
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.RegisterIfMissing(QStringLiteral("TFileFilter"),
                               [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.RegisterIfMissing(QStringLiteral("TDmDirFilter"),
                               [](TDmRule&) -> QObject* { return new TDmDirFilter; });
}

// In the child: one cycle of every rule, all at once, then the rules' log
// lines to logFile. Exit status 0 when every file found was moved, 3 when
// one was not, 4 when a cycle did not end, 5 when a rule did not start.
[[noreturn]] void RunRoad(const TRoad& road, const QString& logFile)
{
    RegisterModules();
    std::vector<std::unique_ptr<TFolderRule>> rules;
    std::vector<std::unique_ptr<TDmLockedFiles>> locked;
    for (const TRoadRule& setup : road.Rules) {
        auto r = std::make_unique<TFolderRule>(setup.Id, road.Root);
        TRuleOptions& options = *r->Rule->DmRuleOptions;
        options.SetDestRuleFunction(setup.Copy ? 1 : 0);
        if (setup.SkipExisting) r->Destination().SetFailIfExistId(2);
        for (int k = 1; k < setup.Destinations; ++k) {
            auto* module = new TDmWINPut;
            module->SetPath(road.Destination(setup.Id, k));
            if (setup.SkipExisting) module->SetFailIfExistId(2);
            options.Destinations()->AddObject(QStringLiteral("ID%1[WIN]").arg(k + 1) + module->Path(), module);
        }
        options.SetActive(true);
        TDmRule& rule = *r->Rule;
        if (setup.FileMemory &&
            !AttachFileMemory(rule, QFileInfo(logFile).path() + QStringLiteral("/mem%1.sqlite").arg(setup.Id)))
            ::_exit(5);
        rule.SetDestinationStage(r->Stage.get());
        rule.CreateFileFilter(true);
        rule.CreateDirFilter(true);
        rule.CreateSourceModule(QStringLiteral("DmWINGet"), true);
        qobject_cast<TDmDirFilter*>(rule.Slot(QStringLiteral("DmDF")))->SetIncSub(true);
        qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")))->SetInclEmpty(true);
        auto* win = qobject_cast<TDmWINGet*>(rule.Slot(QStringLiteral("DmWINGet")));
        win->SetPath(r->Src);
        locked.push_back(std::make_unique<TDmLockedFiles>());
        win->SetLockedFiles(locked.back().get());
        rule.RuleInitialised = true;
        rules.push_back(std::move(r));
    }
    for (auto& r : rules)
        if (!r->Rule->StartSourceThread()) ::_exit(5);
    int code = 0;
    for (auto& r : rules) {
        if (!r->Rule->SourceThread.WaitFor(kRoadTimeout) || !r->Rule->DestinationThread.WaitFor(kRoadTimeout)) {
            code = 4;
            continue;
        }
        const TRuleCycleCounts counts = r->Rule->LastCycleCounts();
        if (code == 0 && counts.Redo + counts.None + counts.Todo > 0) code = 3;
    }
    QFile log(logFile);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        for (auto& r : rules) log.write((r->Log.Text() + QLatin1Char('\n')).toUtf8());
    log.close();
    ::_exit(code);
}

// The road in a child process; its temporary folders go below tmpBase.
pid_t StartRoad(const TRoad& road, const QString& logFile, const QString& tmpBase)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        qputenv("CX_TEST_TMP", QFile::encodeName(tmpBase));
        RunRoad(road, logFile);
    }
    return pid;
}

// Kills the road's process when a test leaves early.
struct TChildGuard {
    pid_t Pid = 0;
    ~TChildGuard()
    {
        if (Pid <= 0) return;
        int status = 0;
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &status, 0);
    }
};

// The child's exit status; -1 when it was killed or had to be.
int WaitRoad(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

QString SizeText(const QByteArray& got, const QByteArray& want)
{
    return QStringLiteral(" (%1 of %2 bytes%3)")
        .arg(got.size())
        .arg(want.size())
        .arg(got.size() == want.size() ? QStringLiteral(", other bytes") : QString());
}

// What is wrong on the disk: a file neither whole in its source nor in
// every destination of its rule, a final name holding other bytes than the
// file's, a visible name nobody wrote. finished: the road ran to its end, so
// every source must be gone and every destination whole.
QStringList Problems(const TRoad& road, bool finished)
{
    QStringList out;
    for (const TRoadRule& r : road.Rules) {
        const auto& files = road.Files.at(r.Id);
        for (const auto& [rel, data] : files) {
            const QString src = road.Source(r.Id) + rel;
            const bool inSource = QFile::exists(src);
            if (r.Copy && !inSource) out << QStringLiteral("source of a copy gone: ") + src;
            if (inSource && ReadAll(src) != data)
                out << QStringLiteral("source changed: ") + src + SizeText(ReadAll(src), data);
            bool everywhere = true;
            for (int k = 0; k < r.Destinations; ++k) {
                const QString dst = road.Destination(r.Id, k) + rel;
                if (!QFile::exists(dst)) {
                    everywhere = false;
                    continue;
                }
                const QByteArray got = ReadAll(dst);
                if (got != data) {
                    everywhere = false;
                    out << QStringLiteral("not whole under its final name: ") + dst + SizeText(got, data);
                }
            }
            if (!inSource && !everywhere) {
                QString why;
                for (int k = 0; k < r.Destinations; ++k) {
                    const QString folder = QFileInfo(road.Destination(r.Id, k) + rel).path();
                    if (!QFileInfo::exists(folder)) why += QStringLiteral(", folder ") + folder + QStringLiteral(" missing");
                }
                out << QStringLiteral("lost: ") + src + why;
            }
            if (finished && inSource && !r.Copy) out << QStringLiteral("source left: ") + src;
            if (finished && !everywhere) out << QStringLiteral("not delivered: ") + src;
        }
        for (int k = 0; k < r.Destinations; ++k) {
            const QString folder = road.Destination(r.Id, k);
            for (const auto& [rel, data] : TreeBytes(QFile::encodeName(folder))) {
                const QString name = QString::fromLocal8Bit(rel);
                if (!files.count(name) && !QFileInfo(name).fileName().startsWith(QLatin1Char('.')))
                    out << QStringLiteral("unexpected file: ") + folder + name;
            }
        }
    }
    return out;
}

::testing::AssertionResult Whole(const QString& path, const QByteArray& data)
{
    if (!QFile::exists(path)) return ::testing::AssertionFailure() << qPrintable(path) << " is missing";
    const QByteArray got = ReadAll(path);
    if (got == data) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << qPrintable(path + SizeText(got, data));
}

QString LogOf(const QString& file)
{
    const QByteArray all = ReadAll(file);
    return QString::fromUtf8(all.right(6000));
}

TEST(PowerCut, MovesOfTwoRulesSurviveCutsAtRandomPoints)
{
    const quint32 seed = RunSeed();
    std::mt19937 gen(seed);
    const std::vector<TRoadRule> rules = {{1, 1, 64}, {2, 2, 64}};
    TTempDir tmp;
    qint64 span = 0;  // changing requests of a whole run, measured by the first round
    int cutMidway = 0;
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(QStringLiteral("seed %1, round %2").arg(seed).arg(round).toStdString());
        const QString work = tmp.File(QStringLiteral("r%1").arg(round));
        QDir().mkpath(work);
        TPowerFs fs(work + QStringLiteral("/power"));
        if (!MountForTest(fs)) return;
        const TRoad road = MakeRoad(fs.Root(), rules, gen);
        ASSERT_TRUE(Populate(road));
        const qint64 start = fs.Stats()[QStringLiteral("ops")];
        const quint32 cutSeed = gen();
        // Mostly a random part of the unflushed folder changes lands; every
        // third cut all of them (as a journal that just committed), which
        // shows every copy whose data was not flushed.
        const TCut mode = round % 3 == 2 ? TCut::Keep : TCut::Random;
        QString error;
        qint64 cutAt = 0;
        if (round > 0 && span > 0) {
            cutAt = std::uniform_int_distribution<qint64>(1, span)(gen);
            ASSERT_TRUE(fs.CutAfter(start + cutAt, mode, cutSeed, error)) << qPrintable(error);
        }
        const QString log1 = work + QStringLiteral("/road1.log");
        pid_t child = StartRoad(road, log1, work);
        ASSERT_GT(child, 0);
        TChildGuard guard{child};
        // The cut, or the end of the road, whichever comes first.
        const auto deadline = std::chrono::steady_clock::now() + kRoadTimeout;
        bool frozen = false;
        int status = 0;
        for (;;) {
            if (fs.WaitFrozen(20ms)) {
                frozen = true;
                break;
            }
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = guard.Pid = 0;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        if (child > 0) {
            // The road dies with the power (nothing reaches the disk after the cut).
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            guard.Pid = 0;
        }
        ASSERT_TRUE(frozen || WIFEXITED(status)) << "the road did not end: " << qPrintable(LogOf(log1));
        if (frozen) {
            ++cutMidway;
            std::cout << "[ cut      ] round " << round << " after " << cutAt << " of about " << span
                      << " changing requests" << std::endl;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << qPrintable(LogOf(log1));
            if (round == 0) {
                span = fs.Stats()[QStringLiteral("ops")] - start;
                // Every rule delivered on as many threads as the machine allows.
                const int lanes = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
                if (lanes > 1) {
                    EXPECT_TRUE(ReadAll(log1).contains(QByteArray("Deliver on ") + QByteArray::number(lanes) +
                                                       " threads"))
                        << qPrintable(LogOf(log1));
                }
            }
            // Power lost right after the road reported its moves done.
            ASSERT_TRUE(fs.Cut(mode, cutSeed, error)) << qPrintable(error);
        }
        ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
        QStringList problems = Problems(road, false);
        EXPECT_TRUE(problems.isEmpty()) << "after the cut:\n" << qPrintable(problems.join(QLatin1Char('\n')));

        // Restart on what the disk kept: the road finishes the job.
        const QString log2 = work + QStringLiteral("/road2.log");
        const int code = WaitRoad(StartRoad(road, log2, work), kRoadTimeout);
        EXPECT_EQ(code, 0) << qPrintable(LogOf(log2));
        problems = Problems(road, true);
        EXPECT_TRUE(problems.isEmpty()) << "after the restart:\n"
                                        << qPrintable(problems.join(QLatin1Char('\n')));
        if (HasFailure()) break;  // one failing round is easier to read than six
    }
    if (rounds > 1 && !HasFailure()) {
        EXPECT_GT(cutMidway, 0) << "no cut landed inside a run";
    }
}

TEST(PowerCut, WriteBackErrorKeepsTheSourceOfThatCopy)
{
    const quint32 seed = RunSeed();
    std::mt19937 gen(seed);
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    // 40 files: two delivery threads, whose batches are flushed apart.
    const TRoad road = MakeRoad(fs.Root(), {{3, 1, 40}}, gen);
    ASSERT_TRUE(Populate(road));
    const QString failing = QStringLiteral("d3/f07.bin");
    QString error;
    ASSERT_TRUE(fs.FailFsync(QStringLiteral("*f07.bin*"), error)) << qPrintable(error);

    const QString log = tmp.File(QStringLiteral("road.log"));
    const int code = WaitRoad(StartRoad(road, log, tmp.Path()), kRoadTimeout);
    EXPECT_EQ(code, 3) << "the failed copy is a failed move\n" << qPrintable(LogOf(log));
    EXPECT_GE(fs.Stats()[QStringLiteral("fsync_failed")], 1) << "the copy was never flushed on its own";
    const QString source = road.Source(3) + failing;
    EXPECT_TRUE(Whole(source, road.Files.at(3).at(failing))) << "the source of the failed copy went";
    for (const auto& [rel, data] : road.Files.at(3)) {
        if (rel == failing) continue;
        EXPECT_FALSE(QFile::exists(road.Source(3) + rel)) << qPrintable(rel);
        EXPECT_TRUE(Whole(road.Destination(3, 0) + rel, data));
    }

    // And after a cut the file is still whole where it was.
    ASSERT_TRUE(fs.Cut(TCut::Random, gen(), error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    EXPECT_TRUE(Whole(source, road.Files.at(3).at(failing)));
    const QStringList problems = Problems(road, false);
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(QLatin1Char('\n')));
}

// Copy rules after a power cut right after their cycle, keeping every folder
// change: a copy that is skipped from now on (the destination keeps an
// existing file, or the file memory remembers it) is whole under its name,
// as it was named only once on the disk; a copy nothing skips may be short
// and the next cycle copies it again.
TEST(PowerCut, ACopyRuleNeverKeepsAShortCopyAfterACut)
{
    const quint32 seed = RunSeed();
    std::mt19937 gen(seed);
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    TRoadRule skipping{4, 2, 64}, remembering{5, 1, 64}, overwriting{6, 1, 64};
    skipping.Copy = remembering.Copy = remembering.FileMemory = overwriting.Copy = true;
    skipping.SkipExisting = true;
    const TRoad road = MakeRoad(fs.Root(), {skipping, remembering, overwriting}, gen);
    ASSERT_TRUE(Populate(road));

    const QString log1 = tmp.File(QStringLiteral("road1.log"));
    ASSERT_EQ(WaitRoad(StartRoad(road, log1, tmp.Path()), kRoadTimeout), 0) << qPrintable(LogOf(log1));
    QString error;
    ASSERT_TRUE(fs.Cut(TCut::Keep, gen(), error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    TRoad skipped = road;
    skipped.Rules = {skipping, remembering};
    QStringList problems = Problems(skipped, false);
    EXPECT_TRUE(problems.isEmpty()) << "after the cut:\n" << qPrintable(problems.join(QLatin1Char('\n')));
    // Nothing flushed these: the next cycle has work to do.
    int shortCopies = 0;
    for (const auto& [rel, data] : road.Files.at(6))
        if (QFile::exists(road.Destination(6, 0) + rel) && ReadAll(road.Destination(6, 0) + rel) != data)
            ++shortCopies;
    EXPECT_GT(shortCopies, 0);

    // Skipped and remembered files count as not delivered (3): only what
    // is on the disk tells.
    const QString log2 = tmp.File(QStringLiteral("road2.log"));
    const int code = WaitRoad(StartRoad(road, log2, tmp.Path()), kRoadTimeout);
    EXPECT_TRUE(code == 0 || code == 3) << qPrintable(LogOf(log2));
    problems = Problems(road, true);
    EXPECT_TRUE(problems.isEmpty()) << "after the second cycle:\n" << qPrintable(problems.join(QLatin1Char('\n')));
}

// A download copy whose original is gone from its server, or would be
// skipped by a memory after a loss, is the file's only other copy: what it
// delivers is on the disk before it goes, whatever names a cut keeps.
TEST(PowerCut, TheDeliveredCopyOfADownloadWhoseOriginalWentSurvives)
{
    TTempDir tmp;
    TPowerFs fs(tmp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    TFolderRule f(4, fs.Root());
    f.Rule->DmRuleOptions->SetDestRuleFunction(0);
    const QByteArray data = TestBytes(3 << 20, 11);
    ASSERT_TRUE(WriteBytes((f.Src + QStringLiteral("d.bin")).toUtf8(), data));
    TDeliveryRequest req = RequestForFile(f.Src, QStringLiteral("d.bin"), 0);
    req.FromTempFolder = true;
    req.OriginalKept = false;
    TPendingSourceRemoval removal;
    ASSERT_TRUE(f.Stage->DeliverOrDefer(*f.Rule, req, &removal)) << f.Log.Text().toStdString();
    std::vector<TPendingSourceRemoval> batch;
    batch.push_back(std::move(removal));
    ASSERT_EQ(f.Stage->CommitSourceRemovals(*f.Rule, batch), std::vector<bool>{true}) << f.Log.Text().toStdString();
    ASSERT_FALSE(QFile::exists(f.Src + QStringLiteral("d.bin")));
    // Every name change lands, unflushed data does not.
    QString error;
    ASSERT_TRUE(fs.Cut(TCut::Keep, 1, error)) << qPrintable(error);
    ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
    EXPECT_TRUE(Whole(f.Dst + QStringLiteral("d.bin"), data));
}

}  // namespace
