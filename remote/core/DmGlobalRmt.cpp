/*
 * Creates, hands out and frees the console's two global objects, and moves the options between
 * memory, the INI storage and its file. CreateDmGlobalRmt(true) comes first, as the accessors
 * return nullptr until then. AppName must be set before SetUpFolders, because the log and the
 * settings file are both named after it. SetUpFolders loads the file into the storage, from which
 * ReadDmAppOptionsRmt fills the options; saving takes the same path backwards.
 */
#include "DmGlobalRmt.h"

#include "AppStorageIni.h"
#include "ConfigPaths.h"
#include "LogHotLogger.h"

#include <QDir>
#include <QFile>

namespace {

std::unique_ptr<TDmGlobalRmt> GGlobal;
std::unique_ptr<TDmAppOptionsRmt> GOptions;

const QString KOptionsSection = QStringLiteral("DmAppOptionsRmt");

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

TDmAppOptionsRmt::TDmAppOptionsRmt(QObject* parent) : TPersistent(parent) {}
TDmAppOptionsRmt::~TDmAppOptionsRmt() = default;

TConsoleNames ConsoleNamesOf(const QString& fileName)
{
    TConsoleNames n;
    QString name = fileName;
    // A name copied from the other platform may still carry its extension.
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
    n.AppName = name;
    n.ServerName = name;
    // One letter at most goes, in either case: "CorventaXR.exe" gives AppName "CorventaXR" and
    // ServerName "CorventaX", while a name without the letter serves as both.
    if (n.ServerName.endsWith(QLatin1Char('R'), Qt::CaseInsensitive)) n.ServerName.chop(1);
    return n;
}

TDmGlobalRmt::TDmGlobalRmt()
    : RuleLog(std::make_unique<TIPCRuleLog>()),
      RuleReport(std::make_unique<TIPCRuleReport>()),
      RuleStatusExt(std::make_unique<TIPCRuleStatusExt>()),
      FStore(std::make_unique<TJvAppIniFileStorage>()),
      FLogger(std::make_unique<THotLogger>())
{
    FStore->SetBooleanStringTrueValues(QStringLiteral("TRUE, YES, Y"));
    FStore->SetBooleanStringFalseValues(QStringLiteral("FALSE, NO, N"));
    FLogger->SetUseDebug(true);
    FLogger->SetHisCnt(5);
    FLogger->SetPrefixTag(QStringLiteral("{now}"));
    FLogger->SetLogging(true);
}

TDmGlobalRmt::~TDmGlobalRmt()
{
    // The write comes before the log stops, so that a failed write can still be logged.
    if (FIniChanged) FlushIniFile();
    if (FLogger) FLogger->StopLogger();
}

void TDmGlobalRmt::SetUpFolders(const QString& dataFolder)
{
    AppIniPath = WithSlash(WithSlash(dataFolder) + QStringLiteral("Remote"));
    ForceFolderWithMode(AppIniPath, 0700);
    AppLogPath = AppIniPath + QStringLiteral("Log/");
    if (!ForceFolderWithMode(AppLogPath, 0700)) AppLogPath = AppIniPath;
    // The log starts before the settings are read, since a load failure is reported through it.
    FLogger->SetFileName(AppLogPath + AppName + QStringLiteral(".log"));
    FLogger->InitLogger();
    QString error;
    if (QFile::exists(IniFileName()) && !FStore->LoadFromFile(IniFileName(), error)) {
        // A damaged file is read as none: every setting keeps its default.
        FStore->Clear();
        Log(QStringLiteral("Settings file not read, defaults used: ") + error);
    }
}

QString TDmGlobalRmt::IniFileName() const
{
    return AppIniPath + AppName + QStringLiteral(".ini");
}

bool TDmGlobalRmt::FlushIniFile(QString* error)
{
    // An empty path means SetUpFolders has not run; the file would otherwise land in the current
    // directory. The caller's error text stays untouched here.
    if (AppIniPath.isEmpty()) return false;
    QString e;
    const bool ok = FStore->SaveToFile(IniFileName(), e);
    // After a failure the flag keeps its value, so changes marked as unsaved get another try in
    // the destructor.
    if (ok) FIniChanged = false;
    else Log(QStringLiteral("Settings file not written: ") + e);
    if (error) *error = e;
    return ok;
}

void TDmGlobalRmt::Log(const QString& text) const
{
    if (FLogger) FLogger->SendLogger(text);
}

TDmGlobalRmt* DmGlobalRmt()
{
    return GGlobal.get();
}

TDmAppOptionsRmt* DmAppOptionsRmt()
{
    return GOptions.get();
}

bool CreateDmGlobalRmt(bool create)
{
    if (create) {
        if (!GOptions) GOptions = std::make_unique<TDmAppOptionsRmt>();
        if (!GGlobal) GGlobal = std::make_unique<TDmGlobalRmt>();
        return GGlobal && GOptions;
    }
    // Freeing the global object may still write the storage to disk, but option values not yet put
    // there by SaveDmAppOptionsRmt are lost.
    GGlobal.reset();
    GOptions.reset();
    return true;
}

bool SaveDmAppOptionsRmt()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmAppOptionsRmt* o = DmAppOptionsRmt();
    if (!g || !o) return false;
    // This fills the storage in memory; the file changes with the flush below.
    if (!g->AppIniFileStore().WritePersistent(KOptionsSection, o)) return false;
    return g->FlushIniFile();
}

void ReadDmAppOptionsRmt()
{
    TDmGlobalRmt* g = DmGlobalRmt();
    TDmAppOptionsRmt* o = DmAppOptionsRmt();
    if (!g || !o) return;
    TJvCustomAppStorage& s = g->AppIniFileStore();
    // Key by key, so that one junk value falls back alone.
    o->SetRuleGrpCollapse(s.ReadBoolean(KOptionsSection + QStringLiteral("\\RuleGrpCollapse"), false));
    // The fallback 135 repeats the member's initial value in the class, so the two must change
    // together.
    o->SetRuleSplitterPos(s.ReadInteger(KOptionsSection + QStringLiteral("\\RuleSplitterPos"), 135));
}
