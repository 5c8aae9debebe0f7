// The cases every remote kind passes (ConformanceKind.h says how to add
// one). The destination side runs the real destination stage on a local
// file; the source side runs the rule's real source cycle into the copying
// stage of the source rig. What arrived is read from the server's store
// apart from the code under test.

#include "ConformanceKind.h"
#include "ConformanceRig.h"

#include "AdvancedApp.h"
#include "DestStage.h"
#include "EventOptions.h"
#include "FileMemoryRule.h"
#include "KindRegistry.h"
#include "LockedFiles.h"
#include "Kinds.h"
#include "NotedModules.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptHookRule.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "support_Destinations.h"
#include "support_SourceRig.h"

#include <QMap>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

namespace {

QMap<QString, QByteArray>& Trust()
{
    static QMap<QString, QByteArray> trust;
    return trust;
}

}  // namespace

QByteArray SharedTrust(const QString& key, const QByteArray& add)
{
    QByteArray& text = Trust()[key];
    if (!text.contains(add)) text += add;
    return text;
}

void ForgetSharedTrust(const QString& key)
{
    Trust().remove(key);
}

void Conformance::SetUp()
{
    Kind = GetParam().Make();
    ASSERT_TRUE(Kind);
    const QString why = Kind->Start();
    if (why.startsWith(QLatin1String("skip: "))) GTEST_SKIP() << why.mid(6).toStdString();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
}

void Conformance::TearDown()
{
    Kind.reset();
}

void TConformanceKind::SourceRule(TSourceRig& rig, const QString& tag, const QString& source, int function)
{
    rig.Procedures.Register(tag, TSourceProcedures::Global().Find(tag));
    TRuleOptions& o = *rig.Rule->DmRuleOptions;
    o.SetSource(source);
    o.SetDestRuleFunction(function);
    o.SetUseErrorCheck(true);
}

void TConformanceKind::SourceRuleDone(TSourceRig& rig)
{
    rig.Rule->UpdateInclExclMasks();
    rig.Rule->UpdateDirMasks(0);
    rig.Rule->UpdateDirMasks(1);
}

namespace {

const qsizetype kSizes[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 7};

QString SizeName(qsizetype size)
{
    return QStringLiteral("size-%1.dat").arg(size);
}

QByteArray SizeData(qsizetype size)
{
    return TestBytes(size, unsigned(size % 251) + 1);
}

// Names a server or a URL may mangle: spaces, UTF-8 in two and three
// bytes, URL and shell punctuation.
const QStringList kNames = {
    QStringLiteral("with space.txt"),       QStringLiteral("Grüße ü.txt"),
    QStringLiteral("日本語 名前.dat"),      QStringLiteral("100% a+b#c;d=e&f.txt"),
    QStringLiteral("it's (1) [x] {y}.txt"),
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

}  // namespace

// Every size arrives whole; a copy keeps its local file, a move removes it
// once the server holds the file.
TEST_P(Conformance, DestinationDeliversEverySizeWhole)
{
    if (Has(cfSourceOnly)) GTEST_SKIP() << "the kind has no destination";
    TDeliveryRig rig(*Kind);
    QStringList names;
    for (const qsizetype size : kSizes) {
        SCOPED_TRACE(size);
        const QString name = SizeName(size);
        rig.Local(name, SizeData(size));
        ASSERT_TRUE(rig.Deliver(name, 1)) << rig.Log.Text().toStdString();
        EXPECT_EQ(Kind->Get(name), std::optional<QByteArray>(SizeData(size)));
        EXPECT_TRUE(rig.HasLocal(name));
        names << name;
    }
    const QByteArray moved = TestBytes(200001, 9);
    rig.Local(QStringLiteral("moved.dat"), moved);
    ASSERT_TRUE(rig.Deliver(QStringLiteral("moved.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("moved.dat")), std::optional<QByteArray>(moved));
    EXPECT_FALSE(rig.HasLocal(QStringLiteral("moved.dat")));
    names << QStringLiteral("moved.dat");
    EXPECT_EQ(Kind->Files(), Sorted(names));
}

// Every size fetched by the source arrives whole; a copy leaves the server
// as it was.
TEST_P(Conformance, SourceFetchesEverySizeWhole)
{
    QStringList names;
    for (const qsizetype size : kSizes) {
        ASSERT_TRUE(Kind->Put(SizeName(size), SizeData(size)));
        names << SizeName(size);
    }
    names = Sorted(names);
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    rig.FF().SetInclEmpty(true);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), names) << rig.Log.Lines().join('\n').toStdString();
    for (const qsizetype size : kSizes)
        EXPECT_EQ(ReadAll(rig.Dst + QLatin1Char('/') + SizeName(size)), SizeData(size)) << size;
    EXPECT_EQ(Kind->Files(), names);
    EXPECT_FALSE(rig.Rule->RuleError.load()) << rig.Log.Lines().join('\n').toStdString();
}

// The names arrive as they are, sent and fetched.
TEST_P(Conformance, NamesSurviveBothWays)
{
    if (Has(cfSourceOnly)) {
        for (int i = 0; i < kNames.size(); ++i)
            ASSERT_TRUE(Kind->Put(kNames[i], TestBytes(100 + i, unsigned(i) + 1)));
    } else {
        TDeliveryRig rig(*Kind);
        for (int i = 0; i < kNames.size(); ++i) {
            SCOPED_TRACE(kNames[i].toStdString());
            rig.Local(kNames[i], TestBytes(100 + i, unsigned(i) + 1));
            ASSERT_TRUE(rig.Deliver(kNames[i], 1)) << rig.Log.Text().toStdString();
            EXPECT_EQ(Kind->Get(kNames[i]), std::optional<QByteArray>(TestBytes(100 + i, unsigned(i) + 1)));
        }
        EXPECT_EQ(Kind->Files(), Sorted(kNames));
    }
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), Sorted(kNames)) << rig.Log.Lines().join('\n').toStdString();
    for (int i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(ReadAll(rig.Dst + QLatin1Char('/') + kNames[i]), TestBytes(100 + i, unsigned(i) + 1))
            << kNames[i].toStdString();
}

// A moved file meeting one of the same name: overwritten (0), skipped (2),
// failed (3) or given the next free name (4). What is not delivered keeps
// its local file, and the server's file stays as it was.
TEST_P(Conformance, ExistingFileHandling)
{
    if (Has(cfSourceOnly)) GTEST_SKIP() << "the kind has no destination";
    if (!Has(cfExistingFile)) GTEST_SKIP() << "the kind has no existing-file options";
    const QByteArray before("the server's own file");
    const QByteArray now = TestBytes(70000, 4);
    struct TCase {
        int Id;
        bool Delivered;
        QByteArray Final;
        QString Extra;  // the free name taken, empty: none
    };
    const TCase cases[] = {
        {0, true, now, QString()},
        {2, false, before, QString()},
        {3, false, before, QString()},
        {4, true, before, QStringLiteral("e.dat.1")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Id);
        for (const QString& f : Kind->Files()) ASSERT_TRUE(Kind->Remove(f));
        ASSERT_TRUE(Kind->Put(QStringLiteral("e.dat"), before));
        TDeliveryRig rig(*Kind);
        Kind->SetExistingFile(rig.Module, c.Id);
        rig.Local(QStringLiteral("e.dat"), now);
        EXPECT_EQ(rig.Deliver(QStringLiteral("e.dat"), 0), c.Delivered) << rig.Log.Text().toStdString();
        EXPECT_EQ(rig.HasLocal(QStringLiteral("e.dat")), !c.Delivered);
        EXPECT_EQ(Kind->Get(QStringLiteral("e.dat")), std::optional<QByteArray>(c.Final));
        QStringList expected{QStringLiteral("e.dat")};
        if (!c.Extra.isEmpty()) {
            EXPECT_EQ(Kind->Get(c.Extra), std::optional<QByteArray>(now));
            expected << c.Extra;
        }
        EXPECT_EQ(Kind->Files(), Sorted(expected));
    }
}

// With a temporary name the file under the final name is replaced only by
// a whole one: a send that cannot reach its temporary name leaves the old
// file and the local one; once it can, the new file replaces the old and
// no temporary name is left.
TEST_P(Conformance, TemporaryNameThenRename)
{
    if (Has(cfSourceOnly)) GTEST_SKIP() << "the kind has no destination";
    if (!Has(cfTempName)) GTEST_SKIP() << "the kind sends under the final name";
    const QByteArray before("old and whole");
    const QByteArray now = TestBytes(300000, 5);
    ASSERT_TRUE(Kind->Put(QStringLiteral("t.dat"), before));
    const QString temp = Kind->TempNameOf(QStringLiteral("t.dat"));
    // A folder in the way of the temporary name fails the send.
    ASSERT_TRUE(Kind->MakeFolder(temp));
    TDeliveryRig rig(*Kind);
    Kind->SetTempName(rig.Module, true);
    rig.Local(QStringLiteral("t.dat"), now);
    EXPECT_FALSE(rig.Deliver(QStringLiteral("t.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("t.dat")), std::optional<QByteArray>(before));
    EXPECT_TRUE(rig.HasLocal(QStringLiteral("t.dat")));

    ASSERT_TRUE(Kind->Remove(temp));
    EXPECT_TRUE(rig.Deliver(QStringLiteral("t.dat"), 0)) << rig.Log.Text().toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("t.dat")), std::optional<QByteArray>(now));
    EXPECT_FALSE(rig.HasLocal(QStringLiteral("t.dat")));
    EXPECT_EQ(Kind->Files(), QStringList{QStringLiteral("t.dat")});
}

// With sub-folders included the whole tree arrives, paths kept; without,
// only the root's own files.
TEST_P(Conformance, SourceListsSubFolders)
{
    if (!Has(cfSubFolders)) GTEST_SKIP() << "the kind reads one folder";
    const QStringList tree = {QStringLiteral("a/b/two.txt"), QStringLiteral("a/one.txt"),
                              QStringLiteral("c d/Ü three.txt"), QStringLiteral("top.txt")};
    for (int i = 0; i < tree.size(); ++i)
        ASSERT_TRUE(Kind->Put(tree[i], TestBytes(1000 + i, unsigned(i) + 1)));
    ASSERT_TRUE(Kind->MakeFolder(QStringLiteral("empty/deeper")));
    for (const bool withSub : {true, false}) {
        SCOPED_TRACE(withSub ? "with sub-folders" : "root only");
        TSourceRig rig;
        Kind->MakeSource(rig, 1);
        rig.DF().SetIncSub(withSub);
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), withSub ? tree : QStringList{QStringLiteral("top.txt")})
            << rig.Log.Lines().join('\n').toStdString();
        if (withSub)
            for (int i = 0; i < tree.size(); ++i)
                EXPECT_EQ(ReadAll(rig.Dst + QLatin1Char('/') + tree[i]),
                          TestBytes(1000 + i, unsigned(i) + 1));
    }
    EXPECT_EQ(Kind->Files(), tree);
}

// Each step of the file filter leaves out what it names before anything is
// fetched: the prefix, masks, sizes, dates and name patterns.
TEST_P(Conformance, SourceAppliesTheFileFilter)
{
    if (Has(cfNoFileFilter)) GTEST_SKIP() << "the kind saves every part its options choose";
    struct TCase {
        const char* Name;
        std::function<void(TFileFilter&)> Set;
        QStringList Delivered;
        unsigned Needs = 0;
        bool BeyondMasks = false;  // weighs more than the name's masks
    };
    const TCase cases[] = {
        {"no filter", [](TFileFilter&) {},
         {QStringLiteral("a.txt"), QStringLiteral("b.csv"), QStringLiteral("report_01.txt")}},
        {"prefix", [](TFileFilter& f) { f.SetPreFixName(QStringLiteral("rep")); },
         {QStringLiteral("report_01.txt")}, cfPrefix},
        {"prefix in any case", [](TFileFilter& f) { f.SetPreFixName(QStringLiteral("REP")); },
         {QStringLiteral("report_01.txt")}, cfPrefixAnyCase},
        {"include mask", [](TFileFilter& f) { f.SetInclName(QStringLiteral("*.txt")); },
         {QStringLiteral("a.txt"), QStringLiteral("report_01.txt")}},
        {"larger than 1 KB",
         [](TFileFilter& f) {
             f.SetInclSizeLarger(true);
             f.SetInclSizeLargerKB(1);
         },
         {QStringLiteral("b.csv")}, 0, true},
        {"not younger than a day",
         [](TFileFilter& f) {
             f.SetExclDateYounger(true);
             f.SetExclDateYoungerDays(1);
         },
         {}, 0, true},
        {"include pattern", [](TFileFilter& f) { f.SetInclNameRegEx(QStringLiteral("^[ab]\\.")); },
         {QStringLiteral("a.txt"), QStringLiteral("b.csv")}, 0, true},
        {"exclude pattern", [](TFileFilter& f) { f.SetExclNameRegEx(QStringLiteral("_\\d+\\.txt$")); },
         {QStringLiteral("a.txt"), QStringLiteral("b.csv")}, 0, true},
    };
    ASSERT_TRUE(Kind->Put(QStringLiteral("a.txt"), TestBytes(10, 1)));
    ASSERT_TRUE(Kind->Put(QStringLiteral("b.csv"), TestBytes(2000, 2)));
    ASSERT_TRUE(Kind->Put(QStringLiteral("report_01.txt"), TestBytes(100, 3)));
    for (const TCase& c : cases) {
        if (!Has(c.Needs) || (c.BeyondMasks && Has(cfMasksOnly))) continue;
        SCOPED_TRACE(c.Name);
        TSourceRig rig;
        Kind->MakeSource(rig, 1);
        c.Set(rig.FF());
        rig.Rule->UpdateInclExclMasks();
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), c.Delivered) << rig.Log.Lines().join('\n').toStdString();
    }
    EXPECT_EQ(Kind->Files(), Sorted({QStringLiteral("a.txt"), QStringLiteral("b.csv"), QStringLiteral("report_01.txt")}));
}

// The "Get" hook decides each file before it is fetched: 1 goes on, 0
// leaves the file on the server with the script-error event, any other
// result leaves it without one.
TEST_P(Conformance, SourceGetHookDecidesEachFile)
{
    if (!Has(cfRemoteCycle)) GTEST_SKIP() << "the kind runs no Get hook (the folder source has hooks of its own, HTTP none)";
    for (const char* name : {"go.dat", "zero.dat", "seven.dat"})
        ASSERT_TRUE(Kind->Put(QString::fromLatin1(name), name));
    TSourceRig rig;
    Kind->MakeSource(rig, 0);
    TDmRule& rule = *rig.Rule;
    ASSERT_TRUE(AttachGetHook(rule, QStringLiteral("begin\n"
                                                   "  if Pos('zero', psFileName) = 1 then psExitCode := 0\n"
                                                   "  else if Pos('seven', psFileName) = 1 then psExitCode := 7\n"
                                                   "  else psExitCode := 1;\n"
                                                   "end.")));
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    rule.DmEvtOptions()->SetUseOnPscError(true);
    if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnPscError")}, {}))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    TNotedCalls::Global().Clear();
    ASSERT_TRUE(rig.RunCycle());
    const std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("go.dat")}) << log;
    EXPECT_EQ(Kind->Files(), Sorted({QStringLiteral("seven.dat"), QStringLiteral("zero.dat")})) << log;
    EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmEvtOnPscError"), false, QStringLiteral("zero.dat")), 1);
    EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmEvtOnPscError"), false, QStringLiteral("seven.dat")), 0);
}

// Each file's outcome is told: a copy or a move that went raises the success
// event and runs the after-success command (once the server's file went,
// for a move); one whose delivery failed is no success.
TEST_P(Conformance, SourceTellsEachFilesOutcome)
{
    if (!Has(cfRemoteCycle)) GTEST_SKIP() << "the kind tells no outcome per file (the folder source tells its outcomes at delivery, HTTP none)";
    for (const int function : {1, 0}) {
        SCOPED_TRACE(function == 0 ? "move" : "copy");
        ASSERT_TRUE(Kind->Put(QStringLiteral("ok.dat"), TestBytes(1500, 6)));
        TSourceRig rig;
        Kind->MakeSource(rig, function);
        TDmRule& rule = *rig.Rule;
        ASSERT_TRUE(rule.CreateDmEventOptions(true));
        ASSERT_TRUE(rule.CreateDmCMDOptions(true));
        rule.DmEvtOptions()->SetUseOnSuccess(true);
        rule.DmCMDOptions()->SetUseAfterSuccess(true);
        if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnSuccess")}, {QStringLiteral("DmCMDAfterSuccess")}))
            GTEST_SKIP() << "the event modules of this build are not the test's";
        TNotedCalls::Global().Clear();
        ASSERT_TRUE(rig.RunCycle());
        const std::string log = rig.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("ok.dat")}) << log;
        EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmEvtOnSuccess"), true, QStringLiteral("ok.dat")), 1) << log;
        EXPECT_EQ(TNotedCalls::Global().Count(QStringLiteral("DmCMDAfterSuccess"), true, QStringLiteral("ok.dat")), 1) << log;
        EXPECT_EQ(Kind->Exists(QStringLiteral("ok.dat")), function == 1);
        Kind->Remove(QStringLiteral("ok.dat"));
    }
}

// A copy the "On Temp File" hook leaves in the download folder (result -1)
// is neither handed on nor removed from the server; when its file comes
// again it is fetched anew over that copy.
TEST_P(Conformance, SourceTempHookLeavesACopyThatIsFetchedAgain)
{
    if (!Has(cfTempHook)) GTEST_SKIP() << "the kind's source runs no \"On Temp File\" hook";
    ASSERT_TRUE(Kind->Put(QStringLiteral("left.dat"), "first"));
    TSourceRig rig;
    Kind->MakeSource(rig, 0);
    ASSERT_TRUE(AttachHook(*rig.Rule, &TDmPSCOptions::SetUseOnTempFile, QStringLiteral("DmPSCOnTempFile"),
                           QStringLiteral("begin psExitCode := -1; end.")));
    const QString copy = RuleDownloadFolder(*rig.Rule) + QStringLiteral("left.dat");
    for (const QByteArray content : {QByteArray("first"), QByteArray("second, longer")}) {
        SCOPED_TRACE(content.constData());
        ASSERT_TRUE(Kind->Put(QStringLiteral("left.dat"), content));
        ASSERT_TRUE(rig.RunCycle());
        const std::string log = rig.Log.Lines().join('\n').toStdString();
        EXPECT_TRUE(rig.Destination->Delivered().isEmpty()) << log;
        EXPECT_EQ(ReadAll(copy), content) << log;
        EXPECT_TRUE(Kind->Exists(QStringLiteral("left.dat")));
    }
}

// With UseCtrlInfo each fetched file's transfer statistics are logged.
TEST_P(Conformance, SourceLogsTheTransferLine)
{
    if (!Has(cfRemoteCycle)) GTEST_SKIP() << "the kind logs no transfer line (the folder source fetches nothing, HTTP has none)";
    ASSERT_TRUE(Kind->Put(QStringLiteral("s.dat"), TestBytes(1500, 7)));
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    const TKindInfo* kind = TKindRegistry::Global().Of(rig.Rule->DmRuleOptions->Source());
    ASSERT_TRUE(kind);
    QObject* module = rig.Rule->Slot(kind->SourceSlot);
    ASSERT_TRUE(module);
    ASSERT_TRUE(module->setProperty("UseCtrlInfo", true));
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("s.dat")});
    EXPECT_TRUE(rig.Log.HasContaining(QStringLiteral("1500 bytes transferred in ")))
        << rig.Log.Lines().join('\n').toStdString();
}

// A rule given a work folder of its own downloads below it, nowhere else.
TEST_P(Conformance, SourceDownloadsIntoTheRulesWorkFolder)
{
    if (!Has(cfDownloads)) GTEST_SKIP() << "the kind's source reads its files in place";
    ASSERT_TRUE(Kind->Put(QStringLiteral("w.dat"), TestBytes(3000, 4)));
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    RegisterRulePersistenceModules();
    ASSERT_TRUE(rig.Rule->CreateModule(true, QStringLiteral("DmAdvRuleOptions"), QStringLiteral("TDmAdvRuleOptions"),
                                       QString(), QString()));
    const QString work = rig.Temp.File(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    RuleAdvOptions(*rig.Rule)->SetTemporaryPath(work);
    QStringList readPaths;
    std::mutex lock;
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        std::lock_guard g(lock);
        readPaths << r.ReadSubPath + r.FileName;
    };
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("w.dat")}) << rig.Log.Lines().join('\n').toStdString();
    ASSERT_EQ(readPaths.size(), 1);
    EXPECT_TRUE(readPaths[0].startsWith(work + QLatin1Char('/'))) << readPaths[0].toStdString();
}

// With "include empty sub-folders" every folder the walk entered that
// brought no file is handed to the destinations after the deliveries; one
// that brought a file is not.
TEST_P(Conformance, SourceHandsOnEmptySubFolders)
{
    if (!Has(cfSubFolders)) GTEST_SKIP() << "the kind reads one folder";
    ASSERT_TRUE(Kind->Put(QStringLiteral("full/f.dat"), TestBytes(900, 9)));
    // Each level on its own (an object store has only the folders it is given).
    ASSERT_TRUE(Kind->MakeFolder(QStringLiteral("empty")));
    ASSERT_TRUE(Kind->MakeFolder(QStringLiteral("empty/deeper")));
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    rig.DF().SetIncSub(true);
    rig.DF().SetInclEmptySub(true);
    ASSERT_TRUE(rig.RunCycle());
    const std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("full/f.dat")}) << log;
    QStringList made;
    for (QString f : rig.Destination->SubFolders()) {
        f.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
        made << f;
    }
    made.sort();
    EXPECT_EQ(made, (QStringList{QStringLiteral("empty/"), QStringLiteral("empty/deeper/")})) << log;
    EXPECT_EQ(rig.DF().CreatePaths()->Count(), 0);
}

// The folder filter's size tests weigh each sub-folder by the files below
// it (and a date test that excludes every folder leaves only the root).
TEST_P(Conformance, SourceAppliesTheFolderFilter)
{
    if (!Has(cfSubFolders)) GTEST_SKIP() << "the kind reads one folder";
    if (!Has(cfFolderFilter)) GTEST_SKIP() << "the kind's folder scan applies the folder masks and depths only";
    const QStringList tree = {QStringLiteral("big/b.dat"), QStringLiteral("small/s.dat"), QStringLiteral("top.dat")};
    ASSERT_TRUE(Kind->Put(tree[0], TestBytes(3000, 1)));
    ASSERT_TRUE(Kind->Put(tree[1], TestBytes(200, 2)));
    ASSERT_TRUE(Kind->Put(tree[2], TestBytes(300, 3)));
    struct TCase {
        const char* Name;
        std::function<void(TDmDirFilter&)> Set;
        QStringList Delivered;
    };
    const TCase cases[] = {
        {"include smaller than 1 KB",
         [](TDmDirFilter& df) {
             df.SetInclSizeSmaller(true);
             df.SetInclSizeSmallerKB(1);
         },
         {tree[1], tree[2]}},
        {"exclude larger than 1 KB",
         [](TDmDirFilter& df) {
             df.SetExclSizeLarger(true);
             df.SetExclSizeLargerKB(1);
         },
         {tree[1], tree[2]}},
        {"exclude younger than a day",
         [](TDmDirFilter& df) {
             df.SetExclDateYounger(true);
             df.SetExclDateYoungerDays(1);
         },
         {tree[2]}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TSourceRig rig;
        Kind->MakeSource(rig, 1);
        rig.DF().SetIncSub(true);
        tc.Set(rig.DF());
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_EQ(rig.Destination->Delivered(), tc.Delivered) << rig.Log.Lines().join('\n').toStdString();
    }
}

// MaxFilesAtOnce stops the cycle once that many files were added: one
// folder of three gives two. Three folders of one file each under an empty
// root give two where the count is the cycle's and all three where each
// listing starts it again (whatever order the server lists them in).
TEST_P(Conformance, MaxFilesAtOnceEndsTheCycle)
{
    if (Has(cfNoFileFilter)) GTEST_SKIP() << "the kind saves every part its options choose";
    struct TCase {
        const char* Name;
        QStringList Tree;
        bool Sub;
    };
    const TCase cases[] = {
        {"one folder", {QStringLiteral("a.dat"), QStringLiteral("b.dat"), QStringLiteral("c.dat")}, false},
        {"a file in each of three folders",
         {QStringLiteral("f1/x.dat"), QStringLiteral("f2/y.dat"), QStringLiteral("f3/z.dat")},
         true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        if (tc.Sub && !Has(cfSubFolders)) continue;
        for (const QString& f : Kind->Files()) ASSERT_TRUE(Kind->Remove(f));
        for (int i = 0; i < tc.Tree.size(); ++i)
            ASSERT_TRUE(Kind->Put(tc.Tree[i], TestBytes(700 + i, unsigned(i) + 1)));
        TSourceRig rig;
        Kind->MakeSource(rig, 1);
        rig.DF().SetIncSub(tc.Sub);
        rig.Rule->DmRuleOptions->SetMaxFilesAtOnce(2);
        ASSERT_TRUE(rig.RunCycle());
        const qsizetype expected = tc.Sub && Has(cfCountPerListing) ? 3 : 2;
        EXPECT_EQ(rig.Destination->Delivered().size(), expected) << rig.Log.Lines().join('\n').toStdString();
        EXPECT_TRUE(rig.Log.Lines().join('\n').contains(QStringLiteral("Maximum Files at Once Reached")) ||
                    expected == 3)
            << rig.Log.Lines().join('\n').toStdString();
        EXPECT_EQ(Kind->Files().size(), tc.Tree.size()) << "a copy rule keeps every file";
    }
}

// The file memory keeps a delivered file out of the next cycles until it
// changes: a copy rule fetches each file once, and again once its size does.
TEST_P(Conformance, FileMemoryKeepsDeliveredFilesOutOfLaterCycles)
{
    if (Has(cfNoFileFilter)) GTEST_SKIP() << "the kind saves every part its options choose";
    ASSERT_TRUE(Kind->Put(QStringLiteral("a.dat"), TestBytes(1200, 1)));
    ASSERT_TRUE(Kind->Put(QStringLiteral("b.dat"), TestBytes(1300, 2)));
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    ASSERT_NE(AttachFileMemory(*rig.Rule, rig.Temp.File(QStringLiteral("mem.sqlite"))), nullptr);
    ASSERT_TRUE(rig.RunCycle());
    ASSERT_EQ(rig.Destination->Requests().size(), 2u) << rig.Log.Lines().join('\n').toStdString();
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_EQ(rig.Destination->Requests().size(), 2u) << rig.Log.Lines().join('\n').toStdString();
    ASSERT_TRUE(Kind->Put(QStringLiteral("b.dat"), TestBytes(1400, 3)));
    ASSERT_TRUE(rig.RunCycle());
    const std::vector<TDeliveryRequest> requests = rig.Destination->Requests();
    ASSERT_EQ(requests.size(), 3u) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(requests.back().FileName, QStringLiteral("b.dat"));
    EXPECT_EQ(Kind->Files(), (QStringList{QStringLiteral("a.dat"), QStringLiteral("b.dat")}));
}

// A failed connection sets the rule's error; it raises the error event only
// when the event module includes connect errors.
TEST_P(Conformance, ConnectErrorEventOnlyWhenIncluded)
{
    if (!Has(cfConnects)) GTEST_SKIP() << "the kind's connect does not reach the server";
    for (const bool include : {false, true}) {
        SCOPED_TRACE(include ? "connect errors included" : "connect errors left out");
        TSourceRig rig;
        Kind->MakeSource(rig, 1);
        ASSERT_TRUE(Kind->MakeSourceUnreachable(rig));
        TDmRule& rule = *rig.Rule;
        ASSERT_TRUE(rule.CreateDmEventOptions(true));
        rule.DmEvtOptions()->SetUseOnError(true);
        if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnError")}, {}))
            GTEST_SKIP() << "the event modules of this build are not the test's";
        rule.Slot(QStringLiteral("DmEvtOnError"))->setProperty("UseConnectError", include);
        TNotedCalls::Global().Clear();
        ASSERT_TRUE(rig.RunCycle());
        EXPECT_TRUE(rule.RuleError.load()) << rig.Log.Lines().join('\n').toStdString();
        long raised = 0;
        for (const TNotedCall& call : TNotedCalls::Global().Calls())
            if (call.Slot == QLatin1String("DmEvtOnError") && !call.Success && call.Category == 2) ++raised;
        EXPECT_EQ(raised, include ? 1 : 0) << rig.Log.Lines().join('\n').toStdString();
        EXPECT_TRUE(rig.Destination->Delivered().isEmpty());
    }
}

// A move deletes each server file only after its delivery; one whose
// delivery failed stays whole on the server.
TEST_P(Conformance, SourceMoveDeletesOnlyAfterDelivery)
{
    if (!Has(cfMove)) GTEST_SKIP() << "the kind's source only copies";
    QStringList files = {QStringLiteral("go.dat"), QStringLiteral("keep.dat")};
    if (Has(cfSubFolders)) files << QStringLiteral("sub/deep.dat");
    for (int i = 0; i < files.size(); ++i)
        ASSERT_TRUE(Kind->Put(files[i], TestBytes(5000 + i, unsigned(i) + 1)));
    TSourceRig rig;
    Kind->MakeSource(rig, 0);
    if (Has(cfSubFolders)) rig.DF().SetIncSub(true);
    rig.Destination->FailNames.insert(QStringLiteral("keep.dat"));
    std::atomic<int> goneBeforeDelivery{0};
    rig.Destination->OnDeliver = [&](TDmRule&, const TDeliveryRequest& r) {
        if (!Kind->Exists(r.ReadSubPath.mid(r.ReadPath.size()) + r.FileName)) ++goneBeforeDelivery;
    };
    ASSERT_TRUE(rig.RunCycle());
    QStringList delivered = files;
    delivered.removeAll(QStringLiteral("keep.dat"));
    EXPECT_EQ(rig.Destination->Delivered(), delivered) << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(goneBeforeDelivery.load(), 0) << "a server file went before its delivery";
    EXPECT_EQ(Kind->Files(), QStringList{QStringLiteral("keep.dat")})
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(Kind->Get(QStringLiteral("keep.dat")), std::optional<QByteArray>(TestBytes(5001, 2)));
}

// With ExclLocked a file another rule holds in the locked-files store waits
// on the server; the others go on. Once free it is fetched, and the claim
// this rule took for it ends with its fetch.
TEST_P(Conformance, LockedFilesWaitForTheRuleHoldingThem)
{
    if (!Has(cfRemoteCycle)) GTEST_SKIP() << "the kind claims no server file (the folder source claims files in the rule's own list, "
                                          "FolderSource tests; HTTP none)";
    ASSERT_FALSE(DmLockedFilesAssigned()) << "another test left the program's locked-files store";
    TSourceRig rig;
    ASSERT_TRUE(CreateDmLockedFiles(true, rig.Temp.File(QStringLiteral("locked.sqlite"))));
    struct TDrop {
        ~TDrop() { CreateDmLockedFiles(false); }
    } drop;
    TDmLockedFiles& store = *DmLockedFiles();
    ASSERT_TRUE(Kind->Put(QStringLiteral("held.dat"), TestBytes(700, 4)));
    ASSERT_TRUE(Kind->Put(QStringLiteral("free.dat"), TestBytes(800, 5)));
    Kind->MakeSource(rig, 1);
    rig.FF().SetExclLocked(true);
    const QString held = Kind->LockedNameOf(QStringLiteral("held.dat"));
    ASSERT_EQ(store.CheckDBLockedFiles(QString(), false, 99, held), 0);
    ASSERT_TRUE(rig.RunCycle());
    const std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("free.dat")}) << log;
    EXPECT_TRUE(rig.Log.Lines().join('\n').contains(QStringLiteral("File Locked by Moving Rule 99"))) << log;
    store.DeleteDBLockedFileNames(QString(), false, 99, held);
    ASSERT_TRUE(rig.RunCycle());
    EXPECT_TRUE(rig.Destination->Delivered().contains(QStringLiteral("held.dat")))
        << rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(store.CheckDBLockedFiles(QString(), false, 99, held), 0) << "the rule's claim outlived its fetch";
    store.DeleteDBLockedFileNames(QString(), false, 99, held);
    EXPECT_EQ(Kind->Files(), Sorted({QStringLiteral("free.dat"), QStringLiteral("held.dat")}));
}

// A cycle that finds nothing re-arms the error-once memories and raises the
// no-file event as an error; one that finds a file raises it as a success.
TEST_P(Conformance, NoFileEventFollowsWhatACycleFinds)
{
    TSourceRig rig;
    Kind->MakeSource(rig, 1);
    TDmRule& rule = *rig.Rule;
    ASSERT_TRUE(rule.CreateDmEventOptions(true));
    rule.DmEvtOptions()->SetUseOnNoFileError(true);
    if (!AttachNotedModules(rule, {QStringLiteral("DmEvtOnNoFileError")}, {}))
        GTEST_SKIP() << "the event modules of this build are not the test's";
    const auto noFile = [](bool success) {
        long n = 0;
        for (const TNotedCall& call : TNotedCalls::Global().Calls())
            if (call.Slot == QLatin1String("DmEvtOnNoFileError") && call.Success == success && call.Category == 8) ++n;
        return n;
    };
    TNotedCalls::Global().Clear();
    ASSERT_TRUE(rig.RunCycle());
    std::string log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(noFile(false), 1) << log;
    EXPECT_EQ(noFile(true), 0) << log;
    EXPECT_TRUE(rig.Log.Lines().join('\n').contains(QStringLiteral("ClearDmEventErrorOnceList Successful"))) << log;

    ASSERT_TRUE(Kind->Put(QStringLiteral("one.dat"), TestBytes(900, 7)));
    TNotedCalls::Global().Clear();
    rig.Log.Clear();
    ASSERT_TRUE(rig.RunCycle());
    log = rig.Log.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Destination->Delivered(), QStringList{QStringLiteral("one.dat")}) << log;
    EXPECT_EQ(noFile(false), 0) << log;
    EXPECT_EQ(noFile(true), 1) << log;
}
