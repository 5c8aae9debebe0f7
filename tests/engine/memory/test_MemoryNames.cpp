// Names that are not UTF-8 in the file and destination memories: each byte
// string keeps a row of its own (a Latin-1 name is never "already delivered"
// because another one was), and UTF-8 names stay readable text in the file.

#include "DestMem.h"
#include "FileMem.h"
#include "FileNameBytes.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>

#include <cstdio>

namespace {

// Two Latin-1 names one byte apart ("café.txt" and "cafè.txt").
const QString kE9 = NameFromBytes(QByteArray("/in/caf\xE9.txt"));
// Differs from the name above in its last letter only, E9 against E8. Neither byte is valid UTF-8
// before the dot, so a conversion that put one substitute character in place of bad bytes would
// make both names equal.
const QString kE8 = NameFromBytes(QByteArray("/in/caf\xE8.txt"));
const QString kUtf8 = QStringLiteral("/in/Gr\u00FC\u00DFe.txt");

// Reads the first row's name as raw bytes through a connection of its own, past the memory classes
// and their name conversion. A failure comes back as a marker text, so the caller's comparison
// fails and shows which step went wrong. The table name is pasted into the SQL because a table
// cannot be a bound parameter; pass literals only.
QByteArray StoredName(const QString& file, const char* table)
{
    TSqliteDb db;
    if (!db.Open(file)) return QByteArray("<no database>");
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT Filename FROM %1").arg(QLatin1String(table)));
    return st.Next() ? st.TextBytes(0) : QByteArray("<no row>");
}

}  // namespace

TEST(MemoryNames, FileMemoryKeepsLatin1NamesApart)
{
    TTempDir dir;
    TDmFileMem mem;
    mem.SetDBFilename(dir.File("m.sqlite"));
    mem.SetActive(true);
    mem.SetConfig(1);  // name and size
    ASSERT_TRUE(mem.OpenDB());
    const QDateTime when = QDateTime::currentDateTime();
    ASSERT_TRUE(mem.RecordFile(QString(), kE9, QString(), 5, when));
    QString info;
    // Size and time are the recorded ones in both lookups, so only the name can decide between hit
    // and miss.
    EXPECT_TRUE(mem.CheckQrySelect(kE9, 5, when, info)) << info.toStdString();
    EXPECT_FALSE(mem.CheckQrySelect(kE8, 5, when, info)) << info.toStdString();
    EXPECT_EQ(mem.CountDB(kE8, info), 0);
    EXPECT_TRUE(mem.CheckKeySize(kE9, 5, info));
    EXPECT_FALSE(mem.CheckKeySize(kE8, 5, info));
    ASSERT_EQ(mem.SelectAll().size(), 1);
    EXPECT_EQ(NameToBytes(mem.SelectAll().first().Filename), QByteArray("/in/caf\xE9.txt"));
    // The prefix delete of one name leaves the other.
    ASSERT_TRUE(mem.RecordFile(QString(), kE8, QString(), 5, when));
    // The prefix ends in the very byte that tells the names apart. If that byte were lost in the
    // comparison, the E9 row would go too.
    ASSERT_TRUE(mem.DeleteDB(NameFromBytes(QByteArray("/in/caf\xE8")), true));
    EXPECT_TRUE(mem.CheckQrySelect(kE9, 5, when, info));
    EXPECT_FALSE(mem.CheckQrySelect(kE8, 5, when, info));
    // Closed before StoredName opens the same file on a second connection.
    mem.CloseDB();
    EXPECT_EQ(StoredName(dir.File("m.sqlite"), "tblFileMemory"), QByteArray("/in/caf\xE9.txt"));
}

TEST(MemoryNames, FileMemoryStoresUtf8NamesAsReadableText)
{
    TTempDir dir;
    TDmFileMem mem;
    mem.SetDBFilename(dir.File("m.sqlite"));
    mem.SetActive(true);
    ASSERT_TRUE(mem.OpenDB());
    ASSERT_TRUE(mem.RecordFile(QString(), kUtf8, QString(), 3, QDateTime::currentDateTime()));
    mem.CloseDB();
    TSqliteDb db;
    ASSERT_TRUE(db.Open(dir.File("m.sqlite")));
    TSqliteStatement st = db.Prepare(QStringLiteral("SELECT Filename FROM tblFileMemory"));
    ASSERT_TRUE(st.Next());
    // The text and the bytes are both compared: the column must hold plain UTF-8, not an escaped
    // form that merely converts back to the name.
    EXPECT_EQ(st.Text(0), kUtf8);
    EXPECT_EQ(st.TextBytes(0), kUtf8.toUtf8());
}

TEST(MemoryNames, DestinationMemoryKeepsLatin1NamesApart)
{
    TTempDir dir;
    TDmDestMem mem;
    mem.SetDBFilename(dir.File("d.sqlite"));
    mem.SetActive(true);
    ASSERT_TRUE(mem.OpenDB());
    const QDateTime when = QDateTime::currentDateTime();
    ASSERT_TRUE(mem.StoreReached(kE9, 5, when, {0}, 2));
    bool found = false;
    EXPECT_EQ(mem.ReachedDestinations(kE9, 5, when, found), QSet<int>{0});
    EXPECT_TRUE(found);
    // The variable found is still true from the lookup before, so the check after this call also
    // proves that a miss resets it.
    EXPECT_TRUE(mem.ReachedDestinations(kE8, 5, when, found).isEmpty());
    EXPECT_FALSE(found);
    EXPECT_FALSE(mem.SelectNameDB(kE8));
    ASSERT_EQ(mem.SelectAll().size(), 1);
    EXPECT_EQ(NameToBytes(mem.SelectAll().first().Filename), QByteArray("/in/caf\xE9.txt"));
    mem.CloseDB();
    EXPECT_EQ(StoredName(dir.File("d.sqlite"), "tblDestMemory"), QByteArray("/in/caf\xE9.txt"));
}

// The tidy after a cycle keeps the rows of files that exist under their bytes.
TEST(MemoryNames, DestinationTidyFindsFilesByTheirBytes)
{
    TTempDir dir;
    // Built as bytes, since E9 has to reach the file system unchanged; std::fopen takes the path
    // without a Qt name conversion.
    const QByteArray path = QFile::encodeName(dir.Path()) + "/caf\xE9.txt";
    {
        FILE* raw = std::fopen(path.constData(), "wb");
        ASSERT_NE(raw, nullptr);
        std::fclose(raw);
    }
    TDmDestMem mem;
    mem.SetDBFilename(dir.File("d.sqlite"));
    ASSERT_TRUE(mem.OpenDB());
    const QDateTime when = QDateTime::currentDateTime();
    ASSERT_TRUE(mem.StoreReached(NameFromBytes(path), 0, when, {0}, 2));
    // This file is never created. Both rows share size and time, so only presence on disk
    // separates them in the tidy.
    ASSERT_TRUE(mem.StoreReached(NameFromBytes(QFile::encodeName(dir.Path()) + "/gone\xE9"), 0, when, {0}, 2));
    mem.DeleteDB();
    ASSERT_EQ(mem.SelectAll().size(), 1);
    EXPECT_EQ(NameToBytes(mem.SelectAll().first().Filename), path);
}
