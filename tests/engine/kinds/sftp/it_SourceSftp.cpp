// The SFTP source cycle of a rule against a real sshd on loopback: a
// partial download continued only when it came from the same server file,
// and a move left undelivered by one run finished by the next without a
// second fetch.

#include "EventOptions.h"
#include "FileMem.h"
#include "FileMemoryRule.h"
#include "NotedModules.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "ScriptHookRule.h"
#include "SftpModule.h"
#include "SourceSFTP.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesSmall.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"
#include "support_SourceSftp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <utility>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

// A partial copy is continued only while the server's file is the one it
// came from (size and time in the mark beside it) and is longer; else the
// whole file is fetched again. The partial's bytes differ from the server's,
// so the result tells which happened.
TEST_F(SourceSftp, PartialDownloadIsContinuedOnlyFromTheSameFile)
{
    const int size = 300000, have = 100000;
    const time_t mtime = 1700000000;
    struct TCase {
        const char* Name;
        QByteArray Mark;  // empty: none
        int PartialSize;
        bool Continued;
    };
    const QByteArray same = QByteArray::number(size) + ';' + QByteArray::number(qint64(mtime));
    const TCase cases[] = {
        {"same file", same, have, true},
        {"other time", QByteArray::number(size) + ";1600000000", have, false},
        {"other size", QByteArray::number(size + 1) + ';' + QByteArray::number(qint64(mtime)), have, false},
        {"no mark", QByteArray(), have, false},
        {"not shorter", same, size, false},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TSourceRig rig;
        TDmSFTP& m = MakeSftpRule(rig, 1);
        m.Resume = true;
        // The first run of a rule clears what an earlier program left.
        ASSERT_TRUE(rig.RunCycle());
        const QByteArray data = Content(3, size);
        Put(Remote + QStringLiteral("/r.dat"), data, mtime);
        const QString partial = DownloadFolder(rig) + QStringLiteral("/r.dat.tmpdwnld");
        const QByteArray planted(tc.PartialSize, 'x');
        Put(partial, planted);
        if (!tc.Mark.isEmpty())
            ASSERT_EQ(::setxattr(QFile::encodeName(partial).constData(), "user.corventax.from", tc.Mark.constData(),
                                 size_t(tc.Mark.size()), 0),
                      0);
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("r.dat")})
            << rig.Log.Lines().join('\n').toStdString();
        const QByteArray got = ReadAll(rig.Dst + QStringLiteral("/r.dat"));
        EXPECT_EQ(got, tc.Continued ? planted + data.mid(have) : data);
        QFile::remove(Remote + QStringLiteral("/r.dat"));
        // The delivered copy carries no mark of ours.
        char buffer[64];
        EXPECT_LT(::getxattr(QFile::encodeName(rig.Dst + QStringLiteral("/r.dat")).constData(), "user.corventax.from",
                             buffer, sizeof buffer),
                  0);
    }
}

// A move whose delivery failed leaves its copy in the download folder and
// its server file in place. The next run (a new rule object, as after a
// restart) delivers that copy and then removes the server file, without
// fetching it again.
TEST_F(SourceSftp, MoveLeftUndeliveredIsFinishedByTheNextRun)
{
    const QByteArray a = Content(1, 70000), b = Content(2, 50000);
    Put(Remote + QStringLiteral("/a.dat"), a);
    Put(Remote + QStringLiteral("/b.dat"), b);
    TSourceRig first;
    MakeSftpRule(first, 0);
    first.Destination->FailNames = {QStringLiteral("a.dat")};
    ASSERT_TRUE(first.RunCycle());
    ASSERT_EQ(first.Destination->Delivered(), QStringList{QStringLiteral("b.dat")})
        << first.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/b.dat")));
    EXPECT_EQ(ReadAll(Remote + QStringLiteral("/a.dat")), a);
    EXPECT_EQ(ReadAll(DownloadFolder(first) + QStringLiteral("/a.dat")), a);
    // The program ends; the next one has the same temporary folder.
    const QString temp = RuleEnv().TempFolder;
    first.Rule->StopThreads();
    TSourceRig second;
    RuleEnv().TempFolder = temp;
    TDmSFTP& m = MakeSftpRule(second, 0);
    RestoreSftpMoves(*second.Rule, m);
    ASSERT_TRUE(second.RunCycle());
    EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("a.dat")})
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/a.dat")), a);
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/a.dat")))
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(DownloadFolder(second) + QStringLiteral("/a.dat")));
}

namespace {

// Runs a step on the source thread when the cycle logs a line holding a
// text (the line before a fetch starts), then collects as the rig's log does.
class THookLog : public IRuleLogger {
public:
    THookLog(QString trigger, std::function<void()> step) : FTrigger(std::move(trigger)), FStep(std::move(step)) {}
    void RuleLog(int options, int level, const QString& tag, const QString& text) override
    {
        if (FStep && text.contains(FTrigger)) std::exchange(FStep, nullptr)();
        Lines.RuleLog(options, level, tag, text);
    }
    TSourceLog Lines;

private:
    QString FTrigger;
    std::function<void()> FStep;
};

}  // namespace

// The server's file changes between the listing and the fetch (grown, or cut
// short as by a writer starting over): the copy does not have the listed
// size and is not handed on; the server's file stays for the next cycle,
// which fetches it whole.
TEST_F(SourceSftp, FileChangedAfterTheListingIsNotHandedOn)
{
    const QByteArray data = Content(5, 200000);
    struct TCase {
        const char* Name;
        std::function<void(const QString&)> Change;
        QByteArray After;
    };
    const TCase cases[] = {
        {"grown", [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("tail");
         }, data + "tail"},
        {"cut short", [](const QString& p) { ASSERT_TRUE(QFile::resize(p, 1000)); }, data.left(1000)},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        const QString path = Remote + QStringLiteral("/c.dat");
        Put(path, data);
        THookLog log(QStringLiteral("Get File c.dat"), [&] { tc.Change(path); });
        TSourceRig rig;
        MakeSftpRule(rig, 0);
        rig.Rule->SetExtraLogger(&log);
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_TRUE(rig.Destination->Delivered().isEmpty()) << log.Lines.Lines().join('\n').toStdString();
        EXPECT_EQ(ReadAll(path), tc.After);
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("c.dat")})
            << log.Lines.Lines().join('\n').toStdString();
        EXPECT_EQ(ReadAll(rig.Dst + QStringLiteral("/c.dat")), tc.After);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

namespace {

// A server that ends every file it reads at 100,000 bytes, whatever its
// listing says.
class SourceSftpCut : public SourceSftp {
protected:
    SourceSftpCut() : SourceSftp({QStringLiteral("--cut-reads"), QStringLiteral("100000")}) {}
};

// A server that says its text files end their lines with CR LF.
class SourceSftpCrlf : public SourceSftp {
protected:
    SourceSftpCrlf() : SourceSftp({QStringLiteral("--newline-crlf")}) {}
};

}  // namespace

// ASCIIMode fetches text with this system's line ends from a server that
// says it keeps CR LF; without it the bytes come as they are.
TEST_F(SourceSftpCrlf, TextModeGivesLocalLineEnds)
{
    const QByteArray server = "one\r\ntwo\r\nthree";
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        Put(Remote + QStringLiteral("/t.txt"), server);
        TSourceRig rig;
        MakeSftpRule(rig, 1).ASCIIMode = text;
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("t.txt")}) << rig.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(ReadAll(rig.Dst + QStringLiteral("/t.txt")), text ? QByteArray("one\ntwo\nthree") : server);
        EXPECT_EQ(ReadAll(Remote + QStringLiteral("/t.txt")), server);
    }
}

// What such a server sends is a short copy: it never counts as the file, is
// not handed on, and a move leaves the server's file as it is.
TEST_F(SourceSftpCut, AShortReadIsNeverAWholeFile)
{
    const QByteArray data = Content(8, 300000);
    for (const int function : {0, 1}) {
        SCOPED_TRACE(function == 0 ? "move" : "copy");
        const QString path = Remote + QStringLiteral("/cut.dat");
        Put(path, data);
        TSourceRig rig;
        MakeSftpRule(rig, function);
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_TRUE(rig.Destination->Delivered().isEmpty()) << rig.Log.Lines().join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(DownloadFolder(rig) + QStringLiteral("/cut.dat")));
        EXPECT_EQ(ReadAll(path), data);
        EXPECT_TRUE(rig.Log.Lines().join('\n').contains(QStringLiteral("differs from the listed size 300000")))
            << rig.Log.Lines().join('\n').toStdString();
    }
}

// The file filter's date and name-pattern sides choose among the server's
// files by the listing's time and name.
TEST_F(SourceSftp, DateAndPatternFiltersChooseTheFiles)
{
    const time_t now = ::time(nullptr);
    const time_t old = now - 3 * 86400, fresh = now - 600;
    struct TCase {
        const char* Name;
        std::function<void(TFileFilter&)> Set;
        QStringList Fetched;
    };
    const TCase cases[] = {
        {"older than two days", [](TFileFilter& f) {
             f.SetInclDateOlder(true);
             f.SetInclDateOlderDays(2);
         }, {QStringLiteral("a_old.dat"), QStringLiteral("b_old.dat")}},
        {"not younger than an hour", [](TFileFilter& f) {
             f.SetExclDateYounger(true);
             f.SetExclDateYoungerHours(1);
         }, {QStringLiteral("a_old.dat"), QStringLiteral("b_old.dat")}},
        {"name pattern", [](TFileFilter& f) { f.SetInclNameRegEx(QStringLiteral("^a_")); },
         {QStringLiteral("a_new.dat"), QStringLiteral("a_old.dat")}},
        {"name pattern excluded", [](TFileFilter& f) { f.SetExclNameRegEx(QStringLiteral("new")); },
         {QStringLiteral("a_old.dat"), QStringLiteral("b_old.dat")}},
        {"both sides", [](TFileFilter& f) {
             f.SetInclDateOlder(true);
             f.SetInclDateOlderDays(2);
             f.SetInclNameRegEx(QStringLiteral("^b"));
         }, {QStringLiteral("b_old.dat")}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        Put(Remote + QStringLiteral("/a_old.dat"), "1", old);
        Put(Remote + QStringLiteral("/b_old.dat"), "2", old);
        Put(Remote + QStringLiteral("/a_new.dat"), "3", fresh);
        Put(Remote + QStringLiteral("/b_new.dat"), "4", fresh);
        TSourceRig rig;
        MakeSftpRule(rig, 1);
        tc.Set(rig.FF());
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), tc.Fetched) << rig.Log.Lines().join('\n').toStdString();
    }
}

// With the file memory on, a copied file is remembered under its server
// folder and name: the next cycle leaves it alone, or with DelFilesInDb
// removes the server's copy of a file already delivered.
TEST_F(SourceSftp, FileMemorySkipsWhatWasDelivered)
{
    for (const bool deleteRemembered : {false, true}) {
        SCOPED_TRACE(deleteRemembered ? "remembered files deleted" : "remembered files kept");
        const QString path = Remote + QStringLiteral("/m.dat");
        Put(path, Content(9, 4000));
        TSourceRig rig;
        MakeSftpRule(rig, 1);
        auto* mem = AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")),
                                     [&](TDmFileMem& m) { m.SetDelFilesInDb(deleteRemembered); });
        ASSERT_NE(mem, nullptr);
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("m.dat")})
            << rig.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(QFileInfo::exists(path), !deleteRemembered);
        QFile::remove(path);
    }
}

// A copy the file memory remembers at once is never fetched again: the copy
// handed to the destinations is whole under its name after a power cut at
// that moment, its data and its folder entry reached the disk first.
TEST_F(SourceSftp, RememberedCopySurvivesAPowerCut)
{
    const QByteArray data = Content(6, 300000);
    Put(Remote + QStringLiteral("/p.dat"), data);
    TSourceRig rig;
    MakeSftpRule(rig, 1);
    auto* mem = AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")));
    ASSERT_NE(mem, nullptr);
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
    ASSERT_TRUE(MakeFolderDurably(DownloadFolder(rig)));
    bool cut = false;
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest&) {
        QString why;
        cut = fs.Cut(TPowerFs::TCut::Drop, 1, why);
    };
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_TRUE(cut) << rig.Log.Lines().join('\n').toStdString();
    QString why;
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    EXPECT_EQ(ReadAll(DownloadFolder(rig) + QStringLiteral("/p.dat")), data) << rig.Log.Lines().join('\n').toStdString();
}

// Any other copy stays unflushed until its delivery (its server file is
// still there). A power cut that keeps its name but not its data leaves it
// spoilt: in the next boot it is removed, with the journal of the move,
// before anything hands it on, and the server's file is fetched again whole.
TEST_F(SourceSftp, CopiesLeftByAPowerCutAreFetchedAgain)
{
    const QByteArray data = Content(8, 300000);
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    QString why, download;
    for (const int function : {0, 1}) {
        SCOPED_TRACE(function == 0 ? "move" : "copy");
        Put(Remote + QStringLiteral("/p.dat"), data);
        {
            TSourceRig first;
            RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
            ASSERT_TRUE(MakeFolderDurably(RuleEnv().TempFolder));
            RestoreSftpMoves(*first.Rule, MakeSftpRule(first, function));
            // Left in the download folder, as at a cut before its delivery.
            first.Destination->FailNames.insert(QStringLiteral("p.dat"));
            ASSERT_TRUE(first.RunCycle());
            download = DownloadFolder(first);
            ASSERT_TRUE(QFileInfo::exists(download + QStringLiteral("/p.dat")))
                << first.Log.Lines().join('\n').toStdString();
            ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, why)) << why.toStdString();
            first.Rule->StopThreads();
        }
        ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
        const QString marker = QDir::cleanPath(download) + QStringLiteral(".sftpboot");
        // The next boot finds the marker of the one before.
        ASSERT_TRUE(QFileInfo::exists(marker));
        ASSERT_TRUE(WriteDurably(marker, "an-earlier-boot\n"));
        ASSERT_NE(ReadAll(download + QStringLiteral("/p.dat")), data) << "the cut left the copy whole";
        TSourceRig second;
        RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
        RestoreSftpMoves(*second.Rule, MakeSftpRule(second, function));
        ASSERT_TRUE(second.RunCycle());
        EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("p.dat")})
            << second.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/p.dat")), data);
        EXPECT_EQ(QFileInfo::exists(Remote + QStringLiteral("/p.dat")), function == 1);
    }
}

// A move delivered is told as a success once its server file went, a file
// that could not be fetched as an error; a cycle that found nothing raises
// the no-file event and runs the no-file command.
TEST_F(SourceSftp, EachOutcomeIsToldByItsEventAndCommand)
{
    Put(Remote + QStringLiteral("/e.dat"), Content(7, 5000));
    TSourceRig rig;
    MakeSftpRule(rig, 0);
    TDmRule& rule = *rig.Rule;
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    ASSERT_TRUE(rule.CreateDmCMDOptions(true));
    rule.DmEvtOptions()->SetUseOnSuccess(true);
    rule.DmEvtOptions()->SetUseOnError(true);
    rule.DmEvtOptions()->SetUseOnNoFileError(true);
    rule.DmCMDOptions()->SetUseAfterSuccess(true);
    rule.DmCMDOptions()->SetUseNoFileAvailable(true);
    if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnSuccess"), QStringLiteral("DmEvtOnError"),
                                   QStringLiteral("DmEvtOnNoFileError")},
                            {QStringLiteral("DmCMDAfterSuccess"), QStringLiteral("DmCMDNoFileAvailable")}))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    TNotedCalls& calls = TNotedCalls::Global();
    calls.Clear();
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/e.dat"))) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnSuccess"), true, QStringLiteral("e.dat")), 1)
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(calls.Count(QStringLiteral("DmCMDAfterSuccess"), true, QStringLiteral("e.dat")), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnNoFileError"), true, QString()), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnError"), false, QStringLiteral("e.dat")), 0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnNoFileError"), false, QString()), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmCMDNoFileAvailable"), true, QString()), 1);
}

namespace {

// The rule's one destination: an SFTP module over the same server and login
// as the source, with UseMoveFile on, its folder out/ of the server's folder.
TDmSFTP& AddServerDestination(TSourceRig& rig, const TDmSFTP& source, const QString& folder)
{
    auto* d = new TDmSFTP;
    d->Port = source.Port;
    d->Username = source.Username;
    d->PrivateKey = source.PrivateKey;
    d->AuthTypes = 0;
    d->Directory = folder;
    d->SubDir = false;
    d->UseMoveFile = true;
    d->DirectionId = 2;
    rig.Rule->DmRuleOptions->Destinations()->AddObject(QStringLiteral("ID1[SFTP]127.0.0.1"), d);
    return *d;
}

}  // namespace

// A move into an SFTP destination on the same server with UseMoveFile on is a
// rename on the server: nothing is fetched or handed on, the destination's
// name options apply, an existing file is replaced only in one step or left
// by FailIfExistId, and a move that does not qualify is fetched as usual.
TEST_F(SourceSftp, MoveToTheSameServerIsARenameThere)
{
    const QByteArray data = Content(11, 30000), old = "old content";
    struct TCase {
        const char* Name;
        std::function<void(TDmSFTP& dest, TSourceRig& rig)> Set;
        const char* Existing;  // a file of this name in out/ first (nullptr: none)
        const char* Target;    // where the data must end (below the server's folder; nullptr: stays put)
        bool Fetched;          // handed to the rig's destination instead
    };
    const TCase cases[] = {
        {"plain", [](TDmSFTP&, TSourceRig&) {}, nullptr, "out/a.dat", false},
        {"extension stripped and upper case", [](TDmSFTP& d, TSourceRig&) {
             d.DelExtention = true;
             d.CaseId = 2;
         }, nullptr, "out/A", false},
        {"sub-folder made from the source's", [](TDmSFTP& d, TSourceRig& r) {
             d.SubDir = true;
             d.DestDirSetup = QStringLiteral("%SFS");
             r.DF().SetIncSub(true);
             r.DF().SetExclRoot(true);
         }, nullptr, "out/in/a.dat", false},
        {"existing file replaced", [](TDmSFTP&, TSourceRig&) {}, "a.dat", "out/a.dat", false},
        {"existing file kept (fail)", [](TDmSFTP& d, TSourceRig&) { d.FailIfExistId = 3; }, "a.dat", nullptr, false},
        {"existing file kept (skip)", [](TDmSFTP& d, TSourceRig&) { d.FailIfExistId = 2; }, "a.dat", nullptr, false},
        {"no UseMoveFile", [](TDmSFTP& d, TSourceRig&) { d.UseMoveFile = false; }, nullptr, nullptr, true},
        {"another login", [](TDmSFTP& d, TSourceRig&) { d.Username += QStringLiteral("x"); }, nullptr, nullptr, true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        QDir(Remote).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Remote + QStringLiteral("/in")));
        ASSERT_TRUE(QDir().mkpath(Remote + QStringLiteral("/out")));
        const bool inSub = QByteArray(tc.Name).startsWith("sub-folder");
        const QString source = Remote + (inSub ? QStringLiteral("/in/a.dat") : QStringLiteral("/a.dat"));
        Put(source, data);
        if (tc.Existing) Put(Remote + QStringLiteral("/out/") + QLatin1String(tc.Existing), old);
        TSourceRig rig;
        TDmSFTP& m = MakeSftpRule(rig, 0);
        TDmSFTP& dest = AddServerDestination(rig, m, Remote + QStringLiteral("/out"));
        tc.Set(dest, rig);
        rig.Rule->UpdateDirMasks(0);
        rig.Rule->UpdateDirMasks(1);
        ASSERT_TRUE(rig.RunCycle());
        const QString log = rig.Log.Lines().join('\n');
        if (tc.Fetched) {
            EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("a.dat")}) << log.toStdString();
            EXPECT_FALSE(QFileInfo::exists(source)) << log.toStdString();
            continue;
        }
        EXPECT_TRUE(rig.Destination->Delivered().isEmpty()) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(DownloadFolder(rig) + QStringLiteral("/a.dat")));
        if (tc.Target) {
            EXPECT_EQ(ReadAll(Remote + QLatin1Char('/') + QLatin1String(tc.Target)), data) << log.toStdString();
            EXPECT_FALSE(QFileInfo::exists(source)) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("Renamed FTP://"))) << log.toStdString();
        } else {
            EXPECT_EQ(ReadAll(source), data) << log.toStdString();
            EXPECT_EQ(ReadAll(Remote + QStringLiteral("/out/") + QLatin1String(tc.Existing)), old);
        }
    }
}

// "On SFTP Get" decides a move on the server as it decides a download:
// what the hook stops stays where it is.
TEST_F(SourceSftp, TheGetHookDecidesMovesOnTheServerToo)
{
    QDir(Remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Remote + QStringLiteral("/out")));
    Put(Remote + QStringLiteral("/go.dat"), "g");
    Put(Remote + QStringLiteral("/zero.dat"), "z");
    TSourceRig rig;
    TDmSFTP& m = MakeSftpRule(rig, 0);
    AddServerDestination(rig, m, Remote + QStringLiteral("/out"));
    ASSERT_TRUE(AttachGetHook(
        *rig.Rule, QStringLiteral("begin\n  if Pos('zero', psFileName) = 1 then psExitCode := 0 else psExitCode := 1;\nend.")));
    ASSERT_TRUE(rig.RunCycle());
    const QString log = rig.Log.Lines().join('\n');
    EXPECT_TRUE(rig.Destination->Delivered().isEmpty()) << log.toStdString();
    EXPECT_EQ(ReadAll(Remote + QStringLiteral("/out/go.dat")), "g") << log.toStdString();
    EXPECT_EQ(ReadAll(Remote + QStringLiteral("/zero.dat")), "z") << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/out/zero.dat")));
}

// A rename rule of the destination can name neither a file nor a folder
// outside the destination's folder.
TEST_F(SourceSftp, ServerMoveStaysInTheDestinationFolder)
{
    QDir(Remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Remote + QStringLiteral("/out")));
    Put(Remote + QStringLiteral("/a.dat"), "x");
    TSourceRig rig;
    TDmSFTP& m = MakeSftpRule(rig, 0);
    TDmSFTP& dest = AddServerDestination(rig, m, Remote + QStringLiteral("/out"));
    dest.SubDir = true;
    dest.DestDirSetup = QStringLiteral("../../esc");
    ASSERT_TRUE(rig.RunCycle());
    const QString log = rig.Log.Lines().join('\n');
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/../esc"))) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(Remote).path() + QStringLiteral("/../esc")));
    EXPECT_EQ(ReadAll(Remote + QStringLiteral("/out/esc/a.dat")), "x") << log.toStdString();
}

// With DelEmptySub a server folder that holds nothing is removed by the
// scan; one that holds a folder stays until that one has gone. With
// InclEmptySub the folders met are made at the destinations after the
// cycle, except those a handed-on file lies in.
TEST_F(SourceSftp, EmptyServerFoldersGoAndAreRecorded)
{
    QDir(Remote).removeRecursively();
    for (const char* folder : {"/full", "/empty", "/deep/inner"})
        ASSERT_TRUE(QDir().mkpath(Remote + QLatin1String(folder)));
    Put(Remote + QStringLiteral("/full/f.dat"), "f");
    TSourceRig rig;
    MakeSftpRule(rig, 1);
    rig.DF().SetIncSub(true);
    rig.DF().SetDelEmptySub(true);
    rig.DF().SetInclEmptySub(true);
    rig.Rule->UpdateDirMasks(0);
    rig.Rule->UpdateDirMasks(1);
    ASSERT_TRUE(rig.RunCycle());
    const QString log = rig.Log.Lines().join('\n');
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("full/f.dat")}) << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Remote + QStringLiteral("/full/f.dat")));
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/empty"))) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/deep/inner"))) << log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Remote + QStringLiteral("/deep")));
    QStringList made = rig.Destination->SubFolders();
    made.sort();
    EXPECT_EQ(made, (QStringList{QStringLiteral("deep/"), QStringLiteral("deep/inner/"), QStringLiteral("empty/")}));
    EXPECT_EQ(rig.DF().CreatePaths()->Count(), 0);
    rig.Destination->Clear();
    // The next scan finds the emptied folder.
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/deep"))) << rig.Log.Lines().join('\n').toStdString();
}

// A move into a sub-folder of the download folder whose delivery failed is
// found there by the next run (as after a restart), delivered with its
// sub-folder, and its server file then removed without a second fetch.
TEST_F(SourceSftp, CopyLeftInASubFolderIsHandedOnAfterARestart)
{
    QDir(Remote).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Remote + QStringLiteral("/sub")));
    const QByteArray data = Content(12, 40000);
    Put(Remote + QStringLiteral("/sub/o.dat"), data);
    auto setUp = [](TSourceRig& rig) {
        rig.DF().SetIncSub(true);
        rig.Rule->UpdateDirMasks(0);
        rig.Rule->UpdateDirMasks(1);
    };
    TSourceRig first;
    MakeSftpRule(first, 0);
    setUp(first);
    first.Destination->FailNames = {QStringLiteral("o.dat")};
    ASSERT_TRUE(first.RunCycle());
    ASSERT_EQ(ReadAll(DownloadFolder(first) + QStringLiteral("/sub/o.dat")), data)
        << first.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(first.Destination->Delivered().isEmpty());
    const QString temp = RuleEnv().TempFolder;
    first.Rule->StopThreads();
    TSourceRig second;
    RuleEnv().TempFolder = temp;
    TDmSFTP& m = MakeSftpRule(second, 0);
    setUp(second);
    RestoreSftpMoves(*second.Rule, m);
    // A partial download left below the top is not handed on.
    Put(DownloadFolder(second) + QStringLiteral("/sub/p.dat.tmpdwnld"), "partial");
    ASSERT_TRUE(second.RunCycle());
    const QString log = second.Log.Lines().join('\n');
    EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("sub/o.dat")}) << log.toStdString();
    EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/sub/o.dat")), data);
    EXPECT_FALSE(QFileInfo::exists(Remote + QStringLiteral("/sub/o.dat"))) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DownloadFolder(second) + QStringLiteral("/sub/p.dat.tmpdwnld")));
    EXPECT_FALSE(log.contains(QStringLiteral("Get File o.dat"))) << log.toStdString();
}
