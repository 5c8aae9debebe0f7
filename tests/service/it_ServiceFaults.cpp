// Faults on the whole folder-to-folder road, with the real service program:
// kills at random points during moves, a destination that turns read-only,
// a source file that grows while it is scanned and a full destination file
// system. Nothing may be lost, nothing cut short may appear under its final
// name, and failures are reported.

#include "AppStorage.h"
#include "Config.h"
#include "FileMem.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <sys/mount.h>

namespace {

using TExtra = std::function<void(TJvCustomAppStorage& s, const QString& root)>;

struct TStoredRule {
    int Id = 1;
    QString From, To;
    TExtra Extra;
};

// Move rules from one folder to another, run by the common cycle every 200 ms.
void WriteMoveRules(const QString& state, const std::vector<TStoredRule>& rules)
{
    auto config = OpenConfig(state);
    ASSERT_TRUE(config);
    TJvCustomAppStorage& s = config->AppDBStore();
    TStringList ids;
    for (const TStoredRule& r : rules) ids.Add(QString::number(r.Id));
    ASSERT_TRUE(s.WriteStringList("Quillorex\\RuleIDList", ids));
    ASSERT_TRUE(s.WriteInteger("Quillorex\\Options\\CyclusTime", 200));
    for (const TStoredRule& r : rules) {
        TRuleOptions o;
        o.SetDisplayName(QStringLiteral("Faults %1").arg(r.Id));
        o.SetSource("[WIN]" + r.From);
        o.Destinations()->Add("ID1[WIN]" + r.To);
        o.SetDestRuleFunction(0);
        o.SetScanTimeFunction(0);
        o.SetActive(true);
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(r.Id);
        ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
        ASSERT_TRUE(s.WriteString(root + "DmWINGet\\Path", r.From));
        ASSERT_TRUE(s.WriteString(root + "DmWINPutID1\\Path", r.To));
        if (r.Extra) r.Extra(s, root);
    }
}

// A tmpfs mounted on a folder for the life of the object (needs the right
// to mount: root with CAP_SYS_ADMIN in the mount namespace).
class TTmpfsMount {
public:
    TTmpfsMount(const QString& folder, const QString& options) : FFolder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray o = options.toLatin1();
        FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, o.constData()) == 0;
        if (!FMounted) FError = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TTmpfsMount()
    {
        if (FMounted) ::umount2(FFolder.constData(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    const QString& Error() const { return FError; }
    // Remounts read-only or writable; EBUSY while a file is open for writing.
    bool SetReadOnly(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", FFolder.constData(), "tmpfs", flags, nullptr) == 0;
    }

private:
    QByteArray FFolder;
    bool FMounted = false;
    QString FError;
};

// The rule keeps its run-time log and saves it when the service stops.
void KeepRunTimeLog(TJvCustomAppStorage& s, const QString& root)
{
    ASSERT_TRUE(s.WriteBoolean(root + "RunTimeLogger\\Save", true));
}

QString RunTimeLog(const QString& state, int ruleId)
{
    return QString::fromUtf8(
        ReadAll(QStringLiteral("%1/Log/SrvCorventaX.RuleId%2.rtl").arg(state).arg(ruleId)));
}

// A second rule of the same service on folders of its own: the common cycle
// starts every rule at each tick, so each canary file it delivers shows that
// the rule under test was started again, after its previous cycle ended.
class TCanary {
public:
    explicit TCanary(const TTempDir& t) : Inbox(t.File("canary-in")), Archive(t.File("canary-out"))
    {
        QDir().mkpath(Inbox);
        QDir().mkpath(Archive);
    }
    TStoredRule Stored() const { return {99, Inbox, Archive, {}}; }
    bool WaitForCycles(const TTempDir& t, int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            const QString name = QStringLiteral("tick%1").arg(FTicks++);
            t.Write(QFileInfo(Inbox).fileName() + "/" + name, "tick");
            if (!WaitFor([&] { return QFileInfo::exists(Archive + "/" + name); })) return false;
        }
        return true;
    }
    const QString Inbox, Archive;

private:
    int FTicks = 0;
};

}  // namespace

// Two rules in one service, the second with its file memory on; the service
// is killed at a random moment of each round, while files are being moved.
TEST(ServiceFaults, SigkillAtRandomPointsDuringMovesLosesNothing)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString memoryFile = TDmFileMem::MemoryFileName(state, QStringLiteral("CorventaX"), 2);
    std::vector<TMoveSet> sets(2);
    for (int i = 0; i < 2; ++i) {
        sets[i].Inbox = t.File(QStringLiteral("inbox%1").arg(i + 1));
        sets[i].Archive = t.File(QStringLiteral("archive%1").arg(i + 1));
        QDir().mkpath(sets[i].Inbox);
        QDir().mkpath(sets[i].Archive);
    }
    // Chunked copies with a short pause after each chunk, so that a kill
    // often finds a file half copied.
    const auto slow = [](TJvCustomAppStorage& s, const QString& root) {
        ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseMoveFile", false));
        ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileBufSize", 16));
        ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\ChunkSleep", 1));
    };
    WriteMoveRules(state,
                   {{1, sets[0].Inbox, sets[0].Archive, slow},
                    {2, sets[1].Inbox, sets[1].Archive, [&](TJvCustomAppStorage& s, const QString& root) {
                         slow(s, root);
                         ASSERT_TRUE(s.WriteBoolean(root + "DmFileMem\\Active", true));
                         // A stale stored name: the loader puts the memory in the data folder.
                         ASSERT_TRUE(s.WriteString(root + "DmFileMem\\DBFilename",
                                                   QStringLiteral("/nonexistent/old.Mem2.sqlite")));
                     }}});

    std::mt19937 rng(20261215);
    int killedRunning = 0;
    qsizetype partialSeen = 0;  // hidden temporary files found after a kill
    for (int round = 0; round < 20; ++round) {
        for (TMoveSet& e : sets)
            for (int i = 0; i < 3; ++i) {
                const QString name = QStringLiteral("r%1_%2.bin").arg(round, 2, 10, QLatin1Char('0')).arg(i);
                const QByteArray data = RandomContent(rng, 16 * 1024 + int(rng() % (192 * 1024)));
                t.Write(QFileInfo(e.Inbox).fileName() + "/" + name, data);
                e.Hashes[name] = Sha256(data);
            }
        TNotifySocket notify(t.File("notify.sock"));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        // The first cycle starts 200 ms after the start-up: kill before,
        // during or after it. The pause is the fault's random moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 450));
        if (!srv.Exited()) ++killedRunning;
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
        for (const TMoveSet& e : sets)
            partialSeen += AllNames(e.Archive).size() - FinalNames(e.Archive).size();
        const std::string when = "after the kill of round " + std::to_string(round);
        for (const TMoveSet& e : sets) ExpectNothingLost(e, when);
        if (HasFailure()) return;
    }
    EXPECT_EQ(killedRunning, 20);
    RecordProperty("HiddenTemporaryFilesAfterKills", int(partialSeen));

    // Restarted without faults, the service finishes the work.
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done =
        WaitFor([&] { return AllArchived(sets[0]) && AllArchived(sets[1]); }, std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(done) << srv.Output().toStdString();
    EXPECT_EQ(srv.ExitCode(), 0);
    int leftOver = 0;
    for (const TMoveSet& e : sets)
        leftOver += int(AllNames(e.Archive).size() - FinalNames(e.Archive).size());
    RecordProperty("HiddenTemporaryFilesAtTheEnd", leftOver);
    for (const TMoveSet& e : sets) {
        ExpectNothingLost(e, "at the end");
        EXPECT_EQ(FinalNames(e.Archive).size(), int(e.Hashes.size()));
        EXPECT_TRUE(FinalNames(e.Inbox).isEmpty());
    }

    // The memory remembers only files that were delivered whole, each with
    // its size: a remembered file the archive lacks would be skipped for good.
    TDmFileMem memory;
    memory.SetActive(true);
    ASSERT_TRUE(QFileInfo::exists(memoryFile)) << memoryFile.toStdString();
    memory.InitdmFileMem(memoryFile, {});
    const QList<TDmFileMem::TRow> rows = memory.SelectAll();
    EXPECT_FALSE(rows.isEmpty());
    for (const TDmFileMem::TRow& row : rows) {
        const QString name = QFileInfo(row.Filename).fileName();
        ASSERT_TRUE(sets[1].Hashes.count(name)) << row.Filename.toStdString();
        EXPECT_EQ(QFileInfo(sets[1].Archive + "/" + name).size(), row.Filesize) << name.toStdString();
    }
    memory.CloseDB();
}

// The destination turns read-only while the service runs: the files that
// arrive meanwhile stay in the source, the failure is in the rule's run-time
// log, and they are delivered once the destination is writable again.
TEST(ServiceFaults, ReadOnlyDestinationKeepsTheSourceUntilItIsWritable)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    TMoveSet e{t.File("inbox"), t.File("archive"), {}};
    TTmpfsMount mount(e.Archive, QStringLiteral("size=16m,mode=0755"));
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.Error().toStdString();
    const QString state = MakeStateFolder(t);
    QDir().mkpath(e.Inbox);
    TCanary canary(t);
    WriteMoveRules(state, {{5, e.Inbox, e.Archive, KeepRunTimeLog}, canary.Stored()});
    std::mt19937 rng(5);
    auto add = [&](const QString& prefix) {
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("%1%2.bin").arg(prefix).arg(i);
            const QByteArray data = RandomContent(rng, 20000 + i * 1000);
            t.Write("inbox/" + name, data);
            e.Hashes[name] = Sha256(data);
        }
    };
    add("a");
    {
        TNotifySocket notify(t.File("notify.sock"));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        ASSERT_TRUE(WaitFor([&] { return AllArchived(e); })) << srv.Output().toStdString();
        // A remount is refused while a file is open for writing: retry until a
        // moment between two files.
        ASSERT_TRUE(WaitFor([&] { return mount.SetReadOnly(true); }));
        add("b");
        ASSERT_TRUE(canary.WaitForCycles(t, 2));
        srv.Signal(SIGTERM);
        ASSERT_TRUE(srv.WaitForExit());
        EXPECT_EQ(srv.ExitCode(), 0);
    }
    ExpectNothingLost(e, "while read-only");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("%1/b%2.bin").arg(e.Inbox).arg(i)));
    EXPECT_TRUE(RunTimeLog(state, 5).contains("Total Files Redo, Count: 6"))
        << RunTimeLog(state, 5).toStdString();

    ASSERT_TRUE(mount.SetReadOnly(false));
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done = WaitFor([&] { return AllArchived(e); }, std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(done) << RunTimeLog(state, 5).toStdString();
    ExpectNothingLost(e, "at the end");
    EXPECT_EQ(AllNames(e.Archive).size(), 12) << AllNames(e.Archive).join(", ").toStdString();
}

// With stability checking on, a file that grows between scans waits; once it
// stops growing it is delivered whole.
TEST(ServiceFaults, GrowingSourceFileIsDeliveredOnlyWhenStableAndWhole)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    const QString inbox = t.File("inbox"), archive = t.File("archive");
    QDir().mkpath(inbox);
    QDir().mkpath(archive);
    WriteMoveRules(state, {{6, inbox, archive, [](TJvCustomAppStorage& s, const QString& root) {
                                ASSERT_TRUE(s.WriteBoolean(root + "DmFF\\UseStabilize", true));
                            }}});
    const QString name = "growing.log";
    QFile grow(inbox + "/" + name);
    ASSERT_TRUE(grow.open(QIODevice::WriteOnly));
    QByteArray written;
    std::mt19937 rng(6);
    auto append = [&] {
        const QByteArray chunk = RandomContent(rng, 4096);
        ASSERT_EQ(grow.write(chunk), chunk.size());
        ASSERT_TRUE(grow.flush());
        written += chunk;
    };
    append();

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // About eight cycles of growth: a chunk every 40 ms, so every scan sees a
    // new size. Only a test held up for a whole cycle (200 ms) could let two
    // scans see the same size.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap{};
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        append();
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        if (!AllNames(archive).isEmpty()) {
            const auto gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
            if (gapMs >= 150)
                GTEST_SKIP() << "the test was held up for " << gapMs << " ms between two chunks";
            FAIL() << "delivered while growing, after chunk " << i;
        }
        ASSERT_TRUE(QFileInfo::exists(grow.fileName()));
    }
    grow.close();
    const bool delivered = WaitFor([&] { return QFileInfo::exists(archive + "/" + name); });
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(delivered) << srv.Output().toStdString();
    EXPECT_EQ(ReadAll(archive + "/" + name), written);
    EXPECT_FALSE(QFileInfo::exists(inbox + "/" + name));
}

// A destination file system too small for a file: no part of it under the
// final name, the source kept whole, the failure in the rule's run-time log;
// the file that fits is delivered.
TEST(ServiceFaults, FullDestinationKeepsTheSourceAndLeavesNoPartialFile)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    TMoveSet e{t.File("inbox"), t.File("archive"), {}};
    TTmpfsMount mount(e.Archive, QStringLiteral("size=1m,mode=0755"));
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.Error().toStdString();
    const QString state = MakeStateFolder(t);
    QDir().mkpath(e.Inbox);
    TCanary canary(t);
    WriteMoveRules(state, {{7, e.Inbox, e.Archive, KeepRunTimeLog}, canary.Stored()});
    std::mt19937 rng(7);
    const QByteArray big = RandomContent(rng, 3 * 1024 * 1024);
    const QByteArray small = RandomContent(rng, 100 * 1024);
    t.Write("inbox/big.bin", big);
    t.Write("inbox/small.bin", small);
    e.Hashes["big.bin"] = Sha256(big);
    e.Hashes["small.bin"] = Sha256(small);

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(e.Archive + "/small.bin"); }));
    ASSERT_TRUE(canary.WaitForCycles(t, 2));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);
    EXPECT_TRUE(RunTimeLog(state, 7).contains("Total Files Redo, Count: 1"))
        << RunTimeLog(state, 7).toStdString();
    ExpectNothingLost(e, "after the failure");
    EXPECT_EQ(ReadAll(e.Inbox + "/big.bin"), big);
    EXPECT_FALSE(QFileInfo::exists(e.Archive + "/big.bin"));
    EXPECT_EQ(ReadAll(e.Archive + "/small.bin"), small);
    // The failed copy's temporary file is gone too: the space is free again.
    EXPECT_EQ(AllNames(e.Archive), QStringList{"small.bin"});
}

namespace {

// A move with the temporary extension, its chunked copies slowed so that a
// kill finds one under way.
void SlowTempExtension(TJvCustomAppStorage& s, const QString& root)
{
    ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseTmpExtention", true));
    ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseMoveFile", false));
    ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileFunction", 1));
    ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\CopyFileBufSize", 8));
    ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\ChunkSleep", 2));
}

// An empty inbox and archive below t.
TMoveSet InboxAndArchive(const TTempDir& t)
{
    TMoveSet e;
    e.Inbox = t.File("inbox");
    e.Archive = t.File("archive");
    QDir().mkpath(e.Inbox);
    QDir().mkpath(e.Archive);
    return e;
}

}  // namespace

// Killed while its copies are under their temporary names, again and again:
// after a restart the rule's own leftovers (name.tmp, and hidden names taken
// when name.tmp was there) are gone, and the user's files of such names,
// one of them the temporary name of a file the rule moves, are untouched.
TEST(ServiceFaults, TemporaryNamesLeftByKillsGoAfterARestartAndAUsersStay)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    TMoveSet e = InboxAndArchive(t);
    const std::map<QString, QByteArray> users{{"keep.bin.tmp", "the user's own keep.bin.tmp\n"},
                                              {"notes.tmp", "the user's notes\n"}};
    for (const auto& [name, data] : users) t.Write("archive/" + name, data);
    WriteMoveRules(state, {{3, e.Inbox, e.Archive, SlowTempExtension}});
    std::mt19937 rng(8502);
    const auto add = [&](const QString& name) {
        const QByteArray data = RandomContent(rng, 192 * 1024 + int(rng() % (128 * 1024)));
        t.Write("inbox/" + name, data);
        e.Hashes[name] = Sha256(data);
    };
    add("keep.bin");
    const auto ours = [&] {
        QStringList out;
        for (const QString& name : AllNames(e.Archive))
            if (!users.count(name) && !e.Hashes.count(name)) out << name;
        return out;
    };
    int killedMidFile = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) add(QStringLiteral("r%1_%2.bin").arg(round).arg(i));
        TNotifySocket notify(t.File("notify.sock"));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        const QStringList before = ours();
        if (WaitFor([&] { return ours().size() > before.size(); }, std::chrono::seconds(20))) ++killedMidFile;
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
        ExpectNothingLost(e, "after the kill of round " + std::to_string(round));
        if (HasFailure()) return;
    }
    EXPECT_GT(killedMidFile, 0);

    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done = WaitFor([&] { return FinalNames(e.Inbox).isEmpty() && ours().isEmpty(); },
                              std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);
    EXPECT_TRUE(done) << "left in the archive: " << ours().join(' ').toStdString()
                      << "\nin the inbox: " << AllNames(e.Inbox).join(' ').toStdString();
    ExpectNothingLost(e, "at the end");
    for (const auto& [name, data] : users)
        EXPECT_EQ(ReadAll(e.Archive + "/" + name), data) << name.toStdString() << " of the user was touched";
}

namespace {

// The order of a.txt and a.txt.tmp: sorted by name (one lane, each way) or
// as the scan finds them (several lanes).
struct TTwinCase {
    const char* Name;
    int Sort;
};

class ServiceTempTwins : public ::testing::TestWithParam<TTwinCase> {};

}  // namespace

// A move with the temporary extension whose source holds a.txt and a user's
// a.txt.tmp (a.txt's temporary name): each ends whole at the destination
// under its own name; neither is lost, and no copy takes the other's bytes.
TEST_P(ServiceTempTwins, EachFileArrivesWholeUnderItsOwnName)
{
    if (!ServiceBuilt()) GTEST_SKIP() << "the service program is not built";
    TTempDir t;
    const QString state = MakeStateFolder(t);
    TMoveSet e = InboxAndArchive(t);
    std::mt19937 rng(8503);
    std::map<QString, QByteArray> files;
    for (const QString& base : {QStringLiteral("a.txt"), QStringLiteral("b.dat"), QStringLiteral("c.log")}) {
        files[base] = RandomContent(rng, 64 * 1024 + int(rng() % (64 * 1024)));
        files[base + ".tmp"] = RandomContent(rng, 64 * 1024 + int(rng() % (64 * 1024)));
    }
    for (const auto& [name, data] : files) {
        t.Write("inbox/" + name, data);
        e.Hashes[name] = Sha256(data);
    }
    const int sort = GetParam().Sort;
    WriteMoveRules(state, {{4, e.Inbox, e.Archive, [sort](TJvCustomAppStorage& s, const QString& root) {
                                ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseTmpExtention", true));
                                ASSERT_TRUE(s.WriteBoolean(root + "DmWINPutID1\\UseMoveFile", false));
                                ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\Retries", 2));
                                ASSERT_TRUE(s.WriteInteger(root + "DmWINPutID1\\RetriesTime", 0));
                                TRuleOptions o;
                                ASSERT_TRUE(s.ReadPersistent(root + "DmRuleOptions", &o));
                                o.SetRuleInfoSort(sort);
                                ASSERT_TRUE(s.WritePersistent(root + "DmRuleOptions", &o));
                            }}});
    TNotifySocket notify(t.File("notify.sock"));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const auto arrived = [&] {
        if (!AllNames(e.Inbox).isEmpty()) return false;
        for (const auto& [name, data] : files)
            if (ReadAll(e.Archive + "/" + name) != data) return false;
        return true;
    };
    const bool done = WaitFor(arrived, std::chrono::seconds(30));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_EQ(srv.ExitCode(), 0);
    for (const auto& [name, data] : files) {
        const QByteArray there = ReadAll(e.Archive + "/" + name);
        const bool waiting = QFileInfo::exists(e.Inbox + "/" + name);
        EXPECT_TRUE(there == data || (waiting && ReadAll(e.Inbox + "/" + name) == data))
            << name.toStdString() << " is neither whole at the destination nor in the source";
    }
    EXPECT_TRUE(done) << "inbox: " << AllNames(e.Inbox).join(' ').toStdString()
                      << "\narchive: " << AllNames(e.Archive).join(' ').toStdString();
    EXPECT_EQ(AllNames(e.Archive).size(), qsizetype(files.size())) << AllNames(e.Archive).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, ServiceTempTwins,
                         ::testing::Values(TTwinCase{"NameAscending", 1}, TTwinCase{"NameDescending", 2},
                                           TTwinCase{"Lanes", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });
