/*
 * Supplies a rule's work and template folders and keeps the program-wide options. The default work
 * folder is worked out on each request, while the template folder is fixed at construction. The
 * application options live in one global instance, which CreateDmAdvancedApp must make before
 * ReadDmAdvancedApp can fill it. Reading loads the stored options, carries older keys over once,
 * then sets the shared scanning switch and the application information.
 */
#include "AdvancedApp.h"

#include "AppStorage.h"
#include "Config.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "RuleObject.h"

#include <QCoreApplication>
#include <QDir>

// ---------------------------------------------------------------- TDmAdvRuleOptions

TDmAdvRuleOptions::TDmAdvRuleOptions(QObject* parent)
    : TPersistent(parent), FTemplatePath(DefaultTemplatePath())
{
    // Only the default folder is created, and its path comes from RuleEnv(), so the base name and
    // temporary folder must be set there before the first rule options are built.
    ForceFolder(DefaultTemporaryPath());
}

TDmAdvRuleOptions::~TDmAdvRuleOptions() = default;

QString TDmAdvRuleOptions::DefaultTemporaryPath()
{
    const QString temp = RuleEnv().TempFolder.isEmpty() ? GetTempFolder() : RuleEnv().TempFolder;
    return LocalPathWithTrailingDelimiter(QDir(temp).filePath(RuleEnv().BaseName));
}

QString TDmAdvRuleOptions::DefaultTemplatePath()
{
    const QString data = DataFolder();
    if (data.isEmpty()) return QString();
    const QString folder = LocalPathWithTrailingDelimiter(data) + QStringLiteral("Template/");
    return FolderExists(folder) ? folder : LocalPathWithTrailingDelimiter(data);
}

QString TDmAdvRuleOptions::TemporaryPath() const
{
    const QString configured = FTemporaryPath.trimmed();
    return configured.isEmpty() ? DefaultTemporaryPath() : configured;
}

void TDmAdvRuleOptions::SetTemporaryPath(const QString& value)
{
    // An empty value or the default itself means "not configured".
    const QString trimmed = value.trimmed();
    // Storing the default as empty lets it follow a later change of temporary folder or base name,
    // even after a read and write back. The comparison is by exact text: with the default
    // "/tmp/app/", the value "/tmp/app" counts as configured.
    FTemporaryPath = trimmed == DefaultTemporaryPath() ? QString() : trimmed;
}

bool TDmAdvRuleOptions::TemporaryPathAvailable(QString& error) const
{
    const QString path = TemporaryPath();
    if (FolderExists(path)) return true;
    error = QStringLiteral("Temporary folder not available: ") + path;
    return false;
}

// ---------------------------------------------------------------- TDmAdvancedApp

const QString TDmAdvancedApp::StoragePath = QStringLiteral("Quillorex\\Options\\Advanced");

TDmAdvancedApp::TDmAdvancedApp(QObject* parent) : TPersistent(parent), FDBC(new TDmDBConnection(this))
{
    FDBC->setObjectName(QStringLiteral("DBC"));
}

TDmAdvancedApp::~TDmAdvancedApp() = default;

namespace {
TDmAdvancedApp* GAdvancedApp = nullptr;

// Property must be the published name, since the value is set by name. Default applies when the
// old key is absent and equals the member's initial value.
struct TOlderKey {
    const char* Key;
    const char* Property;
    bool Default;
};
// Single keys of earlier versions, read once by the migration and left in place.
const TOlderKey kOlderKeys[] = {
    {"Quillorex\\Options\\RunAtStartup", "RunAtStartup", false},
    {"Quillorex\\Options\\MinTray", "MinimizeToTray", false},
    {"Quillorex\\Options\\SaveScanning", "SaveScanning", false},
    {"Quillorex\\Options\\Scanning", "ScanningState", true},
    {"Quillorex\\Options\\ExtServiceLogging", "ExtServiceLogging", false},
};
}  // namespace

// The pointer is borrowed and ends with CreateDmAdvancedApp(false), so fetch it anew rather than
// keep it.
TDmAdvancedApp* DmAdvancedApp()
{
    return GAdvancedApp;
}

bool CreateDmAdvancedApp(bool create)
{
    try {
        if (create) {
            if (!GAdvancedApp) GAdvancedApp = new TDmAdvancedApp();
            return true;
        }
        TDmAdvancedApp* app = GAdvancedApp;
        // Cleared before the delete, so code running during destruction finds no instance instead
        // of a half-destroyed one.
        GAdvancedApp = nullptr;
        delete app;
        return true;
    } catch (...) {
        return false;
    }
}

bool ReadAdvancedAppFrom(TDmAdvancedApp& app, TJvCustomAppStorage& settings, bool service)
{
    // Must come first: the stored MigrationCode decides whether the older keys are read at all.
    settings.ReadPersistent(TDmAdvancedApp::StoragePath, &app, true, true);
    if (app.MigrationCode() == 0) {
        for (const TOlderKey& older : kOlderKeys)
            Published::Set(&app, QString::fromLatin1(older.Property),
                           settings.ReadBoolean(QString::fromLatin1(older.Key), older.Default));
        // Saved together with the values taken over; otherwise the next start would read the old
        // keys again and overwrite newer choices.
        app.SetMigrationCode(1);
        settings.WritePersistent(TDmAdvancedApp::StoragePath, &app, true);
    }
    // A service always starts scanning. Elsewhere the saved state counts only with SaveScanning
    // on: ScanningState false with SaveScanning false still starts scanning.
    RuleEnv().Scanning.store(service ? true : (app.SaveScanning() ? app.ScanningState() : true));
    app.AppInfo.SetAppName(ProgramBaseName());
    app.AppInfo.SetAppExePath(LocalPathWithTrailingDelimiter(QCoreApplication::applicationDirPath()));
    app.AppInfo.SetAppSrvVersion(service);
    app.AppInfo.SetHostname(ConfigGlobals().HostName);
    return true;
}

bool ReadDmAdvancedApp(TJvCustomAppStorage& settings, bool service)
{
    if (!GAdvancedApp) return false;
    return ReadAdvancedAppFrom(*GAdvancedApp, settings, service);
}
