/*
 * Prepares folder destinations and registers them with the rule engine. The constructor builds the
 * folder masks without rule variables; once the settings are read, InitDmWINPut builds them again
 * with the rule's. The rename tables are loaded from stored text, saved back to it and closed by
 * separate calls, and SyncTouchedFolders flushes the folders that took moved files.
 */
#include "WINPut.h"

#include "Backup.h"
#include "EventOptions.h"
#include "FolderKind.h"
#include "GlobalFilters.h"
#include "GlobalMacros.h"
#include "GlobalPaths.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesSmall.h"

TDmWINPut::TDmWINPut(QObject* parent) : TDmTreeDelivery(parent)
{
    // The program's temporary folder stands for the Windows one.
    FPath = GetTempFolder();
    cdsRegexFile.SetActive(false);
    cdsRegexDir.SetActive(false);
    SetDirMasks(10);
    SetDirMasks(11);
}

TDmWINPut::~TDmWINPut() = default;

void TDmWINPut::SaveCdsFileRegexToData()
{
    // A closed table leaves the stored text as it was, so saving after CloseCdsFileRegEx cannot
    // overwrite it.
    if (cdsRegexFile.Active()) cdsRegexFile.SaveToStrings(*FRegExFileData);
}

void TDmWINPut::LoadCdsFileRegexFromData()
{
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}

void TDmWINPut::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}

void TDmWINPut::SaveCdsDirRegexToData()
{
    if (cdsRegexDir.Active()) cdsRegexDir.SaveToStrings(*FRegExDirData);
}

void TDmWINPut::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}

void TDmWINPut::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}

void TDmWINPut::SetDirMasks(int value, const TDmPSCVar* pscVar)
{
    if (value != 10 && value != 11) return;
    QString text = value == 10 ? FDestInclDirMask : FDestExclDirMask;
    // Done before the macros are expanded, so only the setting's own backslashes change ("in\old*"
    // becomes "in/old*"); one that a macro's value brings in stays.
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = ExpandVarMacros(text, pscVar);
    if (value == 10)
        BuildMaskArray(text, QStringLiteral("*"), DestInclDirMasks);
    else
        BuildMaskArray(text, QString(), DestExclDirMasks);
}

bool TDmWINPut::SyncTouchedFolders(QString& errorText)
{
    // Held during the whole flush: a delivery thread adding a folder to FSync waits, and its
    // folder is flushed by the next call.
    std::lock_guard lock(FSyncLock);
    return FSync.SyncAll(errorText);
}

bool InitDmWINPut(TDmRule& rule, TDmWINPut* DmWINPut)
{
    TDestinationInit init;
    init.Name = QStringLiteral("InitDmWINPut");
    init.Tag = QStringLiteral("[WINPUT]");
    init.After = [&] {
        const TDmPSCVar* vars = rule.DmPSCOptions() ? rule.DmPSCOptions()->DmPSCVar() : nullptr;
        DmWINPut->SetDirMasks(10, vars);
        DmWINPut->SetDirMasks(11, vars);
    };
    // The null test must come first, because After calls through DmWINPut; a module of another
    // class arrives here as null from the qobject_cast in the Init routine.
    return DmWINPut && InitDestinationModule(rule, DmWINPut, init);
}

void RegisterDestinationFileModules()
{
    TKindRegistry::Global().Add(FolderKindInfo());
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmWINPut"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            if (InitDmWINPut(rule, qobject_cast<TDmWINPut*>(module))) return true;
            error = QStringLiteral("not a folder destination");
            return false;
        });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmWINPut"),
                                           [](TDmRule&) -> QObject* { return new TDmWINPut(); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmBackup"),
                                           [](TDmRule& rule) -> QObject* { return new TDmBackup(&rule); });
}
