/*
 * Edits the file-contents parameters held in rpDmPSCVar, with one set of controls shared by all
 * tabs. TabChanged stores the controls into the parameter being left and loads the next one; Save
 * stores the tab still showing. A changed file name restarts a timer, whose tick has
 * RefreshPreview read the file on a worker thread, and PreviewDone brings the text back to the GUI
 * thread. At most one worker runs at a time, and a request made meanwhile is remembered in
 * FRestart. RunRuleParameters fills the copy before the dialog is shown, then stores the result
 * and applies it to the rule.
 */
#include "TfrmRulePar.h"

#include "AppStorage.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "FilterParts.h"
#include "GlobalFileContents.h"
#include "GlobalMacros.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "ScriptVars.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

// The dialog owns an empty set of variables at first. The caller has to assign the rule's values
// before showing it, because the first show loads the controls from them.
TfrmRulePar::TfrmRulePar(QWidget* parent) : QDialog(parent), rpDmPSCVar(new TDmPSCVar(this))
{
    setObjectName(QStringLiteral("frmRulePar"));
    setWindowTitle(QStringLiteral(" Rule Parameter Options"));
    auto* layout = new QVBoxLayout(this);
    tclFileContents = new QTabBar(this);
    tclFileContents->setObjectName(QStringLiteral("tclFileContents"));
    // The tab's index is the index handed to FileContentsParam, so the order matters. Tab 0
    // becomes current here, before currentChanged is connected, and matches FTab's initial 0.
    for (const char* tab : {"%FCA", "%FCB", "%FCC", "%FCD", "%FCE"}) tclFileContents->addTab(QString::fromLatin1(tab));
    tclFileContents->setToolTip(QStringLiteral(
        "A valid filename consists of literal characters and wildcards. Wildcards are asterisks (*) or question "
        "marks (?). An asterisk matches any number of characters. A question mark matches a single arbitrary "
        "character. "));
    layout->addWidget(tclFileContents);

    auto* page = new QWidget(this);
    auto* g = new QGridLayout(page);
    edtFilenameFC = new QLineEdit(page);
    edtFilenameFC->setObjectName(QStringLiteral("edtFilenameFC"));
    edtFilenameFC->setAcceptDrops(true);
    // Lets eventFilter take dropped files before the line edit inserts the drop as text.
    edtFilenameFC->installEventFilter(this);
    btnAddURLFile = new QPushButton(QStringLiteral("Add/Upd File"), page);
    btnAddURLFile->setObjectName(QStringLiteral("btnAddURLFile"));
    btnDelURLFile = new QPushButton(QStringLiteral("Clear File"), page);
    btnDelURLFile->setObjectName(QStringLiteral("btnDelURLFile"));
    btnAddFCParam = new QPushButton(QStringLiteral("Replacement Parameters"), page);
    btnAddFCParam->setObjectName(QStringLiteral("btnAddFCParam"));
    QGroupBox* modeBox = nullptr;
    rgpUpdateModeFC = MakeRadioGroup(page, QStringLiteral("rgpUpdateModeFC"), QStringLiteral(" Load File Mode "),
                                     {QStringLiteral("Disabled"), QStringLiteral("On Startup"),
                                      QStringLiteral("On Rule Begin"), QStringLiteral("On Destination")},
                                     &modeBox);
    cbxClearIfFileNotExists = new QCheckBox(QStringLiteral("Clear File Contents parameter if file doesn't exists"), page);
    cbxClearIfFileNotExists->setObjectName(QStringLiteral("cbxClearIfFileNotExists"));
    cbxReloadWhenChanges = new QCheckBox(QStringLiteral("Reload only when file contents changes"), page);
    cbxReloadWhenChanges->setObjectName(QStringLiteral("cbxReloadWhenChanges"));
    auto* contentsBox = new QGroupBox(QStringLiteral(" File Contents "), page);
    auto* cl = new QVBoxLayout(contentsBox);
    mmFileContents = new QPlainTextEdit(contentsBox);
    mmFileContents->setObjectName(QStringLiteral("mmFileContents"));
    mmFileContents->setReadOnly(true);
    cl->addWidget(mmFileContents);
    g->addWidget(edtFilenameFC, 0, 0, 1, 3);
    g->addWidget(btnAddURLFile, 1, 0);
    g->addWidget(btnDelURLFile, 1, 1);
    g->addWidget(btnAddFCParam, 1, 2);
    g->addWidget(modeBox, 2, 0);
    auto* checks = new QVBoxLayout;
    checks->addWidget(cbxClearIfFileNotExists);
    checks->addWidget(cbxReloadWhenChanges);
    checks->addStretch(1);
    g->addLayout(checks, 2, 1, 1, 2);
    g->addWidget(contentsBox, 3, 0, 1, 3);
    g->setRowStretch(3, 1);
    layout->addWidget(page, 1);

    auto* bottom = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    resize(620, 460);

    tmrPreview = new QTimer(this);
    // start() on a running timer begins the interval again, so a burst of typing leads to one
    // read, 500 ms after the last change.
    tmrPreview->setSingleShot(true);
    tmrPreview->setInterval(500);
    connect(tmrPreview, &QTimer::timeout, this, [this] { RefreshPreview(); });
    connect(edtFilenameFC, &QLineEdit::textChanged, this, [this] { tmrPreview->start(); });
    connect(tclFileContents, &QTabBar::currentChanged, this, [this](int index) { TabChanged(index); });
    connect(btnAddURLFile, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddURLFileClick", [this] { btnAddURLFileClick(); }); });
    // Only empties the field; the parameter itself changes when StoreTab next runs.
    connect(btnDelURLFile, &QPushButton::clicked, this, [this] { edtFilenameFC->clear(); });
    connect(btnAddFCParam, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnAddFCParamClick", [this] { btnAddFCParamClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

// A QThread must not be deleted while it runs, so closing waits for the read to end. A result
// already queued for the GUI thread is dropped, since its QPointer is null by then.
TfrmRulePar::~TfrmRulePar()
{
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
}

void TfrmRulePar::LoadTab()
{
    const TFileContents* fc = rpDmPSCVar->FileContentsParam(FTab);
    if (!fc) return;
    {
        // Keeps the new text from starting the preview timer; the preview is refreshed directly
        // below without the delay.
        const QSignalBlocker b1(edtFilenameFC), b2(rgpUpdateModeFC);
        edtFilenameFC->setText(fc->Filename());
        // A mode with no matching button leaves the selection as it was.
        if (QAbstractButton* b = rgpUpdateModeFC->button(fc->UpdateMode())) b->setChecked(true);
        cbxClearIfFileNotExists->setChecked(fc->ClearIfFileNotExists());
        cbxReloadWhenChanges->setChecked(fc->ReloadWhenChanges());
    }
    RefreshPreview();
}

void TfrmRulePar::StoreTab()
{
    // Before the first show the controls hold nothing from the parameters, and storing them would
    // overwrite the copy with blanks.
    if (!rpFirstShow) return;
    TFileContents* fc = rpDmPSCVar->FileContentsParam(FTab);
    if (!fc) return;
    fc->SetFilename(edtFilenameFC->text().trimmed());
    // checkedId() is -1 when no button is checked, which is stored as 0.
    fc->SetUpdateMode(qMax(0, rgpUpdateModeFC->checkedId()));
    fc->SetClearIfFileNotExists(cbxClearIfFileNotExists->isChecked());
    fc->SetReloadWhenChanges(cbxReloadWhenChanges->isChecked());
}

void TfrmRulePar::TabChanged(int index)
{
    // Has to come before FTab changes, or the old tab's values would land in the new tab's
    // parameter.
    StoreTab();
    FTab = index;
    LoadTab();
}

// Runs on the worker thread, so it uses only its arguments and touches no widget. Errors come back
// as the text to show.
QString TfrmRulePar::PreviewText(const QString& fileName, const TDmPSCVar& vars)
{
    const QStringList names = FileContentsNames(fileName, &vars);
    qint64 total = 0;
    // Names that are not existing files count as 0 bytes. A total of exactly 65536 still takes the
    // full load below; 65537 takes the partial read.
    for (const QString& n : names) total += QFileInfo(n).isFile() ? QFileInfo(n).size() : 0;
    QString text;
    QString note;
    if (total > PreviewLimit) {
        // A huge file is not read whole for a look at its start.
        for (const QString& n : names) {
            QFile f(n);
            if (!QFileInfo(n).isFile()) continue;
            if (!f.open(QIODevice::ReadOnly)) {
                note += QStringLiteral("UpdateUserParam LoadFromFile ") + n + QStringLiteral(" Exception Error: ") +
                        f.errorString() + QLatin1Char('\n');
                continue;
            }
            // Each file gets only the room that is left: after 40000 ASCII characters from the
            // first file, at most 25536 bytes are read from the second.
            text += QString::fromUtf8(f.read(PreviewLimit - text.size()));
            if (text.size() >= PreviewLimit) break;
        }
        note += QStringLiteral("(%1 bytes; the first 64 KiB shown)").arg(total);
    } else {
        // A throwaway parameter with just the file name goes through the regular loader, so the
        // tab's mode and check boxes play no part in the preview.
        TFileContents probe;
        probe.SetFilename(fileName.trimmed());
        QString info, errInfo;
        LoadFileContents(&vars, probe, info, errInfo);
        if (!errInfo.isEmpty()) return errInfo;
        // The missing-file case is recognised by its wording in info; this search and the loader's
        // message have to change together.
        if (info.contains(QLatin1String("doesn't exists"))) return info;
        text = probe.FileContents();
    }
    if (text.contains(QChar(0)) || text.contains(QChar(0xFFFD)))
        return QStringLiteral("Binary contents, not shown: ") + names.join(QLatin1Char(','));
    text = text.left(PreviewLimit);
    // The note is added after the cut to the limit, so it is never cut off itself.
    return note.isEmpty() ? text : text + QLatin1Char('\n') + note;
}

void TfrmRulePar::RefreshPreview()
{
    // Drops a pending tick, which would otherwise read the same name a second time.
    tmrPreview->stop();
    const QString name = edtFilenameFC->text().trimmed();
    edtFilenameFC->setToolTip(ExpandVarMacros(name, rpDmPSCVar));
    mmFileContents->clear();
    // Comes before the test for an empty name: clearing the field during a read sets FRestart too,
    // so the old file's text is not shown when that read ends.
    if (FWorker) {
        FRestart = true;  // the newest name is read once the running read ends
        return;
    }
    if (name.isEmpty()) return;
    const int generation = ++FGeneration;
    auto vars = std::make_shared<TDmPSCVar>();
    // The worker gets its own copy, because the GUI can change rpDmPSCVar through StoreTab while
    // the read is running.
    vars->Assign(*rpDmPSCVar);
    QPointer<TfrmRulePar> self(this);
    FWorker = QThread::create([self, vars, name, generation] {
        QString text;
        try {
            text = PreviewText(name, *vars);
        } catch (const std::exception& e) {
            text = QString::fromLocal8Bit(e.what()).trimmed();
        }
        // Posts to qApp instead of the dialog, which may be gone by then; self is tested on the
        // GUI thread, where the dialog is also destroyed.
        QMetaObject::invokeMethod(
            qApp, [self, generation, text] {
                if (self) self->PreviewDone(generation, text);
            },
            Qt::QueuedConnection);
    });
    FWorker->start();
}

void TfrmRulePar::PreviewDone(int generation, const QString& text)
{
    if (FWorker) {
        // The queued call can arrive before the thread has fully ended, so it is waited for before
        // the delete. FWorker must be null again before RefreshPreview can start another read.
        FWorker->wait();
        delete FWorker;
        FWorker = nullptr;
    }
    if (FRestart) {
        FRestart = false;
        RefreshPreview();
        return;
    }
    if (generation == FGeneration) mmFileContents->setPlainText(text);
}

void TfrmRulePar::btnAddURLFileClick()
{
    // The name may contain macros, so it is expanded to find the folder where the file dialog
    // starts.
    const QString start = QFileInfo(ExpandVarMacros(edtFilenameFC->text().trimmed(), rpDmPSCVar)).path();
    const QString chosen = EditorPrompt().ChooseOpenFile(this, QStringLiteral("Add/Upd File"), start,
                                                         QStringLiteral("Text File (*.txt);;All Files (*)"));
    if (!chosen.isEmpty()) edtFilenameFC->setText(chosen);
}

void TfrmRulePar::btnAddFCParamClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = edtFilenameFC->text();
    if (PickParameter(picker, MacroListRuleParam(), text)) edtFilenameFC->setText(text);
}

void TfrmRulePar::btnSaveClick()
{
    // Tabs left earlier were stored by TabChanged; only the current one is still missing from the
    // copy.
    StoreTab();
    rpSaveSetup = true;
    done(QDialog::Accepted);
}

void TfrmRulePar::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A later show must not load again, as that would replace edits not yet stored.
    if (rpFirstShow) return;
    rpFirstShow = true;
    LoadTab();
}

void TfrmRulePar::reject()
{
    rpSaveSetup = false;
    QDialog::reject();
}

// Returning true keeps these events from the line edit, so a dropped file replaces the name
// instead of being inserted at the cursor. Of several URLs the first local file is taken; without
// one the name stays.
bool TfrmRulePar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtFilenameFC && event->type() == QEvent::DragEnter) {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
        return true;
    }
    if (watched == edtFilenameFC && event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile()) {
                edtFilenameFC->setText(url.toLocalFile());
                break;
            }
        e->acceptProposedAction();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool RunRuleParameters(TRuleEditContext& context, TDmRule& rule, QWidget* parent)
{
    TDmPSCOptions* options = rule.DmPSCOptions();
    if (!options || !options->DmPSCVar() || !context.Settings) return false;
    TfrmRulePar dialog(parent);
    dialog.rpDmPSCVar->Assign(*options->DmPSCVar());
    EditorPrompt().RunModal(dialog);
    if (!dialog.rpSaveSetup) return false;
    // Other code can run while the modal dialog is open, so the rule is checked before options,
    // fetched earlier, is used again.
    if (!context.StillEditable(rule)) {
        EditorPrompt().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("The rule was deleted or is being read again; the rule parameters were "
                           "not saved"));
        return false;
    }
    // The stored form first; the rule takes the settings only once they are stored.
    TDmPSCOptions stored;
    // Starts from the rule's present options, so that only the parameter settings come from the
    // dialog and the rest is stored as the rule has it.
    Published::Assign(&stored, options);
    stored.DmPSCVar()->AssignParamSettings(*dialog.rpDmPSCVar);
    if (!context.Settings->WritePersistent(rule.RuleIdPath + QStringLiteral("DmPSCOptions"), &stored)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule parameters could not be saved: ") +
                                  context.Settings->LastError());
        return false;
    }
    options->DmPSCVar()->AssignParamSettings(*dialog.rpDmPSCVar);
    QString info, errInfo;
    // Runs on the rule's own variables after they have taken the new settings, so the files loaded
    // are those just saved. Both texts can come back empty, and then nothing is logged.
    UpdateUserParams(*options->DmPSCVar(), 1, info, errInfo);
    if (!info.isEmpty()) rule.UpdateLogging(0, 3, QStringLiteral("[PSCRIPT]"), info);
    if (!errInfo.isEmpty()) rule.UpdateLogging(0, 1, QStringLiteral("[PSCRIPT]"), errInfo);
    context.RuleChanged(rule);
    return true;
}
