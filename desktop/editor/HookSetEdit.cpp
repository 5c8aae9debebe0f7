/*
 * Edits a rule's events or commands as working copies and writes them back together. A family
 * describes what differs between the two: the options object, the hook class, the storage names,
 * the switches and how the rule reloads. The constructor opens an edit on the rule and reads the
 * copies from the settings, and the destructor ends that edit. Saving checks that the rule can
 * still be changed, stores everything in one transaction, then makes the rule reload and reports
 * the change.
 */
#include "HookSetEdit.h"

#include "AppStorage.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "UnitTypesRuleOptions.h"

#include <QListWidget>
#include <QSignalBlocker>

namespace {

// Each slot must be known to FindDmEventKind, since its result is used directly. The order must
// also match the UseOn switches in EventHookFamily: the first name belongs to UseOnSuccess, the
// last to UseOnPscError.
QStringList EventNames()
{
    QStringList names;
    // The dialog's order: success first, then error, as the list shows them.
    for (const char* slot :
         {"DmEvtOnSuccess", "DmEvtOnError", "DmEvtOnBKPSuccess", "DmEvtOnBKPError", "DmEvtOnVFSuccess",
          "DmEvtOnVFError", "DmEvtOnFileInUseError", "DmEvtOnNoFileError", "DmEvtOnScan", "DmEvtOnAfterScan",
          "DmEvtOnPscSuccess", "DmEvtOnPscError"})
        names << QString::fromLatin1(FindDmEventKind(QString::fromLatin1(slot))->StorageName);
    return names;
}

}  // namespace

const THookFamily& EventHookFamily()
{
    static const THookFamily family{
        QStringLiteral("DmEvtOptions"),
        [] { return static_cast<QObject*>(new TDmEventOptions); },
        QStringLiteral("TDmEvent"),
        EventNames(),
        {"UseOnSuccess", "UseOnError", "UseOnBKPSuccess", "UseOnBKPError", "UseOnVFSuccess", "UseOnVFError",
         "UseOnFileInUseError", "UseOnNoFileError", "UseOnScan", "UseOnAfterScan", "UseOnPscSuccess",
         "UseOnPscError"},
        QStringLiteral("event setup"),
        [](TDmRule& rule, TJvCustomAppStorage& s) {
            return rule.InitDmEvtOptions(s, rule.RuleIdPath, false);
        },
        true};
    return family;
}

// Names and switches are parallel lists of eleven, so a new command needs an entry at the same
// place in both: "DmCMDBefore" and "UseBefore" are both fifth.
const THookFamily& CommandHookFamily()
{
    static const THookFamily family{
        QStringLiteral("DmCMDOptions"),
        [] { return static_cast<QObject*>(new TDmCMDOptions); },
        QStringLiteral("TDmCommand"),
        {"DmCMDOnScan", "DmCMDNoFileAvailable", "DmCMDFileExists", "DmCMDFileInUse", "DmCMDBefore",
         "DmCMDAfterError", "DmCMDAfterSuccess", "DmCMDBeforeBkp", "DmCMDAfterBkpError",
         "DmCMDAfterBkpSuccess", "DmCMDAfterScan"},
        {"UseOnScan", "UseNoFileAvailable", "UseFileExists", "UseFileInUse", "UseBefore", "UseAfterError",
         "UseAfterSuccess", "UseBeforeBkp", "UseAfterBkpError", "UseAfterBkpSuccess", "UseAfterScan"},
        QStringLiteral("command setup"),
        [](TDmRule& rule, TJvCustomAppStorage& s) {
            return rule.InitDmCMDOptions(s, rule.RuleIdPath, false);
        }};
    return family;
}

// BeginEdit is matched by EndEdit in the destructor, also when loading fails. A failure does not
// throw; it leaves a text in FError, which Save shows instead of writing.
THookSetEdit::THookSetEdit(TDmRule& rule, TJvCustomAppStorage& settings, const THookFamily& family)
    : FRule(rule), FSettings(settings), FFamily(family)
{
    FRule.BeginEdit();
    // An object that was never stored keeps the values it was constructed with, and this is no
    // error. A failed read sets FError but loading goes on, so the last failure is the one kept.
    auto read = [&](QObject* obj, const QString& name) {
        obj->setObjectName(name);
        const QString path = rule.RuleIdPath + name;
        QStringList bad;
        if (RuleObjectStored(settings, path, obj) &&
            !settings.ReadPersistent(path, obj, true, true, {}, &bad))
            FError = name + QStringLiteral(": ") + settings.LastError();
    };
    FOptions.reset(family.MakeOptions());
    read(FOptions.get(), family.OptionsName);
    const TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(family.HookClass);
    for (const QString& name : family.HookNames) {
        QObject* hook = nullptr;
        try {
            // An unregistered class and a constructor that throws both leave hook null and so end
            // in the same message below.
            if (ctor) hook = ctor(rule);
        } catch (...) {
            hook = nullptr;
        }
        if (!hook) {
            FError = QStringLiteral("the module ") + family.HookClass + QStringLiteral(" is not available");
            // A partial set is dropped, so Hooks() gives either one object per name or none.
            FHooks.clear();
            return;
        }
        // Detached from any parent so that FHooks is the sole owner; a QObject parent would delete
        // the hook as well.
        hook->setParent(nullptr);
        FHooks.emplace_back(hook);
        read(hook, name);
    }
}

THookSetEdit::~THookSetEdit()
{
    // The hooks were built with the rule, so they and the options go before the edit on it ends.
    FHooks.clear();
    FOptions.reset();
    FRule.EndEdit();
}

// The pointers are still owned by this object and must not be deleted or kept beyond it.
QList<QObject*> THookSetEdit::Hooks() const
{
    QList<QObject*> out;
    for (const auto& h : FHooks) out << h.get();
    return out;
}

void FillCheckList(QListWidget* list, const QStringList& entries)
{
    const QSignalBlocker block(list);
    list->clear();
    for (int i = 0; i < entries.size(); ++i) {
        auto* item = new QListWidgetItem(entries[i], list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        // The entry's index travels with the item, so TickFromSwitches finds the right switch even
        // if the rows are in another order.
        item->setData(Qt::UserRole, i);
    }
}

void TickFromSwitches(QListWidget* list, const QObject* options, const QStringList& switches)
{
    const QSignalBlocker block(list);
    for (int r = 0; r < list->count(); ++r) {
        QListWidgetItem* item = list->item(r);
        const int i = item->data(Qt::UserRole).toInt();
        // Items whose index has no switch keep their tick state.
        if (i >= 0 && i < switches.size())
            item->setCheckState(Published::Get(options, switches[i]).toBool() ? Qt::Checked : Qt::Unchecked);
    }
}

// Saving goes on at once when no thread runs. Otherwise it goes on only if AskDisableRule returns
// false and a second look finds the threads stopped; in the other cases the person is told here.
bool RuleThreadsIdleForSave(TRuleEditContext& context, TDmRule& rule, QWidget* parent)
{
    if (!rule.ThreadsRunning()) return true;
    if (context.AskDisableRule(parent) || rule.ThreadsRunning()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule is running a cycle; nothing was saved"));
        return false;
    }
    return true;
}

// Every failure returns before Commit with the reason in error. The optional extra step runs after
// the objects but inside the same update, so it succeeds or fails with them; when it returns false
// it has to fill error itself.
bool WriteInOneTransaction(TJvCustomAppStorage& settings,
                           const QList<QPair<QString, const QObject*>>& objects,
                           const std::function<bool(QString& error)>& extra, QString& error)
{
    TJvCustomAppStorage::TUpdate update(settings);
    if (!update.Active()) {
        error = update.Error();
        return false;
    }
    for (const auto& [path, obj] : objects)
        if (!settings.WritePersistent(path, obj)) {
            error = path + QStringLiteral(": ") + settings.LastError();
            return false;
        }
    if (extra && !extra(error)) return false;
    if (!update.Commit()) {
        error = update.Error();
        return false;
    }
    return true;
}

bool THookSetEdit::Save(TRuleEditContext& context, QWidget* parent)
{
    auto fail = [&](const QString& why) {
        EditorPrompt().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("The ") + FFamily.What + QStringLiteral(" could not be saved: ") + why);
        return false;
    };
    if (!Valid()) return fail(FError);
    if (!context.StillEditable(FRule))
        return fail(QStringLiteral("the rule was deleted or is being read again"));
    // The person has already been told in there, so this returns without a second message.
    if (!RuleThreadsIdleForSave(context, FRule, parent)) return false;
    QList<QPair<QString, const QObject*>> objects;
    objects.append({FRule.RuleIdPath + FFamily.OptionsName, FOptions.get()});
    // The constructor added one hook per name in order, so index i pairs an object with its
    // storage name.
    for (int i = 0; i < int(FHooks.size()); ++i)
        objects.append({FRule.RuleIdPath + FFamily.HookNames[i], FHooks[size_t(i)].get()});
    QString error;
    // Held while the write runs, and null for a family that does not ask for it.
    std::shared_ptr<void> note = FFamily.StartupInformation ? context.StartupInformation(false) : nullptr;
    if (!WriteInOneTransaction(FSettings, objects, {}, error)) {
        // Released before fail opens its prompt, so it is not held while the person reads the
        // message.
        note.reset();
        return fail(error);
    }
    note.reset();
    // Stored whole: the rule now reads exactly that, with no cycle on.
    FFamily.Reload(FRule, FSettings);
    // Comes after the reload, when the rule has read the new values.
    context.RuleChanged(FRule);
    return true;
}
