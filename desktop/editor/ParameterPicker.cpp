/*
 * Shows a modal grid of macros and returns the short name of the row the user takes. PickParameter
 * drives it: it fills the grid, runs the dialog and then reads the result fields of the concrete
 * class. The base class never sees those fields; it reports through two virtual setters,
 * SetShortName whenever the selection moves and SetResult when Save or Close ends the dialog. The
 * name is therefore already in place when Save is pressed.
 */
#include "ParameterPicker.h"

#include "EditorPrompt.h"
#include "RuleEdit.h"
#include "SourceSetupParts.h"
#include "StringList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

TParameterPicker::TParameterPicker(const QString& objectName, const QString& caption, const QString& saveHint,
                                   const QString& closeHint, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    resize(560, 380);
    auto* layout = new QVBoxLayout(this);
    // The grid must stay empty during construction: selecting a row would reach SetShortName,
    // which is still pure virtual until the derived class is built.
    SetupGrid = new QTableWidget(0, 2, this);
    SetupGrid->setObjectName(QStringLiteral("SetupGrid"));
    SetupGrid->setHorizontalHeaderLabels({QStringLiteral("ShortName"), QStringLiteral("Description")});
    SetupGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SetupGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SetupGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetupGrid->setWordWrap(false);
    SetupGrid->setTextElideMode(Qt::ElideRight);
    SetupGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetupGrid->verticalHeader()->setVisible(false);
    SetupGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SetupGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    auto* buttons = new QHBoxLayout;
    btnSave = new QPushButton(QStringLiteral(" &Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(saveHint);
    // Both buttons give up auto-default, so Enter in the grid does not press one of them.
    btnSave->setAutoDefault(false);
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(closeHint);
    btnClose->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    layout->addWidget(SetupGrid, 1);
    layout->addLayout(buttons);
    connect(SetupGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { SetupGridSelectCell(row); });
    connect(SetupGrid, &QTableWidget::cellDoubleClicked, this,
            [this] { GuardedSlot("SetupGridDblClick", [this] { SetupGridDblClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnCloseClick", [this] { btnCloseClick(); }); });
    KeepPlacement(*this);
}

// Splits each line at its first ";": "%TCD;a;b" has sep 4 and gives the name "%TCD" and the text
// "a;b".
void TParameterPicker::FillGrid(const TStringList& list)
{
    // Filling and preselecting would otherwise emit currentCellChanged, so the first short name is
    // handed over explicitly below. An empty list hands over nothing and leaves the name as it
    // was.
    const QSignalBlocker block(SetupGrid);
    SetupGrid->setRowCount(list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const QString line = list.Get(i).trimmed();
        const int sep = line.indexOf(QLatin1Char(';'));
        // A line without ";" has no short name: all of it describes.
        const QString name = sep < 0 ? QString() : line.left(sep);
        const QString text = sep < 0 ? line : line.mid(sep + 1);
        SetupGrid->setItem(i, 0, new QTableWidgetItem(name));
        SetupGrid->setItem(i, 1, new QTableWidgetItem(text));
    }
    if (list.Count() > 0) {
        SetupGrid->setCurrentCell(0, 0);
        SetShortName(SetupGrid->item(0, 0)->text());
    }
}

void TParameterPicker::SetupGridSelectCell(int row)
{
    // The row is -1 when the grid loses its current cell; the last short name is then kept.
    if (row < 0 || row >= SetupGrid->rowCount() || !SetupGrid->item(row, 0)) return;
    SetShortName(SetupGrid->item(row, 0)->text());
}

void TParameterPicker::SetupGridDblClick()
{
    // The first click of the double click has already made the row current, so its name is
    // recorded by now.
    btnSaveClick();
}

void TParameterPicker::btnSaveClick()
{
    // The name argument stays empty because both dialogs ignore it; SetShortName has stored the
    // name earlier.
    SetResult(true, QString());
    done(QDialog::Accepted);
}

void TParameterPicker::btnCloseClick()
{
    SetResult(false, QString());
    done(QDialog::Rejected);
}

void TParameterPicker::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitColumns();
}

void TParameterPicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FitColumns();
}

void TParameterPicker::FitColumns()
{
    SetupGrid->setColumnWidth(0, 160);
    // At the initial width of 560 the description gets 370. Below a width of 270 it stays at 80
    // and the grid scrolls sideways.
    SetupGrid->setColumnWidth(1, std::max(80, width() - 190));
}

TfrmOutputDirSetup::TfrmOutputDirSetup(QWidget* parent)
    : TParameterPicker(QStringLiteral("frmOutputDirSetup"), QStringLiteral(" Replacement Parameters"),
                       QStringLiteral("Save & Close Parameters"), QStringLiteral("Close Parameters"), parent)
{
}

void TfrmOutputDirSetup::SetResult(bool chosen, const QString&)
{
    // Escape and the window's close button bypass both button handlers, so the flag then keeps its
    // initial false.
    ODSSave = chosen;
}

TfrmCommandPar::TfrmCommandPar(QWidget* parent)
    : TParameterPicker(QStringLiteral("frmCommandPar"), QStringLiteral(" Parameters"),
                       QStringLiteral("Save & Close Parameters"), QStringLiteral("Close Parameters"), parent)
{
}

void TfrmCommandPar::SetResult(bool chosen, const QString&)
{
    CPAdd = chosen;
}

// Expects a freshly made picker, since nothing here resets the flag or name of an earlier run.
bool PickParameter(TParameterPicker& picker, const TStringList& list, QString& text)
{
    picker.FillGrid(list);
    EditorPrompt().RunModal(picker);
    bool chosen = false;
    QString name;
    // The result fields have no common accessor, so a further picker class needs its own branch;
    // without one its choice counts as not made.
    if (auto* o = qobject_cast<TfrmOutputDirSetup*>(&picker)) {
        chosen = o->ODSSave;
        name = o->ODSShortName;
    } else if (auto* c = qobject_cast<TfrmCommandPar*>(&picker)) {
        chosen = c->CPAdd;
        name = c->CPShortName;
    }
    if (!chosen) return false;
    // The name goes to the end of the text, not to a cursor position: "Sub_" with "%TCD" becomes
    // "Sub_%TCD".
    text += name;
    return true;
}
