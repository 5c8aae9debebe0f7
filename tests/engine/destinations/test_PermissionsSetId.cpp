// Set-user-id and set-group-id bits follow a file only to a copy of the same
// owner: a copy that belongs to the daemon never becomes a set-id program of
// the daemon's user.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "Permissions.h"
#include "RuleObject.h"
#include "TestSupport.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_Destinations.h"

namespace {

constexpr uid_t kOther = 65534;

struct stat StatOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

mode_t ModeOf(const QString& path)
{
    return StatOf(path).st_mode & 07777;
}

bool Own(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), uid, gid) == 0 && ::chmod(p.constData(), mode) == 0;
}

// As root the owner is copied, so the set-id bits may follow.
TEST(PermissionsSetId, CopiedOwnerTakesTheSetIdBitsAlong)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "#!/bin/sh\n"), b = tmp.Write(QStringLiteral("b"), "b");
    ASSERT_TRUE(Own(a, kOther, kOther, 06755));
    QString error;
    ASSERT_TRUE(CopyFileNTFSSecurity(a, b, error)) << error.toStdString();
    EXPECT_EQ(StatOf(b).st_uid, kOther);
    EXPECT_EQ(ModeOf(b), mode_t(06755));
}

// The child half: runs as another user, so the owner cannot be copied.
TEST(PermissionsSetId, ChildCopyOfAForeignSetIdFile)
{
    const QByteArray files = qgetenv("CX_SETID_FILES");
    if (files.isEmpty()) GTEST_SKIP() << "run by OwnerThatCannotBeCopiedIsReportedAndTheSetIdBitsStay";
    std::printf("CHILD-RAN\n");
    const QString a = QString::fromLocal8Bit(files.split(';').value(0));
    const QString dir = QString::fromLocal8Bit(files.split(';').value(1));
    const QString b = dir + QStringLiteral("/b");
    QFile out(b);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    QString error;
    EXPECT_FALSE(CopyFileNTFSSecurity(a, b, error));
    EXPECT_TRUE(error.contains(QStringLiteral("Owner of "))) << error.toStdString();
    const struct stat st = StatOf(b);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << std::oct << st.st_mode;  // the rest is still copied
}

TEST(PermissionsSetId, OwnerThatCannotBeCopiedIsReportedAndTheSetIdBitsStay)
{
    TTempDir tmp;
    const QString a = tmp.Write(QStringLiteral("a"), "#!/bin/sh\n");
    const QString dir = tmp.File(QStringLiteral("theirs"));
    QDir().mkpath(dir);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part as another user";
    ASSERT_TRUE(Own(tmp.Path(), 0, 0, 0755));
    ASSERT_TRUE(Own(a, 0, 0, 06755));
    ASSERT_TRUE(Own(dir, kOther, kOther, 0700));
    QString output;
    const int code = RunTestAsUser(QStringLiteral("PermissionsSetId.ChildCopyOfAForeignSetIdFile"), kOther,
                                   kOther, {QStringLiteral("CX_SETID_FILES=") + a + QLatin1Char(';') + dir},
                                   &output);
    if (code < 0) GTEST_SKIP() << "setpriv not available";
    EXPECT_TRUE(output.contains(QStringLiteral("CHILD-RAN"))) << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString();
}

// The folder destination's own mode copy ("FileAttr", "SubDirAttr"): the
// delivered file and the folders it makes belong to the daemon.
TEST(PermissionsSetId, FolderDestinationModeCopyDropsSetIdForAnotherOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
    TTempDir tmp;
    TDmRule rule{9};
    TLogCollector log;
    rule.SetExtraLogger(&log);
    const QString src = tmp.File(QStringLiteral("src/")), dst = tmp.File(QStringLiteral("dst/"));
    QDir().mkpath(dst);
    const QString in = tmp.Write(QStringLiteral("src/sub/tool"), "#!/bin/sh\n");
    ASSERT_TRUE(Own(in, kOther, kOther, 06755));
    ASSERT_TRUE(Own(src + QStringLiteral("sub"), kOther, kOther, 03775));
    TDmWINPut mod;
    mod.SetPath(dst);
    mod.SetFileAttr(true);
    mod.SetSubDirAttr(true);
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]") + src);
    TDeliveryRequest r = RequestForFile(src + QStringLiteral("sub/"), QStringLiteral("tool"), 1);
    r.ReadPath = src;
    TWINPutHooks hooks;
    hooks.UseMoveFile = [] { return false; };
    hooks.RetryWait = [](int) {};
    const TWINPutOutcome outcome = mod.FolderBlock(rule, r, r.FileName, hooks);
    rule.SetExtraLogger(nullptr);
    ASSERT_FALSE(outcome.Failed) << log.Text().toStdString();
    const QString out = dst + QStringLiteral("sub/tool");
    ASSERT_TRUE(QFile::exists(out)) << log.Text().toStdString();
    EXPECT_EQ(StatOf(out).st_uid, 0u);
    EXPECT_EQ(ModeOf(out), mode_t(0755)) << std::oct << ModeOf(out);
    // The sticky bit only restricts: it stays; set-group-id goes.
    EXPECT_EQ(ModeOf(dst + QStringLiteral("sub")), mode_t(01775)) << std::oct << ModeOf(dst + "sub");
}

}  // namespace
