// Every settings object and worker module a rule loads survives
// load -> save -> load unchanged, compared through the property walker.

#include "AdvancedApp.h"
#include "Config.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "LogHotLogger.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScheduleRule.h"
#include "SourceFolder.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <QDir>
#include <QFileInfo>

namespace {

// Gives every writable published property a value other than its default.
void Scramble(QObject* obj, int depth = 0)
{
    for (const TPropInfo& p : Published::Properties(obj)) {
        switch (p.Kind) {
            case TPropKind::Boolean:
                Published::Set(obj, p.Name, !Published::Get(obj, p.Name).toBool());
                break;
            case TPropKind::Integer:
            case TPropKind::Cardinal:
            case TPropKind::Int64:
                Published::Set(obj, p.Name, Published::Get(obj, p.Name).toLongLong() + 3);
                break;
            case TPropKind::String:
                Published::Set(obj, p.Name, QStringLiteral("v") + p.Name + QString::number(depth));
                break;
            case TPropKind::StringList:
                if (TStringList* list = Published::StringList(obj, p.Name)) {
                    list->Add(QStringLiteral("a,b;c"));
                    list->Add(QStringLiteral("second"));
                }
                break;
            case TPropKind::Object:
                if (QObject* sub = Published::Object(obj, p.Name)) Scramble(sub, depth + 1);
                break;
            default:
                break;  // floats and dates have their own stored forms; not varied here
        }
    }
}

// The rule's settings objects by storage name.
std::map<QString, QObject*> Objects(TDmRule& rule)
{
    std::map<QString, QObject*> objects{{QStringLiteral("DmRuleOptions"), rule.DmRuleOptions}};
    for (const char* name : {"DmAdvRuleOptions", "DmFF", "DmDF", "DatabaseLogger", "RunTimeLogger",
                             "HotLogger", "DmPSCOptions", "DmCMDOptions", "DmEvtOptions", "DmFileMem",
                             "DmBackup", "DmLBI", "DmDestMem", "DmHTTPUser", "DmChangeNotify", "DmWINGet"})
        if (QObject* obj = rule.Slot(QString::fromLatin1(name))) objects[QString::fromLatin1(name)] = obj;
    TStringList* dests = rule.DmRuleOptions->Destinations();
    for (int i = 0; i < dests->Count(); ++i)
        if (auto* module = dynamic_cast<QObject*>(dests->Objects(i))) objects[module->objectName()] = module;
    return objects;
}

class RuleRoundTrip : public ::testing::Test {
protected:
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
    void TearDown() override
    {
        RulePersistenceEnv() = TRulePersistenceEnv();
        SetDataFolder(QString());
    }

    std::unique_ptr<TDmRule> Load()
    {
        auto rule = std::make_unique<TDmRule>(1);
        ReadDMZuraDo(*rule, &Config.AppDBStore(), nullptr);
        return rule;
    }

    TTempDir Dir;
    TDmConfig Config;
};

TEST_F(RuleRoundTrip, EveryObjectLoadsAsSaved)
{
    // A folder-to-folder rule with two folder destinations and every option object.
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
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
        if (name == QLatin1String("DmRuleOptions")) {
            first->DmRuleOptions->SetScanTime(4321);
            first->DmRuleOptions->SetGroupName(QStringLiteral("Group, with comma"));
            continue;
        }
        std::unique_ptr<QObject> defaults(obj->metaObject()->newInstance());
        Scramble(obj);
        // A relative log name would be taken below the log folder.
        if (name == QLatin1String("HotLogger"))
            Published::Set(obj, QStringLiteral("FileName"), Dir.File(QStringLiteral("log/scrambled.log")));
        if (!defaults) continue;
        EXPECT_FALSE(Published::Equal(obj, defaults.get())) << name.toStdString();
        ++varied;
    }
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
        Published::Set(saved, QStringLiteral("DBFilename"), file);
    }
    EXPECT_FALSE(Published::Get(loaded[QStringLiteral("DmDestMem")], QStringLiteral("Active")).toBool());
    Published::Set(objects[QStringLiteral("DmDestMem")], QStringLiteral("Active"), false);
    for (auto& [name, obj] : objects) {
        QString diff;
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

TEST_F(RuleRoundTrip, LoadedModulesAreReadyForTheHost)
{
    TRuleOptions options;
    options.SetSource(QStringLiteral("[WIN]") + Dir.File(QStringLiteral("src/")));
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
    log->Flush();
    EXPECT_EQ(log->FileName(), Dir.File(QStringLiteral("log/CorventaX.RuleId1.log")));
    EXPECT_TRUE(ReadAll(log->FileName()).contains("a line"));

    // Both memories are open in the data folder, whatever they stored.
    auto* mem = qobject_cast<TDmFileMem*>(rule->Slot(QStringLiteral("DmFileMem")));
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->DBFilename(), Dir.File(QStringLiteral("data/CorventaX.Mem1.sqlite")));
    EXPECT_TRUE(QFileInfo::exists(mem->DBFilename()));
    QObject* dmem = rule->Slot(QStringLiteral("DmDestMem"));
    ASSERT_NE(dmem, nullptr);
    EXPECT_TRUE(Published::Get(dmem, QStringLiteral("Active")).toBool());
    EXPECT_TRUE(QFileInfo::exists(Dir.File(QStringLiteral("data/CorventaX.DMem1.sqlite"))));
}
