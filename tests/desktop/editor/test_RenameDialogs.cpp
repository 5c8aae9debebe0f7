// The rename dialogs over a copy of a module's rename table: the live test
// runs the engine's rename pass, errors and refused results show in the
// rows, option boxes rebuild the letters, and only Save writes the rows back.

#include "GlobalRegEx.h"
#include "TfrmRename.h"
#include "support_Editor.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// The text comes straight from the model item, so row and column must exist: item() gives null for
// a cell that was never filled, and that null would be dereferenced here.
QString Cell(const TRenameDialog& d, int row, int column)
{
    return d.Rows->item(row, column)->text();
}

// The boxes are loaded by an explicit ShowRowOptions call after the row is made current, so a
// click that follows starts from this row's letters.
void SelectRow(TRenameDialog& d, int row)
{
    d.DbGrdRegEx->setCurrentIndex(d.Rows->index(row, 0));
    d.ShowRowOptions();
}

}  // namespace

TEST(RenameDialogs, TheTestIsTheEnginesRenamePass)
{
    TRegExTable table;
    table.Append("^a", "b", "C");
    table.Append("b", "c", "CM");
    table.Append("c", "never", "C");
    TfrmFileRename d(table, nullptr);
    // Setting the text is enough to run the test. "^a" with C matches the capital A and gives
    // "blpha.txt", then "b" becomes "c" and gives "clpha.txt". The M on that row ends the pass,
    // otherwise the third row would put "never" in place of the "c".
    d.EdtInput->setText("Alpha.txt");
    EXPECT_EQ(d.EdtOutput->text(), "clpha.txt");
    EXPECT_EQ(Cell(d, 0, TRenameDialog::colResult), "blpha.txt");
    EXPECT_EQ(Cell(d, 1, TRenameDialog::colResult), "clpha.txt");
    EXPECT_EQ(Cell(d, 2, TRenameDialog::colResult), "") << "after a matching M row nothing more runs";
    // The same rows and sample go directly to CheckRegEx, so the dialog is held to the engine's
    // own answer and not only to the literals above.
    TRegExTable same = table;
    EXPECT_EQ(CheckRegEx({}, false, same, "Alpha.txt", false, {}, {}, "Alpha.txt", 0, nullptr), d.EdtOutput->text());

    TRegExTable empty;
    TfrmFileRename none(empty, nullptr);
    // With no rows to apply, the output is the sample itself, trimmed at both ends.
    none.EdtInput->setText("  keep.me ");
    EXPECT_EQ(none.EdtOutput->text(), "keep.me");
}

TEST(RenameDialogs, FailingRowsAndRefusedResultsShowInTheirRowWithoutBoxes)
{
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    TRegExTable table;
    // The open group cannot compile. Its error belongs to row 0 only, and the pass goes on: row 1
    // still turns the whole name into "..".
    table.Append("(unclosed", "x", "C");
    table.Append("^.*$", "..", "C");
    TfrmFileRename d(table, nullptr);
    d.EdtInput->setText("report.pdf");
    EXPECT_TRUE(Cell(d, 0, TRenameDialog::colResult).startsWith("Error: ")) << Cell(d, 0, 3).toStdString();
    EXPECT_TRUE(Cell(d, 1, TRenameDialog::colResult).contains("refused")) << Cell(d, 1, 3).toStdString();
    // A refused result stays visible in the output field, and OutputRefusal gives the reason
    // separately.
    EXPECT_EQ(d.EdtOutput->text(), "..");
    EXPECT_FALSE(d.OutputRefusal().isEmpty());
    // A second input runs both bad rows again, so a box per run would have been recorded by now.
    d.EdtInput->setText("other.pdf");
    EXPECT_TRUE(prompt.Asked.isEmpty()) << "no box per failing row and keystroke";
    // The prompt is a local object, so the global pointer must be reset before it goes out of
    // scope.
    SetEditorPrompt(nullptr);
}

TEST(RenameDialogs, OptionBoxesRebuildTheLetters)
{
    struct TCase {
        bool Dir;
        const char* Options;
        // A pointer to member lets one table drive both dialog classes. It is null in the Clear
        // cases, which must not dereference it.
        QCheckBox* TRenameDialog::*Box;
        bool Clear;  // clear every box instead
        const char* Expected;
    };
    // The dialogs differ in what they keep: from "5" plus the replace-all box the file dialog
    // makes "R,5", while the directory dialog drops the digit and leaves "R".
    const TCase cases[] = {
        {false, "CE", &TRenameDialog::cbxReplaceAll, false, "CER"},
        {false, "5", &TRenameDialog::cbxReplaceAll, false, "R,5"},
        {false, "CE", nullptr, true, ""},
        {true, "CE", &TRenameDialog::cbxReplaceAll, false, "CER"},
        {true, "5", &TRenameDialog::cbxReplaceAll, false, "R"},
        {true, "CE", nullptr, true, ""},
    };
    for (const TCase& c : cases) {
        TRegExTable table;
        table.Append("a", "b", c.Options);
        std::unique_ptr<TRenameDialog> d;
        if (c.Dir)
            d = std::make_unique<TfrmDirRename>(table, nullptr);
        else
            d = std::make_unique<TfrmFileRename>(table, nullptr);
        SelectRow(*d, 0);
        if (c.Clear) {
            for (QCheckBox* b : {d->cbxCaseLess, d->cbxExtended})
                if (b->isChecked()) b->click();
        } else {
            (d.get()->*c.Box)->click();
        }
        EXPECT_EQ(Cell(*d, 0, TRenameDialog::colOptions), c.Expected) << c.Dir << " " << c.Options;
    }
}

TEST(RenameDialogs, OnlySaveWritesTheRowsAndTheSampleBack)
{
    // Both rounds make the same edits and differ only in the button that closes the dialog, so any
    // difference in the table comes from that button.
    for (bool save : {false, true}) {
        TTestPrompt prompt;
        SetEditorPrompt(&prompt);
        TRegExTable table;
        table.Append("^zz", "y", "CE");
        QString check = "sample.txt";
        // RunRenameDialog returns only after the dialog has closed, so the edits have to be made
        // from this hook. The cast relies on the rename dialog being the only one opened here.
        prompt.OnModal = [save](QDialog& dialog) {
            auto& d = static_cast<TRenameDialog&>(dialog);
            SelectRow(d, 0);
            d.cbxReplaceAll->click();
            d.btnAdd->click();
            d.Rows->item(1, TRenameDialog::colRegEx)->setText("\\.txt$");
            d.Rows->item(1, TRenameDialog::colReplacement)->setText(".csv");
            d.EdtInput->setText(" new.txt ");
            // "^zz" does not match the trimmed "new.txt", so only the added row acts and changes
            // ".txt" to ".csv".
            EXPECT_EQ(d.EdtOutput->text(), "new.csv");
            (save ? d.btnSave : d.btnClose)->click();
        };
        EXPECT_EQ(RunRenameDialog(false, table, check, nullptr, nullptr), save);
        if (save) {
            // The size is asserted first because the lines below index the second row.
            ASSERT_EQ(table.Rows().size(), 2);
            EXPECT_EQ(table.Rows()[0].Options, "CER");
            EXPECT_EQ(table.Rows()[1].RegEx, "\\.txt$");
            EXPECT_EQ(table.Rows()[1].Options, "CE") << "a new row starts with CE";
            EXPECT_EQ(check, "new.txt");
        } else {
            ASSERT_EQ(table.Rows().size(), 1);
            EXPECT_EQ(table.Rows()[0].Options, "CE") << "Close keeps the table as it was";
            EXPECT_EQ(check, "sample.txt");
        }
        SetEditorPrompt(nullptr);
    }
}
