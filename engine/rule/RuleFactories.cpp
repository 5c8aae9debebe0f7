// Making and freeing a rule's worker modules and option objects in their
// named slots. Modules of kinds whose subsystem registered no constructor
// are reported and leave the slot empty.

#include "EventOptions.h"
#include "KindRegistry.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

namespace {

QString FlagText(bool create)
{
    return create ? QStringLiteral("True") : QStringLiteral("False");
}

// A module object that is also a string-list object (what a destination entry holds).
class TModuleHolder : public TObject {
public:
    // Takes over the module: the destination list stores a TObject per entry, and this wraps a
    // module that is no TObject itself.
    explicit TModuleHolder(QObject* module) : Module(module) {}
    // Deleting the holder deletes the module with it, so no one else may delete a module once it
    // sits in a holder.
    ~TModuleHolder() override { delete Module; }
    QObject* Module;
};

}  // namespace

// Returns null for an unknown name; find is used because operator[] would add an empty entry. The
// lock covers the lookup alone, not the use of the returned pointer afterwards. For objects that a
// run may still hold, the delay in RetireModule does that job.
QObject* TDmRule::Slot(const QString& slotName) const
{
    std::lock_guard lock(FSlotLock);
    auto it = FSlots.find(slotName);
    return it == FSlots.end() ? nullptr : it->second;
}

// Overwrites the entry without freeing what was there, so the slot must be empty. CreateModule
// sees to this by returning early when Slot finds an object.
void TDmRule::StoreSlot(const QString& slotName, QObject* module)
{
    std::lock_guard lock(FSlotLock);
    FSlots[slotName] = module;
}

// An empty slot counts as success, so freeing the same name twice is harmless. True does not prove
// that the object is gone: RetireModule may have queued it for a run that is still on.
bool TDmRule::FreeSlot(const QString& slotName)
{
    QObject* module = nullptr;
    {
        // Out of the slot first: no one finds it there any more, and a failing
        // destructor leaves no dangling pointer behind.
        std::lock_guard lock(FSlotLock);
        auto it = FSlots.find(slotName);
        if (it == FSlots.end()) return true;
        module = it->second;
        FSlots.erase(it);
    }
    try {
        // Called after the slot lock is released, because RetireModule takes FCsMR or FSlotLock
        // itself. Taking FCsMR while holding FSlotLock would reverse the order used in ReplaceSlot
        // and could deadlock.
        RetireModule(module);
    } catch (...) {
        return false;
    }
    return true;
}

// Swaps in a new object, or empties the slot when module is null, and hands the old object to
// RetireModule. Readers find either the old or the new object, with no gap in between.
void TDmRule::ReplaceSlot(const QString& slotName, QObject* module)
{
    QObject* old = nullptr;
    {
        // The rule's lock too: the report reads the slots under it, from any thread.
        std::lock_guard rule(FCsMR);
        // Lock order is FCsMR first, then FSlotLock; code that needs both has to keep it.
        std::lock_guard lock(FSlotLock);
        auto it = FSlots.find(slotName);
        if (it != FSlots.end()) old = it->second;
        // Putting the same object back must stop here, or it would be retired and later deleted
        // while the slot still points to it. Null on an empty slot ends here too.
        if (old == module) return;
        if (module)
            FSlots[slotName] = module;
        else if (it != FSlots.end())
            FSlots.erase(it);
    }
    // Both locks are released by now, and the swap is done before RetireModule reads the run
    // numbers, which its decision depends on.
    RetireModule(old);
}

// Deletes a module that has already left its slot, or queues it in FRetired while a source or
// destination run is on. FreeRetiredModules empties that queue later. Null is accepted, so
// ReplaceSlot need not test whether there was an old object.
void TDmRule::RetireModule(QObject* module)
{
    if (!module) return;
    // Read after the object left its slot: a run that starts now finds the
    // slot's new content, a run on now may still hold this object.
    const quint64 source = SourceThread.CurrentRun();
    const quint64 destination = DestinationThread.CurrentRun();
    // Zero means that no run is on in that thread. With both at zero no run can hold the object,
    // and it goes at once, under the rule's lock so that a report reading modules under that lock
    // is not caught halfway.
    if (source == 0 && destination == 0) {
        std::lock_guard rule(FCsMR);
        delete module;
        return;
    }
    {
        std::lock_guard lock(FSlotLock);
        // Both run numbers are kept as the condition for freeing. With source 7 and destination 0,
        // the object waits until the source thread has finished run 7, and the destination thread
        // does not matter.
        FRetired.push_back({module, source, destination});
    }
    UpdateLogging(0, 10, QStringLiteral("[RULE]"),
                  QStringLiteral("Module ") + module->objectName() +
                      QStringLiteral(" replaced while the rule runs, freed after the run"));
}

// Frees the queued objects whose runs have ended and leaves the others for a later call. Nothing
// here waits for a run, so a queued object lives on until someone calls this again; the hook inits
// do so before they read new objects.
void TDmRule::FreeRetiredModules()
{
    // Read before the queue is walked: a run that ends after this point merely leaves its objects
    // for the next call.
    const quint64 sourceDone = SourceThread.FinishedRuns();
    const quint64 destinationDone = DestinationThread.FinishedRuns();
    // Objects are collected first and deleted after the slot lock is released, so their
    // destructors do not run under it and FCsMR is not requested while it is held.
    std::vector<QObject*> free;
    {
        std::lock_guard lock(FSlotLock);
        // Compacts the queue in place: keep marks where the next surviving entry goes. With
        // entries A, B, C and only B still in use, A and C move to the free list, B is copied to
        // the front, and the erase drops the two places behind it.
        auto keep = FRetired.begin();
        for (auto it = FRetired.begin(); it != FRetired.end(); ++it) {
            if ((it->SourceRun == 0 || sourceDone >= it->SourceRun) &&
                (it->DestinationRun == 0 || destinationDone >= it->DestinationRun))
                free.push_back(it->Module);
            else
                *keep++ = *it;
        }
        FRetired.erase(keep, FRetired.end());
    }
    std::lock_guard rule(FCsMR);
    for (QObject* module : free) {
        // Caught per object, so that one failing destructor does not keep the rest from being
        // freed.
        try {
            delete module;
        } catch (...) {
        }
    }
}

// The common path behind the Create methods for named slots: create false empties the slot, create
// true fills it if it is empty. The result is true when the slot ends up as asked, including when
// nothing had to be done.
bool TDmRule::CreateModule(bool create, const QString& slotName, const QString& className,
                           const QString& logText, const QString& tag)
{
    // The log text brings the opening parenthesis and this line closes it: "CreateLBI( " with
    // create true gives "CreateLBI( True )". An empty text suppresses this line, but not the
    // failure message further down.
    if (!logText.isEmpty()) UpdateLogging(0, 10, tag, logText + FlagText(create) + QStringLiteral(" )"));
    if (!create) return FreeSlot(slotName);
    // An occupied slot is left as it is: its class is not compared with className, and the object
    // is not reset.
    if (Slot(slotName)) return true;
    QObject* module = nullptr;
    try {
        // The order decides who builds a class. The names up to TDmDelete are built here even if a
        // constructor is registered for them; then the registry is asked; TFileFilter and
        // TDmDirFilter are the fallback when it has none.
        if (className == QLatin1String("TDmEventOptions"))
            module = new TDmEventOptions(this);
        else if (className == QLatin1String("TDmCMDOptions"))
            module = new TDmCMDOptions(this);
        else if (className == QLatin1String("TDmPSCOptions"))
            module = new TDmPSCOptions(this);
        else if (className == QLatin1String("THotLogger"))
            module = new THotLogger(this);
        else if (className == QLatin1String("TRunTimeLogger"))
            module = new TRunTimeLogger(this);
        else if (className == QLatin1String("TDatabaseLogger"))
            module = new TDatabaseLogger(this);
        else if (className == QLatin1String("TDmHTTPUser"))
            module = new TDmHTTPUser(this);
        else if (className == QLatin1String("TDmDelete"))
            module = new TDmDelete(this);
        else if (TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(className))
            // A subsystem's own constructor wins over the plain filters below.
            module = ctor(*this);
        else if (className == QLatin1String("TFileFilter"))
            module = new TFileFilter(this);
        else if (className == QLatin1String("TDmDirFilter"))
            module = new TDmDirFilter(this);
    } catch (...) {
        // A constructor that throws is treated like a class nobody can build: one message, false,
        // and an empty slot.
        module = nullptr;
    }
    if (!module) {
        UpdateLogging(0, 1, tag.isEmpty() ? QStringLiteral("[RULE]") : tag,
                      QStringLiteral("Create ") + slotName + QStringLiteral(": module ") + className +
                          QStringLiteral(" not available"));
        return false;
    }
    // A name set by the constructor is kept. Naming comes before storing, so another thread that
    // finds the module in the slot also finds its name.
    if (module->objectName().isEmpty()) module->setObjectName(slotName);
    StoreSlot(slotName, module);
    return true;
}

// Looks up class, log text and tag by the slot name. Freeing works for a slot no source kind
// claims, while creating one is reported and refused.
bool TDmRule::CreateSourceModule(const QString& slotName, bool create)
{
    const TKindInfo* kind = TKindRegistry::Global().FindSourceSlot(slotName);
    if (!kind) {
        if (!create) return FreeSlot(slotName);
        UpdateLogging(0, 1, QStringLiteral("[RULE]"),
                      QStringLiteral("Create ") + slotName + QStringLiteral(": no source kind has this module"));
        return false;
    }
    return CreateModule(create, kind->SourceSlot, kind->SourceClass, kind->SourceCreateLog, kind->SourceLogTag);
}

bool TDmRule::CreateFileFilter(bool create)
{
    return CreateModule(create, QStringLiteral("DmFF"), QStringLiteral("TFileFilter"),
                        QStringLiteral("CreateFileFilter( "), QStringLiteral("[FILEFILTER]"));
}

bool TDmRule::CreateDirFilter(bool create)
{
    return CreateModule(create, QStringLiteral("DmDF"), QStringLiteral("TDmDirFilter"),
                        QStringLiteral("CreateDirFilter( "), QStringLiteral("[DIRFILTER]"));
}

bool TDmRule::CreateDmEventOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmEvtOptions"), QStringLiteral("TDmEventOptions"),
                        QStringLiteral("CreateDmEventOptions( "), QStringLiteral("[EVENTS]"));
}

bool TDmRule::CreateDmPSCOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmPSCOptions"), QStringLiteral("TDmPSCOptions"),
                        QStringLiteral("CreateDmPSCOptions( "), QStringLiteral("[PSCRIPT]"));
}

bool TDmRule::CreateDmCMDOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmCMDOptions"), QStringLiteral("TDmCMDOptions"),
                        QStringLiteral("CreateDmCMDOptions( "), QStringLiteral("[COMMAND]"));
}

bool TDmRule::CreateDmHTTPUser(bool create)
{
    return CreateModule(create, QStringLiteral("DmHTTPUser"), QStringLiteral("TDmHTTPUser"),
                        QStringLiteral("CreateDmHTTPUser( "), QStringLiteral("[HTTP]"));
}

// From here to CreateChangeNotify the classes are not among those CreateModule builds itself, so
// creating them succeeds only after a subsystem has registered a constructor. Freeing needs no
// registration.
bool TDmRule::CreateLBI(bool create)
{
    return CreateModule(create, QStringLiteral("DmLBI"), QStringLiteral("TDmLBI"),
                        QStringLiteral("CreateLBI( "), QStringLiteral("[LBI]"));
}

bool TDmRule::CreateDestMem(bool create)
{
    return CreateModule(create, QStringLiteral("DmDestMem"), QStringLiteral("TDmDestMem"),
                        QStringLiteral("CreateDestMem( "), QStringLiteral("[DSTMEM]"));
}

bool TDmRule::CreateFileMem(bool create)
{
    return CreateModule(create, QStringLiteral("DmFileMem"), QStringLiteral("TDmFileMem"),
                        QStringLiteral("CreateFileMem( "), QStringLiteral("[FILEMEM]"));
}

bool TDmRule::CreatePrecondition(bool create)
{
    return CreateModule(create, QStringLiteral("DmPrecondition"), QStringLiteral("TDmPrecondition"),
                        QStringLiteral("CreatePrecondition( "), QStringLiteral("[PRECOND]"));
}

bool TDmRule::CreateBackup(bool create)
{
    return CreateModule(create, QStringLiteral("DmBackup"), QStringLiteral("TDmBackup"),
                        QStringLiteral("CreateBACKUP( "), QStringLiteral("[BACKUP]"));
}

bool TDmRule::CreateChangeNotify(bool create)
{
    return CreateModule(create, QStringLiteral("DmChangeNotify"), QStringLiteral("TdmChangeNotify"),
                        QStringLiteral("CreateChangeNotify( "), QStringLiteral("[CNOTIFY]"));
}

// The three logger methods pass an empty log text, so making or freeing a logger writes no line of
// its own; the tag still serves the failure message.
bool TDmRule::CreateDatabaseLogger(bool create)
{
    return CreateModule(create, QStringLiteral("DatabaseLogger"), QStringLiteral("TDatabaseLogger"),
                        QString(), QStringLiteral("[DBLOG]"));
}

bool TDmRule::CreateRunTimeLogger(bool create)
{
    return CreateModule(create, QStringLiteral("RunTimeLogger"), QStringLiteral("TRunTimeLogger"), QString(),
                        QStringLiteral("[RTLOG]"));
}

bool TDmRule::CreateHotLogger(bool create)
{
    return CreateModule(create, QStringLiteral("HotLogger"), QStringLiteral("THotLogger"), QString(),
                        QStringLiteral("[HOTLOG]"));
}

bool TDmRule::CreateDmEvent(bool create, const QString& name)
{
    // An event lives in its kind's slot under its storage name, whichever
    // of the two spellings the caller used.
    const TDmEventKind* kind = FindDmEventKind(name);
    // A name that matches no event kind is used as the slot name unchanged.
    const QString slot = kind ? QString::fromLatin1(kind->Slot) : name;
    const bool ok = CreateModule(create, slot, QStringLiteral("TDmEvent"), QString(), QStringLiteral("[EVENTS]"));
    // CreateModule names a nameless module after its slot, but an event goes by its storage name,
    // which is also where InitDmEvtOptions reads its settings. The name is set again even if the
    // event already existed.
    if (create && ok && kind)
        if (QObject* module = Slot(slot)) module->setObjectName(QString::fromLatin1(kind->StorageName));
    return ok;
}

bool TDmRule::CreateDmCommand(bool create, const QString& name)
{
    return CreateModule(create, name, QStringLiteral("TDmCommand"), QStringLiteral("CreateDmCommand( "),
                        QStringLiteral("[COMMAND]"));
}

bool TDmRule::CreateDmPSC(bool create, const QString& name)
{
    const bool ok = CreateModule(create, name, QStringLiteral("TDmPSC"), QStringLiteral("CreateDmPSC( "),
                                 QStringLiteral("[PSCRIPT]"));
    // Sets the name even where the constructor chose another, which CreateModule alone would have
    // kept.
    if (create && ok)
        if (QObject* module = Slot(name)) module->setObjectName(name);
    return ok;
}

bool TDmRule::FreeDmEvents()
{
    bool ok = true;
    // The call stands left of && on purpose: with ok first, one failure would short-circuit the
    // rest and leave the remaining events in their slots.
    for (const TDmEventKind& kind : kDmEventKinds) ok = CreateDmEvent(false, QString::fromLatin1(kind.Slot)) && ok;
    return ok;
}

// Makes the module for one entry of the destination list. It is stored with the entry, not in
// FSlots, so Slot does not find it and it lives as long as the entry keeps it. An index out of
// range returns false without a message.
bool TDmRule::CreateDestinationModule(int index)
{
    TStringList* dests = DmRuleOptions->Destinations();
    if (index < 0 || index >= dests->Count()) return false;
    const QString text = dests->Get(index);
    const TKindInfo* kind = TKindRegistry::Global().Find(LeadingKindTag(text));
    // The id is the text before the first bracket: an entry beginning "7[" gives "7", which
    // DestPrefix then precedes in the module name. Without a bracket indexOf returns -1, and left
    // then yields the whole text.
    const QString id = text.left(text.indexOf(QLatin1Char('[')));
    if (kind && kind->IsDestination()) {
        // An entry that already has its object is left alone, so repeated calls do not replace a
        // module.
        if (dests->Objects(index)) return true;
        const QString name = kind->DestPrefix + id;
        TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(kind->DestClass);
        QObject* module = nullptr;
        try {
            if (ctor) module = ctor(*this);
        } catch (...) {
            module = nullptr;
        }
        if (!module) {
            UpdateLogging(0, 1, QStringLiteral("[RULE]"),
                          QStringLiteral("Create ") + name + QStringLiteral(": module ") +
                              kind->DestClass + QStringLiteral(" not available"));
            return false;
        }
        module->setObjectName(name);
        // The entry owns its module; a module that is a string-list object
        // itself is held directly, any other through a holder.
        TObject* asObject = dynamic_cast<TObject*>(module);
        dests->PutObject(index, asObject ? asObject : new TModuleHolder(module));
        return true;
    }
    // Also reached for a known kind that cannot serve as a destination.
    UpdateLogging(0, 1, QStringLiteral("[RULE]"), QStringLiteral("Unknown destination kind: ") + text);
    return false;
}

QStringList TDmRule::SourceSlotsForSource(const QString& source)
{
    // The kind's own slot comes first, followed by the further slots it uses. An unknown tag or a
    // kind that is no source gives an empty list.
    const TKindInfo* kind = TKindRegistry::Global().Find(LeadingKindTag(source));
    if (!kind || !kind->IsSource()) return {};
    return QStringList{kind->SourceSlot} + kind->FurtherSourceSlots;
}

TDmEventOptions* TDmRule::DmEvtOptions() const
{
    // The cast yields null for an empty slot as well as for an object of another type, so callers
    // have to test the result.
    return qobject_cast<TDmEventOptions*>(Slot(QStringLiteral("DmEvtOptions")));
}

// An object in the DmPSCVar slot takes precedence over the variables carried by the script
// options. Null comes back only when neither is there.
TDmPSCVar* TDmRule::PSCVar() const
{
    if (auto* vars = qobject_cast<TDmPSCVar*>(Slot(QStringLiteral("DmPSCVar")))) return vars;
    TDmPSCOptions* psc = DmPSCOptions();
    return psc ? psc->DmPSCVar() : nullptr;
}

TDmCMDOptions* TDmRule::DmCMDOptions() const
{
    return qobject_cast<TDmCMDOptions*>(Slot(QStringLiteral("DmCMDOptions")));
}

TDmPSCOptions* TDmRule::DmPSCOptions() const
{
    return qobject_cast<TDmPSCOptions*>(Slot(QStringLiteral("DmPSCOptions")));
}

// Meant for the time after both threads have ended: RetireModule then deletes at once instead of
// queueing. In the source loop, the first pass takes the kinds that list further slots and the
// second pass those without.
void TDmRule::FreeAllModules()
{
    // Source modules, then backup, precondition, memories, load balancing,
    // event options and events, change notification, scripts, commands,
    // filters, loggers (the order of the rule's destruction).
    // A source that also uses another kind's module goes before that one.
    for (bool further : {true, false})
        for (const TKindInfo* kind : TKindRegistry::Global().All())
            if (kind->IsSource() && kind->FurtherSourceSlots.isEmpty() != further)
                CreateSourceModule(kind->SourceSlot, false);
    CreateBackup(false);
    CreatePrecondition(false);
    CreateFileMem(false);
    CreateDestMem(false);
    CreateLBI(false);
    CreateDmEventOptions(false);
    FreeDmEvents();
    CreateChangeNotify(false);
    CreateDmPSCOptions(false);
    for (const char* name : {"DmPSCOnScan", "DmPSCAfterScan", "DmPSCOnBackup", "DmPSCOnCommand",
                             "DmPSCOnDestination", "DmPSCOnDestinations", "DmPSCOnFTPGet", "DmPSCOnTempFile"})
        CreateDmPSC(false, QString::fromLatin1(name));
    CreateDmCMDOptions(false);
    for (const char* name : {"DmCMDOnScan", "DmCMDNoFileAvailable", "DmCMDFileExists", "DmCMDFileInUse",
                             "DmCMDBefore", "DmCMDAfterError", "DmCMDAfterSuccess", "DmCMDBeforeBkp",
                             "DmCMDAfterBkpError", "DmCMDAfterBkpSuccess", "DmCMDAfterScan"})
        CreateDmCommand(false, QString::fromLatin1(name));
    CreateDmHTTPUser(false);
    // There is no Create method for this slot, so it is freed directly and without a log line.
    FreeSlot(QStringLiteral("DmDelete"));
    CreateFileFilter(false);
    CreateDirFilter(false);
    // Loggers last but one, so the frees above are still logged.
    CreateDatabaseLogger(false);
    CreateRunTimeLogger(false);
    CreateHotLogger(false);
    // The rule's claim on the shared database log goes after its own logger:
    // no line of this rule can reach the shared module any more.
    FreeSlot(QStringLiteral("DmDBLoggingUser"));
    // Whatever else a subsystem put into a slot.
    std::map<QString, QObject*> rest;
    {
        // The map is emptied under the lock and the objects are deleted outside it, so a
        // destructor that looks up a slot finds none instead of a dangling pointer. These deletes
        // bypass RetireModule, which is why no run may be on here.
        std::lock_guard lock(FSlotLock);
        rest.swap(FSlots);
    }
    for (auto& entry : rest) delete entry.second;
    // The threads have ended: nothing holds a replaced object any more.
    FreeRetiredModules();
    // The destination modules go with the options (children of the rule).
    DmRuleOptions->Destinations()->Clear();
}
