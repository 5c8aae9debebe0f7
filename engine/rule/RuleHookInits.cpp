// The rule's three hook families (events, commands, scripts): reading their
// option objects and keeping exactly the hook objects the options switch on.
//
// A re-run (the editor runs one after every dialog) may meet a cycle that is
// using the hooks. It never reads a hook in place and never frees one that
// a run may hold: every wished hook is read into a fresh object, swapped in
// under the slot lock, and the old one is freed once the runs that were on
// at the swap have ended. The cycle itself goes on undisturbed.

#include "AppStorage.h"
#include "EventOptions.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"

#include <QMetaObject>

namespace {

const QString kEvents = QStringLiteral("[EVENTS]");
const QString kCommand = QStringLiteral("[COMMAND]");
const QString kScript = QStringLiteral("[PSCRIPT]");

struct TCommandMoment {
    bool (TDmCMDOptions::*InUse)() const;
    const char* Slot;
};

// The eleven command moments: switch, and the slot that is also the
// command's storage name.
const TCommandMoment kCommandMoments[] = {
    {&TDmCMDOptions::UseOnScan, "DmCMDOnScan"},
    {&TDmCMDOptions::UseNoFileAvailable, "DmCMDNoFileAvailable"},
    {&TDmCMDOptions::UseFileExists, "DmCMDFileExists"},
    {&TDmCMDOptions::UseFileInUse, "DmCMDFileInUse"},
    {&TDmCMDOptions::UseBefore, "DmCMDBefore"},
    {&TDmCMDOptions::UseAfterError, "DmCMDAfterError"},
    {&TDmCMDOptions::UseAfterSuccess, "DmCMDAfterSuccess"},
    {&TDmCMDOptions::UseBeforeBkp, "DmCMDBeforeBkp"},
    {&TDmCMDOptions::UseAfterBkpError, "DmCMDAfterBkpError"},
    {&TDmCMDOptions::UseAfterBkpSuccess, "DmCMDAfterBkpSuccess"},
    {&TDmCMDOptions::UseAfterScan, "DmCMDAfterScan"},
};

QString FlagText(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// A fresh options object of type T read from path; what cannot be read keeps
// its default and is logged.
template <class T>
T* ReadFreshOptions(TDmRule& rule, TJvCustomAppStorage& settings, const QString& path, const QString& tag)
{
    auto* fresh = new T(&rule);
    fresh->setObjectName(path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1));
    QStringList bad;
    const bool ok = settings.ReadPersistent(path, fresh, true, true, {}, &bad);
    if (!ok || !bad.isEmpty())
        rule.UpdateLogging(0, 1, tag,
                           QStringLiteral("Settings damaged: ") + fresh->objectName() + QStringLiteral(" - ") +
                               (ok ? QStringLiteral("unreadable values: ") + bad.join(QStringLiteral(", "))
                                   : settings.LastError()) +
                               QStringLiteral(", defaults kept for what could not be read"));
    return fresh;
}

}  // namespace

QObject* TDmRule::ReadHookObject(TJvCustomAppStorage& settings, const QString& path, const QString& className,
                                 const QString& name, const QString& tag, bool force)
{
    QObject* module = nullptr;
    try {
        if (TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(className)) module = ctor(*this);
    } catch (...) {
        module = nullptr;
    }
    if (!module) {
        UpdateLogging(0, 1, tag,
                      QStringLiteral("Create ") + name + QStringLiteral(": module ") + className +
                          QStringLiteral(" not available"));
        return nullptr;
    }
    module->setObjectName(name);
    const QString where = path + name;
    QString why;
    bool stored = true;
    try {
        if (!RuleObjectStored(settings, where, module)) {
            stored = false;
            why = QStringLiteral("settings not stored");
        } else {
            QStringList bad;
            if (!settings.ReadPersistent(where, module, true, true, {}, &bad)) why = settings.LastError();
            if (!bad.isEmpty())
                why += (why.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("unreadable values: ") +
                       bad.join(QStringLiteral(", "));
        }
    } catch (...) {
        why = QStringLiteral("exception while reading");
    }
    if (why.isEmpty()) return module;
    if (force) {
        // The editor's pass: the dialog needs the object, defaults and all.
        if (stored)
            UpdateLogging(0, 1, tag,
                          QStringLiteral("Settings damaged: ") + name + QStringLiteral(" - ") + why +
                              QStringLiteral(", defaults kept for what could not be read"));
        return module;
    }
    // Switched on but unusable: the slot stays empty rather than acting on
    // settings nobody made.
    UpdateLogging(0, 1, tag, name + QStringLiteral(" not loaded (") + why + QStringLiteral("), switched on but left out"));
    delete module;
    return nullptr;
}

bool TDmRule::InitDmEvtOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force)
{
    if (!DmEvtOptions()) return false;
    FreeRetiredModules();
    auto* options = ReadFreshOptions<TDmEventOptions>(*this, AppDBStorage, Path + QStringLiteral("DmEvtOptions"), kEvents);
    for (const TDmEventKind& kind : kDmEventKinds) {
        const QString slot = QString::fromLatin1(kind.Slot);
        const bool wish = (options->*kind.InUse)() || Force;
        QObject* event = wish ? ReadHookObject(AppDBStorage, Path, QStringLiteral("TDmEvent"),
                                               QString::fromLatin1(kind.StorageName), kEvents, Force)
                              : nullptr;
        // The event's own mail module takes the mail settings, where the
        // event has one.
        if (event && event->metaObject()->indexOfMethod("InitDmSMTPEvt()") >= 0)
            QMetaObject::invokeMethod(event, "InitDmSMTPEvt", Qt::DirectConnection);
        ReplaceSlot(slot, event);
    }
    // The options last: a run that sees the new switches finds the new events.
    ReplaceSlot(QStringLiteral("DmEvtOptions"), options);
    UpdateLogging(0, 10, kEvents, QStringLiteral("InitDmEvtOptions Successful"));
    return true;
}

bool TDmRule::InitDmCMDOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force)
{
    if (!DmCMDOptions()) return false;
    FreeRetiredModules();
    auto* options = ReadFreshOptions<TDmCMDOptions>(*this, AppDBStorage, Path + QStringLiteral("DmCMDOptions"), kCommand);
    for (const TCommandMoment& moment : kCommandMoments) {
        const QString slot = QString::fromLatin1(moment.Slot);
        const bool wish = (options->*moment.InUse)() || Force;
        UpdateLogging(0, 10, kCommand, QStringLiteral("CreateDmCommand( ") + FlagText(wish) + QStringLiteral(" )"));
        ReplaceSlot(slot, wish ? ReadHookObject(AppDBStorage, Path, QStringLiteral("TDmCommand"), slot, kCommand, Force)
                               : nullptr);
    }
    ReplaceSlot(QStringLiteral("DmCMDOptions"), options);
    UpdateLogging(0, 10, kCommand, QStringLiteral("InitDmCMDOptions Successful"));
    return true;
}

bool TDmRule::InitDmPSCOptions(TJvCustomAppStorage& AppDBStorage, const QString& Path, bool Force)
{
    // The script options stay the same object: they carry the run's script
    // variables, which scripts and commands of a running cycle share.
    TDmPSCOptions* options = DmPSCOptions();
    if (!options) return false;
    FreeRetiredModules();
    AppDBStorage.ReadPersistent(Path + QStringLiteral("DmPSCOptions"), options);
    QString info, errInfo;
    options->DmPSCVar()->UpdateUserParams(TFileContents::umOnStartup, info, errInfo);
    if (!info.isEmpty()) UpdateLogging(0, 3, kScript, info);
    if (!errInfo.isEmpty()) UpdateLogging(0, 1, kScript, errInfo);
    for (const TDmPSCHook& hook : kDmPSCHooks) {
        const QString slot = QString::fromLatin1(hook.Slot);
        const bool wish = (options->*hook.InUse)() || Force;
        UpdateLogging(0, 10, kScript, QStringLiteral("CreateDmPSC( ") + FlagText(wish) + QStringLiteral(" )"));
        QObject* module = wish ? ReadHookObject(AppDBStorage, Path, QStringLiteral("TDmPSC"), slot, kScript, Force)
                               : nullptr;
        if (module)
            if (TStringList* script = Published::StringList(module, QStringLiteral("ScriptList"));
                script && script->Count() == 0)
                for (const QString& line : DmPSCTemplateScript()) script->Add(line);
        ReplaceSlot(slot, module);
    }
    UpdateLogging(0, 10, kScript, QStringLiteral("InitDmPSCOptions Successful"));
    return true;
}

void TDmRule::ClearDmEventErrorOnceList()
{
    TDmEventOptions* options = DmEvtOptions();
    if (!options) return;
    for (const TDmEventKind& kind : kDmEventKinds) {
        if (!(options->*kind.InUse)()) continue;
        // A switch may be on while its event is missing.
        if (auto* event = SlotAs<IRuleEvent>(QString::fromLatin1(kind.Slot))) event->ClearErrorOnceList();
    }
    UpdateLogging(0, 10, kEvents, QStringLiteral("ClearDmEventErrorOnceList Successful"));
}

void RegisterRuleHookInits()
{
    TRuleInitRoutines& routines = TRuleInitRoutines::Global();
    routines.RegisterIfMissing(QStringLiteral("DmEvtOptions"),
                               [](TDmRule& rule, QObject*, TJvCustomAppStorage& settings, QString& error) {
                                   if (rule.InitDmEvtOptions(settings, rule.RuleIdPath, false)) return true;
                                   error = QStringLiteral("no event options");
                                   return false;
                               });
    routines.RegisterIfMissing(QStringLiteral("DmCMDOptions"),
                               [](TDmRule& rule, QObject*, TJvCustomAppStorage& settings, QString& error) {
                                   if (rule.InitDmCMDOptions(settings, rule.RuleIdPath, false)) return true;
                                   error = QStringLiteral("no command options");
                                   return false;
                               });
    routines.RegisterIfMissing(QStringLiteral("DmPSCOptions"),
                               [](TDmRule& rule, QObject*, TJvCustomAppStorage& settings, QString& error) {
                                   if (rule.InitDmPSCOptions(settings, rule.RuleIdPath, false)) return true;
                                   error = QStringLiteral("no script options");
                                   return false;
                               });
}
