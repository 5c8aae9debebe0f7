/*
 * Edits a rename table as rows of an item model and tries the rows out on a sample name. The
 * constructor fills Rows from the table; a changed cell, option box or sample then leads to Test,
 * which builds a temporary table from the grid, runs it and writes the outcomes back into the
 * grid. CopyInto is the one way from grid to table, used by Test for its temporary table and by
 * Save for the caller's. FSaveSetup carries the user's decision to RunRenameDialog, and FDir picks
 * the directory or file variant of the option text and the refusal check.
 */
#include "TfrmRename.h"

#include "DateUtils.h"
#include "EditorPrompt.h"
#include "GlobalLists.h"
#include "GlobalMacrosLists.h"
#include "GlobalRegEx.h"
#include "ParameterPicker.h"
#include "RuleEdit.h"
#include "StringList.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

// FTable is kept as a reference and written only by Save, so the table must outlive the dialog.
// The rows are filled in before the signals are connected, so building the grid starts no test.
TRenameDialog::TRenameDialog(const QString& objectName, const QString& caption, bool dirDialog, TRegExTable& table,
                             const TDmPSCVar* vars, QWidget* parent)
    : QDialog(parent), FDir(dirDialog), FTable(table), FVars(vars)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    Rows = new QStandardItemModel(0, 4, this);
    Rows->setHorizontalHeaderLabels({QStringLiteral("RegEx"), QStringLiteral("Replacement"), QStringLiteral("Options"),
                                     QStringLiteral("Result")});
    for (const TRegExRow& row : table.Rows()) AppendRow(Rows->rowCount(), row.RegEx, row.Replacement, row.Options);
    DbGrdRegEx = new QTableView(this);
    DbGrdRegEx->setObjectName(QStringLiteral("DbGrdRegEx"));
    DbGrdRegEx->setModel(Rows);
    DbGrdRegEx->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    DbGrdRegEx->horizontalHeader()->setMinimumSectionSize(60);
    DbGrdRegEx->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(DbGrdRegEx, 1);

    auto* boxes = new QHBoxLayout;
    auto box = [&](const char* name, const char* caption) {
        auto* c = new QCheckBox(QString::fromLatin1(caption), this);
        c->setObjectName(QString::fromLatin1(name));
        boxes->addWidget(c);
        // Listens to clicked, not toggled: setChecked from code does not emit it, so loading a
        // row's letters into the boxes does not write them back to the row.
        connect(c, &QCheckBox::clicked, this, [this] { GuardedSlot("OptionClick", [this] { OptionClick(); }); });
        return c;
    };
    cbxCaseLess = box("cbxCaseLess", "CaseLess");
    cbxExtended = box("cbxExtended", "Extended");
    cbxAnchored = box("cbxAnchored", "Anchored");
    cbxUngreedy = box("cbxUngreedy", "Ungreedy");
    cbxReplaceAll = box("cbxReplaceAll", "ReplaceAll");
    cbxExitMatch = box("cbxExitMatch", "Exit Match");
    boxes->addStretch(1);
    layout->addLayout(boxes);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    btnInsert = button("btnInsert", "Insert");
    btnAdd = button("btnAdd", "Add");
    btnDelete = button("btnDelete", "Delete");
    btnCheck = button("btnCheck", "Check");
    btnParams = button("btnParams", "Params");
    buttons->addStretch(1);
    btnSave = button("btnSave", "  &Save");
    btnClose = button("btnClose", " &Close");
    layout->addLayout(buttons);

    auto* io = new QGridLayout;
    EdtInput = new QLineEdit(this);
    EdtInput->setObjectName(QStringLiteral("EdtInput"));
    EdtOutput = new QLineEdit(this);
    EdtOutput->setObjectName(QStringLiteral("EdtOutput"));
    EdtOutput->setReadOnly(true);
    io->addWidget(new QLabel(QStringLiteral("Input Filename Example:"), this), 0, 0);
    io->addWidget(EdtInput, 0, 1);
    io->addWidget(new QLabel(QStringLiteral("Output Filename Result:"), this), 1, 0);
    io->addWidget(EdtOutput, 1, 1);
    layout->addLayout(io);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setToolTip(QStringLiteral("RegEx Settings: ") + table.FileName());
    StatusBar->showMessage(QStringLiteral("Patterns are Perl-compatible regular expressions (PCRE2)"));
    layout->addWidget(StatusBar);
    resize(760, 420);

    // Runs on every keystroke, and also when RunRenameDialog puts a non-empty sample into the
    // field, which gives the first results before the dialog is seen.
    connect(EdtInput, &QLineEdit::textChanged, this, [this] { Test(); });
    connect(btnCheck, &QPushButton::clicked, this, [this] { Test(); });
    connect(DbGrdRegEx, &QTableView::clicked, this, [this] { ShowRowOptions(); });
    connect(Rows, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        // Result is written by Test itself; a change in that column must not start another test.
        if (item->column() != colResult) Test();
    });
    connect(btnInsert, &QPushButton::clicked, this, [this] {
        // With no current cell row() is -1, which qMax turns into 0, so the new row goes to the
        // top.
        InsertRow(qMax(0, DbGrdRegEx->currentIndex().row()));
    });
    connect(btnAdd, &QPushButton::clicked, this, [this] { InsertRow(Rows->rowCount()); });
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        const int row = DbGrdRegEx->currentIndex().row();
        if (row < 0) {
            StatusBar->showMessage(QStringLiteral(" No row selected"));
            return;
        }
        Rows->removeRow(row);
        // Removing a row emits no itemChanged, so the test has to be started by hand; the
        // remaining rows may give another output without it.
        Test();
    });
    connect(btnParams, &QPushButton::clicked, this, [this] { GuardedSlot("btnParamsClick", [this] { btnParamsClick(); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] {
        // Goes straight to done, not through reject, which would set FSaveSetup back to false.
        FSaveSetup = true;
        CopyInto(FTable);
        done(QDialog::Accepted);
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
}

// Gives the row an item in all four columns, which lets the other methods use Rows->item() without
// a null check. The Result cell is read-only because Test overwrites it.
void TRenameDialog::AppendRow(int at, const QString& regEx, const QString& replacement, const QString& options)
{
    QList<QStandardItem*> items{new QStandardItem(regEx), new QStandardItem(replacement), new QStandardItem(options),
                                new QStandardItem()};
    items[colResult]->setEditable(false);
    Rows->insertRow(at, items);
}

void TRenameDialog::InsertRow(int before)
{
    {
        const QSignalBlocker block(Rows);
        // The position is clamped to 0..rowCount, where rowCount means after the last row. With 3
        // rows, Add passes 3 and the row becomes index 3.
        AppendRow(qBound(0, before, Rows->rowCount()), QString(), QString(), QStringLiteral("CE"));
    }
    DbGrdRegEx->viewport()->update();
    DbGrdRegEx->setCurrentIndex(Rows->index(qBound(0, before, Rows->rowCount() - 1), colRegEx));
    Test();
}

// Replaces whatever the table held with the grid's rows in grid order. Result is left out, since
// it belongs to the test and not to the settings.
void TRenameDialog::CopyInto(TRegExTable& table) const
{
    table.Clear();
    for (int r = 0; r < Rows->rowCount(); ++r)
        table.Append(Rows->item(r, colRegEx)->text(), Rows->item(r, colReplacement)->text(),
                     Rows->item(r, colOptions)->text());
}

// Works on a temporary table, so testing never touches FTable. CheckRegEx leaves each row's Result
// and Error in that table and returns the final name.
void TRenameDialog::Test()
{
    TRegExTable table;
    CopyInto(table);
    const QString sample = EdtInput->text().trimmed();
    const QString output =
        CheckRegEx(QString(), false, table, sample, true, QString(), QString(), sample, Now(), FVars, {});
    // Writing Result would emit itemChanged for every cell; with the model's signals blocked the
    // view hears nothing either, hence the explicit viewport update after the loop.
    const QSignalBlocker block(Rows);
    // Table row r comes from grid row r, because CopyInto appends in grid order.
    for (int r = 0; r < Rows->rowCount() && r < table.Rows().size(); ++r) {
        const TRegExRow& row = table.Rows()[r];
        QStandardItem* result = Rows->item(r, colResult);
        QString text = row.Result;
        QString refusal;
        // An error takes precedence over a refusal, and a row with neither error nor result gets
        // an empty cell. The refusal check for directories also needs the sample, the one for
        // files only the new name.
        if (!row.Error.isEmpty())
            text = QStringLiteral("Error: ") + row.Error;
        else if (!row.Result.isEmpty())
            refusal = FDir ? PathRenameRefusal(sample, row.Result) : FileRenameRefusal(row.Result);
        if (!refusal.isEmpty()) text += QStringLiteral("  (refused: ") + refusal + QLatin1Char(')');
        result->setText(text);
        result->setForeground(!row.Error.isEmpty() || !refusal.isEmpty() ? QBrush(QColor(0xc0, 0, 0)) : QBrush());
    }
    DbGrdRegEx->viewport()->update();
    // An output equal to the sample renames nothing, so it is not checked for refusal and the
    // field stays uncoloured.
    FOutputRefusal = output == sample ? QString()
                                      : (FDir ? PathRenameRefusal(sample, output) : FileRenameRefusal(output));
    EdtOutput->setText(output);
    EdtOutput->setStyleSheet(FOutputRefusal.isEmpty() ? QString() : QStringLiteral("QLineEdit { background: #f6c6c6; }"));
    EdtOutput->setToolTip(FOutputRefusal.isEmpty() ? QString()
                                                   : QStringLiteral("The engine would keep the name: ") + FOutputRefusal);
}

void TRenameDialog::ShowRowOptions()
{
    const int row = DbGrdRegEx->currentIndex().row();
    if (row < 0) return;
    // The search covers the whole option text and is case-sensitive: "CE" ticks CaseLess and
    // Extended and clears the other four.
    const QString letters = Rows->item(row, colOptions)->text();
    LControlLock = true;
    cbxCaseLess->setChecked(letters.contains(QLatin1Char('C')));
    cbxExtended->setChecked(letters.contains(QLatin1Char('E')));
    cbxAnchored->setChecked(letters.contains(QLatin1Char('A')));
    cbxUngreedy->setChecked(letters.contains(QLatin1Char('U')));
    cbxReplaceAll->setChecked(letters.contains(QLatin1Char('R')));
    cbxExitMatch->setChecked(letters.contains(QLatin1Char('M')));
    LControlLock = false;
}

// Puts the letters in the fixed order C, E, A, U, R, M, whatever order the row had before.
QString TRenameDialog::LettersFromBoxes() const
{
    QString letters;
    if (cbxCaseLess->isChecked()) letters += QLatin1Char('C');
    if (cbxExtended->isChecked()) letters += QLatin1Char('E');
    if (cbxAnchored->isChecked()) letters += QLatin1Char('A');
    if (cbxUngreedy->isChecked()) letters += QLatin1Char('U');
    if (cbxReplaceAll->isChecked()) letters += QLatin1Char('R');
    if (cbxExitMatch->isChecked()) letters += QLatin1Char('M');
    return letters;
}

// For directories the letters replace the whole option text. For files the text is a comma list
// whose first item may hold the letters, and the items after it must survive.
void TRenameDialog::OptionClick()
{
    if (LControlLock) return;
    const int row = DbGrdRegEx->currentIndex().row();
    if (row < 0) return;
    const QString letters = LettersFromBoxes();
    QString value = letters;
    if (!FDir) {
        TStringList items;
        items.SetCommaText(Rows->item(row, colOptions)->text());
        if (items.Count() > 0) {
            // A first item that is a number is not a letter group, so it stays and the letters go
            // in front: "5" with CaseLess ticked becomes "C,5". "CE,5" with Extended cleared
            // becomes "C,5", and with no box ticked just "5".
            if (!IsIntegerText(items[0])) items.Delete(0);
            if (!letters.trimmed().isEmpty()) items.Insert(0, letters);
            value = items.CommaText();
        }
    }
    // Setting the text emits itemChanged, and that starts the test.
    Rows->item(row, colOptions)->setText(value);
}

void TRenameDialog::btnParamsClick()
{
    TfrmCommandPar picker(this);
    picker.setWindowTitle(QStringLiteral(" Replacement Parameters"));
    const int row = DbGrdRegEx->currentIndex().row();
    QString text = row >= 0 ? Rows->item(row, colReplacement)->text() : QString();
    // Without a current row the picker still opens, but its choice is dropped.
    if (PickParameter(picker, MacroListRename(), text) && row >= 0) Rows->item(row, colReplacement)->setText(text);
    Test();
}

void TRenameDialog::reject()
{
    FSaveSetup = false;
    QDialog::reject();
}

// Passes false for dirDialog, which selects the comma-list options and the file-name refusal
// check.
TfrmFileRename::TfrmFileRename(TRegExTable& table, const TDmPSCVar* vars, QWidget* parent)
    : TRenameDialog(QStringLiteral("frmFileRename"), QStringLiteral(" File Rename using regular expressions"), false,
                    table, vars, parent)
{
}

TfrmDirRename::TfrmDirRename(TRegExTable& table, const TDmPSCVar* vars, QWidget* parent)
    : TRenameDialog(QStringLiteral("frmDirRename"), QStringLiteral(" Directory Rename using Regular Expressions"), true,
                    table, vars, parent)
{
}

// Blocks until the modal dialog ends. On anything but Save both table and check keep their old
// values.
bool RunRenameDialog(bool dirDialog, TRegExTable& table, QString& check, const TDmPSCVar* vars, QWidget* parent)
{
    std::unique_ptr<TRenameDialog> dialog;
    if (dirDialog)
        dialog = std::make_unique<TfrmDirRename>(table, vars, parent);
    else
        dialog = std::make_unique<TfrmFileRename>(table, vars, parent);
    dialog->EdtInput->setText(check);
    EditorPrompt().RunModal(*dialog);
    if (!dialog->SaveSetup()) return false;
    check = dialog->EdtInput->text().trimmed();
    return true;
}
