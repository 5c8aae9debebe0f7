// The SFTP browser's operations against sshd's internal SFTP server.

#include "ElSFtpOperations.h"
#include "support_BrowserRig.h"
#include "support_SftpPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Member order matters. Log is built from Ops.Logger(), so Ops has to come before it. Ops keeps
// the addresses of View and Questions, and because members are destroyed in reverse order it is
// gone before those two and before the server in Peer.
struct TSftpRig {
    TSftpRig() : Log(Ops.Logger())
    {
        // The server's own key goes into the store before the options are built from that path, so
        // the host key is already known when a test connects.
        const QString store = Local.Path() + QStringLiteral("/known_hosts");
        TSftpPeer::WriteKnownHosts(store, {Peer.KnownHostsLine()});
        Ops.Options() = Peer.Options(store);
        Root = Peer.Root();
        Ops.FtpRemoteDir = Root;
        Ops.SetView(&View);
        Ops.FtpOptionsBehaviour().Question = &Questions;
        Ops.SetFileProgress(File);
        Ops.SetFilesProgress(Files);
        // The download target is a folder of its own below Local. FilesBelow(Target) therefore
        // lists only what was downloaded and not the known_hosts file beside it.
        Target = Local.Path() + QStringLiteral("/T");
        QDir().mkpath(Target);
        View.TargetFolder = Target;
    }
    QString Server(const QString& name) const { return Root + QLatin1Char('/') + name; }
    void Put(const QString& name, const QByteArray& data) const
    {
        // QFile::open makes no missing folders, so the parents are made first. A file that cannot
        // be opened is left out without a word, and shows only in what the test checks later.
        QDir().mkpath(QFileInfo(Server(name)).absolutePath());
        QFile f(Server(name));
        if (f.open(QIODevice::WriteOnly)) f.write(data);
    }
    // a/x, a/b/y, a/out -> the folder other beside a (by its absolute path).
    void Tree() const
    {
        // The sizes are chosen for the question about kilobytes: 1 byte counts as 1 KB and 1025
        // bytes as 2 KB, so the two files give 3 KB. Rounding the sum of 1026 bytes would give 2
        // KB.
        Put(QStringLiteral("a/x"), "1");
        Put(QStringLiteral("a/b/y"), TestBytes(1025, 7));
        Put(QStringLiteral("other/f"), "outside");
        ::symlink(QFile::encodeName(Server(QStringLiteral("other"))).constData(),
                  QFile::encodeName(Server(QStringLiteral("a/out"))).constData());
    }
    TOutcome Run(const std::function<void()>& start) { return RunOperation(Ops, start); }

    TSftpPeer Peer;
    TTempDir Local;
    QString Root, Target;
    TTableQuestion Questions;
    TTestView View;
    TElSFtpOperations Ops;
    TLogLines Log;
    std::shared_ptr<TTestProgress> File = std::make_shared<TTestProgress>();
    std::shared_ptr<TTestProgress> Files = std::make_shared<TTestProgress>();
};

}  // namespace

TEST(BrowserSftp, DownloadDeleteAndTheLinkOutside)
{
    TSftpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Run([&] { rig.Ops.Connect(); }).Ok) << rig.Log.Text().toStdString();
    EXPECT_EQ(rig.View.ShownFolder, rig.Root);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Server Software Name SSH-2.0-OpenSSH"))) << rig.Log.Text().toStdString();
    // An answer is found by a part of the question's text, and a question that matches none gets
    // No. Without these two entries neither the download nor the delete would go ahead.
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}, {QStringLiteral("Delete"), qbYes}};
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a")}));
    const TOutcome got = rig.Run([&] { rig.Ops.DownloadSelection(); });
    EXPECT_TRUE(got.Ok) << got.Text.toStdString() << rig.Log.Text().toStdString();
    // The two directories are a and a/b. The link a/out adds neither a directory nor the file
    // behind it to the count.
    EXPECT_TRUE(rig.Questions.Asked.contains(QStringLiteral("Download 3 KB in 2 files and 2 directories?")))
        << rig.Questions.Asked.join(QLatin1Char('|')).toStdString();
    // A link that was followed would show here as a/out/f. The list is sorted, which puts a/b/y
    // before a/x.
    EXPECT_EQ(FilesBelow(rig.Target), (QStringList{QStringLiteral("a/b/y"), QStringLiteral("a/x")}));
    EXPECT_EQ(ReadAll(rig.Target + QStringLiteral("/a/b/y")), TestBytes(1025, 7));

    // The view still has "a" selected, since neither a download nor a new listing changes
    // Selected.
    const TOutcome gone = rig.Run([&] { rig.Ops.DeleteSelection(); });
    EXPECT_TRUE(gone.Ok) << gone.Text.toStdString() << rig.Log.Text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(rig.Server(QStringLiteral("a"))));
    // Deleting a removes the link inside it, but the folder the link leads to must keep its file.
    EXPECT_EQ(ReadAll(rig.Server(QStringLiteral("other/f"))), QByteArray("outside"));
}

TEST(BrowserSftp, FoldersRenameUploadAndTheParentWorkedOutHere)
{
    TSftpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Run([&] { rig.Ops.Connect(); }).Ok) << rig.Log.Text().toStdString();
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a")}));
    ASSERT_TRUE(rig.Run([&] { rig.Ops.OpenSelected(); }).Ok);
    EXPECT_EQ(rig.View.ShownFolder, rig.Server(QStringLiteral("a")));
    // The connection's own path ends with a slash, while the folder given to the view does not.
    EXPECT_EQ(rig.Ops.Connection()->GetCurrentPath(), rig.Server(QStringLiteral("a/")));
    // Through the link and back up: ".." is the parent of the folder the
    // browser was in, not of where the link leads.
    rig.Ops.SetFtpEmulateCurDir(true);
    ASSERT_TRUE(rig.Run([&] { rig.Ops.ChangeDir(QStringLiteral("out")); }).Ok);
    EXPECT_EQ(rig.Ops.CurrentDirectory(), rig.Server(QStringLiteral("a/out")));
    ASSERT_TRUE(rig.Run([&] { rig.Ops.GoUp(); }).Ok);
    EXPECT_EQ(rig.Ops.CurrentDirectory(), rig.Server(QStringLiteral("a")));
    rig.Ops.SetFtpEmulateCurDir(false);

    ASSERT_TRUE(rig.View.Select({QStringLiteral("x")}));
    EXPECT_TRUE(rig.Run([&] { rig.Ops.RenameRemote(QStringLiteral("x"), QStringLiteral("x2")); }).Ok);
    EXPECT_TRUE(QFileInfo::exists(rig.Server(QStringLiteral("a/x2"))));
    // A new name with a path in it must fail, or a rename could move the file out of the folder
    // shown.
    EXPECT_FALSE(rig.Run([&] { rig.Ops.RenameRemote(QStringLiteral("x2"), QStringLiteral("../x3")); }).Ok);
    EXPECT_TRUE(rig.Run([&] { rig.Ops.MakeDirectory(QStringLiteral("made")); }).Ok);
    EXPECT_TRUE(QFileInfo(rig.Server(QStringLiteral("a/made"))).isDir());

    rig.Local.Write(QStringLiteral("docs/sub/f.txt"), "f");
    rig.Questions.Answers = {{QStringLiteral("Upload"), qbYes}};
    const TOutcome up = rig.Run([&] { rig.Ops.Upload(rig.Local.Path() + QStringLiteral("/docs")); });
    EXPECT_TRUE(up.Ok) << up.Text.toStdString() << rig.Log.Text().toStdString();
    // The uploaded folder keeps its own name and its subfolders, so docs/sub/f.txt lands below the
    // current folder a.
    EXPECT_EQ(ReadAll(rig.Server(QStringLiteral("a/docs/sub/f.txt"))), QByteArray("f"));

    ASSERT_TRUE(rig.Run([&] { rig.Ops.GoUp(); }).Ok);
    EXPECT_EQ(rig.Ops.CurrentDirectory(), rig.Root);
}

TEST(BrowserSftp, CancelStopsALongDownload)
{
    TSftpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Put(QStringLiteral("big"), TestBytes(4 << 20, 3));
    // 4 MiB at 64 KiB a second takes about 64 seconds, so the transfer is still far from its end
    // when the first progress arrives and Cancel is called.
    rig.Ops.Options().InBytesPerSecond = 64 * 1024;
    ASSERT_TRUE(rig.Run([&] { rig.Ops.Connect(); }).Ok) << rig.Log.Text().toStdString();
    const QString local = rig.Local.Path() + QStringLiteral("/big.copy");
    rig.View.LocalFile = local;
    ASSERT_TRUE(rig.View.Select({QStringLiteral("big")}));
    TOutcome o;
    // RunOperation would block until the end, and this test has to act in between. So it listens
    // for Finished itself, and takes only the one that belongs to OpenSelected.
    const auto c = QObject::connect(&rig.Ops, &TElBrowserOperations::Finished,
                                    [&](const QString& op, bool ok, const QString&) {
                                        if (op != QLatin1String("OpenSelected")) return;
                                        o.Done = true;
                                        o.Ok = ok;
                                    });
    rig.Ops.OpenSelected();
    ASSERT_TRUE(WaitFor([&] { return rig.File->Current.load() > 0; }, std::chrono::seconds(30)));
    rig.Ops.Cancel();
    ASSERT_TRUE(WaitFor([&] { return o.Done; }, std::chrono::seconds(20)));
    QObject::disconnect(c);
    EXPECT_FALSE(o.Ok);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Ready.")));
    // A cancelled download leaves no partial file under the final name.
    EXPECT_FALSE(QFileInfo::exists(local));
    // Cancel ends the transfer but not the session: the next operation still works without another
    // Connect.
    EXPECT_TRUE(rig.Run([&] { rig.Ops.Refresh(); }).Ok);
}
