/*
 * Checks an object that holds script strings and five nested file parameters, FCA to FCE. The
 * tests look at it through the property walker, through Assign and from two threads at once, and
 * so separate what is published, what is copied and what is merely run-time state.
 */
#include "ScriptVars.h"

#include <gtest/gtest.h>
#include <QThread>
#include <atomic>

TEST(ScriptVars, DefaultsAndPublishedShape)
{
    TDmPSCVar v;
    QStringList names;
    for (const TPropInfo& p : Published::Properties(&v)) names << p.Name;
    EXPECT_EQ(names, (QStringList{"FCA", "FCB", "FCC", "FCD", "FCE"}));
    EXPECT_EQ(v.VarDestinationID(), "ID0");
    EXPECT_EQ(v.VarSourceFileOrder(), "0");
    EXPECT_TRUE(v.VarQuerySQLtxt().isEmpty());
    EXPECT_TRUE(v.VarStringA().isEmpty());
    names.clear();
    for (const TPropInfo& p : Published::Properties(v.FCC())) names << p.Name;
    EXPECT_EQ(names, (QStringList{"Filename", "UpdateMode", "ClearIfFileNotExists", "ReloadWhenChanges"}));
    EXPECT_TRUE(v.FCA()->ReloadWhenChanges());
    EXPECT_EQ(v.FCA()->UpdateMode(), 0);
}

// The fields that are not copied keep the defaults of b, as "0" and "ID0" show. The file's
// contents travel with Assign but its CRC32 does not.
TEST(ScriptVars, AssignCopiesStringsAndContentsButNotRunTimeFields)
{
    TDmPSCVar a, b;
    a.SetVarStringB("bee");
    a.SetVarStringE("ee");
    a.SetVarQuerySQLtxt("select 1");
    a.SetVarSourceFileOrder("3");
    a.SetVarDestinationID("ID7");
    a.FCD()->SetFilename("/tmp/x.txt");
    a.FCD()->SetUpdateMode(2);
    a.FCD()->SetFileContents("text");
    a.FCD()->SetCRC32("0000ABCD;");
    b.Assign(a);
    EXPECT_EQ(b.VarStringB(), "bee");
    EXPECT_EQ(b.VarStringE(), "ee");
    EXPECT_EQ(b.FCD()->Filename(), "/tmp/x.txt");
    EXPECT_EQ(b.FCD()->UpdateMode(), 2);
    EXPECT_EQ(b.FCD()->FileContents(), "text");
    EXPECT_TRUE(b.FCD()->CRC32().isEmpty());
    EXPECT_TRUE(b.VarQuerySQLtxt().isEmpty());
    EXPECT_EQ(b.VarSourceFileOrder(), "0");
    EXPECT_EQ(b.VarDestinationID(), "ID0");
    // The walker sees the nested parameters like any stored object.
    EXPECT_TRUE(Published::Equal(&a, &b));
}

TEST(ScriptVars, ConcurrentReadersSeeWholeValues)
{
    TDmPSCVar v;
    // Two long values, each of a single letter, make a half-written mix easy to tell from a whole
    // one.
    const QString x(1000, u'x'), y(1000, u'y');
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    QThread* writer = QThread::create([&] {
        for (int i = 0; i < 20000; ++i) {
            v.SetVarQuerySQLtxt(i % 2 ? x : y);
            v.SetVarSourceFileOrder(i % 2 ? x : y);
            v.FCA()->SetFileContents(i % 2 ? x : y);
        }
        stop = true;
    });
    writer->start();
    while (!stop) {
        // Besides x and y, the defaults are allowed, as the reader may come before the first
        // write.
        for (const QString& s : {v.VarQuerySQLtxt(), v.VarSourceFileOrder(), v.FCA()->FileContents()})
            if (s != x && s != y && s != "0" && !s.isEmpty()) ++torn;
    }
    // The thread must have ended before it is deleted, and the caller owns what QThread::create
    // returns.
    writer->wait();
    delete writer;
    EXPECT_EQ(torn, 0);
}
