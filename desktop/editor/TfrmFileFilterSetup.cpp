/*
 * Builds and runs the modal editor for one file filter of a rule. The constructor creates the tabs
 * and ties the plain controls to filter properties by name through FBinding; masks, patterns,
 * dates, types and extensions are converted by hand in LoadFromFilter and StoreToFilter. SetSource
 * has to come before LoadFromFilter, because it decides whether the date type is fixed, and
 * loading should come before the first show, because ffsFirstShow switches the user prompts on.
 * Save only validates, raises ffsSaveSetup and ends the dialog without writing the widgets to the
 * filter. KeepOnClose carries over the two settings that outlive a plain Close.
 */
#include "TfrmFileFilterSetup.h"

#include "EditorPrompt.h"
#include "EventOptions.h"
#include "GlobalChecksums.h"
#include "GlobalFilters.h"
#include "GlobalFiltersTypes.h"
#include "GlobalMacros.h"
#include "GlobalMacrosLists.h"
#include "GlobalProgram.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "RuleObject.h"
#include "SourceKinds.h"
#include "SourceSetupParts.h"
#include "StringList.h"
#include "TfrmAddFileMem.h"
#include "UnitFilters.h"
#include "UnitFiltersRegEx.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"
#include "WINPut.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Adds an empty page to the tab widget and returns it for the caller to fill. The object name is
// set separately from the caption, so captions can change without affecting lookups by name.
QWidget* Page(QTabWidget* tabs, const QString& name, const QString& caption)
{
    auto* w = new QWidget(tabs);
    w->setObjectName(name);
    tabs->addTab(w, caption);
    return w;
}

// Fills the parent with a nested tab widget. A layout constructed with a parent installs itself
// there, so the parent must not have a layout yet.
QTabWidget* Tabs(QWidget* parent, const QString& name)
{
    auto* t = new QTabWidget(parent);
    t->setObjectName(name);
    auto* l = new QVBoxLayout(parent);
    l->addWidget(t);
    return t;
}

QCheckBox* Check(QWidget* parent, const QString& name, const QString& caption)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

QComboBox* Combo(QWidget* parent, const QString& name, const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    return c;
}

// One selectable image type. The bits are distinct powers of two, so a set of types fits in one
// int: JPG and PDF together are 1 + 64 = 65.
struct TTypeItem {
    const char* Caption;
    int Bit;
};
// Sorted by caption, as the lists show them.
const TTypeItem kTypes[] = {{"BMP", 4}, {"GIF", 2}, {"JLS", 32}, {"JPG", 1}, {"PDF", 64}, {"PNG", 8}, {"TIF", 16}};

// Builds the check list for one side, with nothing ticked. The type's bit is kept in the item's
// UserRole data, where TypeBits and SetTypeBits read it, so the order of the rows doesn't matter
// to them.
QTreeWidget* TypeList(QWidget* parent, const QString& name)
{
    auto* t = new QTreeWidget(parent);
    t->setObjectName(name);
    t->setHeaderHidden(true);
    t->setRootIsDecorated(false);
    for (const TTypeItem& type : kTypes) {
        auto* item = new QTreeWidgetItem(t, {QString::fromLatin1(type.Caption)});
        item->setData(0, Qt::UserRole, type.Bit);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setToolTip(0, QString::fromLatin1(type.Caption) + QStringLiteral(" ID = ") + QString::number(type.Bit));
    }
    return t;
}

// Adds up the bits of the ticked rows. Addition works like OR here because no two rows share a
// bit: GIF and TIF ticked give 2 + 16 = 18.
int TypeBits(const QTreeWidget* list)
{
    int bits = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
            bits += list->topLevelItem(i)->data(0, Qt::UserRole).toInt();
    return bits;
}

// Reverse of TypeBits. Bits without a row are ignored and so are lost on the next read: 130 is 128
// + 2, which ticks GIF alone and comes back as 2.
void SetTypeBits(QTreeWidget* list, int bits)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        item->setCheckState(0, (bits & item->data(0, Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
    }
}

// Variables for expanding macros in patterns, or null when the rule has no script options. The
// callers pass the pointer on without testing it.
const TDmPSCVar* RuleVars(const TDmRule& rule)
{
    const TDmPSCOptions* psc = rule.DmPSCOptions();
    return psc ? psc->DmPSCVar() : nullptr;
}

}  // namespace

// Creates the controls but loads no values from the filter; LoadFromFilter does that. The order
// inside matters: the Build methods assign the member pointers that the bindings and connections
// further down use, so a new control has to be created above its Bind call.
TfrmFileFilterSetup::TfrmFileFilterSetup(TDmRule& rule, TFileFilter& filter, QWidget* parent)
    : QDialog(parent, Qt::Tool), FRule(rule), FFilter(filter)
{
    setObjectName(QStringLiteral("frmFileFilterSetup"));
    setWindowTitle(QStringLiteral(" File Filter Setup"));
    auto* layout = new QVBoxLayout(this);
    pclMain = new QTabWidget(this);
    pclMain->setObjectName(QStringLiteral("pclMain"));
    layout->addWidget(pclMain);

    // Setup
    shtSetup = Page(pclMain, QStringLiteral("shtSetup"), QStringLiteral("Setup"));
    {
        auto* g = new QGridLayout(shtSetup);
        cbxStabilizeFile = Check(shtSetup, QStringLiteral("cbxStabilizeFile"), QStringLiteral("Stabilized File Check"));
        cbxExcludeFileInUse = Check(shtSetup, QStringLiteral("cbxExcludeFileInUse"),
                                    QStringLiteral("Exclude Files In Use (WIN as Source)"));
        cbxExcludeLockedFiles = Check(shtSetup, QStringLiteral("cbxExcludeLockedFiles"),
                                      QStringLiteral("Exclude Files locked By Other Moving Rules"));
        cbxExcludeLockedFiles->setToolTip(QStringLiteral(
            "Only enable this option if multiple rules are scanning the same directory. Enable this option in all "
            "the rules the are scanning this same source."));
        btnExcludeLockedFiles = new QPushButton(QStringLiteral("Locked Files"), shtSetup);
        btnExcludeLockedFiles->setObjectName(QStringLiteral("btnExcludeLockedFiles"));
        btnExcludeLockedFiles->setVisible(false);
        cbxIncludeEmptyFiles = Check(shtSetup, QStringLiteral("cbxIncludeEmptyFiles"), QStringLiteral("Include Empty Files"));
        edtInputPreFixFilter = new QLineEdit(shtSetup);
        edtInputPreFixFilter->setObjectName(QStringLiteral("edtInputPreFixFilter"));
        btnInputPreFixFilter = new QPushButton(QStringLiteral("Params"), shtSetup);
        btnInputPreFixFilter->setObjectName(QStringLiteral("btnInputPreFixFilter"));
        btnInputPreFixFilter->setToolTip(QStringLiteral("Replacement Parameters"));
        cbxCheckArchiveBit = Check(shtSetup, QStringLiteral("cbxCheckArchiveBit"),
                                   QStringLiteral("Check if archive bit is set (WIN as Source)"));
        cmbExtensionFilter = Combo(shtSetup, QStringLiteral("cmbExtensionFilter"),
                                   {QStringLiteral("Disabled"), QStringLiteral("Exclude Files with extension"),
                                    QStringLiteral("Exclude Files with no extension")});
        // Running row number. The five check boxes take rows 0 to 4, the prefix line row 5 and the
        // extension line row 6, which leaves r at 7.
        int r = 0;
        for (QWidget* w : {static_cast<QWidget*>(cbxStabilizeFile), static_cast<QWidget*>(cbxExcludeFileInUse),
                           static_cast<QWidget*>(cbxExcludeLockedFiles), static_cast<QWidget*>(cbxIncludeEmptyFiles),
                           static_cast<QWidget*>(cbxCheckArchiveBit)})
            g->addWidget(w, r++, 0, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("PreFix Filter"), shtSetup), r, 0);
        g->addWidget(edtInputPreFixFilter, r, 1);
        g->addWidget(btnInputPreFixFilter, r++, 2);
        g->addWidget(new QLabel(QStringLiteral("Extension Filter (WIN as Source)"), shtSetup), r, 0);
        g->addWidget(cmbExtensionFilter, r++, 1);
        // The empty row after the last control takes the spare height and keeps the controls
        // together at the top.
        g->setRowStretch(r, 1);
    }
    shtAdvanced = Page(pclMain, QStringLiteral("shtAdvanced"), QStringLiteral("Advanced"));
    {
        auto* l = new QVBoxLayout(shtAdvanced);
        cbxRemoveReadOnlyBit = Check(shtAdvanced, QStringLiteral("cbxRemoveReadOnlyBit"),
                                     QStringLiteral("Remove Read-Only Attribute from Source File on Move"));
        l->addWidget(cbxRemoveReadOnlyBit);
        l->addStretch(1);
    }

    // File Name
    shtFileName = Page(pclMain, QStringLiteral("shtFileName"), QStringLiteral("File Name"));
    pclFileName = Tabs(shtFileName, QStringLiteral("pclFileName"));
    InclFN = new TMaskSide(QStringLiteral("InclFN"), QStringLiteral("Filename Filter as String"),
                           QStringLiteral("CheckFile"), QStringLiteral("Check Filename"), QStringLiteral("*"), pclFileName);
    ExclFN = new TMaskSide(QStringLiteral("ExclFN"), QStringLiteral("Filename Filter as String"),
                           QStringLiteral("CheckFile"), QStringLiteral("Check Filename"), QString(), pclFileName);
    pclFileName->addTab(InclFN, QStringLiteral("Include"));
    pclFileName->addTab(ExclFN, QStringLiteral("Exclude"));
    // The include test uses this side's masks alone, with an empty exclude list, so the check name
    // isn't influenced by what stands on the Exclude tab.
    InclFN->Test = [](const TMaskSide& s, const QString& name) {
        static const TMaskArray none;
        return FileMatchesMasks(name, s.Masks, none);
    };
    // An exclude side passes a name it would exclude: green means "excluded".
    ExclFN->Test = [](const TMaskSide& s, const QString& name) {
        // Built on the first call and shared by later ones. Including everything leaves the
        // exclude masks as the one thing that can reject a name. With *.tmp excluded, a.tmp fails
        // the match and the negation turns that into true; a.txt matches and gives false.
        static const TMaskArray all = [] {
            TMaskArray a;
            BuildMaskArray(QStringLiteral("*"), QStringLiteral("*"), a);
            return a;
        }();
        return !FileMatchesMasks(name, all, s.Masks);
    };
    // ExcludeGuard may put the previously accepted text back into the edit, so it has to run
    // before the masks are built from that text.
    ExclFN->BeforeRebuild = [this](TMaskSide& s) { ExcludeGuard(s); };

    // File Date
    shtFileDate = Page(pclMain, QStringLiteral("shtFileDate"), QStringLiteral("File Date"));
    pclFileDate = Tabs(shtFileDate, QStringLiteral("pclFileDate"));
    pclFileDate->addTab(BuildDateSide(InclFD, QStringLiteral("Incl"), true), QStringLiteral("Include"));
    pclFileDate->addTab(BuildDateSide(ExclFD, QStringLiteral("Excl"), false), QStringLiteral("Exclude"));

    // File Size
    shtFileSize = Page(pclMain, QStringLiteral("shtFileSize"), QStringLiteral("File Size"));
    pclFileSize = Tabs(shtFileSize, QStringLiteral("pclFileSize"));
    // Side 0 is Include and side 1 is Exclude. The conditional expressions at the end of the loop
    // body are assignment targets: they choose which member receives the new group, and the
    // bindings below rely on all four being set.
    for (int side = 0; side < 2; ++side) {
        auto* page = new QWidget(pclFileSize);
        auto* l = new QHBoxLayout(page);
        const QString p = side == 0 ? QStringLiteral("InclFS") : QStringLiteral("ExclFS");
        auto* larger = new TSizeGroup(p + QStringLiteral("Larger"), QStringLiteral("Filesize > Than"), false, page);
        auto* smaller = new TSizeGroup(p + QStringLiteral("Smaller"), QStringLiteral("Filesize < Than"), false, page);
        l->addWidget(larger);
        l->addWidget(smaller);
        pclFileSize->addTab(page, side == 0 ? QStringLiteral("Include") : QStringLiteral("Exclude"));
        (side == 0 ? ddInclFSLarger : ddExclFSLarger) = larger;
        (side == 0 ? ddInclFSSmaller : ddExclFSSmaller) = smaller;
    }

    // RegEx
    shtRegEx = Page(pclMain, QStringLiteral("shtRegEx"), QStringLiteral("RegEx"));
    pclRegEx = Tabs(shtRegEx, QStringLiteral("pclRegEx"));
    pclRegEx->addTab(BuildRegExSide(InclRE, QStringLiteral("Incl"), true), QStringLiteral("Include"));
    pclRegEx->addTab(BuildRegExSide(ExclRE, QStringLiteral("Excl"), false), QStringLiteral("Exclude"));

    // File Contents
    shtFileContents = Page(pclMain, QStringLiteral("shtFileContents"), QStringLiteral("File Contents"));
    pclFileContents = Tabs(shtFileContents, QStringLiteral("pclFileContents"));
    pclFileContents->addTab(BuildContentsSide(true), QStringLiteral("Include"));
    pclFileContents->addTab(BuildContentsSide(false), QStringLiteral("Exclude"));

    // File Type
    shtFileTypeFilter = Page(pclMain, QStringLiteral("shtFileTypeFilter"), QStringLiteral("File Type"));
    pclFileType = Tabs(shtFileTypeFilter, QStringLiteral("pclFileType"));
    lvwInclFileTypes = TypeList(pclFileType, QStringLiteral("lvwInclFileTypes"));
    lvwExclFileTypes = TypeList(pclFileType, QStringLiteral("lvwExclFileTypes"));
    pclFileType->addTab(lvwInclFileTypes, QStringLiteral("Include"));
    pclFileType->addTab(lvwExclFileTypes, QStringLiteral("Exclude"));
    {
        auto* page = new QWidget(pclFileType);
        auto* l = new QHBoxLayout(page);
        vleTypeExtensions = new QTableWidget(int(std::size(kTypes)), 2, page);
        vleTypeExtensions->setObjectName(QStringLiteral("vleTypeExtensions"));
        vleTypeExtensions->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Extension")});
        vleTypeExtensions->verticalHeader()->hide();
        vleTypeExtensions->horizontalHeader()->setStretchLastSection(true);
        // One row per entry of kTypes, starting with the built-in extension. LoadFromFilter later
        // replaces it where the filter has its own value.
        for (int i = 0; i < int(std::size(kTypes)); ++i) {
            auto* key = new QTableWidgetItem(QString::fromLatin1(kTypes[i].Caption));
            // The type column must stay read-only, because StoreToFilter derives the key of the
            // row from this caption.
            key->setFlags(key->flags() & ~Qt::ItemIsEditable);
            // LoadFromFilter finds the stored extension of a row through this bit.
            key->setData(Qt::UserRole, kTypes[i].Bit);
            vleTypeExtensions->setItem(i, 0, key);
            vleTypeExtensions->setItem(i, 1, new QTableWidgetItem(FileTypeExtension(kTypes[i].Bit)));
        }
        // MakeRadioGroup returns the button group, which is not a widget, and hands the visible
        // frame back through this pointer. The frame is what goes into the layout.
        QGroupBox* box = nullptr;
        rgpAddTypeExtension = MakeRadioGroup(page, QStringLiteral("rgpAddTypeExtension"),
                                             QStringLiteral(" Add Type Extension  "),
                                             {QStringLiteral("Disabled"), QStringLiteral("Add type extension to file"),
                                              QStringLiteral("Replace file extension with type extension")},
                                             &box);
        l->addWidget(vleTypeExtensions, 1);
        l->addWidget(box);
        pclFileType->addTab(page, QStringLiteral("Extensions"));
    }

    auto* bottom = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save & Close Setup"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // Bindings of the plain controls; masks, patterns, dates, types and the
    // extension table have their own conversions.
    FBinding.Bind(cbxStabilizeFile, "UseStabilize");
    FBinding.Bind(cbxExcludeFileInUse, "ExclInUse");
    FBinding.Bind(cbxExcludeLockedFiles, "ExclLocked");
    FBinding.Bind(cbxIncludeEmptyFiles, "InclEmpty");
    FBinding.Bind(edtInputPreFixFilter, "PreFixName");
    FBinding.Bind(cbxCheckArchiveBit, "CheckArchivebit");
    FBinding.Bind(cmbExtensionFilter, "ExtensionFilter");
    FBinding.Bind(cbxRemoveReadOnlyBit, "RemoveReadOnlyBit");
    FBinding.Bind(InclFN->edtFilter, "InclName");
    FBinding.Bind(InclFN->edtCheck, "InclCheck");
    FBinding.Bind(ExclFN->edtFilter, "ExclName");
    FBinding.Bind(ExclFN->edtCheck, "ExclCheck");
    // Both date sides have the same controls and differ in the property prefix. The absolute dates
    // and the date type are left out, because LoadDate and StoreDate convert them and apply
    // FDateTypeFixed.
    for (int side = 0; side < 2; ++side) {
        TDateSide& d = side == 0 ? InclFD : ExclFD;
        // The row is the side and the column is the position used in the Bind calls below.
        // Inserting a name in the middle shifts the later ones onto the wrong controls, so change
        // both rows and the indexes together.
        static const char* const names[2][10] = {
            {"InclDateOlder", "InclDateOlderMinutes", "InclDateOlderHours", "InclDateOlderDays", "InclDateYounger",
             "InclDateYoungerMinutes", "InclDateYoungerHours", "InclDateYoungerDays", "InclDateRef",
             "InclUseUTC2Compare"},
            {"ExclDateOlder", "ExclDateOlderMinutes", "ExclDateOlderHours", "ExclDateOlderDays", "ExclDateYounger",
             "ExclDateYoungerMinutes", "ExclDateYoungerHours", "ExclDateYoungerDays", "ExclDateRef",
             "ExclUseUTC2Compare"}};
        FBinding.Bind(d.cbxOlder, names[side][0]);
        FBinding.Bind(d.edtOlderMinutes, names[side][1]);
        FBinding.Bind(d.edtOlderHours, names[side][2]);
        FBinding.Bind(d.edtOlderDays, names[side][3]);
        FBinding.Bind(d.cbxYounger, names[side][4]);
        FBinding.Bind(d.edtYoungerMinutes, names[side][5]);
        FBinding.Bind(d.edtYoungerHours, names[side][6]);
        FBinding.Bind(d.edtYoungerDays, names[side][7]);
        FBinding.Bind(d.rgpDateRef, names[side][8]);
        FBinding.Bind(d.cbxUseUTC2Compare, names[side][9]);
    }
    // Ties the switch and the three unit fields of a size group to their properties. The size is
    // bound as separate MB, KB and B parts and is not added up in this dialog.
    struct TSizeBind {
        TSizeGroup* Group;
        const char* On;
        const char* MB;
        const char* KB;
        const char* B;
    };
    const TSizeBind sizes[] = {
        {ddInclFSLarger, "InclSizeLarger", "InclSizeLargerMB", "InclSizeLargerKB", "InclSizeLargerB"},
        {ddInclFSSmaller, "InclSizeSmaller", "InclSizeSmallerMB", "InclSizeSmallerKB", "InclSizeSmallerB"},
        {ddExclFSLarger, "ExclSizeLarger", "ExclSizeLargerMB", "ExclSizeLargerKB", "ExclSizeLargerB"},
        {ddExclFSSmaller, "ExclSizeSmaller", "ExclSizeSmallerMB", "ExclSizeSmallerKB", "ExclSizeSmallerB"}};
    for (const TSizeBind& s : sizes) {
        FBinding.Bind(s.Group->cbxOn, s.On);
        FBinding.Bind(s.Group->edtMB, s.MB);
        FBinding.Bind(s.Group->edtKB, s.KB);
        FBinding.Bind(s.Group->edtB, s.B);
    }
    // Of the RegEx controls only the check names are bound. The pattern lists are stored as comma
    // text and the four option boxes as one number, which LoadFromFilter and StoreToFilter handle.
    FBinding.Bind(InclRE.edtCheckFile, "InclRegCheck");
    FBinding.Bind(ExclRE.edtCheckFile, "ExclRegCheck");
    FBinding.Bind(cmbIncludeFC, "InclFCFileContentsId");
    FBinding.Bind(cbxIncludeFCAddFilePath, "InclFCAddFilePath");
    FBinding.Bind(cbxIncludeFCIgnoreEmpty, "InclFCIgnoreEmpty");
    FBinding.Bind(cmbExcludeFC, "ExclFCFileContentsId");
    FBinding.Bind(cbxExcludeFCAddFilePath, "ExclFCAddFilePath");
    FBinding.Bind(cbxExcludeFCIgnoreEmpty, "ExclFCIgnoreEmpty");
    FBinding.Bind(rgpAddTypeExtension, "AddTypeExtensionId");

    // Wraps a handler so that it runs through GuardedSlot under the given name. The name is
    // captured as a bare pointer, so it has to outlive the connection; string literals do.
    auto guarded = [](const char* where, std::function<void()> work) {
        return [where, work] { GuardedSlot(where, work); };
    };
    connect(btnSave, &QPushButton::clicked, this, guarded("btnSaveClick", [this] { btnSaveClick(); }));
    connect(btnClose, &QPushButton::clicked, this, guarded("btnCloseClick", [this] { btnCloseClick(); }));
    // Connected to clicked, which setChecked doesn't emit. Loading a filter with this option on
    // therefore shows no message, but the enabled state of the button has to be set by
    // LoadFromFilter itself.
    connect(cbxExcludeLockedFiles, &QCheckBox::clicked, this,
            guarded("cbxExcludeLockedFilesClick", [this] { cbxExcludeLockedFilesClick(); }));
    connect(btnExcludeLockedFiles, &QPushButton::clicked, this,
            guarded("btnExcludeLockedFilesClick", [this] { btnExcludeLockedFilesClick(); }));
    // Both sides share one handler, since it opens the parameters of the whole rule and doesn't
    // depend on the side.
    connect(btnIncludeFC, &QPushButton::clicked, this, guarded("btnFileContentsClick", [this] { btnFileContentsClick(); }));
    connect(btnExcludeFC, &QPushButton::clicked, this, guarded("btnFileContentsClick", [this] { btnFileContentsClick(); }));
    connect(btnInputPreFixFilter, &QPushButton::clicked, this,
            guarded("btnInputPreFixFilterClick", [this] { btnInputPreFixFilterClick(); }));
    // Brings the masks in line with the initial texts. ExcludeGuard returns at once during this
    // call, because ffsFirstShow is raised in showEvent.
    for (TMaskSide* s : {InclFN, ExclFN}) s->Rebuild();
    KeepPlacement(*this);
}

// Creates the controls of one date side, stores them in d and returns the page. The page starts
// without a parent; adding it to the tab widget gives it an owner. The prefix p makes the object
// names of the two sides differ, as in cbxInclFDOlder and cbxExclFDOlder.
QWidget* TfrmFileFilterSetup::BuildDateSide(TDateSide& d, const QString& p, bool include)
{
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    const QString fd = p + QStringLiteral("FD");
    d.cbxOlder = Check(page, QStringLiteral("cbx") + fd + QStringLiteral("Older"), QStringLiteral("Older Than"));
    d.cbxYounger = Check(page, QStringLiteral("cbx") + fd + QStringLiteral("Younger"), QStringLiteral("Younger Than"));
    d.pnlRelative = new QWidget(page);
    d.pnlRelative->setObjectName(QStringLiteral("pnl") + fd + QStringLiteral("Relative"));
    d.pnlAbsolute = new QWidget(page);
    d.pnlAbsolute->setObjectName(QStringLiteral("pnl") + fd + QStringLiteral("Absolute"));
    auto* rel = new QGridLayout(d.pnlRelative);
    auto* abs = new QGridLayout(d.pnlAbsolute);
    // Creates one row of minutes, hours and days. The pointers are taken by reference so that the
    // fields of d are filled. The ranges keep the parts from overlapping: 90 minutes has to be
    // entered as 1 hour and 30 minutes.
    auto spins = [&](const QString& which, QSpinBox*& m, QSpinBox*& h, QSpinBox*& days, int row) {
        m = MakeSpin(d.pnlRelative, QStringLiteral("edt") + fd + which + QStringLiteral("Minutes"), 0, 59);
        h = MakeSpin(d.pnlRelative, QStringLiteral("edt") + fd + which + QStringLiteral("Hours"), 0, 23);
        days = MakeSpin(d.pnlRelative, QStringLiteral("edt") + fd + which + QStringLiteral("Days"), 0, 32767);
        rel->addWidget(m, row, 0);
        rel->addWidget(h, row, 1);
        rel->addWidget(days, row, 2);
    };
    rel->addWidget(new QLabel(QStringLiteral("Minutes")), 0, 0);
    rel->addWidget(new QLabel(QStringLiteral("Hours")), 0, 1);
    rel->addWidget(new QLabel(QStringLiteral("Days")), 0, 2);
    spins(QStringLiteral("Older"), d.edtOlderMinutes, d.edtOlderHours, d.edtOlderDays, 1);
    spins(QStringLiteral("Younger"), d.edtYoungerMinutes, d.edtYoungerHours, d.edtYoungerDays, 2);
    d.dtpOlderAbs = new QDateEdit(d.pnlAbsolute);
    d.dtpOlderAbs->setObjectName(QStringLiteral("dtp") + fd + QStringLiteral("OlderAbs"));
    d.dtpYoungerAbs = new QDateEdit(d.pnlAbsolute);
    d.dtpYoungerAbs->setObjectName(QStringLiteral("dtp") + fd + QStringLiteral("YoungerAbs"));
    for (QDateEdit* e : {d.dtpOlderAbs, d.dtpYoungerAbs}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Day 0 of the TDateTime scale, so the pickers can't produce a negative day number.
        e->setMinimumDate(QDate(1899, 12, 30));
    }
    abs->addWidget(d.dtpOlderAbs, 0, 0);
    abs->addWidget(d.dtpYoungerAbs, 1, 0);
    g->addWidget(d.cbxOlder, 0, 0);
    g->addWidget(d.cbxYounger, 1, 0);
    // The relative and the absolute panel span the rows of both check boxes and sit side by side.
    // DateRefChanged shows one of them at a time.
    g->addWidget(d.pnlRelative, 0, 1, 2, 1);
    g->addWidget(d.pnlAbsolute, 0, 2, 2, 1);
    QGroupBox* typeBox = nullptr;
    QGroupBox* refBox = nullptr;
    d.rgpDateType = MakeRadioGroup(page, QStringLiteral("rgp") + fd + QStringLiteral("DateType"),
                                   QStringLiteral(" File Date Filter Type "),
                                   {QStringLiteral("Last Write Date"), QStringLiteral("Last Access Date"),
                                    QStringLiteral("Creation Date"), QStringLiteral("Last Access / Write Date")},
                                   &typeBox);
    d.boxDateType = typeBox;
    // The order of the captions carries meaning: DateRefChanged recognises Date Absolute by its id
    // 2, so an entry inserted before it would switch the panels wrongly.
    d.rgpDateRef = MakeRadioGroup(page, QStringLiteral("rgp") + fd + QStringLiteral("DateRef"),
                                  QStringLiteral(" File Date Filter Reference "),
                                  {QStringLiteral("DateTime Relative"), QStringLiteral("Date Relative"),
                                   QStringLiteral("Date Absolute")},
                                  &refBox);
    d.cbxUseUTC2Compare = Check(page, QStringLiteral("cbx") + fd + QStringLiteral("UseUTC2Compare"),
                                QStringLiteral("Use current UTC instead of local time to compare"));
    g->addWidget(typeBox, 2, 0);
    g->addWidget(refBox, 2, 1);
    g->addWidget(d.cbxUseUTC2Compare, 3, 0, 1, 3);
    g->setRowStretch(4, 1);
    // The slot outlives this call, so it holds a pointer to the side. That requires d to live as
    // long as the dialog, which InclFD and ExclFD do as members.
    TDateSide* side = &d;
    // idClicked reports user clicks and not setChecked, which is why LoadDate calls DateRefChanged
    // itself.
    connect(d.rgpDateRef, &QButtonGroup::idClicked, this, [this, side] { DateRefChanged(*side); });
    Q_UNUSED(include);
    // Sets the panels for the initial state, so that both aren't visible before a filter is
    // loaded.
    DateRefChanged(d);
    return page;
}

// Shows the pickers for id 2 and the spin boxes otherwise. With no button checked the id is -1,
// which also gives the relative panel.
void TfrmFileFilterSetup::DateRefChanged(TDateSide& d)
{
    const bool absolute = d.rgpDateRef->checkedId() == 2;
    d.pnlAbsolute->setVisible(absolute);
    d.pnlRelative->setVisible(!absolute);
}

// Creates the controls of one pattern side and connects them. The handlers take the side as a
// parameter, so the same code serves Include and Exclude.
QWidget* TfrmFileFilterSetup::BuildRegExSide(TRegExSide& s, const QString& p, bool include)
{
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    // Kept in the side because LoadFromFilter and SaveFault loop over both sides and use it to
    // pick the matching property or field name.
    s.Include = include;
    s.lbx = new QListWidget(page);
    s.lbx->setObjectName(QStringLiteral("LB") + p + QStringLiteral("REFileFilter"));
    s.lbx->setToolTip(QStringLiteral("RegEx Filename Filter List"));
    s.edtAddFilter = new QLineEdit(page);
    s.edtAddFilter->setObjectName(QStringLiteral("edt") + p + QStringLiteral("REAddFilter"));
    s.btnAdd = new QPushButton(QStringLiteral("Add Filter"), page);
    s.btnUpd = new QPushButton(QStringLiteral("Upd Filter"), page);
    s.btnDel = new QPushButton(QStringLiteral("Del Filter"), page);
    s.btnReplOptions = new QPushButton(QStringLiteral("Params"), page);
    s.btnReplOptions->setObjectName(QStringLiteral("btn") + p + QStringLiteral("REReplOptions"));
    s.btnReplOptions->setToolTip(QStringLiteral("Replacement Parameters"));
    s.cbxCaseLess = Check(page, QStringLiteral("cbx") + p + QStringLiteral("RECaseLess"), QStringLiteral("CaseLess"));
    s.cbxExtended = Check(page, QStringLiteral("cbx") + p + QStringLiteral("REExtended"), QStringLiteral("Extended"));
    s.cbxAnchored = Check(page, QStringLiteral("cbx") + p + QStringLiteral("REAnchored"), QStringLiteral("Anchored"));
    s.cbxUngreedy = Check(page, QStringLiteral("cbx") + p + QStringLiteral("REUngreedy"), QStringLiteral("Ungreedy"));
    s.edtCheckFile = new QLineEdit(page);
    s.edtCheckFile->setObjectName(QStringLiteral("edt") + p + QStringLiteral("RECheckFile"));
    s.lblReason = new QLabel(page);
    s.lblReason->setObjectName(QStringLiteral("lbl") + p + QStringLiteral("REReason"));
    s.lblReason->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    s.lblReason->setWordWrap(true);
    // Stays hidden until RegExTest has a pattern error to report.
    s.lblReason->setVisible(false);
    g->addWidget(s.lbx, 0, 0, 5, 1);
    g->addWidget(s.edtAddFilter, 0, 1, 1, 4);
    g->addWidget(s.btnAdd, 1, 1);
    g->addWidget(s.btnUpd, 1, 2);
    g->addWidget(s.btnDel, 1, 3);
    g->addWidget(s.btnReplOptions, 1, 4);
    g->addWidget(s.cbxCaseLess, 2, 1);
    g->addWidget(s.cbxExtended, 2, 2);
    g->addWidget(s.cbxAnchored, 3, 1);
    g->addWidget(s.cbxUngreedy, 3, 2);
    g->addWidget(s.lblReason, 5, 0, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Check Filename"), page), 6, 0);
    g->addWidget(s.edtCheckFile, 7, 0, 1, 5);
    g->setColumnStretch(0, 1);
    // Captured by the slots below, so s must be a member of the dialog and not a temporary.
    TRegExSide* side = &s;
    auto guarded = [](const char* where, std::function<void()> work) {
        return [where, work] { GuardedSlot(where, work); };
    };
    // Copies the clicked pattern into the edit, where it can be changed and written back to the
    // same row with Upd Filter.
    connect(s.lbx, &QListWidget::itemClicked, this, [side](QListWidgetItem* item) { side->edtAddFilter->setText(item->text()); });
    connect(s.btnAdd, &QPushButton::clicked, this, guarded("RegExAdd", [this, side] { RegExAdd(*side); }));
    connect(s.btnUpd, &QPushButton::clicked, this, guarded("RegExUpd", [this, side] { RegExUpd(*side); }));
    connect(s.btnDel, &QPushButton::clicked, this, guarded("RegExDel", [this, side] { RegExDel(*side); }));
    connect(s.btnReplOptions, &QPushButton::clicked, this,
            guarded("RegExReplOptions", [this, side] { RegExReplOptions(*side); }));
    // Retests while the user types. textChanged also fires for setText, so a test may run during
    // loading while the list still holds the old patterns; LoadFromFilter tests again at its end.
    connect(s.edtCheckFile, &QLineEdit::textChanged, this, [this, side] { RegExTest(*side); });
    return page;
}

// Creates the controls as locals and hands them to the Include or Exclude members at the end. The
// constructor must call it for both sides before it binds or connects those members.
QWidget* TfrmFileFilterSetup::BuildContentsSide(bool include)
{
    auto* page = new QWidget;
    auto* g = new QGridLayout(page);
    const QString p = include ? QStringLiteral("Include") : QStringLiteral("Exclude");
    // Disabled is index 0 and the contents A to E follow as 1 to 5.
    QComboBox* cmb = Combo(page, QStringLiteral("cmb") + p + QStringLiteral("FC"),
                           {QStringLiteral("Disabled"), QStringLiteral("File Contents A (%FCA)"),
                            QStringLiteral("File Contents B (%FCB)"), QStringLiteral("File Contents C (%FCC)"),
                            QStringLiteral("File Contents D (%FCD)"), QStringLiteral("File Contents E (%FCE)")});
    QCheckBox* path = Check(page, QStringLiteral("cbx") + p + QStringLiteral("FCAddFilePath"),
                            QStringLiteral("Add Filepath to Filename"));
    QCheckBox* empty = Check(page, QStringLiteral("cbx") + p + QStringLiteral("FCIgnoreEmpty"),
                             QStringLiteral("Ignore Filter when empty"));
    auto* btn = new QPushButton(QStringLiteral("Rule Parameters"), page);
    btn->setObjectName(QStringLiteral("btn") + p + QStringLiteral("FC"));
    g->addWidget(new QLabel(QStringLiteral("If Filename exists in File Contents"), page), 0, 0);
    g->addWidget(cmb, 0, 1);
    g->addWidget(btn, 0, 2);
    g->addWidget(path, 1, 0, 1, 3);
    g->addWidget(empty, 2, 0, 1, 3);
    g->setRowStretch(3, 1);
    (include ? cmbIncludeFC : cmbExcludeFC) = cmb;
    (include ? cbxIncludeFCAddFilePath : cbxExcludeFCAddFilePath) = path;
    (include ? cbxIncludeFCIgnoreEmpty : cbxExcludeFCIgnoreEmpty) = empty;
    (include ? btnIncludeFC : btnExcludeFC) = btn;
    return page;
}

// Adapts the dialog to the kind of source. Call it before LoadFromFilter: if it comes later, the
// radio buttons still show the loaded date type while StoreDate writes 0.
void TfrmFileFilterSetup::SetSource(const QString& source)
{
    const QString tag = LeadingSourceTag(source);
    const bool types = tag == QLatin1String("[WIN]") || tag == QLatin1String("[AUTO]");
    // Looked up through the page, so that reordering the tabs doesn't hide the wrong one.
    const int index = pclMain->indexOf(shtFileTypeFilter);
    // Hiding the tab leaves its widgets alive. Types and extensions are still loaded and stored,
    // so a filter keeps them while another kind of source is selected.
    pclMain->setTabVisible(index, types);
    // For these remote sources the date type is held at 0, Last Write Date, and its group is
    // disabled. The other date settings stay editable.
    FDateTypeFixed = tag == QLatin1String("[FTP]") || tag == QLatin1String("[SFTP]") ||
                     tag == QLatin1String("[AWSS3]") || tag == QLatin1String("[WebDAV]");
    for (TDateSide* d : {&InclFD, &ExclFD}) d->boxDateType->setEnabled(!FDateTypeFixed);
}

// Loads the parts of a date side that the bindings don't cover. FBinding.Load must have run first,
// because the closing DateRefChanged reads the reference button it sets.
void TfrmFileFilterSetup::LoadDate(TDateSide& d, bool include)
{
    const TDateTime older = include ? FFilter.InclDateOlderAbs() : FFilter.ExclDateOlderAbs();
    const TDateTime younger = include ? FFilter.InclDateYoungerAbs() : FFilter.ExclDateYoungerAbs();
    // Silences the three controls while they are filled. The blockers restore the signals when the
    // method returns.
    const QSignalBlocker b1(d.dtpOlderAbs), b2(d.dtpYoungerAbs), b3(d.rgpDateType);
    d.dtpOlderAbs->setDate(DateTimeToQDate(older));
    d.dtpYoungerAbs->setDate(DateTimeToQDate(younger));
    const int type = FDateTypeFixed ? 0 : (include ? FFilter.InclDateType() : FFilter.ExclDateType());
    // A stored type without a button gives null here and leaves the current choice as it is.
    if (QAbstractButton* b = d.rgpDateType->button(type)) b->setChecked(true);
    DateRefChanged(d);
}

// Writes the dates and the date type of one side. On the exclude side the picker supplies the day
// and the old value the fraction: with 2.75 stored, which is 18:00 on day 2, picking day 3 gives
// 3.75. The include side would store 3.
void TfrmFileFilterSetup::StoreDate(TDateSide& d, bool include)
{
    // checkedId is -1 when no button is checked, and qMax turns that into 0.
    const int type = FDateTypeFixed ? 0 : qMax(0, d.rgpDateType->checkedId());
    const TDateTime older = QDateToDateTime(d.dtpOlderAbs->date());
    const TDateTime younger = QDateToDateTime(d.dtpYoungerAbs->date());
    if (include) {
        // The include side counts whole days.
        FFilter.SetInclDateOlderAbs(older);
        FFilter.SetInclDateYoungerAbs(younger);
        FFilter.SetInclDateType(type);
    } else {
        // The exclude side keeps the time of day it had.
        FFilter.SetExclDateOlderAbs(older + TimeOf(FFilter.ExclDateOlderAbs()));
        FFilter.SetExclDateYoungerAbs(younger + TimeOf(FFilter.ExclDateYoungerAbs()));
        FFilter.SetExclDateType(type);
    }
}

// Fills the widgets from the filter. The bindings go first, since the date panels and the locked
// files button depend on values they set; the mask and pattern tests go last, when their inputs
// are complete.
void TfrmFileFilterSetup::LoadFromFilter()
{
    FBinding.Load(&FFilter);
    // FExclAccepted is the text ExcludeGuard falls back to, and FExclLoaded stays as the starting
    // point that tells KeepOnClose whether the user changed anything. Both have to be set before
    // the masks are rebuilt below.
    FExclAccepted = FExclLoaded = FFilter.ExclName();
    LoadDate(InclFD, true);
    LoadDate(ExclFD, false);
    for (TRegExSide* s : {&InclRE, &ExclRE}) {
        TStringList items;
        // Splits the single stored string into patterns. RegExCommaText writes the same form, so
        // the two have to stay a pair.
        items.SetCommaText(s->Include ? FFilter.InclNameRegEx() : FFilter.ExclNameRegEx());
        s->lbx->clear();
        for (int i = 0; i < items.Count(); ++i) s->lbx->addItem(items[i]);
        const int opt = s->Include ? FFilter.InclNameRegExOpt() : FFilter.ExclNameRegExOpt();
        // Splits the option number into its bits, in the numbering of RegExOptions: 5 is 1 + 4 and
        // ticks CaseLess and Anchored.
        s->cbxCaseLess->setChecked(opt & 1);
        s->cbxExtended->setChecked(opt & 2);
        s->cbxAnchored->setChecked(opt & 4);
        s->cbxUngreedy->setChecked(opt & 8);
    }
    SetTypeBits(lvwInclFileTypes, FFilter.InclTypes());
    SetTypeBits(lvwExclFileTypes, FFilter.ExclTypes());
    const TStringList* ext = FFilter.TypeExtensionsLst();
    for (int i = 0; i < vleTypeExtensions->rowCount(); ++i) {
        const int bit = vleTypeExtensions->item(i, 0)->data(Qt::UserRole).toInt();
        const QString key = QString::number(bit);
        // Asks whether the key exists and doesn't test the value, so an extension stored as empty
        // isn't replaced by the default. Keys are the type bits in decimal, such as 64 for PDF.
        const QString value = ext->IndexOfName(key) >= 0 ? ext->Values(key) : FileTypeExtension(bit);
        vleTypeExtensions->item(i, 1)->setText(value);
    }
    // Done by hand because setting the check box from the filter doesn't emit clicked.
    btnExcludeLockedFiles->setEnabled(cbxExcludeLockedFiles->isChecked());
    for (TMaskSide* s : {InclFN, ExclFN}) s->Rebuild();
    for (TRegExSide* s : {&InclRE, &ExclRE}) RegExTest(*s);
}

// Writes the widgets back to the filter without validating them; SaveFault is the place for that.
// The locked files database isn't written here, since its own dialog puts it into the filter
// directly.
void TfrmFileFilterSetup::StoreToFilter()
{
    FBinding.Store(&FFilter);
    StoreDate(InclFD, true);
    StoreDate(ExclFD, false);
    FFilter.SetInclNameRegEx(RegExCommaText(InclRE));
    FFilter.SetExclNameRegEx(RegExCommaText(ExclRE));
    FFilter.SetInclNameRegExOpt(RegExOptions(InclRE));
    FFilter.SetExclNameRegExOpt(RegExOptions(ExclRE));
    FFilter.SetInclTypes(TypeBits(lvwInclFileTypes));
    FFilter.SetExclTypes(TypeBits(lvwExclFileTypes));
    TStringList* ext = FFilter.TypeExtensionsLst();
    for (int i = 0; i < vleTypeExtensions->rowCount(); ++i) {
        // Must give the same number as the bit in kTypes, because LoadFromFilter looks the row up
        // under that bit.
        const QString key = QString::number(FileTypeFromName(vleTypeExtensions->item(i, 0)->text()));
        const QString value = vleTypeExtensions->item(i, 1)->text();
        // Overwrites an existing entry and adds a missing one, so saving repeatedly doesn't pile
        // up lines for the same type.
        if (ext->IndexOfName(key) >= 0)
            ext->SetValue(key, value);
        else
            ext->Add(key + QLatin1Char('=') + value);
    }
}

// Copies into target what survives a plain Close: the accepted exclude text and the locked files
// database. Other edits are dropped. The result tells the caller whether target was really
// altered.
bool TfrmFileFilterSetup::KeepOnClose(TFileFilter& target) const
{
    bool changed = false;
    // A text whose masks do not build would be refused by Save: Close keeps
    // it out of the rule too.
    TMaskArray masks;
    // The test uses the text with its macros expanded, while the unexpanded text is what gets
    // stored. Expand is optional, and without it the raw text is tested.
    const bool builds =
        BuildMaskArray(ExclFN->Expand ? ExclFN->Expand(FExclAccepted) : FExclAccepted, QString(), masks);
    FreeMaskArray(masks);
    // Three conditions: the user changed the text, its masks build, and the trimmed text differs
    // from the target. If *.tmp was loaded and a space was added behind it, the first holds but
    // the last fails, and nothing is reported as changed.
    if (FExclAccepted != FExclLoaded && builds && target.ExclName() != FExclAccepted.trimmed()) {
        target.SetExclName(FExclAccepted.trimmed());
        changed = true;
    }
    // Compared before assigning, so that an untouched database doesn't count as a change.
    if (target.ExclLockedDatabase() != FFilter.ExclLockedDatabase()) {
        target.SetExclLockedDatabase(FFilter.ExclLockedDatabase());
        changed = true;
    }
    return changed;
}

// Joins the patterns of one side in list order into the string that the filter stores and the
// matcher takes.
QString TfrmFileFilterSetup::RegExCommaText(const TRegExSide& side)
{
    TStringList items;
    for (int i = 0; i < side.lbx->count(); ++i) items.Add(side.lbx->item(i)->text());
    return items.CommaText();
}

// Packs the four boxes into one number, the reverse of the bit tests in LoadFromFilter. CaseLess
// and Ungreedy give 1 + 8 = 9.
int TfrmFileFilterSetup::RegExOptions(const TRegExSide& s)
{
    return (s.cbxCaseLess->isChecked() ? 1 : 0) + (s.cbxExtended->isChecked() ? 2 : 0) +
           (s.cbxAnchored->isChecked() ? 4 : 0) + (s.cbxUngreedy->isChecked() ? 8 : 0);
}

// Colours the check name by running the complete list through the matcher, then compiles the
// patterns one by one to find a reason to show. It reads the widgets and not the filter, so
// unsaved edits count. Every handler that changes the list ends by calling it.
void TfrmFileFilterSetup::RegExTest(TRegExSide& s)
{
    QString error;
    TPerlRegEx engine;
    const bool matched = RegExNameFilterMatches(true, &engine, s.edtCheckFile->text().trimmed(), RegExCommaText(s),
                                                RegExOptions(s), RuleVars(FRule), &error);
    // Green when any pattern matches; one that does not compile matches nothing.
    SetMatchColour(s.edtCheckFile, matched);
    QString warning;
    QString fault;
    // Stops at the first definite fault. A failing pattern with a macro doesn't end the search, so
    // a later definite fault is still found.
    for (int i = 0; i < s.lbx->count() && fault.isEmpty(); ++i) {
        const QString pattern = s.lbx->item(i)->text();
        if (pattern.isEmpty()) continue;
        TPerlRegEx rx;
        rx.SetOptions(0);
        rx.SetRegEx(ExpandVarMacros(pattern, RuleVars(FRule)));
        // A % means the result depends on macro values, so the failure counts as a warning, and a
        // later warning replaces an earlier one. Without % it is a fault.
        if (rx.Compile()) continue;
        (pattern.contains(QLatin1Char('%')) ? warning : fault) =
            QStringLiteral("\"") + pattern + QStringLiteral("\": ") + rx.ErrorMessage();
    }
    // A fault takes precedence: if a macro pattern fails first and "(ab" after it, the label names
    // "(ab".
    SetReason(s.lblReason, fault.isEmpty() ? warning : fault);
}

// Adds the trimmed text unless it is blank or already listed. The comparison is case sensitive, so
// A.* and a.* can stand side by side.
void TfrmFileFilterSetup::RegExAdd(TRegExSide& s)
{
    const QString text = s.edtAddFilter->text().trimmed();
    if (!text.isEmpty() && s.lbx->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        s.lbx->addItem(text);
    RegExTest(s);
}

// Replaces the current row. Without a current row or with a blank edit the list stays as it is,
// though the test still runs.
void TfrmFileFilterSetup::RegExUpd(TRegExSide& s)
{
    if (!s.edtAddFilter->text().trimmed().isEmpty() && s.lbx->currentItem())
        s.lbx->currentItem()->setText(s.edtAddFilter->text());
    RegExTest(s);
}

void TfrmFileFilterSetup::RegExDel(TRegExSide& s)
{
    // Deleting the item also takes it out of the list widget, so no separate removal is needed.
    if (QListWidgetItem* item = s.lbx->currentItem()) delete item;
    RegExTest(s);
}

// Lets the user pick a macro for the pattern edit. The text goes in as the starting value and
// comes back changed; if PickParameter returns false the edit isn't touched. The pattern list
// changes later, through Add or Upd.
void TfrmFileFilterSetup::RegExReplOptions(TRegExSide& s)
{
    TfrmOutputDirSetup picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = s.edtAddFilter->text().trimmed().isEmpty() ? QString() : s.edtAddFilter->text();
    if (PickParameter(picker, MacroListFileFilter(), text)) s.edtAddFilter->setText(text);
}

// Same exchange as in RegExReplOptions, but with the rule parameter macros and another picker
// form.
void TfrmFileFilterSetup::btnInputPreFixFilterClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    QString text = edtInputPreFixFilter->text();
    if (PickParameter(picker, MacroListRuleParam(), text)) edtInputPreFixFilter->setText(text);
}

// Keeps the exclude masks that checksum files need. For a Windows destination that reads
// verification files, the mask of its algorithm must remain in the exclude text; otherwise the
// user is told and the last accepted text returns. Without such a destination any text is
// accepted.
void TfrmFileFilterSetup::ExcludeGuard(TMaskSide& side)
{
    // Before the first show the text comes from the filter and not from the user, so there is
    // nothing to refuse.
    if (!ffsFirstShow) return;
    const QString text = side.edtFilter->text().trimmed();
    const TStringList* dests = FRule.DmRuleOptions->Destinations();
    for (int i = 0; i < dests->Count(); ++i) {
        if (!dests->Get(i).contains(QLatin1String("[WIN]"))) continue;
        // The list holds objects of another base type, so the pointer is first cast across to
        // QObject and then down to the Windows destination. Null or a different class gives null
        // and the entry is skipped.
        const auto* put = qobject_cast<const TDmWINPut*>(dynamic_cast<const QObject*>(dests->Objects(i)));
        if (!put || !put->Verify() || !put->Verify()->ReadCRCFile()) continue;
        QString mask;
        // True means the required mask is still in the text. Otherwise mask holds the missing one
        // for the message.
        if (GetChecksumFileMask(text, put->Verify()->Algorithm(), mask)) continue;
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("You can't remove  ") + mask +
                                  QStringLiteral("  from Exclude Filename Filter when \"Verification File as Source "
                                                 "Checksum (WIN)\" is enabled."));
        // Without the blocker, putting the text back would signal another edit while this one is
        // still being handled.
        const QSignalBlocker block(side.edtFilter);
        side.edtFilter->setText(FExclAccepted);
        // Leaves at the first refusal, so there is one message per edit and FExclAccepted keeps
        // its old value.
        return;
    }
    // Reached when no destination objects. This text becomes the fallback for the next refusal and
    // the candidate for KeepOnClose, which checks separately that its masks build.
    FExclAccepted = side.edtFilter->text();
}

// Ticking the box repeats its tooltip as a message, so the advice is kept in one place. Clearing
// it just disables the button.
void TfrmFileFilterSetup::cbxExcludeLockedFilesClick()
{
    btnExcludeLockedFiles->setEnabled(cbxExcludeLockedFiles->isChecked());
    if (ffsFirstShow && cbxExcludeLockedFiles->isChecked())
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(), cbxExcludeLockedFiles->toolTip());
}

// Edits the locked files choice in a modal dialog. If that dialog ends without saving, the filter
// keeps its value.
void TfrmFileFilterSetup::btnExcludeLockedFilesClick()
{
    if (!ffsFirstShow) return;
    TfrmAddLockedFiles dialog(this);
    dialog.SetChoice(FFilter.ExclLockedDatabase());
    EditorPrompt().RunModal(dialog);
    // Into the copy: it reaches the rule with Save, and with Close too.
    if (dialog.MySaveSetup) FFilter.SetExclLockedDatabase(dialog.Choice());
}

// The host may supply a callback that opens the rule parameters and gets this dialog as its
// argument. Where none is set, the user gets a message instead.
void TfrmFileFilterSetup::btnFileContentsClick()
{
    if (OnRuleParameters)
        OnRuleParameters(this);
    else
        EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(),
                              QStringLiteral("Rule Parameters: not available here"));
}

// Returns the first reason not to save, or an empty string. Masks are checked before patterns and
// Include before Exclude. The warning text is set only when no fault is found, so on a fault the
// caller's string is left untouched.
QString TfrmFileFilterSetup::SaveFault(QString* warning)
{
    const struct {
        TMaskSide* Side;
        const char* Field;
        const char* Tab;
    } masks[] = {{InclFN, "Include Filename Filter", "File Name"}, {ExclFN, "Exclude Filename Filter", "File Name"}};
    for (const auto& m : masks) {
        // Rebuilds first, so that the verdict applies to the text now in the edit and not to an
        // earlier one.
        m.Side->Rebuild();
        if (!m.Side->Valid())
            return QString::fromLatin1(m.Field) + QStringLiteral(" (tab ") + QString::fromLatin1(m.Tab) +
                   QStringLiteral("): ") + m.Side->Reason();
    }
    // Collects every macro warning, where the label in RegExTest has room for one.
    QStringList warnings;
    for (TRegExSide* s : {&InclRE, &ExclRE}) {
        const QString field = s->Include ? QStringLiteral("Include RegEx Filter") : QStringLiteral("Exclude RegEx Filter");
        for (int i = 0; i < s->lbx->count(); ++i) {
            const QString pattern = s->lbx->item(i)->text();
            if (pattern.isEmpty()) continue;
            TPerlRegEx rx;
            rx.SetOptions(0);
            rx.SetRegEx(ExpandVarMacros(pattern, RuleVars(FRule)));
            // The same compile test as in RegExTest, including the macro expansion, so that Save
            // and the label agree on which patterns fail.
            if (rx.Compile()) continue;
            const QString text = field + QStringLiteral(" (tab RegEx): \"") + pattern + QStringLiteral("\": ") +
                                 rx.ErrorMessage();
            // A pattern with macros may compile with the values it meets at run time.
            if (pattern.contains(QLatin1Char('%')))
                warnings << text;
            else
                return text;
        }
    }
    // The pointer may be null for a caller that wants the fault alone.
    if (warning) *warning = warnings.join(QLatin1Char('\n'));
    return {};
}

// A fault keeps the dialog open. Warnings are shown but don't stop the save, because their macros
// may have other values later. ffsSaveSetup then tells the caller to store the widgets.
void TfrmFileFilterSetup::btnSaveClick()
{
    QString warning;
    const QString fault = SaveFault(&warning);
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), QStringLiteral("Not saved: ") + fault);
        return;
    }
    if (!warning.isEmpty())
        EditorPrompt().Inform(TQuestionKind::Warning, ProgramBaseName(),
                              warning + QStringLiteral("\n(checked with the macros' current values)"));
    ffsSaveSetup = true;
    done(QDialog::Accepted);
}

// done doesn't pass through reject, so the flag has to be cleared here too.
void TfrmFileFilterSetup::btnCloseClick()
{
    ffsSaveSetup = false;
    done(QDialog::Rejected);
}

// Covers Escape and the window's close button, which QDialog routes through reject. Both then
// count as Close without saving.
void TfrmFileFilterSetup::reject()
{
    ffsSaveSetup = false;
    QDialog::reject();
}

void TfrmFileFilterSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // From here on, changes count as user input, and ExcludeGuard and the locked files handlers
    // become active. The flag isn't lowered again, so loading a filter after the first show can
    // bring up prompts.
    ffsFirstShow = true;
}
