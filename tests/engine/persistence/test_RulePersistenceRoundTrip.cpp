// Every settings object and worker module a rule loads survives
// load -> save -> load unchanged, compared through the property walker.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Config.h"
#include "DateUtils.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleRule.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <QDir>
#include <QFileInfo>

namespace {

// The rule's settings objects by storage name.
std::map<QString, QObject*> Objects(TDmRule& rule)
{
    // The rule options are entered unconditionally, the slots below only where the rule has an
    // object. A missing slot therefore shows as a missing key, not as a null entry, and callers
    // have to check for the names they rely on.
    std::map<QString, QObject*> objects{{QStringLiteral("DmRuleOptions"), rule.DmRuleOptions}};
    for (const char* name : {"DmAdvRuleOptions", "DmFF", "DmDF", "DatabaseLogger", "RunTimeLogger",
                             "HotLogger", "DmPSCOptions", "DmCMDOptions", "DmEvtOptions", "DmFileMem",
                             "DmBackup", "DmLBI", "DmDestMem", "DmHTTPUser", "DmChangeNotify", "DmWINGet"})
        if (QObject* obj = rule.Slot(QString::fromLatin1(name))) objects[QString::fromLatin1(name)] = obj;
    TStringList* dests = rule.DmRuleOptions->Destinations();
    // A destination's worker module hangs on its list entry. An entry without one gives null in
    // the cast and is left out. The object name, such as DmWINPutID1, is also the name of the
    // module's storage section.
    for (int i = 0; i < dests->Count(); ++i)
        if (auto* module = dynamic_cast<QObject*>(dests->Objects(i))) objects[module->objectName()] = module;
    return objects;
}

// Gives each test a rule store and folders inside one temporary directory. Tests write rows for
// rule 1 into the store, then call Load, which builds the rule from those rows.
class RuleRoundTrip : public ::testing::Test {
protected:
    // The folders are set and the module kinds registered before any Load, because loading creates
    // the modules and opens their files. The environments and the data folder are reached through
    // free functions and not held by the fixture, so they outlast a single test object.
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        QDir().mkpath(Dir.File(QStringLiteral("data")));
        SetDataFolder(Dir.File(QStringLiteral("data")));
        RegisterFolderSources();
        RegisterDestinationFileModules();
        RegisterMemoryModules();
        RegisterRuleTriggerModules();
        RegisterRulePersistenceModules();
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    // Puts back the persistence environment and the data folder, so that later tests do not point
    // into a directory that is gone.
    void TearDown() override
    {
        RulePersistenceEnv() = TRulePersistenceEnv();
        SetDataFolder(QString());
    }

    // Builds a new rule object from the store at each call. Nothing but the stored rows links two
    // loads, which is what makes comparing their results meaningful.
    std::unique_ptr<TDmRule> Load()
    {
        auto rule = std::make_unique<TDmRule>(1);
        ReadDMZuraDo(*rule, &Config.AppDBStore(), nullptr);
        return rule;
    }

    // Declared before Config, so it is destroyed after it: members go in reverse order, and the
    // configuration database lies inside this directory.
    TTempDir Dir;
    TDmConfig Config;
};

// Works with three generations of the same rule: the first is loaded, varied and saved, the second
// must equal it, and the third must equal the second after an unvaried save.
TEST_F(RuleRoundTrip, EveryObjectLoadsAsSaved)
{
    // A folder-to-folder rule with two folder destinations and every option object.
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
    // The ID in front of the bracket ends up in the module's name: ID1[WIN] belongs to
    // DmWINPutID1, the section that gets a Path row below.
    options.Destinations()->Add(QStringLiteral("ID1[WIN]") + Dir.File(QStringLiteral("d1/")));
    options.Destinations()->Add(QStringLiteral("ID2[WIN]") + Dir.File(QStringLiteral("d2/")));
    ASSERT_TRUE(
        Config.AppDBStore().WritePersistent(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions"), &options));
    for (const char* dest : {"DmWINPutID1", "DmWINPutID2"})
        ASSERT_TRUE(Config.AppDBStore().WriteString(
            QStringLiteral("Quillorex\\RuleID1\\") + QLatin1String(dest) + QStringLiteral("\\Path"),
            QStringLiteral("/x")));
    auto first = Load();
    auto objects = Objects(*first);
    for (const char* expected : {"DmAdvRuleOptions", "DmFF", "DmDF", "HotLogger", "DmBackup", "DmFileMem",
                                 "DmDestMem", "DmLBI", "DmWINGet", "DmWINPutID1", "DmWINPutID2"})
        EXPECT_TRUE(objects.count(QString::fromLatin1(expected))) << expected;

    // Vary every object except the options that name the modules.
    int varied = 0;
    for (auto& [name, obj] : objects) {
        // Only the scan time and the group name change here, so the source and the destinations
        // still lead the next load to the same modules. The comma in the group name tests the
        // quoting of stored text.
        if (name == QLatin1String("DmRuleOptions")) {
            first->DmRuleOptions->SetScanTime(4321);
            first->DmRuleOptions->SetGroupName(QStringLiteral("Group, with comma"));
            continue;
        }
        // Qt returns null here when the class has no invokable constructor without arguments. Such
        // an object is still varied and compared after loading, but it is not counted below.
        std::unique_ptr<QObject> defaults(obj->metaObject()->newInstance());
        Scramble(obj);
        // A relative log name would be taken below the log folder.
        if (name == QLatin1String("HotLogger"))
            Published::Set(obj, QStringLiteral("FileName"), Dir.File(QStringLiteral("log/scrambled.log")));
        if (!defaults) continue;
        // Proves that the variation took effect; otherwise the round trip could pass by comparing
        // defaults with defaults.
        EXPECT_FALSE(Published::Equal(obj, defaults.get())) << name.toStdString();
        ++varied;
    }
    // At most 18 objects can be counted: 16 slots and two destinations. The lower bound keeps the
    // test from passing when many of them are missing or cannot be created.
    EXPECT_GE(varied, 14);
    QString error;
    ASSERT_TRUE(WriteRuleSettings(*first, Config.AppDBStore(), error)) << error.toStdString();

    auto second = Load();
    auto loaded = Objects(*second);
    ASSERT_EQ(loaded.size(), objects.size());
    // The memories' file names and the destination memory's Active are set
    // by their Init routines at every load, whatever was stored.
    for (const char* mem : {"DmFileMem", "DmDestMem"}) {
        QObject* saved = objects[QString::fromLatin1(mem)];
        QObject* again = loaded[QString::fromLatin1(mem)];
        ASSERT_TRUE(saved && again) << mem;
        const QString file = Published::Get(again, QStringLiteral("DBFilename")).toString();
        EXPECT_TRUE(file.endsWith(QLatin1String(std::strcmp(mem, "DmFileMem") == 0 ? ".Mem1.sqlite" : ".DMem1.sqlite")))
            << mem << ": " << file.toStdString();
        // The saved object still holds the text from Scramble. Taking over the loaded name removes
        // this expected difference, so that the full comparison below covers the other properties.
        Published::Set(saved, QStringLiteral("DBFilename"), file);
    }
    // Scramble had flipped Active before the save, yet the memory loads inactive because this
    // rule's options do not deliver through it. The saved object is then set to match.
    EXPECT_FALSE(Published::Get(loaded[QStringLiteral("DmDestMem")], QStringLiteral("Active")).toBool());
    Published::Set(objects[QStringLiteral("DmDestMem")], QStringLiteral("Active"), false);
    for (auto& [name, obj] : objects) {
        QString diff;
        // Has to come before the index access: operator[] on a map would insert a null object for
        // a missing name. With the equal sizes checked above, it also proves that both loads have
        // the same names.
        ASSERT_TRUE(loaded.count(name)) << name.toStdString();
        EXPECT_TRUE(Published::Equal(obj, loaded[name], &diff))
            << name.toStdString() << ": " << diff.toStdString();
    }

    // Saving what was loaded and loading it again changes nothing.
    ASSERT_TRUE(WriteRuleSettings(*second, Config.AppDBStore(), error)) << error.toStdString();
    auto third = Load();
    auto again = Objects(*third);
    for (auto& [name, obj] : loaded) {
        QString diff;
        EXPECT_TRUE(Published::Equal(obj, again[name], &diff))
            << name.toStdString() << ": " << diff.toStdString();
    }
}

}  // namespace

// Checks the state right after Load, with no further call to start anything: the log accepts lines
// and the memories have their files.
TEST_F(RuleRoundTrip, LoadedModulesAreReadyForTheHost)
{
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
    // With this function the rule delivers through the destination memory, so the load has to
    // leave that memory active, as checked at the end.
    options.SetDestRuleFunctionEx(5);
    ASSERT_TRUE(
        Config.AppDBStore().WritePersistent(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions"), &options));
    ASSERT_TRUE(Config.AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\RuleID1\\HotLogger\\Logging"), true));
    ASSERT_TRUE(Config.AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\RuleID1\\DmFileMem\\Active"), true));
    auto rule = Load();

    // The file log runs under the rule's name in the log folder.
    auto* log = qobject_cast<THotLogger*>(rule->Slot(QStringLiteral("HotLogger")));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Active());
    log->SendLogger(QStringLiteral("a line"));
    // Flushed first, so that the line is in the file when it is read back below.
    log->Flush();
    EXPECT_EQ(log->FileName(), Dir.File(QStringLiteral("log/CorventaX.RuleId1.log")));
    EXPECT_TRUE(ReadAll(log->FileName()).contains("a line"));

    // Both memories are open in the data folder, whatever they stored.
    auto* mem = qobject_cast<TDmFileMem*>(rule->Slot(QStringLiteral("DmFileMem")));
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->DBFilename(), Dir.File(QStringLiteral("data/CorventaX.Mem1.sqlite")));
    // Nothing has been recorded yet, so the file can only come from opening the memory during the
    // load.
    EXPECT_TRUE(QFileInfo::exists(mem->DBFilename()));
    QObject* dmem = rule->Slot(QStringLiteral("DmDestMem"));
    ASSERT_NE(dmem, nullptr);
    EXPECT_TRUE(Published::Get(dmem, QStringLiteral("Active")).toBool());
    EXPECT_TRUE(QFileInfo::exists(Dir.File(QStringLiteral("data/CorventaX.DMem1.sqlite"))));
}

// The destination memory's Init is a failure only for a rule that delivers
// through it; then the loader's line says why.
TEST_F(RuleRoundTrip, DestinationMemoryFailureIsLoggedOnlyWhenUsed)
{
    // One combination of destination function and file state, with the outcome expected after a
    // load.
    struct Case {
        int Function;
        bool Blocked;  // the memory's file name is taken by a folder
        bool FailureLine;
        bool Active;
    };
    // Function 0 stays quiet and inactive. Function 1 does so even with the name blocked, as it
    // does not use the memory. Function 5 activates it when the file can be opened, and gives
    // exactly one failure line and an inactive memory when it cannot.
    for (const Case c : {Case{0, false, false, false}, Case{1, true, false, false}, Case{5, false, false, true},
                         Case{5, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "function " << c.Function << " blocked " << c.Blocked);
        const QString file = Dir.File(QStringLiteral("data/CorventaX.DMem1.sqlite"));
        // All cases share one path and one store, so whatever lies there, file or folder, goes
        // before the next state is set up.
        RemoveTree(file);
        // A folder of that name makes opening the database fail without relying on file
        // permissions.
        if (c.Blocked) ASSERT_TRUE(QDir().mkpath(file));
        TRuleOptions options;
        options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
        options.SetDestRuleFunctionEx(c.Function);
        ASSERT_TRUE(
            Config.AppDBStore().WritePersistent(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions"), &options));
        auto rule = Load();
        QStringList failures;
        for (const QString& line :
             rule->SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"))->LogList()->Snapshot())
            if (line.contains(QLatin1String("DmDestMem")) || line.contains(QLatin1String("dmDestMem:")))
                failures << line;
        if (c.FailureLine) {
            ASSERT_EQ(failures.size(), 1) << failures.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(failures[0].contains(QLatin1String("Init DmDestMem failed: destination memory ") + file +
                                             QLatin1String(": ")))
                << failures[0].toStdString();
            // The reason follows the last colon. If it were empty, the trimmed line would end in
            // that colon.
            EXPECT_FALSE(failures[0].trimmed().endsWith(QLatin1String(":"))) << "no reason given";
        } else {
            EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
        }
        QObject* mem = rule->Slot(QStringLiteral("DmDestMem"));
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(Published::Get(mem, QStringLiteral("Active")).toBool(), c.Active);
        RemoveTree(file);
    }
}

// Worker modules are stored as data modules are: Name, Tag and
// OldCreateOrder come first; option objects have no such rows. Settings of
// both forms load: as this program wrote them before (no such rows, dates
// as "yyyy-mm-dd hh:nn:ss") and as the original system writes them
// (those rows, dates as regional text).
TEST_F(RuleRoundTrip, DataModuleRowsAndBothDateFormsLoad)
{
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
    options.Destinations()->Add(QStringLiteral("ID1[WIN]") + Dir.File(QStringLiteral("d1/")));
    TJvCustomAppStorage& s = Config.AppDBStore();
    ASSERT_TRUE(s.WritePersistent(QStringLiteral("Quillorex\\RuleID1\\DmRuleOptions"), &options));
    ASSERT_TRUE(s.WriteString(QStringLiteral("Quillorex\\RuleID1\\DmWINPutID1\\Path"), QStringLiteral("/x")));
    const QString filter = QStringLiteral("Quillorex\\RuleID1\\DmFF\\InclDateYoungerAbs");
    // Day 30 cannot be a month, so "30.12.2024" and "12/30/2024" each have a single reading, and
    // all three texts must give this same moment.
    const TDateTime at = EncodeDateTime(2024, 12, 30, 8, 9, 10, 0);
    for (const char* stored : {"2024-12-30 08:09:10", "30.12.2024 08:09:10", "12/30/2024 8:09:10 AM"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(s.WriteString(filter, QString::fromLatin1(stored)));
        auto rule = Load();
        auto* ff = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
        ASSERT_NE(ff, nullptr);
        EXPECT_DOUBLE_EQ(ff->InclDateYoungerAbs(), at);
        // The module has only a Path row at this point, without Name, Tag or OldCreateOrder, and
        // must still be created.
        EXPECT_NE(rule->DmRuleOptions->Destinations()->Objects(0), nullptr);
    }

    // The store still holds the last text of the loop, "12/30/2024 8:09:10 AM". The save therefore
    // has to convert it, not just leave it alone, for the date check below to pass.
    auto rule = Load();
    QString error;
    ASSERT_TRUE(WriteRuleSettings(*rule, s, error)) << error.toStdString();
    const QString root = QStringLiteral("Quillorex\\RuleID1\\");
    for (const char* module : {"DmWINGet", "DmWINPutID1", "DmFileMem", "DmDestMem", "DmLBI", "DmBackup"}) {
        SCOPED_TRACE(module);
        const QString path = root + QLatin1String(module) + QLatin1Char('\\');
        EXPECT_EQ(s.ReadString(path + QStringLiteral("Name"), QStringLiteral("<none>")), QLatin1String(module));
        EXPECT_EQ(s.ReadString(path + QStringLiteral("Tag"), QStringLiteral("<none>")), QStringLiteral("0"));
        EXPECT_EQ(s.ReadString(path + QStringLiteral("OldCreateOrder"), QStringLiteral("<none>")),
                  QStringLiteral("FALSE"));
    }
    for (const char* option : {"DmRuleOptions", "DmFF", "DmDF", "DmAdvRuleOptions"})
        EXPECT_FALSE(s.ValueStored(root + QLatin1String(option) + QStringLiteral("\\Name"))) << option;
    // The date is written in the one form both hosts read alike.
    EXPECT_EQ(s.ReadString(filter), QStringLiteral("2024-12-30 08:09:10"));

    // What was written with the new rows loads unchanged.
    auto again = Load();
    QString diff;
    for (const char* module : {"DmWINGet", "DmFF", "DmLBI"})
        EXPECT_TRUE(Published::Equal(rule->Slot(QLatin1String(module)), again->Slot(QLatin1String(module)), &diff))
            << module << ": " << diff.toStdString();
    // The stored Name row is read back as well, and must leave the module under the name its slot
    // is found by.
    EXPECT_EQ(again->Slot(QStringLiteral("DmWINGet"))->objectName(), QStringLiteral("DmWINGet"));
}
