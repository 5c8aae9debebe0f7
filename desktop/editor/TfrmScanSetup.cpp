/*
 * Lets a user change how one rule is started and paced, while the rule itself stays untouched
 * until Save has been written to storage. EditScanSetup copies the rule's options, change
 * notification and scheduled events; Load puts the first two into the controls, and the event
 * buttons edit the copied events directly. Save runs Fault and then the OnSave callback, which
 * reads the controls through Store, writes to storage and after that updates the live rule. Times
 * are milliseconds in the settings and seconds in the boxes. Load has to come before Store,
 * because Store falls back on indexes that Load remembered.
 */
#include "TfrmScanSetup.h"

#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "HookSetEdit.h"
#include "Persistent.h"
#include "RadioGroup.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "RuleSetupParts.h"
#include "ScheduleEvents.h"
#include "SourceSetupParts.h"
#include "TFrmScheduleEditor.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Both time boxes share three decimals, so the last digit is one millisecond, and an upper limit
// of 604800 s, which is 7 days. As milliseconds that is 604,800,000, which still fits the int
// returned by MsOfSeconds.
QDoubleSpinBox* Seconds(QWidget* p, const char* name, double low)
{
    auto* s = Named(new QDoubleSpinBox(p), name);
    s->setDecimals(3);
    s->setRange(low, 604800);
    s->setSuffix(QStringLiteral(" s"));
    return s;
}

// A stored index the box has no item for stays as it was: the box shows
// nothing, and the value goes back unchanged.
void SetIndexKept(QComboBox* box, int value)
{
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
    // Kept on the widget itself so that IndexKept can find it. With seven items a stored 9 shows
    // an empty box, and Store writes 9 again unless the user picks something.
    box->setProperty("storedIndex", value);
}

int IndexKept(const QComboBox* box)
{
    // A visible choice wins over the remembered value. A box that never went through SetIndexKept
    // has no such property and gives 0.
    return box->currentIndex() >= 0 ? box->currentIndex() : box->property("storedIndex").toInt();
}

}  // namespace

int MsOfSeconds(double seconds)
{
    // Rounded, not cut off, because decimal seconds are not exact in binary: 1.001 * 1000 can land
    // just below 1001, and a plain cast would then lose a millisecond.
    return int(std::llround(seconds * 1000.0));
}

// Builds the four tabs and connects the buttons. ScheduledEvents and OnSave are still unset at
// this point; the caller fills them in before the dialog runs, and the handlers cope with either
// being empty.
TfrmScanSetup::TfrmScanSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmScanSetup"));
    setWindowTitle(QStringLiteral(" Moving Rule Scan Setup"));
    auto* layout = new QVBoxLayout(this);
    pclScanSetup = Named(new QTabWidget(this), "pclScanSetup");
    layout->addWidget(pclScanSetup, 1);

    auto* timer = Named(new QWidget(pclScanSetup), "shtScanTimer");
    auto* tl = new QVBoxLayout(timer);
    // The position of a caption is the stored value, since Load and Store pass the index straight
    // through. EditScanSetup also tests for index 1, the rule's own scan time, so the order must
    // not change.
    rgpScanTime =
        new TRadioGroup(QStringLiteral(" Scan Time  (Seconds) "),
                        {QStringLiteral("Use Common Scan Time"), QStringLiteral("Use Moving Rule Scan Time"),
                         QStringLiteral("Disable Scan Time")},
                        timer);
    rgpScanTime->setObjectName(QStringLiteral("rgpScanTime"));
    tl->addWidget(rgpScanTime);
    auto* tf = new QFormLayout;
    edtScanTime = Seconds(timer, "edtScanTime", 1);
    edtScanTime->setToolTip(
        QStringLiteral("The common scan time of every rule that uses it, 1 to 604800 seconds"));
    // Starts at 0 because 0 is a setting of its own. That lets values such as 0.5 be typed as
    // well, which Fault turns away on Save.
    edtMRScanTime = Seconds(timer, "edtMRScanTime", 0);
    edtMRScanTime->setToolTip(
        QStringLiteral("This rule's own scan time, 1 to 604800 seconds; 0 leaves the rule's timer off"));
    tf->addRow(QStringLiteral("Common Scan Time"), edtScanTime);
    tf->addRow(QStringLiteral("Moving Rule Scan Time"), edtMRScanTime);
    tl->addLayout(tf);
    tl->addStretch(1);
    pclScanSetup->addTab(timer, QStringLiteral(" Scan Timer"));

    auto* sched = Named(new QWidget(pclScanSetup), "shtScheduledEvents");
    auto* sl = new QVBoxLayout(sched);
    cbxUseMRScheduledEvents = MakeCheck(sched, "cbxUseMRScheduledEvents", "Use Scheduled Events");
    sl->addWidget(cbxUseMRScheduledEvents);
    auto* row = new QHBoxLayout;
    LBScheduledEvents = Named(new QListWidget(sched), "LBScheduledEvents");
    row->addWidget(LBScheduledEvents, 1);
    auto* buttons = new QVBoxLayout;
    btnAddScheduledEvents =
        Named(new QPushButton(QStringLiteral("Add Event"), sched), "btnAddScheduledEvents");
    btnDelScheduledEvents =
        Named(new QPushButton(QStringLiteral("Del Event"), sched), "btnDelScheduledEvents");
    buttons->addWidget(btnAddScheduledEvents);
    buttons->addWidget(btnDelScheduledEvents);
    buttons->addStretch(1);
    row->addLayout(buttons);
    sl->addLayout(row, 1);
    sl->addWidget(new QLabel(QStringLiteral("Double click an event to edit it."), sched));
    pclScanSetup->addTab(sched, QStringLiteral(" Scheduled Events"));

    auto* notify = Named(new QWidget(pclScanSetup), "shtChangeNotify");
    auto* nl = new QVBoxLayout(notify);
    cbxUseMRChangeNotify = MakeCheck(notify, "cbxUseMRChangeNotify", "Use Change Notify (WIN as Source)");
    cbxChangeFileName = MakeCheck(notify, "cbxChangeFileName", "Change FileName");
    cbxChangeDirName = MakeCheck(notify, "cbxChangeDirName", "Change DirName");
    cbxChangeAttributes = MakeCheck(notify, "cbxChangeAttributes", "Change Attributes");
    cbxChangeSize = MakeCheck(notify, "cbxChangeSize", "Change Size");
    cbxChangeLastWrite = MakeCheck(notify, "cbxChangeLastWrite", "Change Last Write");
    cbxChangeSecurity = MakeCheck(notify, "cbxChangeSecurity", "Change Security");
    cbxChangeNotifyForceScan = MakeCheck(notify, "cbxChangeNotifyForceScan", "Force single scan at startup");
    for (QCheckBox* c : {cbxUseMRChangeNotify, cbxChangeFileName, cbxChangeDirName, cbxChangeAttributes,
                         cbxChangeSize, cbxChangeLastWrite, cbxChangeSecurity, cbxChangeNotifyForceScan})
        nl->addWidget(c);
    nl->addWidget(new QLabel(QStringLiteral("Watching starts only while scanning is switched on."), notify));
    nl->addStretch(1);
    pclScanSetup->addTab(notify, QStringLiteral(" Change Notify"));

    auto* adv = Named(new QWidget(pclScanSetup), "shtAdvanced");
    auto* al = new QFormLayout(adv);
    cmbThreadPriority = Named(new QComboBox(adv), "cmbThreadPriority");
    // The item positions are the stored priorities, 0 for Idle up to 6 for TimeCritical. Inserting
    // or moving an item would change the meaning of rules already saved.
    cmbThreadPriority->addItems({"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "TimeCritical"});
    // Index 6 is TimeCritical in the list above and has to follow it if the list changes.
    cmbThreadPriority->setItemData(6, QStringLiteral("No higher than Highest on Linux"), Qt::ToolTipRole);
    edtMaxFilesAtOnce = Named(new QSpinBox(adv), "edtMaxFilesAtOnce");
    edtMaxFilesAtOnce->setRange(0, 2147483647);
    edtMaxFilesAtOnce->setToolTip(QStringLiteral("0 = no limit"));
    cmbRuleInfoSort = Named(new QComboBox(adv), "cmbRuleInfoSort");
    // As with the priority, the position (0 to 6) is what gets stored, so new sort orders belong
    // at the end.
    cmbRuleInfoSort->addItems({"OS Sort Order (Fast & highly recommended)", "Filename ascending (A to Z)",
                               "Filename descending (Z to A)", "Filepath & name ascending (A to Z)",
                               "Filepath & name descending (Z to A)",
                               "File last write date ascending (Old to New)",
                               "File last write date descending (New to Old)"});
    al->addRow(QStringLiteral("Thread Priority"), cmbThreadPriority);
    al->addRow(QString(),
               new QLabel(QStringLiteral("TimeCritical does nothing more than Highest on Linux."), adv));
    al->addRow(QStringLiteral("Max. Files processed in One Scan"), edtMaxFilesAtOnce);
    al->addRow(QStringLiteral(" Source File Sort Order "), cmbRuleInfoSort);
    pclScanSetup->addTab(adv, QStringLiteral("Advanced"));

    // Has to run before the connects below, which use btnSave and btnClose.
    AddSaveClose(this, layout, btnSave, btnClose);

    pclScanSetup->setCurrentIndex(0);
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    // Leaves the flag false, so EditScanSetup reports that nothing was saved.
    connect(btnClose, &QPushButton::clicked, this, [this] {
        SaveScanSetup = false;
        reject();
    });
    // The clicked signal comes from the user and not from setChecked, so loading a rule does not
    // bring up the 'Stabilize File' message.
    connect(cbxUseMRChangeNotify, &QCheckBox::clicked, this, [this] { cbxUseMRChangeNotifyClick(); });
    connect(btnAddScheduledEvents, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddScheduledEventsClick", [this] { btnAddScheduledEventsClick(); }); });
    connect(btnDelScheduledEvents, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnDelScheduledEventsClick", [this] { btnDelScheduledEventsClick(); }); });
    connect(LBScheduledEvents, &QListWidget::itemDoubleClicked, this,
            [this] { GuardedSlot("LBScheduledEventsDblClick", [this] { LBScheduledEventsDblClick(); }); });
}

void TfrmScanSetup::Load(const TRuleOptions& options, const TdmChangeNotify& notify, int cyclusTimeMs)
{
    // Hold back the signals of these controls while they are filled, so that loaded values are not
    // taken for choices of the user. The blockers let go when Load returns.
    const QSignalBlocker b1(cbxUseMRChangeNotify), b2(cmbThreadPriority), b3(cmbRuleInfoSort),
        b4(rgpScanTime);
    rgpScanTime->SetItemIndex(options.ScanTimeFunction());
    // Same idea as SetIndexKept, for the radio group: Store returns to this value if no button is
    // chosen.
    rgpScanTime->setProperty("storedIndex", options.ScanTimeFunction());
    // A cycle time under 1000 ms is raised to the box's minimum: 250 shows as 1.000 s, and a save
    // then writes 1000 even if the box was not touched.
    edtScanTime->setValue(std::max(1000, cyclusTimeMs) / 1000.0);
    // A negative time becomes 0, timer off. A stored 500 is shown as 0.5, and Fault then asks for
    // a correction before Save.
    edtMRScanTime->setValue(std::max(0, options.ScanTime()) / 1000.0);
    cbxUseMRScheduledEvents->setChecked(options.UseScheduledEvents());
    cbxUseMRChangeNotify->setChecked(notify.Active());
    cbxChangeFileName->setChecked(notify.UseFileName());
    cbxChangeDirName->setChecked(notify.USeDirName());
    cbxChangeAttributes->setChecked(notify.Attributes());
    cbxChangeSize->setChecked(notify.Size());
    cbxChangeLastWrite->setChecked(notify.LastWrite());
    cbxChangeSecurity->setChecked(notify.Security());
    cbxChangeNotifyForceScan->setChecked(notify.ForceScan());
    // The forced first scan can be chosen only while change notify is on, as in
    // cbxUseMRChangeNotifyClick. Disabling the box does not clear its tick, and Store still writes
    // it.
    cbxChangeNotifyForceScan->setEnabled(notify.Active());
    SetIndexKept(cmbThreadPriority, options.Priority());
    edtMaxFilesAtOnce->setValue(std::max(0, options.MaxFilesAtOnce()));
    SetIndexKept(cmbRuleInfoSort, options.RuleInfoSort());
}

// Checks no ranges, because btnSaveClick has already run Fault. Properties that have no control
// here keep what the targets held, so the caller must pass copies of the current settings and not
// fresh objects.
void TfrmScanSetup::Store(TRuleOptions& options, TdmChangeNotify& notify, int& cyclusTimeMs) const
{
    options.SetPriority(IndexKept(cmbThreadPriority));
    options.SetMaxFilesAtOnce(edtMaxFilesAtOnce->value());
    options.SetRuleInfoSort(IndexKept(cmbRuleInfoSort));
    cyclusTimeMs = MsOfSeconds(edtScanTime->value());
    const int function = rgpScanTime->ItemIndex();
    // A negative index means that no button is chosen, which is how a stored value outside the
    // three choices gets back unchanged.
    options.SetScanTimeFunction(function >= 0 ? function : rgpScanTime->property("storedIndex").toInt());
    options.SetScanTime(MsOfSeconds(edtMRScanTime->value()));
    options.SetUseScheduledEvents(cbxUseMRScheduledEvents->isChecked());
    notify.SetActive(cbxUseMRChangeNotify->isChecked());
    notify.SetUseFileName(cbxChangeFileName->isChecked());
    notify.SetUSeDirName(cbxChangeDirName->isChecked());
    notify.SetAttributes(cbxChangeAttributes->isChecked());
    notify.SetSize(cbxChangeSize->isChecked());
    notify.SetLastWrite(cbxChangeLastWrite->isChecked());
    notify.SetSecurity(cbxChangeSecurity->isChecked());
    notify.SetForceScan(cbxChangeNotifyForceScan->isChecked());
}

// Tests in milliseconds, the unit Store writes, so both see the same rounded number. For the
// rule's own time 0 passes, 0.999 gives 999 and is refused, and 1.000 gives 1000 and passes.
QString TfrmScanSetup::Fault() const
{
    const int ms = MsOfSeconds(edtMRScanTime->value());
    if (ms > 0 && ms < 1000)
        return QStringLiteral(
            "Scan Timer: the Moving Rule Scan Time must be 0 (timer off) or at least 1 second");
    if (MsOfSeconds(edtScanTime->value()) < 1000)
        return QStringLiteral("Scan Timer: the Common Scan Time must be at least 1 second");
    return QString();
}

// Rebuilds the whole list from the events, so that row i is event i; editing and deleting use the
// row as the event index.
void TfrmScanSetup::UpdateLBScheduledEvents()
{
    if (!ScheduledEvents) return;
    // Read before clear, which drops the current row.
    const int row = LBScheduledEvents->currentRow();
    LBScheduledEvents->setUpdatesEnabled(false);
    LBScheduledEvents->clear();
    QStringList names;
    names.reserve(ScheduledEvents->Count());
    for (int i = 0; i < ScheduledEvents->Count(); ++i) names << ScheduledEvents->Event(i)->Name();
    LBScheduledEvents->addItems(names);
    // The old row may be gone: with three events, deleting row 2 leaves a count of 2, and the row
    // is not set again.
    if (row >= 0 && row < LBScheduledEvents->count()) LBScheduledEvents->setCurrentRow(row);
    LBScheduledEvents->setUpdatesEnabled(true);
}

void TfrmScanSetup::cbxUseMRChangeNotifyClick()
{
    const bool on = cbxUseMRChangeNotify->isChecked();
    cbxChangeNotifyForceScan->setEnabled(on);
    // Only a message: the option stays ticked and can be saved. MyStabilize is a snapshot that
    // EditScanSetup takes from the rule's file filter before the dialog opens.
    if (on && MyStabilize)
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Please disable 'Stabilize File' when using this option"));
}

namespace {

// The editor on schedule; the edited schedule and name when it was saved.
bool RunScheduleEditor(QWidget* parent, const IJclSchedulePtr& schedule, const QString& name,
                       IJclSchedulePtr& out, QString& outName)
{
    TFrmScheduleEditor editor(parent);
    editor.SetSchedule(schedule);
    editor.edtName->setText(name);
    // On cancel both results stay as the caller had them, so they may be used only after true.
    if (EditorPrompt().RunModal(editor) != QDialog::Accepted) return false;
    out = editor.Schedule();
    outName = editor.edtName->text().trimmed();
    // An accepted editor without a schedule counts as not saved, so callers never store a null
    // schedule in an event.
    return out != nullptr;
}

}  // namespace

void TfrmScanSetup::btnAddScheduledEventsClick()
{
    if (!ScheduledEvents) return;
    IJclSchedulePtr schedule;
    QString name;
    // The event is created after the editor was accepted, so a cancel leaves no empty entry
    // behind.
    if (RunScheduleEditor(this, CreateSchedule(), QString(), schedule, name)) {
        TJvEventCollectionItem* event = ScheduledEvents->Add();
        event->CountMissedEvents = true;
        event->Schedule = schedule;
        // Count already includes the new event, hence the minus 1: the first one becomes "Schedule
        // 0", the same number its row would give it in LBScheduledEventsDblClick.
        event->SetName(name.isEmpty()
                           ? QStringLiteral("Schedule ") + QString::number(ScheduledEvents->Count() - 1)
                           : name);
    }
    UpdateLBScheduledEvents();
    // Also runs after a cancel and then selects the last event. With an empty list the row is -1,
    // which selects nothing.
    LBScheduledEvents->setCurrentRow(LBScheduledEvents->count() - 1);
}

void TfrmScanSetup::LBScheduledEventsDblClick()
{
    const int index = LBScheduledEvents->currentRow();
    if (!ScheduledEvents || index < 0 || index >= ScheduledEvents->Count()) return;
    TJvEventCollectionItem* event = ScheduledEvents->Event(index);
    IJclSchedulePtr schedule;
    QString name;
    // An event that has no schedule yet starts from a new one, so the editor is not handed a null
    // pointer. Nothing in the event changes until the editor is accepted.
    if (RunScheduleEditor(this, event->Schedule ? event->Schedule : CreateSchedule(), event->Name(), schedule,
                          name)) {
        event->Schedule = schedule;
        event->SetName(name.isEmpty() ? QStringLiteral("Schedule ") + QString::number(index) : name);
    }
    UpdateLBScheduledEvents();
}

void TfrmScanSetup::btnDelScheduledEventsClick()
{
    const int index = LBScheduledEvents->currentRow();
    if (!ScheduledEvents || index < 0 || index >= ScheduledEvents->Count()) return;
    // No is the default button, and any answer but Yes leaves the event in place.
    if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(), QStringLiteral("Are you sure?"),
                           qbYes | qbNo, qbNo) != qbYes)
        return;
    ScheduledEvents->Delete(index);
    UpdateLBScheduledEvents();
}

// The order matters: Fault first, so that OnSave does not meet refused values, and the flag last,
// so that it is true only after OnSave agreed. Either refusal leaves the dialog open with the
// user's input.
void TfrmScanSetup::btnSaveClick()
{
    const QString fault = Fault();
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        return;
    }
    if (OnSave && !OnSave()) return;
    SaveScanSetup = true;
    accept();
}

// --- the launcher

bool EditScanSetup(TRuleEditContext& context, QWidget* parent)
{
    TDmRule* rule = context.EditableRule();
    // Without a storage nothing could be saved, so the dialog is not opened at all.
    if (!rule || !context.Settings) return false;
    // Never on an active rule: its timers and threads read these settings.
    if (rule->DmRuleOptions->Active()) return false;
    TJvCustomAppStorage& settings = *context.Settings;
    rule->BeginEdit();
    // Pairs BeginEdit with EndEdit on each way out of the function, exceptions included.
    struct TEnd {
        TDmRule* R;
        ~TEnd() { R->EndEdit(); }
    } end{rule};

    auto* liveEvents = rule->SlotAs<TJvScheduledEvents>(QStringLiteral("MRScheduledEvents"));
    TJvScheduledEvents events;
    // The dialog adds, edits and deletes in this copy, so a cancel needs no undo.
    if (liveEvents) events.AssignEvents(*liveEvents);
    auto* liveNotify = rule->SlotAs<TdmChangeNotify>(QStringLiteral("DmChangeNotify"));
    TdmChangeNotify notify;
    if (liveNotify) Published::Assign(&notify, liveNotify);
    TRuleOptions options;
    Published::Assign(&options, rule->DmRuleOptions);
    // The context's own function comes first, and the shared environment value is the fallback.
    // Saving makes the same kind of choice with SetCyclusTime.
    const int cyclus = context.CyclusTime ? context.CyclusTime() : RuleEnv().CyclusTime.load();

    TfrmScanSetup dialog(parent);
    // Must be set before the list is filled. A null pointer, for a rule without the component,
    // makes the event buttons do nothing.
    dialog.ScheduledEvents = liveEvents ? &events : nullptr;
    dialog.UpdateLBScheduledEvents();
    dialog.Load(options, notify, cyclus);
    const auto* ff = rule->SlotAs<TFileFilter>(QStringLiteral("DmFF"));
    dialog.MyStabilize = ff && ff->UseStabilize();

    // Captures by reference, which holds because the dialog runs modally further down while all
    // these locals are still alive.
    dialog.OnSave = [&]() -> bool {
        auto fail = [&](const QString& why) {
            EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                                  QStringLiteral("The scan setup could not be saved: ") + why);
            return false;
        };
        // Checked again on each Save, because other events were handled while the dialog was open:
        // the rule may have been deleted, enabled or started since.
        if (!context.StillEditable(*rule))
            return fail(QStringLiteral("the rule was deleted or is being read again"));
        if (rule->DmRuleOptions->Active()) return fail(QStringLiteral("the rule was enabled meanwhile"));
        if (!RuleThreadsIdleForSave(context, *rule, &dialog)) return false;
        // Copied from the live options now and not from the copy made at opening, so that options
        // without a control here are written with their current values.
        TRuleOptions stored;
        Published::Assign(&stored, rule->DmRuleOptions);
        TdmChangeNotify storedNotify;
        Published::Assign(&storedNotify, &notify);
        int cyclusMs = cyclus;
        dialog.Store(stored, storedNotify, cyclusMs);
        QString error;
        // Both objects, the common time and the events are handed over as one save. If it fails,
        // the return below comes before the live rule is touched, and the user can try again.
        const bool ok = WriteInOneTransaction(
            settings,
            {{rule->RuleIdPath + QStringLiteral("DmRuleOptions"), &stored},
             {rule->RuleIdPath + QStringLiteral("DmChangeNotify"), &storedNotify}},
            [&](QString& why) {
                if (!settings.WriteInteger(QStringLiteral("Quillorex\\Options\\CyclusTime"), cyclusMs)) {
                    why = settings.LastError();
                    return false;
                }
                if (!liveEvents) return true;
                events.SetAppStorage(&settings);
                events.SetAppStoragePath(rule->RuleIdPath + QStringLiteral("ScheduledEvents"));
                // An exception becomes an ordinary false with a reason, so it reaches the user the
                // same way as the other write errors.
                try {
                    events.SaveEventStates();
                } catch (...) {
                    why = QStringLiteral("ScheduledEvents: not written");
                    return false;
                }
                return true;
            },
            error);
        if (!ok) return fail(error);

        // Stored whole; now the rule, with no cycle on and none starting.
        TRuleOptions& o = *rule->DmRuleOptions;
        // Exactly the six options that Store sets are taken over; the rest of the live options is
        // left alone.
        o.SetPriority(stored.Priority());
        o.SetMaxFilesAtOnce(stored.MaxFilesAtOnce());
        o.SetRuleInfoSort(stored.RuleInfoSort());
        o.SetScanTimeFunction(stored.ScanTimeFunction());
        o.SetScanTime(stored.ScanTime());
        o.SetUseScheduledEvents(stored.UseScheduledEvents());
        // The threads take the priority at their next start (none runs now).
        if (context.SetCyclusTime)
            context.SetCyclusTime(cyclusMs);
        else
            RuleEnv().CyclusTime.store(cyclusMs);
        // A 0 ms timer would spin: 0 leaves the rule's own timer off.
        rule->SetScanTimerEnabled(o.ScanTimeFunction() == 1 && o.ScanTime() > 0 && RuleEnv().Scanning.load());
        if (liveEvents) liveEvents->AssignEvents(events);
        // A rule without the component gets one now. The pointer has to be looked up again,
        // because it was null before the creation.
        if (!liveNotify)
            rule->CreateChangeNotify(true),
                liveNotify = rule->SlotAs<TdmChangeNotify>(QStringLiteral("DmChangeNotify"));
        if (liveNotify) {
            // Stopped before the settings are replaced, so that no watch runs on while they
            // change. The later calls set the component up again and decide whether watching
            // starts.
            liveNotify->StopAll();
            Published::Assign(liveNotify, &storedNotify);
            InitDmChangeNotify(*rule);
            // Watching follows the rule and the host: only a rule that can
            // run, while scanning is on.
            RuleChangeNotifyFollowState(*rule);
        }
        return true;
    };
    // The result is not needed: OnSave has already applied everything, and SaveScanSetup tells
    // whether it did. RuleChanged is called after a cancel too.
    EditorPrompt().RunModal(dialog);
    context.RuleChanged(*rule);
    return dialog.SaveScanSetup;
}
