// Pictures of the filter, file memory and rule parameter dialogs on an X
// display (scripts/screenshots runs this under xvfb-run). Skipped unless
// CX_SCREENSHOT_DIR names the folder.

#include "EventOptions.h"
#include "FileMem.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "TfrmAddFileMem.h"
#include "TfrmDirFilterSetup.h"
#include "TfrmFileFilterSetup.h"
#include "GlobalRegEx.h"
#include "TfrmRename.h"
#include "TfrmRulePar.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <gtest/gtest.h>

// Fills one file filter with values for many pages, loads it into the dialog and walks a table of
// pages. The dialog stays open all the while, so each picture differs only in the tabs chosen.
TEST(FilterScreenshots, FileFilterTabs)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    TFileFilter filter;
    // The last mask, "[a-", is left unclosed for the picture named red, and "(unclosed" does the
    // same for the regular expressions. The check name "invoice-0042.txt" fits the second mask.
    filter.SetInclName("*.pdf;invoice-*.txt;[a-");
    filter.SetExclName("*.tmp;~*;");
    filter.SetInclCheck("invoice-0042.txt");
    filter.SetExclCheck("~lock.pdf");
    filter.SetInclNameRegEx("^inv.*\\.pdf$,(unclosed");
    filter.SetInclRegCheck("invoice.pdf");
    filter.SetInclDateOlder(true);
    filter.SetInclDateOlderDays(3);
    filter.SetInclSizeLarger(true);
    filter.SetInclSizeLargerKB(512);
    filter.SetInclTypes(66);
    TfrmFileFilterSetup d(*rig.Rule, filter);
    d.SetSource(rig.Rule->DmRuleOptions->Source());
    d.LoadFromFilter();
    d.resize(720, 480);
    d.show();
    // One row for each picture. Inner is null for a page without tabs of its own, and InnerIndex
    // is then not used.
    struct TPage {
        QWidget* Tab;
        QTabWidget* Inner;
        int InnerIndex;
        const char* Name;
    };
    const TPage pages[] = {
        {d.shtSetup, nullptr, 0, "filefilter-setup"},
        {d.shtAdvanced, nullptr, 0, "filefilter-advanced"},
        {d.shtFileName, d.pclFileName, 0, "filefilter-name-include-red"},
        {d.shtFileName, d.pclFileName, 1, "filefilter-name-exclude"},
        {d.shtFileDate, d.pclFileDate, 0, "filefilter-date"},
        {d.shtFileSize, d.pclFileSize, 0, "filefilter-size"},
        {d.shtRegEx, d.pclRegEx, 0, "filefilter-regex-red"},
        {d.shtFileContents, d.pclFileContents, 0, "filefilter-contents"},
        {d.shtFileTypeFilter, d.pclFileType, 0, "filefilter-types"},
        {d.shtFileTypeFilter, d.pclFileType, 2, "filefilter-type-extensions"},
    };
    for (const TPage& p : pages) {
        d.pclMain->setCurrentWidget(p.Tab);
        if (p.Inner) p.Inner->setCurrentIndex(p.InnerIndex);
        ASSERT_TRUE(Shot(d, p.Name, false)) << p.Name;
    }
}

// Goes through the folder filter, the file memory and the rule parameters in turn, each with its
// own data.
TEST(FilterScreenshots, DirFilterMemoryAndParameters)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    TDmDirFilter dir;
    dir.SetIncSub(true);
    dir.SetInclName("*/IncludeDir/*;2024*;");
    dir.SetInclCheck("archive/IncludeDir/2024");
    dir.SetExclName("tmp;*/cache;[]");
    dir.SetExclCheck("x/cache");
    TfrmDirFilterSetup df(dir, nullptr);
    df.LoadFromFilter();
    df.resize(680, 440);
    df.show();
    const char* names[] = {"dirfilter-setup", "dirfilter-advanced", "dirfilter-name", "dirfilter-date", "dirfilter-size"};
    // The names follow the order of the tabs, so a tab moved in the dialog would put its picture
    // under the wrong name.
    for (int i = 0; i < 5; ++i) {
        df.pclMain->setCurrentIndex(i);
        ASSERT_TRUE(Shot(df, names[i], false));
    }
    // The loop ended on the size page, so the name page is brought back before its second inner
    // tab is chosen.
    df.pclMain->setCurrentIndex(2);
    df.findChild<QTabWidget*>("pclDirName")->setCurrentIndex(1);
    ASSERT_TRUE(Shot(df, "dirfilter-name-exclude-red", false));

    TDmFileMem mem;
    mem.SetActive(true);
    mem.SetConfig(5);
    // The file name must be set before OpenDB, and the rows can go in only after the database is
    // open.
    mem.InitdmFileMem(TDmFileMem::MemoryFileName(rig.Data, "CorventaX", 9), {});
    ASSERT_TRUE(mem.OpenDB());
    // Each row is worked out from i, so the grid looks the same in every run. For i = 7 it is
    // invoice-0007.pdf with size 1000 + 7 * 17 = 1119 at 08:07. The count has to stay at 60 or
    // below, because i is also the minute.
    for (int i = 0; i < 40; ++i)
        mem.InsertDB(QStringLiteral("%1invoice-%2.pdf").arg(rig.In).arg(i, 4, 10, QLatin1Char('0')), 1000 + i * 17,
                     QDateTime(QDate(2024, 3, 1), QTime(8, i)));
    TfrmAddFileMem fm(mem, &mem);
    fm.LoadFromModule();
    for (int i = 0; i < 3; ++i) {
        fm.pclFileMem->setCurrentIndex(i);
        ASSERT_TRUE(Shot(fm, QStringLiteral("filememory-%1").arg(i), false));
    }
    TfrmFileMemGrid grid(mem);
    ASSERT_TRUE(Shot(grid, "filememory-grid", false));

    const QString list = rig.Temp.File("customers.txt");
    {
        // The inner block closes the file, which writes out its buffer before the dialog reads the
        // list.
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ACME Ltd\nGlobex\nInitech\nUmbrella\n");
    }
    TfrmRulePar par;
    par.rpDmPSCVar->FCA()->SetFilename(list);
    par.rpDmPSCVar->FCA()->SetUpdateMode(1);
    par.show();
    // The preview is filled some time after the window opens, so a picture taken at once could
    // show an empty box.
    ASSERT_TRUE(WaitFor([&] { return !par.mmFileContents->toPlainText().isEmpty(); }));
    ASSERT_TRUE(Shot(par, "ruleparameters-preview", false));
}

// Shows the rename dialog with a table whose middle row cannot be compiled, between two rows with
// valid patterns.
TEST(FilterScreenshots, RenameWithAFailingRow)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    TRegExTable table;
    // On the input "2024-05 report.TXT" the groups are 2024 and 05, and the replacement swaps them
    // to "05-2024".
    table.Append("^(\\d{4})-(\\d{2})", "$2-$1", "CE");
    // The bracket is not closed, so this pattern is not a valid expression and gives the failing
    // row its name.
    table.Append("(unclosed", "x", "C");
    table.Append("\\.TXT$", ".txt", "CR");
    TfrmFileRename d(table, nullptr);
    d.EdtInput->setText("2024-05 report.TXT");
    ASSERT_TRUE(Shot(d, "rename-file-failing-row", false));
}
