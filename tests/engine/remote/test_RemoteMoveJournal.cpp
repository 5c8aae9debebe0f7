// The journal every remote source keeps of its waiting moves.

#include "RemoteMoveJournal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QFile>

namespace {

QStringList Locals(const std::vector<TRemotePendingRemoval>& pending)
{
    QStringList out;
    for (const TRemotePendingRemoval& p : pending) out << p.Local;
    return out;
}

}  // namespace

// What is written comes back whole, names with tabs and line breaks too; an
// unknown time stays unknown rather than becoming the epoch.
TEST(RemoteMoveJournal, EntriesComeBackAsWritten)
{
    TTempDir t;
    const QString a = t.Write(QStringLiteral("a\tb.dat"), "x");
    const QString b = t.Write(QStringLiteral("two\nlines.dat"), "y");
    const TRemoteMoveJournal journal(t.File(QStringLiteral("moves")));
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    journal.Append({.Local = a, .Remote = QStringLiteral("/in/a\tb.dat"), .ETag = QStringLiteral("\"e 1\""),
                    .Size = 1, .MTimeUTC = when},
                   true);
    journal.Append({.Local = b, .Remote = QStringLiteral("id%42"), .Size = 1}, false);
    std::vector<TRemotePendingRemoval> got;
    journal.Restore(got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Remote, QStringLiteral("/in/a\tb.dat"));
    EXPECT_EQ(got[0].ETag, QStringLiteral("\"e 1\""));
    EXPECT_EQ(got[0].MTimeUTC, when);
    EXPECT_FALSE(got[0].Delivered);
    EXPECT_EQ(got[1].Local, b);
    EXPECT_EQ(got[1].Remote, QStringLiteral("id%42"));
    EXPECT_FALSE(got[1].MTimeUTC.isValid());
    // Restored again into what is already known: nothing twice.
    journal.Restore(got);
    EXPECT_EQ(got.size(), 2u);
}

// Lines of the journals each kind kept before (four fields without an ETag,
// five with one, six with the delivered mark) still read; a gone copy's
// entry stays out unless it was delivered; broken lines are skipped.
TEST(RemoteMoveJournal, EarlierLinesStillRead)
{
    TTempDir t;
    const QString kept = t.Write(QStringLiteral("kept.dat"), "k");
    const QString kept2 = t.Write(QStringLiteral("kept2.dat"), "k");
    const QString gone = t.File(QStringLiteral("gone.dat"));
    const QByteArray lines = QFile::encodeName(kept) + "\t%2Fa.dat\t5\t1000\n" +  // four fields
                             QFile::encodeName(kept2) + "\tb%2Fk\tetag\t6\t2000\n" +  // five
                             QFile::encodeName(gone) + "\thttp://h/c\tt\t7\t3000\t1\n" +  // delivered
                             QFile::encodeName(gone) + "x\thttp://h/d\tt\t7\t3000\t0\n" +  // copy gone
                             "broken\tline\n" + QFile::encodeName(kept) + "\t\tt\tno\t1\n";
    const QString file = t.Write(QStringLiteral("moves"), lines);
    std::vector<TRemotePendingRemoval> got;
    TRemoteMoveJournal(file).Restore(got);
    EXPECT_EQ(Locals(got), (QStringList{kept, kept2, gone}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Remote, QStringLiteral("/a.dat"));
    EXPECT_EQ(got[0].Size, 5);
    EXPECT_TRUE(got[0].ETag.isEmpty());
    EXPECT_EQ(got[0].MTimeUTC.toMSecsSinceEpoch(), 1000);
    EXPECT_EQ(got[1].ETag, QStringLiteral("etag"));
    EXPECT_EQ(got[1].Size, 6);
    EXPECT_TRUE(got[2].Delivered);
}

// A rewrite holds what still waits; with nothing waiting the file goes.
TEST(RemoteMoveJournal, RewriteKeepsWhatWaitsAndNothingRemovesIt)
{
    TTempDir t;
    const QString a = t.Write(QStringLiteral("a"), "1");
    const QString b = t.Write(QStringLiteral("b"), "2");
    const TRemoteMoveJournal journal(t.File(QStringLiteral("moves")));
    journal.Append({.Local = a, .Remote = QStringLiteral("ra")}, false);
    journal.Append({.Local = b, .Remote = QStringLiteral("rb")}, false);
    journal.Rewrite({{.Local = b, .Remote = QStringLiteral("rb"), .Delivered = true}}, true);
    std::vector<TRemotePendingRemoval> got;
    journal.Restore(got);
    EXPECT_EQ(Locals(got), QStringList{b});
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].Delivered);
    journal.Rewrite({}, true);
    EXPECT_FALSE(QFile::exists(journal.Path()));
}
