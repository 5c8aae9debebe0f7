// The parameter pickers over the program's macro lists.

#include "GlobalMacrosLists.h"
#include "ParameterPicker.h"
#include "StringList.h"
#include "support_Editor.h"

#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

// Both pickers fill the same way but answer through their own fields: TfrmOutputDirSetup through
// ODSSave and ODSShortName, TfrmCommandPar through CPAdd and CPShortName.
TEST(ParameterPicker, SaveUntouchedTakesTheFirstAndASelectedRowIsTaken)
{
    TEditorRig rig;
    const TStringList& list = MacroListSubDir();
    ASSERT_GT(list.Count(), 2);
    TfrmOutputDirSetup picker;
    EXPECT_EQ(picker.windowTitle(), " Replacement Parameters");
    picker.FillGrid(list);
    ASSERT_EQ(picker.SetupGrid->rowCount(), list.Count());
    // A macro line reads "name;description", so the part before the first ';' is the short name:
    // "%TCD;current date" gives "%TCD".
    const QString first = list.Get(0).trimmed().section(';', 0, 0);
    EXPECT_EQ(picker.SetupGrid->item(0, 0)->text(), first);
    EXPECT_EQ(picker.SetupGrid->horizontalHeaderItem(0)->text(), "ShortName");
    EXPECT_EQ(picker.SetupGrid->horizontalHeaderItem(1)->text(), "Description");
    picker.btnSave->click();
    EXPECT_TRUE(picker.ODSSave);
    EXPECT_EQ(picker.ODSShortName, first);

    TfrmCommandPar par;
    EXPECT_EQ(par.windowTitle(), " Parameters");
    par.FillGrid(MacroListCommand());
    // The cell chosen is in the description column, yet the short name is expected back: only the
    // row counts.
    par.SetupGrid->setCurrentCell(2, 1);
    par.SetupGridDblClick();
    EXPECT_TRUE(par.CPAdd);
    EXPECT_EQ(par.CPShortName, MacroListCommand().Get(2).trimmed().section(';', 0, 0));
}

TEST(ParameterPicker, ALineWithoutSeparatorAndCloseGiveNothing)
{
    TEditorRig rig;
    TStringList list;
    list.Add("%TCD;current date");
    // With no ';' the whole trimmed line lands in the description column and the short name stays
    // empty.
    list.Add("  no separator here ");
    TfrmCommandPar par;
    par.FillGrid(list);
    EXPECT_EQ(par.SetupGrid->item(1, 0)->text(), "");
    EXPECT_EQ(par.SetupGrid->item(1, 1)->text(), "no separator here");

    // Through the prompt, as a setup dialog's parameter button runs it.
    QString text = "/out/";
    rig.Prompt.OnModal = [](QDialog& d) {
        auto& p = static_cast<TfrmCommandPar&>(d);
        p.SetupGrid->setCurrentCell(1, 0);
        p.btnSave->click();
    };
    TfrmCommandPar second;
    // The result tells Save from Close, not whether the text changed: it is true here although
    // nothing is appended.
    EXPECT_TRUE(PickParameter(second, list, text));
    EXPECT_EQ(text, "/out/") << "picking the line without a short name appends nothing";

    rig.Prompt.OnModal = [](QDialog& d) {
        auto& p = static_cast<TfrmCommandPar&>(d);
        p.SetupGrid->setCurrentCell(0, 0);
        p.btnClose->click();
    };
    TfrmCommandPar third;
    EXPECT_FALSE(PickParameter(third, list, text));
    EXPECT_EQ(text, "/out/");

    // No row is chosen, so Save takes row 0 and its name is added behind the text already there.
    rig.Prompt.OnModal = [](QDialog& d) { static_cast<TfrmCommandPar&>(d).btnSave->click(); };
    TfrmCommandPar fourth;
    EXPECT_TRUE(PickParameter(fourth, list, text));
    EXPECT_EQ(text, "/out/%TCD");
}
