/*
 * Lets a user edit a rule's script hooks and switch each on or off, working on copies until the
 * result is saved. EditRuleScripts builds the copies, runs the dialog modally, writes scripts and
 * switches to the settings in one update and only then touches the live rule. Inside the dialog
 * one editor serves all hooks: changing the list row flushes the typed text into the old hook's
 * copy before the new one is loaded. The row number ties captions, hook table, modules and loaded
 * snapshots together, so all four must keep the same order.
 */
#include "TfrmPscEditor.h"

#include "AppStorage.h"
#include "DmPSC.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "InfoWindow.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "ScriptEditPage.h"
#include "ScriptVars.h"
#include "SourceSetupParts.h"
#include "SqlEditor.h"
#include "StringList.h"

#include <QAction>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kCaption = QStringLiteral(" Pascal Script Editor");

// Returns its own list of strings, so a result kept as a snapshot does not follow later edits of
// the module.
QStringList LinesOf(const TDmPSC& module)
{
    QStringList lines;
    for (int i = 0; i < module.ScriptList()->Count(); ++i) lines << module.ScriptList()->Get(i);
    return lines;
}

void Error(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

}  // namespace

// The position of a caption is the index into kDmPSCHooks and pseDmPSCList; reordering the
// captions alone would show one hook's name over another hook's script.
const QStringList& PscHookCaptions()
{
    static const QStringList captions = {
        QStringLiteral("On Rule Begin (On Scan)"), QStringLiteral("On Rule End (After Scan)"),
        QStringLiteral("On Backup"),               QStringLiteral("On Command"),
        QStringLiteral("On Destination"),          QStringLiteral("On Destinations"),
        QStringLiteral("On FTP Get"),              QStringLiteral("On Temp File"),
    };
    return captions;
}

TfrmPscEditor::TfrmPscEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPscEditor"));
    setWindowTitle(kCaption);
    resize(820, 580);
    auto* layout = new QVBoxLayout(this);
    mnuMain = MakeScriptMenu(this, mniExecute, mniInfo);

    auto* split = new QSplitter(Qt::Horizontal, this);
    lbxPSC = new QListWidget(split);
    lbxPSC->setObjectName(QStringLiteral("lbxPSC"));
    for (const QString& caption : PscHookCaptions()) {
        auto* item = new QListWidgetItem(caption, lbxPSC);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    lbxPSC->setMinimumWidth(lbxPSC->sizeHintForColumn(0) + 40);
    ScriptPage = new TScriptEditPage(QStringLiteral("mmPSCScript"), this, split);
    mmPSCScript = ScriptPage->Editor;
    mmCompilerLog = ScriptPage->mmCompilerLog;
    split->addWidget(lbxPSC);
    split->addWidget(ScriptPage);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    AddSaveCloseRow(this, layout, btnSave, btnClose);

    connect(lbxPSC, &QListWidget::currentRowChanged, this,
            [this] { GuardedSlot("lbxPSCClick", [this] { lbxPSCClick(); }); });
    connect(lbxPSC, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { GuardedSlot("lbxPSCClickCheck", [&] { lbxPSCClickCheck(item); }); });
    connect(mmPSCScript, &QPlainTextEdit::textChanged, this,
            [this] { GuardedSlot("mmPSCScriptChange", [this] { mmPSCScriptChange(); }); });
    connect(mniExecute, &QAction::triggered, this, [this] { GuardedSlot("mniExecuteClick", [this] { mniExecuteClick(); }); });
    connect(mniInfo, &QAction::triggered, this, [this] { GuardedSlot("mniInfoClick", [this] { mniInfoClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { GuardedSlot("btnCloseClick", [this] { btnCloseClick(); }); });
    KeepPlacement(*this);
}

// The test run is stopped first, while the page and its widgets still exist. Deleting frmInfo does
// nothing when the pointer is null.
TfrmPscEditor::~TfrmPscEditor()
{
    ScriptPage->TestRun->Stop();
    delete frmInfo.data();
}

// Loading waits for the first show because the caller fills pseDmPSCList and pseDmPSCOptions after
// construction. A later show skips it, so typed text is not replaced.
void TfrmPscEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!pseFirstShow) FormShow();
}

// Takes a snapshot of each script, which btnSaveClick later compares with to find the changed
// ones.
void TfrmPscEditor::FormShow()
{
    pseFirstShow = true;
    FLoaded.clear();
    for (const TDmPSC* m : pseDmPSCList) FLoaded.push_back(m ? LinesOf(*m) : QStringList());
    {
        // Without the blocker, each setCheckState would write back through lbxPSCClickCheck, and
        // setCurrentRow would run lbxPSCClick before the setup is complete. That call is made
        // once, by hand, at the end.
        const QSignalBlocker block(lbxPSC);
        for (int i = 0; i < lbxPSC->count() && i < int(std::size(kDmPSCHooks)); ++i)
            lbxPSC->item(i)->setCheckState(pseDmPSCOptions && (pseDmPSCOptions->*kDmPSCHooks[i].InUse)()
                                               ? Qt::Checked
                                               : Qt::Unchecked);
        lbxPSC->setCurrentRow(0);
    }
    pseIdPSC = 0;
    lbxPSCClick();
}

void TfrmPscEditor::lbxPSCClick()
{
    // Must run before pseIdPSC moves on: going from row 0 to row 3, the text in the editor still
    // belongs to hook 0 and would otherwise land in hook 3.
    FlushScript();
    const int row = lbxPSC->currentRow();
    if (row < 0 || row >= int(pseDmPSCList.size()) || !pseDmPSCList[row]) return;
    pseIdPSC = row;
    ScriptPage->SetLines(LinesOf(*pseDmPSCList[row]));
    // Filling the editor can raise textChanged and so set the flag; it is cleared afterwards so
    // that only the user's edits count.
    FScriptChanged = false;
    setWindowTitle(kCaption + QStringLiteral(" - Selected Setup: ") + PscHookCaptions().value(row));
}

// The switch goes straight into the options object the caller supplied. EditRuleScripts supplies a
// local copy, so closing without saving drops it.
void TfrmPscEditor::lbxPSCClickCheck(QListWidgetItem* item)
{
    const int row = lbxPSC->row(item);
    if (!pseDmPSCOptions || row < 0 || row >= int(std::size(kDmPSCHooks))) return;
    pseDmPSCOptions->setProperty(kDmPSCHooks[row].Switch, item->checkState() == Qt::Checked);
}

void TfrmPscEditor::mmPSCScriptChange()
{
    // Colouring a line is a change of the document too: the copy is taken
    // when it is needed (another hook, Save), not at every keystroke.
    FScriptChanged = true;
}

// Moves the editor's text into the module of pseIdPSC. It does nothing when no change was flagged,
// so calling it twice is harmless.
void TfrmPscEditor::FlushScript()
{
    if (!FScriptChanged) return;
    FScriptChanged = false;
    if (pseIdPSC < 0 || pseIdPSC >= int(pseDmPSCList.size()) || !pseDmPSCList[pseIdPSC]) return;
    // Only the copy: the rule's module keeps running its stored text.
    TStringList* script = pseDmPSCList[pseIdPSC]->ScriptList();
    script->Clear();
    for (const QString& line : ScriptPage->Lines()) script->Add(line);
}

void TfrmPscEditor::mniExecuteClick()
{
    ScriptPage->Execute(pseDmPSCVar, TScriptTestRun::smHook, {btnSave, btnClose, mnuMain, lbxPSC});
}

void TfrmPscEditor::mniInfoClick()
{
    ShowPascalScriptInfo(frmInfo, this);
}

void TfrmPscEditor::btnSaveClick()
{
    if (ScriptPage->TestRun->Running()) return;
    // The hook on screen may hold text that has not reached its module yet, and the check below
    // reads modules only.
    FlushScript();
    // Each hook that runs and was changed must compile, or be stored knowingly.
    QStringList log;
    for (int i = 0; i < int(pseDmPSCList.size()) && i < int(std::size(kDmPSCHooks)); ++i) {
        if (!pseDmPSCList[i] || !pseDmPSCOptions || !(pseDmPSCOptions->*kDmPSCHooks[i].InUse)()) continue;
        const QStringList lines = LinesOf(*pseDmPSCList[i]);
        // A script edited and then typed back to its loaded lines compares equal and is not
        // compiled.
        if (i < int(FLoaded.size()) && lines == FLoaded[i]) continue;
        const QStringList messages = ScriptCompileMessages(lines, QStringLiteral("  "));
        if (messages.isEmpty()) continue;
        log << PscHookCaptions().value(i) + QLatin1Char(':') << messages;
    }
    // A refusal leaves the dialog open with the texts intact; pseSaveSetup is set only past this
    // point.
    if (!ScriptPage->ConfirmStore(log)) return;
    pseSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmPscEditor::btnCloseClick()
{
    pseSaveSetup = false;
    done(QDialog::Rejected);
}

// Escape and the window's close button arrive here. If a running test was cancelled, the dialog
// stays open and a second attempt closes it.
void TfrmPscEditor::reject()
{
    if (ScriptPage->CancelRunningTest()) return;
    pseSaveSetup = false;
    QDialog::reject();
}

// Returns true only after the store has committed; cancelling, a rule that cannot be edited or a
// failed write gives false.
bool EditRuleScripts(TRuleEditContext& context, TDmRule& rule, QWidget* parent)
{
    TDmPSCOptions* live = rule.DmPSCOptions();
    if (!live || !context.Settings) return false;
    TJvCustomAppStorage& settings = *context.Settings;
    // Copies of all eight modules, read from the store: the rule's own
    // modules (and the threads that run them) never see a half-typed script.
    TDmPSCOptions switches;
    for (const TDmPSCHook& hook : kDmPSCHooks) switches.setProperty(hook.Switch, (live->*hook.InUse)());
    std::vector<std::unique_ptr<TDmPSC>> modules;
    const TModuleConstructor make = TRuleModuleRegistry::Global().Find(QStringLiteral("TDmPSC"));
    for (const TDmPSCHook& hook : kDmPSCHooks) {
        // Falls back to a plain TDmPSC when no constructor is registered or it yields another
        // type, so each hook gets a module.
        std::unique_ptr<TDmPSC> m(make ? qobject_cast<TDmPSC*>(make(rule)) : nullptr);
        if (!m) m = std::make_unique<TDmPSC>();
        m->SetOwnerRule(nullptr);  // a copy never logs to the rule
        m->setObjectName(QString::fromLatin1(hook.Slot));
        const QString path = rule.RuleIdPath + QString::fromLatin1(hook.Slot);
        if (settings.PathExists(path) && !settings.ReadPersistent(path, m.get()))
            rule.UpdateLogging(0, 1, QStringLiteral("[PSCRIPT]"),
                               QStringLiteral("Read ") + QString::fromLatin1(hook.Slot) +
                                   QStringLiteral(" for the editor: ") + settings.LastError());
        // An empty script starts from the template. This happens before the dialog takes its
        // snapshot, so an untouched template counts as unchanged.
        if (m->ScriptList()->Count() == 0)
            for (const QString& line : DmPSCTemplateScript()) m->ScriptList()->Add(line);
        modules.push_back(std::move(m));
    }

    TfrmPscEditor dialog(parent);
    dialog.pseDmPSCOptions = &switches;
    dialog.pseDmPSCVar = live->DmPSCVar();
    // The dialog gets plain pointers; ownership stays with modules, which is declared before the
    // dialog and therefore outlives it.
    for (const auto& m : modules) dialog.pseDmPSCList.push_back(m.get());
    EditorPrompt().RunModal(dialog);
    if (!dialog.pseSaveSetup) return false;
    // Events keep running during the modal dialog, so the rule can vanish meanwhile; this must
    // precede any further use of rule or live.
    if (!context.StillEditable(rule)) {
        Error(QStringLiteral("The rule was deleted or is being read again; the scripts were not saved"));
        return false;
    }
    // A cycle that runs now would meet new modules half-way.
    if (rule.ThreadsRunning() && context.AskDisableRule(parent)) return false;
    // Asked again because threads may still be finishing after the question.
    if (rule.ThreadsRunning()) {
        Error(QStringLiteral("The rule is still ending its cycle, the scripts were not saved: ") + rule.DisplayName());
        return false;
    }
    // Starts from the live options so that the other published values are stored too, then takes
    // the switches from the dialog's copy.
    TDmPSCOptions stored;
    Published::Assign(&stored, live);
    for (const TDmPSCHook& hook : kDmPSCHooks) stored.setProperty(hook.Switch, (switches.*hook.InUse)());
    {
        std::shared_ptr<void> note = context.StartupInformation(true);
        QString error;
        // The first error stops the rest: if the third module fails, the later ones are not
        // written, Commit is not called and the message names that module.
        TJvCustomAppStorage::TUpdate update(settings);
        if (!update.Active()) error = update.Error();
        if (error.isEmpty() && !settings.WritePersistent(rule.RuleIdPath + QStringLiteral("DmPSCOptions"), &stored))
            error = settings.LastError();
        for (const auto& m : modules)
            if (error.isEmpty() && !settings.WritePersistent(rule.RuleIdPath + m->objectName(), m.get()))
                error = m->objectName() + QStringLiteral(": ") + settings.LastError();
        if (error.isEmpty() && !update.Commit()) error = update.Error();
        // Released before the error box opens, so the note is not held while the user reads it.
        note.reset();
        if (!error.isEmpty()) {
            Error(QStringLiteral("The scripts could not be saved: ") + error);
            return false;
        }
    }
    // Only the switches: the variables on the rule stay what its scripts set.
    for (const TDmPSCHook& hook : kDmPSCHooks) live->setProperty(hook.Switch, (switches.*hook.InUse)());
    rule.InitDmPSCOptions(settings, rule.RuleIdPath, false);
    context.RuleChanged(rule);
    return true;
}
