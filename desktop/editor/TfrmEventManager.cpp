/*
 * Edits what a rule does on each of its events: mail, sound, event log, popup, triggering another
 * rule or resetting a scan timer. EditRuleEvents supplies copies of the event hooks and their
 * switches, and the row in the check list is the common index into the captions, the switches and
 * the hooks. Selecting a row loads its hook into the tabs; after that the controls write straight
 * into the hook, so Save merely runs OnSave. The tests share one task, and neither Save nor
 * closing goes through while a test runs.
 */
#include "TfrmEventManager.h"

#include "DmEvent.h"
#include "DmSMTP.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "EventPopup.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "HookSetEdit.h"
#include "ParameterPicker.h"
#include "Persistent.h"
#include "RadioGroup.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "RuleSetupParts.h"
#include "SetupTask.h"
#include "SourceSetupParts.h"
#include "TfrmMailServerSetup.h"
#include "TfrmMailSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Second value of a combo item. Qt::UserRole holds the rule id, this role the text shown in the
// field next to the box.
constexpr int kInfoRole = Qt::UserRole + 1;

// Without auto-default, Enter in one of the text fields does not press a button of the dialog.
QPushButton* Button(QWidget* p, const char* name, const char* caption)
{
    auto* b = Named(new QPushButton(QString::fromLatin1(caption), p), name);
    b->setAutoDefault(false);
    return b;
}

// Read-only stops the user's typing, not setText. A text set by code still emits textChanged,
// which is how a chosen wave file reaches the event.
QLineEdit* ReadOnly(QWidget* p, const char* name)
{
    auto* e = Named(new QLineEdit(p), name);
    e->setReadOnly(true);
    return e;
}

// Points form at the new tab's layout. The constructor reuses one pointer for all tabs, so the
// addRow calls for a tab must come after its Tab call and before the next one.
QWidget* Tab(QTabWidget* tabs, const char* name, const char* caption, QFormLayout*& form)
{
    auto* w = Named(new QWidget(tabs), name);
    form = new QFormLayout(w);
    tabs->addTab(w, QString::fromLatin1(caption));
    return w;
}

// The first widget takes the spare width and the others keep their own size. Row({edtSoundInfo,
// btnSoundSetup}) gives a wide field with a small button at its right.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) row->addWidget(w, w == *widgets.begin() ? 1 : 0);
    return row;
}

// Selects the item of the stored id, else item 0 (the id stays stored);
// shows the item's info text.
void SelectRuleId(QComboBox* box, QLineEdit* info, int id)
{
    // With signals on, falling back to item 0 would write id 0 into the event. A stored id 7 whose
    // rule is gone therefore shows "No RuleId Selected" while the event keeps 7. The blocked slot
    // would also have set the info text, so that is done by hand below.
    const QSignalBlocker block(box);
    int index = box->findData(id);
    if (index < 0) index = 0;
    box->setCurrentIndex(index);
    info->setText(box->itemData(index, kInfoRole).toString());
}

}  // namespace

// The position of an entry is its meaning: row n stands for switch n and hook n. Reordering the
// captions alone would attach them to the wrong events.
const QStringList& TfrmEventManager::Entries()
{
    static const QStringList entries = {"On Success",
                                        "On Error",
                                        "On Backup Success",
                                        "On Backup Error",
                                        "On Verify Success",
                                        "On Verify Error",
                                        "On File in Use",
                                        "On No File Found",
                                        "On Rule Begin (On Scan)",
                                        "On Rule End (After Scan)",
                                        "On Pascal Script Succes",
                                        "On Pascal Script Error"};
    return entries;
}

TfrmEventManager::TfrmEventManager(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmEventManager"));
    setWindowTitle(QStringLiteral(" Event Manager"));
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);
    lbxEvents = Named(new QListWidget(this), "lbxEvents");
    FillCheckList(lbxEvents, Entries());
    lbxEvents->setMinimumWidth(220);
    lbxEvents->setContextMenuPolicy(Qt::CustomContextMenu);
    body->addWidget(lbxEvents);
    pmnEvents = new QMenu(this);
    QAction* copy = pmnEvents->addAction(QStringLiteral("Copy Settings To"));
    copy->setObjectName(QStringLiteral("CopySettingsTo1"));
    connect(copy, &QAction::triggered, this,
            [this] { GuardedSlot("CopySettingsTo1Click", [this] { CopySettingsTo1Click(); }); });
    connect(lbxEvents, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnEvents->popup(lbxEvents->viewport()->mapToGlobal(at)); });

    pclEvents = Named(new QTabWidget(this), "pclEvents");
    // Every tab stays in sight: the dialog is never narrower than its tabs.
    pclEvents->tabBar()->setUsesScrollButtons(false);
    pclEvents->tabBar()->setElideMode(Qt::ElideNone);
    body->addWidget(pclEvents, 1);
    QFormLayout* f = nullptr;

    QWidget* mail = Tab(pclEvents, "shtEmail", "Email", f);
    cbxUseMail = MakeCheck(mail, "cbxUseMail", "Enable Mail");
    edtMailSubject = ReadOnly(mail, "edtMailSubject");
    // Index 0 is the common server and index 1 the rule's own. lbxEventsClick and
    // rgpMailSettingsClick rely on this order.
    rgpMailSettings =
        new TRadioGroup(QStringLiteral(" SMTP Setup "),
                        {QStringLiteral("Use Common SMTP"), QStringLiteral("Use Rule SMTP")}, mail);
    rgpMailSettings->setObjectName(QStringLiteral("rgpMailSettings"));
    btnMailSetup = Button(mail, "btnMailSetup", "Mail Setup");
    btnMailSrvSetup = Button(mail, "btnMailSrvSetup", "Mail Server Setup");
    btnMailTest = Button(mail, "btnMailTest", "Test");
    f->addRow(cbxUseMail);
    f->addRow(QStringLiteral("Subject"), edtMailSubject);
    f->addRow(rgpMailSettings);
    f->addRow(Row({btnMailSetup, btnMailSrvSetup, btnMailTest}));

    QWidget* sound = Tab(pclEvents, "shtSound", "Sound", f);
    cbxUseSound = MakeCheck(sound, "cbxUseSound", "Enable Sound");
    edtSoundInfo = ReadOnly(sound, "edtSoundInfo");
    btnSoundSetup = Named(new QToolButton(sound), "btnSoundSetup");
    btnSoundSetup->setText(QStringLiteral("..."));
    btnSoundTest = Button(sound, "btnSoundTest", "Test");
    f->addRow(cbxUseSound);
    f->addRow(QStringLiteral("Wave File"), Row({edtSoundInfo, btnSoundSetup}));
    f->addRow(btnSoundTest);

    QWidget* log = Tab(pclEvents, "shtEventLog", "Event Log", f);
    cbxUseEvtLog = MakeCheck(log, "cbxUseEvtLog", "Enable Event Log");
    edtEvtLogInfo = Named(new QLineEdit(log), "edtEvtLogInfo");
    btnEvtLogAddParam = Named(new QToolButton(log), "btnEvtLogAddParam");
    btnEvtLogAddParam->setText(QStringLiteral("..."));
    btnEvtLogAddParam->setToolTip(QStringLiteral("Add Parameter"));
    btnEvtLogTest = Button(log, "btnEvtLogTest", "Test");
    f->addRow(cbxUseEvtLog);
    f->addRow(QStringLiteral("Text"), Row({edtEvtLogInfo, btnEvtLogAddParam}));
    f->addRow(new QLabel(QStringLiteral("The event log is the system log (syslog) on Linux."), log));
    f->addRow(btnEvtLogTest);

    QWidget* popup = Tab(pclEvents, "shtPopup", "Popup", f);
    cbxUsePopup = MakeCheck(popup, "cbxUsePopup", "Enable Popup");
    edtPopupInfo = Named(new QLineEdit(popup), "edtPopupInfo");
    btnPopupTest = Button(popup, "btnPopupTest", "Test");
    f->addRow(cbxUsePopup);
    f->addRow(QStringLiteral("Text"), edtPopupInfo);
    f->addRow(btnPopupTest);

    QWidget* trigger = Tab(pclEvents, "shtTrigger", "Trigger", f);
    cbxUseRuleTrigger = MakeCheck(trigger, "cbxUseRuleTrigger", "Enable Trigger");
    cmbRuleTriggerId = Named(new QComboBox(trigger), "cmbRuleTriggerId");
    edtRuleTriggerInfo = ReadOnly(trigger, "edtRuleTriggerInfo");
    cbxRuleTriggerWait = MakeCheck(trigger, "cbxRuleTriggerWait", "Wait when Rule is running");
    btnRuleTriggerTest = Button(trigger, "btnRuleTriggerTest", "Test");
    f->addRow(cbxUseRuleTrigger);
    f->addRow(QStringLiteral("RuleId"), cmbRuleTriggerId);
    f->addRow(QStringLiteral("Rule"), edtRuleTriggerInfo);
    f->addRow(cbxRuleTriggerWait);
    f->addRow(btnRuleTriggerTest);

    QWidget* reset = Tab(pclEvents, "shtReset", "Reset", f);
    cbxResetRuleScanTimer = MakeCheck(reset, "cbxResetRuleScanTimer", "Enable Reset");
    cmbResetRuleScanTimerId = Named(new QComboBox(reset), "cmbResetRuleScanTimerId");
    edtResetRuleScanTimerInfo = ReadOnly(reset, "edtResetRuleScanTimerInfo");
    btnResetRuleScanTimerTest = Button(reset, "btnResetRuleScanTimerTest", "Test");
    f->addRow(cbxResetRuleScanTimer);
    f->addRow(QStringLiteral("RuleId"), cmbResetRuleScanTimerId);
    f->addRow(QStringLiteral("Rule"), edtResetRuleScanTimerInfo);
    f->addRow(btnResetRuleScanTimerTest);

    QWidget* options = Tab(pclEvents, "shtOptions", "Options", f);
    cbxErrorOnce = MakeCheck(options, "cbxErrorOnce", "Error event memory");
    cbxErrorOnce->setToolTip(QStringLiteral("Trigger error events only once for the same file"));
    cbxMailEventAfterScan = MakeCheck(options, "cbxMailEventAfterScan", "Trigger mail event after scan");
    cbxMailEventAfterScan->setToolTip(QStringLiteral(
        "Trigger mail event after scan instead of for each file. When this option is enabled only "
        "mail parameter %FN (Filename) can be used."));
    cbxUseConnectError = MakeCheck(options, "cbxUseConnectError", "Include connect errors in on error event");
    cbxUseTempEvents =
        MakeCheck(options, "cbxUseTempEvents", "Enable On Success Events for CorventaX Tempory Files");
    cbxUseTempEvents->setToolTip(
        QStringLiteral("Enable On Success Events for Corventa Tempory Files (FTP, SFTP)."));
    for (QCheckBox* c : {cbxErrorOnce, cbxMailEventAfterScan, cbxUseConnectError, cbxUseTempEvents})
        f->addRow(c);

    auto* state = new QHBoxLayout;
    lblTestState = Named(new QLabel(this), "lblTestState");
    lblTestState->setWordWrap(true);
    btnCancelTest = Button(this, "btnCancelTest", "Stop Test");
    state->addWidget(lblTestState, 1);
    state->addWidget(btnCancelTest);
    layout->addLayout(state);
    // Sets btnSave and btnClose, so it has to run before the connections further down that use
    // them.
    AddSaveClose(this, layout, btnSave, btnClose);
    pclEvents->setCurrentIndex(0);

    // One task serves the tests, and btnCancelTest is the button that stops it.
    FTask = new TSetupTask(this, btnCancelTest, this);
    // The dialog's own: a window of its own would be blocked while the
    // dialog runs modally, and could not be clicked away.
    FPopup = new TEventPopup(this);
    // Set up here but not started. While it runs, TriggerWaitTick is called five times a second.
    tmrTriggerWait = new QTimer(this);
    tmrTriggerWait->setInterval(200);
    connect(tmrTriggerWait, &QTimer::timeout, this, [this] { TriggerWaitTick(); });
    connect(FPopup, &TEventPopup::Clicked, this, [this] { uemMsnPopupActive = false; });

    // Each control writes the selected copy at once; loading blocks them.
    auto tick = [this](QCheckBox* b, void (TDmEvent::*set)(bool)) {
        // Selected is asked at the moment of the toggle, not when connecting, so this one
        // connection serves whichever event is current. With no event selected the change is
        // dropped.
        connect(b, &QCheckBox::toggled, this, [this, set](bool v) {
            if (TDmEvent* e = Selected()) (e->*set)(v);
        });
    };
    tick(cbxUseMail, &TDmEvent::SetUseMail);
    tick(cbxUseSound, &TDmEvent::SetUseSound);
    tick(cbxUseEvtLog, &TDmEvent::SetUseEvtLog);
    tick(cbxUsePopup, &TDmEvent::SetUsePopup);
    tick(cbxUseRuleTrigger, &TDmEvent::SetUseRuleTrigger);
    tick(cbxRuleTriggerWait, &TDmEvent::SetRuleTriggerWait);
    tick(cbxResetRuleScanTimer, &TDmEvent::SetUseResetRuleScanTimer);
    tick(cbxErrorOnce, &TDmEvent::SetUseErrorOnce);
    tick(cbxMailEventAfterScan, &TDmEvent::SetUseMailEventAfterScan);
    tick(cbxUseConnectError, &TDmEvent::SetUseConnectError);
    tick(cbxUseTempEvents, &TDmEvent::SetUseTempEvents);
    // Listens to textChanged rather than textEdited, so a text put in by the file chooser or the
    // parameter picker is stored as well as a typed one.
    auto text = [this](QLineEdit* e, void (TDmEvent::*set)(const QString&)) {
        connect(e, &QLineEdit::textChanged, this, [this, set](const QString& v) {
            if (TDmEvent* ev = Selected()) (ev->*set)(v);
        });
    };
    text(edtSoundInfo, &TDmEvent::SetSoundInfo);
    text(edtEvtLogInfo, &TDmEvent::SetEvtLogInfo);
    text(edtPopupInfo, &TDmEvent::SetPopupInfo);
    // Stores the id from the item's data, not the index. With rules 3 and 12 the items are 0, 3
    // and 12, so picking index 2 stores 12. An index of -1 means there is no current item, and
    // nothing is stored.
    auto ruleId = [this](QComboBox* box, QLineEdit* info, void (TDmEvent::*set)(int)) {
        connect(box, &QComboBox::currentIndexChanged, this, [this, box, info, set](int index) {
            if (index < 0) return;
            if (TDmEvent* e = Selected()) (e->*set)(box->itemData(index).toInt());
            info->setText(box->itemData(index, kInfoRole).toString());
        });
    };
    ruleId(cmbRuleTriggerId, edtRuleTriggerInfo, &TDmEvent::SetRuleTriggerId);
    ruleId(cmbResetRuleScanTimerId, edtResetRuleScanTimerInfo, &TDmEvent::SetResetRuleScanTimerId);
    connect(rgpMailSettings, &TRadioGroup::ItemIndexChanged, this, [this] { rgpMailSettingsClick(); });
    connect(lbxEvents, &QListWidget::currentRowChanged, this, [this] { lbxEventsClick(); });
    // itemChanged reports a changed item without telling what changed, so the handler reads the
    // check state from the item again.
    connect(lbxEvents, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { lbxEventsClickCheck(lbxEvents->row(item)); });
    // The handler runs inside GuardedSlot, which is given its name as a string. The name and the
    // member pointer are separate arguments and have to be kept in step when a button is added.
    auto button = [this](QAbstractButton* b, const char* where, void (TfrmEventManager::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, where, handler] { GuardedSlot(where, [this, handler] { (this->*handler)(); }); });
    };
    button(btnSoundSetup, "btnSoundSetupClick", &TfrmEventManager::btnSoundSetupClick);
    button(btnEvtLogAddParam, "btnEvtLogAddParamClick", &TfrmEventManager::btnEvtLogAddParamClick);
    button(btnMailSetup, "btnMailSetupClick", &TfrmEventManager::btnMailSetupClick);
    button(btnMailSrvSetup, "btnMailSrvSetupClick", &TfrmEventManager::btnMailSrvSetupClick);
    button(btnMailTest, "btnMailTestClick", &TfrmEventManager::btnMailTestClick);
    button(btnEvtLogTest, "btnEvtLogTestClick", &TfrmEventManager::btnEvtLogTestClick);
    button(btnSoundTest, "btnSoundTestClick", &TfrmEventManager::btnSoundTestClick);
    button(btnPopupTest, "btnPopupTestClick", &TfrmEventManager::btnPopupTestClick);
    button(btnRuleTriggerTest, "btnRuleTriggerTestClick", &TfrmEventManager::btnRuleTriggerTestClick);
    button(btnResetRuleScanTimerTest, "btnResetRuleScanTimerTestClick",
           &TfrmEventManager::btnResetRuleScanTimerTestClick);
    button(btnSave, "btnSaveClick", &TfrmEventManager::btnSaveClick);
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    // Gives both boxes their item 0 from the start. SelectRuleId falls back to that item, so it
    // must exist even before the opener supplies the rules.
    FillRuleIds({});
}

// The timer, the task and the popup call back into this dialog, so they are ended while its
// members still exist. Left to the base class, the children would go after the members. Deleting
// FPopup here also takes it out of the dialog's children, so it is not deleted twice.
TfrmEventManager::~TfrmEventManager()
{
    tmrTriggerWait->stop();
    FTask->Stop();
    delete FPopup;
}

void TfrmEventManager::FillRuleIds(const QList<QPair<int, QString>>& rules)
{
    // Both boxes end up on item 0 with their info texts untouched. Call this before an event is
    // loaded; afterwards the boxes would show 0 until the event is selected again.
    for (QComboBox* box : {cmbRuleTriggerId, cmbResetRuleScanTimerId}) {
        // Filling never stores: the signal would write id 0 into the event.
        const QSignalBlocker block(box);
        box->clear();
        box->addItem(QStringLiteral("0"), 0);
        box->setItemData(0, QStringLiteral("No RuleId Selected"), kInfoRole);
        for (const auto& [id, name] : rules) {
            // The data is an int because SelectRuleId searches with an int; the visible text is
            // the same number as a string.
            box->addItem(QString::number(id), id);
            box->setItemData(box->count() - 1, name, kInfoRole);
        }
    }
}

// Gives null before a row was chosen, when the list is shorter than the captions, or when the
// entry itself is null. Callers therefore test the pointer and not the index.
TDmEvent* TfrmEventManager::Selected() const
{
    return uemIdEvt >= 0 && uemIdEvt < uemDmEvtList.size() ? uemDmEvtList[uemIdEvt] : nullptr;
}

void TfrmEventManager::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once. Only the first time may set the ticks and jump to row
    // 0, or a later show would lose the user's selection.
    if (uemFirstShow) return;
    uemFirstShow = true;
    if (uemDmEvtOptions) TickFromSwitches(lbxEvents, uemDmEvtOptions, EventHookFamily().Switches);
    {
        // Row 0 is selected silently and loaded by the direct call below. Relying on the signal
        // could load nothing if row 0 were already current; leaving it on could load the event
        // twice.
        const QSignalBlocker block(lbxEvents);
        lbxEvents->setCurrentRow(0);
    }
    lbxEventsClick();
}

void TfrmEventManager::lbxEventsClick()
{
    const int row = lbxEvents->currentRow();
    if (row < 0 || row >= Entries().size()) return;
    // Must be set before Selected is called, which reads it. From this line on the controls belong
    // to the new event.
    uemIdEvt = row;
    TDmEvent* e = Selected();
    if (!e) return;
    const QList<QWidget*> controls = {cbxUseMail,
                                      rgpMailSettings,
                                      cbxUseSound,
                                      edtSoundInfo,
                                      cbxUseEvtLog,
                                      edtEvtLogInfo,
                                      cbxUsePopup,
                                      edtPopupInfo,
                                      cbxUseRuleTrigger,
                                      cbxRuleTriggerWait,
                                      cbxResetRuleScanTimer,
                                      cbxErrorOnce,
                                      cbxMailEventAfterScan,
                                      cbxUseConnectError,
                                      cbxUseTempEvents};
    // The blocks last until the method returns. Without them each value loaded would go back
    // through its setter, and the mail choice would also run AssignSMTPSetup. The rule boxes are
    // missing from the list because SelectRuleId blocks them itself, and the subject and rule info
    // fields because nothing listens to them.
    TSignalBlocks blocks = BlockSignals(controls);
    cbxUseMail->setChecked(e->UseMail());
    TDmSMTP* smtp = e->DmSMTPevt();
    edtMailSubject->setText(smtp ? smtp->MailData()->Subject : QString());
    // An event without a mail client shows the common server, and rgpMailSettingsClick leaves such
    // an event alone.
    rgpMailSettings->SetItemIndex(smtp && !smtp->UseCommonSetup ? 1 : 0);
    cbxUseSound->setChecked(e->UseSound());
    edtSoundInfo->setText(e->SoundInfo());
    cbxUseEvtLog->setChecked(e->UseEvtLog());
    edtEvtLogInfo->setText(e->EvtLogInfo());
    cbxUsePopup->setChecked(e->UsePopup());
    edtPopupInfo->setText(e->PopupInfo());
    cbxUseRuleTrigger->setChecked(e->UseRuleTrigger());
    SelectRuleId(cmbRuleTriggerId, edtRuleTriggerInfo, e->RuleTriggerId());
    cbxRuleTriggerWait->setChecked(e->RuleTriggerWait());
    cbxResetRuleScanTimer->setChecked(e->UseResetRuleScanTimer());
    SelectRuleId(cmbResetRuleScanTimerId, edtResetRuleScanTimerInfo, e->ResetRuleScanTimerId());
    cbxErrorOnce->setChecked(e->UseErrorOnce());
    cbxMailEventAfterScan->setChecked(e->UseMailEventAfterScan());
    cbxUseConnectError->setChecked(e->UseConnectError());
    cbxUseTempEvents->setChecked(e->UseTempEvents());
    if (!TestRunning()) setWindowTitle(QStringLiteral(" Event Manager - Selected Setup: ") + Entries()[row]);
}

// The row picks the switch name to set on the options object: row 2, "On Backup Success", sets
// Switches[2]. Ticking works on the row itself, so it need not be the selected one.
void TfrmEventManager::lbxEventsClickCheck(int row)
{
    if (!uemDmEvtOptions || row < 0 || row >= EventHookFamily().Switches.size()) return;
    Published::Set(uemDmEvtOptions, EventHookFamily().Switches[row],
                   lbxEvents->item(row)->checkState() == Qt::Checked);
}

void TfrmEventManager::rgpMailSettingsClick()
{
    TDmEvent* e = Selected();
    if (!e || !e->DmSMTPevt()) return;
    // Only index 1 means the rule's own server. Any other index, also "nothing chosen", counts as
    // the common one.
    e->DmSMTPevt()->UseCommonSetup = rgpMailSettings->ItemIndex() != 1;
    // The copy's client takes the chosen server, for the test.
    e->DmSMTPevt()->AssignSMTPSetup();
}

void TfrmEventManager::btnSoundSetupClick()
{
    const QString chosen =
        EditorPrompt().ChooseOpenFile(this, QStringLiteral("Select Wave File"), edtSoundInfo->text(),
                                      QStringLiteral("Wave files (*.wav *.WAV)"));
    // An empty answer, as from a cancelled chooser, keeps the old file. Setting the field is
    // enough to store the choice, since its textChanged writes to the event.
    if (!chosen.isEmpty()) edtSoundInfo->setText(chosen);
}

void TfrmEventManager::btnEvtLogAddParamClick()
{
    // The picker works on a copy of the text. The field, and through its signal the event, changes
    // only when PickParameter returns true.
    TfrmCommandPar picker(this);
    QString text = edtEvtLogInfo->text();
    if (PickParameter(picker, MacroListMail(), text)) edtEvtLogInfo->setText(text);
}

void TfrmEventManager::btnMailSetupClick()
{
    TDmEvent* e = Selected();
    if (!e || !e->DmSMTPevt()) return;
    // The subject field has no connection to the event. It is refreshed here and when an event is
    // loaded, so the string returned by EditMailData has to be shown by hand.
    edtMailSubject->setText(EditMailData(this, *e->DmSMTPevt()->MailData()));
}

void TfrmEventManager::btnMailSrvSetupClick()
{
    TDmEvent* e = Selected();
    if (!e || !e->DmSMTPevt()) return;
    TDmSMTP& smtp = *e->DmSMTPevt();
    // The radio group decides what is edited. The common server belongs to Settings, not to this
    // event, so a change there is not limited to it; the other branch edits this event's own
    // client.
    if (smtp.UseCommonSetup)
        EditCommonMailServer(this, Settings);
    else
        EditModuleMailServer(this, smtp);
}

// Copies the tick and the whole setup of the current row to the chosen rows. With source 0 and
// targets 0 and 3, target 0 is skipped and event 3 takes over everything. The source is left as it
// is, so the tabs on display need no reload.
void TfrmEventManager::CopySettingsTo1Click()
{
    const int source = lbxEvents->currentRow();
    if (source < 0 || source >= uemDmEvtList.size()) return;
    const bool tick = lbxEvents->item(source)->checkState() == Qt::Checked;
    TfrmEventCopy copy(this);
    EditorPrompt().RunModal(copy);
    if (!copy.uecCopySetup) return;
    TDmEvent* from = uemDmEvtList[source];
    for (int target : copy.Targets()) {
        if (target == source || target >= uemDmEvtList.size()) continue;
        // If the target already has this state no signal comes, and none is needed, as its switch
        // matches the tick.
        lbxEvents->item(target)->setCheckState(tick ? Qt::Checked : Qt::Unchecked);  // sets the switch
        TDmEvent* to = uemDmEvtList[target];
        to->Assign(*from);
        // The mail client and its mail data are copied separately from the event, and only when
        // both events have a client. AssignSMTPSetup comes last because it has to work from the
        // settings just copied.
        if (from->DmSMTPevt() && to->DmSMTPevt()) {
            to->DmSMTPevt()->Assign(*from->DmSMTPevt());
            to->DmSMTPevt()->MailData()->Assign(*from->DmSMTPevt()->MailData());
            to->DmSMTPevt()->AssignSMTPSetup();
        }
    }
}

// When OnSave returns false the dialog stays open with the edits still in place, so the user can
// correct them. The flag is set only after a successful save, because EditRuleEvents returns it as
// its result.
void TfrmEventManager::btnSaveClick()
{
    if (TestRunning()) return;
    if (OnSave && !OnSave()) return;
    uemSaveSetup = true;
    accept();
}

void TfrmEventManager::reject()
{
    // A running test ends first (Close is disabled meanwhile; Escape too).
    if (TestRunning()) return;
    // Nothing has to be undone here: the controls wrote to the copies, and storing them is left to
    // OnSave.
    uemSaveSetup = false;
    QDialog::reject();
}

// Returns true only when the user saved. It returns false when there is no editable rule or no
// settings, when the edit cannot be set up, which is also reported, and when the dialog is
// cancelled.
bool EditRuleEvents(TRuleEditContext& context, QWidget* parent)
{
    TDmRule* rule = context.EditableRule();
    if (!rule || !context.Settings) return false;
    // Declared before the dialog on purpose of lifetime: the dialog holds plain pointers into this
    // object, and locals are destroyed in reverse order, so the dialog goes first.
    THookSetEdit edit(*rule, *context.Settings, EventHookFamily());
    if (!edit.Valid()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The event manager cannot be opened: ") + edit.Error());
        return false;
    }
    TfrmEventManager dialog(parent);
    dialog.uemRule = rule;
    dialog.Settings = context.Settings;
    dialog.uemDmEvtOptions = edit.OptionsAs<TDmEventOptions>();
    dialog.uemDmEvtList = edit.HooksAs<TDmEvent>();
    // Runs before the dialog is shown, because the first show already loads an event and reads its
    // mail client. Null entries and events without a client are passed over.
    for (TDmEvent* e : dialog.uemDmEvtList)
        if (e && e->DmSMTPevt()) e->InitDmSMTPEvt();
    QList<QPair<int, QString>> rules;
    // The id comes from the rule itself, not from the key of the snapshot. The loop does not leave
    // out the rule being edited, so it can be chosen as a target too.
    for (const auto& [id, r] : TRuleList::Global().Snapshot())
        if (r) rules.append({r->RuleID, r->DisplayName()});
    // Must come before RunModal. The first show looks up the stored ids in the boxes, and with
    // only item 0 present each of them would be displayed as "No RuleId Selected".
    dialog.FillRuleIds(rules);
    // Captures the locals by reference. That holds because btnSaveClick calls it while RunModal is
    // running, when edit, context and dialog are all still alive.
    dialog.OnSave = [&] { return edit.Save(context, &dialog); };
    EditorPrompt().RunModal(dialog);
    return dialog.uemSaveSetup;
}
