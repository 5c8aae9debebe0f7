// The file memory's maintenance as the editor uses it: Clear and Clean
// report what they did or why they failed, on an open or a closed memory,
// and the paged reads of the content grid.

#include "FileMem.h"
#include "TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {
// The database lies in the caller's directory, so dir has to outlive the returned memory. Init has
// already opened the active memory; OpenDB on an open one must still return true.
std::unique_ptr<TDmFileMem> Memory(const TTempDir& dir, int rows)
{
    auto mem = std::make_unique<TDmFileMem>();
    mem->SetActive(true);
    mem->SetConfig(7);
    mem->InitdmFileMem(TDmFileMem::MemoryFileName(dir.Path(), QStringLiteral("CorventaX"), 3), {});
    EXPECT_TRUE(mem->OpenDB());
    // Padding to four digits, as in f0012 for 12, makes the names sort in the order the rows were
    // entered.
    for (int i = 0; i < rows; ++i)
        EXPECT_TRUE(mem->InsertDB(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')), i, QDateTime::currentDateTime()));
    return mem;
}
}  // namespace

TEST(FileMemMaintenance, ClearReportsTheRowsItRemovedOpenOrClosed)
{
    for (bool open : {true, false}) {
        TTempDir dir;
        auto mem = Memory(dir, 5);
        if (!open) mem->CloseDB();
        QString error;
        // Starts at -1 so that a call which never sets the count cannot pass.
        int removed = -1;
        ASSERT_TRUE(mem->ExecuteClear(&error, &removed)) << error.toStdString();
        EXPECT_EQ(removed, 5) << open;
        EXPECT_EQ(mem->IsOpen(), open) << "the connection stays as it was";
        EXPECT_TRUE(mem->ExecuteVacuum(&error)) << error.toStdString();
        // Needed for the closed pass: RowCount on a closed memory gives -1, not 0.
        mem->OpenDB();
        EXPECT_EQ(mem->RowCount(), 0);
    }
}

TEST(FileMemMaintenance, AMemoryThatCannotBeReachedSaysWhy)
{
    TTempDir dir;
    TDmFileMem mem;
    mem.SetDBFilename(dir.Path());  // a folder
    // Three separate strings, so that one call's message cannot hide that another gave none.
    QString clear, vacuum, open;
    EXPECT_FALSE(mem.ExecuteClear(&clear));
    EXPECT_FALSE(mem.ExecuteVacuum(&vacuum));
    EXPECT_FALSE(mem.OpenDB(&open));
    EXPECT_FALSE(clear.isEmpty());
    EXPECT_FALSE(vacuum.isEmpty());
    EXPECT_FALSE(open.isEmpty());
    TDmFileMem unnamed;
    EXPECT_FALSE(unnamed.ExecuteClear(&clear));
    EXPECT_EQ(clear, "no database file");
}

TEST(FileMemMaintenance, PagesFollowEachOtherInEntryOrder)
{
    TTempDir dir;
    auto mem = Memory(dir, 25);
    QList<TDmFileMem::TRow> page, all;
    // Moving on by the rows received gives pages of 10, 10 and 5; the read at offset 25 succeeds
    // with an empty page and ends the loop.
    for (qint64 offset = 0; mem->SelectPage(offset, 10, page) && !page.isEmpty(); offset += page.size()) all += page;
    ASSERT_EQ(all.size(), 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(all[i].Filename, QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(mem->RowCount(), 25);
    mem->CloseDB();
    QString error;
    EXPECT_FALSE(mem->SelectPage(0, 10, page, &error));
    // -1 keeps a closed memory apart from an empty one, which counts 0.
    EXPECT_EQ(mem->RowCount(&error), -1);
    EXPECT_EQ(error, "database not open");
}
