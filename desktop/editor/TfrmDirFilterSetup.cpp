/*
 * Builds the dialog for a rule's directory filter: subdirectory scanning, and include and exclude
 * conditions on name, date and size. The constructor creates the widgets and ties each one to a
 * named property of the filter through FBinding; LoadFromFilter and StoreToFilter then move all
 * values along those ties. Save only checks the name masks, sets dfsSaveSetup and closes, so the
 * values reach the filter when StoreToFilter is called. Hints and warnings are held back until the
 * dialog has been shown, so loading does not trigger them.
 */
#include "TfrmDirFilterSetup.h"

#include "EditorPrompt.h"
#include "GlobalFilters.h"
#include "GlobalMacros.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "UnitFiltersDir.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
QCheckBox* Check(QWidget* parent, const QString& name, const QString& caption)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

// Adds a main tab that holds nothing but an inner tab widget, and returns the inner one for the
// caller to fill with its Include and Exclude pages. The page name swaps the three-letter prefix:
// "pclDirName" gives "shtDirName".
QTabWidget* SubTabs(QTabWidget* main, const QString& name, const QString& caption)
{
    auto* page = new QWidget(main);
    page->setObjectName(QStringLiteral("sht") + name.mid(3));
    auto* l = new QVBoxLayout(page);
    auto* t = new QTabWidget(page);
    t->setObjectName(name);
    l->addWidget(t);
    main->addTab(page, caption);
    return t;
}

// The forms a check text is tried in: trimmed, without trailing "/".
QString CheckForm(const QString& text)
{
    // Blanks go first, since a blank after the last slash would hide it from the loop. " src/lib//
    // " becomes "src/lib", and a text of slashes alone becomes empty.
    QString t = text.trimmed();
    while (t.endsWith(QLatin1Char('/'))) t.chop(1);
    return t;
}
}  // namespace

// The filter is held by reference and the variables by pointer, so both must outlive the dialog.
// Construction does not read the filter's values; LoadFromFilter does that.
TfrmDirFilterSetup::TfrmDirFilterSetup(TDmDirFilter& filter, const TDmPSCVar* vars, QWidget* parent)
    : QDialog(parent), FFilter(filter), FVars(vars)
{
    setObjectName(QStringLiteral("frmDirFilterSetup"));
    setWindowTitle(QStringLiteral(" Directory Filter Setup"));
    auto* layout = new QVBoxLayout(this);
    pclMain = new QTabWidget(this);
    pclMain->setObjectName(QStringLiteral("pclMain"));
    layout->addWidget(pclMain);

    auto* setup = new QWidget(pclMain);
    setup->setObjectName(QStringLiteral("shtSetup"));
    {
        auto* g = new QGridLayout(setup);
        cbxIncludeSubDirectories = Check(setup, QStringLiteral("cbxIncludeSubDirectories"), QStringLiteral("Include Subdirectories"));
        cbxIncludeEmptySubDir = Check(setup, QStringLiteral("cbxIncludeEmptySubDir"), QStringLiteral("Include Empty Subdirectories"));
        cbxExcludeBaseDirectory = Check(setup, QStringLiteral("cbxExcludeBaseDirectory"), QStringLiteral("Exclude Basedirectory"));
        cbxDeleteEmptyFolders = Check(setup, QStringLiteral("cbxDeleteEmptyFolders"),
                                      QStringLiteral("Delete Empty Subdirectories On Scan"));
        edtInputSubDirScanDepth = MakeSpin(setup, QStringLiteral("edtInputSubDirScanDepth"), 0, 1048576);
        edtInputSubDirFilterDepth = MakeSpin(setup, QStringLiteral("edtInputSubDirFilterDepth"), 0, 1048576);
        edtInputSubDirScanDepth->setToolTip(QStringLiteral("0 means no limit"));
        edtInputSubDirFilterDepth->setToolTip(QStringLiteral("0 means no limit"));
        // The row counter advances with the second widget of each row, so a label and its spin box
        // share one. The check boxes take rows 0 to 3, the depths rows 4 and 5, and the stretch
        // lands on row 6, pushing everything to the top.
        int r = 0;
        for (QCheckBox* c : {cbxIncludeSubDirectories, cbxIncludeEmptySubDir, cbxExcludeBaseDirectory, cbxDeleteEmptyFolders})
            g->addWidget(c, r++, 0, 1, 2);
        g->addWidget(new QLabel(QStringLiteral("Subdirectory Scanning Depth"), setup), r, 0);
        g->addWidget(edtInputSubDirScanDepth, r++, 1);
        g->addWidget(new QLabel(QStringLiteral("Subdirectory Filter Depth"), setup), r, 0);
        g->addWidget(edtInputSubDirFilterDepth, r++, 1);
        g->setRowStretch(r, 1);
    }
    pclMain->addTab(setup, QStringLiteral("Setup"));
    auto* advanced = new QWidget(pclMain);
    advanced->setObjectName(QStringLiteral("shtAdvanced"));
    {
        auto* g = new QGridLayout(advanced);
        // Starts at 1, unlike the two depths, whose 0 stands for no limit: a rescan every 0 scans
        // would have no meaning.
        edtInputSubDirRescanAfter = MakeSpin(advanced, QStringLiteral("edtInputSubDirRescanAfter"), 1, 1048576);
        cmbSubDirSearchMode = new QComboBox(advanced);
        cmbSubDirSearchMode->setObjectName(QStringLiteral("cmbSubDirSearchMode"));
        cmbSubDirSearchMode->addItems({QStringLiteral("Exclude Invalid SubDirs "),
                                       QStringLiteral("Exclude Complete Invalid SubDirs")});
        cbxUseStabilize = Check(advanced, QStringLiteral("cbxUseStabilize"), QStringLiteral("Stabilized Subdirectory Check (WIN)"));
        g->addWidget(new QLabel(QStringLiteral("Rescan Subdirectories every X scan(s) (FTP-SFTP)"), advanced), 0, 0);
        g->addWidget(edtInputSubDirRescanAfter, 0, 1);
        g->addWidget(new QLabel(QStringLiteral("SubDir Search Mode (WIN)"), advanced), 1, 0);
        g->addWidget(cmbSubDirSearchMode, 1, 1);
        g->addWidget(cbxUseStabilize, 2, 0, 1, 2);
        g->setRowStretch(3, 1);
    }
    pclMain->addTab(advanced, QStringLiteral("Advanced"));

    QTabWidget* names = SubTabs(pclMain, QStringLiteral("pclDirName"), QStringLiteral("Dir Name"));
    InclDN = new TMaskSide(QStringLiteral("InclDN"), QStringLiteral("Directory Filter as String"),
                           QStringLiteral("CheckDir"), QStringLiteral("Check Directory"), QStringLiteral("*"), names);
    ExclDN = new TMaskSide(QStringLiteral("ExclDN"), QStringLiteral("Directory Filter as String"),
                           QStringLiteral("CheckDir"), QStringLiteral("Check Directory"), QString(), names);
    names->addTab(InclDN, QStringLiteral("Include"));
    names->addTab(ExclDN, QStringLiteral("Exclude"));
    for (TMaskSide* s : {InclDN, ExclDN}) {
        s->lbxFilter->setToolTip(QStringLiteral("A folder name (IncludeDir) or a path pattern (*/IncludeDir/*)"));
        s->btnReplOptions->setVisible(true);
        // Both sides expand macros in the same way. The lambda reads FVars through the dialog each
        // time it is called, so it must not be used after the dialog is gone.
        s->Expand = [this](const QString& text) { return ExpandVarMacros(text, FVars); };
        // A pointer local to this pass of the loop, copied into the handlers below, so that each
        // button and check field acts on its own side.
        TMaskSide* side = s;
        connect(s->btnReplOptions, &QPushButton::clicked, this, [this, side] {
            GuardedSlot("btnDNReplOptionsClick", [&] {
                TfrmOutputDirSetup picker(this);
                picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
                QString chosen;
                // The chosen parameter is appended only when the picker reports a choice;
                // otherwise the mask being entered stays as it was.
                if (PickParameter(picker, MacroListDirFilter(), chosen)) side->AppendToNew(chosen);
            });
        });
        connect(s->edtCheck, &QLineEdit::textChanged, this, [this, side] { CheckTextChanged(*side); });
    }
    // The include test needs an exclude list too, so it gets an empty one and the result depends
    // on the include masks alone. The shared pointer is captured by value, which keeps the array
    // alive after the constructor has returned.
    auto noMasks = std::make_shared<const TMaskArray>();
    InclDN->Test = [noMasks](const TMaskSide& s, const QString& name) {
        return DirMatchesMasks(QString(), QString(), CheckForm(name), s.Masks, *noMasks);
    };
    // The exclude test is run the other way round: the include list is "*", so only the exclude
    // masks can turn a folder down, and the answer is negated. With the exclude mask "tmp", the
    // text "tmp/" is trimmed to "tmp", fails to match and so yields true, while "src" yields
    // false.
    auto all = std::make_shared<TMaskArray>();
    BuildMaskArray(QStringLiteral("*"), QStringLiteral("*"), *all);
    // Green on the exclude side: the scan would leave this folder out.
    ExclDN->Test = [all](const TMaskSide& s, const QString& name) {
        return !DirMatchesMasks(QString(), QString(), CheckForm(name), *all, s.Masks);
    };

    QTabWidget* dates = SubTabs(pclMain, QStringLiteral("pclDirDate"), QStringLiteral("Dir Date"));
    // BuildDateSide fills the given side's widget pointers while it builds the page, so it must
    // run before the bindings below use them.
    dates->addTab(BuildDateSide(InclDD, QStringLiteral("Incl")), QStringLiteral("Include"));
    dates->addTab(BuildDateSide(ExclDD, QStringLiteral("Excl")), QStringLiteral("Exclude"));
    QTabWidget* sizes = SubTabs(pclMain, QStringLiteral("pclDirSize"), QStringLiteral("Dir Size"));
    // Pass 0 builds the include page and pass 1 the exclude page. Each has a larger and a smaller
    // group, whose names start with the side, as in "InclDSLarger", and whose pointers are kept
    // for the bindings.
    for (int side = 0; side < 2; ++side) {
        auto* page = new QWidget(sizes);
        auto* l = new QHBoxLayout(page);
        const QString p = side == 0 ? QStringLiteral("InclDS") : QStringLiteral("ExclDS");
        auto* larger = new TSizeGroup(p + QStringLiteral("Larger"), QStringLiteral("Dirsize > then"), true, page);
        auto* smaller = new TSizeGroup(p + QStringLiteral("Smaller"), QStringLiteral("Dirsize < then"), true, page);
        l->addWidget(larger);
        l->addWidget(smaller);
        sizes->addTab(page, side == 0 ? QStringLiteral("Include") : QStringLiteral("Exclude"));
        (side == 0 ? ddInclDSLarger : ddExclDSLarger) = larger;
        (side == 0 ? ddInclDSSmaller : ddExclDSSmaller) = smaller;
    }

    auto* bottom = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // LoadFromFilter and StoreToFilter work through these pairs alone, so a widget that is not
    // bound here is neither filled nor saved. The strings are property names of the filter and
    // have to be changed together with them. All widgets must exist by this point.
    FBinding.Bind(cbxIncludeSubDirectories, "IncSub");
    FBinding.Bind(cbxIncludeEmptySubDir, "InclEmptySub");
    FBinding.Bind(cbxExcludeBaseDirectory, "ExclRoot");
    FBinding.Bind(cbxDeleteEmptyFolders, "DelEmptySub");
    FBinding.Bind(edtInputSubDirScanDepth, "SubScanDepth");
    FBinding.Bind(edtInputSubDirFilterDepth, "SubFilterDepth");
    FBinding.Bind(edtInputSubDirRescanAfter, "RescanAfter");
    FBinding.Bind(cmbSubDirSearchMode, "SubDirSearchMode");
    FBinding.Bind(cbxUseStabilize, "UseStabilize");
    // The filter's text is bound, not the mask array made from it, which is why a Rebuild has to
    // follow each load.
    FBinding.Bind(InclDN->edtFilter, "InclName");
    FBinding.Bind(InclDN->edtCheck, "InclCheck");
    FBinding.Bind(ExclDN->edtFilter, "ExclName");
    FBinding.Bind(ExclDN->edtCheck, "ExclCheck");
    // Row 0 is the include side and row 1 the exclude side. The column order must match the
    // indexes in the loop below: switch, minutes, hours and days for older, the same four for
    // younger, then date type and reference. Swapping two names would silently exchange two
    // values.
    static const char* const dateNames[2][10] = {
        {"InclDateOlder", "InclDateOlderMinutes", "InclDateOlderHours", "InclDateOlderDays", "InclDateYounger",
         "InclDateYoungerMinutes", "InclDateYoungerHours", "InclDateYoungerDays", "InclDateType", "InclDateRef"},
        {"ExclDateOlder", "ExclDateOlderMinutes", "ExclDateOlderHours", "ExclDateOlderDays", "ExclDateYounger",
         "ExclDateYoungerMinutes", "ExclDateYoungerHours", "ExclDateYoungerDays", "ExclDateType", "ExclDateRef"}};
    for (int side = 0; side < 2; ++side) {
        TDateSide& d = side == 0 ? InclDD : ExclDD;
        FBinding.Bind(d.cbxOlder, dateNames[side][0]);
        FBinding.Bind(d.edtOlderMinutes, dateNames[side][1]);
        FBinding.Bind(d.edtOlderHours, dateNames[side][2]);
        FBinding.Bind(d.edtOlderDays, dateNames[side][3]);
        FBinding.Bind(d.cbxYounger, dateNames[side][4]);
        FBinding.Bind(d.edtYoungerMinutes, dateNames[side][5]);
        FBinding.Bind(d.edtYoungerHours, dateNames[side][6]);
        FBinding.Bind(d.edtYoungerDays, dateNames[side][7]);
        FBinding.Bind(d.rgpDateType, dateNames[side][8]);
        FBinding.Bind(d.rgpDateRef, dateNames[side][9]);
    }
    // Props lists the switch first and then MB, KB and B, the order in which the loop below binds
    // them.
    struct TSizeBind {
        TSizeGroup* Group;
        const char* Props[4];
    };
    const TSizeBind sizeBinds[] = {
        {ddInclDSLarger, {"InclSizeLarger", "InclSizeLargerMB", "InclSizeLargerKB", "InclSizeLargerB"}},
        {ddInclDSSmaller, {"InclSizeSmaller", "InclSizeSmallerMB", "InclSizeSmallerKB", "InclSizeSmallerB"}},
        {ddExclDSLarger, {"ExclSizeLarger", "ExclSizeLargerMB", "ExclSizeLargerKB", "ExclSizeLargerB"}},
        {ddExclDSSmaller, {"ExclSizeSmaller", "ExclSizeSmallerMB", "ExclSizeSmallerKB", "ExclSizeSmallerB"}}};
    for (const TSizeBind& s : sizeBinds) {
        FBinding.Bind(s.Group->cbxOn, s.Props[0]);
        FBinding.Bind(s.Group->edtMB, s.Props[1]);
        FBinding.Bind(s.Group->edtKB, s.Props[2]);
        FBinding.Bind(s.Group->edtB, s.Props[3]);
    }

    // clicked is used because it is emitted for user actions but not for setChecked, so filling
    // the dialog does not bring up the hints.
    connect(cbxIncludeSubDirectories, &QCheckBox::clicked, this,
            [this] { GuardedSlot("cbxIncludeSubDirectoriesClick", [this] { cbxIncludeSubDirectoriesClick(); }); });
    connect(cbxIncludeEmptySubDir, &QCheckBox::clicked, this,
            [this] { GuardedSlot("cbxIncludeEmptySubDirClick", [this] { cbxIncludeEmptySubDirClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] {
        GuardedSlot("btnSaveClick", [this] {
            // With a fault the handler returns before the flag is set, and the dialog stays open
            // with the input intact for correction. Otherwise the flag is set before done ends the
            // modal run.
            const QString fault = SaveFault();
            if (!fault.isEmpty()) {
                EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("Not saved: ") + fault);
                return;
            }
            dfsSaveSetup = true;
            done(QDialog::Accepted);
        });
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    // Brings both mask sides to a defined state even before LoadFromFilter is called; it stands
    // after Expand and Test have been assigned.
    for (TMaskSide* s : {InclDN, ExclDN}) s->Rebuild();
    KeepPlacement(*this);
}

// Builds the date page of one side and stores its widgets in d. The prefix p goes into the object
// names: "Incl" leads to "cbxInclDDOlder" and "edtInclDDOlderMinutes". The page is created without
// a parent, so the caller must hand it on, as addTab does, for it to be owned.
QWidget* TfrmDirFilterSetup::BuildDateSide(TDateSide& d, const QString& p)
{
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    const QString dd = p + QStringLiteral("DD");
    d.cbxOlder = Check(page, QStringLiteral("cbx") + dd + QStringLiteral("Older"), QStringLiteral("Older then"));
    d.cbxYounger = Check(page, QStringLiteral("cbx") + dd + QStringLiteral("Younger"), QStringLiteral("Younger then"));
    // The pointers are taken by reference so that the lambda sets the members of d directly.
    // Minutes stop at 59 and hours at 23, so an age has one spelling: 90 minutes is entered as 1
    // hour and 30 minutes. The largest age is 32767 days, 23 hours and 59 minutes.
    auto spins = [&](const QString& which, QSpinBox*& m, QSpinBox*& h, QSpinBox*& days, int row) {
        m = MakeSpin(page, QStringLiteral("edt") + dd + which + QStringLiteral("Minutes"), 0, 59);
        h = MakeSpin(page, QStringLiteral("edt") + dd + which + QStringLiteral("Hours"), 0, 23);
        days = MakeSpin(page, QStringLiteral("edt") + dd + which + QStringLiteral("Days"), 0, 32767);
        g->addWidget(m, row, 1);
        g->addWidget(h, row, 2);
        g->addWidget(days, row, 3);
    };
    g->addWidget(new QLabel(QStringLiteral("Minutes")), 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Hours")), 0, 2);
    g->addWidget(new QLabel(QStringLiteral("Days")), 0, 3);
    g->addWidget(d.cbxOlder, 1, 0);
    g->addWidget(d.cbxYounger, 2, 0);
    spins(QStringLiteral("Older"), d.edtOlderMinutes, d.edtOlderHours, d.edtOlderDays, 1);
    spins(QStringLiteral("Younger"), d.edtYoungerMinutes, d.edtYoungerHours, d.edtYoungerDays, 2);
    // MakeRadioGroup returns the object used for the binding and hands out the visible box through
    // its last parameter; the box is what goes into the grid.
    QGroupBox* typeBox = nullptr;
    QGroupBox* refBox = nullptr;
    d.rgpDateType = MakeRadioGroup(page, QStringLiteral("rgp") + dd + QStringLiteral("DateType"),
                                   QStringLiteral(" Directory Date Filter Type "),
                                   {QStringLiteral("Last Write Date"), QStringLiteral("Last Access Date"),
                                    QStringLiteral("Creation Date"), QStringLiteral("Last Access / Write Date")},
                                   &typeBox);
    d.rgpDateRef = MakeRadioGroup(page, QStringLiteral("rgp") + dd + QStringLiteral("DateRef"),
                                  QStringLiteral(" Directory Date Filter Reference "),
                                  {QStringLiteral("DateTime"), QStringLiteral("Date")}, &refBox);
    g->addWidget(typeBox, 3, 0, 1, 2);
    g->addWidget(refBox, 3, 2, 1, 2);
    g->setRowStretch(4, 1);
    return page;
}

// The binding has to run first, because the two steps after it depend on the loaded values. The
// enabled state is set here since loading emits no clicked signal, and the masks are rebuilt from
// the texts that have just arrived.
void TfrmDirFilterSetup::LoadFromFilter()
{
    FBinding.Load(&FFilter);
    cbxIncludeEmptySubDir->setEnabled(cbxIncludeSubDirectories->isChecked());
    for (TMaskSide* s : {InclDN, ExclDN}) s->Rebuild();
}

// Writes the widgets into the filter without checking the masks or dfsSaveSetup. The Save button
// does not call it, so whoever runs the dialog has to look at that flag first.
void TfrmDirFilterSetup::StoreToFilter()
{
    FBinding.Store(&FFilter);
}

// Returns an empty text when both mask sides are valid. Each side is rebuilt first so that the
// verdict applies to the text as it stands now. Include is tested before Exclude, so if both are
// wrong only the include side is reported, and the other one at the next attempt.
QString TfrmDirFilterSetup::SaveFault()
{
    for (TMaskSide* s : {InclDN, ExclDN}) {
        s->Rebuild();
        if (!s->Valid())
            return (s == InclDN ? QStringLiteral("Include") : QStringLiteral("Exclude")) +
                   QStringLiteral(" Directory Filter (tab Dir Name): ") + s->Reason();
    }
    return {};
}

// Removes NUL characters from a check text, turning "ab", NUL, "c" into "abc". A text without NUL
// returns at once, so normal typing is never rewritten and the cursor stays in place.
void TfrmDirFilterSetup::CheckTextChanged(TMaskSide& side)
{
    const QString text = side.edtCheck->text();
    if (!text.contains(QChar(0))) return;
    // A text set before the dialog is shown is cleaned without a message.
    if (dfsFirstShow)
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("A directory name cannot contain the NUL character"));
    QString clean = text;
    clean.remove(QChar(0));
    // setText emits textChanged and enters this method again; the cleaned text holds no NUL, so
    // that second call returns immediately and the recursion ends.
    side.edtCheck->setText(clean);
}

void TfrmDirFilterSetup::cbxIncludeSubDirectoriesClick()
{
    // Stands before the early return so that unticking also takes effect: empty subdirectories can
    // be chosen only while subdirectories are included. The dependent box is merely disabled and
    // keeps its tick.
    cbxIncludeEmptySubDir->setEnabled(cbxIncludeSubDirectories->isChecked());
    if (!dfsFirstShow || !cbxIncludeSubDirectories->isChecked()) return;
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          QStringLiteral("Please have a look at the Destination Create Subdir options.\n"
                                         "-> Destination Setup -> \"Add Win\" or \"Add FTP / Add SFTP\" Button.\n"
                                         "With these options you can copy the source folder structure to the "
                                         "destination(s)."));
}

void TfrmDirFilterSetup::cbxIncludeEmptySubDirClick()
{
    // The hint appears only when the user switches the option on in a visible dialog, not when
    // switching it off.
    if (!dfsFirstShow || !cbxIncludeEmptySubDir->isChecked()) return;
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                          QStringLiteral("Only enable this option if you want to copy the complete folder structure "
                                         "from source to destination.\nComplete meaning also the folders where no "
                                         "files were found due to file/directory filters or being empty."));
}

void TfrmDirFilterSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Despite its name, the flag means that the dialog has been shown at least once; it is set at
    // each show and not cleared here, and the handlers take it as permission to display messages.
    dfsFirstShow = true;
}

// The Close button, Escape and the window's close button all end here, so a flag left over from an
// earlier Save cannot make a cancelled run look saved.
void TfrmDirFilterSetup::reject()
{
    dfsSaveSetup = false;
    QDialog::reject();
}
