#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;
class TDmRule;
class TJvCustomAppStorage;

// What every window and dialog of the rule editor works through: the rule
// selected in the main window, the settings store, the explicit disable of
// a rule and the report refresh. The main window owns one and keeps
// SelectedRule current.
class TRuleEditContext {
public:
    std::shared_ptr<TDmRule> SelectedRule;
    TJvCustomAppStorage* Settings = nullptr;  // the configuration's AppDBStore
    // Disables the rule and joins both of its threads; true when it is then
    // off. Unset: the rule's own disable (which joins both threads too).
    std::function<bool(TDmRule&)> DisableRule;
    // Rebuilds the rule report in the rule panel; unset: the rule is marked
    // for the next status tick.
    std::function<void(TDmRule&)> UpdateHtmlViewer;
    // Told after a rule's settings were stored by a dialog (the host says
    // who takes them and when); unset: nothing more.
    std::function<void(TDmRule&)> SettingsStored;
    // Opens the rule information window of the selected rule; unset: not available.
    std::function<void()> ShowRuleInfo;
    // The host's common cycle time in ms and its change (the cycle timer
    // takes it at once); unset: the engine's value alone.
    std::function<int()> CyclusTime;
    std::function<void(int)> SetCyclusTime;
    // Shows of the destination panel what the host's user mode shows, as
    // the panel opens; unset: everything.
    std::function<void(QWidget& panel)> PrepareDestinationPanel;
    // Shows the host's start-up information window on top while a setup is
    // written (centred on the main window when asked); dropping the returned
    // object hides and frees it. Unset: nothing is shown.
    std::function<std::shared_ptr<void>(bool centred)> ShowStartupInformation;
    std::shared_ptr<void> StartupInformation(bool centred) const
    {
        return ShowStartupInformation ? ShowStartupInformation(centred) : nullptr;
    }

    // The rule a handler may change now: selected and not reading its
    // settings; nullptr otherwise.
    TDmRule* EditableRule() const;
    // The active-rule question. False when the rule is not enabled, or was
    // disabled on Yes and both of its threads have ended; true (the caller
    // stops) on No, a closed box, or a disable that did not take.
    bool AskDisableRule(QWidget* parent);
    // After a dialog stored the rule's settings: the report, then SettingsStored.
    void RuleChanged(TDmRule& rule);
    // The report shows what is stored now (nothing was changed).
    void RefreshReport(TDmRule& rule);
    // After a dialog returns: the rule is still the selected one (a delete
    // under the dialog moves the selection on) and not reading its settings.
    bool StillEditable(const TDmRule& rule) const;
};

// One rule launcher's hold on the selected rule, for the launcher's life:
// the rule is held (a delete under the dialog cannot free it) and carries the
// edit mark, so neither IPC nor a schedule enables it or starts its threads
// while the dialog is open. Valid() only for a selected rule that is not
// reading its settings; StillEditable() asks again after the dialog.
class TRuleLaunch {
public:
    explicit TRuleLaunch(const TRuleEditContext& context);
    ~TRuleLaunch();
    TRuleLaunch(const TRuleLaunch&) = delete;
    TRuleLaunch& operator=(const TRuleLaunch&) = delete;

    bool Valid() const { return FRule != nullptr; }
    TDmRule& Rule() const { return *FRule; }
    const std::shared_ptr<TDmRule>& Held() const { return FRule; }
    bool StillEditable() const { return FRule && FContext.StillEditable(*FRule); }

private:
    const TRuleEditContext& FContext;
    std::shared_ptr<TDmRule> FRule;
};

// One dialog's edit of one settings object of a rule. For its life the rule
// carries the edit mark (no enable, no thread start). The dialog edits a
// copy; Save writes the copy (and whatever the caller adds) in one
// transaction and only then assigns it to the rule's live object, making
// that object first when the rule has none; Close (the destructor without
// Save) drops the copy and leaves the rule as it was.
class TModuleEdit {
public:
    // className: the class to make the copy (and a missing live object) of;
    // slot: the rule's slot and storage name. The copy starts from the live
    // object when there is one (and fromLive), else from the class's defaults.
    TModuleEdit(TDmRule& rule, const QString& slot, const QString& className, bool fromLive = true);
    ~TModuleEdit();
    TModuleEdit(const TModuleEdit&) = delete;
    TModuleEdit& operator=(const TModuleEdit&) = delete;

    bool Valid() const { return FCopy != nullptr; }
    QObject* Copy() const { return FCopy.get(); }
    template <class T>
    T* CopyAs() const
    {
        return qobject_cast<T*>(FCopy.get());
    }
    bool HadLiveObject() const { return FHadLive; }

    // Writes the copy at RuleIdPath + slot, then runs extraWrites, inside one
    // update of settings; commits; then makes the live object (factory) when
    // missing and assigns the copy to it. False with the reason when anything
    // failed: the store and the rule are then unchanged.
    using TFactory = std::function<bool(TDmRule&)>;
    using TExtraWrites = std::function<bool(TJvCustomAppStorage&, QString& error)>;
    bool Save(TJvCustomAppStorage& settings, const TFactory& factory, const TExtraWrites& extraWrites,
              QString& error);

private:
    TDmRule& FRule;
    QString FSlot;
    std::unique_ptr<QObject> FCopy;
    bool FHadLive = false;
};

// Runs the preparation the loader runs for the object in slot (its
// registered Init routine); true when it has none.
bool PrepareRuleModule(TDmRule& rule, const QString& slot, TJvCustomAppStorage& settings, QString& error);

// Calls work and shows what escapes it (every slot of the editor runs through this).
void GuardedSlot(const char* where, const std::function<void()>& work);
// Connects signal of sender to work, run through GuardedSlot under where
// while owner lives.
template <class Sender, class Signal>
void ConnectGuarded(QObject* owner, Sender* sender, Signal signal, const char* where,
                    std::function<void()> work)
{
    QObject::connect(sender, signal, owner, [where, work = std::move(work)] { GuardedSlot(where, work); });
}
