// Init routines of the rule's own modules: run by the loader after a module
// was created and read, so that its run-time state follows its settings
// (memory files in the data folder, counters armed, the file log started).

#include "AppStorage.h"
#include "DestMem.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "LoadBalance.h"
#include "LogHotLogger.h"
#include "Persistent.h"
#include "RuleLogName.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <mutex>

namespace {

// The returned callback holds the rule by reference, so a module that keeps it must not log after
// the rule is gone.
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
    // The naming function comes from the memory's own class, so both kinds of memory share the
    // folder check above; error is written only when that check refuses.
    return name(DataFolder(), RuleEnv().BaseName, ruleId);
}

}  // namespace

bool TDmRule::InitDmFileMem()
{
    auto* mem = qobject_cast<TDmFileMem*>(Slot(QStringLiteral("DmFileMem")));
    if (!mem) return false;
    QString error;
    const QString file = MemoryFile(&TDmFileMem::MemoryFileName, RuleID, error);
    if (file.isEmpty()) {
        UpdateLogging(0, 1, QStringLiteral("[FILEMEM]"), QStringLiteral("InitdmFileMem: ") + error);
        return false;
    }
    mem->InitdmFileMem(file, RuleLog(*this));
    // A memory that is switched off counts as a success without its database being opened; its
    // file name and logger are set all the same.
    return !mem->Active() || mem->OpenDB();
}

// Returns true only for function 5 with an open database. For another function, say 2, the module
// still gets its file name, but the result is false and error stays untouched, which the loader's
// routine takes as "not in use". For function 5 a failure to open gives a reason: in error when
// the caller passed one, otherwise in the rule's log.
bool TDmRule::InitDmDestMem(QString* error)
{
    auto* mem = qobject_cast<TDmDestMem*>(Slot(QStringLiteral("DmDestMem")));
    if (!mem) return false;
    const int function = DmRuleOptions->DestRuleFunctionEx();
    QString why;
    const QString file = MemoryFile(&TDmDestMem::MemoryFileName, RuleID, why);
    bool open = false;
    if (!file.isEmpty()) {
        mem->InitdmDestMem(file, function, RuleLog(*this));
        // IsOpen is asked first so that a database already open is not opened again. OpenDB puts
        // its reason into why; the next line supplies one when it stays silent, since a false
        // result without a reason would pass for an unused memory.
        open = function == 5 && (mem->IsOpen() || mem->OpenDB(&why));
        if (function == 5 && !open && why.isEmpty()) why = QStringLiteral("cannot be opened");
        if (!why.isEmpty()) why = QStringLiteral("destination memory ") + file + QStringLiteral(": ") + why;
    }
    // Only a rule that delivers through the memory misses it.
    if (function != 5) return false;
    if (!open) {
        if (error)
            *error = why;
        else
            UpdateLogging(0, 1, QStringLiteral("[DSTMEM]"), QStringLiteral("InitdmDestMem: ") + why);
    }
    return open;
}

namespace {

// The log file names the program's rules use, "RULEID;NAME" lines.
std::mutex GLogNamesLock;
// Callers must hold GLogNamesLock for as long as they use the returned list.
TStringList& LogNamesInUse()
{
    static TStringList names;
    return names;
}

}  // namespace

void ApplyHotLogName(TDmRule& rule, THotLogger& log)
{
    const bool service = RulePersistenceEnv().Service;
    const QString prefix = service ? log.SrvPrefix() : QString();
    // Folder and name are joined without a separator, so RuleLogFolder() has to end with a slash.
    // With base name X, rule 7 and no prefix the file is X.RuleId7.log in that folder.
    const QString fallback = RuleLogFolder() + prefix + RuleEnv().BaseName + QStringLiteral(".RuleId") +
                             QString::number(rule.RuleID) + QStringLiteral(".log");
    QString candidate = log.FileName().trimmed();
    // A relative name is taken below the log folder, never the working folder.
    if (!candidate.isEmpty() && !candidate.startsWith(QLatin1Char('/'))) candidate = RuleLogFolder() + candidate;
    if (!candidate.isEmpty() && service) {
        // The prefix goes after the last slash, not in front of the path: /logs/a/b.log with
        // prefix S_ has its last slash at index 7 and becomes /logs/a/S_b.log.
        const int slash = int(candidate.lastIndexOf(QLatin1Char('/')));
        candidate = candidate.left(slash + 1) + prefix + candidate.mid(slash + 1);
    }
    bool taken = false;
    {
        // Held across the whole LogNameExist call, so that two rules initialised at the same time
        // cannot both find one name free. It guards the list from LogNameList as well when that
        // one is set.
        std::lock_guard lock(GLogNamesLock);
        TStringList* names = RulePersistenceEnv().LogNameList;
        taken = LogNameExist(rule.DisplayName() + QStringLiteral("ReadSettings: "), rule.UseDebug(),
                             rule.RuleID, candidate, names ? names : &LogNamesInUse());
    }
    log.SetFileName(taken ? fallback : candidate);
}

bool TDmRule::InitHotLogger()
{
    auto* log = qobject_cast<THotLogger*>(Slot(QStringLiteral("HotLogger")));
    if (!log) return false;
    // A log that is switched off is stopped and reported as a success, so the loader does not take
    // it for a failed module.
    if (!log->Logging()) {
        log->StopLogger();
        return true;
    }
    ApplyHotLogName(*this, *log);
    log->InitLogger();
    return true;
}

// Registered only where no subsystem brought its own.
void RegisterRuleModuleInits()
{
    TRuleInitRoutines& routines = TRuleInitRoutines::Global();
    routines.RegisterIfMissing(QStringLiteral("DmFileMem"),
                 [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
                     auto* mem = qobject_cast<TDmFileMem*>(module);
                     // InitDmFileMem works on whatever the slot holds, not on the module passed
                     // in, so both must be the same object or the result would speak of another
                     // one.
                     if (!mem || mem != rule.Slot(QStringLiteral("DmFileMem"))) return false;
                     if (rule.InitDmFileMem()) return true;
                     error = QStringLiteral("file memory ") + mem->DBFilename() +
                             QStringLiteral(" cannot be opened");
                     return false;
                 });
    routines.RegisterIfMissing(QStringLiteral("DmDestMem"),
                 [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
                     auto* mem = qobject_cast<TDmDestMem*>(module);
                     if (!mem || mem != rule.Slot(QStringLiteral("DmDestMem"))) {
                         error = QStringLiteral("not the rule's destination memory");
                         return false;
                     }
                     // False with no reason: the rule does not use the memory;
                     // the loader sets the memory's Active to the result.
                     return rule.InitDmDestMem(&error);
                 });
    RegisterRuleHookInits();
    routines.RegisterIfMissing(QStringLiteral("DmLBI"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        auto* lbi = qobject_cast<TDmLBI*>(module);
        if (!lbi) return false;
        lbi->InitdmLBI(RuleLog(rule));
        return true;
    });
    routines.RegisterIfMissing(QStringLiteral("DmFF"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        if (!module || module != rule.Slot(QStringLiteral("DmFF"))) return false;
        // UpdateInclExclMasks fetches the filter from the slot itself, hence the identity test
        // above.
        rule.UpdateInclExclMasks();
        rule.UpdateLogging(0, 10, QStringLiteral("[FILEFILTER]"), QStringLiteral("InitDmFileFilter Successful"));
        return true;
    });
    routines.RegisterIfMissing(QStringLiteral("DmDF"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        auto* df = qobject_cast<TDmDirFilter*>(module);
        if (!df) return false;
        // Sets the run-time value from the configured RescanAfter, so that it follows the settings
        // just read. The folder masks are not built here but in UpdateDirMasks.
        df->SetRescanAfterValue(df->RescanAfter());
        rule.UpdateLogging(0, 10, QStringLiteral("[DIRFILTER]"), QStringLiteral("InitDmDirFilter Successful"));
        return true;
    });
    // Modules that need no preparing: their Init only tells it went well.
    struct TPlainInit {
        const char* Slot;
        const char* Tag;
        const char* Line;
    };
    for (const TPlainInit& p : {TPlainInit{"DmWINGet", "[WINGET]", "InitDmWINGet Successful"},
                                TPlainInit{"DmPrecondition", "[PRECOND]", "InitDmPrecondition Successful"},
                                TPlainInit{"DmBackup", "[BACKUP]", "InitDmBACKUP Successful"}}) {
        const QString slot = QString::fromLatin1(p.Slot), tag = QString::fromLatin1(p.Tag),
                      line = QString::fromLatin1(p.Line);
        // The texts are captured by value because the routine runs after this loop and its
        // temporary list are gone.
        routines.RegisterIfMissing(slot, [slot, tag, line](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
            if (!module || module != rule.Slot(slot)) return false;
            rule.UpdateLogging(0, 10, tag, line);
            return true;
        });
    }
    routines.RegisterIfMissing(QStringLiteral("HotLogger"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString&) {
        // The order of the tests matters: a null module, or one that is not in the slot, is
        // refused before InitHotLogger touches the slot's logger.
        return module && module == rule.Slot(QStringLiteral("HotLogger")) && rule.InitHotLogger();
    });
}
