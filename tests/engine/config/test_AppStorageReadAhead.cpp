// Reads under a read-ahead of one key root answer exactly what single
// lookups answer (case, neighbours with a longer id, missing values, the
// root's own section), come from the rows fetched at its start, and see
// the storage's own writes.

#include "AppStorageDB.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Gives each test its own database file with seven fixed rows and a storage on top of it.
class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(Db.Open(Dir.File(QStringLiteral("s.sqlite")), {}, &why)) << why.toStdString();
        ASSERT_TRUE(TJvAppDBStorage::CreateTable(Db, QStringLiteral("tblConfiguration"), &why));
        Store.SetDatabase(&Db);
        Store.SetTableName(QStringLiteral("tblConfiguration"));
        // The rows spell the same section in different letter case, include a NULL value, and put
        // neighbours on both sides of the root: after "RuleID5", the digit 0 sorts before the
        // backslash and the underscore sorts after it. A range or prefix that is cut loosely would
        // catch one of them.
        ASSERT_TRUE(Db.Exec(QStringLiteral(
            "INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID5', 'Top', 'root value');"
            "INSERT INTO tblConfiguration VALUES ('quillorex\\ruleid5\\dmff', 'UseStabilize', 'TRUE');"
            "INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID5\\DmFF', 'Masks', NULL);"
            "INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID5\\DmFF\\Sub', 'Depth', '3');"
            "INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID50\\DmFF', 'UseStabilize', 'FALSE');"
            "INSERT INTO tblConfiguration VALUES ('Quillorex\\RuleID5_\\DmFF', 'UseStabilize', 'FALSE');"
            "INSERT INTO tblConfiguration VALUES ('Quillorex', 'DBVersion', '1.0.0.0');")));
    }
    // Values and Stored run parallel, one entry per value path; Exists has its own index, one
    // entry per section path.
    struct TAnswers {
        QStringList Values;
        QList<bool> Stored, Exists;
    };
    // Asks a fixed set of questions and writes nothing, so two calls can be compared entry by
    // entry. Reading and asking whether a value is stored are kept apart because a NULL row and a
    // missing row need not differ in the text read.
    TAnswers Ask()
    {
        TAnswers a;
        // The last path has a leading backslash and a "." step, so path normalising is compared as
        // well.
        for (const char* p : {"Quillorex\\RuleID5\\Top", "Quillorex\\RuleID5\\DmFF\\UseStabilize",
                              "QUILLOREX\\RULEID5\\DMFF\\usestabilize", "Quillorex\\RuleID5\\DmFF\\Masks",
                              "Quillorex\\RuleID5\\DmFF\\Sub\\Depth", "Quillorex\\RuleID5\\DmFF\\Missing",
                              "Quillorex\\RuleID50\\DmFF\\UseStabilize", "Quillorex\\RuleID5_\\DmFF\\UseStabilize",
                              "Quillorex\\DBVersion", "\\Quillorex\\RuleID5\\.\\DmFF\\UseStabilize"}) {
            a.Values << Store.ReadString(QString::fromLatin1(p), QStringLiteral("<none>"));
            a.Stored << Store.ValueStored(QString::fromLatin1(p));
        }
        for (const char* p : {"Quillorex\\RuleID5", "Quillorex\\RuleID5\\DmFF", "quillorex\\ruleid5\\dmff\\sub",
                              "Quillorex\\RuleID5\\DmDF", "Quillorex\\RuleID50\\DmFF"})
            a.Exists << Store.PathExists(QString::fromLatin1(p));
        return a;
    }

    // The storage holds a pointer to the database, and the database file lies in the folder.
    // Members are destroyed in reverse order, so this order takes down the storage first and the
    // folder last.
    TTempDir Dir;
    TSqliteDb Db;
    TJvAppDBStorage Store;
};

}  // namespace

TEST_F(ReadAhead, AnswersAsSingleLookupsDo)
{
    // Must run before the read-ahead object exists, or both rounds would be answered the same way
    // and prove nothing.
    const TAnswers single = Ask();
    // Fixed answers for a few entries keep the comparison from passing on two equally empty
    // rounds. Entry 5 is the missing key and entry 6 belongs to RuleID50, outside the root, which
    // must still be answered during the read-ahead.
    EXPECT_EQ(single.Values[0], "root value");
    EXPECT_EQ(single.Values[1], "TRUE");
    EXPECT_EQ(single.Values[5], "<none>");
    EXPECT_EQ(single.Values[6], "FALSE");
    // The root is given with a closing backslash here and without one in the next test; both forms
    // are accepted.
    TJvCustomAppStorage::TReadAhead ahead(Store, QStringLiteral("Quillorex\\RuleID5\\"));
    const TAnswers cached = Ask();
    EXPECT_EQ(cached.Values, single.Values);
    EXPECT_EQ(cached.Stored, single.Stored);
    EXPECT_EQ(cached.Exists, single.Exists);
}

TEST_F(ReadAhead, ReadsComeFromTheFetchedRowsAndSeeTheStoragesOwnWrites)
{
    TJvCustomAppStorage::TReadAhead ahead(Store, QStringLiteral("Quillorex\\RuleID5"));
    // Changed behind the storage's back after the fetch: not seen (one view).
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "UPDATE tblConfiguration SET Value = '7' WHERE Section = 'Quillorex\\RuleID5\\DmFF\\Sub'")));
    // The table already holds 7, and the default is 0, so 3 can only come from the rows fetched
    // earlier.
    EXPECT_EQ(Store.ReadInteger(QStringLiteral("Quillorex\\RuleID5\\DmFF\\Sub\\Depth"), 0), 3);
    // A write through the storage is seen at once, and so is everything stored since.
    ASSERT_TRUE(Store.WriteBoolean(QStringLiteral("Quillorex\\RuleID5\\DmFF\\UseStabilize"), false));
    // The default is the opposite of what was written, so a value that was not found would show up
    // as true.
    EXPECT_FALSE(Store.ReadBoolean(QStringLiteral("Quillorex\\RuleID5\\DmFF\\UseStabilize"), true));
    // The write concerned another key, yet this one now gives 7 as well: after a write, the
    // earlier rows no longer answer for the root.
    EXPECT_EQ(Store.ReadInteger(QStringLiteral("Quillorex\\RuleID5\\DmFF\\Sub\\Depth"), 0), 7);
}
