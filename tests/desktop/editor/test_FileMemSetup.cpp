// The file memory setup on a real configuration database and a real memory
// file: the settings round trip and Close, the Database tab's Clear (asked,
// No by default, result or error shown), Clean, and the paged grid.

#include "AppStorage.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmAddFileMem.h"
#include "TfrmSource.h"
#include "support_Editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

TDmFileMem* LiveMem(TDmRule& rule)
{
    // The memory belongs to the rule, so the pointer ends with it. StoreAndReload replaces the
    // rule, and a fresh pointer is needed afterwards.
    return rule.SlotAs<TDmFileMem>("DmFileMem");
}

std::function<void(QDialog&)> Play(std::function<void(TfrmAddFileMem&)> play, bool save)
{
    // Any other dialog that opens is rejected at once, so a test that opens the grid without
    // caring about it does not get stuck. An empty play function is allowed and means just
    // pressing the button.
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmAddFileMem*>(&d);
        if (!dialog) {
            d.reject();  // the grid
            return;
        }
        dialog->show();
        if (play) play(*dialog);
        (save ? dialog->btnSave : dialog->btnClose)->click();
    };
}

struct TMemRig {
    TMemRig() : Rig({.Active = false}) {
        // Has to be set before a rule with an active memory is loaded, since the rule opens its
        // file on loading.
        SetDataFolder(Rig.Data);  // where the rule's memory file lies
        Panel.SetEditor(&Rig.Context, nullptr);
        Panel.ShowRule();
    }
    // The data folder is a program-wide setting that would outlive this rig, so it is put back for
    // the tests that follow.
    ~TMemRig() { SetDataFolder(QString()); }
    void StoreAndReload(TDmFileMem& mem)
    {
        ASSERT_TRUE(Rig.Settings().WritePersistent(Rig.Rule->RuleIdPath + "DmFileMem", &mem));
        // The rule, the context and the panel change over together. A panel still showing the old
        // rule would open the dialog on a memory that is no longer the one under test.
        Rig.Rule = std::shared_ptr<TDmRule>(Rig.LoadAfresh().release());
        Rig.Context.SelectedRule = Rig.Rule;
        Panel.ShowRule();
    }
    // An active memory with n remembered files.
    TDmFileMem& Remember(int n)
    {
        TDmFileMem settings;
        settings.SetActive(true);
        settings.SetConfig(7);
        StoreAndReload(settings);
        TDmFileMem& mem = *LiveMem(*Rig.Rule);
        // EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(mem.IsOpen()) << mem.DBFilename().toStdString();
        // The number is padded to six digits, so 7 becomes file-000007.txt. The same number is
        // stored as the second value, which lets the grid test check two columns against one row
        // index.
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(mem.InsertDB(QStringLiteral("file-%1.txt").arg(i, 6, 10, QLatin1Char('0')), i,
                                     QDateTime(QDate(2024, 1, 1), QTime(12, 0))));
        return mem;
    }
    TEditorRig Rig;
    TfrmSource Panel;
};

qint64 Rows(TDmFileMem& mem)
{
    // A closed memory is opened only for the count and closed again, so counting does not change
    // the state a test is about to check.
    const bool open = mem.IsOpen();
    if (!open) mem.OpenDB();
    const qint64 n = mem.RowCount();
    if (!open) mem.CloseDB();
    return n;
}

}  // namespace

TEST(FileMemSetup, EverySettingRoundTripsAndTheMemoryIsPreparedAgain)
{
    TMemRig r;
    TDmFileMem reference;
    reference.SetActive(true);
    reference.SetMaxRec(4321);
    reference.SetConfig(6);
    reference.SetAddDir(false);
    reference.SetLowerCase(true);
    reference.SetDelOldDbFiles(true);
    reference.SetDelOldDbFilesMinutes(59);
    reference.SetDelOldDbFilesHours(23);
    reference.SetDelOldDbFilesDays(32767);
    reference.SetDelFilesInDb(true);
    reference.SetFileChecksumAlg(10);
    reference.SetOneInstance(true);
    reference.SetSkipInsert(true);
    r.StoreAndReload(reference);
    // Answers are matched by a part of the question. A question without an entry gets its default,
    // which may be No and would then stop the save.
    r.Rig.Prompt.Answers = {{"Are you sure?", qbYes}};
    r.Rig.Prompt.OnModal = Play({}, true);
    r.Panel.btnSourceFileMem->click();
    auto fresh = r.Rig.LoadAfresh();
    for (TDmFileMem* m : {LiveMem(*fresh), LiveMem(*r.Rig.Rule)}) {
        QString diff;
        TDmFileMem expected;
        Published::Assign(&expected, &reference);
        // The file name is not among the settings given to the reference, so it is taken over from
        // each object before the two are compared.
        expected.SetDBFilename(m->DBFilename());
        EXPECT_TRUE(Published::Equal(m, &expected, &diff)) << diff.toStdString();
    }
    EXPECT_TRUE(LiveMem(*r.Rig.Rule)->IsOpen()) << "an active memory is opened again";
}

TEST(FileMemSetup, ChangesReachTheRuleOnlyWithSave)
{
    // The same changes are played once with Close and once with Save, each on a new rig, so the
    // second run does not start from what the first left.
    for (bool save : {false, true}) {
        TMemRig r;
        const QStringList rows = r.Rig.StoredRows();
        TDmFileMem before;
        Published::Assign(&before, LiveMem(*r.Rig.Rule));
        r.Rig.Prompt.OnModal = Play([](TfrmAddFileMem& d) {
            d.cbxFileMemory->setChecked(true);
            d.RdGrpFMCfg->button(3)->click();
            // The field raises 0 to its minimum, so 1 is what must arrive in the rule.
            d.edtFileMemoryMaxRecords->setValue(0);  // below 1 is not offered
            d.cbxUseLowerCase->setChecked(true);
        }, save);
        r.Panel.btnSourceFileMem->click();
        TDmFileMem* live = LiveMem(*r.Rig.Rule);
        if (!save) {
            QString diff;
            EXPECT_TRUE(Published::Equal(live, &before, &diff)) << diff.toStdString();
            EXPECT_EQ(r.Rig.StoredRows(), rows);
            continue;
        }
        EXPECT_TRUE(live->Active());
        EXPECT_EQ(live->Config(), 3);
        EXPECT_EQ(live->MaxRec(), 1);
        EXPECT_TRUE(LiveMem(*r.Rig.LoadAfresh())->LowerCase());
    }
}

TEST(FileMemSetup, TheChoicesFollowTheMatchMode)
{
    TDmFileMem settings;
    settings.SetConfig(5);
    // The dialog works on plain settings here, with no live memory behind it, and has to be filled
    // by hand through LoadFromModule.
    TfrmAddFileMem d(settings, nullptr);
    d.LoadFromModule();
    EXPECT_TRUE(d.cmbFileChecksumAlg->isEnabled());
    EXPECT_FALSE(d.cbxUseOneInstance->isEnabled());
    EXPECT_FALSE(d.edtDelOldDbFilesDays->isEnabled());
    // Mode 5 uses a checksum and mode 7 does not, while the single-instance box behaves the other
    // way round. Starting in one and clicking to the other shows that the controls follow the
    // click and not only the loading.
    d.RdGrpFMCfg->button(7)->click();
    EXPECT_FALSE(d.cmbFileChecksumAlg->isEnabled());
    EXPECT_TRUE(d.cbxUseOneInstance->isEnabled());
    d.cbxDelOldDbFiles->setChecked(true);
    EXPECT_TRUE(d.edtDelOldDbFilesDays->isEnabled());
}

TEST(FileMemSetup, ClearAsksWithNoAsDefaultAndShowsWhatItDid)
{
    TMemRig r;
    TDmFileMem& mem = r.Remember(3);
    ASSERT_EQ(Rows(mem), 3);
    QString result;
    r.Rig.Prompt.OnModal = Play([&](TfrmAddFileMem& d) {
        // No answer is prepared yet, so the prompt falls back to the default. The yes is added
        // only after the count has shown that nothing was removed.
        d.btnClearFileMemory->click();  // the default answer: No
        EXPECT_EQ(Rows(mem), 3);
        r.Rig.Prompt.Answers = {{"Clear the file memory?", qbYes}};
        d.btnClearFileMemory->click();
        result = d.lblDatabaseResult->text();
        // Clean runs on the memory just emptied and must not report an error there.
        d.btnCleanFileMemory->click();
    }, false);
    r.Panel.btnSourceFileMem->click();
    EXPECT_TRUE(r.Rig.Prompt.WasAsked("Every remembered file will be handled again"));
    EXPECT_EQ(result, "File memory cleared: 3 entries removed");
    EXPECT_EQ(Rows(mem), 0) << "Clear acts at once, whatever the dialog does afterwards";
    EXPECT_FALSE(r.Rig.Prompt.WasAsked("could not be cleaned"));
}

TEST(FileMemSetup, AFailingClearOrAMemoryThatCannotOpenSaysWhy)
{
    TTempDir temp;
    TDmFileMem mem;
    // Uses a folder's path as the file name, which makes opening fail without damaging a real
    // database.
    mem.SetDBFilename(temp.Path());  // a folder: no database opens there
    TfrmAddFileMem d(mem, &mem);
    TTestPrompt prompt;
    prompt.Answers = {{"Clear the file memory?", qbYes}};
    prompt.OnModal = [](QDialog& grid) { grid.reject(); };
    // The editor keeps a pointer to this local prompt, so it must be taken back before the test
    // ends.
    SetEditorPrompt(&prompt);
    d.btnClearFileMemory->click();
    EXPECT_TRUE(d.lblDatabaseResult->text().startsWith("The file memory could not be cleared: "))
        << d.lblDatabaseResult->text().toStdString();
    // Being longer than the fixed opening proves that a reason follows it.
    EXPECT_GT(d.lblDatabaseResult->text().size(), QString("The file memory could not be cleared: ").size());
    d.btnCleanFileMemory->click();
    EXPECT_TRUE(prompt.WasAsked("The file memory could not be cleaned: "));
    d.btnFileMemoryContent->click();
    EXPECT_TRUE(prompt.WasAsked("The file memory cannot be opened: "));
    EXPECT_EQ(prompt.Modals, 1) << "the grid still opens, empty";
    SetEditorPrompt(nullptr);
}

TEST(FileMemGrid, RowsComeInPagesOldestFirst)
{
    TMemRig r;
    // Two full pages and a rest of 30 rows, so the last fetch also has to cope with a page that is
    // not full.
    TDmFileMem& mem = r.Remember(TFileMemModel::PageSize * 2 + 30);
    TFileMemModel model(mem);
    EXPECT_EQ(model.TotalRows(), TFileMemModel::PageSize * 2 + 30);
    // The total is known at once, but no row is loaded until the view asks for the first page.
    EXPECT_EQ(model.rowCount(), 0);
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), TFileMemModel::PageSize);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), "file-000000.txt");
    while (model.canFetchMore({})) model.fetchMore({});
    EXPECT_EQ(model.rowCount(), TFileMemModel::PageSize * 2 + 30);
    // Rows are numbered from 0 in the order they were inserted, so the last row index is also the
    // number in its file name. A page skipped or loaded twice would shift it.
    const int last = model.rowCount() - 1;
    EXPECT_EQ(model.data(model.index(last, 0), Qt::DisplayRole).toString(),
              QStringLiteral("file-%1.txt").arg(last, 6, 10, QLatin1Char('0')));
    EXPECT_EQ(model.data(model.index(last, 1), Qt::DisplayRole).toLongLong(), last);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Filedate");
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

TEST(FileMemGrid, AClosedMemoryIsOpenedAroundTheGridAndAnOpenOneStaysOpen)
{
    for (bool active : {false, true}) {
        TMemRig r;
        TDmFileMem& mem = r.Remember(4);
        // The memory was opened when the rule was loaded, so the inactive case closes it by hand
        // before the dialog is used.
        if (!active) mem.CloseDB();
        bool openWhileShown = false;
        qint64 shownRows = -1;
        // The grid opens from within the settings dialog, so this handler is entered again while
        // Play is still running and has to look for the grid first.
        r.Rig.Prompt.OnModal = [&](QDialog& d) {
            if (auto* grid = qobject_cast<TfrmFileMemGrid*>(&d)) {
                openWhileShown = mem.IsOpen();
                // A bare model starts with no rows. The 4 expected here show that the grid has
                // fetched its first page by the time it is shown.
                shownRows = grid->Model->rowCount();
                grid->btnClose->click();
                return;
            }
            Play([](TfrmAddFileMem& f) { f.btnFileMemoryContent->click(); }, false)(d);
        };
        r.Panel.btnSourceFileMem->click();
        EXPECT_TRUE(openWhileShown) << active;
        EXPECT_EQ(shownRows, 4) << active;
        EXPECT_EQ(mem.IsOpen(), active) << "only the grid's own opening is closed again";
    }
}
