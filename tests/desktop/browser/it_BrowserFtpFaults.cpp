// The FTP browser against servers that misbehave: a listing with names
// that climb out of the folder, a folder that cannot be listed.

#include "ElFtpOperations.h"
#include "FtpsClient.h"
#include "support_BrowserRig.h"
#include "support_FtpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void Configure(TElSimpleFTPSClient& c, const TFtpPeer& peer)
{
    c.SetAddress(QStringLiteral("127.0.0.1"));
    c.Port = peer.Port();
    c.Username = QStringLiteral("cx");
    c.Password = QStringLiteral("secret");
    c.UseSSL = false;
    c.PassiveMode = true;
    c.SetSocketTimeout(20000);
    c.TransferTimeout = 20000;
}

}  // namespace

// Every folder lists "../../escape.txt", "back\slash.txt", ".." as a file
// and ok.txt: the two usable names arrive, the others are named and the
// batch fails; nothing is written beside the target folder.
TEST(BrowserFtpFaults, HostileListingStaysInsideTheTarget)
{
    TFtpPeer peer(TFtpPeer::TKind::Pyftpd, QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("list-evil")});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    QDir().mkpath(peer.Home() + QStringLiteral("/d"));
    peer.PutFile(QStringLiteral("d/ok.txt"), "ok");
    peer.PutFile(QStringLiteral("d/back\\slash.txt"), "bs");
    TTempDir local;
    const QString target = local.Path() + QStringLiteral("/in/T");
    QDir().mkpath(target);
    TTableQuestion questions;
    questions.Answers = {{QStringLiteral("Download"), qbYes}};
    TTestView view;
    view.TargetFolder = target;
    TElFtpOperations ops;
    TLogLines log(ops.Logger());
    Configure(ops.ElFTP(), peer);
    ops.ElFTP().UseFEATCmd = false;  // the fault is in LIST
    ops.SetView(&view);
    ops.FtpOptionsBehaviour().Question = &questions;
    ASSERT_TRUE(RunOperation(ops, [&] { ops.Connect(); }).Ok) << log.Text().toStdString();
    // The view never gets a name it could not act on.
    for (const TElExtraFileData& e : view.Shown) EXPECT_FALSE(e.LocalFileName.contains(QLatin1Char('/')));
    view.Selected = {Entry(QStringLiteral("d"), true)};
    const TOutcome o = RunOperation(ops, [&] { ops.DownloadSelection(); });
    EXPECT_FALSE(o.Ok) << log.Text().toStdString();
    EXPECT_EQ(FilesBelow(local.Path()), (QStringList{QStringLiteral("in/T/d/back\\slash.txt"), QStringLiteral("in/T/d/ok.txt")}));
    EXPECT_EQ(ReadAll(target + QStringLiteral("/d/ok.txt")), QByteArray("ok"));
    EXPECT_TRUE(log.Has(QStringLiteral("\"/d/../../escape.txt\" left out: not a usable name"))) << log.Text().toStdString();
    EXPECT_TRUE(log.Has(QStringLiteral("\"/d/..\" left out: not a usable name")));
    EXPECT_FALSE(ops.Busy());
}

// A folder of the selection that cannot be listed is named, the rest
// arrives, the batch fails and the browser is free and where it was.
TEST(BrowserFtpFaults, FolderThatCannotBeListedFailsTheBatchAndFreesTheBrowser)
{
    TFtpPeer peer(TFtpPeer::TKind::Proftpd, QStringLiteral("none"));
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    for (const char* d : {"a", "locked"}) {
        const QString p = peer.Home() + QLatin1Char('/') + QLatin1String(d);
        QDir().mkpath(p);
        ::chown(QFile::encodeName(p).constData(), 65534, 65534);
    }
    peer.PutFile(QStringLiteral("a/x"), "1");
    peer.PutFile(QStringLiteral("locked/z"), "z");
    ::chmod(QFile::encodeName(peer.Home() + QStringLiteral("/locked")).constData(), 0);
    TTempDir local;
    TTableQuestion questions;
    questions.Answers = {{QStringLiteral("Download"), qbYes}};
    TTestView view;
    view.TargetFolder = local.Path();
    TElFtpOperations ops;
    TLogLines log(ops.Logger());
    Configure(ops.ElFTP(), peer);
    ops.SetView(&view);
    ops.FtpOptionsBehaviour().Question = &questions;
    ASSERT_TRUE(RunOperation(ops, [&] { ops.Connect(); }).Ok) << log.Text().toStdString();
    ASSERT_TRUE(view.Select({QStringLiteral("a"), QStringLiteral("locked")}));
    const TOutcome o = RunOperation(ops, [&] { ops.DownloadSelection(); });
    ::chmod(QFile::encodeName(peer.Home() + QStringLiteral("/locked")).constData(), 0755);
    EXPECT_FALSE(o.Ok) << log.Text().toStdString();
    EXPECT_TRUE(log.Has(QStringLiteral("\"/locked\" left out: the folder could not be listed"))) << log.Text().toStdString();
    EXPECT_EQ(FilesBelow(local.Path()), QStringList{QStringLiteral("a/x")});
    EXPECT_FALSE(ops.Busy());
    EXPECT_EQ(ops.Connection()->GetCurrentDirectory(), QStringLiteral("/"));
    EXPECT_TRUE(RunOperation(ops, [&] { ops.Refresh(); }).Ok);
    EXPECT_EQ(view.ShownFolder, QStringLiteral("/"));
    EXPECT_EQ(view.ShownNames(), (QStringList{QStringLiteral("a"), QStringLiteral("locked")}));
}
