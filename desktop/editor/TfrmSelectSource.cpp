/*
 * Shows the selected rule's source string and lets the user replace it through the setup of one
 * source kind. A kind button or an edit request reaches AddInput, which picks the adder by the
 * kind's storage name; the folder adder runs its dialog on a copy held by a TModuleEdit.
 * SaveSourceSetup then writes module and rule options to the settings first, and only after that
 * succeeds switches the live rule over. The selected rule and the settings come from the shared
 * FContext, so handlers fetch the rule anew on each call and stop when there is none.
 */
#include "TfrmSelectSource.h"

#include "TemplateFile.h"

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "ChangeNotifyModule.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleFolders.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "SourceKinds.h"
#include "SourceSetupParts.h"
#include "TemplateFile.h"
#include "TfrmZuraDoAdd.h"
#include "UnitTypesRuleOptions.h"
#include "WINGet.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Qt::Window keeps this a separate top-level window even when it has a parent. Widgets and actions
// are owned through Qt parents, so the raw pointers need no delete. FContext is held by reference
// and must outlive the window.
TfrmSelectSource::TfrmSelectSource(TRuleEditContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), FContext(context)
{
    setObjectName(QStringLiteral("frmSelectSource"));
    setWindowTitle(QStringLiteral(" Select"));
    auto* layout = new QVBoxLayout(this);

    GroupBox1 = new QGroupBox(QStringLiteral(" Source "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* g1 = new QHBoxLayout(GroupBox1);
    edtSource = new QLineEdit(GroupBox1);
    edtSource->setObjectName(QStringLiteral("edtSource"));
    edtSource->setReadOnly(true);
    edtSource->setToolTip(QStringLiteral("Input Directory"));
    edtSource->setMinimumWidth(420);
    // Replaces the line edit's built-in menu with the customContextMenuRequested signal, which
    // opens mnSource below.
    edtSource->setContextMenuPolicy(Qt::CustomContextMenu);
    // QLineEdit has no double-click signal, so eventFilter watches for the event instead.
    edtSource->installEventFilter(this);
    g1->addWidget(edtSource);

    GroupBox2 = new QGroupBox(this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* g2 = new QHBoxLayout(GroupBox2);
    auto* g3 = new QHBoxLayout(GroupBox3);
    // Position in SourceKinds() decides the row: indexes 0 to 6 go to GroupBox2 and index 7
    // onwards to GroupBox3. Reordering that table therefore moves buttons between the boxes.
    int n = 0;
    for (const TSourceKind& kind : SourceKinds()) {
        QGroupBox* box = n < 7 ? GroupBox2 : GroupBox3;
        auto* b = new QToolButton(box);
        b->setObjectName(QString::fromLatin1(kind.Button));
        b->setText(QString::fromLatin1(kind.Caption));
        b->setToolTip(QString::fromLatin1(kind.Hint));
        b->setMinimumWidth(64);
        (n < 7 ? g2 : g3)->addWidget(b);
        KindButtons[b->objectName()] = b;
        // The click handler keeps this pointer for as long as the button lives, so SourceKinds()
        // has to hand out entries that stay in place.
        const TSourceKind* k = &kind;
        connect(b, &QToolButton::clicked, this, [this, k] { GuardedSlot("AddInput", [&] { AddInput(*k); }); });
        ++n;
    }
    g2->addStretch(1);
    g3->addStretch(1);

    gbxSetup = new QGroupBox(QStringLiteral(" Setup "), this);
    gbxSetup->setObjectName(QStringLiteral("gbxSetup"));
    auto* gs = new QHBoxLayout(gbxSetup);
    btnEditSource = new QPushButton(QStringLiteral(" &Edit"), gbxSetup);
    btnEditSource->setObjectName(QStringLiteral("btnEditSource"));
    btnEditSource->setToolTip(QStringLiteral("Edit the Source Setup"));
    btnExpSource = new QPushButton(QStringLiteral("E&xport"), gbxSetup);
    btnExpSource->setObjectName(QStringLiteral("btnExpSource"));
    btnExpSource->setToolTip(QStringLiteral("Export Source to Template File"));
    btnImpSource = new QPushButton(QStringLiteral("I&mport"), gbxSetup);
    btnImpSource->setObjectName(QStringLiteral("btnImpSource"));
    btnImpSource->setToolTip(QStringLiteral("Import Template File as Source"));
    gs->addWidget(btnEditSource);
    gs->addWidget(btnExpSource);
    gs->addWidget(btnImpSource);
    gs->addStretch(1);

    auto* bottom = new QHBoxLayout;
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    // A plain QWidget does not react to Escape as a QDialog does, so the button supplies the key.
    btnClose->setShortcut(QKeySequence(Qt::Key_Escape));
    bottom->addStretch(1);
    bottom->addWidget(btnClose);

    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addWidget(GroupBox3);
    layout->addWidget(gbxSetup);
    layout->addStretch(1);
    layout->addLayout(bottom);

    mnSource = new QMenu(this);
    mnSource->setObjectName(QStringLiteral("mnSource"));
    OpenFolderID = mnSource->addAction(QStringLiteral("Open Folder"));
    OpenFolderID->setObjectName(QStringLiteral("OpenFolderID"));
    mnSource->addSeparator();
    TemplateFolderID = mnSource->addAction(QStringLiteral("Template Folder"));
    TemplateFolderID->setObjectName(QStringLiteral("TemplateFolderID"));

    connect(edtSource, &QLineEdit::customContextMenuRequested, this,
            [this](const QPoint& p) { mnSource->popup(edtSource->mapToGlobal(p)); });
    connect(OpenFolderID, &QAction::triggered, this,
            [this] { GuardedSlot("OpenFolderIDClick", [this] { OpenFolderIDClick(); }); });
    connect(TemplateFolderID, &QAction::triggered, this,
            [this] { GuardedSlot("TemplateFolderIDClick", [this] { TemplateFolderIDClick(); }); });
    connect(btnEditSource, &QPushButton::clicked, this,
            [this] { GuardedSlot("edtSourceDblClick", [this] { edtSourceDblClick(); }); });
    connect(btnExpSource, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnExpSourceClick", [this] { btnExpSourceClick(); }); });
    connect(btnImpSource, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnImpSourceClick", [this] { btnImpSourceClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
    KeepWindowPlacement(*this);
}

// Ignoring the event stops Qt from carrying out the close; the window is hidden instead and keeps
// its widgets and connections for the next showing.
void TfrmSelectSource::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}

bool TfrmSelectSource::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtSource && event->type() == QEvent::MouseButtonDblClick) {
        GuardedSlot("edtSourceDblClick", [this] { edtSourceDblClick(); });
        // Returning true consumes the double click, so the line edit does not also select a word.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Without a selected rule the text is cleared and the whole window disabled. An empty source gets
// the general tooltip; otherwise the tooltip repeats the full string, which may be wider than the
// field.
void TfrmSelectSource::ShowRule()
{
    TDmRule* rule = FContext.SelectedRule.get();
    const QString source = rule ? rule->DmRuleOptions->Source() : QString();
    edtSource->setText(source);
    edtSource->setToolTip(source.isEmpty() ? QStringLiteral("Input Directory") : source);
    setEnabled(rule != nullptr);
}

bool TfrmSelectSource::AskDisableRule()
{
    return FContext.AskDisableRule(this);
}

void TfrmSelectSource::AddInput(const TSourceKind& kind)
{
    if (!FContext.EditableRule()) return;
    const QLatin1String storage(kind.Storage);
    // Pairs of storage name and member function. A kind added to SourceKinds() also needs a row
    // here, or its button ends in the note at the bottom.
    const std::pair<const char*, void (TfrmSelectSource::*)()> adders[] = {
        {"DmWINGet", &TfrmSelectSource::AddInputWIN},  {"DmPOP3", &TfrmSelectSource::AddInputPOP3},
        {"DmIMAP4", &TfrmSelectSource::AddInputIMAP4}, {"DmHTTPGet", &TfrmSelectSource::AddInputHTTP},
        {"DmSQLGet", &TfrmSelectSource::AddInputSQL},  {"DmAUTOGet", &TfrmSelectSource::AddInputAUTO},
        {"DmFTPGet", &TfrmSelectSource::AddInputFTP},  {"DmSFTPGet", &TfrmSelectSource::AddInputSFTP},
        {"DmAWSS3Get", &TfrmSelectSource::AddInputAWSS3}, {"DmDriveGet", &TfrmSelectSource::AddInputDrive},
        {"DmWebDAVGet", &TfrmSelectSource::AddInputWebDAV},
    };
    for (const auto& [name, adder] : adders)
        if (storage == QLatin1String(name)) {
            (this->*adder)();
            return;
        }
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          QString::fromLatin1(kind.KindName) + QStringLiteral(" setup is not available yet"));
}

void TfrmSelectSource::AddInputWIN()
{
    TDmRule* rule = FContext.EditableRule();
    // Order matters: the question is put only when there is an editable rule, and a true answer
    // from AskDisableRule ends the setup before any copy is made.
    if (!rule || AskDisableRule()) return;
    const TSourceKind& kind = *SourceKindByStorage(QStringLiteral("DmWINGet"));
    TModuleEdit edit(*rule, QString::fromLatin1(kind.Storage), QString::fromLatin1(kind.ClassName));
    auto* copy = edit.CopyAs<TDmWINGet>();
    if (!copy) return;
    TfrmZuraDoAdd chooser(this);
    const TDmAdvRuleOptions* adv = RuleAdvOptions(*rule);
    // A rule without advanced options gets validation switched on.
    chooser.addUseWinValidation = adv ? adv->UseWinValidation() : true;
    chooser.addBackupDirReq = true;
    // A rule that reads no folder yet starts empty: a default folder saved
    // unseen would become the source of a move.
    const bool folderSource = SourceKindOfSource(rule->DmRuleOptions->Source()) == &kind;
    chooser.edtDirectory->setText(folderSource && edit.HadLiveObject() ? copy->Path() : QString());
    EditorPrompt().RunModal(chooser);
    if (!chooser.addSaveSetup) return;
    // The path must be in the copy before SourceStringOf runs, because the source string is built
    // from the copy and both are stored together.
    copy->SetPath(NormaliseFolderList(chooser.edtDirectory->text()));
    SaveSourceSetup(*rule, kind, edit, SourceStringOf(kind, *copy));
}

// Returns false only when there are no settings or the store failed, and in both cases the source
// string and the window's text are left as they were. Once stored, the result is true even if a
// module cannot be prepared; that is logged on the rule instead.
bool TfrmSelectSource::SaveSourceSetup(TDmRule& rule, const TSourceKind& kind, TModuleEdit& edit,
                                       const QString& source)
{
    TJvCustomAppStorage* settings = FContext.Settings;
    if (!settings) return false;
    // This and the options callback capture locals by reference, so they are valid only during
    // this call.
    auto factory = [&kind](TDmRule& r) {
        return r.CreateSourceModule(QString::fromLatin1(kind.Storage), true);
    };
    auto options = [&](TJvCustomAppStorage& s, QString& error) {
        // The new source is written from a temporary copy of the rule's options. The live options
        // still hold the old source if the write fails, and the error text is passed back to the
        // caller of the callback.
        TRuleOptions stored;
        Published::Assign(&stored, rule.DmRuleOptions);
        stored.SetSource(source);
        if (s.WritePersistent(rule.RuleIdPath + QStringLiteral("DmRuleOptions"), &stored)) return true;
        error = s.LastError();
        return false;
    };
    QString error;
    if (!edit.Save(*settings, factory, options, error)) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The source could not be saved: ") + error);
        return false;
    }
    rule.DmRuleOptions->SetSource(source);
    edtSource->setText(source);
    edtSource->setToolTip(source);
    // The rule keeps only the module of its kind (and the folder module for
    // removable drives); the stored objects of the others stay.
    const QString storage = QString::fromLatin1(kind.Storage);
    // Matters for removable drives: with DmAUTOGet saved, the loop spares both DmAUTOGet and
    // DmWINGet, while a filled DmFTPGet slot is released. With DmWINGet saved, the name test alone
    // already spares it.
    const bool keepFolder = storage == QLatin1String("DmWINGet") || storage == QLatin1String("DmAUTOGet");
    for (const TSourceKind& other : SourceKinds()) {
        const QString name = QString::fromLatin1(other.Storage);
        if (name == storage || (keepFolder && name == QLatin1String("DmWINGet"))) continue;
        // The false argument asks for the module's removal; empty slots are passed over.
        if (rule.Slot(name)) rule.CreateSourceModule(name, false);
    }
    // Removable drives are scanned by the folder module: one with its
    // defaults, as the loader makes it for such a rule.
    if (storage == QLatin1String("DmAUTOGet") && !rule.Slot(QStringLiteral("DmWINGet")) &&
        rule.CreateSourceModule(QStringLiteral("DmWINGet"), true)) {
        QString winWhy;
        if (!PrepareRuleModule(rule, QStringLiteral("DmWINGet"), *settings, winWhy) && !winWhy.isEmpty())
            rule.UpdateLogging(0, 1, QStringLiteral("[WINGET]"),
                               QStringLiteral("Init DmWINGet failed: ") + winWhy);
    }
    QString why;
    // Preparation starts only now, after the source string and the set of modules have changed, so
    // it meets the rule in its new state.
    if (!PrepareRuleModule(rule, QStringLiteral("DmFF"), *settings, why) && !why.isEmpty())
        rule.UpdateLogging(0, 1, QStringLiteral("[FILEFILTER]"), why);
    InitDmChangeNotify(rule);
    // The variable is reused, and text left by the file filter would otherwise show up in the
    // message about the source module.
    why.clear();
    if (!PrepareRuleModule(rule, storage, *settings, why))
        rule.UpdateLogging(0, 1, QStringLiteral("[RULE]"),
                           QStringLiteral("Init ") + storage + QStringLiteral(" failed: ") + why);
    else
        rule.UpdateLogging(0, 10, QStringLiteral("[RULE]"),
                           QStringLiteral("Init") + storage + QStringLiteral(" Successful"));
    // Comes last, so that whoever is told about the change finds the rule fully switched; it is
    // reached after a failed preparation as well.
    FContext.RuleChanged(rule);
    return true;
}

// Serves both the Edit button and the double click. The kind is derived from the displayed text,
// so text that matches no kind does nothing; an empty rule gets its source through the kind
// buttons.
void TfrmSelectSource::edtSourceDblClick()
{
    if (!FContext.EditableRule()) return;
    // The leading tag decides: a folder path may hold "[FTP]" further on.
    const TSourceKind* kind = SourceKindOfSource(edtSource->text());
    if (!kind) return;
    AddInput(*kind);
}

void TfrmSelectSource::OpenFolderIDClick()
{
    TDmRule* rule = FContext.SelectedRule.get();
    if (!rule) return;
    // Hands over the context's own rule pointer rather than the raw one, together with the source
    // text as displayed.
    OpenRuleSourceFolder(FContext.SelectedRule, edtSource->text());
}

QString TfrmSelectSource::TemplateFolder(TDmRule& rule) const
{
    return RuleTemplateFolder(rule);
}

void TfrmSelectSource::TemplateFolderIDClick()
{
    TDmRule* rule = FContext.SelectedRule.get();
    if (!rule) return;
    OpenFolderInShell(TemplateFolder(*rule));
}
