/*
 * Runs the file copy and append helpers on real files in a temporary folder and judges them by the
 * returned error and by what is on disk afterwards. The first two tests reuse one target for
 * several attempts, so a later attempt relies on the old content having survived the refused ones.
 * The last test compares paths through a symbolic link, then passes the same files to the folder
 * sync.
 */
#include <gtest/gtest.h>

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
    // The trailing false refuses the copy whatever it holds, so this attempt ends at verification.
    job.Verify = [](const QString& temp) { return ReadAll(temp) == "new" && false; };
    r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, EIO);
    EXPECT_EQ(ReadAll(b), QByteArray("old"));  // a failed verification never reaches the final name
    EXPECT_EQ(Entries(tmp.File(QStringLiteral("out"))), QStringList{QStringLiteral("b")});

    // The job is reused, so the refusing callback has to go first.
    job.Verify = nullptr;
    job.Flush = true;
    r = PlaceFileCopy(job);
    EXPECT_EQ(r.Error, 0) << r.ErrorText.toStdString();
    EXPECT_EQ(ReadAll(b), QByteArray("new"));
}

TEST(WINPutCopy, AppendIsCutBackWhenTheTailFailsVerification)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "tail"), b = tmp.Write(QStringLiteral("b"), "head");
    TPlaceResult r = AppendFileCopy(a, b, true, [](qint64 oldSize) { return oldSize == 4 && false; });
    EXPECT_EQ(r.Error, EIO);
    EXPECT_EQ(ReadAll(b), QByteArray("head"));
    r = AppendFileCopy(a, b, false, nullptr);
    EXPECT_EQ(r.Error, 0);
    // Neither input holds a line break; the append puts one between them: 4 + 1 + 4 bytes.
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
    // Equal content is not enough: d/b also holds "x".
    EXPECT_FALSE(SameFile(a, tmp.Write(QStringLiteral("d/b"), "x")));
    EXPECT_FALSE(SameFile(a, tmp.File(QStringLiteral("missing"))));

    TSyncFolders sync;
    sync.Add(a);
    sync.Add(tmp.File(QStringLiteral("d/b")));
    QString error;
    EXPECT_TRUE(sync.SyncAll(error)) << error.toStdString();
    EXPECT_TRUE(sync.IsEmpty());
}

}  // namespace
