/*
 * Checks the application's advanced settings object against a real SQLite store that each fixture
 * test opens fresh in a temporary folder. The tests write values under the Advanced path by hand,
 * let ReadAdvancedAppFrom fill an object and then look at both the object and the store, because
 * reading also migrates older keys and writes back. A stored MigrationCode of 1 turns that
 * migration off. RuleEnv and the global instance are shared by the whole process, so the fixture
 * puts them back after each test. A last test outside the fixture covers the work folder option.
 */
#include "AdvancedApp.h"
#include "Config.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>

namespace {

class AdvancedApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    void TearDown() override
    {
        // The global instance and the Scanning switch outlive the fixture. A test that fails
        // halfway could otherwise leave an instance, or scanning turned off, to the tests after
        // it.
        CreateDmAdvancedApp(false);
        RuleEnv().Scanning.store(true);
    }
    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }
    QString Adv(const char* key)
    {
        return QStringLiteral("Quillorex\\Options\\Advanced\\") + QLatin1String(key);
    }

    // Members are destroyed in reverse order, so Config goes before the folder that holds its
    // database.
    TTempDir Dir;
    TDmConfig Config;
};

// Each older single key is taken over once into its property.
TEST_F(AdvancedApp, MigratesEachOlderKey)
{
    struct TCase {
        const char* Key;
        // Differs from the old key in two rows: MinTray moves to MinimizeToTray and Scanning to
        // ScanningState.
        const char* Property;
        const char* Stored;
        bool Expected;
    };
    const TCase cases[] = {
        {"RunAtStartup", "RunAtStartup", "TRUE", true},
        {"MinTray", "MinimizeToTray", "TRUE", true},
        {"SaveScanning", "SaveScanning", "TRUE", true},
        {"Scanning", "ScanningState", "FALSE", false},
        {"ExtServiceLogging", "ExtServiceLogging", "TRUE", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        // Removes the previous row's old key and also the object saved by its read. With
        // MigrationCode 1 still stored, this row's old key would be ignored.
        ASSERT_TRUE(Settings().DeleteSubTree(QStringLiteral("Quillorex\\Options")));
        const QString old = QStringLiteral("Quillorex\\Options\\") + QLatin1String(c.Key);
        ASSERT_TRUE(Settings().WriteString(old, QString::fromLatin1(c.Stored)));
        TDmAdvancedApp app;
        ASSERT_TRUE(ReadAdvancedAppFrom(app, Settings(), false));
        EXPECT_EQ(Published::Get(&app, QString::fromLatin1(c.Property)).toBool(), c.Expected);
        EXPECT_EQ(app.MigrationCode(), 1);
        // Every other setting keeps its default.
        TDmAdvancedApp defaults;
        for (const TPropInfo& p : Published::Properties(&app)) {
            // MigrationCode has moved to 1 in the object just read, so it is left out of the
            // comparison with the defaults as well.
            if (p.Name == QLatin1String(c.Property) || p.Name == QLatin1String("MigrationCode")) continue;
            EXPECT_EQ(Published::Get(&app, p.Name), Published::Get(&defaults, p.Name))
                << p.Name.toStdString();
        }
        // The object now holds the migrated values; the old key stays.
        EXPECT_EQ(Settings().ReadInteger(Adv("MigrationCode")), 1);
        // The fallback is the opposite of the expected value, so a property that was never written
        // fails here instead of passing by its default.
        EXPECT_EQ(Settings().ReadBoolean(Adv(c.Property), !c.Expected), c.Expected);
        EXPECT_TRUE(Settings().ValueStored(old));
    }
}

TEST_F(AdvancedApp, MigratedObjectIgnoresOlderKeys)
{
    // The old key and the new property disagree on purpose: TRUE against false shows which of the
    // two was used.
    ASSERT_TRUE(
        Settings().WriteString(QStringLiteral("Quillorex\\Options\\MinTray"), QStringLiteral("TRUE")));
    ASSERT_TRUE(Settings().WriteInteger(Adv("MigrationCode"), 1));
    ASSERT_TRUE(Settings().WriteBoolean(Adv("MinimizeToTray"), false));
    TDmAdvancedApp app;
    ReadAdvancedAppFrom(app, Settings(), false);
    EXPECT_FALSE(app.MinimizeToTray());
}

TEST_F(AdvancedApp, FreshDatabaseStoresDefaultsAndRoundTrips)
{
    TDmAdvancedApp app;
    ReadAdvancedAppFrom(app, Settings(), false);
    // Nothing was stored before the read, so a nested value such as DBC\Server can be there only
    // because the read wrote the defaults.
    EXPECT_TRUE(Settings().ValueStored(Adv("DBC\\Server")));
    app.SetDriverId(3);
    app.DBC()->SetServer(QStringLiteral("db.example"));
    app.SetSaveScanning(true);
    ASSERT_TRUE(Settings().WritePersistent(TDmAdvancedApp::StoragePath, &app));
    TDmAdvancedApp again;
    ReadAdvancedAppFrom(again, Settings(), false);
    QString diff;
    EXPECT_TRUE(Published::Equal(&app, &again, &diff)) << diff.toStdString();
}

TEST_F(AdvancedApp, ScanningSwitchAtStart)
{
    // Marks the object as migrated, so that the values come from the Advanced path alone.
    ASSERT_TRUE(Settings().WriteInteger(Adv("MigrationCode"), 1));
    ASSERT_TRUE(Settings().WriteBoolean(Adv("ScanningState"), false));
    TDmAdvancedApp app;
    ReadAdvancedAppFrom(app, Settings(), false);
    EXPECT_TRUE(RuleEnv().Scanning.load());  // SaveScanning off
    ASSERT_TRUE(Settings().WriteBoolean(Adv("SaveScanning"), true));
    // Reads into the same object again: the stored ScanningState of false takes effect now that
    // SaveScanning is on, while the first read ignored it and left scanning on.
    ReadAdvancedAppFrom(app, Settings(), false);
    EXPECT_FALSE(RuleEnv().Scanning.load());
    ReadAdvancedAppFrom(app, Settings(), true);
    EXPECT_TRUE(RuleEnv().Scanning.load());  // the service always scans
    EXPECT_TRUE(app.AppInfo.AppSrvVersion());
    EXPECT_TRUE(app.AppInfo.AppExePath().endsWith(QLatin1Char('/')));
}

TEST_F(AdvancedApp, GlobalInstanceLife)
{
    // With no instance there is nothing to read into, and the call reports that with false.
    EXPECT_FALSE(ReadDmAdvancedApp(Settings(), false));
    EXPECT_TRUE(CreateDmAdvancedApp(false));
    EXPECT_TRUE(CreateDmAdvancedApp(true));
    TDmAdvancedApp* first = DmAdvancedApp();
    // A second create succeeds but keeps the existing object, so a pointer taken earlier stays
    // valid until the instance is freed.
    EXPECT_TRUE(CreateDmAdvancedApp(true));
    EXPECT_EQ(DmAdvancedApp(), first);
    EXPECT_TRUE(ReadDmAdvancedApp(Settings(), false));
    EXPECT_TRUE(CreateDmAdvancedApp(false));
    EXPECT_EQ(DmAdvancedApp(), nullptr);
}

TEST(AdvRuleOptions, WorkFolderSetting)
{
    TTempDir dir;
    // The temporary folder is set before the options object is built, so the default path is taken
    // in a known environment.
    RuleEnv().TempFolder = dir.File(QStringLiteral("tmp"));
    TDmAdvRuleOptions options;
    EXPECT_TRUE(QDir(TDmAdvRuleOptions::DefaultTemporaryPath()).exists());
    EXPECT_EQ(options.TemporaryPath(), TDmAdvRuleOptions::DefaultTemporaryPath());
    EXPECT_TRUE(options.UseWinValidation());
    // A folder that is away right now stays configured.
    const QString away = dir.File(QStringLiteral("away/"));
    // Blanks around the path are trimmed, while the path itself, with its closing slash, is kept
    // even though the folder was never made.
    options.SetTemporaryPath(QStringLiteral("  ") + away + QStringLiteral(" "));
    EXPECT_EQ(options.TemporaryPath(), away);
    QString error;
    EXPECT_FALSE(options.TemporaryPathAvailable(error));
    EXPECT_TRUE(error.contains(away));
    // An empty path selects the default folder again, which is available.
    options.SetTemporaryPath(QString());
    EXPECT_EQ(options.TemporaryPath(), TDmAdvRuleOptions::DefaultTemporaryPath());
    EXPECT_TRUE(options.TemporaryPathAvailable(error));
}

}  // namespace
