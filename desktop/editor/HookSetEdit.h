#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TDmRule;
class TJvCustomAppStorage;
class TRuleEditContext;

// What one family of a rule's hooks is: its switches object, the class of
// its hooks and their storage names in dialog order, and the rule's Init
// routine that reads them back from the store.
struct THookFamily {
    QString OptionsName;  // "DmEvtOptions"
    std::function<QObject*()> MakeOptions;
    QString HookClass;      // "TDmEvent"
    QStringList HookNames;  // storage names, in the dialog's order
    QStringList Switches;   // the options' switch of each, in the same order
    QString What;           // "event setup", for the messages
    std::function<bool(TDmRule&, TJvCustomAppStorage&)> Reload;  // Init with Force off
    bool StartupInformation = false;  // the start-up information window while Save writes
};
const THookFamily& EventHookFamily();
const THookFamily& CommandHookFamily();

// The dialog's copies of one hook family: the options and every hook, each
// made through the rule's module registry and read from the store, so the
// rule's own objects are never edited nor made while the dialog is open.
class THookSetEdit {
public:
    THookSetEdit(TDmRule& rule, TJvCustomAppStorage& settings, const THookFamily& family);
    ~THookSetEdit();
    THookSetEdit(const THookSetEdit&) = delete;
    THookSetEdit& operator=(const THookSetEdit&) = delete;

    // False (with Error) when a copy could not be made.
    bool Valid() const { return FError.isEmpty(); }
    const QString& Error() const { return FError; }
    QObject* Options() const { return FOptions.get(); }
    template <class T>
    T* OptionsAs() const
    {
        return qobject_cast<T*>(FOptions.get());
    }
    QList<QObject*> Hooks() const;
    template <class T>
    QList<T*> HooksAs() const
    {
        QList<T*> out;
        for (const auto& h : FHooks) out << qobject_cast<T*>(h.get());
        return out;
    }

    // Writes the options and every hook in one transaction, then, with both
    // of the rule's threads idle, lets the rule read them back (Init with
    // Force off). A running cycle first gets the active-rule question; No
    // refuses the save. False with the reason shown when nothing was saved.
    bool Save(TRuleEditContext& context, QWidget* parent);

private:
    TDmRule& FRule;
    TJvCustomAppStorage& FSettings;
    const THookFamily& FFamily;
    std::unique_ptr<QObject> FOptions;
    std::vector<std::unique_ptr<QObject>> FHooks;
    QString FError;
};

class QListWidget;
// Fills a check list: one checkable entry per text, its index in Qt::UserRole.
void FillCheckList(QListWidget* list, const QStringList& entries);
// Ticks each entry from its switch in options (signals blocked).
void TickFromSwitches(QListWidget* list, const QObject* options, const QStringList& switches);

// Save's guard for every rule setup: true when neither of the rule's threads
// runs, after the active-rule question when one did (its No, or a disable
// that did not end the cycle: false).
bool RuleThreadsIdleForSave(TRuleEditContext& context, TDmRule& rule, QWidget* parent);

// Writes each (path, object) pair, then runs extra, in one transaction of
// settings. False with the reason when anything failed (nothing is stored).
bool WriteInOneTransaction(TJvCustomAppStorage& settings,
                           const QList<QPair<QString, const QObject*>>& objects,
                           const std::function<bool(QString& error)>& extra, QString& error);
