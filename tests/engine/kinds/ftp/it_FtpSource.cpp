// The FTP source cycle against real servers on loopback (proftpd; pyftpdlib
// for a listing with hostile names), with a destination stage that copies
// each registered file and can be told to fail: a server file goes only
// after its copy was delivered and only while it is the file fetched, a
// copy still waiting for delivery is never replaced, and listed names never
// leave the download folder.
#include "support_FtpSourceRig.h"

#include "FileMemoryRule.h"
#include "FileNameBytes.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TestSupport.h"
#include "EventOptions.h"
#include "DestMem.h"
#include "FileMem.h"
#include "LockedFiles.h"
#include "NotedModules.h"
#include "UnitFTP.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

// A move: each server file is still there while its copy is delivered, goes
// once the delivery succeeded, and stays while it failed; the waiting copy
// is handed on again in the next cycle.
TEST(FtpSource, ServerFileGoesOnlyAfterItsDelivery)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    // a is large enough to be written beside its transfer.
    const QByteArray a = TestBytes((3 << 20) + 17, 1), b = TestBytes(5000, 2);
    rig.Put(QStringLiteral("a.dat"), a);
    rig.Put(QStringLiteral("b.dat"), b);
    rig.Stage.FailNames = {QStringLiteral("b.dat")};
    std::set<QString> goneWhileDelivered;
    rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        if (!rig.OnServer(r.FileName)) goneWhileDelivered.insert(r.FileName);
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(goneWhileDelivered.empty()) << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.Stage.Folder + QStringLiteral("/a.dat")), a);
    EXPECT_FALSE(rig.OnServer(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.OnServer(QStringLiteral("b.dat"))) << "kept while its delivery failed";
    EXPECT_EQ(ReadAll(rig.DownloadFolder() + QStringLiteral("b.dat")), b);

    rig.Stage.FailNames.clear();
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(ReadAll(rig.Stage.Folder + QStringLiteral("/b.dat")), b);
    EXPECT_FALSE(rig.OnServer(QStringLiteral("b.dat"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(goneWhileDelivered.empty());
}

// The file filter's prefix narrows the listing itself: names without it are
// never listed, logged or fetched. Macros are expanded first; a prefix that
// is an expression or a pattern mask works as that mask.
TEST(FtpSource, PrefixNarrowsTheListing)
{
    struct TCase {
        const char* Prefix;
        QStringList Fetched;
    };
    const TCase cases[] = {
        {"", {"REP_b.csv", "big.bin", "other.txt", "rep_a.txt"}},
        {"rep_", {"REP_b.csv", "rep_a.txt"}},
        {"%VSA_", {"REP_b.csv", "rep_a.txt"}},
        {"expr:FileSize > 1000", {"big.bin"}},
        {"regex:\\.csv$", {"REP_b.csv"}},
        {"nothing", {}},
    };
    for (const TCase& k : cases) {
        FtpSourceRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Put(QStringLiteral("rep_a.txt"), "a");
        rig.Put(QStringLiteral("REP_b.csv"), "bb");
        rig.Put(QStringLiteral("other.txt"), "ccc");
        rig.Put(QStringLiteral("big.bin"), TestBytes(5000, 4));
        rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
        rig.Rule->CreateDmPSCOptions(true);
        ASSERT_NE(rig.Rule->PSCVar(), nullptr);
        rig.Rule->PSCVar()->SetVarStringA(QStringLiteral("REP"));
        rig.Rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"))->SetPreFixName(QLatin1String(k.Prefix));
        QStringList prefixes;
        rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) { prefixes << r.FilePrefix; };
        ASSERT_TRUE(rig.RunCycle());
        QStringList fetched = rig.Stage.Delivered;
        fetched.sort();
        EXPECT_EQ(fetched.join(QLatin1Char(' ')), k.Fetched.join(QLatin1Char(' ')))
            << k.Prefix << "\n"
            << rig.Log.Text().toStdString();
        EXPECT_TRUE(
            rig.Log.Has(QStringLiteral("List Directory /") + QLatin1String(k.Prefix) + QLatin1Char('*')))
            << rig.Log.Text().toStdString();
        // A name left out by the listing is never even logged as found.
        if (!k.Fetched.contains(QStringLiteral("other.txt"))) {
            EXPECT_FALSE(rig.Log.Has(QStringLiteral("File found other.txt"))) << k.Prefix;
        }
        const QString expanded = QString::fromLatin1(k.Prefix).replace(QStringLiteral("%VSA"), QStringLiteral("REP"));
        for (const QString& p : prefixes) EXPECT_EQ(p, expanded) << k.Prefix;
    }
}

// A copy of a name still waiting for delivery is never replaced by a newer
// download of that name: while its delivery fails it stays as it is and the
// server's file stays too; then it is delivered first, the newer file after.
TEST(FtpSource, WaitingCopyIsNeverReplaced)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    QDir().mkpath(rig.DownloadFolder());
    {
        QFile f(rig.DownloadFolder() + QStringLiteral("a.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the earlier copy");
    }
    rig.Put(QStringLiteral("a.dat"), "the newer file on the server");
    std::mutex lock;
    QList<QByteArray> tried, delivered;
    rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        std::lock_guard g(lock);
        const QByteArray data = ReadAll(r.ReadSubPath + r.FileName);
        (rig.Stage.FailNames.count(r.FileName) ? tried : delivered) << data;
    };
    rig.Stage.FailNames = {QStringLiteral("a.dat")};
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.RunCycle());
    ASSERT_FALSE(tried.isEmpty());
    for (const QByteArray& t : tried) EXPECT_EQ(t, "the earlier copy") << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(rig.DownloadFolder() + QStringLiteral("a.dat")), "the earlier copy");
    EXPECT_TRUE(rig.OnServer(QStringLiteral("a.dat")));
    rig.Stage.FailNames.clear();
    for (int i = 0; i < 3 && rig.OnServer(QStringLiteral("a.dat")); ++i) ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(delivered, (QList<QByteArray>{"the earlier copy", "the newer file on the server"}))
        << rig.Log.Text().toStdString();
    EXPECT_FALSE(rig.OnServer(QStringLiteral("a.dat")));
}

// A server file rewritten after it was fetched is not the file delivered:
// it stays, and its new content comes in the next cycle.
TEST(FtpSource, ServerFileChangedSinceTheFetchIsKept)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Put(QStringLiteral("a.dat"), "first");
    bool rewritten = false;
    rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest&) {
        if (rewritten) return;
        rewritten = true;
        rig.Put(QStringLiteral("a.dat"), "second, and longer");
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(ReadAll(rig.Stage.Folder + QStringLiteral("/a.dat")), "first");
    EXPECT_EQ(ReadAll(rig.Home + QStringLiteral("/a.dat")), "second, and longer") << rig.Log.Text().toStdString();
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(ReadAll(rig.Stage.Folder + QStringLiteral("/a.dat")), "second, and longer");
    EXPECT_FALSE(rig.OnServer(QStringLiteral("a.dat")));
}

TEST(FtpSource, CopyKeepsAndDeleteRemovesWithoutDelivery)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Put(QStringLiteral("a.dat"), "abc");
    rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(ReadAll(rig.Stage.Folder + QStringLiteral("/a.dat")), "abc");
    EXPECT_TRUE(rig.OnServer(QStringLiteral("a.dat")));
    rig.Stage.Delivered.clear();
    rig.Rule->DmRuleOptions->SetDestRuleFunction(2);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Stage.Delivered.isEmpty());
    EXPECT_FALSE(rig.OnServer(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
}

TEST(FtpSource, ListedNamesAcceptedOnlyAsPlainNames)
{
    struct TCase {
        const char16_t* Name;
        bool Accepted;
    };
    const TCase cases[] = {{u"a.txt", true},      {u"back\\slash", false}, {u"up/down", false}, {u".", false},
                           {u"..", false},        {u"", false},            {u"a\rb", false},    {u"a\nb", false},
                           {u"..hidden", true},   {u"caf\u00e9 \u010a", true}};
    for (const TCase& c : cases) EXPECT_EQ(AcceptableListedName(QString::fromUtf16(c.Name)), c.Accepted) << QString::fromUtf16(c.Name).toStdString();
    EXPECT_FALSE(AcceptableListedName(QString::fromUtf16(u"a\u0000b", 3)));
}

// A listing with names that climb out: nothing is written outside the
// download folder.
TEST(FtpSource, HostileListingStaysInsideTheDownloadFolder)
{
    FtpSourceRig rig(QStringLiteral("pyftpd_peer.py"), {QStringLiteral("--fault"), QStringLiteral("list-evil")});
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    rig.Put(QStringLiteral("ok.txt"), "x");
    QString error;
    TdmFTP& m = rig.Module();
    // The faulty server never opens the data connection of a download.
    m.TransferTimeOut = 2000;
    m.ConnectTimeout = 3000;
    ASSERT_TRUE(m.ConfigureClient(error)) << error.toStdString();
    ASSERT_TRUE(m.CheckConnected(QString(), false, true, error)) << error.toStdString();
    m.ElFTPS.ExtMLSTSupported = false;  // the fault is in LIST
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Get File ok.txt"))) << rig.Log.Text().toStdString();
    QDirIterator it(rig.Temp.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        EXPECT_FALSE(f.contains(QLatin1String("escape")) || f.contains(QLatin1String("slash"))) << f.toStdString();
    }
}

// With verification on, a copy whose checksum differs from the server's
// never takes its name, is not handed on, and leaves the server's file.
TEST(FtpSource, CopyThatDoesNotVerifyIsNotHandedOn)
{
    for (const bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "rewritten on the server after the transfer" : "intact");
        FtpSourceRig rig(QStringLiteral("proftpd_peer.py"), {QStringLiteral("--digest")});
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        const QByteArray data = TestBytes(200000, 4);
        rig.Put(QStringLiteral("a.dat"), data);
        TdmFTP& m = rig.Module();
        m.Verify()->SetActive(true);
        m.Verify()->SetAlgorithm(1);
        rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
        bool done = false;
        // Once the first block has left, one byte of it changes in place.
        m.OnRuleProgress = [&](int, qint64) {
            if (!rewrite || done) return;
            done = true;
            QFile f(rig.Home + QStringLiteral("/a.dat"));
            if (f.open(QIODevice::ReadWrite) && f.seek(10)) f.write(QByteArray(1, char(data[10] ^ 0x55)));
        };
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(done, rewrite);
        EXPECT_EQ(rig.Stage.Delivered.size(), rewrite ? 0 : 1) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.Log.Has(QStringLiteral("Checksum Error between /a.dat")), rewrite);
        EXPECT_EQ(rig.Log.Has(QStringLiteral("Checksum Successful between /a.dat")), !rewrite);
        EXPECT_TRUE(QDir(rig.DownloadFolder()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(rig.OnServer(QStringLiteral("a.dat")));
    }
}

// What the delivery of a download copy may leave unflushed: only a copy of
// a server file that stays there and is fetched again after a loss. A move
// takes the server's file away; a file or destination memory would say
// the file was done and nothing would fetch it again.
TEST(FtpSource, OnlyAnOriginalFetchedAgainLetsItsCopiesSkipTheFlush)
{
    struct TCase {
        const char* Name;
        int Function;
        bool FileMemory, DestMemory, Kept;
    };
    for (const TCase& k : {TCase{"move", 0, false, false, false}, TCase{"copy", 1, false, false, true},
                           TCase{"copy, file memory", 1, true, false, false},
                           TCase{"copy, destination memory", 1, false, true, false}}) {
        SCOPED_TRACE(k.Name);
        FtpSourceRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Put(QStringLiteral("k.dat"), "kept");
        rig.Rule->DmRuleOptions->SetDestRuleFunction(k.Function);
        if (k.FileMemory) {
            ASSERT_NE(AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite"))), nullptr);
        }
        if (k.DestMemory) {
            TRuleModuleRegistry::Global().RegisterIfMissing(QStringLiteral("TDmDestMem"),
                                                            [](TDmRule&) -> QObject* { return new TDmDestMem; });
            ASSERT_TRUE(rig.Rule->CreateDestMem(true));
            auto* destMem = rig.Rule->SlotAs<TDmDestMem>(QStringLiteral("DmDestMem"));
            ASSERT_NE(destMem, nullptr);
            destMem->SetActive(true);
        }
        std::vector<bool> seen;
        rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
            EXPECT_TRUE(r.FromTempFolder);
            seen.push_back(r.OriginalKept);
        };
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(seen, std::vector<bool>{k.Kept}) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.OnServer(QStringLiteral("k.dat")), k.Function == 1);
    }
}

// A copy the file memory remembers at once is never fetched again: the copy
// handed to the destinations is whole under its name after a power cut at
// that moment, its data and its folder entry reached the disk first.
TEST(FtpSource, RememberedCopySurvivesAPowerCut)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
    ASSERT_TRUE(MakeFolderDurably(rig.DownloadFolder()));
    const QByteArray data = TestBytes(300000, 5);
    rig.Put(QStringLiteral("a.dat"), data);
    rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
    auto* mem = AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")));
    ASSERT_NE(mem, nullptr);
    bool cut = false;
    rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest&) {
        QString why;
        cut = fs.Cut(TPowerFs::TCut::Drop, 1, why);
    };
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_TRUE(cut) << rig.Log.Text().toStdString();
    QString why;
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    EXPECT_EQ(ReadAll(rig.DownloadFolder() + QStringLiteral("a.dat")), data) << rig.Log.Text().toStdString();
}

// Any other copy stays unflushed until its delivery (its server file is
// still there). A power cut that keeps its name but not its data leaves it
// spoilt: in the next boot it is removed before anything hands it on, and
// the server's file is fetched again whole.
TEST(FtpSource, CopiesLeftByAPowerCutAreFetchedAgain)
{
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    const QByteArray data = TestBytes(300000, 6);
    QString why, download;
    for (const int function : {0, 1}) {
        SCOPED_TRACE(function == 0 ? "move" : "copy");
        {
            FtpSourceRig first;
            ASSERT_TRUE(first.Server.Started()) << first.Server.Error().toStdString();
            RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
            ASSERT_TRUE(MakeFolderDurably(first.DownloadFolder()));
            first.Put(QStringLiteral("p.dat"), data);
            first.Rule->DmRuleOptions->SetDestRuleFunction(function);
            CheckFtpDownloadBoot(*first.Rule, first.Module());
            // Left in the download folder, as at a cut before its delivery.
            first.Stage.FailNames.insert(QStringLiteral("p.dat"));
            ASSERT_TRUE(first.RunCycle());
            download = first.DownloadFolder();
            ASSERT_TRUE(QFileInfo::exists(download + QStringLiteral("p.dat"))) << first.Log.Text().toStdString();
            ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, why)) << why.toStdString();
            first.Rule->StopThreads();
        }
        ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
        const QString marker = QDir::cleanPath(download) + QStringLiteral(".ftpboot");
        // The next boot finds the marker of the one before.
        ASSERT_TRUE(QFileInfo::exists(marker));
        ASSERT_TRUE(WriteDurably(marker, "an-earlier-boot\n"));
        ASSERT_NE(ReadAll(download + QStringLiteral("p.dat")), data) << "the cut left the copy whole";
        FtpSourceRig second;
        ASSERT_TRUE(second.Server.Started()) << second.Server.Error().toStdString();
        RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
        ASSERT_EQ(second.DownloadFolder(), download);
        second.Put(QStringLiteral("p.dat"), data);
        second.Rule->DmRuleOptions->SetDestRuleFunction(function);
        // As the service's Init routine does, before the cycle's orphan search.
        CheckFtpDownloadBoot(*second.Rule, second.Module());
        ASSERT_TRUE(second.RunCycle());
        EXPECT_EQ(second.Stage.Delivered, QStringList{QStringLiteral("p.dat")}) << second.Log.Text().toStdString();
        EXPECT_EQ(ReadAll(second.Stage.Folder + QStringLiteral("/p.dat")), data) << second.Log.Text().toStdString();
        EXPECT_EQ(second.OnServer(QStringLiteral("p.dat")), function == 1);
    }
}

// A move delivered is told as a success when its server file went; a cycle
// that found nothing tells the no-file event and runs the no-file command;
// one that found a file re-arms the event.
TEST(FtpSource, EachOutcomeIsToldByItsEventAndCommand)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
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
    rig.Put(QStringLiteral("a.dat"), "abc");
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_FALSE(rig.OnServer(QStringLiteral("a.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnSuccess"), true, QStringLiteral("a.dat")), 1) << rig.Log.Text().toStdString();
    EXPECT_EQ(calls.Count(QStringLiteral("DmCMDAfterSuccess"), true, QStringLiteral("a.dat")), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnNoFileError"), true, QString()), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnError"), false, QStringLiteral("a.dat")), 0);
    EXPECT_EQ(calls.Count(QStringLiteral("DmCMDNoFileAvailable"), true, QString()), 0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(calls.Count(QStringLiteral("DmEvtOnNoFileError"), false, QString()), 1);
    EXPECT_EQ(calls.Count(QStringLiteral("DmCMDNoFileAvailable"), true, QString()), 1);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Execute Command if No File Available, ExitCode : 0")));
}

// With AdjustFileTimes the handed-on copy bears the server file's time;
// without, the time of its download.
TEST(FtpSource, AdjustFileTimesGivesTheCopyTheServersTime)
{
    const time_t serverTime = 1577880000;  // 2020-01-01 12:00 UTC
    for (const bool adjust : {false, true}) {
        SCOPED_TRACE(adjust ? "adjusted" : "not adjusted");
        FtpSourceRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Put(QStringLiteral("t.dat"), TestBytes(2000, 5));
        const struct utimbuf times{serverTime, serverTime};
        ASSERT_EQ(::utime(QFile::encodeName(rig.Home + QStringLiteral("/t.dat")).constData(), &times), 0);
        rig.Module().AdjustFileTimes = adjust;
        std::mutex lock;
        time_t copyTime = 0;
        rig.Stage.OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
            struct stat st {};
            if (::stat(QFile::encodeName(r.ReadSubPath + r.FileName).constData(), &st) != 0) return;
            std::lock_guard g(lock);
            copyTime = st.st_mtime;
        };
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_EQ(rig.Stage.Delivered, QStringList{QStringLiteral("t.dat")}) << rig.Log.Text().toStdString();
        if (adjust)
            EXPECT_EQ(copyTime, serverTime) << rig.Log.Text().toStdString();
        else
            EXPECT_GT(copyTime, serverTime + 86400);
    }
}

// A copied file is remembered: the next cycle leaves it alone, or with
// DelFilesInDb removes it from the server, and delivers nothing again.
TEST(FtpSource, FileMemorySkipsWhatWasDelivered)
{
    for (const bool deleteRemembered : {false, true}) {
        SCOPED_TRACE(deleteRemembered ? "remembered files deleted" : "remembered files kept");
        FtpSourceRig rig;
        ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
        rig.Put(QStringLiteral("m.dat"), TestBytes(4000, 9));
        rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
        auto* mem = AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite")),
                                     [&](TDmFileMem& m) { m.SetDelFilesInDb(deleteRemembered); });
        ASSERT_NE(mem, nullptr);
        ASSERT_TRUE(rig.RunCycle());
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Stage.Delivered, QStringList{QStringLiteral("m.dat")}) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.OnServer(QStringLiteral("m.dat")), !deleteRemembered) << rig.Log.Text().toStdString();
    }
}

// With ExclLocked a server file another rule holds in the locked-files
// store is left alone; once free it is fetched, and this rule's claim ends
// with its fetch.
TEST(FtpSource, FileClaimedByAnotherRuleWaits)
{
    FtpSourceRig rig;
    ASSERT_TRUE(rig.Server.Started()) << rig.Server.Error().toStdString();
    ASSERT_FALSE(DmLockedFilesAssigned()) << "another test left the program's locked-files store";
    ASSERT_TRUE(CreateDmLockedFiles(true, rig.Temp.File(QStringLiteral("locked.sqlite"))));
    struct TDrop {
        ~TDrop() { CreateDmLockedFiles(false); }
    } drop;
    TDmLockedFiles& store = *DmLockedFiles();
    rig.Put(QStringLiteral("a.dat"), "abc");
    rig.Rule->DmRuleOptions->SetDestRuleFunction(1);
    rig.Rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"))->SetExclLocked(true);
    ASSERT_EQ(store.CheckDBLockedFiles(QString(), false, 99, QStringLiteral("/a.dat")), 0);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Stage.Delivered.isEmpty());
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("File Locked by Moving Rule 99"))) << rig.Log.Text().toStdString();
    store.DeleteDBLockedFileNames(QString(), false, 99, QStringLiteral("/a.dat"));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Stage.Delivered, QStringList{QStringLiteral("a.dat")}) << rig.Log.Text().toStdString();
    EXPECT_EQ(store.CheckDBLockedFiles(QString(), false, 99, QStringLiteral("/a.dat")), 0) << "the claim was released";
}
