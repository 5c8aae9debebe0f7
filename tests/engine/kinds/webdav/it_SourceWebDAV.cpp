// The WebDAV source cycle of a rule against apache's mod_dav on loopback
// and against a server that sends hostile listings and bad answers: a
// move's server document goes only after its delivery, a failed delivery
// or delete keeps it, nothing is written outside the download folder, and
// a walk that a server makes endless still ends.

#include "DestMem.h"
#include "DmWebDAV.h"
#include "FileMemoryRule.h"
#include "PeerScript.h"
#include "PowerFs.h"
#include "RuleObject.h"
#include "SourceWebDAV.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "support_SourceRig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Content(int seed, int size)
{
    QByteArray data(size, '\0');
    for (int k = 0; k < size; ++k) data[k] = char((k * 13 + seed * 7 + k / 991) & 0xff);
    return data;
}

// Every file below folder, relative to it, sorted.
QStringList Tree(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The rig's rule made a WebDAV rule over url.
TDmWebDAV& MakeWebDAVRule(TSourceRig& rig, const QString& url, int function, bool login)
{
    rig.Procedures.Register(QStringLiteral("[WebDAV]"),
                            TSourceProcedures::Global().Find(QStringLiteral("[WebDAV]")));
    TRuleOptions& o = *rig.Rule->DmRuleOptions;
    o.SetSource(QStringLiteral("[WebDAV]") + url);
    o.SetDestRuleFunction(function);
    o.SetUseErrorCheck(true);
    rig.Rule->CreateSourceModule(QStringLiteral("DmWebDAVGet"), true);
    auto* m = qobject_cast<TDmWebDAV*>(rig.Rule->Slot(QStringLiteral("DmWebDAVGet")));
    m->BaseUrl = url;
    m->SocketTimeout = 10000;
    if (login) {
        m->Username = QStringLiteral("cx");
        EXPECT_TRUE(m->SetEncUserPassword(QStringLiteral("secret")));
    }
    m->DirectionId = 1;
    rig.Rule->UpdateInclExclMasks();
    rig.Rule->UpdateDirMasks(0);
    rig.Rule->UpdateDirMasks(1);
    return *m;
}

class SourceWebDAV : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/sbin/apache2")).isExecutable())
            GTEST_SKIP() << "apache2 is not installed";
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        RegisterWebDAVSource();
        Dav = Peer.ReadyValue(QStringLiteral("dav"));
        Url = QStringLiteral("http://127.0.0.1:%1/dav/").arg(Peer.Port());
    }

    // A file in the DAV folder, its folders made on the way; as root all
    // of them belong to the server's user, who may then remove them.
    void Put(const QString& relative, const QByteArray& data) const
    {
        const QString path = Dav + QLatin1Char('/') + relative;
        MakeFolder(QFileInfo(relative).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(data), data.size());
        f.close();
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }
    void MakeFolder(const QString& relative) const
    {
        if (relative == QLatin1String(".") || relative.isEmpty()) return;
        QString at = Dav;
        for (const QString& level : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            at += QLatin1Char('/') + level;
            QDir().mkpath(at);
            if (::getuid() == 0) ::chown(QFile::encodeName(at).constData(), 65534, 65534);
        }
    }
    static QString DownloadFolder(const TSourceRig& rig)
    {
        return QDir(RuleEnv().TempFolder).filePath(RuleEnv().BaseName + rig.Rule->RuleExt);
    }

    TPeerScript Peer{QStringLiteral("apache_peer.py"), {QStringLiteral("--auth"), QStringLiteral("basic")}};
    QString Dav, Url;
};

}  // namespace

// Each document is still on the server while it is delivered, and gone
// once it is; the tree below the root arrives whole.
TEST_F(SourceWebDAV, MoveDeletesEachDocumentOnlyAfterItsDelivery)
{
    Put(QStringLiteral("a.dat"), Content(1, 70000));
    Put(QStringLiteral("sub/b.dat"), Content(2, 1000));
    Put(QStringLiteral("sub/deeper/c.dat"), Content(3, 5));
    TSourceRig rig;
    MakeWebDAVRule(rig, Url, 0, true);
    rig.DF().SetIncSub(true);
    std::atomic<int> deliveredWhileGone{0};
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        // The server's copy of the file in hand, by where it was fetched to.
        const QString below = QDir(DownloadFolder(rig)).relativeFilePath(r.ReadSubPath);
        const QString onServer = Dav + QLatin1Char('/') +
                                 (below == QLatin1String(".") ? QString() : below + QLatin1Char('/')) +
                                 r.FileName;
        if (!QFileInfo::exists(onServer)) ++deliveredWhileGone;
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), (QStringList{QStringLiteral("a.dat"), QStringLiteral("sub/b.dat"),
                                                         QStringLiteral("sub/deeper/c.dat")}))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(deliveredWhileGone.load(), 0) << "a document was deleted on the server before its delivery";
    EXPECT_EQ(Tree(Dav), QStringList()) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(rig.Dst + QStringLiteral("/sub/b.dat")), Content(2, 1000));
    EXPECT_FALSE(rig.Rule->RuleError.load());
}

// Only a copy rule without a memory fetches its document again after a
// loss, so only its copies may be placed without a flush.
TEST_F(SourceWebDAV, OnlyAnOriginalFetchedAgainLetsItsCopiesSkipTheFlush)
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
        Put(QStringLiteral("k.dat"), "kept");
        TSourceRig rig;
        MakeWebDAVRule(rig, Url, k.Function, true);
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
        rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) { seen.push_back(r.OriginalKept); };
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(seen, std::vector<bool>{k.Kept}) << rig.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(QFileInfo::exists(Dav + QStringLiteral("/k.dat")), k.Function == 1);
        QFile::remove(Dav + QStringLiteral("/k.dat"));
    }
}

// Fetched while its ETag was weak (apache: modified within the second),
// delivered once the tag has turned strong: the same document, deleted.
TEST_F(SourceWebDAV, WeakTagTurnedStrongIsTheSameDocument)
{
    Put(QStringLiteral("fresh.dat"), Content(6, 4000));
    TSourceRig rig;
    TDmWebDAV& m = MakeWebDAVRule(rig, Url, 0, true);
    (void)m;
    TDmWebDAV probe;
    probe.Username = QStringLiteral("cx");
    ASSERT_TRUE(probe.SetEncUserPassword(QStringLiteral("secret")));
    QString error;
    ASSERT_TRUE(probe.ConnectWebDAV(Url, error));
    TDavEntry before;
    ASSERT_EQ(probe.Probe(Url + QStringLiteral("fresh.dat"), &before), TDavKind::File);
    if (!before.ETag.startsWith(QLatin1String("W/"))) GTEST_SKIP() << "the server gave a strong tag at once";
    bool turned = false;
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest&) {
        turned = WaitFor([&] {
            TDavEntry now;
            return probe.Probe(Url + QStringLiteral("fresh.dat"), &now) == TDavKind::File &&
                   !now.ETag.startsWith(QLatin1String("W/"));
        });
    };
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_TRUE(turned);
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("fresh.dat")});
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/fresh.dat")))
        << rig.Log.Lines().join('\n').toStdString();
}

// A failed delivery keeps the server's document and the copy; the next run
// (a new rule object, as after a restart) delivers that copy and then
// deletes the server's document, without fetching it again.
TEST_F(SourceWebDAV, MoveLeftUndeliveredIsFinishedByTheNextRun)
{
    Put(QStringLiteral("keep.dat"), Content(4, 3000));
    Put(QStringLiteral("go.dat"), Content(5, 2000));
    TSourceRig first;
    MakeWebDAVRule(first, Url, 0, true);
    first.Destination->FailNames.insert(QStringLiteral("keep.dat"));
    ASSERT_TRUE(first.RunCycle());
    EXPECT_EQ(first.Destination->Delivered(), QStringList{QStringLiteral("go.dat")});
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/go.dat")));
    EXPECT_EQ(ReadAll(Dav + QStringLiteral("/keep.dat")), Content(4, 3000));
    ASSERT_TRUE(first.RunCycle());
    EXPECT_EQ(ReadAll(Dav + QStringLiteral("/keep.dat")), Content(4, 3000));
    const QString temp = RuleEnv().TempFolder;
    first.Rule->StopThreads();
    TSourceRig second;
    RuleEnv().TempFolder = temp;
    TDmWebDAV& m = MakeWebDAVRule(second, Url, 0, true);
    RestoreWebDAVMoves(*second.Rule, m);
    ASSERT_TRUE(second.RunCycle());
    EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("keep.dat")})
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/keep.dat")))
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/keep.dat")), Content(4, 3000));
    EXPECT_FALSE(second.Log.HasContaining(QStringLiteral("Get File keep.dat")));
}

// A delivered document whose delete the server refused waits for its
// delete, also in the next run (a new rule object, as after a restart):
// deleted then, never fetched and delivered a second time.
TEST_F(SourceWebDAV, FailedDeleteAfterDeliveryIsRetriedNotFetchedAgain)
{
    Put(QStringLiteral("locked/doc.dat"), Content(7, 2500));
    const QByteArray folder = QFile::encodeName(Dav + QStringLiteral("/locked"));
    TSourceRig first;
    MakeWebDAVRule(first, Url, 0, true);
    first.DF().SetIncSub(true);
    // The server's user may not remove what the folder holds.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    ASSERT_TRUE(first.RunCycle());
    ASSERT_TRUE(first.RunCycle());
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    EXPECT_EQ(first.Destination->Delivered(), QStringList{QStringLiteral("locked/doc.dat")})
        << first.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Dav + QStringLiteral("/locked/doc.dat")));
    EXPECT_TRUE(first.Rule->RuleError.load());
    const QString temp = RuleEnv().TempFolder;
    first.Rule->StopThreads();
    TSourceRig second;
    RuleEnv().TempFolder = temp;
    TDmWebDAV& m = MakeWebDAVRule(second, Url, 0, true);
    second.DF().SetIncSub(true);
    RestoreWebDAVMoves(*second.Rule, m);
    ASSERT_TRUE(second.RunCycle());
    EXPECT_TRUE(second.Destination->Delivered().isEmpty()) << second.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(second.Log.HasContaining(QStringLiteral("Get File doc.dat")));
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/locked/doc.dat")))
        << second.Log.Lines().join('\n').toStdString();
}

// A move's copies stay unflushed until their delivery. A power cut that
// keeps their names but not their data leaves them empty: in the next boot
// they are removed before anything delivers them, and their documents,
// still on the server, are fetched again whole.
TEST_F(SourceWebDAV, CopiesLeftByAPowerCutAreFetchedAgain)
{
    const QByteArray data = Content(8, 300000);
    Put(QStringLiteral("p.dat"), data);
    TTempDir work;
    TPowerFs fs(work.Path());
    if (!MountForTest(fs)) return;
    QString why, marker;
    {
        TSourceRig first;
        RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
        ASSERT_TRUE(MakeFolderDurably(RuleEnv().TempFolder));
        TDmWebDAV& m = MakeWebDAVRule(first, Url, 0, true);
        RestoreWebDAVMoves(*first.Rule, m);
        // Left in the download folder, as at a cut before its delivery.
        first.Destination->FailNames.insert(QStringLiteral("p.dat"));
        ASSERT_TRUE(first.RunCycle());
        ASSERT_TRUE(QFileInfo::exists(DownloadFolder(first) + QStringLiteral("/p.dat")));
        marker = QDir::cleanPath(DownloadFolder(first)) + QStringLiteral(".webdavboot");
        ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, why)) << why.toStdString();
        first.Rule->StopThreads();
    }
    ASSERT_TRUE(fs.Remount(why)) << why.toStdString();
    // The next boot finds the marker of the one before.
    ASSERT_TRUE(QFileInfo::exists(marker));
    ASSERT_TRUE(WriteDurably(marker, "an-earlier-boot\n"));
    TSourceRig second;
    RuleEnv().TempFolder = fs.File(QStringLiteral("tmp"));
    ASSERT_NE(ReadAll(DownloadFolder(second) + QStringLiteral("/p.dat")), data)
        << "the cut left the copy whole";
    TDmWebDAV& m = MakeWebDAVRule(second, Url, 0, true);
    RestoreWebDAVMoves(*second.Rule, m);
    ASSERT_TRUE(second.RunCycle());
    EXPECT_EQ(second.Destination->Delivered(), QStringList{QStringLiteral("p.dat")})
        << second.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(ReadAll(second.Dst + QStringLiteral("/p.dat")), data);
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/p.dat")));
}

// Emptied collections go deepest first; one that holds a file stays, even
// when the file is empty (and so not fetched).
TEST_F(SourceWebDAV, OnlyCollectionsWithoutAnyFileAreRemoved)
{
    Put(QStringLiteral("x/y/f.dat"), Content(5, 100));
    Put(QStringLiteral("z/empty.dat"), QByteArray());
    MakeFolder(QStringLiteral("w/v"));
    TSourceRig rig;
    MakeWebDAVRule(rig, Url, 0, true);
    rig.DF().SetIncSub(true);
    rig.DF().SetDelEmptySub(true);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("x/y/f.dat")});
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/x"))) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dav + QStringLiteral("/w")));
    EXPECT_TRUE(QFileInfo::exists(Dav + QStringLiteral("/z/empty.dat")))
        << rig.Log.Lines().join('\n').toStdString();
}

// The limit counts the documents added since the latest listing began:
// three collections of one document each under an empty root, two at once,
// give all three (in whatever order the server lists them).
TEST_F(SourceWebDAV, MaxFilesAtOnceCountsFromTheLatestListing)
{
    for (int i = 0; i < 3; ++i) Put(QStringLiteral("c%1/f.dat").arg(i), Content(i, 10));
    TSourceRig rig;
    MakeWebDAVRule(rig, Url, 1, true);
    rig.DF().SetIncSub(true);
    rig.Rule->DmRuleOptions->SetMaxFilesAtOnce(2);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered().size(), 3) << rig.Destination->Delivered().join(' ').toStdString();
}

namespace {

class SourceWebDAVBadServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Peer.Started()) << Peer.Error().toStdString();
        RegisterWebDAVSource();
    }
    static QString DownloadFolder(const TSourceRig& rig)
    {
        return QDir(RuleEnv().TempFolder).filePath(RuleEnv().BaseName + rig.Rule->RuleExt);
    }
    TPeerScript Peer{QStringLiteral("http_bad_peer.py"), {}};
};

}  // namespace

// Hostile hrefs drop their entries (logged); a 404 page or a body shorter
// than listed is never handed over; nothing lands outside the download
// folder; the good document arrives.
TEST_F(SourceWebDAVBadServer, HostileListingDeliversOnlyTheGoodDocument)
{
    TSourceRig rig;
    MakeWebDAVRule(rig, QStringLiteral("http://127.0.0.1:%1/dav/").arg(Peer.Port()), 1, false);
    rig.DF().SetIncSub(true);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("good.txt")})
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Entry refused: /dav/../../etc/passwd")));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Entry refused: /dav/a%2Fb.txt")));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("Entry refused: /other/x.txt")));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("HTTP status 404")));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("differs from the listed size")));
    EXPECT_TRUE(rig.Rule->RuleError.load());
    // Nothing but the delivered copy's traces (and the download folder's
    // boot marker) in the rule's temporary folder.
    const QStringList left = Tree(RuleEnv().TempFolder);
    for (const QString& f : left)
        EXPECT_TRUE(f.endsWith(QLatin1String("good.txt")) || f.endsWith(QLatin1String(".webdavboot")))
            << f.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(DownloadFolder(rig)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A server whose every collection holds a deeper one: the walk ends at
// its depth limit.
TEST_F(SourceWebDAVBadServer, EndlessTreeEnds)
{
    TSourceRig rig;
    MakeWebDAVRule(rig, QStringLiteral("http://127.0.0.1:%1/deep/").arg(Peer.Port()), 1, false);
    rig.DF().SetIncSub(true);
    ASSERT_TRUE(rig.RunCycle(std::chrono::seconds(120)));
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("WebDAV List Objects of ")));
    EXPECT_LE(rig.Log.Lines().filter(QStringLiteral("WebDAV List Objects of ")).size(),
              TDmWebDAV::kMaxDepth + 2);
}

// A listing with a DTD fails the listing whole.
TEST_F(SourceWebDAVBadServer, ListingWithADtdIsRefused)
{
    TSourceRig rig;
    MakeWebDAVRule(rig, QStringLiteral("http://127.0.0.1:%1/dtd/").arg(Peer.Port()), 1, false);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("DTD"))) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_TRUE(rig.Destination->Delivered().isEmpty());
}
