/*
 * Edits a grid that pairs exit codes with destination numbers and closes through Save only when no
 * cell is at fault. SetLines fills the grid from "code=destination" lines and Lines turns the rows
 * back into that form. Edits, row buttons and Save go through Validate, which asks CellFault about
 * each cell, colours the grid and shows the first reason under it. DestinationIds has to be filled
 * before validation, because a nonzero destination is accepted only if it is in that set.
 */
#include "TfrmExitCodeDestination.h"

#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "RuleSetupParts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QPushButton* Button(QWidget* p, const char* name, const QString& caption)
{
    auto* b = new QPushButton(caption, p);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default, so without this Enter could press Insert or
    // Delete while the user is working in the grid.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Keeps only ids that read "ID" followed by a whole number: "ID3" gives 3, while a bare "ID" fails
// the conversion and is skipped. Repeated ids collapse in the set.
QSet<qint64> RuleDestinationNumbers(const QStringList& entries)
{
    QSet<qint64> out;
    for (const QString& entry : entries) {
        const QString id = GetDestinationId(entry);
        bool ok = false;
        const qint64 n = id.mid(2).toLongLong(&ok);
        if (id.startsWith(QLatin1String("ID")) && ok) out.insert(n);
    }
    return out;
}

TfrmExitCodeDestination::TfrmExitCodeDestination(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmExitCodeDestination"));
    setWindowTitle(QStringLiteral(" ExitCode = Destination Setup"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    vleExitCodeDestination = new QTableWidget(0, 2, this);
    vleExitCodeDestination->setObjectName(QStringLiteral("vleExitCodeDestination"));
    vleExitCodeDestination->setHorizontalHeaderLabels(
        {QStringLiteral("ExitCode"), QStringLiteral("Destination ID")});
    vleExitCodeDestination->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    vleExitCodeDestination->setMinimumWidth(300);
    row->addWidget(vleExitCodeDestination, 1);
    auto* buttons = new QVBoxLayout;
    btnInsert = Button(this, "btnInsert", QStringLiteral("Insert"));
    btnAdd = Button(this, "btnAdd", QStringLiteral("Add"));
    btnDelete = Button(this, "btnDelete", QStringLiteral("Delete"));
    for (QPushButton* b : {btnInsert, btnAdd, btnDelete}) buttons->addWidget(b);
    buttons->addStretch(1);
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    lblFault = MakeFaultLabel(this, "lblFault");
    layout->addWidget(lblFault);
    auto* note = new QPlainTextEdit(this);
    note->setObjectName(QStringLiteral("mmNote"));
    note->setReadOnly(true);
    note->setPlainText(
        QStringLiteral("- ExitCode and Destination must be a number.\n"
                       "- Enter Destination number 0 (zero) if you want output to all destinations."));
    note->setMaximumHeight(60);
    layout->addWidget(note);
    AddSaveClose(this, layout, btnSave, btnClose, QStringLiteral(" &Save"));
    resize(460, 360);

    connect(btnInsert, &QPushButton::clicked, this, [this] { btnInsertClick(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        ecdSaveSetup = false;
        reject();
    });
    // Validate changes items itself, so this connection relies on the signal blocker there to
    // avoid calling itself again.
    connect(vleExitCodeDestination, &QTableWidget::itemChanged, this, [this] { Validate(); });
}

// Replaces all rows. Signals are blocked while loading, so faults in the loaded lines are not
// marked until Validate next runs.
void TfrmExitCodeDestination::SetLines(const QStringList& lines)
{
    const QSignalBlocker block(vleExitCodeDestination);
    vleExitCodeDestination->setRowCount(0);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        // Only the first "=" splits: "3=1=2" gives "3" and "1=2". A line without "=" becomes an
        // exit code with an empty destination, which CellFault refuses.
        const int eq = int(line.indexOf(QLatin1Char('=')));
        const int r = vleExitCodeDestination->rowCount();
        vleExitCodeDestination->insertRow(r);
        vleExitCodeDestination->setItem(r, 0, new QTableWidgetItem(eq < 0 ? line : line.left(eq)));
        vleExitCodeDestination->setItem(r, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
    }
}

// Cells are trimmed and a missing item counts as empty text, so an unfilled row comes out as "=".
QStringList TfrmExitCodeDestination::Lines() const
{
    QStringList out;
    for (int r = 0; r < vleExitCodeDestination->rowCount(); ++r) {
        auto text = [&](int c) {
            const QTableWidgetItem* item = vleExitCodeDestination->item(r, c);
            return item ? item->text().trimmed() : QString();
        };
        out << text(0) + QLatin1Char('=') + text(1);
    }
    return out;
}

QString TfrmExitCodeDestination::CellFault(int row, int column) const
{
    const QTableWidgetItem* item = vleExitCodeDestination->item(row, column);
    const QString text = item ? item->text().trimmed() : QString();
    if (text.isEmpty())
        return column == 0 ? QStringLiteral("enter an exit code") : QStringLiteral("enter a destination");
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (column == 0) {
        // The engine compares with the program's exit code, 0 to 4294967294.
        if (!ok || n < 0 || n > 4294967294LL)
            return QStringLiteral("\"") + text + QStringLiteral("\" is not an exit code");
        return QString();
    }
    if (!ok || n < 0) return QStringLiteral("\"") + text + QStringLiteral("\" is not a destination number");
    // 0 stands for all destinations and passes even when DestinationIds is empty. With ids 1 and
    // 3, a 2 is refused.
    if (n != 0 && !DestinationIds.contains(n))
        return QStringLiteral("the rule has no destination ID") + QString::number(n);
    return QString();
}

// Goes on after the first fault so that every cell's colour and tooltip is refreshed, including
// cells that have become right. A grid without rows has no fault.
QString TfrmExitCodeDestination::Validate()
{
    QString first;
    const QSignalBlocker block(vleExitCodeDestination);
    for (int r = 0; r < vleExitCodeDestination->rowCount(); ++r)
        for (int c = 0; c < 2; ++c) {
            QTableWidgetItem* item = vleExitCodeDestination->item(r, c);
            // A cell never filled has no item to colour, so an empty one is created.
            if (!item) vleExitCodeDestination->setItem(r, c, item = new QTableWidgetItem);
            const QString fault = CellFault(r, c);
            item->setBackground(fault.isEmpty() ? QBrush() : QBrush(QColor(255, 200, 200)));
            item->setToolTip(fault);
            // Rows are scanned from the top, exit code before destination, and counted from 1: a
            // fault at r = 0 reads "Row 1: ...".
            if (!fault.isEmpty() && first.isEmpty())
                first = QStringLiteral("Row ") + QString::number(r + 1) + QStringLiteral(": ") + fault;
        }
    lblFault->setText(first);
    return first;
}

// Leaves validation to the caller, since the blocked signals keep itemChanged from triggering it.
void TfrmExitCodeDestination::InsertZeroRow(int r)
{
    // A new row reads "0" = "0": exit code 0 to all destinations.
    const QSignalBlocker block(vleExitCodeDestination);
    vleExitCodeDestination->insertRow(r);
    vleExitCodeDestination->setItem(r, 0, new QTableWidgetItem(QStringLiteral("0")));
    vleExitCodeDestination->setItem(r, 1, new QTableWidgetItem(QStringLiteral("0")));
    vleExitCodeDestination->setCurrentCell(r, 0);
}

void TfrmExitCodeDestination::btnInsertClick()
{
    // The new row goes above the current one; with no current row, currentRow() is -1 and the row
    // goes to the top.
    const int r = std::max(0, vleExitCodeDestination->currentRow());
    InsertZeroRow(r);
    Validate();
}

void TfrmExitCodeDestination::btnAddClick()
{
    const int r = vleExitCodeDestination->rowCount();
    InsertZeroRow(r);
    Validate();
}

void TfrmExitCodeDestination::btnDeleteClick()
{
    const int r = vleExitCodeDestination->currentRow();
    if (r < 0) return;
    vleExitCodeDestination->removeRow(r);
    // Removing a row does not emit itemChanged, yet the row number in the fault label may have
    // shifted or its fault may be gone.
    Validate();
}

void TfrmExitCodeDestination::btnSaveClick()
{
    // Checks again here because loaded lines may not have been validated yet. On a fault the
    // dialog stays open with its rows unchanged.
    const QString fault = Validate();
    if (!fault.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), fault);
        return;
    }
    ecdSaveSetup = true;
    accept();
}
