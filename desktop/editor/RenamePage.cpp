/*
 * Builds the rename tab and moves its state between the widgets, private copies of two rename
 * tables and a destination module. Loading fills the copies from the module's rows in memory or,
 * failing those, from its stored lines; the Setup buttons open the rename dialogs on the copies,
 * and saving writes them back. An error text and a saved flag for each table pass from loading
 * through Run to saving, where they decide whether stored lines may be overwritten. Loading
 * therefore has to come before the dialogs and the save.
 */
#include "RenamePage.h"

#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "TfrmRename.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

void TRenameTablesEdit::Load(TRegExTable& table, QString& error, const TRegExTable& memory,
                             const TStringList& data)
{
    // An error left from an earlier load would survive the early return below, and Save would then
    // hold back a table that is in good order.
    error.clear();
    // Rows in memory are the engine's load of the stored lines (or a caller's
    // own edit); a copy of the module carries only the lines.
    if (!memory.Rows().isEmpty()) {
        table = memory;
        return;
    }
    // A line that does not read leaves the table empty; its stored lines are
    // then kept unless the table is saved anew.
    if (!LoadRenameTable(table, data, error)) table.Clear();
}

void TRenameTablesEdit::Save(const TRegExTable& table, bool write, TRegExTable& memory, TStringList& data)
{
    // write is false when loading left an error text and the table was not saved in its dialog.
    // The table was cleared in that case, so going on would replace the unread lines with nothing.
    if (!write) return;
    memory = table;
    // Activation happens on a second copy, so the module's memory keeps the active state that
    // table came with.
    TRegExTable open = table;
    open.SetActive(true);
    QString error;
    SaveRenameTable(open, data, error);
}

bool TRenameTablesEdit::Run(bool dirs, QWidget* parent, const TDmPSCVar* vars)
{
    const QString& error = dirs ? FDirError : FFileError;
    if (!error.isEmpty())
        EditorPrompt().Inform(
            TQuestionKind::Warning, ProgramBaseName(),
            QStringLiteral("The stored rename rows cannot be read, they are kept unless this "
                           "table is saved anew: ") +
                error);
    // The flag is only raised here, never lowered: after one saved visit, a second visit that ends
    // without a save still leaves it true, and the first edit is written. LoadFrom resets it.
    const bool saved = dirs ? RunRenameDialog(true, Dir, DirCheck, vars, parent)
                            : RunRenameDialog(false, File, FileCheck, vars, parent);
    (dirs ? DirSaved : FileSaved) |= saved;
    return saved;
}

TRenamePage::TRenamePage(const TRenamePageSetup& setup, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shtRename"));
    auto* l = new QVBoxLayout(this);
    rgpFilenameCase = Named(new QGroupBox(QStringLiteral(" Filename Case "), this), "rgpFilenameCase");
    auto* cl = new QHBoxLayout(rgpFilenameCase);
    const char* cases[] = {"Original Filename", "Lower Case", "Upper Case"};
    for (int i = 0; i < 3; ++i) {
        rbCase[i] = new QRadioButton(QString::fromLatin1(cases[i]), rgpFilenameCase);
        rbCase[i]->setObjectName(QStringLiteral("rbCase%1").arg(i));
        cl->addWidget(rbCase[i]);
    }
    auto* files = new QGroupBox(QStringLiteral(" Files "), this);
    auto* fl = new QGridLayout(files);
    cbxRenameFiles = MakeCheck(files, "cbxRenameFiles", "Rename Files during Copy/Move");
    btnRenameFileFilterSetup =
        Named(new QPushButton(QStringLiteral("Setup"), files), "btnRenameFileFilterSetup");
    fl->addWidget(cbxRenameFiles, 0, 0);
    fl->addWidget(btnRenameFileFilterSetup, 0, 1);
    // Boxes left out here stay null from their in-class initialisers, and LoadSwitches and
    // SaveSwitches test for that.
    if (setup.DelBoxes) {
        cbxDelExtention = MakeCheck(files, "cbxDelExtention", "Delete Extention");
        cbxDelPrefix = MakeCheck(files, "cbxDelPrefix", "Delete Prefix");
        fl->addWidget(cbxDelExtention, 1, 0);
        fl->addWidget(cbxDelPrefix, 2, 0);
    }
    auto* dirs = new QGroupBox(QStringLiteral(" Directories "), this);
    auto* drl = new QGridLayout(dirs);
    // The member is the same in both cases and only the Qt object name differs, so a lookup by
    // name has to use the variant that SubDirNames selects.
    cbxRenameDirs = MakeCheck(dirs, setup.SubDirNames ? "cbxRenameSubDirs" : "cbxRenameDirs",
                              "Rename Destination Subdirectory");
    btnRenameDirFilterSetup =
        Named(new QPushButton(QStringLiteral("Setup"), dirs),
              setup.SubDirNames ? "btnRenameSubDirFilterSetup" : "btnRenameDirFilterSetup");
    drl->addWidget(cbxRenameDirs, 0, 0);
    drl->addWidget(btnRenameDirFilterSetup, 0, 1);
    if (setup.DirIfExist) {
        cbxRenameDirsIfExist =
            MakeCheck(dirs, setup.SubDirNames ? "cbxRenameSubDirsIfExist" : "cbxRenameDirsIfExist",
                      "Only if Destination Subdirectory Exists");
        drl->addWidget(cbxRenameDirsIfExist, 1, 0);
    }
    l->addWidget(rgpFilenameCase);
    l->addWidget(files);
    l->addWidget(dirs);
    l->addStretch(1);
    // The rename dialogs edit the copies here; this dialog's Save writes them.
    connect(btnRenameFileFilterSetup, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnRenameFileFilterSetupClick", [this] { Tables.Run(false, window(), Vars); });
    });
    connect(btnRenameDirFilterSetup, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnRenameDirFilterSetupClick", [this] { Tables.Run(true, window(), Vars); });
    });
}

// The button's index is the stored number: 0 keeps the name, 1 is lower case and 2 is upper case.
// With no button checked the answer is 0.
int TRenamePage::CaseId() const
{
    for (int i = 0; i < 3; ++i)
        if (rbCase[i]->isChecked()) return i;
    return 0;
}

void TRenamePage::LoadSwitches(const QObject* m)
{
    // The clamp keeps a stored number from indexing past rbCase: 7 selects button 2 and -1 selects
    // button 0. A missing property or one that is not a number converts to 0.
    rbCase[qBound(0, m->property("CaseId").toInt(), 2)]->setChecked(true);
    cbxRenameFiles->setChecked(m->property("RegExFile").toBool());
    cbxRenameDirs->setChecked(m->property("RegExDir").toBool());
    if (cbxDelExtention) cbxDelExtention->setChecked(m->property("DelExtention").toBool());
    if (cbxDelPrefix) cbxDelPrefix->setChecked(m->property("DelPrefix").toBool());
    if (cbxRenameDirsIfExist) cbxRenameDirsIfExist->setChecked(m->property("RegExDirIfExist").toBool());
}

void TRenamePage::SaveSwitches(QObject* m) const
{
    m->setProperty("CaseId", CaseId());
    m->setProperty("RegExFile", cbxRenameFiles->isChecked());
    m->setProperty("RegExDir", cbxRenameDirs->isChecked());
    // Where the page has no such box the property is not written, so the module keeps its value
    // instead of getting false.
    if (cbxDelExtention) m->setProperty("DelExtention", cbxDelExtention->isChecked());
    if (cbxDelPrefix) m->setProperty("DelPrefix", cbxDelPrefix->isChecked());
    if (cbxRenameDirsIfExist) m->setProperty("RegExDirIfExist", cbxRenameDirsIfExist->isChecked());
}

void GiveRenameVars(QWidget& dialog, const TDmPSCVar* vars)
{
    // The search covers the whole tree below the dialog, so a page nested in a tab widget is found
    // too. Pages store the bare pointer, so vars has to live as long as they may use it.
    for (TRenamePage* page : dialog.findChildren<TRenamePage*>()) page->Vars = vars;
}
