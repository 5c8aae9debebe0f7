/*
 * Edits one script destination on two tabs, the script and its renaming options. LoadFrom copies a
 * module into the controls and SaveTo copies them back; the dialog keeps no pointer to that
 * module, so the caller passes it both times and reads apsSaveSetup in between to learn how the
 * dialog ended. Rename tables are held as private copies with one flag each, and go back only
 * after their own dialog was accepted. Test runs work on a separate module inside ScriptPage.
 */
#include "TfrmZuraDoAddPSC.h"

#include "DmPSC.h"
#include "EditorPrompt.h"
#include "EventOptions.h"
#include "GlobalProgram.h"
#include "InfoWindow.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "ScriptEditPage.h"
#include "SourceSetupParts.h"
#include "SqlEditor.h"
#include "TfrmRename.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Builds the controls first, then connects them, and loads a default module last. LoadFrom writes
// through the control pointers, which are uninitialised until they are created here.
TfrmZuraDoAddPSC::TfrmZuraDoAddPSC(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZuraDoAddPSC"));
    setWindowTitle(QStringLiteral(" Add/Upd Pascal Script"));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    // mniExecute and mniInfo get their values from this call, so it has to come before they are
    // connected below.
    mnuMain = MakeScriptMenu(this, mniExecute, mniInfo);

    pclSetup = new QTabWidget(this);
    pclSetup->setObjectName(QStringLiteral("pclSetup"));
    shtSetup = new QWidget(pclSetup);
    shtSetup->setObjectName(QStringLiteral("shtSetup"));
    auto* sl = new QVBoxLayout(shtSetup);
    sl->setContentsMargins(0, 0, 0, 0);
    ScriptPage = new TScriptEditPage(QStringLiteral("mmScriptList"), this, shtSetup);
    sl->addWidget(ScriptPage);
    pclSetup->addTab(shtSetup, QStringLiteral("Setup"));

    shtRename = new QWidget(pclSetup);
    shtRename->setObjectName(QStringLiteral("shtRename"));
    {
        auto* l = new QVBoxLayout(shtRename);
        rgpFilenameCase = Named(new QGroupBox(QStringLiteral(" Filename Case "), shtRename), "rgpFilenameCase");
        auto* cl = new QHBoxLayout(rgpFilenameCase);
        const char* const cases[] = {"Original Filename", "Lower Case", "Upper Case"};
        // The position in this array is the stored CaseId: 0 original, 1 lower, 2 upper. LoadFrom
        // and SaveTo index rbCase with the same numbers, so reordering the captions would change
        // what saved setups mean.
        for (int i = 0; i < 3; ++i) {
            rbCase[i] = new QRadioButton(QString::fromLatin1(cases[i]), rgpFilenameCase);
            rbCase[i]->setObjectName(QStringLiteral("rbCase%1").arg(i));
            cl->addWidget(rbCase[i]);
        }
        auto* files = new QGroupBox(QStringLiteral(" Files "), shtRename);
        auto* fl = new QGridLayout(files);
        cbxRenameFiles = MakeCheck(files, "cbxRenameFiles", "Rename Files during Copy/Move");
        btnRenameFileFilterSetup = Named(new QPushButton(QStringLiteral("Setup"), files), "btnRenameFileFilterSetup");
        fl->addWidget(cbxRenameFiles, 0, 0);
        fl->addWidget(btnRenameFileFilterSetup, 0, 1);
        auto* dirs = new QGroupBox(QStringLiteral(" Directories "), shtRename);
        auto* dl = new QGridLayout(dirs);
        cbxRenameDirs = MakeCheck(dirs, "cbxRenameDirs", "Rename Destination Subdirectory");
        btnRenameDirFilterSetup = Named(new QPushButton(QStringLiteral("Setup"), dirs), "btnRenameDirFilterSetup");
        cbxRenameDirsIfExist = MakeCheck(dirs, "cbxRenameDirsIfExist", "Only if Destination Subdirectory Exists");
        dl->addWidget(cbxRenameDirs, 0, 0);
        dl->addWidget(btnRenameDirFilterSetup, 0, 1);
        dl->addWidget(cbxRenameDirsIfExist, 1, 0);
        l->addWidget(rgpFilenameCase);
        l->addWidget(files);
        l->addWidget(dirs);
        l->addStretch(1);
    }
    pclSetup->addTab(shtRename, QStringLiteral("Rename"));
    layout->addWidget(pclSetup, 1);

    AddSaveCloseRow(this, layout, btnSave, btnClose);

    ConnectGuarded(this, btnSave, &QPushButton::clicked, "btnSaveClick", [this] { btnSaveClick(); });
    ConnectGuarded(this, btnClose, &QPushButton::clicked, "btnCloseClick", [this] { btnCloseClick(); });
    ConnectGuarded(this, mniExecute, &QAction::triggered, "mniExecuteClick", [this] { mniExecuteClick(); });
    ConnectGuarded(this, mniInfo, &QAction::triggered, "mniInfoClick", [this] { mniInfoClick(); });
    ConnectGuarded(this, btnRenameFileFilterSetup, &QPushButton::clicked, "btnRenameFileFilterSetupClick",
                   [this] { btnRenameFileFilterSetupClick(); });
    ConnectGuarded(this, btnRenameDirFilterSetup, &QPushButton::clicked, "btnRenameDirFilterSetupClick",
                   [this] { btnRenameDirFilterSetupClick(); });

    // Gives the rename copies and the controls a defined state even before the caller loads its
    // own module. LoadFrom takes values out of it, so the local may end with the constructor.
    TDmPSC defaults;
    LoadFrom(defaults);
    KeepPlacement(*this);
}

// Stops the test before anything is torn down: the callback given to Execute captures this dialog,
// while the child widgets are only deleted later, by the base class.
TfrmZuraDoAddPSC::~TfrmZuraDoAddPSC()
{
    ScriptPage->TestRun->Stop();
    // The QPointer turns null when the window has already been deleted elsewhere, and deleting
    // null does nothing.
    delete frmInfo.data();
}

TDmPSC& TfrmZuraDoAddPSC::apsDmPSC() const
{
    return ScriptPage->TestRun->Module();
}

// Can be called again on the same dialog: rename edits not yet written by SaveTo are then replaced
// and both flags drop. apsSaveSetup is left as it is.
void TfrmZuraDoAddPSC::LoadFrom(const TDmPSC& m)
{
    QStringList lines;
    for (int i = 0; i < m.ScriptList()->Count(); ++i) lines << m.ScriptList()->Get(i);
    // Only a list with no lines at all gets the template; one blank line counts as a script and is
    // kept. The template is then ordinary text on the page, so SaveTo stores it even if the user
    // typed nothing.
    ScriptPage->SetLines(lines.isEmpty() ? DmPSCTemplateScript() : lines);
    // The stored tables, also of a switch that is off: the rename dialogs
    // show what Save would keep.
    FFileRename.LoadFromStrings(*m.RegExFileData());
    FDirRename.LoadFromStrings(*m.RegExDirData());
    FFileRenameCheck = m.RegExFileCheck;
    FDirRenameCheck = m.RegExDirCheck;
    apsSaveFileCds = false;
    apsSaveDirCds = false;
    cbxRenameFiles->setChecked(m.RegExFile);
    cbxRenameDirs->setChecked(m.RegExDir);
    cbxRenameDirsIfExist->setChecked(m.RegExDirIfExist);
    // A stored case outside the three keeps its value unless the user picks one.
    for (QRadioButton* b : rbCase) b->setAutoExclusive(false), b->setChecked(false), b->setAutoExclusive(true);
    // A value such as 5 leaves all three buttons unchecked. That works because exclusivity was
    // switched off while unchecking: Qt does not let the checked button of an exclusive group be
    // unchecked.
    if (m.CaseId >= 0 && m.CaseId <= 2) rbCase[m.CaseId]->setChecked(true);
    FStoredCaseId = m.CaseId;
}

// Does not look at apsSaveSetup, so whether to call it is up to the caller.
void TfrmZuraDoAddPSC::SaveTo(TDmPSC& m) const
{
    // The list is emptied and refilled under the module's lock, so code that takes the same lock
    // does not meet a half filled script.
    m.LockCS();
    m.ScriptList()->Clear();
    for (const QString& line : ScriptPage->Lines()) m.ScriptList()->Add(line);
    m.UnlockCS();
    // Without an accepted rename dialog the module keeps its own stored table and check text. With
    // one, the rows are written to the stored data here, ahead of the switches below: clearing
    // first would let this copy put the rows back in memory.
    if (apsSaveFileCds) {
        m.cdsRegexFile = FFileRename;
        m.cdsRegexFile.SetActive(true);
        m.SaveCdsFileRegexToData();
        m.RegExFileCheck = FFileRenameCheck;
    }
    if (apsSaveDirCds) {
        m.cdsRegexDir = FDirRename;
        m.cdsRegexDir.SetActive(true);
        m.SaveCdsDirRegexToData();
        m.RegExDirCheck = FDirRenameCheck;
    }
    m.RegExFile = cbxRenameFiles->isChecked();
    m.RegExDir = cbxRenameDirs->isChecked();
    // A switch that ends up off empties the rows in memory; the stored text stays.
    if (!m.RegExFile) m.cdsRegexFile.Clear();
    if (!m.RegExDir) m.cdsRegexDir.Clear();
    m.RegExDirIfExist = cbxRenameDirsIfExist->isChecked();
    // Starts from the loaded value, so a stored 5 with no button checked goes back as 5, while
    // picking Lower Case makes it 1.
    int caseId = FStoredCaseId;
    for (int i = 0; i < 3; ++i)
        if (rbCase[i]->isChecked()) caseId = i;
    m.CaseId = caseId;
}

// Does nothing while a test is running. Otherwise the script's compile messages go to
// ConfirmStore, and a false answer keeps the dialog open with the edits intact.
void TfrmZuraDoAddPSC::btnSaveClick()
{
    if (ScriptPage->TestRun->Running()) return;
    if (!ScriptPage->ConfirmStore(ScriptCompileMessages(ScriptPage->Lines()))) return;
    apsSaveSetup = true;
    done(QDialog::Accepted);
}

// Needs no undo: the edits live in the controls and private copies, and only SaveTo touches the
// caller's module.
void TfrmZuraDoAddPSC::btnCloseClick()
{
    apsSaveSetup = false;
    done(QDialog::Rejected);
}

// Escape and the window's close button arrive here. If CancelRunningTest returns true, the request
// is used up on the test and the dialog stays open; it takes another one to close it.
void TfrmZuraDoAddPSC::reject()
{
    if (ScriptPage->CancelRunningTest()) return;
    apsSaveSetup = false;
    QDialog::reject();
}

void TfrmZuraDoAddPSC::mniExecuteClick()
{
    // As a real run: the rule's logs get the outcome and a run that ended
    // gives the rule its variables' new values.
    ScriptPage->Execute(apsDmPSCOptions ? apsDmPSCOptions->DmPSCVar() : nullptr, TScriptTestRun::smDestination,
                        {btnSave, btnClose, mnuMain, pclSetup->tabBar()},
                        [this](const TScriptTestRun::TResult& result) {
                            // Without a rule the outcome is not logged here, but the variables
                            // below are still handled.
                            if (apsRule) {
                                for (const QString& line : result.Log)
                                    apsRule->UpdateLogging(0, 3, QStringLiteral("[PSCRIPT]"), line);
                                if (!result.Error.isEmpty())
                                    apsRule->UpdateLogging(0, 1, QStringLiteral("[PSCRIPT]"),
                                                           QStringLiteral("Execute error: ") + result.Error);
                            }
                            const TDmPSCVar* after = ScriptPage->TestRun->Vars();
                            // After an error the rule's variables keep their old values. The
                            // pointers are tested as well, since the test can run without script
                            // options, in which case null was passed to Execute.
                            if (result.Error.isEmpty() && after && apsDmPSCOptions && apsDmPSCOptions->DmPSCVar())
                                apsDmPSCOptions->DmPSCVar()->Assign(*after);
                        });
}

// frmInfo holds on to the window, so the destructor can delete it.
void TfrmZuraDoAddPSC::mniInfoClick()
{
    ShowPascalScriptInfo(frmInfo, this);
}

// Cancelling leaves the flag as it was, so a table accepted earlier is still written by SaveTo.
void TfrmZuraDoAddPSC::btnRenameFileFilterSetupClick()
{
    // The rename dialog edits this dialog's copy; only Save here writes it.
    if (RunRenameDialog(false, FFileRename, FFileRenameCheck,
                        apsDmPSCOptions ? apsDmPSCOptions->DmPSCVar() : nullptr, this))
        apsSaveFileCds = true;
}

// Has its own flag, so editing only the directory table leaves the module's stored file table
// alone.
void TfrmZuraDoAddPSC::btnRenameDirFilterSetupClick()
{
    if (RunRenameDialog(true, FDirRename, FDirRenameCheck, apsDmPSCOptions ? apsDmPSCOptions->DmPSCVar() : nullptr,
                        this))
        apsSaveDirCds = true;
}
