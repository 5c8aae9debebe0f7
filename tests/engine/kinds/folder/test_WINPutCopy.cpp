/*
 * Checks on real temporary folders that placing, appending and comparing files leaves exactly the
 * promised result on disk. Most tests build a small tree, fill a job, run one copy and then look
 * at the error code, the bytes under the final name and the folder listing, which would betray a
 * stray temporary file. The refusal cases provoke an existing target, a failed verification or a
 * stop in mid-copy, and expect the target folder as it was before. The last test covers file
 * identity through links and the syncing of collected folders.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <unistd.h>

#include <cerrno>

#include "TestSupport.h"
#include "WINPutCopy.h"
#include "support_Destinations.h"

namespace {

TEST(WINPutCopy, NeverReplacesWhereNotAllowedAndLeavesNoTemporaryFile)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "new"), b = tmp.Write(QStringLiteral("out/b"), "old");
    TPlaceJob job;
    job.Source = a;
    job.Target = b;
    TPlaceResult r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, EEXIST);
    EXPECT_EQ(ReadAll(b), QByteArray("old"));
    EXPECT_EQ(Entries(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("b")});

    job.Replace = true;
    // The answer is false whatever the temporary file holds, so this copy gets as far as
    // verification and is refused there with EIO instead of EEXIST.
    job.Verify = [](const QString& temp) { return ReadAll(temp) == "new" && false; };
    r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, EIO);
    EXPECT_EQ(ReadAll(b), QByteArray("old"));  // a failed verification never reaches the final name
    EXPECT_EQ(Entries(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("b")});

    job.Verify = nullptr;
    job.Flush = true;
    r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, 0) << r.ErrorText.toStdString();
    EXPECT_EQ(ReadAll(b), QByteArray("new"));
}

// A copy to a name nobody had is written unnamed and linked when complete;
// a file of that name appearing meanwhile is replaced or kept as allowed.
struct TUnnamedCase {
    const char* Name;
    bool Appears;  // a file of the final name appears before the copy
    bool Replace;
    int Error;
    const char* Final;
};

class WINPutUnnamedCopy : public ::testing::TestWithParam<TUnnamedCase> {};

TEST_P(WINPutUnnamedCopy, EndsWithTheRightFileAndNothingElse)
{
    const TUnnamedCase c = GetParam();
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), QByteArray("new").repeated(5000));
    const QString b = tmp.File(QStringLiteral("out/b"));
    // In the fresh cases this write is what creates the out folder. The neighbour must also still
    // be there, alone beside b, at the end.
    tmp.Write(QStringLiteral("out/other"), "x");
    if (c.Appears) tmp.Write(QStringLiteral("out/b"), "old");
    TPlaceJob job;
    job.Source = a;
    job.Target = b;
    // Set in every case, even when b was just written: the job then carries an outdated belief, as
    // if b had appeared after the caller looked.
    job.TargetMissing = true;
    job.Replace = c.Replace;
    job.MTime = QDateTime::fromSecsSinceEpoch(1700000000);
    const TPlaceResult r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, c.Error) << r.ErrorText.toStdString();
    // The table's "new" stands for the whole source of 5000 repetitions, 15000 bytes, so a
    // truncated copy fails; "old" is compared as it is.
    EXPECT_EQ(ReadAll(b),
              QByteArray(c.Final) == "new" ? QByteArray("new").repeated(5000) : QByteArray(c.Final));
    EXPECT_EQ(Entries(tmp.File(QStringLiteral("out"))),
              (QStringList{QStringLiteral("b"), QStringLiteral("other")}));
    // Widened before multiplying, because 1700000000 * 1000 does not fit in an int. A kept file
    // has its own time, so only successful copies are checked.
    if (c.Error == 0) EXPECT_EQ(MTimeMs(b), qint64(1700000000) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, WINPutUnnamedCopy,
                         ::testing::Values(TUnnamedCase{"fresh", false, false, 0, "new"},
                                           TUnnamedCase{"freshReplace", false, true, 0, "new"},
                                           TUnnamedCase{"appearedKept", true, false, EEXIST, "old"},
                                           TUnnamedCase{"appearedReplaced", true, true, 0, "new"}),
                         [](const ::testing::TestParamInfo<TUnnamedCase>& info) { return info.param.Name; });

TEST(WINPutCopy, AStoppedUnnamedCopyLeavesNothing)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), QByteArray(1 << 20, 'z'));
    tmp.Write(QStringLiteral("out/other"), "x");
    TPlaceJob job;
    job.Source = a;
    job.Target = tmp.File(QStringLiteral("out/b"));
    job.TargetMissing = true;
    job.Control.ChunkSize = 4096;
    int chunks = 0;
    // True on the third call alone, so the copy has to act on the first true it gets. With chunks
    // of 4096 bytes the 1 MiB source takes 256 of them, which puts the stop far from the end.
    job.Control.Terminated = [&chunks] { return ++chunks == 3; };
    const TPlaceResult r = PlaceFileCopy(job);
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(Entries(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("other")});
}

TEST(WINPutCopy, AppendIsCutBackWhenTheTailFailsVerification)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "tail"), b = tmp.Write(QStringLiteral("b"), "head");
    // The callback receives the length before the append, 4 for "head", and then refuses. That
    // length is also the point to which the file has to be cut back.
    TPlaceResult r = AppendFileCopy(a, b, true, [](qint64 oldSize) { return oldSize == 4 && false; });
    EXPECT_EQ(r.Error, EIO);
    EXPECT_EQ(ReadAll(b), QByteArray("head"));
    r = AppendFileCopy(a, b, false, nullptr);
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(ReadAll(b), QByteArray("head\ntail"));
}

TEST(WINPutCopy, SameFileSeesThroughLinks)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("d/a"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.File(QStringLiteral("d"))).constData(),
                        QFile::encodeName(tmp.File(QStringLiteral("e"))).constData()),
              0);
    EXPECT_TRUE(SameFile(a, tmp.File(QStringLiteral("e/a"))));
    // Same content but another file: identity counts, not bytes. This also creates d/b, which the
    // sync below needs.
    EXPECT_FALSE(SameFile(a, tmp.Write(QStringLiteral("d/b"), "x")));
    EXPECT_FALSE(SameFile(a, tmp.File(QStringLiteral("missing"))));

    // Both added paths lie in folder d. A successful SyncAll must leave nothing pending.
    TSyncFolders sync;
    sync.Add(a);
    sync.Add(tmp.File(QStringLiteral("d/b")));
    QString error;
    EXPECT_TRUE(sync.SyncAll(error)) << error.toStdString();
    EXPECT_TRUE(sync.IsEmpty());
}

}  // namespace
