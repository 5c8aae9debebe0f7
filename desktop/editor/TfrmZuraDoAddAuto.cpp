/*
 * Edits the limits of a removable-drive source and previews which mounted drives pass them.
 * FBinding ties the widgets to properties of a TDmAUTOGet by name, so LoadFromModule and
 * StoreToModule move the whole setup through that one table. Search gets its drives from the
 * replaceable DriveLister and narrows them with the values on screen, so limits can be tried out
 * before anything is stored. Save just sets AddAuto and ends the dialog; the module changes when
 * StoreToModule is called.
 */
#include "TfrmZuraDoAddAuto.h"

#include "AUTOGet.h"
#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "GlobalScans.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TfrmZuraDoAddAuto::TfrmZuraDoAddAuto(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmZuraDoAddAuto"));
    setWindowTitle(QStringLiteral(" Add/Upd Auto Detect"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* setup = new QGroupBox(QStringLiteral(" Setup "), this);
    auto* sg = new QGridLayout(setup);
    cbxDriveType = new QComboBox(setup);
    cbxDriveType->setObjectName(QStringLiteral("cbxDriveType"));
    cbxDriveType->addItem(QStringLiteral("Removable"));
    DriveList = new QListWidget(setup);
    DriveList->setObjectName(QStringLiteral("DriveList"));
    sg->addWidget(new QLabel(QStringLiteral("Drive Type"), setup), 0, 0);
    sg->addWidget(cbxDriveType, 0, 1);
    sg->addWidget(new QLabel(QStringLiteral("Automatically detect the following drive types:"), setup), 1, 0,
                  1, 2);
    sg->addWidget(DriveList, 2, 0, 1, 2);
    auto* filter = new QGroupBox(QStringLiteral(" Filter Options "), this);
    auto* fg = new QGridLayout(filter);
    cbxDSLarger = new QCheckBox(QStringLiteral("Disk size > then"), filter);
    cbxDSLarger->setObjectName(QStringLiteral("cbxDSLarger"));
    // The upper end is the largest value a QSpinBox can hold, as it counts in int. The number is
    // in MByte, as the label beside it says.
    SedtDSLargerMB = MakeSpin(filter, QStringLiteral("SedtDSLargerMB"), 0, 2147483647);
    cbxDSSmaller = new QCheckBox(QStringLiteral("Disk size < then"), filter);
    cbxDSSmaller->setObjectName(QStringLiteral("cbxDSSmaller"));
    SedtDSSmallerMB = MakeSpin(filter, QStringLiteral("SedtDSSmallerMB"), 0, 2147483647);
    fg->addWidget(cbxDSLarger, 0, 0);
    fg->addWidget(SedtDSLargerMB, 0, 1);
    fg->addWidget(new QLabel(QStringLiteral("MByte"), filter), 0, 2);
    fg->addWidget(cbxDSSmaller, 1, 0);
    fg->addWidget(SedtDSSmallerMB, 1, 1);
    fg->addWidget(new QLabel(QStringLiteral("MByte"), filter), 1, 2);
    fg->setColumnStretch(3, 1);
    layout->addWidget(setup, 1);
    layout->addWidget(filter);

    auto* bottom = new QHBoxLayout;
    btnSearch = new QPushButton(QStringLiteral(" &Search"), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setToolTip(QStringLiteral("Search for Drives"));
    btnSave = new QPushButton(QStringLiteral("  &Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save Setup & Close"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    bottom->addWidget(btnSearch);
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // GetRemovableDrives is called without a result to check, so the mount table is tested first.
    // Without that test an absent table would look like a machine with no removable drives instead
    // of a failed search.
    DriveLister = [](TStringList& drives, QString& error) {
        if (!QFile::exists(QStringLiteral("/proc/self/mounts"))) {
            error = QStringLiteral("The mount table /proc/self/mounts cannot be read");
            return false;
        }
        GetRemovableDrives(drives);
        return true;
    };

    // A widget without a line here is neither filled by LoadFromModule nor written by
    // StoreToModule. DriveList has none on purpose: it shows a search result, not a setting.
    FBinding.Bind(cbxDriveType, "DriveType");
    FBinding.Bind(cbxDSLarger, "InclDirSizeLarger");
    FBinding.Bind(SedtDSLargerMB, "InclDirSizeLargerMB");
    FBinding.Bind(cbxDSSmaller, "InclDirSizeSmaller");
    FBinding.Bind(SedtDSSmallerMB, "InclDirSizeSmallerMB");

    connect(btnSearch, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSearchClick", [this] { btnSearchClick(); }); });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    // AddAuto is cleared as well, so a Save from an earlier showing of the same dialog does not
    // count for this one.
    connect(btnClose, &QPushButton::clicked, this, [this] {
        AddAuto = false;
        reject();
    });
    resize(460, 400);
    KeepPlacement(*this);
}

void TfrmZuraDoAddAuto::LoadFromModule(const TDmAUTOGet& module)
{
    FBinding.Load(&module);
}

void TfrmZuraDoAddAuto::StoreToModule(TDmAUTOGet& module) const
{
    FBinding.Store(&module);
}

void TfrmZuraDoAddAuto::btnSearchClick()
{
    TStringList drives;
    QString error;
    // The empty test comes first because calling an unset std::function throws. In that case error
    // stays empty and the message falls back to "no drive lister". The list is cleared so that
    // drives of an earlier search do not stand there as the result of the failed one.
    if (!DriveLister || !DriveLister(drives, error)) {
        DriveList->clear();
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("Search for Drives failed: ") +
                                  (error.isEmpty() ? QStringLiteral("no drive lister") : error));
        return;
    }
    // Narrows drives in place, with the limits as they stand on screen now rather than those in
    // the module.
    FilterDrivesBySize(drives, true, cbxDSLarger->isChecked(), cbxDSSmaller->isChecked(),
                       SedtDSLargerMB->value(), SedtDSSmallerMB->value(), DriveSizer);
    QStringList shown;
    for (int i = 0; i < DriveList->count(); ++i) shown << DriveList->item(i)->text();
    QStringList found;
    for (int i = 0; i < drives.Count(); ++i) found << drives[i];
    // An unchanged result leaves the widget alone, which keeps the selection and the scroll
    // position. The comparison includes the order, so the same drives in another order do refill
    // the list.
    if (found == shown) return;
    DriveList->clear();
    DriveList->addItems(found);
}

void TfrmZuraDoAddAuto::btnSaveClick()
{
    // Limits that admit no drive are stored too: the search shows what they leave.
    AddAuto = true;
    // The flag is set before this call because accept() emits its signals at once, and code
    // connected to them may already read AddAuto.
    accept();
}
