// The precondition setup on a real configuration database and a loaded
// rule: the round trip, exclude dates in UTC both ways (west of Greenwich
// too), unreadable dates kept, inline reasons and refused saves.

#include "AppStorage.h"
#include "DmPrecondition.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmPreconditionSetup.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <ctime>

namespace {

// The process's zone for one test (tzset reads TZ).
struct TZone {
    // Old must be read before the body overwrites TZ, which the initialiser list guarantees.
    explicit TZone(const char* zone) : Old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it last read, so changing TZ alone would not reliably move
        // local times.
        tzset();
    }
    ~TZone()
    {
        // qgetenv gives an empty array for an unset variable, so in that case TZ is removed again
        // rather than set to an empty text.
        if (Old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", Old);
        tzset();
    }
    QByteArray Old;
};

// Builds the handler that stands in for the user: it runs the work, clicks Save if asked, and
// clicks Close if the dialog has no accepted result by then. A refused save therefore still ends
// the dialog, and the caller sees it as not saved.
std::function<void(QDialog&)> Play(const std::function<void(TfrmPreconditionSetup&)>& work, bool save)
{
    // The captures are copies because the handler is stored in OnModal and runs after Play has
    // returned, when its reference arguments may be gone.
    return [=](QDialog& d) {
        auto* f = qobject_cast<TfrmPreconditionSetup*>(&d);
        // ASSERT leaves only this handler, not the test around it, so the tests also check what
        // came out of the dialog.
        ASSERT_TRUE(f);
        work(*f);
        if (save) f->btnSave->click();
        if (f->result() == 0) f->btnClose->click();
    };
}

// Looks the slot up at each call, so a module made or replaced by a save is the one returned. A
// test that starts without a precondition checks the result for null before using it.
TDmPrecondition* Live(TEditorRig& rig)
{
    return rig.Rule->SlotAs<TDmPrecondition>("DmPrecondition");
}

}  // namespace

TEST(PreconditionSetup, ExcludeDatesAreMidnightUtcBothWaysWestOfGreenwich)
{
    // One zone behind UTC, one ahead and UTC itself. 1704067200 is 2024-01-01 00:00 UTC; in New
    // York that moment is 19:00 on 31 December, so a conversion through local time would show the
    // day before. Auckland's local midnight comes 13 hours earlier, so there the stored number
    // would be wrong.
    for (const char* zone : {"America/New_York", "Pacific/Auckland", "UTC"}) {
        TZone tz(zone);
        EXPECT_EQ(ExcludeDateToStored(QDate(2024, 1, 1)), "1704067200") << zone;
        EXPECT_EQ(ExcludeDateFromStored("1704067200"), QDate(2024, 1, 1)) << zone;
        // Made after the zone is set and destroyed before it is restored, since locals go in
        // reverse order; the rule, the dialog and the store all work in the zone under test.
        TEditorRig rig({.Active = false});
        rig.Prompt.OnModal = Play(
            [](TfrmPreconditionSetup& f) {
                f.dtpExcludeDate->setDate(QDate(2024, 1, 1));
                f.btnAddExcludeDate->click();
                f.btnAddExcludeDate->click();
                EXPECT_EQ(f.lbxExcludeDates->count(), 1) << "the same date once";
                f.cbxExcludeDates->setChecked(true);
            },
            true);
        ASSERT_TRUE(EditRulePrecondition(rig.Context, nullptr)) << zone;
        ASSERT_TRUE(Live(rig));
        EXPECT_EQ(Live(rig)->ExcludeDates(), QStringList{"1704067200"}) << zone;
        // The second opening reads the stored number back into the list and is closed without
        // saving, so it tests the display alone.
        rig.Prompt.OnModal = Play(
            [&](TfrmPreconditionSetup& f) {
                ASSERT_EQ(f.lbxExcludeDates->count(), 1);
                EXPECT_EQ(f.lbxExcludeDates->item(0)->text(), "2024-01-01") << zone;
            },
            false);
        EditRulePrecondition(rig.Context, nullptr);
    }
}

TEST(PreconditionSetup, AnUnreadableStoredDateIsShownMarkedAndKept)
{
    TEditorRig rig({.Active = false});
    ASSERT_TRUE(rig.Rule->CreatePrecondition(true));
    TStringList dates = TStringList::FromQStringList({"1704067200", "next tuesday"});
    // Set on the module directly, because the dialog's date field can only produce real dates.
    Live(rig)->SetExcludeDates(dates);
    rig.Prompt.OnModal = Play(
        [](TfrmPreconditionSetup& f) {
            ASSERT_EQ(f.lbxExcludeDates->count(), 2);
            EXPECT_TRUE(f.lbxExcludeDates->item(1)->text().contains("unreadable"));
            f.dtpExcludeDate->setDate(QDate(2025, 3, 4));
            // Adding a date makes the save write a changed list, so the unreadable entry has to
            // survive a rewrite and not just an untouched save.
            f.btnAddExcludeDate->click();
        },
        true);
    ASSERT_TRUE(EditRulePrecondition(rig.Context, nullptr));
    // The unreadable text comes back exactly as stored, in its old place and without the mark the
    // list shows; the new date goes to the end.
    EXPECT_EQ(Live(rig)->ExcludeDates(),
              (QStringList{"1704067200", "next tuesday", ExcludeDateToStored(QDate(2025, 3, 4))}));
    // A second copy of the rule is loaded, so the check covers what was stored and not only the
    // module in memory.
    auto fresh = rig.LoadAfresh();
    auto* stored = fresh->SlotAs<TDmPrecondition>("DmPrecondition");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ExcludeDates().size(), 3);
}

// Bad ids and addresses are said beside their fields while typing and stored
// as typed; Save names a bad rule id in its box.
TEST(PreconditionSetup, BadIdsAndAddressesAreSaidAndStoredAsTyped)
{
    struct TCase {
        const char* Name;
        std::function<void(TfrmPreconditionSetup&)> Set;
        std::function<void(const TDmPrecondition&)> Stored;
        // Whether Save is expected to raise the "Not a valid RuleId" box. Faulty addresses raise
        // none, so they have false here.
        bool IdBox;
    };
    // The id cases show where the check draws the line: "-1" is a number but refused, while the
    // blank in "3; 7" does no harm. Two of them never set the tick box, so the id text is checked
    // without it being ticked here.
    const TCase cases[] = {
        {"ids 3;x",
         [](TfrmPreconditionSetup& f) {
             f.cbxRuleIdNotRunning->setChecked(true);
             f.edtRuleIdNotRunning->setText("3;x");
         },
         [](const TDmPrecondition& p) { EXPECT_EQ(p.RuleIdNotRunning(), "3;x"); }, true},
        {"id -1", [](TfrmPreconditionSetup& f) { f.edtRuleIdNotRunning->setText("-1"); },
         [](const TDmPrecondition& p) { EXPECT_EQ(p.RuleIdNotRunning(), "-1"); }, true},
        {"ids 3; 7", [](TfrmPreconditionSetup& f) { f.edtRuleIdNotRunning->setText("3; 7"); },
         [](const TDmPrecondition& p) { EXPECT_EQ(p.RuleIdNotRunning(), "3; 7"); }, false},
        {"bad ip ticked",
         [](TfrmPreconditionSetup& f) {
             f.cbxIncludeIP->setChecked(true);
             f.edtIncludeIP->setText("10.0.0");
         },
         [](const TDmPrecondition& p) {
             EXPECT_TRUE(p.UseIncludeIP());
             EXPECT_EQ(p.IncludeIP(), "10.0.0");
         },
         false},
        {"bad ping ticked",
         [](TfrmPreconditionSetup& f) {
             f.cbxIncludePing->setChecked(true);
             f.edtIncludePing->setText("127.0.0.1;;host name");
         },
         [](const TDmPrecondition& p) { EXPECT_EQ(p.IncludePing(), "127.0.0.1;;host name"); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditorRig rig({.Active = false});
        // Starts at -1, so a handler that never ran cannot pass for one that saw no box.
        int boxesWhileTyping = -1;
        rig.Prompt.OnModal = Play(
            [&](TfrmPreconditionSetup& f) {
                f.show();
                c.Set(f);
                // Counted at the end of the work, before Play clicks Save, so boxes raised by the
                // save are left out.
                boxesWhileTyping = rig.Prompt.Asked.size();
            },
            true);
        // Expected true for the bad ids as well: the box informs, it does not stop the save.
        EXPECT_TRUE(EditRulePrecondition(rig.Context, nullptr));
        EXPECT_EQ(boxesWhileTyping, 0) << "no box at a keystroke";
        EXPECT_EQ(rig.Prompt.WasAsked("Not a valid RuleId"), c.IdBox);
        auto fresh = rig.LoadAfresh();
        const auto* stored = fresh->SlotAs<TDmPrecondition>("DmPrecondition");
        ASSERT_TRUE(stored);
        c.Stored(*stored);
    }
    TfrmPreconditionSetup f;
    f.edtRuleIdNotRunning->setText("3;x");
    // The text is taken apart at ';' and only the bad part is named: of "3;x", the 3 passes and
    // the x is reported.
    EXPECT_EQ(f.lblRuleIdFault->text(), "Not a valid RuleId: x");
}

TEST(PreconditionSetup, StopClampsWhenTheValueIsLeftNotPerKeystroke)
{
    TfrmPreconditionSetup f;
    // The stop value may not stay above the start value: with start 40, a stop of 60 is pulled
    // down to 40, but only once editing ends. Clamping at each change would interfere with a
    // number half typed.
    f.edtFreeDiskSpaceStart->setValue(40);
    f.edtFreeDiskSpaceStop->setValue(60);
    EXPECT_EQ(f.edtFreeDiskSpaceStop->value(), 60) << "not while typing";
    // Raised by hand because setValue does not emit editingFinished; a user causes it with Enter
    // or by leaving the field.
    Q_EMIT f.edtFreeDiskSpaceStop->editingFinished();
    EXPECT_EQ(f.edtFreeDiskSpaceStop->value(), 40);
}

TEST(PreconditionSetup, SaveAssignsWholeAndResetsTheSpaceWindows)
{
    TEditorRig rig({.Active = false});
    ASSERT_TRUE(rig.Rule->CreatePrecondition(true));
    // Both values are set beforehand to tell two effects of the save apart: the memory flag must
    // be cleared, while UseFileNotExists, which the dialog does not show, must come through.
    Live(rig)->FreeDiskSpaceMemory = true;
    Live(rig)->SetUseFileNotExists(true);
    rig.Prompt.OnModal = Play(
        [&](TfrmPreconditionSetup& f) {
            f.cbxFreeDiskSpace->setChecked(true);
            f.edtFreeDiskSpaceDir->setText(rig.In);
            f.edtFreeDiskSpaceStart->setValue(30);
            f.edtFreeDiskSpaceStop->setValue(20);
            f.cbxFileExists->setChecked(true);
            f.edtFileExists->setText("  " + rig.In + "go  ");
            // Read while the dialog is open and after the first edits, which so far exist only in
            // its controls.
            EXPECT_FALSE(Live(rig)->UseFreeDiskSpace()) << "the rule's module is untouched while open";
        },
        true);
    ASSERT_TRUE(EditRulePrecondition(rig.Context, nullptr));
    // Fetched after the save, so the checks read the module the rule holds now.
    TDmPrecondition* pc = Live(rig);
    EXPECT_TRUE(pc->UseFreeDiskSpace());
    EXPECT_EQ(pc->FreeDiskSpaceStart(), 30);
    EXPECT_EQ(pc->FreeDiskSpaceStop(), 20);
    EXPECT_EQ(pc->FileExists(), rig.In + "go") << "trimmed";
    EXPECT_TRUE(pc->UseFileNotExists()) << "what the dialog does not show stays";
    EXPECT_FALSE(pc->FreeDiskSpaceMemory);
    auto fresh = rig.LoadAfresh();
    QString diff;
    // Compares the published properties of the reloaded module with the live one, so a value that
    // was assigned but not stored, or stored differently, fails here; diff tells which.
    EXPECT_TRUE(Published::Equal(fresh->Slot("DmPrecondition"), pc, &diff)) << diff.toStdString();
}

TEST(PreconditionSetup, CloseLeavesStoreAndModuleAsTheyWere)
{
    TEditorRig rig({.Active = false});
    ASSERT_TRUE(rig.Rule->CreatePrecondition(true));
    // A separate copy is needed because the live module is the very object a faulty Close would
    // change. The stored rows are compared too, since either could change without the other.
    TDmPrecondition before;
    Published::Assign(&before, Live(rig));
    const QStringList rows = rig.StoredRows();
    rig.Prompt.OnModal = Play(
        [](TfrmPreconditionSetup& f) {
            f.cbxIncludeIP->setChecked(true);
            f.dtpExcludeDate->setDate(QDate(2024, 5, 5));
            f.btnAddExcludeDate->click();
        },
        false);
    EXPECT_FALSE(EditRulePrecondition(rig.Context, nullptr));
    EXPECT_EQ(rig.StoredRows(), rows);
    EXPECT_TRUE(Published::Equal(&before, Live(rig)));
}

TEST(PreconditionSetup, FolderCheckShowsThePercentThenRedForAMissingFolder)
{
    TTempDir temp;
    TfrmPreconditionSetup f;
    f.upsUseWinValidation = true;
    f.edtFreeDiskSpaceDir->setText(temp.Path());
    f.CheckSpaceFolder(false);
    EXPECT_TRUE(f.lblFreeDiskSpace->text().endsWith("%"));
    // A figure must stand before the sign: the bare "%" is what the label shows when the check
    // fails.
    EXPECT_NE(f.lblFreeDiskSpace->text(), "%");
    // Several folders can be given, separated by ';'. One missing folder is enough for the bare
    // sign, although the first one exists.
    f.edtFreeDiskSpaceDir->setText(temp.Path() + ";" + temp.File("missing"));
    f.CheckSpaceFolder(false);
    EXPECT_EQ(f.lblFreeDiskSpace->text(), "%");
    EXPECT_EQ(f.edtFreeDiskSpaceDir->property("checkColour").toInt(), 2);
    f.upsUseWinValidation = false;
    // With the switch off the check must return without writing, and a text it would never produce
    // itself makes any write visible.
    f.lblFreeDiskSpace->setText("untouched");
    f.CheckSpaceFolder(false);
    EXPECT_EQ(f.lblFreeDiskSpace->text(), "untouched");
}

TEST(PreconditionSetup, UpdateMayMakeTwoEqualEntries)
{
    TfrmPreconditionSetup f;
    f.dtpExcludeDate->setDate(QDate(2024, 1, 1));
    f.btnAddExcludeDate->click();
    f.dtpExcludeDate->setDate(QDate(2024, 1, 2));
    f.btnAddExcludeDate->click();
    // Update replaces the selected entry without the check for duplicates that Add makes: row 1
    // changes from 2 to 1 January, the same as row 0, and both remain.
    f.lbxExcludeDates->setCurrentRow(1);
    f.dtpExcludeDate->setDate(QDate(2024, 1, 1));
    f.btnUpdExcludeDate->click();
    ASSERT_EQ(f.lbxExcludeDates->count(), 2);
    EXPECT_EQ(f.lbxExcludeDates->item(1)->text(), "2024-01-01");
}

TEST(PreconditionSetup, ADropPutsTheFirstNameIntoItsTabsBox)
{
    TTempDir temp;
    TfrmPreconditionSetup f;
    struct TCase {
        int Tab;
        QLineEdit* Box;
    };
    // Tabs are addressed by position, so moving a page in the dialog means changing these numbers
    // as well.
    for (const TCase& c : {TCase{3, f.edtFreeDiskSpaceDir}, TCase{4, f.edtUsedDiskSpaceDir}, TCase{5, f.edtFileExists}}) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(temp.File("first")), QUrl::fromLocalFile(temp.File("second"))});
        // The event only borrows the mime data, so mime has to be declared first and outlive it.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The dialog's filter on the tab, as the application hands it a drop.
        static_cast<QObject&>(f).eventFilter(f.pclPrecondition->widget(c.Tab), &drop);
        EXPECT_EQ(c.Box->text(), temp.File("first")) << c.Tab;
    }
}
