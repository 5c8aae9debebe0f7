/*
 * Loads a rule's settings from a hierarchical store into its modules and writes them back. A load
 * reads the rule options first, because they name the source and the destinations; after that a
 * module is typically created in its slot, read from the rule's path and passed to the init
 * routine registered under its name. The steps are isolated and report through the rule's log, so
 * a partial load still ends with a usable rule. Saving does the reverse inside a single
 * transaction that is committed only if no write failed. RegisterRulePersistenceModules belongs
 * before the first load, since an init routine that is not registered is skipped silently.
 */
#include "RulePersistence.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "DBLoggingRule.h"
#include "EventOptions.h"
#include "KindRegistry.h"
#include "GlobalPaths.h"
#include "GlobalProgram.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "ScheduleRule.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

const QString kTag = QStringLiteral("[RULE]");

// One step of the source/destination walk: a registered kind's source or
// its destinations.
struct TKindStep {
    // True for the step that fills the kind's SourceSlot, false for the one that loads its
    // destinations.
    bool Source;
    const TKindInfo* Kind;
};

// The steps of every registered kind, in load order.
std::vector<TKindStep> KindSteps()
{
    // A kind that is both source and destination enters twice, each time under its own number:
    // with SourceStep 3 and DestStep 7 other kinds can load between the two.
    std::vector<std::pair<int, TKindStep>> steps;
    for (const TKindInfo* kind : TKindRegistry::Global().All()) {
        if (kind->IsSource()) steps.push_back({kind->SourceStep, {true, kind}});
        if (kind->IsDestination()) steps.push_back({kind->DestStep, {false, kind}});
    }
    // Stable, so kinds that share a step number keep the order of the registry.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TKindStep> ordered;
    for (const auto& step : steps) ordered.push_back(step.second);
    return ordered;
}

// Script and command hooks, which live in slots named after their storage
// name (the events' slots and names are in kDmEventKinds).
const char* const kHookNames[] = {
    "DmPSCOnScan",        "DmPSCAfterScan",       "DmPSCOnBackup",         "DmPSCOnCommand",
    "DmPSCOnDestination", "DmPSCOnDestinations",  "DmPSCOnFTPGet",         "DmPSCOnTempFile",
    "DmCMDOnScan",        "DmCMDNoFileAvailable", "DmCMDFileExists",       "DmCMDFileInUse",
    "DmCMDBefore",        "DmCMDAfterError",      "DmCMDAfterSuccess",     "DmCMDBeforeBkp",
    "DmCMDAfterBkpError", "DmCMDAfterBkpSuccess", "DmCMDAfterScan",
};

// Settings objects in slots, in load order (sources and hooks are added).
const char* const kSlotObjects[] = {
    "DmAdvRuleOptions", "DmFF",           "DmDF",         "DatabaseLogger", "RunTimeLogger",
    "HotLogger",        "DmPSCOptions",   "DmCMDOptions", "DmEvtOptions",   "DmFileMem",
    "DmBackup",         "DmPrecondition", "DmLBI",        "DmDestMem",      "DmHTTPUser",
    "DmChangeNotify",
};


// A registered tag is still unknown here when its kind lacks the requested role, so a source-only
// kind fails as a destination.
bool KnownTag(const QString& tag, bool source)
{
    const TKindInfo* kind = TKindRegistry::Global().Find(tag);
    return kind && (source ? kind->IsSource() : kind->IsDestination());
}

// Whether anything of obj is stored below path (its own values, a list or a sub-object).
bool AnyStored(TJvCustomAppStorage& s, const QString& path, const QObject* obj)
{
    // A hit on the path itself ends the search. Otherwise lists and sub-objects are probed by
    // property name, the latter recursively, so an object whose only stored part is a nested list
    // still counts as stored.
    if (s.PathExists(path)) return true;
    for (const TPropInfo& p : Published::Properties(obj)) {
        const QString sub = path + QLatin1Char('\\') + p.Name;
        if (p.Kind == TPropKind::StringList && s.PathExists(sub)) return true;
        if (p.Kind == TPropKind::Object)
            if (const QObject* child = Published::Object(obj, p.Name))
                if (AnyStored(s, sub, child)) return true;
    }
    return false;
}

}  // namespace

// Gives callers the same test that ReadObject uses to choose between reading and keeping defaults.
bool RuleObjectStored(TJvCustomAppStorage& settings, const QString& path, const QObject* obj)
{
    return AnyStored(settings, path, obj);
}

namespace {

// Missing means the object was not touched; Damaged means it may hold a mix of stored values and
// defaults. Destinations accept only Ok, while the other modules carry on with either.
enum class TReadResult { Ok, Missing, Damaged };

// Keeps references only, so the rule and the store must outlive it. Run does a whole load;
// Destinations can also be called alone, as ReadRuleDestinations does.
class TLoader {
public:
    TLoader(TDmRule& rule, TJvCustomAppStorage& settings) : Rule(rule), Settings(settings) {}

    // Failures are logged at level 1, settings that are merely absent at level 2.
    void Log(int level, const QString& text) { Rule.UpdateLogging(0, level, kTag, text); }

    // Reads obj from key root + name; missing objects keep their defaults.
    TReadResult ReadObject(const QString& name, QObject* obj)
    {
        // No separator is added, so RuleIdPath must already end with one.
        const QString path = Rule.RuleIdPath + name;
        if (!AnyStored(Settings, path, obj)) {
            Log(2, QStringLiteral("Settings not stored: ") + name + QStringLiteral(", defaults used"));
            return TReadResult::Missing;
        }
        QString why;
        // Stored values that do not read as their property's type: the reader
        // keeps the default for them, so they are named here.
        QStringList bad;
        // A read that succeeds but leaves names in bad still ends as Damaged, so a single
        // unreadable value is enough to reject a destination.
        if (!Settings.ReadPersistent(path, obj, true, true, {}, &bad)) why = Settings.LastError();
        if (!bad.isEmpty())
            why += (why.isEmpty() ? QString() : QStringLiteral("; ")) +
                   QStringLiteral("unreadable values: ") + bad.join(QStringLiteral(", "));
        if (why.isEmpty()) return TReadResult::Ok;
        Log(1, QStringLiteral("Settings damaged: ") + name + QStringLiteral(" - ") + why +
                   QStringLiteral(", defaults kept for what could not be read"));
        return TReadResult::Damaged;
    }

    // Calls the module's Init routine when its subsystem registered one.
    // With unusedIsNoFailure a false result without a reason means the rule
    // does not use the module, which is not logged as a failure.
    bool Init(const QString& name, QObject* module, bool& registered, bool unusedIsNoFailure = false)
    {
        // The true returned for a module without a routine looks like a successful init;
        // registered lets the caller tell the two apart.
        TRuleInitRoutine routine = TRuleInitRoutines::Global().Find(name);
        registered = static_cast<bool>(routine);
        if (!routine) return true;
        QString error;
        bool ok = false;
        try {
            ok = routine(Rule, module, Settings, error);
        } catch (...) {
            ok = false;
            // The text also makes the failure visible under unusedIsNoFailure, which silences only
            // a false result with an empty error.
            error = QStringLiteral("exception");
        }
        if (!ok && !(unusedIsNoFailure && error.isEmpty()))
            Log(1, QStringLiteral("Init ") + name + QStringLiteral(" failed: ") + error);
        return ok;
    }

    // A slot object: made when the slot is empty, then read and initialised.
    void SlotObject(const QString& slot, const std::function<bool()>& create, bool readItself = false)
    {
        // A filled slot ends the step without a read or an init, so a module that is already there
        // keeps its state when the rule is loaded again.
        if (Rule.Slot(slot)) return;
        if (!create()) return;
        QObject* module = Rule.Slot(slot);
        if (!module) return;
        bool registered = false;
        if (readItself) {
            // The options' Init routine reads the options and their hooks.
            if (TRuleInitRoutines::Global().Find(slot)) {
                Init(slot, module, registered);
                return;
            }
            ReadObject(slot, module);
            return;
        }
        ReadObject(slot, module);
        Init(slot, module, registered);
    }

    // Handles the entries of one kind that have no module yet, so a repeated call fills gaps and
    // leaves loaded destinations alone.
    void Destinations(const TKindStep& step)
    {
        TStringList* dests = Rule.DmRuleOptions->Destinations();
        const QString tag = step.Kind->Tag;
        const QString prefix = step.Kind->DestPrefix;
        for (int i = 0; i < dests->Count(); ++i) {
            const QString entry = dests->Get(i);
            if (LeadingKindTag(entry) != tag || dests->Objects(i)) continue;
            // The text before the bracket numbers the module: an entry starting with 3[ and a
            // prefix P give the name P3.
            const QString name = prefix + entry.left(entry.indexOf(QLatin1Char('[')));
            try {
                if (!Rule.CreateDestinationModule(i)) continue;
                auto* module = dynamic_cast<QObject*>(dests->Objects(i));
                QString why;
                // The stored test comes before ReadObject, whose own Missing branch would log that
                // defaults are used, which is not what happens to a destination.
                if (!module)
                    why = QStringLiteral("module not usable");
                else if (!AnyStored(Settings, Rule.RuleIdPath + name, module))
                    why = QStringLiteral("settings not stored");
                else if (ReadObject(name, module) != TReadResult::Ok)
                    why = QStringLiteral("settings damaged");
                // Runs after a clean read and before Init, so the init routine sees whatever this
                // hook has set up.
                if (why.isEmpty() && step.Kind->DestinationLoaded) step.Kind->DestinationLoaded(module);
                bool registered = false;
                // Looked up by prefix, not by name, so P3 and P4 share the routine registered as
                // P.
                if (why.isEmpty() && !Init(prefix, module, registered)) why = QStringLiteral("init failed");
                if (!why.isEmpty()) {
                    // Never deliver with default settings: without its module
                    // the destination fails and the file is tried again.
                    dests->PutObject(i, nullptr);
                    Log(1, QStringLiteral("Destination ") + name + QStringLiteral(" not loaded (") + why +
                               QStringLiteral("): ") + entry);
                }
            } catch (...) {
                // The try block sits inside the loop, so an exception costs this entry its module
                // and the next entry is still handled.
                dests->PutObject(i, nullptr);
                Log(1, QStringLiteral("Destination ") + name + QStringLiteral(" not loaded: ") + entry);
            }
        }
    }

    void Run();

    TDmRule& Rule;
    TJvCustomAppStorage& Settings;
};

// Each step runs on its own, so one broken object leaves the rest of the rule loadable.
template <class F>
void Step(TLoader& loader, const char* what, F&& work)
{
    // Nothing is rethrown, so the caller goes on with its next step and learns of a failure only
    // through the log.
    try {
        work();
    } catch (const std::exception& e) {
        loader.Log(1, QStringLiteral("Load ") + QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                          QString::fromLocal8Bit(e.what()));
    } catch (...) {
        loader.Log(1, QStringLiteral("Load ") + QString::fromLatin1(what) + QStringLiteral(" failed"));
    }
}

// Can run again on a loaded rule: steps that go through SlotObject skip filled slots, while the
// rule options, the advanced options and the schedule are read afresh.
void TLoader::Run()
{
    TDmRule& r = Rule;
    Step(*this, "DmRuleOptions", [&] {
        // Reading empties the destination list; modules already made stay
        // with their entries and are not read again.
        TStringList* dests = r.DmRuleOptions->Destinations();
        // Modules are remembered by entry text, not by index, because the list read from the store
        // may have another order or length.
        std::vector<std::pair<QString, TObject*>> kept;
        const bool owns = dests->OwnsObjects();
        // Ownership is switched off while modules are detached, so that clearing an entry's object
        // does not free the module. Until they are put back, kept holds the pointers.
        dests->SetOwnsObjects(false);
        for (int i = 0; i < dests->Count(); ++i)
            if (TObject* obj = dests->Objects(i)) {
                kept.emplace_back(dests->Get(i), obj);
                dests->PutObject(i, nullptr);
            }
        dests->SetOwnsObjects(owns);
        ReadObject(QStringLiteral("DmRuleOptions"), r.DmRuleOptions);
        for (auto& [text, obj] : kept) {
            // Each module takes the first entry with its text that is still free, so duplicates
            // are shared out: two modules kept for A and a new list A, B, A end up at indexes 0
            // and 2. Once placed, obj is null, which ends the loop and makes the delete below do
            // nothing.
            for (int i = 0; i < dests->Count() && obj; ++i)
                if (dests->Get(i) == text && !dests->Objects(i)) {
                    dests->PutObject(i, obj);
                    obj = nullptr;
                }
            delete obj;  // its entry is gone
        }
        // Applied after the read, so names stored as empty are replaced too; rule 12 without a
        // display name becomes "RuleID 12".
        if (r.DmRuleOptions->GroupName().isEmpty())
            r.DmRuleOptions->SetGroupName(QStringLiteral("Default Group"));
        if (r.DmRuleOptions->DisplayName().isEmpty())
            r.DmRuleOptions->SetDisplayName(QStringLiteral("RuleID ") + QString::number(r.RuleID));
        // A scan time of zero or less leaves the timer at the interval it already has.
        if (r.tmrMRScan && r.DmRuleOptions->ScanTime() > 0)
            r.tmrMRScan->setInterval(r.DmRuleOptions->ScanTime());
    });
    Step(*this, "DmAdvRuleOptions", [&] {
        const QString slot = QStringLiteral("DmAdvRuleOptions");
        // Not done through SlotObject: an existing object is read again, and no init routine is
        // called.
        if (!r.Slot(slot)) r.CreateModule(true, slot, QStringLiteral("TDmAdvRuleOptions"), QString(), kTag);
        if (auto* adv = RuleAdvOptions(r)) {
            ReadObject(slot, adv);
            QString error;
            // The order of the operands matters: FallbackChanged is told of a fallback only when
            // the folder is really unavailable, and its answer decides whether a line is logged.
            // CheckRuleTemporaryPath works with the same state.
            if (!adv->TemporaryPathAvailable(error) && adv->FallbackChanged(true))
                Log(1, error + QStringLiteral(", setting kept; the default folder is used until it is back: ") +
                           RuleTempRoot(r));
        }
    });
    Step(*this, "DmFF",
         [&] { SlotObject(QStringLiteral("DmFF"), [&] { return r.CreateFileFilter(true); }); });
    Step(*this, "DmDF", [&] { SlotObject(QStringLiteral("DmDF"), [&] { return r.CreateDirFilter(true); }); });
    Step(*this, "DatabaseLogger",
         [&] { SlotObject(QStringLiteral("DatabaseLogger"), [&] { return r.CreateDatabaseLogger(true); }); });
    Step(*this, "RunTimeLogger",
         [&] { SlotObject(QStringLiteral("RunTimeLogger"), [&] { return r.CreateRunTimeLogger(true); }); });
    Step(*this, "HotLogger", [&] {
        const QString slot = QStringLiteral("HotLogger");
        // Written out instead of using SlotObject because the default file name has to be set
        // between the read and the init.
        if (r.Slot(slot) || !r.CreateHotLogger(true)) return;
        auto* log = qobject_cast<THotLogger*>(r.Slot(slot));
        if (!log) return;
        ReadObject(slot, log);
        // A blank name gets one per rule: base name App and rule 7 give App.RuleId7.log in the log
        // folder.
        if (log->FileName().trimmed().isEmpty())
            log->SetFileName(RuleLogFolder() + RuleEnv().BaseName + QStringLiteral(".RuleId") +
                             QString::number(r.RuleID) + QStringLiteral(".log"));
        bool registered = false;
        Init(slot, log, registered);
    });
    Step(*this, "DmPSCOptions", [&] {
        SlotObject(
            QStringLiteral("DmPSCOptions"), [&] { return r.CreateDmPSCOptions(true); }, true);
    });
    Step(*this, "DmCMDOptions", [&] {
        SlotObject(
            QStringLiteral("DmCMDOptions"), [&] { return r.CreateDmCMDOptions(true); }, true);
    });
    Step(*this, "SourceTabIndex", [&] {
        r.SourceTabIndex = Settings.ReadInteger(r.RuleIdPath + QStringLiteral("Options\\SourceTabIndex"), 0);
    });
    Step(*this, "DmEvtOptions", [&] {
        SlotObject(
            QStringLiteral("DmEvtOptions"), [&] { return r.CreateDmEventOptions(true); }, true);
    });
    Step(*this, "DmFileMem",
         [&] { SlotObject(QStringLiteral("DmFileMem"), [&] { return r.CreateFileMem(true); }); });
    Step(*this, "DmBackup",
         [&] { SlotObject(QStringLiteral("DmBackup"), [&] { return r.CreateBackup(true); }); });
    Step(*this, "DmPrecondition",
         [&] { SlotObject(QStringLiteral("DmPrecondition"), [&] { return r.CreatePrecondition(true); }); });
    Step(*this, "DmLBI", [&] { SlotObject(QStringLiteral("DmLBI"), [&] { return r.CreateLBI(true); }); });
    Step(*this, "DmDestMem", [&] {
        const QString slot = QStringLiteral("DmDestMem");
        // Written out because the init result is needed afterwards, to set Active.
        if (r.Slot(slot) || !r.CreateDestMem(true)) return;
        QObject* mem = r.Slot(slot);
        if (!mem) return;
        ReadObject(slot, mem);
        bool registered = false;
        const bool ok = Init(slot, mem, registered, true);
        // With a routine registered, Active follows its result and overrides the stored value;
        // without one, the value just read stands. A false result with no reason is not logged but
        // still switches Active off.
        if (registered) Published::Set(mem, QStringLiteral("Active"), ok);
    });

    // From here to the loop below the code runs outside any Step, so an exception would end the
    // rest of the load and be caught in ReadDMZuraDo.
    const QString source = r.DmRuleOptions->Source();
    const QString sourceTag = LeadingKindTag(source);
    if (!KnownTag(sourceTag, true))
        Log(1, QStringLiteral("Unknown source kind: ") + (sourceTag.isEmpty() ? source : sourceTag));
    TStringList* dests = r.DmRuleOptions->Destinations();
    // Only a log line: an entry of an unknown kind matches no step below and stays without a
    // module.
    for (int i = 0; i < dests->Count(); ++i)
        if (!KnownTag(LeadingKindTag(dests->Get(i)), false))
            Log(1, QStringLiteral("Unknown destination kind: ") + dests->Get(i));

    // The source's own module and the other kinds' modules it also uses.
    const QStringList sourceSlots = TDmRule::SourceSlotsForSource(source);
    // Destination steps run for every registered kind and pick out their own entries; source steps
    // run only for slots the configured source uses.
    for (const TKindStep& step : KindSteps()) {
        if (!step.Source) {
            Step(*this, step.Kind->DestPrefix.toLatin1().constData(), [&] { Destinations(step); });
            continue;
        }
        const QString name = step.Kind->SourceSlot;
        if (!sourceSlots.contains(name)) continue;
        // The temporary byte array lives until the whole call has ended, so the name is still
        // valid when Step logs a failure.
        Step(*this, name.toLatin1().constData(),
             [&] { SlotObject(name, [&] { return r.CreateSourceModule(name, true); }); });
    }

    Step(*this, "DmHTTPUser", [&] {
        const QString slot = QStringLiteral("DmHTTPUser");
        if (r.Slot(slot) || !r.CreateDmHTTPUser(true)) return;
        if (QObject* user = r.Slot(slot)) ReadObject(slot, user);
    });
    Step(*this, "DirMasks", [&] {
        r.UpdateDirMasks(0);
        r.UpdateDirMasks(1);
    });
    Step(*this, "ScheduledEvents", [&] {
        const QString slot = QStringLiteral("MRScheduledEvents");
        if (!r.Slot(slot)) r.CreateModule(true, slot, QStringLiteral("TJvScheduledEvents"), QString(), kTag);
        // Read on every load, even when the slot was already filled.
        if (r.Slot(slot)) ReadRuleScheduledEvents(r, Settings);
    });
    // Placed last, so the init routine, which is handed the whole rule, finds the options and the
    // source already loaded.
    Step(*this, "DmChangeNotify",
         [&] { SlotObject(QStringLiteral("DmChangeNotify"), [&] { return r.CreateChangeNotify(true); }); });
}

// Replaces the list in memory with the saved file. Without a logger, with saving off or with no
// readable file, the list stays as it is.
void LoadRunTimeLog(TDmRule& rule)
{
    auto* log = rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    if (!log || !log->Save()) return;
    QFile file(RuleRunTimeLogFile(rule));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    QString text = QString::fromUtf8(file.readAll());
    // Drops the byte order mark that SaveRunTimeLog writes, which would otherwise become part of
    // the first line.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The final newline produces one empty element: "a\r\nb\n" splits into a, b and an empty
    // string, leaving two lines. Only one is removed, so a blank line at the end of the log
    // survives.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // Locked only once the text is parsed, and held from Clear to the last Add, so no other holder
    // of the lock sees a half-filled list.
    TLockedList locked(*log->LogList());
    locked->Clear();
    for (const QString& line : lines) locked->Add(line);
}

void SaveRunTimeLog(TDmRule& rule)
{
    auto* log = rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    if (!log || !log->Save()) return;
    QByteArray data;
    {
        // The lock covers only the copy into data; the disk write happens after it is released and
        // does not hold up logging.
        TLockedList locked(*log->LogList());
        if (locked->Count() == 0) return;  // an empty list leaves the file as it is
        data = QByteArrayLiteral("\xEF\xBB\xBF");
        for (int i = 0; i < locked->Count(); ++i) data += locked->Get(i).toUtf8() + '\n';
    }
    // Written beside and renamed: a crash leaves the previous file whole.
    QSaveFile file(RuleRunTimeLogFile(rule));
    if (!file.open(QIODevice::WriteOnly)) return;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

}  // namespace

// ---------------------------------------------------------------- environment

TRulePersistenceEnv& RulePersistenceEnv()
{
    // A single instance for the process, created on first use. Its values are looked up on each
    // call, so a change affects the paths built afterwards.
    static TRulePersistenceEnv env;
    return env;
}

// The configured folder wins, then Log below the data folder, then the data folder itself. Log is
// not created here: /srv/app gives /srv/app/Log/ if that exists, otherwise /srv/app/. Callers
// append file names directly, so the result must end with a delimiter.
QString RuleLogFolder()
{
    if (!RulePersistenceEnv().LogFolder.isEmpty())
        return LocalPathWithTrailingDelimiter(RulePersistenceEnv().LogFolder);
    // Without a data folder (a host that set none) the private temp folder, never "/".
    const QString data =
        DataFolder().isEmpty() ? GetTempFolder() : LocalPathWithTrailingDelimiter(DataFolder());
    const QString log = data + QStringLiteral("Log/");
    return FolderExists(log) ? log : data;
}

QString RuleRunTimeLogFile(const TDmRule& rule)
{
    // Base name App and rule 7 give App.RuleId7.rtl, or SrvApp.RuleId7.rtl in a service, which
    // keeps the two apart in a shared folder. Load and save both come here, so a changed base name
    // or folder means the old log is no longer found.
    return RuleLogFolder() + (RulePersistenceEnv().Service ? QStringLiteral("Srv") : QString()) +
           RuleEnv().BaseName + QStringLiteral(".RuleId") + QString::number(rule.RuleID) +
           QStringLiteral(".rtl");
}

TRuleInitRoutines& TRuleInitRoutines::Global()
{
    static TRuleInitRoutines routines;
    return routines;
}


// RegisterIfMissing leaves earlier entries in place, so a host that wants its own factory or
// routine must register it before this call.
void RegisterRulePersistenceModules()
{
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.RegisterIfMissing(QStringLiteral("TDmAdvRuleOptions"),
                               [](TDmRule& rule) -> QObject* { return new TDmAdvRuleOptions(&rule); });
    registry.RegisterIfMissing(QStringLiteral("TFileFilter"), [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.RegisterIfMissing(QStringLiteral("TDmDirFilter"),
                               [](TDmRule&) -> QObject* { return new TDmDirFilter; });
    // One call supplies both triggers, so it is made as soon as either of them is missing.
    if (!registry.Find(QStringLiteral("TJvScheduledEvents")) ||
        !registry.Find(QStringLiteral("TdmChangeNotify")))
        RegisterRuleTriggerModules();
    if (!registry.Find(QStringLiteral("TDmDBLoggingUser"))) RegisterDatabaseLogModules();
    RegisterRuleModuleInits();
    TRuleInitRoutines& routines = TRuleInitRoutines::Global();
    routines.RegisterIfMissing(QStringLiteral("DatabaseLogger"),
                               [](TDmRule& rule, QObject*, TJvCustomAppStorage& settings, QString& error) {
                                   if (InitDatabaseLogger(rule, settings)) return true;
                                   // The text is what gets the failure logged with a cause; Init
                                   // prints it after the module's name.
                                   error = QStringLiteral("no database logger");
                                   return false;
                               });
    routines.RegisterIfMissing(QStringLiteral("DmChangeNotify"),
                               [](TDmRule& rule, QObject*, TJvCustomAppStorage&, QString& error) {
                                   if (InitDmChangeNotify(rule)) return true;
                                   error = QStringLiteral("no change notification");
                                   return false;
                               });
}

// Null when the slot is empty or holds another type, so callers have to test the result.
TDmAdvRuleOptions* RuleAdvOptions(const TDmRule& rule)
{
    return qobject_cast<TDmAdvRuleOptions*>(rule.Slot(QStringLiteral("DmAdvRuleOptions")));
}

// Availability is checked on every call, so the result can change between two calls while the
// configured folder disappears or returns. Code that needs one stable folder should keep the
// value.
QString RuleTempRoot(const TDmRule& rule)
{
    QString error;
    if (TDmAdvRuleOptions* adv = RuleAdvOptions(rule);
        adv && adv->TemporaryPathConfigured() && adv->TemporaryPathAvailable(error))
        return adv->TemporaryPath();
    return RuleEnv().TempFolder.isEmpty() ? QDir::tempPath() : RuleEnv().TempFolder;
}

QString RuleDownloadFolder(const TDmRule& rule)
{
    // With root /tmp, base name App and extension .7 this is /tmp/App.7/. The path is only built,
    // not created, and it moves with RuleTempRoot.
    return QDir(RuleTempRoot(rule)).filePath(RuleEnv().BaseName + rule.RuleExt) + QStringLiteral("/");
}

// Returns true on every path: a missing folder does not stop the caller, because RuleTempRoot
// falls back to the default. A line is logged only when FallbackChanged reports a switch in either
// direction.
bool CheckRuleTemporaryPath(TDmRule& rule)
{
    TDmAdvRuleOptions* adv = RuleAdvOptions(rule);
    if (!adv || !adv->TemporaryPathConfigured()) return true;
    QString error;
    const bool missing = !adv->TemporaryPathAvailable(error);
    if (adv->FallbackChanged(missing))
        rule.UpdateLogging(0, 1, kTag,
                           missing ? error + QStringLiteral(", the default folder is used: ") + RuleTempRoot(rule)
                                   : QStringLiteral("Temporary folder available again: ") + adv->TemporaryPath());
    return true;
}

// ---------------------------------------------------------------- load and save

void ReadDMZuraDo(TDmRule& rule, TJvCustomAppStorage* settings, TJvCustomAppStorage* runTime)
{
    // Best effort, and done even when no settings store is given.
    try {
        ForceFolder(TDmAdvRuleOptions::DefaultTemporaryPath());
    } catch (...) {
    }
    // Without a store the rule is not marked as initialised.
    if (!settings) return;
    // Stays set until the state has been synchronised. The catch-all blocks below make sure the
    // reset is reached; an early return or escaping exception in between would leave the rule
    // marked as reading.
    rule.RuleReadingSettings.store(true);
    TLoader loader(rule, *settings);
    try {
        // The rule's hundreds of values come in one query, not one each.
        TJvCustomAppStorage::TReadAhead ahead(*settings, rule.RuleIdPath);
        loader.Run();
    } catch (...) {
        loader.Log(1, QStringLiteral("Load failed"));
    }
    try {
        rule.SyncStateFromOptions();
    } catch (...) {
    }
    rule.RuleReadingSettings.store(false);
    // Set even when steps have failed: it says that a load was attempted, not that everything
    // could be read.
    rule.RuleInitialised.store(true);
    if (!runTime) return;
    // The counter is stored as a signed integer and cast back: 3000000000 is written as
    // -1294967296 and returns as 3000000000. A missing value gives 0.
    Step(loader, "FilesCounter", [&] {
        rule.MRFilesCounter.store(static_cast<quint32>(
            runTime->ReadInteger(rule.RuleIdPath + QStringLiteral("Options\\FilesCounter"), 0)));
    });
    try {
        LoadRunTimeLog(rule);
    } catch (...) {
    }
}

// Loads modules only for entries that lack one, using the rule's current list. The options are not
// read again, so the list must be up to date beforehand.
void ReadRuleDestinations(TDmRule& rule, TJvCustomAppStorage& settings)
{
    TLoader loader(rule, settings);
    for (const TKindStep& step : KindSteps())
        if (!step.Source)
            Step(loader, step.Kind->DestPrefix.toLatin1().constData(), [&] { loader.Destinations(step); });
}

bool WriteDMZuraDo2(TDmRule& rule, TJvCustomAppStorage* runTime, const QString& ruleIdPath)
{
    // The result reports the counter alone. A null store gives false, yet the run-time log is
    // still saved, and a failure there is swallowed.
    const bool counted = runTime && runTime->WriteInteger(ruleIdPath + QStringLiteral("Options\\FilesCounter"),
                                                          static_cast<int>(rule.MRFilesCounter.load()));
    try {
        SaveRunTimeLog(rule);
    } catch (...) {
    }
    return counted;
}

// The caller must pass error empty: the write helper treats any text in it as an earlier failure
// and would skip every object.
bool WriteRuleSettings(TDmRule& rule, TJvCustomAppStorage& settings, QString& error)
{
    TJvCustomAppStorage::TUpdate update(settings);
    if (!update.Active()) {
        error = update.Error();
        return false;
    }
    auto write = [&](const QString& name, const QObject* obj) {
        // The first failure turns all later writes into no-ops and keeps its message. An empty
        // slot writes nothing, so what is stored for it is not replaced by defaults.
        if (!obj || !error.isEmpty()) return;
        if (!settings.WritePersistent(rule.RuleIdPath + name, obj, true))
            error = name + QStringLiteral(": ") + settings.LastError();
    };
    write(QStringLiteral("DmRuleOptions"), rule.DmRuleOptions);
    // A module loaded in Run but absent from this list would be read and never saved, so the two
    // must be changed together.
    for (const char* name : kSlotObjects)
        write(QString::fromLatin1(name), rule.Slot(QString::fromLatin1(name)));
    for (const char* name : kHookNames)
        write(QString::fromLatin1(name), rule.Slot(QString::fromLatin1(name)));
    // Events are the case where slot and storage name may differ, hence the table with both.
    for (const TDmEventKind& kind : kDmEventKinds)
        write(QString::fromLatin1(kind.StorageName), rule.Slot(QString::fromLatin1(kind.Slot)));
    // Covers each source slot that is filled, not only those the current source uses.
    for (const TKindInfo* kind : TKindRegistry::Global().All())
        if (kind->IsSource()) write(kind->SourceSlot, rule.Slot(kind->SourceSlot));
    TStringList* dests = rule.DmRuleOptions->Destinations();
    // The load looks for prefix plus entry number, so objectName has to be that same name. An
    // entry whose module was dropped during the load is skipped, which leaves its stored settings
    // untouched.
    for (int i = 0; i < dests->Count(); ++i)
        if (auto* module = dynamic_cast<QObject*>(dests->Objects(i))) write(module->objectName(), module);
    if (error.isEmpty())
        if (auto* events = rule.SlotAs<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"))) {
            // Written into this store, inside this transaction; the schedule
            // keeps pointing where it was loaded from.
            TJvCustomAppStorage* oldStorage = events->AppStorage();
            const QString oldPath = events->AppStoragePath();
            events->SetAppStorage(&settings);
            events->SetAppStoragePath(rule.RuleIdPath + QStringLiteral("ScheduledEvents"));
            // Caught here so that the schedule gets its own storage and path back even when the
            // save fails.
            try {
                events->SaveEventStates();
            } catch (...) {
                error = QStringLiteral("ScheduledEvents: not written");
            }
            events->SetAppStorage(oldStorage);
            events->SetAppStoragePath(oldPath);
        }
    // Leaves without Commit, so a failed object means none of the writes are committed.
    if (!error.isEmpty()) return false;
    if (!update.Commit()) {
        error = update.Error();
        return false;
    }
    return true;
}
