/*
 * Shows the destinations of the selected rule and lets the user add, edit, delete, reorder and
 * import them. An entry is a text that begins with an id, plus a module object at the same list
 * position; a row in the window is the index in that list. The changes made here follow one path:
 * TListEdit marks the rule and makes sure its threads are idle, SaveOutputDestination writes the
 * new texts, and after that the live list changes and LoadList redraws it. AddOutputWith is the
 * shared routine for adding and editing, and a TDestinationAdder supplies what differs between
 * kinds.
 */
#include "TfrmSelectDestination.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "DestinationKinds.h"
#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RenamePage.h"
#include "RuleEdit.h"
#include "RuleFolders.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceSetupParts.h"
#include "StringList.h"
#include "TemplateFile.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"
#include "WINPut.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

// Gives a copy of the texts without their modules, which callers change and save while the live
// list is still as it was.
QStringList DestinationTexts(const TStringList& list)
{
    QStringList out;
    out.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i) out << list.Get(i);
    return out;
}

namespace {

void Error(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), text);
}

// The rule's edit mark for one change of its destination list, and whether
// the change may go ahead: both threads idle. ask: the active-rule question
// comes first (add, edit, delete, export); otherwise it is asked only when
// a cycle runs, since no cycle can start under the mark.
class TListEdit {
public:
    TListEdit(TRuleEditContext& context, TDmRule& rule, QWidget* parent, bool ask) : FRule(rule)
    {
        // Comes before any early return, because the destructor calls EndEdit in every case.
        // Callers must test Ready before they change anything.
        rule.BeginEdit();
        // True from AskDisableRule stops the change. With ask false and no cycle running, the
        // question is skipped altogether.
        if ((ask || rule.ThreadsRunning()) && context.AskDisableRule(parent)) return;
        // Tested again after the question: a rule that has just been disabled may still be
        // finishing the cycle it was in.
        if (rule.ThreadsRunning()) {
            Error(QStringLiteral("The rule is still ending its cycle, change its destinations once it has "
                                 "stopped: ") +
                  rule.DisplayName());
            return;
        }
        FReady = true;
    }
    ~TListEdit() { FRule.EndEdit(); }
    bool Ready() const { return FReady; }

private:
    TDmRule& FRule;
    bool FReady = false;
};

}  // namespace

// Qt::Window makes this a window of its own although it has a parent. It keeps a reference to the
// context, which therefore has to outlive it.
TfrmSelectDestination::TfrmSelectDestination(TRuleEditContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), FContext(context)
{
    setObjectName(QStringLiteral("frmSelectDestination"));
    setWindowTitle(QStringLiteral(" Double click to open the setup screen of the selected Destination"));
    auto* layout = new QVBoxLayout(this);
    gbxDestination = new QGroupBox(QStringLiteral(" Destination "), this);
    gbxDestination->setObjectName(QStringLiteral("gbxDestination"));
    auto* gl = new QVBoxLayout(gbxDestination);
    lbxOutputDestination = new QListWidget(gbxDestination);
    lbxOutputDestination->setObjectName(QStringLiteral("lbxOutputDestination"));
    lbxOutputDestination->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbxOutputDestination->setToolTip(QStringLiteral("Output Directory List"));
    lbxOutputDestination->setContextMenuPolicy(Qt::CustomContextMenu);
    lbxOutputDestination->setMinimumSize(520, 160);
    // Without tracking, mouse moves arrive only while a button is held, and the tooltip in
    // eventFilter would not follow the pointer.
    lbxOutputDestination->setMouseTracking(true);
    // Mouse and drop events of a list go to its viewport, so a filter on the list itself would
    // miss them.
    lbxOutputDestination->viewport()->installEventFilter(this);
    // Template files dropped on the list are imported one by one.
    lbxOutputDestination->viewport()->setAcceptDrops(true);
    // The list takes drops but starts no drags, so rows are moved through the menu and not with
    // the mouse.
    lbxOutputDestination->setDragDropMode(QAbstractItemView::DropOnly);
    gl->addWidget(lbxOutputDestination, 1);

    gbsDefault = new QGroupBox(gbxDestination);
    gbsDefault->setObjectName(QStringLiteral("gbsDefault"));
    gbsMore = new QGroupBox(gbxDestination);
    gbsMore->setObjectName(QStringLiteral("gbsMore"));
    auto* g1 = new QHBoxLayout(gbsDefault);
    auto* g2 = new QHBoxLayout(gbsMore);
    int n = 0;
    for (const TDestinationKind& kind : DestinationKinds()) {
        // The first six kinds (n from 0 to 5) go into the upper box and the others into the lower
        // one, so the order of the table decides the layout.
        QGroupBox* box = n < 6 ? gbsDefault : gbsMore;
        auto* b = new QToolButton(box);
        b->setObjectName(QString::fromLatin1(kind.Button));
        b->setText(QString::fromLatin1(kind.Caption).trimmed());
        b->setToolTip(QString::fromLatin1(kind.Hint));
        b->setMinimumWidth(78);
        (n < 6 ? g1 : g2)->addWidget(b);
        KindButtons[b->objectName()] = b;
        // The click handler keeps this pointer, so the table behind DestinationKinds() must live
        // as long as the window.
        const TDestinationKind* k = &kind;
        // Index -1 asks for a new destination; editing passes a row instead.
        connect(b, &QToolButton::clicked, this, [this, k] { GuardedSlot("AddOutput", [&] { AddOutput(*k, -1); }); });
        ++n;
    }
    g1->addStretch(1);
    g2->addStretch(1);
    gl->addWidget(gbsDefault);
    gl->addWidget(gbsMore);

    gbxSetup = new QGroupBox(QStringLiteral(" Setup "), gbxDestination);
    gbxSetup->setObjectName(QStringLiteral("gbxSetup"));
    auto* gs = new QHBoxLayout(gbxSetup);
    auto button = [this](QWidget* parent, const char* name, const char* caption, const char* hint) {
        auto* b = new QPushButton(QString::fromLatin1(caption), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(QString::fromLatin1(hint));
        b->setAutoDefault(false);
        return b;
    };
    btnDelete = button(gbxSetup, "btnDelete", "&Delete", "Remove selected Destination(s)");
    btnExport = button(gbxSetup, "btnExport", "E&xport", "Export selected Destination(s) to Template File(s)");
    btnImport = button(gbxSetup, "btnImport", "&Import", "Import Template File(s) as Destination(s)");
    btnEdit = button(gbxSetup, "btnEdit", "&Edit",
                     "Edit selected Destination. You can also double click on the selected destination.");
    for (QPushButton* b : {btnDelete, btnExport, btnImport, btnEdit}) gs->addWidget(b);
    gs->addStretch(1);
    gl->addWidget(gbxSetup);
    layout->addWidget(gbxDestination, 1);

    auto* bottom = new QHBoxLayout;
    btnClose = button(this, "btnClose", " &Close", "Close Setup");
    // This is a plain widget and not a QDialog, so Escape does nothing unless it is bound to a
    // button.
    btnClose->setShortcut(QKeySequence(Qt::Key_Escape));
    bottom->addStretch(1);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    mnDestination = new QMenu(this);
    mnDestination->setObjectName(QStringLiteral("mnDestination"));
    auto action = [this](const char* name, const char* caption) {
        QAction* a = mnDestination->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    OpenFolderOD = action("OpenFolderOD", "Open Folder");
    mnDestination->addSeparator();
    UPOD = action("UPOD", "Up");
    DownOD = action("DownOD", "Down");
    mnDestination->addSeparator();
    SortOD = action("SortOD", "Sort");
    mnDestination->addSeparator();
    TemplateFolderOD = action("TemplateFolderOD", "Template Folder");

    // Name and work are copied into the returned handler, because it runs long after this
    // constructor has ended.
    auto guarded = [](const char* where, std::function<void()> work) {
        return [where, work] { GuardedSlot(where, work); };
    };
    // The signal gives a position inside the viewport, while popup wants screen coordinates.
    connect(lbxOutputDestination, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { mnDestination->popup(lbxOutputDestination->viewport()->mapToGlobal(p)); });
    connect(lbxOutputDestination, &QListWidget::itemDoubleClicked, this,
            guarded("lbxOutputDestinationDblClick", [this] { lbxOutputDestinationDblClick(); }));
    connect(lbxOutputDestination, &QListWidget::itemClicked, this, [this] {
        const int row = lbxOutputDestination->currentRow();
        if (row >= 0)
            lbxOutputDestination->setToolTip(QString::number(row + 1) + QStringLiteral(" : ") +
                                             lbxOutputDestination->item(row)->text());
    });
    connect(btnEdit, &QPushButton::clicked, this, guarded("btnEditClick", [this] { btnEditClick(); }));
    connect(btnDelete, &QPushButton::clicked, this, guarded("btnDeleteClick", [this] { btnDeleteClick(); }));
    connect(btnExport, &QPushButton::clicked, this, guarded("btnExportClick", [this] { btnExportClick(); }));
    connect(btnImport, &QPushButton::clicked, this, guarded("btnImportClick", [this] { btnImportClick(); }));
    connect(UPOD, &QAction::triggered, this, guarded("UPODClick", [this] { UPODClick(); }));
    connect(DownOD, &QAction::triggered, this, guarded("DownODClick", [this] { DownODClick(); }));
    connect(SortOD, &QAction::triggered, this, guarded("SortODClick", [this] { SortODClick(); }));
    connect(OpenFolderOD, &QAction::triggered, this, guarded("OpenFolderODClick", [this] { OpenFolderODClick(); }));
    connect(TemplateFolderOD, &QAction::triggered, this,
            guarded("TemplateFolderODClick", [this] { TemplateFolderODClick(); }));
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
    KeepWindowPlacement(*this);
}

// Hides the window and refuses the close, so the object and its controls remain for the next time.
// The Close button does the same through hide.
void TfrmSelectDestination::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}

bool TfrmSelectDestination::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps these events from the list, whose own handling looks for item data and
    // would refuse files. A drag without URLs is swallowed too, but not accepted.
    if (watched == lbxOutputDestination->viewport() &&
        (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // Both the enter and the move event derive from QDropEvent, so one cast serves both.
        auto* e = static_cast<QDropEvent*>(event);
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
        return true;
    }
    if (watched == lbxOutputDestination->viewport() && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        QStringList files;
        // Web links and other URLs that are no local files are skipped without a message.
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) files << url.toLocalFile();
        e->acceptProposedAction();
        GuardedSlot("dadTemplateDrop", [&] {
            for (const QString& f : files) ImportDestinationTemplate(f);
        });
        return true;
    }
    if (watched == lbxOutputDestination->viewport() && event->type() == QEvent::MouseMove) {
        const auto* e = static_cast<QMouseEvent*>(event);
        QListWidgetItem* item = lbxOutputDestination->itemAt(e->position().toPoint());
        if (!item) {
            QToolTip::hideText();
            lbxOutputDestination->setToolTip(QString());
        } else if (const int row = lbxOutputDestination->row(item); row != sdIndex) {
            // Remembers the row last described, so that moving within one row does not rebuild the
            // tooltip. The number shown counts from 1: row 0 reads "1 : ...".
            sdIndex = row;
            QToolTip::hideText();
            lbxOutputDestination->setToolTip(QString::number(row + 1) + QStringLiteral(" : ") + item->text());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmSelectDestination::ShowRule()
{
    // No row has this number, so the first hover over the new rule's list sets a fresh tooltip.
    sdIndex = -1;
    LoadList();
    // With no rule selected the whole window is disabled, not just the buttons.
    setEnabled(FContext.SelectedRule != nullptr);
}

// Rebuilds the rows in the order of the rule's list, which is what lets the other methods use a
// row as a list index. The selection is lost, so callers that want one set it afterwards.
void TfrmSelectDestination::LoadList()
{
    lbxOutputDestination->setUpdatesEnabled(false);
    lbxOutputDestination->clear();
    if (TDmRule* rule = FContext.SelectedRule.get()) {
        const TStringList* dests = rule->DmRuleOptions->Destinations();
        for (int i = 0; i < dests->Count(); ++i) {
            auto* item = new QListWidgetItem(dests->Get(i));
            item->setData(Qt::UserRole, GetDestinationId(dests->Get(i)));
            lbxOutputDestination->addItem(item);
        }
    }
    lbxOutputDestination->setUpdatesEnabled(true);
}

bool TfrmSelectDestination::AskDisableRule()
{
    return FContext.AskDisableRule(this);
}

// Gives -1 unless exactly one row is selected. The list allows several, and edit, move and open
// folder then treat two selected rows like none.
int TfrmSelectDestination::SelectedRow() const
{
    const QList<QListWidgetItem*> selected = lbxOutputDestination->selectedItems();
    return selected.size() == 1 ? lbxOutputDestination->row(selected.first()) : -1;
}

// Writes the rule's options with the new texts, plus whatever extra adds, in one storage update.
// The live list is not touched; callers change it after true. Errors are shown here, so callers
// just return on false.
bool TfrmSelectDestination::SaveOutputDestination(TDmRule& rule, const QStringList& texts, const TExtraWrites& extra)
{
    TJvCustomAppStorage* settings = FContext.Settings;
    if (!settings) {
        Error(QStringLiteral("The configuration database is not open: nothing was saved"));
        return false;
    }
    // A copy carries the texts only: the rule's own list owns the modules.
    TRuleOptions stored;
    // All options are copied first because they are written as one object; only the destination
    // texts are then replaced.
    Published::Assign(&stored, rule.DmRuleOptions);
    stored.Destinations()->Clear();
    stored.Destinations()->AddStrings(texts);
    QString error;
    {
        TJvCustomAppStorage::TUpdate update(*settings);
        // Each later step runs only while ok still holds. The first failure therefore supplies the
        // message, and Commit is not reached after a failed write.
        bool ok = update.Active();
        if (!ok) error = update.Error();
        if (ok && !settings->WritePersistent(rule.RuleIdPath + QStringLiteral("DmRuleOptions"), &stored)) {
            ok = false;
            error = settings->LastError();
        }
        // An empty extra, as passed by Reorder, counts as success. Its writes belong to the same
        // update as the texts.
        if (ok && extra && !extra(*settings, error)) ok = false;
        if (ok && !update.Commit()) {
            ok = false;
            error = update.Error();
        }
        if (!ok) {
            Error(QStringLiteral("The destinations could not be saved: ") + error);
            return false;
        }
    }
    rule.FirstDestinationThreadExecuted = false;
    return true;
}

void TfrmSelectDestination::AddOutput(const TDestinationKind& kind, int index)
{
    if (!FContext.EditableRule()) return;
    // Links the storage name of a kind to the method that sets it up. A new kind needs a line
    // here, or a click on it ends in the message below.
    const std::pair<const char*, void (TfrmSelectDestination::*)(int)> adders[] = {
        {"DmWINPut", &TfrmSelectDestination::AddOutputWIN},
        {"DmSMTPPut", &TfrmSelectDestination::AddOutputSMTP},
        {"DmZIPPut", &TfrmSelectDestination::AddOutputZIP},
        {"DmHTTPPut", &TfrmSelectDestination::AddOutputHTTP},
        {"DmFTPPut", &TfrmSelectDestination::AddOutputFTP},
        {"DmSFTPPut", &TfrmSelectDestination::AddOutputSFTP},
        {"DmPSCPut", &TfrmSelectDestination::AddOutputPSC},
        {"DmAWSS3Put", &TfrmSelectDestination::AddOutputAWSS3},
        {"DmDrivePut", &TfrmSelectDestination::AddOutputDrive},
        {"DmWebDAVPut", &TfrmSelectDestination::AddOutputWebDAV},
    };
    for (const auto& [storage, adder] : adders)
        if (QLatin1String(kind.Storage) == QLatin1String(storage)) {
            (this->*adder)(index);
            return;
        }
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          QString::fromLatin1(kind.KindName) + QStringLiteral(" setup is not available yet"));
}

void TfrmSelectDestination::AddOutputWIN(int index)
{
    TDestinationAdder adder;
    adder.MakeModule = [] { return std::make_unique<TDmWINPut>(); };
    adder.RunDialog = [this](TPersistent& module, TDmRule& rule, QString& text) {
        // The cast holds because MakeModule above creates exactly this type, and AddOutputWith
        // passes that object on.
        auto& copy = static_cast<TDmWINPut&>(module);
        TfrmZuraDoAddWin dialog(this);
        GiveRenameVars(dialog, rule.PSCVar());
        if (const TDmAdvRuleOptions* adv = RuleAdvOptions(rule)) dialog.UseWinValidation = adv->UseWinValidation();
        // The source folders are taken only from a rule whose source is [WIN]. A path such as
        // "a;b;" gives two folders, as the empty part is dropped.
        if (rule.DmRuleOptions->Source().startsWith(QLatin1String("[WIN]")))
            if (const auto* get = rule.SlotAs<TDmWINGet>(QStringLiteral("DmWINGet")))
                dialog.SourceFolders = get->Path().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (const auto* df = rule.SlotAs<TDmDirFilter>(QStringLiteral("DmDF"))) dialog.SourceSubFolders = df->IncSub();
        if (const auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"))) dialog.SourceExclName = ff->ExclName();
        dialog.LoadFrom(copy);
        EditorPrompt().RunModal(dialog);
        // The dialog's own flag decides, not the result of RunModal. On false AddOutputWith stops
        // before anything is written.
        if (!dialog.awiSaveSetup) return false;
        dialog.SaveTo(copy);
        // The summary has no id; AddOutputWith puts it in front.
        text = QStringLiteral("[WIN]") + copy.Path();
        return true;
    };
    AddOutputWith(*DestinationKindByTag(QStringLiteral("[WIN]")), index, adder);
}

// Adds a destination when index is negative and otherwise edits the one at that position. The
// dialog works on a copy of the module; storage is written next, and the live module and text
// follow only if that succeeded.
void TfrmSelectDestination::AddOutputWith(const TDestinationKind& kind, int index, const TDestinationAdder& adder)
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TListEdit guard(FContext, *rule, this, true);
    if (!guard.Ready()) return;
    rule->RuleLBId.store(0);
    TStringList* dests = rule->DmRuleOptions->Destinations();
    const bool isNew = index < 0;
    // Tested after the guard, because its question may have been open while the list changed.
    if (!isNew && index >= dests->Count()) return;
    // An edited entry keeps its id, so its module stays under the same name in storage.
    const QString id = isNew ? NextDestinationId(*dests) : GetDestinationId(dests->Get(index));
    // Storage name and id together name the module and its section: DmWINPut with an id of ID3
    // gives DmWINPutID3.
    const QString name = QString::fromLatin1(kind.Storage) + id;
    // The dialog edits a copy; the rule's module changes only after Save.
    std::unique_ptr<TPersistent> copy = adder.MakeModule();
    TPersistent* live = isNew ? nullptr : dynamic_cast<TPersistent*>(dests->Objects(index));
    // The class must match the kind exactly, since the dialog code casts the module to that type.
    // An entry without a module is refused here as well.
    if (!isNew && (!live || QLatin1String(live->metaObject()->className()) != QLatin1String(kind.ClassName))) {
        Error(QStringLiteral("The settings of this destination were not loaded, it cannot be edited: ") +
              dests->Get(index));
        return;
    }
    copy->setObjectName(name);
    // A kind can bring its own copy routine; otherwise the published properties are copied.
    // PrepareNew is for new modules only.
    if (live && adder.CopyFromLive)
        adder.CopyFromLive(*copy, *live);
    else if (live)
        Published::Assign(copy.get(), live);
    else if (adder.PrepareNew)
        adder.PrepareNew(*copy);

    QString summary;
    if (!adder.RunDialog(*copy, *rule, summary)) return;
    // The dialog ran modally: the rule may have gone or started meanwhile.
    if (!FContext.StillEditable(*rule)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule was deleted or is being read again; the destination was not saved"));
        return;
    }
    const QString text = id + summary;

    // Checked only when adding. Ids differ between entries, so the text after the id is compared,
    // with or without case as SameText says. The first match asks the question, and further
    // matches do not ask again.
    if (isNew) {
        const QString after = DestinationTextAfterId(text);
        for (int i = 0; i < dests->Count(); ++i)
            if (DestinationTextAfterId(dests->Get(i)).compare(after, adder.SameText) == 0) {
                if (EditorPrompt().Ask(TQuestionKind::Information, ProgramBaseName(),
                                       QString::fromLatin1(kind.Question), qbYes | qbNo, qbNo) != qbYes)
                    return;
                break;
            }
    }
    QStringList texts = DestinationTexts(*dests);
    if (isNew)
        texts << text;
    else
        texts[index] = text;
    const QString path = rule->RuleIdPath + name;
    // Runs inside the update opened by SaveOutputDestination, so the module and the list that
    // names it are committed together.
    auto writeModule = [&](TJvCustomAppStorage& s, QString& error) {
        // A new id starts from nothing: no key of an earlier destination of
        // that id stays under its name.
        if (isNew && !s.DeleteSubTree(path)) {
            error = s.LastError();
            return false;
        }
        if (s.WritePersistent(path, copy.get())) return true;
        error = s.LastError();
        return false;
    };
    if (!SaveOutputDestination(*rule, texts, writeModule)) return;

    // The object that the init routine below receives: the live module when editing, the former
    // copy when adding.
    TPersistent* module = live;
    if (isNew) {
        // The pointer is taken before release empties copy. From then on the list holds the
        // module.
        module = copy.get();
        dests->AddObject(text, copy.release());
    } else {
        // The live module is changed in place and not replaced, so the list keeps pointing at the
        // same object.
        if (adder.AssignToLive)
            adder.AssignToLive(*live, *copy);
        else
            Published::Assign(live, copy.get());
        dests->Put(index, text);
    }
    QString why;
    const TRuleInitRoutine init = TRuleInitRoutines::Global().Find(QString::fromLatin1(kind.Storage));
    // A failed init is only logged. The destination is already saved and listed by now, so nothing
    // is taken back.
    if (init && !init(*rule, module, *FContext.Settings, why))
        rule->UpdateLogging(0, 1, QStringLiteral("[RULE]"), QStringLiteral("Init ") + name + QStringLiteral(" failed: ") + why);
    LoadList();
    // A new entry was appended and is the last row; an edited one stays where it was.
    const int row = isNew ? lbxOutputDestination->count() - 1 : index;
    if (QListWidgetItem* item = lbxOutputDestination->item(row)) {
        lbxOutputDestination->setCurrentItem(item);
        item->setSelected(true);
    }
    FContext.RuleChanged(*rule);
}

// Serves the double click and, through btnEditClick, the Edit button. The kind is read from the
// entry's text, and AddOutput then gets the row, which makes it an edit.
void TfrmSelectDestination::lbxOutputDestinationDblClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    const int row = SelectedRow();
    if (row < 0) return;
    const TDestinationKind* kind = DestinationKindOfEntry(rule->DmRuleOptions->Destinations()->Get(row));
    if (!kind) {
        Error(QStringLiteral("Unknown destination kind: ") + rule->DmRuleOptions->Destinations()->Get(row));
        return;
    }
    AddOutput(*kind, row);
}

// Tells the user why nothing opens when no row or several rows are selected, a case the double
// click passes over silently.
void TfrmSelectDestination::btnEditClick()
{
    if (!FContext.EditableRule()) return;
    const int selected = lbxOutputDestination->selectedItems().size();
    if (selected == 0) {
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Please select the Destination you want to edit first"));
        return;
    }
    if (selected > 1) {
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Please select only one Destination"));
        return;
    }
    lbxOutputDestinationDblClick();
}

void TfrmSelectDestination::btnDeleteClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    std::vector<int> rows;
    // Row numbers are collected first, because the items themselves do not live past the redraw.
    for (QListWidgetItem* item : lbxOutputDestination->selectedItems()) rows.push_back(lbxOutputDestination->row(item));
    if (rows.empty()) return;
    TListEdit guard(FContext, *rule, this, true);
    if (!guard.Ready()) return;
    rule->RuleLBId.store(0);
    const QString caption = windowTitle();
    setWindowTitle(QStringLiteral("Please wait.."));
    // Highest row first: 1, 4, 2 becomes 4, 2, 1. Deleting row 4 leaves 1 and 2 in place, while
    // the other way round the later numbers would point at wrong entries.
    std::sort(rows.rbegin(), rows.rend());
    TStringList* dests = rule->DmRuleOptions->Destinations();
    for (int row : rows) {
        if (row >= dests->Count()) continue;
        const QString entry = dests->Get(row);
        // Asked for each entry, and a No skips just that one.
        if (EditorPrompt().Ask(TQuestionKind::Warning, ProgramBaseName(),
                               QStringLiteral("Are you sure you want to delete Destination \n\n") + entry,
                               qbYes | qbNo, qbNo) != qbYes)
            continue;
        QStringList texts = DestinationTexts(*dests);
        texts.removeAt(row);
        const TDestinationKind* kind = DestinationKindOfEntry(entry);
        // An entry of unknown kind has no known section name. The path stays empty, and only its
        // text is removed.
        const QString path =
            kind ? rule->RuleIdPath + QString::fromLatin1(kind->Storage) + GetDestinationId(entry) : QString();
        auto removeModule = [&](TJvCustomAppStorage& s, QString& error) {
            // Exactly the module's section and those below it: never ID10 for ID1.
            if (path.isEmpty() || s.DeleteSubTree(path)) return true;
            error = s.LastError();
            return false;
        };
        // Each entry is saved on its own, so a failure ends the loop but entries deleted before it
        // stay deleted.
        if (!SaveOutputDestination(*rule, texts, removeModule)) break;
        dests->Delete(row);  // frees its module
    }
    // Reached after a break as well, so the window shows what was really deleted and gets its
    // title back.
    LoadList();
    setWindowTitle(caption);
    FContext.RuleChanged(*rule);
}

// order[i] is the present index of the entry that shall stand at position i, so 1, 0, 2 swaps the
// first two. Each index must occur exactly once, or a module would be listed twice or lost.
void TfrmSelectDestination::Reorder(const std::vector<int>& order)
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    TListEdit guard(FContext, *rule, this, false);
    if (!guard.Ready()) return;
    TStringList* dests = rule->DmRuleOptions->Destinations();
    // Compares the count alone, which catches a list that grew or shrank since order was built.
    if (int(order.size()) != dests->Count()) return;
    QStringList texts;
    for (int i : order) texts << dests->Get(i);
    // Only the texts are written. Module sections are named by id and not by position, so they
    // need no change.
    if (!SaveOutputDestination(*rule, texts)) return;
    // Entries move with their modules: taken out without freeing, put back in order.
    std::vector<std::pair<QString, TObject*>> entries;
    for (int i = 0; i < dests->Count(); ++i) entries.emplace_back(dests->Get(i), dests->Objects(i));
    const bool owns = dests->OwnsObjects();
    // With ownership left on, Clear would free the modules that entries still points to.
    dests->SetOwnsObjects(false);
    dests->Clear();
    for (int i : order) dests->AddObject(entries[i].first, entries[i].second);
    // Given back so that a later Delete frees the module again.
    dests->SetOwnsObjects(owns);
    LoadList();
    FContext.RuleChanged(*rule);
}

void TfrmSelectDestination::UPODClick()
{
    TDmRule* rule = FContext.EditableRule();
    const int row = SelectedRow();
    if (!rule || row < 0) return;
    std::vector<int> order(rule->DmRuleOptions->Destinations()->Count());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // Row 2 of 0, 1, 2, 3 gives 0, 2, 1, 3. The top row has nothing to swap with, and the
    // unchanged order still goes through Reorder.
    if (row > 0) std::swap(order[row], order[row - 1]);
    Reorder(order);
    // Reorder redraws the list and loses the selection, so the moved entry is selected at its new
    // row and Up can be used again.
    if (QListWidgetItem* item = lbxOutputDestination->item(row > 0 ? row - 1 : row)) item->setSelected(true);
}

void TfrmSelectDestination::DownODClick()
{
    TDmRule* rule = FContext.EditableRule();
    const int row = SelectedRow();
    if (!rule || row < 0) return;
    std::vector<int> order(rule->DmRuleOptions->Destinations()->Count());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // False for the last row, which has no entry below it. The order then stays as it is, and the
    // same row is selected again.
    const bool moves = row + 1 < int(order.size());
    if (moves) std::swap(order[row], order[row + 1]);
    Reorder(order);
    if (QListWidgetItem* item = lbxOutputDestination->item(moves ? row + 1 : row)) item->setSelected(true);
}

void TfrmSelectDestination::SortODClick()
{
    TDmRule* rule = FContext.EditableRule();
    if (!rule) return;
    const TStringList* dests = rule->DmRuleOptions->Destinations();
    // Sorts index numbers and not texts, because Reorder needs them to move each module with its
    // entry. Entries that are equal apart from case keep their present order, as the sort is
    // stable.
    std::vector<int> order(dests->Count());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // As text, ignoring case: ID10 sorts before ID2.
    std::stable_sort(order.begin(), order.end(), [dests](int a, int b) {
        return dests->Get(a).compare(dests->Get(b), Qt::CaseInsensitive) < 0;
    });
    Reorder(order);
}

void TfrmSelectDestination::OpenFolderODClick()
{
    const int row = SelectedRow();
    // Changes nothing in the rule, so it works on SelectedRule without the edit mark that the
    // changing commands take.
    if (FContext.SelectedRule && row >= 0) OpenRuleDestinationFolder(FContext.SelectedRule, row);
}

QString TfrmSelectDestination::TemplateFolder(TDmRule& rule) const
{
    return RuleTemplateFolder(rule);
}

void TfrmSelectDestination::TemplateFolderODClick()
{
    // Like opening the destination folder, this needs just a selected rule and not an editable
    // one.
    if (TDmRule* rule = FContext.SelectedRule.get()) OpenFolderInShell(TemplateFolder(*rule));
}
