// Kills on the remote roads, with the real service program and real peers on
// loopback (proftpd, sshd, apache mod_dav and its pages, s3rver, the fake
// Drive service): move rules from and to each remote kind, slowed so that
// kills land in the middle of a file. The service killed at random moments
// loses nothing and leaves nothing short under a final name; the process
// serving its connection killed mid-transfer gives a failure that deletes
// nothing, and the next cycle (on a kept connection) delivers the file whole.
// The HTTP server keeps its files: there the file memory is what keeps a
// delivered file from coming again, and it must know no file the folder lacks.

#include "PeerScript.h"
#include "PowerFs.h"
#include "support_RemoteRoad.h"
#include "support_Service.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <csignal>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

using namespace cxroad;

struct TKillCase {
    TKind Kind;
    bool Fetch;
    bool TempExt;  // uploads under a temporary name first
};

std::string CaseName(const ::testing::TestParamInfo<TKillCase>& i)
{
    return KindName(i.param.Kind) + (i.param.Fetch ? "Fetch" : "Deliver") +
           (i.param.Fetch || i.param.TempExt ? "" : "Overwriting");
}

class ServiceRemoteKills : public ::testing::TestWithParam<TKillCase> {
protected:
    void SetUp() override
    {
        if (!PrepareRoad(road, t, state, local)) return;
        e.Inbox = GetParam().Fetch ? road.InboxView(view) : local;
        e.Archive = GetParam().Fetch ? local : road.Remote;
        e.ArchiveMayBeCut = !GetParam().Fetch && !GetParam().TempExt;
        (GetParam().Fetch ? e.InboxSuffix : e.ArchiveSuffix) = road.Suffix;
    }

    QStringList ArchiveTemporaries() const
    {
        return GetParam().Fetch ? Temporaries(e.Archive) : Temporaries(road.Names());
    }

    // A fetching rule into an archive on a file system that can lose its
    // power; false where the test is not to go on.
    bool FetchOntoPowerFs(TPowerFs& fs)
    {
        if (!MountForTest(fs)) return false;
        e.Archive = fs.File(QStringLiteral("archive"));
        EXPECT_TRUE(MakeFolderDurably(e.Archive));
        if (HasFailure()) return false;
        road.WriteRule(state, e.Archive, true, true);
        return !HasFatalFailure();
    }

    bool KeepsItsFiles() const { return GetParam().Kind == TKind::Http; }

    // The server's files as they are now, for the checks.
    void Look()
    {
        if (GetParam().Fetch) e.Inbox = road.InboxView(view);
    }

    // Every file in the archive, no temporary name left there; the inbox
    // empty, but on a server that keeps its files.
    bool Finished()
    {
        Look();
        bool archived = KeepsItsFiles() || AllArchived(e);
        for (const auto& entry : e.Hashes)
            archived = archived && QFileInfo::exists(e.Archive + QLatin1Char('/') + entry.first + e.ArchiveSuffix);
        return archived && ArchiveTemporaries().isEmpty();
    }

    // The files of a round, in the inbox; overwriting: an old file of each
    // name on the server too.
    void AddFiles(std::mt19937& rng, int round, int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("r%1_%2.bin").arg(round).arg(i);
            const QByteArray data = RandomContent(rng, 96 * 1024 + int(rng() % (224 * 1024)));
            if (GetParam().Fetch) {
                road.Put(name, data);
            } else {
                t.Write(QStringLiteral("local/") + name, data);
                if (e.ArchiveMayBeCut) road.Put(name, "old");
            }
            e.Hashes[name] = Sha256(data);
        }
    }

    TTempDir t;
    TRemoteRoad road{GetParam().Kind, 1024};
    QString state;
    const QString local = t.File(QStringLiteral("local"));
    const QString view = t.File(QStringLiteral("server"));
    TMoveSet e;
};

}  // namespace

// Killed at a random moment of each round (a transfer mostly half done):
// each file whole at its source or its destination, nothing cut under a final
// name; restarted, the service moves everything and leaves no temporary file.
TEST_P(ServiceRemoteKills, SigkillAtRandomMomentsLosesNothing)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(59000 + int(GetParam().Kind) * 10 + (GetParam().Fetch ? 1 : 0) +
                     (GetParam().TempExt ? 2 : 0));
    int killedMidFile = 0;
    for (int round = 0; round < 3; ++round) {
        AddFiles(rng, round, 3);
        TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 900));
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
        if (!ArchiveTemporaries().isEmpty() || !Temporaries(state + QStringLiteral("/Temp")).isEmpty())
            ++killedMidFile;
        Look();
        ExpectNothingLost(e, "after the kill of round " + std::to_string(round));
        if (HasFailure()) return;
    }
    RecordProperty("KilledMidFile", killedMidFile);

    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    // The first cycle clears what the kills left in the download folder.
    const bool done = WaitFor(
        [&] { return Finished() && Temporaries(state + QStringLiteral("/Temp")).isEmpty(); }, std::chrono::seconds(90));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(done) << RuleLogs(state) << "\ninbox: " << Tree(e.Inbox).join(' ').toStdString()
                      << "\narchive: " << Tree(e.Archive).join(' ').toStdString();
    e.ArchiveMayBeCut = false;
    Look();
    ExpectNothingLost(e, "at the end");
    if (!KeepsItsFiles()) {
        const QStringList inbox = GetParam().Fetch ? road.Names() : Tree(local);
        EXPECT_TRUE(inbox.isEmpty()) << inbox.join(' ').toStdString();
    }
    EXPECT_EQ(KeptNames(e.Archive, e.ArchiveSuffix).size(), qsizetype(e.Hashes.size()));
    EXPECT_TRUE(Temporaries(local).isEmpty()) << Temporaries(local).join(' ').toStdString();
    EXPECT_TRUE(Temporaries(road.Names()).isEmpty()) << Temporaries(road.Names()).join(' ').toStdString();
    EXPECT_TRUE(Temporaries(state + QStringLiteral("/Temp")).isEmpty())
        << Temporaries(state + QStringLiteral("/Temp")).join(' ').toStdString();
}

// The process serving the rule's connection dies in the middle of a file:
// the file fails and stays at its source, whole; the kept connection is dead,
// and the next cycle connects anew and delivers the file whole.
class ServiceRemoteSessionKills : public ServiceRemoteKills {};

TEST_P(ServiceRemoteSessionKills, ServingProcessKilledMidFileFailsThenNextCycleDelivers)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(5959);
    // A download's end may already wait in the socket buffers when its
    // server dies (HTTP has no reply after the data to lose): more than they hold.
    // Else seconds of transfer left after the file is seen under way, so that
    // the kill lands before its end on a loaded machine too.
    const bool buffered = GetParam().Fetch && GetParam().Kind == TKind::WebDAV;
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    // A machine loaded enough to hold the test back for seconds can let the
    // file arrive whole before the kill: such a round shows nothing, and the
    // next one tries again with another file.
    QStringList whole;  // the names of such rounds, delivered
    QString name;
    int killed = 0;
    for (int round = 0; round < 3; ++round) {
        name = round == 0 ? QStringLiteral("whole.bin") : QStringLiteral("whole%1.bin").arg(round);
        const QByteArray data = RandomContent(rng, (buffered ? 9 : 6) * 1024 * 1024);
        if (GetParam().Fetch)
            road.Put(name, data);
        else
            t.Write(QStringLiteral("local/") + name, data);
        e.Hashes[name] = Sha256(data);
        if (round == 0) {
            ASSERT_TRUE(srv.Start());
            ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        }
        // The transfer is under way once a file of another name (ours, or
        // the server's own for an upload) has grown.
        const QString partial = GetParam().Fetch ? state + QStringLiteral("/Temp") : road.Remote;
        const auto grown = [&] {
            QDirIterator it(partial, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo f(it.next());
                if (f.fileName() != name && !whole.contains(f.fileName()) && f.size() >= 256 * 1024) return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitFor(grown, std::chrono::seconds(30))) << RuleLogs(state);
        killed = road.KillSessions();
        ASSERT_GT(killed, 0);
        if (Sha256(ReadAll(e.Archive + QLatin1Char('/') + name)) != e.Hashes[name]) break;
        whole << name;
        ASSERT_TRUE(WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); },
                            std::chrono::seconds(60)))
            << RuleLogs(state);
        ASSERT_LT(round, 2) << "every kill came after its file was whole\n" << RuleLogs(state);
    }
    // The failure is told, and nothing went: the source is whole where it was.
    const QByteArray failure = GetParam().Fetch ? " Error" : "Total Files Redo, Count: 1";
    const bool told = WaitFor([&] { return AllRuleLogs(state).contains(failure); }, std::chrono::seconds(40));
    const QByteArray atSource = ReadAll(e.Inbox + QLatin1Char('/') + name);
    const bool delivered =
        WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); }, std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(told) << Outcomes(state) << "\nkilled: " << killed;
    EXPECT_EQ(Sha256(atSource), e.Hashes[name]) << "the source went with the connection";
    ASSERT_TRUE(delivered) << RuleLogs(state) << "\ninbox: " << Tree(e.Inbox).join(' ').toStdString()
                           << "\narchive: " << Tree(e.Archive).join(' ').toStdString();
    EXPECT_EQ(Sha256(ReadAll(e.Archive + QLatin1Char('/') + name)), e.Hashes[name]);
    EXPECT_TRUE(Tree(e.Inbox).isEmpty());
    RecordProperty("WholeBeforeTheKill", int(whole.size()));
}

// A move from the server into a folder that loses its power as soon as a
// server file is gone: every file gone from the server is whole in the folder
// after the cut, as its copy reached the disk before the server's file went.
// The server side of the kept connection goes while the rule waits for its
// next cycle: that cycle finds the connection dead, connects anew and moves
// the next file, instead of failing on the dead one cycle after cycle.
TEST_P(ServiceRemoteSessionKills, KeptConnectionKilledBetweenCyclesIsMadeAgain)
{
    road.WriteRule(state, local, GetParam().Fetch, GetParam().TempExt);
    if (HasFatalFailure()) return;
    std::mt19937 rng(595);
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    for (int round = 0; round < 2; ++round) {
        AddFiles(rng, round, 1);
        ASSERT_TRUE(WaitFor([&] { return AllArchived(e) && ArchiveTemporaries().isEmpty(); },
                            std::chrono::seconds(30)))
            << "round " << round << "\n"
            << Outcomes(state);
        // Idle, kept connected: only the server's session ends.
        ASSERT_GT(road.KillSessions(), 0);
    }
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    ExpectNothingLost(e, "at the end");
}

class ServiceRemotePowerCut : public ServiceRemoteKills {};

TEST_P(ServiceRemotePowerCut, ServerFileGoesOnlyOnceItsCopyIsOnTheDisk)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!FetchOntoPowerFs(fs)) return;
    std::mt19937 rng(595959);
    AddFiles(rng, 0, 4);
    const auto gone = [&] {
        const QStringList there = road.Names();
        QStringList out;
        for (const auto& entry : e.Hashes)
            if (!there.contains(entry.first)) out << entry.first;
        return out;
    };
    TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !gone().isEmpty(); }, std::chrono::seconds(60))) << RuleLogs(state);
    QString why;
    ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 59, why)) << why.toStdString();
    const QStringList removed = gone();
    srv.Signal(SIGKILL);
    ASSERT_TRUE(srv.WaitForExit());
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    for (const QString& name : removed)
        EXPECT_EQ(Sha256(ReadAll(e.Archive + QLatin1Char('/') + name)), e.Hashes[name])
            << name.toStdString() << " left the server before its copy was on the disk\n"
            << RuleLogs(state);
}

// The HTTP server keeps its files, and a delivered file is kept out of the
// later cycles by the file memory alone. The folder loses its power once a
// file has arrived; restarted, the service brings every file whole, none
// left out because the memory knew a file the cut took from the folder,
// none under a second name.
class ServiceRemoteMemoryPowerCut : public ServiceRemoteKills {};

TEST_P(ServiceRemoteMemoryPowerCut, NoFileIsRememberedBeforeItsCopyIsOnTheDisk)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!FetchOntoPowerFs(fs)) return;
    std::mt19937 rng(959595);
    AddFiles(rng, 0, 4);
    const auto arrived = [&] {
        for (const auto& entry : e.Hashes)
            if (QFileInfo::exists(e.Archive + QLatin1Char('/') + entry.first)) return true;
        return false;
    };
    QString why;
    {
        TNotifySocket notify(t.File(QStringLiteral("notify.sock")));
        TServiceProcess srv(state, notify.Path());
        ASSERT_TRUE(srv.Start());
        ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
        ASSERT_TRUE(WaitFor(arrived, std::chrono::seconds(60))) << RuleLogs(state);
        ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Drop, 59, why)) << why.toStdString();
        srv.Signal(SIGKILL);
        ASSERT_TRUE(srv.WaitForExit());
    }
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    TNotifySocket notify(t.File(QStringLiteral("notify2.sock")));
    TServiceProcess srv(state, notify.Path());
    ASSERT_TRUE(srv.Start());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << srv.Output().toStdString();
    const bool done = WaitFor([&] { return Finished(); }, std::chrono::seconds(60));
    srv.Signal(SIGTERM);
    ASSERT_TRUE(srv.WaitForExit());
    EXPECT_TRUE(done) << "a file the memory knew is not in the folder\n"
                      << RuleLogs(state) << "\narchive: " << Tree(e.Archive).join(' ').toStdString();
    ExpectNothingLost(e, "after the cut");
    EXPECT_EQ(KeptNames(e.Archive, QString()).size(), qsizetype(e.Hashes.size()));
}

const TKillCase kFetch[] = {{TKind::Ftp, true, true},
                            {TKind::Ftps, true, true},
                            {TKind::Sftp, true, true},
                            {TKind::WebDAV, true, true},
                            {TKind::S3, true, true},
                            {TKind::Drive, true, true},
                            {TKind::Http, true, true}};
// The server's file goes once its copy is on the disk.
const TKillCase kRemovingFetch[] = {{TKind::Ftp, true, true},  {TKind::Ftps, true, true}, {TKind::Sftp, true, true},
                                    {TKind::WebDAV, true, true}, {TKind::S3, true, true},  {TKind::Drive, true, true}};
const TKillCase kKeepingFetch[] = {{TKind::Http, true, true}};
const TKillCase kDeliver[] = {{TKind::Ftp, false, true},
                              {TKind::Ftps, false, true},
                              {TKind::Sftp, false, true},
                              {TKind::WebDAV, false, true},
                              {TKind::S3, false, true}};
const TKillCase kOverwrite[] = {
    {TKind::Ftp, false, false}, {TKind::Sftp, false, false}, {TKind::S3, false, false}};
// s3rver serves every connection in its one process: no session of its own to kill.
const TKillCase kSessionFetch[] = {{TKind::Ftp, true, true},
                                   {TKind::Ftps, true, true},
                                   {TKind::Sftp, true, true},
                                   {TKind::WebDAV, true, true}};
const TKillCase kSessionDeliver[] = {{TKind::Ftp, false, true},
                                     {TKind::Ftps, false, true},
                                     {TKind::Sftp, false, true},
                                     {TKind::WebDAV, false, true}};

INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteKills, ::testing::ValuesIn(kFetch), CaseName);
INSTANTIATE_TEST_SUITE_P(Deliver, ServiceRemoteKills, ::testing::ValuesIn(kDeliver), CaseName);
INSTANTIATE_TEST_SUITE_P(Overwrite, ServiceRemoteKills, ::testing::ValuesIn(kOverwrite), CaseName);
INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteSessionKills, ::testing::ValuesIn(kSessionFetch), CaseName);
INSTANTIATE_TEST_SUITE_P(Deliver, ServiceRemoteSessionKills, ::testing::ValuesIn(kSessionDeliver), CaseName);
INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemotePowerCut, ::testing::ValuesIn(kRemovingFetch), CaseName);
INSTANTIATE_TEST_SUITE_P(Fetch, ServiceRemoteMemoryPowerCut, ::testing::ValuesIn(kKeepingFetch), CaseName);
