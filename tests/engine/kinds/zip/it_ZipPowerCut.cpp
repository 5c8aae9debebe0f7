// Moves into ZIP archives on the power-loss file system, with the power cut
// at random points: after the cut every file is whole in its source or in a
// readable archive under its final name, and a restart finishes the job.
// One rule packs each file into its own archive, the other packs the run
// into one archive.
//
// CX_POWER_SEED=<seed> repeats a run, CX_POWER_ROUNDS sets how many cuts.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PowerFs.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "support_ZipRule.h"

namespace {

using namespace std::chrono_literals;
using TCut = TPowerFs::TCut;

// The ids from 1 to this number also name the folders and key the map of expected files, so setup,
// run and check agree on them.
constexpr int kRules = 2;  // rule 1: an archive per file, rule 2: one archive for the run

// An empty variable counts as unset. Text that is not a number converts to 0 and gives a
// repeatable run with seed 0.
quint32 RunSeed()
{
    const QByteArray fixed = qgetenv("CX_POWER_SEED");
    return fixed.isEmpty() ? std::random_device()() : fixed.toUInt();
}

// Unset, zero, negative and unreadable values fall back to five rounds.
int Rounds()
{
    const int n = qEnvironmentVariableIntValue("CX_POWER_ROUNDS");
    return n > 0 ? n : 5;
}

using TFiles = std::map<QByteArray, QByteArray>;  // path below the source -> bytes

// The closing slash matters here and in Dst(): callers append relative paths directly.
QString Src(const QString& root, int id)
{
    return root + QStringLiteral("/src%1/").arg(id);
}

QString Dst(const QString& root, int id)
{
    return root + QStringLiteral("/dst%1/").arg(id);
}

// Runs in the forked child and leaves through _exit(), so the exit handlers and buffered output
// inherited from the test process are not run a second time. The exit code is the whole report: 0
// when nothing is left over, 3 when files remain to be done, 4 when a cycle itself failed.
[[noreturn]] void RunRules(const QString& root)
{
    int code = 0;
    for (int id = 1; id <= kRules; ++id) {
        TZipRule rule(id, root);
        rule.Folder.Rule->DmRuleOptions->SetDestRuleFunction(0);
        rule.Zip().SetSubDir(false);
        if (id == 2) {
            rule.Zip().SetZipToFileId(1);
            rule.Zip().SetZipToSingleFilename(QStringLiteral("run-%TCD:YYMMDDHHNNSSZZZ:"));
        }
        // A failed cycle ends the process at once, so the second rule is not tried. Leftover files
        // only set the code to 3, and the loop goes on.
        if (!rule.RunCycle()) ::_exit(4);
        const TRuleCycleCounts c = rule.Counts();
        if (c.Redo + c.None + c.Todo > 0) code = 3;
    }
    ::_exit(code);
}

pid_t Start(const QString& root, const QString& tmp)
{
    // Taken before the fork for the check in the child: if the parent dies before prctl() takes
    // effect, no death signal will follow, and the changed parent id is the only sign of it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // Set after the fork, so the variable changes in the child alone. RunRules() does not
        // return, which keeps the child from running on into the test.
        qputenv("CX_TEST_TMP", QFile::encodeName(tmp));
        RunRules(root);
    }
    return pid;
}

// Gives the exit code, or -1 if the process was killed by a signal or overran the timeout. In the
// latter case it is killed and reaped here, so it cannot go on working on the mounted tree.
int Wait(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Every entry of every readable archive of a destination; an archive under
// a final name that cannot be read is a problem.
TFiles Archived(const QString& folder, QStringList& problems)
{
    TFiles all;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(QLatin1Char('.'))) continue;  // a temporary file of a writer
        std::map<QByteArray, QByteArray> entries;
        QString why;
        if (!ReadArchive(folder + name, entries, why)) {
            problems << QStringLiteral("unreadable archive under its final name: ") + folder + name + " (" + why + ")";
            continue;
        }
        // Entries of different archives share one map, and a name found twice keeps the bytes read
        // last. Names do not clash within a rule because the file number is unique: d0/f3.txt and
        // d1/f4.txt become f3.txt and f4.txt.
        for (const auto& [entry, data] : entries) all[entry] = data;
    }
    return all;
}

// Right after a cut a file may be in the source, in an archive or in both; being in neither is a
// loss. With finished set the move must be complete: a file found in both passes the first check
// but is reported as "source left" in the second.
QStringList Problems(const QString& root, const std::map<int, TFiles>& files, bool finished)
{
    QStringList out;
    for (const auto& [id, list] : files) {
        const TFiles archived = Archived(Dst(root, id), out);
        for (const auto& [rel, data] : list) {
            // Per-file archives hold the bare name, the run's archive the path below the source.
            const QByteArray entry = id == 1 ? rel.mid(rel.lastIndexOf('/') + 1) : rel;
            const QString src = Src(root, id) + QString::fromUtf8(rel);
            const bool inSource = QFile::exists(src);
            // A source that still exists must be untouched, even if its archive is already good.
            if (inSource && ReadAll(src) != data) out << QStringLiteral("source changed: ") + src;
            auto it = archived.find(entry);
            const bool inArchive = it != archived.end() && it->second == data;
            if (it != archived.end() && it->second != data) out << QStringLiteral("entry with other bytes: ") + src;
            if (!inSource && !inArchive) out << QStringLiteral("lost: ") + src;
            if (finished && inSource) out << QStringLiteral("source left: ") + src;
            if (finished && !inArchive) out << QStringLiteral("not archived: ") + src;
        }
    }
    return out;
}

TEST(ZipPowerCut, MovesIntoArchivesSurviveCutsAtRandomPoints)
{
    const quint32 seed = RunSeed();
    std::cout << "[ seed     ] " << seed << " (CX_POWER_SEED=" << seed << " repeats this run)" << std::endl;
    // File sizes, contents, cut points and cut seeds come from this one generator, so the order of
    // the draws is part of what a seed repeats.
    std::mt19937 gen(seed);
    TTempDir tmp;
    // File system operations counted in the undisturbed first round; later rounds draw their cut
    // from this range.
    qint64 span = 0;
    int cutMidway = 0;
    for (int round = 0; round < Rounds(); ++round) {
        SCOPED_TRACE(QStringLiteral("seed %1, round %2").arg(seed).arg(round).toStdString());
        const QString work = tmp.File(QStringLiteral("r%1").arg(round));
        QDir().mkpath(work);
        TPowerFs fs(work + QStringLiteral("/power"));
        if (!MountForTest(fs)) return;
        std::map<int, TFiles> files;
        std::uniform_int_distribution<int> size(1, 60 * 1024);
        for (int id = 1; id <= kRules; ++id) {
            // Folders and files are written durably before the rules start, so a file missing
            // after the cut was lost by the move and not by the setup.
            ASSERT_TRUE(MakeFolderDurably(Dst(fs.Root(), id)));
            for (int i = 0; i < 12; ++i) {
                QByteArray data(size(gen), Qt::Uninitialized);
                for (char& c : data) c = char('a' + gen() % 8);  // compressible, not trivially
                const QByteArray rel = QByteArray("d") + QByteArray::number(i % 3) + "/f" + QByteArray::number(i) + ".txt";
                files[id][rel] = data;
                ASSERT_TRUE(WriteDurably(Src(fs.Root(), id) + QString::fromUtf8(rel), data));
            }
        }
        // The setup has already used up operations, so the cut is counted from here. With a start
        // of 200 and a span of 500 it falls between 201 and 700.
        const qint64 start = fs.Stats()[QStringLiteral("ops")];
        QString error;
        const TCut mode = round % 2 ? TCut::Keep : TCut::Random;
        const quint32 cutSeed = gen();
        if (round > 0 && span > 0)
            ASSERT_TRUE(fs.CutAfter(start + std::uniform_int_distribution<qint64>(1, span)(gen), mode, cutSeed, error))
                << qPrintable(error);
        pid_t child = Start(fs.Root(), work);
        ASSERT_GT(child, 0);
        bool frozen = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            // The wait of up to 20 ms also paces the loop, which watches for the cut, the end of
            // the child and the deadline.
            if (fs.WaitFrozen(20ms)) {
                frozen = true;
                break;
            }
            if (::waitpid(child, &status, WNOHANG) == child) {
                // Marks the child as reaped, so the kill below cannot hit a process that was given
                // the same id since.
                child = 0;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        if (frozen) {
            ++cutMidway;
        } else {
            // A child that overran the deadline was killed above and did not exit by itself, so it
            // fails here.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            if (round == 0) span = fs.Stats()[QStringLiteral("ops")] - start;
            // The run ended before any cut, so the power is cut now: finished work that was not
            // yet made durable would show as lost.
            ASSERT_TRUE(fs.Cut(mode, cutSeed, error)) << qPrintable(error);
        }
        ASSERT_TRUE(fs.Remount(error)) << qPrintable(error);
        QStringList problems = Problems(fs.Root(), files, false);
        EXPECT_TRUE(problems.isEmpty()) << "after the cut:\n" << qPrintable(problems.join(QLatin1Char('\n')));
        // The restart runs the same rules on whatever the cut left, including half-written
        // temporary files, and must end with nothing left over.
        EXPECT_EQ(Wait(Start(fs.Root(), work), 120s), 0);
        problems = Problems(fs.Root(), files, true);
        EXPECT_TRUE(problems.isEmpty()) << "after the restart:\n" << qPrintable(problems.join(QLatin1Char('\n')));
        if (HasFailure()) break;
    }
    // The first round arms no cut, so a run of a single round cannot be asked for one.
    if (Rounds() > 1 && !HasFailure()) EXPECT_GT(cutMidway, 0) << "no cut landed inside a run";
}

}  // namespace
