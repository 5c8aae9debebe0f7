// The FTP/FTPS browser's operations against proftpd: a selection with a
// link to a folder outside it, downloads into a local folder, deletes,
// renames, new folders, uploads, a cancel and the checksum comparison; and
// against servers that misbehave (pyftpdlib's hostile listing, a folder
// that cannot be listed).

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

// Drives the FTP browser's operations against a server started for each test and checks the
// questions asked, the log, the view and the files on both sides. Every test builds a rig, whose
// constructor points the client at the server and hands the operations their view, questions and
// progress. The test lays out files directly in the server's home folder, connects, sets the
// answers and the selection, and then runs an operation to its outcome. The answers and the view's
// target must be in place before that run, since the operation asks for them on its way.
struct TFtpRig {
    explicit TFtpRig(const QString& tls = QStringLiteral("none"), const QStringList& extra = {QStringLiteral("--digest")},
                     TFtpPeer::TKind kind = TFtpPeer::TKind::Proftpd)
        : Peer(kind, tls, extra), Log(Ops.Logger())
    {
        TElSimpleFTPSClient& c = Ops.ElFTP();
        // The log names the host just as it is given here; the download test looks for "connected
        // to localhost".
        c.SetAddress(QStringLiteral("localhost"));
        c.Port = Peer.Port();
        c.Username = QStringLiteral("cx");
        c.Password = QStringLiteral("secret");
        // "none" gives a plain session. Any other value turns TLS on and, through the line for the
        // data channel below, encrypts listings and file contents as well as commands.
        c.UseSSL = tls != QLatin1String("none");
        c.SSLMode = TSBSSLMode::smExplicit;
        c.EncryptDataChannel = c.UseSSL;
        c.UseSSLSessionResumption = true;
        c.CAFile = Peer.CertFile();
        c.PassiveMode = true;
        c.SetSocketTimeout(30000);
        c.TransferTimeout = 30000;
        // The operations get the addresses of View and Questions, so both must outlive Ops; the
        // order of the members sees to that.
        Ops.SetView(&View);
        Ops.FtpOptionsBehaviour().Question = &Questions;
        Ops.SetFileProgress(File);
        Ops.SetFilesProgress(Files);
        // The target lies one level below the temporary folder, so a test can look at Local for
        // files and at Target for the batch's own result.
        Target = Local.Path() + QStringLiteral("/T");
        QDir().mkpath(Target);
        View.TargetFolder = Target;
    }
    QString Home(const QString& name = QString()) const
    {
        // Without a name this is the home folder itself, with no slash at the end.
        return name.isEmpty() ? Peer.Home() : Peer.Home() + QLatin1Char('/') + name;
    }
    void Dir(const QString& name) const
    {
        // mkpath makes the missing parents too, so "a/b" needs no earlier call for "a".
        QDir().mkpath(Home(name));
        // Each level, so the server's user may change what is inside.
        QString path = Home();
        // For "a/b" the loop changes the owner of Home/a and then of Home/a/b. Changing the last
        // one alone would leave the server's user unable to rename or delete entries directly in
        // a.
        for (const QString& part : name.split(QLatin1Char('/'))) {
            path += QLatin1Char('/') + part;
            ::chown(QFile::encodeName(path).constData(), 65534, 65534);
        }
    }
    // Put is given no folder to make; the tests call Dir or mkpath first when the name has a
    // folder in it.
    void Put(const QString& name, const QByteArray& data) const { Peer.PutFile(name, data); }
    void Link(const QString& name, const char* to) const
    {
        // The text in "to" is stored in the link as it stands and is resolved from the link's own
        // folder: a/out with "../other" leads to Home/other. lchown then changes the owner of the
        // link and not of the folder it leads to.
        const QByteArray at = QFile::encodeName(Home(name));
        ::symlink(to, at.constData());
        ::lchown(at.constData(), 65534, 65534);
    }
    // a/x (1 byte), a/b/y (1025 bytes), a/out -> ../other, other/f.
    void Tree() const
    {
        // The folders come before the files and the link that go into them.
        Dir(QStringLiteral("a/b"));
        Dir(QStringLiteral("other"));
        Put(QStringLiteral("a/x"), "1");
        Put(QStringLiteral("a/b/y"), TestBytes(1025, 7));
        Put(QStringLiteral("other/f"), "outside");
        Link(QStringLiteral("a/out"), "../other");
    }
    bool Connect()
    {
        // Only success or failure is passed on, so a test that needs the reason prints the log.
        const TOutcome o = RunOperation(Ops, [&] { Ops.Connect(); });
        return o.Ok;
    }
    TOutcome Run(const std::function<void()>& start) { return RunOperation(Ops, start); }

    // Members are destroyed from the last to the first, so the server goes after the operations
    // that are connected to it.
    TFtpPeer Peer;
    TTempDir Local;
    QString Target;
    TTableQuestion Questions;
    TTestView View;
    // Stands after View and Questions, which it points to, and before Log, whose initialiser calls
    // Ops.Logger(). Moving it would break one or the other.
    TElFtpOperations Ops;
    TLogLines Log;
    // File follows the bytes of the current transfer and Files the number of files done. Both are
    // created before the constructor's body hands them to Ops.
    std::shared_ptr<TTestProgress> File = std::make_shared<TTestProgress>();
    std::shared_ptr<TTestProgress> Files = std::make_shared<TTestProgress>();
};

// The parameter is the TLS mode handed to the rig, "none" or "explicit".
class BrowserFtpTls : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Downloads a folder that holds a link leading out of it. The link is named in the log and left,
// and this does not make the batch fail.
TEST_P(BrowserFtpTls, SelectionDownloadsWholeAndTheLinkStaysOutside)
{
    TFtpRig rig(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect()) << rig.Log.Text().toStdString();
    EXPECT_EQ(rig.View.ShownFolder, QStringLiteral("/"));
    EXPECT_EQ(rig.View.ShownNames(), (QStringList{QStringLiteral("a"), QStringLiteral("other")}));  // no ".." at the root
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("User cx connected to localhost")));
    // Each pair is a piece of a question's text and the button to answer with, so "Download" fits
    // the whole sentence checked below.
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}};
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a")}));
    const TOutcome o = rig.Run([&] { rig.Ops.DownloadSelection(); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString() << "\n" << rig.Log.Text().toStdString();
    // The files are a/x and a/b/y, the directories a and a/b; the link is not counted. 3 KB agrees
    // with rounding each file up, 1 byte to 1 KB and 1025 bytes to 2 KB, where the sum of 1026
    // bytes would give 2 KB.
    EXPECT_TRUE(rig.Questions.Asked.contains(QStringLiteral("Download 3 KB in 2 files and 2 directories?")))
        << rig.Questions.Asked.join(QLatin1Char('|')).toStdString();
    // The list is complete, so it also shows that neither a/out nor other/f arrived.
    EXPECT_EQ(FilesBelow(rig.Target), (QStringList{QStringLiteral("a/b/y"), QStringLiteral("a/x")}));
    EXPECT_EQ(ReadAll(rig.Target + QStringLiteral("/a/b/y")), TestBytes(1025, 7));
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Verifying transfer integrity ...")));
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("\"/a/out\" not downloaded: a link is not followed"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(rig.Files->Current.load(), 2);
    EXPECT_FALSE(rig.Ops.Busy());
}

// The two instantiations run the same test body, once per mode, and their names tell the runs
// apart in the test output.
INSTANTIATE_TEST_SUITE_P(Plain, BrowserFtpTls, ::testing::Values("none"));
INSTANTIATE_TEST_SUITE_P(ExplicitTls, BrowserFtpTls, ::testing::Values("explicit"));

// Deletes the same tree and checks the server's disk directly, so a wrong listing cannot hide what
// was removed.
TEST(BrowserFtp, DeleteRemovesTheLinkNotWhatItLeadsTo)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect()) << rig.Log.Text().toStdString();
    rig.Questions.Answers = {{QStringLiteral("Delete"), qbYes}};
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a")}));
    const TOutcome o = rig.Run([&] { rig.Ops.DeleteSelection(); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString() << "\n" << rig.Log.Text().toStdString();
    // One file more than in the download's question: here the link counts, since it is an entry
    // that has to be removed.
    EXPECT_TRUE(rig.Questions.Asked.contains(QStringLiteral("Delete 3 KB in 3 files and 2 directories?")))
        << rig.Questions.Asked.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(rig.Home(QStringLiteral("a"))));
    // Had the delete gone through a/out, this file would be gone.
    EXPECT_EQ(ReadAll(rig.Home(QStringLiteral("other/f"))), QByteArray("outside"));
    EXPECT_EQ(rig.View.ShownNames(), QStringList{QStringLiteral("other")});  // listed again
}

// A link handed over as a folder: its listing would be of the folder it
// leads to, so it is not walked, and a delete removes the link alone.
TEST(BrowserFtp, LinkGivenAsFolderIsNotWalked)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect());
    // The collector works on the connection of the operations, without view or questions, so the
    // test can hand it a link that a selection would not present as a folder.
    TElFtpFileCollector collector(rig.Ops.Connection());
    // Collect succeeds although the link is refused; a caller has to look at GetRefused() to learn
    // of it.
    ASSERT_TRUE(collector.Collect(QStringLiteral("/a"), QStringLiteral("out"), QString()).Ok);
    EXPECT_TRUE(collector.GetRemoteFiles().isEmpty()) << collector.GetRemoteFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(collector.GetRemoteDirectories().isEmpty());
    EXPECT_EQ(collector.GetRemoteLinks(), QStringList{QStringLiteral("/a/out")});
    ASSERT_EQ(collector.GetRefused().size(), 1);
    EXPECT_TRUE(collector.GetRefused()[0].contains(QLatin1String("outside the selection")));
    // Looking at the link must not leave the session in another folder, since later relative names
    // depend on it.
    EXPECT_EQ(rig.Ops.Connection()->GetCurrentDirectory(), QStringLiteral("/"));
    TElFtpFileDeleter deleter;
    deleter.Connection = rig.Ops.Connection();
    EXPECT_FALSE(deleter.BatchDelete(collector).Ok);  // the refusal stands as a failure
    // isSymLink looks at the entry itself, while exists() would follow the link and tell about the
    // folder behind it.
    EXPECT_FALSE(QFileInfo(rig.Home(QStringLiteral("a/out"))).isSymLink());
    EXPECT_EQ(ReadAll(rig.Home(QStringLiteral("other/f"))), QByteArray("outside"));
}

// Runs the same download twice over existing files, first keeping them and then replacing them all
// with one answer.
TEST(BrowserFtp, ExistingLocalFilesAreAskedAbout)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect());
    QDir().mkpath(rig.Target + QStringLiteral("/a"));
    QFile old(rig.Target + QStringLiteral("/a/x"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a")}));
    // Only a/x is there already, so "No" concerns that file alone; a/b/y is new and arrives.
    // Declining one file of a batch is no failure.
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}, {QStringLiteral("already exists"), qbNo}};
    TOutcome o = rig.Run([&] { rig.Ops.DownloadSelection(); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString();
    EXPECT_EQ(ReadAll(rig.Target + QStringLiteral("/a/x")), QByteArray("old"));
    EXPECT_EQ(ReadAll(rig.Target + QStringLiteral("/a/b/y")), TestBytes(1025, 7));
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}, {QStringLiteral("already exists"), qbYesToAll}};
    // Asked grows from run to run, so it is emptied before the questions of the second run are
    // counted.
    rig.Questions.Asked.clear();
    o = rig.Run([&] { rig.Ops.DownloadSelection(); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString();
    // Both a/x and a/b/y exist by now, so without "yes to all" there would be two questions.
    EXPECT_EQ(rig.Questions.Asked.filter(QStringLiteral("already exists")).size(), 1);  // for all
    // The new content is shorter than "old", so this also shows that nothing of the old file is
    // left behind it.
    EXPECT_EQ(ReadAll(rig.Target + QStringLiteral("/a/x")), QByteArray("1"));
    EXPECT_EQ(FilesBelow(rig.Target), (QStringList{QStringLiteral("a/b/y"), QStringLiteral("a/x")}));
}

// Opens a single file into a local name given by the view, then walks up with ".." and tries a
// folder that does not exist.
TEST(BrowserFtp, OpenSelectedFetchesOneFileAndRefusalKeepsTheOld)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.Run([&] { rig.Ops.ChangeDir(QStringLiteral("a")); }).Ok);
    EXPECT_EQ(rig.View.ShownFolder, QStringLiteral("/a"));
    EXPECT_TRUE(rig.View.ShownNames().contains(QStringLiteral("..")));
    const QString local = rig.Local.Write(QStringLiteral("x.local"), "old");
    rig.View.LocalFile = local;
    ASSERT_TRUE(rig.View.Select({QStringLiteral("x")}));
    rig.Questions.Answers = {{QStringLiteral("already exists"), qbNo}};
    // For a single file a "No" means that nothing was fetched, so the operation fails, unlike a
    // declined file within a batch.
    EXPECT_FALSE(rig.Run([&] { rig.Ops.OpenSelected(); }).Ok);
    EXPECT_EQ(ReadAll(local), QByteArray("old"));
    rig.Questions.Answers = {{QStringLiteral("already exists"), qbYes}};
    const TOutcome o = rig.Run([&] { rig.Ops.OpenSelected(); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString() << rig.Log.Text().toStdString();
    EXPECT_EQ(ReadAll(local), QByteArray("1"));
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("File download complete for \"x\" (1 bytes)")));
    // ".." opens the parent.
    ASSERT_TRUE(rig.View.Select({QStringLiteral("..")}));
    EXPECT_TRUE(rig.Run([&] { rig.Ops.OpenSelected(); }).Ok);
    EXPECT_EQ(rig.View.ShownFolder, QStringLiteral("/"));
    const TOutcome bad = rig.Run([&] { rig.Ops.ChangeDir(QStringLiteral("nope")); });
    EXPECT_FALSE(bad.Ok);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Could not change to directory nope")));
    // The failed change leaves the browser in the folder it was in.
    EXPECT_EQ(rig.Ops.CurrentDirectory(), QStringLiteral("/"));
}

// Bad names must be turned down with the program's own message; a name that is fine but unknown to
// the server brings the server's reply instead.
TEST(BrowserFtp, RenameAndNewFolderRefuseBadNamesBeforeAnyCommand)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Tree();
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.Run([&] { rig.Ops.ChangeDir(QStringLiteral("a")); }).Ok);
    ASSERT_TRUE(rig.View.Select({QStringLiteral("x")}));
    EXPECT_TRUE(rig.Run([&] { rig.Ops.RenameRemote(QStringLiteral("x"), QStringLiteral("x2")); }).Ok);
    EXPECT_TRUE(QFileInfo::exists(rig.Home(QStringLiteral("a/x2"))));
    EXPECT_EQ(rig.View.Renamed, QStringList{QStringLiteral("x -> x2")});
    // A path that climbs out, an empty name, a name with a null character inside, and the parent
    // folder. Treated as a C string the third would end after "a" and pass for a usable name.
    const QString bad[] = {QStringLiteral("../x3"), QStringLiteral(""), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                           QStringLiteral("..")};
    for (const QString& name : bad) {
        const TOutcome o = rig.Run([&] { rig.Ops.RenameRemote(QStringLiteral("x2"), name); });
        EXPECT_FALSE(o.Ok) << name.toStdString();
        EXPECT_TRUE(o.Text.contains(QLatin1String("not a usable name"))) << o.Text.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(rig.Home(QStringLiteral("a/x2"))));
    // From /a, "../x3" would have moved the file to the home folder, so that is where the test
    // looks.
    EXPECT_FALSE(QFileInfo::exists(rig.Home(QStringLiteral("x3"))));
    // A refusal of the server shows the server's reply.
    const TOutcome missing = rig.Run([&] { rig.Ops.RenameRemote(QStringLiteral("nope"), QStringLiteral("n2")); });
    EXPECT_FALSE(missing.Ok);
    // Only the start is compared, up to the reply code; the rest is the server's wording.
    EXPECT_TRUE(missing.Text.startsWith(QLatin1String("Could not rename \"nope\" (Error 550"))) << missing.Text.toStdString();

    rig.View.NewFolderName = QStringLiteral("made");
    EXPECT_TRUE(rig.Run([&] { rig.Ops.NewFolder(); }).Ok);
    EXPECT_TRUE(QFileInfo(rig.Home(QStringLiteral("a/made"))).isDir());
    EXPECT_TRUE(rig.View.ShownNames().contains(QStringLiteral("made")));
    // The folder a/b exists and belongs to the server's user, so the command itself could succeed.
    // The failure shows that a name with a slash is refused.
    EXPECT_FALSE(rig.Run([&] { rig.Ops.MakeDirectory(QStringLiteral("b/deep")); }).Ok);
    EXPECT_FALSE(QFileInfo::exists(rig.Home(QStringLiteral("a/b/deep"))));
    EXPECT_FALSE(rig.Run([&] { rig.Ops.MakeDirectory(QStringLiteral("  ")); }).Ok);
}

// Uploads one local folder three times: refused as a whole, accepted without overwriting, and
// dropped with overwriting.
TEST(BrowserFtp, UploadIsConfirmedAndAsksBeforeOverwriting)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Dir(QStringLiteral("docs"));
    rig.Put(QStringLiteral("docs/g.txt"), "remote");
    const QString docs = rig.Local.Path() + QStringLiteral("/docs");
    // With docs/g.txt this makes two files in two directories, docs and docs/sub, the numbers
    // expected in the question. Only g.txt has a counterpart on the server.
    rig.Local.Write(QStringLiteral("docs/sub/f.txt"), "f");
    rig.Local.Write(QStringLiteral("docs/g.txt"), "local");
    ASSERT_TRUE(rig.Connect());
    rig.Questions.Answers = {{QStringLiteral("Upload"), qbNo}};
    EXPECT_FALSE(rig.Run([&] { rig.Ops.Upload(docs); }).Ok);
    EXPECT_FALSE(QFileInfo::exists(rig.Home(QStringLiteral("docs/sub"))));
    rig.Questions.Answers = {{QStringLiteral("Upload"), qbYes}, {QStringLiteral("already exists"), qbNo}};
    rig.Questions.Asked.clear();
    // Read after the refused upload, so that the comparison below covers the accepted one alone.
    const int starts = rig.File->Starts;
    const TOutcome o = rig.Run([&] { rig.Ops.Upload(docs); });
    EXPECT_TRUE(o.Ok) << o.Text.toStdString() << rig.Log.Text().toStdString();
    EXPECT_EQ(rig.File->Starts, starts + 1) << "the file progress starts with the upload";
    EXPECT_TRUE(rig.Questions.Asked.contains(QStringLiteral("Upload 2 files and 2 directories to /?")))
        << rig.Questions.Asked.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(rig.Questions.Asked.contains(QStringLiteral("Remote file \"/docs/g.txt\" already exists, overwrite?")));
    EXPECT_EQ(ReadAll(rig.Home(QStringLiteral("docs/sub/f.txt"))), QByteArray("f"));
    EXPECT_EQ(ReadAll(rig.Home(QStringLiteral("docs/g.txt"))), QByteArray("remote"));
    // Dropped: a URL that is no local file is left, with one line.
    rig.Questions.Answers = {{QStringLiteral("Upload"), qbYes}, {QStringLiteral("already exists"), qbYes}};
    const TOutcome drop = rig.Run([&] {
        // One item is a web address and one a local folder. The first costs a log line but does
        // not fail the drop.
        rig.Ops.DropFiles({QUrl(QStringLiteral("https://example.invalid/x")), QUrl::fromLocalFile(docs)});
    });
    EXPECT_TRUE(drop.Ok) << drop.Text.toStdString();
    EXPECT_EQ(rig.Log.Count(QStringLiteral("Dropped item ignored")), 1);
    // The answer is "Yes" this time, so the server's copy is replaced.
    EXPECT_EQ(ReadAll(rig.Home(QStringLiteral("docs/g.txt"))), QByteArray("local"));
}

// Cancels a transfer that is under way and checks that the browser refuses other work during it,
// cleans up and can be used again after it.
TEST(BrowserFtp, CancelStopsALongDownload)
{
    // The extra arguments replace the default list, so this server runs without --digest. The
    // limited rate keeps the 4 MiB file under way long enough to be cancelled.
    TFtpRig rig(QStringLiteral("none"), {QStringLiteral("--rate"), QStringLiteral("64")});
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Put(QStringLiteral("big"), TestBytes(4 << 20, 3));
    ASSERT_TRUE(rig.Connect());
    const QString local = rig.Local.Path() + QStringLiteral("/big");
    rig.View.LocalFile = local;
    ASSERT_TRUE(rig.View.Select({QStringLiteral("big")}));
    TOutcome o;
    // The operation is started without Run here, because the test has to act while it is running;
    // this handler notes its end.
    const auto c = QObject::connect(&rig.Ops, &TElBrowserOperations::Finished,
                                    [&](const QString& op, bool ok, const QString& text) {
                                        // The end of another operation, such as the Refresh tried
                                        // below, must not be taken for the end of the download.
                                        if (op != QLatin1String("OpenSelected")) return;
                                        o.Done = true;
                                        o.Ok = ok;
                                        o.Text = text;
                                    });
    rig.Ops.OpenSelected();
    // Waits for the first bytes, so that the cancel meets a running transfer and not one still
    // being set up.
    ASSERT_TRUE(WaitFor([&] { return rig.File->Current.load() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(rig.Ops.Busy());
    // No second command while RETR runs.
    const TOutcome second = rig.Run([&] { rig.Ops.Refresh(); });
    EXPECT_FALSE(second.Ok);
    // The second operation is turned down at once and not queued behind the download.
    EXPECT_EQ(second.Text, QStringLiteral("Busy"));
    rig.Ops.Cancel();
    ASSERT_TRUE(WaitFor([&] { return o.Done; }, std::chrono::seconds(20)));
    QObject::disconnect(c);
    EXPECT_FALSE(o.Ok);
    // Fewer than the 4194304 bytes of the file, so the download was really cut short.
    EXPECT_LT(rig.File->Current.load(), 4 << 20);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Trying to abort current transfer...")));
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Ready.")));
    // The part that had arrived is not kept.
    EXPECT_EQ(FilesBelow(rig.Local.Path()), QStringList{});
    // The same session takes a new command, so the abort left no reply behind that would confuse
    // the next one.
    EXPECT_TRUE(rig.Run([&] { rig.Ops.Refresh(); }).Ok) << rig.Log.Text().toStdString();
}

// The server's file changes under the transfer: the copy does not match
// the server's checksum, so it is not kept.
TEST(BrowserFtp, ChecksumMismatchFailsTheDownload)
{
    // --digest gives the client a checksum to compare with, and the limited rate leaves time to
    // change the file halfway.
    TFtpRig rig(QStringLiteral("none"), {QStringLiteral("--digest"), QStringLiteral("--rate"), QStringLiteral("200")});
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Put(QStringLiteral("c.dat"), TestBytes(400000, 5));
    ASSERT_TRUE(rig.Connect());
    const QString local = rig.Local.Path() + QStringLiteral("/c.dat");
    rig.View.LocalFile = local;
    ASSERT_TRUE(rig.View.Select({QStringLiteral("c.dat")}));
    std::atomic<bool> changed{false};
    const QString served = rig.Home(QStringLiteral("c.dat"));
    // exchange returns the earlier value, so of all calls from 200000 bytes on only the first
    // writes. At half of the 400000 bytes the start of the file has already been sent.
    rig.File->OnCurrent = [&](qint64 v) {
        if (v < 200000 || changed.exchange(true)) return;
        QFile f(served);
        // ReadWrite does not truncate, so the first 7 bytes change and the length stays 400000.
        // The size still matches and only the checksum can tell the difference.
        if (f.open(QIODevice::ReadWrite)) f.write("changed");  // a part that was sent already
    };
    const TOutcome o = rig.Run([&] { rig.Ops.OpenSelected(); });
    // Without this a download that failed for another reason, before the change, could pass for a
    // mismatch.
    EXPECT_TRUE(changed.load());
    EXPECT_FALSE(o.Ok);
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("Transfer integrity check failed for /c.dat"))) << rig.Log.Text().toStdString();
    EXPECT_EQ(FilesBelow(rig.Local.Path()), QStringList{});
}

// Every folder lists "../../escape.txt", "back\slash.txt", ".." as a file
// and ok.txt: the two usable names arrive, the others are named and the
// batch fails; nothing is written beside the target folder.
TEST(BrowserFtpFaults, HostileListingStaysInsideTheTarget)
{
    TFtpRig rig(QStringLiteral("none"), {QStringLiteral("--fault"), QStringLiteral("list-evil")}, TFtpPeer::TKind::Pyftpd);
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    QDir().mkpath(rig.Home(QStringLiteral("d")));
    rig.Put(QStringLiteral("d/ok.txt"), "ok");
    // The name holds a single backslash, an ordinary character in a file name here. The file has
    // to exist for the listed name to be fetched.
    rig.Put(QStringLiteral("d/back\\slash.txt"), "bs");
    // One folder deeper than usual: "../../escape.txt" taken from in/d would land directly in
    // rig.Target, where the list of files below would show it.
    const QString target = rig.Target + QStringLiteral("/in");
    QDir().mkpath(target);
    rig.View.TargetFolder = target;
    // Has to be set before Connect, as the features are asked for when the session is set up.
    rig.Ops.ElFTP().UseFEATCmd = false;  // the fault is in LIST
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}};
    ASSERT_TRUE(rig.Connect()) << rig.Log.Text().toStdString();
    // The view never gets a name it could not act on.
    for (const TElExtraFileData& e : rig.View.Shown) EXPECT_FALSE(e.LocalFileName.contains(QLatin1Char('/')));
    // The selection is set directly, so it does not depend on "d" being among the names this
    // server lists.
    rig.View.Selected = {Entry(QStringLiteral("d"), true)};
    const TOutcome o = rig.Run([&] { rig.Ops.DownloadSelection(); });
    EXPECT_FALSE(o.Ok) << rig.Log.Text().toStdString();
    EXPECT_EQ(FilesBelow(rig.Target), (QStringList{QStringLiteral("in/d/back\\slash.txt"), QStringLiteral("in/d/ok.txt")}));
    EXPECT_EQ(ReadAll(target + QStringLiteral("/d/ok.txt")), QByteArray("ok"));
    // The path in the log is the folder and the listed name joined as they are, not resolved, so
    // the line shows what the server sent.
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("\"/d/../../escape.txt\" left out: not a usable name"))) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("\"/d/..\" left out: not a usable name")));
    EXPECT_FALSE(rig.Ops.Busy());
}

// A folder of the selection that cannot be listed is named, the rest
// arrives, the batch fails and the browser is free and where it was.
TEST(BrowserFtpFaults, FolderThatCannotBeListedFailsTheBatchAndFreesTheBrowser)
{
    TFtpRig rig;
    ASSERT_TRUE(rig.Peer.Started()) << rig.Peer.Error().toStdString();
    rig.Dir(QStringLiteral("a"));
    rig.Dir(QStringLiteral("locked"));
    rig.Put(QStringLiteral("a/x"), "1");
    rig.Put(QStringLiteral("locked/z"), "z");
    // The files are put first and the folder is closed after that. The mode is given back right
    // after the batch, before the checks.
    const QByteArray locked = QFile::encodeName(rig.Home(QStringLiteral("locked")));
    ::chmod(locked.constData(), 0);
    rig.Questions.Answers = {{QStringLiteral("Download"), qbYes}};
    ASSERT_TRUE(rig.Connect()) << rig.Log.Text().toStdString();
    ASSERT_TRUE(rig.View.Select({QStringLiteral("a"), QStringLiteral("locked")}));
    const TOutcome o = rig.Run([&] { rig.Ops.DownloadSelection(); });
    ::chmod(locked.constData(), 0755);
    EXPECT_FALSE(o.Ok) << rig.Log.Text().toStdString();
    EXPECT_TRUE(rig.Log.Has(QStringLiteral("\"/locked\" left out: the folder could not be listed"))) << rig.Log.Text().toStdString();
    // The folder a arrives whole, so the refusal of one selected folder does not stop the others.
    EXPECT_EQ(FilesBelow(rig.Target), QStringList{QStringLiteral("a/x")});
    EXPECT_FALSE(rig.Ops.Busy());
    EXPECT_EQ(rig.Ops.Connection()->GetCurrentDirectory(), QStringLiteral("/"));
    // A failed batch must leave the session usable: the listing works again and still shows both
    // folders.
    EXPECT_TRUE(rig.Run([&] { rig.Ops.Refresh(); }).Ok);
    EXPECT_EQ(rig.View.ShownFolder, QStringLiteral("/"));
    EXPECT_EQ(rig.View.ShownNames(), (QStringList{QStringLiteral("a"), QStringLiteral("locked")}));
}
