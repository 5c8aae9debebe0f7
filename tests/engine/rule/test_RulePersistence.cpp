/*
 * Checks how a rule's settings and run-time data travel between the configuration databases and a
 * live rule. Tests write raw keys with Put, or a whole options object with WritePersistent, then
 * ReadDMZuraDo fills a new TDmRule from the store and the checks look at its slots, destination
 * modules and log lines. The way back goes through WriteRuleSettings for the settings and
 * WriteDMZuraDo2 for the file counter and the run-time log. Module factories, init routines and
 * the environment are global, so SetUp must register them before a rule is loaded, and TearDown
 * takes them out again.
 */
#include "AdvancedApp.h"
#include "Config.h"
#include "FileMem.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleEvents.h"
#include "TestSupport.h"

#include <atomic>
#include "UnitTypesRuleOptions.h"
#include "support_RuleTest.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

namespace {

// Stand-ins for worker modules whose subsystem is not linked here.
class TTestModule : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(int Mode READ Mode WRITE SetMode)
    Q_PROPERTY(bool UseCommonSetup READ UseCommonSetup WRITE SetUseCommonSetup)
public:
    // Values reach this class from the store by property name, and the tests read them back the
    // same way through Published::Get. The Q_PROPERTY names must therefore match the last part of
    // the stored keys, such as Path.
    explicit TTestModule(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Path() const { return FPath; }
    void SetPath(const QString& v) { FPath = v; }
    int Mode() const { return FMode; }
    void SetMode(int v) { FMode = v; }
    bool UseCommonSetup() const { return FUseCommonSetup; }
    void SetUseCommonSetup(bool v) { FUseCommonSetup = v; }

private:
    QString FPath;
    int FMode = 1;
    // Starts as true, the same as the value the SMTP destination test stores, so a false seen
    // after loading can only have been set by the load itself.
    bool FUseCommonSetup = true;
};

// SetUp and TearDown both walk this table, so a class added here is registered and removed again
// without further changes.
const char* const kTestClasses[] = {"TdmFTP", "TDmSMTP", "TDmWINPut", "TDmWINGet", "TDmAUTOGet"};

class RulePersistence : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        // The flag changes the name of the run-time log file, and one test switches it on, so it
        // is set explicitly for each test.
        RulePersistenceEnv().Service = false;
        QDir().mkpath(RulePersistenceEnv().LogFolder);
        RegisterRulePersistenceModules();
        for (const char* name : kTestClasses)
            TRuleModuleRegistry::Global().Register(QString::fromLatin1(name),
                                                   [](TDmRule&) -> QObject* { return new TTestModule; });
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    void TearDown() override
    {
        // The registry outlives the fixture. Entries left in it would hand TTestModule objects to
        // later tests in the same program.
        for (const char* name : kTestClasses)
            TRuleModuleRegistry::Global().Unregister(QString::fromLatin1(name));
        // Only one test registers this routine. Removing it here also covers the case where that
        // test leaves early on a failed ASSERT.
        TRuleInitRoutines::Global().Unregister(QStringLiteral("DmWINPut"));
        RulePersistenceEnv() = TRulePersistenceEnv();
    }

    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }
    TJvCustomAppStorage& RunTime() { return Config.RunTimeDBStore(); }
    void Put(const QString& path, const QString& value) { ASSERT_TRUE(Settings().WriteString(path, value)); }

    // With runTime false, ReadDMZuraDo gets a null run-time store and works from the settings
    // alone.
    std::unique_ptr<TDmRule> Load(int id, bool runTime = true)
    {
        auto rule = std::make_unique<TDmRule>(id);
        ReadDMZuraDo(*rule, &Settings(), runTime ? &RunTime() : nullptr);
        return rule;
    }
    // A destination's module hangs on its entry in the Destinations list, so it is found by
    // position and not by its ID: position 1 may well hold ID3. The result is null when the entry
    // has no module.
    static QObject* DestModule(TDmRule& rule, int index)
    {
        return dynamic_cast<QObject*>(rule.DmRuleOptions->Destinations()->Objects(index));
    }
    // A rule without a run-time logger and one with an empty log both give an empty list, so a
    // check for emptiness cannot tell them apart.
    static QStringList LogOf(TDmRule& rule)
    {
        auto* log = rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
        return log ? log->LogList()->Snapshot() : QStringList();
    }

    TTempDir Dir;
    TDmConfig Config;
};

TEST_F(RulePersistence, EmptySettingsGiveDefaultsAndNames)
{
    // Nothing is stored for rule 7, so each value below comes from a default or is built from the
    // rule's number.
    auto rule = Load(7);
    EXPECT_TRUE(rule->RuleInitialised.load());
    EXPECT_EQ(rule->DmRuleOptions->GroupName(), QStringLiteral("Default Group"));
    EXPECT_EQ(rule->DmRuleOptions->DisplayName(), QStringLiteral("RuleID 7"));
    auto* hot = rule->SlotAs<THotLogger>(QStringLiteral("HotLogger"));
    ASSERT_NE(hot, nullptr);
    EXPECT_EQ(hot->FileName(), RuleLogFolder() + RuleEnv().BaseName + QStringLiteral(".RuleId7.log"));
    ASSERT_NE(RuleAdvOptions(*rule), nullptr);
    EXPECT_TRUE(QDir(TDmAdvRuleOptions::DefaultTemporaryPath()).exists());
    for (const char* slot : {"DmFF", "DmDF", "DatabaseLogger", "RunTimeLogger", "DmEvtOptions",
                             "DmCMDOptions", "DmPSCOptions", "DmHTTPUser"})
        EXPECT_NE(rule->Slot(QString::fromLatin1(slot)), nullptr) << slot;
}

// The source's leading tag alone says its kind: another tag further on, in
// its folder's path, brings no module of that kind.
TEST_F(RulePersistence, ATagInTheSourcePathBringsNoModuleOfItsKind)
{
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]/data/[FTP]/in/"));
    ASSERT_TRUE(Settings().WritePersistent(QStringLiteral("Quillorex\\RuleID4\\DmRuleOptions"), &options));
    auto rule = Load(4);
    // Only [WIN] at the front counts; [FTP] further on is part of the folder path.
    EXPECT_NE(rule->Slot(QStringLiteral("DmWINGet")), nullptr);
    EXPECT_EQ(rule->Slot(QStringLiteral("DmFTPGet")), nullptr);
}

TEST_F(RulePersistence, SourceAndDestinationModulesByKind)
{
    const QString root = QStringLiteral("Quillorex\\RuleID3\\");
    TRuleOptions options;
    options.SetSource(QStringLiteral("[AUTO]/media"));
    // The IDs 1, 3 and 4 leave a gap on purpose. Stored keys and object names follow the ID, not
    // the position, so the second destination must take its settings from DmFTPPutID3.
    options.Destinations()->Add(QStringLiteral("ID1[FTP]ftp://a/"));
    options.Destinations()->Add(QStringLiteral("ID3[FTP]ftp://b/"));
    options.Destinations()->Add(QStringLiteral("ID4[SMTP]x@y"));
    ASSERT_TRUE(Settings().WritePersistent(root + QStringLiteral("DmRuleOptions"), &options));
    Put(root + QStringLiteral("DmFTPPutID1\\Path"), QStringLiteral("/one"));
    Put(root + QStringLiteral("DmFTPPutID3\\Path"), QStringLiteral("/three"));
    Put(root + QStringLiteral("DmSMTPPutID4\\UseCommonSetup"), QStringLiteral("TRUE"));
    Put(root + QStringLiteral("DmWINGet\\Path"), QStringLiteral("/w"));

    auto rule = Load(3);
    EXPECT_NE(rule->Slot(QStringLiteral("DmAUTOGet")), nullptr);
    // An [AUTO] source brings the folder module as well as its own, and DmWINGet still reads its
    // stored settings.
    ASSERT_NE(rule->Slot(QStringLiteral("DmWINGet")), nullptr);
    EXPECT_EQ(Published::Get(rule->Slot(QStringLiteral("DmWINGet")), QStringLiteral("Path")).toString(),
              QStringLiteral("/w"));
    ASSERT_NE(DestModule(*rule, 0), nullptr);
    ASSERT_NE(DestModule(*rule, 1), nullptr);
    EXPECT_EQ(DestModule(*rule, 0)->objectName(), QStringLiteral("DmFTPPutID1"));
    EXPECT_EQ(DestModule(*rule, 1)->objectName(), QStringLiteral("DmFTPPutID3"));
    EXPECT_EQ(Published::Get(DestModule(*rule, 1), QStringLiteral("Path")).toString(),
              QStringLiteral("/three"));
    ASSERT_NE(DestModule(*rule, 2), nullptr);
    // TRUE was stored and is also the default of TTestModule, yet the loaded SMTP destination must
    // have the option off.
    EXPECT_FALSE(Published::Get(DestModule(*rule, 2), QStringLiteral("UseCommonSetup")).toBool());

    // A second load neither duplicates nor re-reads the destination modules.
    QObject* first = DestModule(*rule, 0);
    // The store now differs from the live module, so the value /one after the second load shows
    // that the module was neither replaced nor filled again.
    Put(root + QStringLiteral("DmFTPPutID1\\Path"), QStringLiteral("/changed"));
    ReadDMZuraDo(*rule, &Settings(), nullptr);
    EXPECT_EQ(DestModule(*rule, 0), first);
    EXPECT_EQ(Published::Get(first, QStringLiteral("Path")).toString(), QStringLiteral("/one"));
}

// A damaged rule loads what it can, logs what was wrong and leaves other rules alone.
TEST_F(RulePersistence, DamagedRuleLoadsWithDefaultsAndLogs)
{
    const QString root = QStringLiteral("Quillorex\\RuleID5\\");
    // Each damaged key tests a different failure: an unknown source tag, a number that does not
    // parse, a destination without stored settings and an unknown destination tag. GroupName and
    // the first destination are valid and must come through.
    Put(root + QStringLiteral("DmRuleOptions\\Source"), QStringLiteral("[NOPE]/x"));
    Put(root + QStringLiteral("DmRuleOptions\\ScanTime"), QStringLiteral("not a number"));
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Count"), QStringLiteral("3"));
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Item0"), QStringLiteral("ID1[WIN]/good"));
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Item1"), QStringLiteral("ID2[WIN]/gone"));
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Item2"), QStringLiteral("ID3[XYZ]/unknown"));
    Put(root + QStringLiteral("DmRuleOptions\\GroupName"), QStringLiteral("G"));
    // Only ID1 gets a settings key. ID2 is listed among the destinations but has none, which is
    // what leaves it without a module.
    Put(root + QStringLiteral("DmWINPutID1\\Path"), QStringLiteral("/good"));
    Put(root + QStringLiteral("DmFF\\FileSizeMin"), QStringLiteral("abc"));  // wrong type or no such key
    Put(QStringLiteral("Quillorex\\RuleID6\\DmRuleOptions\\GroupName"), QStringLiteral("Other"));

    TTestLog log;
    // Built by hand and not with Load, because the logger must be attached before ReadDMZuraDo
    // runs or the messages of the load would be missed.
    auto rule = std::make_unique<TDmRule>(5);
    rule->SetExtraLogger(&log);
    ReadDMZuraDo(*rule, &Settings(), &RunTime());

    EXPECT_TRUE(rule->RuleInitialised.load());
    EXPECT_EQ(rule->DmRuleOptions->GroupName(), QStringLiteral("G"));
    // Compared with a fresh TRuleOptions and not with a fixed number, so the check follows the
    // default if that changes.
    EXPECT_EQ(rule->DmRuleOptions->ScanTime(), TRuleOptions().ScanTime());
    EXPECT_GE(log.CountContaining(QStringLiteral("Settings damaged: DmRuleOptions")), 1);
    EXPECT_GE(log.CountContaining(QStringLiteral("Unknown source kind: [NOPE]")), 1);
    EXPECT_GE(log.CountContaining(QStringLiteral("Unknown destination kind: ID3[XYZ]/unknown")), 1);
    EXPECT_NE(DestModule(*rule, 0), nullptr);
    // The destination whose key no longer exists has no module, so its files fail and stay for later.
    EXPECT_EQ(DestModule(*rule, 1), nullptr);
    EXPECT_GE(log.CountContaining(QStringLiteral("Destination DmWINPutID2 not loaded (settings not stored)")),
              1);

    auto other = Load(6);
    EXPECT_EQ(other->DmRuleOptions->GroupName(), QStringLiteral("Other"));
    rule->SetExtraLogger(nullptr);
}

TEST_F(RulePersistence, DestinationFailingInitIsLeftWithoutModule)
{
    const QString root = QStringLiteral("Quillorex\\RuleID2\\");
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Count"), QStringLiteral("1"));
    Put(root + QStringLiteral("DmRuleOptions\\Destinations\\Item0"), QStringLiteral("ID1[WIN]/d"));
    Put(root + QStringLiteral("DmWINPutID1\\Path"), QStringLiteral("/d"));
    // The routine is registered for the kind, without an ID. The first message below therefore
    // names DmWINPut, while the second names the single destination DmWINPutID1.
    TRuleInitRoutines::Global().Register(QStringLiteral("DmWINPut"),
                                         [](TDmRule&, QObject*, TJvCustomAppStorage&, QString& error) {
                                             // Returning false reports the failure, and the text
                                             // in error ends up in the rule's log after the colon.
                                             error = QStringLiteral("no access");
                                             return false;
                                         });
    TTestLog log;
    TDmRule rule(2);
    rule.SetExtraLogger(&log);
    ReadDMZuraDo(rule, &Settings(), nullptr);
    // The destination's settings are stored, so the failed init alone is the reason why the entry
    // has no module.
    EXPECT_EQ(DestModule(rule, 0), nullptr);
    EXPECT_GE(log.CountContaining(QStringLiteral("Init DmWINPut failed: no access")), 1);
    EXPECT_GE(log.CountContaining(QStringLiteral("Destination DmWINPutID1 not loaded (init failed)")), 1);
    rule.SetExtraLogger(nullptr);
}

// A configured work folder that is missing gives way to the default folder:
// the setting is kept, cycles run, and the loss and the return are each
// logged once.
TEST_F(RulePersistence, MissingWorkFolderIsKeptAndTheDefaultFolderServes)
{
    const QString root = QStringLiteral("Quillorex\\RuleID4\\");
    // Only the path is built here. The folder does not exist until mkpath further down, which
    // plays the return of a lost share.
    const QString work = Dir.File(QStringLiteral("share/work/"));
    Put(root + QStringLiteral("DmAdvRuleOptions\\TemporaryPath"), work);
    TTestLog log;
    TDmRule rule(4);
    rule.SetExtraLogger(&log);
    ReadDMZuraDo(rule, &Settings(), nullptr);
    ASSERT_NE(RuleAdvOptions(rule), nullptr);
    EXPECT_EQ(RuleAdvOptions(rule)->TemporaryPath(), work);
    EXPECT_EQ(log.CountContaining(QStringLiteral("Temporary folder not available: ") + work), 1);
    const QString fallback = RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
    EXPECT_EQ(RuleTempRoot(rule), fallback);
    EXPECT_FALSE(RuleDownloadFolder(rule).startsWith(work));
    // True means that the rule has a usable folder, not that the configured one is there: at this
    // point the default folder is serving.
    EXPECT_TRUE(CheckRuleTemporaryPath(rule));

    // Cycles list their source, and the loss is not told again.
    std::atomic<int> listed{0};
    TSourceProcedures procedures;
    procedures.Register(QStringLiteral("[WIN]"), [&](TDmRule&) { ++listed; });
    rule.SetSourceProcedures(&procedures);
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
    rule.DmRuleOptions->SetActive(true);
    rule.RuleInitialised = true;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        ASSERT_TRUE(rule.StartSourceThread());
        // Both conditions are needed. The count shows that this cycle reached its source, and
        // Running shows that the thread has ended, so the next start does not meet a cycle still
        // under way.
        ASSERT_TRUE(WaitFor([&] { return listed.load() == cycle && !rule.SourceThread.Running(); }));
    }
    // The load, one explicit check and two cycles have passed by now, and the count is still 1.
    EXPECT_EQ(log.CountContaining(QStringLiteral("Temporary folder not available: ") + work), 1);

    QString error;
    ASSERT_TRUE(WriteRuleSettings(rule, Settings(), error)) << error.toStdString();
    // Saving must write the configured path and not the fallback in use, or a short loss of the
    // folder would change the setting for good.
    EXPECT_EQ(Settings().ReadString(root + QStringLiteral("DmAdvRuleOptions\\TemporaryPath")), work);
    QDir().mkpath(work);
    EXPECT_TRUE(CheckRuleTemporaryPath(rule));
    // The second check finds the folder still there and must not log its return again.
    EXPECT_TRUE(CheckRuleTemporaryPath(rule));
    EXPECT_EQ(log.CountContaining(QStringLiteral("Temporary folder available again: ") + work), 1);
    EXPECT_EQ(RuleTempRoot(rule), work);
    rule.SetExtraLogger(nullptr);
}

TEST_F(RulePersistence, CounterAndRunTimeLogSurviveARestart)
{
    const QString root = QStringLiteral("Quillorex\\RuleID8\\");
    // The run-time log is written to its file only with this option on; the next test covers the
    // default.
    Put(root + QStringLiteral("RunTimeLogger\\Save"), QStringLiteral("TRUE"));
    {
        auto rule = Load(8);
        rule->MRFilesCounter.store(42);
        auto* rtl = rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
        ASSERT_NE(rtl, nullptr);
        // Lines already in the log would otherwise be saved too and spoil the exact comparison
        // after the restart.
        rtl->LogList()->Clear();
        // The umlaut shows that text outside ASCII survives the way through the file.
        rtl->LogList()->Add(QStringLiteral("newest ä"));
        rtl->LogList()->Add(QStringLiteral("older"));
        WriteDMZuraDo2(*rule, &RunTime(), rule->RuleIdPath);
    }
    // The temporary rule only supplies the file name. Loading it without the run-time store leaves
    // the saved data out of the question.
    const QByteArray data = ReadAll(RuleRunTimeLogFile(*Load(8, false)));
    // These three bytes are the UTF-8 byte order mark.
    EXPECT_TRUE(data.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(
        RuleRunTimeLogFile(*Load(8, false)).endsWith(RuleEnv().BaseName + QStringLiteral(".RuleId8.rtl")));
    auto again = Load(8);
    EXPECT_EQ(again->MRFilesCounter.load(), 42u);
    EXPECT_EQ(LogOf(*again), (QStringList{QStringLiteral("newest ä"), QStringLiteral("older")}));

    // An empty list leaves the file as it was.
    again->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"))->LogList()->Clear();
    // An empty list skips the write instead of emptying the file, so the bytes must equal those
    // read before.
    WriteDMZuraDo2(*again, &RunTime(), again->RuleIdPath);
    EXPECT_EQ(ReadAll(RuleRunTimeLogFile(*again)), data);
}

TEST_F(RulePersistence, RunTimeLogFileUntouchedWithSaveOff)
{
    // Nothing is stored for rule 9, so Save has its default, off, and the line added below must
    // not create a file.
    auto rule = Load(9);
    const QString file = RuleRunTimeLogFile(*rule);
    rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"))->LogList()->Add(QStringLiteral("x"));
    WriteDMZuraDo2(*rule, &RunTime(), rule->RuleIdPath);
    EXPECT_FALSE(QFile::exists(file));
    // The file name is worked out anew on each call, so the flag takes effect on a rule already
    // loaded and puts Srv before the base name.
    RulePersistenceEnv().Service = true;
    EXPECT_TRUE(RuleRunTimeLogFile(*rule).endsWith(QStringLiteral("/Srv") + RuleEnv().BaseName +
                                                   QStringLiteral(".RuleId9.rtl")));
}

TEST_F(RulePersistence, SavingTheRuleIsAllOrNothing)
{
    auto rule = Load(11);
    rule->DmRuleOptions->SetGroupName(QStringLiteral("First"));
    QString error;
    ASSERT_TRUE(WriteRuleSettings(*rule, Settings(), error));
    rule->DmRuleOptions->SetGroupName(QStringLiteral("Second"));
    // Makes the store refuse writes, so that the second save fails while the rule already holds
    // the new name.
    Settings().SetReadOnly(true);
    EXPECT_FALSE(WriteRuleSettings(*rule, Settings(), error));
    Settings().SetReadOnly(false);
    // Still the name from the first save: the failed one reports false and leaves the stored value
    // as it was.
    EXPECT_EQ(Settings().ReadString(QStringLiteral("Quillorex\\RuleID11\\DmRuleOptions\\GroupName")),
              QStringLiteral("First"));
}

}  // namespace

#include "test_RulePersistence.moc"

// The folder source, the precondition and the backup need no preparing; the
// load still tells that each was made ready.
TEST_F(RulePersistence, ModulesWithoutPreparingTellTheirInit)
{
    QStringList added;
    // Names already registered are left alone, and only those added here are noted for removal, so
    // a module registered elsewhere keeps its factory.
    for (const char* name : {"TDmPrecondition", "TDmBackup"})
        if (!TRuleModuleRegistry::Global().Find(QString::fromLatin1(name))) {
            TRuleModuleRegistry::Global().Register(QString::fromLatin1(name),
                                                   [](TDmRule&) -> QObject* { return new TTestModule; });
            added << QString::fromLatin1(name);
        }
    TTestLog log;
    auto rule = std::make_unique<TDmRule>(5);
    rule->SetExtraLogger(&log);
    ReadDMZuraDo(*rule, &Settings(), nullptr);
    rule->SetExtraLogger(nullptr);
    // Done before the checks, because a failed ASSERT leaves the test at once and would keep the
    // entries in the global registry.
    for (const QString& name : added) TRuleModuleRegistry::Global().Unregister(name);
    for (const char* slot : {"DmWINGet", "DmPrecondition", "DmBackup"})
        ASSERT_NE(rule->Slot(QString::fromLatin1(slot)), nullptr) << slot;
    EXPECT_EQ(log.Count(QStringLiteral("InitDmWINGet Successful")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("InitDmPrecondition Successful")), 1);
    // The message spells the name in capitals although the slot is called DmBackup, so the two
    // strings must not be built from each other.
    EXPECT_EQ(log.Count(QStringLiteral("InitDmBACKUP Successful")), 1);
}
