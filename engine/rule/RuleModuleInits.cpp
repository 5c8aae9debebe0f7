// Init routines of the rule's own modules: run by the loader after a module
// was created and read, so that its run-time state follows its settings
// (memory files in the data folder, counters armed, the file log started).

#include "DestMem.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "LoadBalance.h"
#include "LogHotLogger.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

namespace {

TMemoryLog RuleLog(TDmRule& rule)
{
    return [&rule](int level, const QString& tag, const QString& text) {
        rule.UpdateLogging(0, level, tag, text);
    };
}

// dataFolder/BASE<kind>ID.sqlite; empty (refused) without a data folder, so
// a memory never lands in the working folder.
QString MemoryFile(QString (*name)(const QString&, const QString&, int), int ruleId, QString& error)
{
    if (DataFolder().isEmpty()) {
        error = QStringLiteral("no data folder for the memory");
        return QString();
    }
    return name(DataFolder(), RuleEnv().BaseName, ruleId);
}

}  // namespace

// Registered only where no subsystem brought its own.
void RegisterRuleModuleInits()
{
    TRuleInitRoutines& routines = TRuleInitRoutines::Global();
    routines.RegisterIfMissing(QStringLiteral("DmFileMem"),
                 [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
                     auto* mem = qobject_cast<TDmFileMem*>(module);
                     if (!mem) return false;
                     const QString file = MemoryFile(&TDmFileMem::MemoryFileName, rule.RuleID, error);
                     if (file.isEmpty()) return false;
                     mem->InitdmFileMem(file, RuleLog(rule));
                     if (mem->Active() && !mem->OpenDB()) {
                         error = QStringLiteral("file memory ") + mem->DBFilename() +
                                 QStringLiteral(" cannot be opened");
                         return false;
                     }
                     return true;
                 });
    routines.RegisterIfMissing(QStringLiteral("DmDestMem"),
                 [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
                     auto* mem = qobject_cast<TDmDestMem*>(module);
                     if (!mem) return false;
                     const int function = rule.DmRuleOptions->DestRuleFunctionEx();
                     const QString file = MemoryFile(&TDmDestMem::MemoryFileName, rule.RuleID, error);
                     if (file.isEmpty()) return false;
                     mem->InitdmDestMem(file, function, RuleLog(rule));
                     // The loader sets the memory's Active to this result.
                     if (function != 5) return false;
                     if (mem->OpenDB()) return true;
                     error = QStringLiteral("destination memory ") + mem->DBFilename() +
                             QStringLiteral(" cannot be opened");
                     return false;
                 });
    routines.RegisterIfMissing(QStringLiteral("DmLBI"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        auto* lbi = qobject_cast<TDmLBI*>(module);
        if (!lbi) return false;
        lbi->InitdmLBI(RuleLog(rule));
        return true;
    });
    routines.RegisterIfMissing(QStringLiteral("DmDF"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        auto* df = qobject_cast<TDmDirFilter*>(module);
        if (!df) return false;
        df->SetRescanAfterValue(df->RescanAfter());
        rule.UpdateLogging(0, 10, QStringLiteral("[DIRFILTER]"), QStringLiteral("InitDmDirFilter Successful"));
        return true;
    });
    routines.RegisterIfMissing(QStringLiteral("HotLogger"), [](TDmRule&, QObject* module, TJvCustomAppStorage&, QString&) {
        auto* log = qobject_cast<THotLogger*>(module);
        if (!log) return false;
        // A relative name is taken below the log folder, never the working folder.
        if (!log->FileName().isEmpty() && !log->FileName().startsWith(QLatin1Char('/')))
            log->SetFileName(RuleLogFolder() + log->FileName());
        if (log->Logging())
            log->InitLogger();
        else
            log->StopLogger();
        return true;
    });
}
